// Human-combat-cover lookups of the cover manager: the record of a cover, the visit of the covers near a point by
// the cell index, the nearest and the best-rated one, and the walking-distance estimate between two of them.
//
// Index entries name a cover and a record by position; entries whose positions lie past either vector are skipped.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "dErazud/cover/u_cover_manager.h"
#include "dErazud/game/igame.h"

namespace ucover {

namespace hcc_visit {

// Keeps the nearest visited cover; the first of equal distances stays.
struct find_nearest_hcc {
  float best = FLT_MAX;
  const cover* best_cover = nullptr;
  const human_combat_cover* best_record = nullptr;

  void call(const cover& c, const human_combat_cover& record, float dist2) {
    if (dist2 < best) {
      best = dist2;
      best_cover = &c;
      best_record = &record;
    }
  }
};

// Keeps the visited cover that the evaluator rates highest (strictly above the best so far).
struct find_best_hcc {
  float best = -FLT_MAX;
  const human_combat_cover_evaluator* evaluator = nullptr;
  uint32_t behaviour = 0;
  const cover* best_cover = nullptr;
  const human_combat_cover* best_record = nullptr;

  void call(const cover& c, const human_combat_cover& record, float dist2) {
    (void)dist2;
    if (!evaluator->accessible(c)) return;
    float rate = best;
    if (evaluator->evaluate(c, record, behaviour, rate, nullptr, 0) && rate > best) {
      best = rate;
      best_cover = &c;
      best_record = &record;
    }
  }
};

}  // namespace hcc_visit

namespace {

// A query coordinate's cell: truncated toward zero, kept inside the index's range.
int32_t query_cell(float coordinate) {
  if (!(coordinate > -32767.f)) return -32767;
  if (coordinate > 32767.f) return 32767;
  return static_cast<int32_t>(coordinate);
}

bool key_below(const hcc_position& p, int32_t key) { return hcc_key(p.major_cell, p.minor_cell) < key; }

// The first entry after `from` whose key is not below `key`, where `from` itself is below it: a galloping search,
// since the next row of a walk is usually a few entries ahead.
const hcc_position* gallop(const hcc_position* from, const hcc_position* end, int32_t key) {
  size_t step = 1;
  while (static_cast<size_t>(end - from) > step && key_below(from[step], key)) {
    from += step;
    step *= 2;
  }
  const hcc_position* last = static_cast<size_t>(end - from) > step ? from + step + 1 : end;
  return std::lower_bound(from + 1, last, key, key_below);
}

int32_t clamp_cell(int64_t cell) { return static_cast<int32_t>(std::clamp<int64_t>(cell, -32767, 32767)); }

float distance(const cover& a, const cover& b) {
  const float dx = a.position.x - b.position.x;
  const float dy = a.position.y - b.position.y;
  const float dz = a.position.z - b.position.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

int manager::find_corresponding_hcc(const gtl::weak_ptr<cover>& which, const human_combat_cover*& out) const {
  out = nullptr;
  const cover* c = which.get();
  if (!c) return 0;
  const human_combat_cover* found =
      std::lower_bound(hccs.begin(), hccs.end(), c->cover_id,
                       [](const human_combat_cover& r, uint16_t id) { return r.cover_id < id; });
  if (found == hccs.end() || found->cover_id != c->cover_id) return 0;
  out = found;
  return 1;
}

void manager::process_hcc_near_pos(const _vector& pos, float radius, float height, hcc_visitor visit) const {
  const float major = hcc_x_major ? pos.x : pos.z;
  const float minor = hcc_x_major ? pos.z : pos.x;
  // The radius in whole cells; NaN or negative visits nothing, a huge one is as wide as the index.
  const int64_t r = radius >= 0.f ? static_cast<int64_t>(std::min(radius, 65535.f)) : -1;
  const int32_t major_lo = clamp_cell(query_cell(major) - r), major_hi = clamp_cell(query_cell(major) + r);
  const int32_t minor_lo = clamp_cell(query_cell(minor) - r), minor_hi = clamp_cell(query_cell(minor) + r);
  if (r < 0) return;
  const float radius2 = radius * radius;
  const hcc_position* const end = hcc_positions.end();
  const hcc_position* e = std::lower_bound(hcc_positions.begin(), end, hcc_key(major_lo, minor_lo), key_below);
  while (e != end) {
    if (e->major_cell < major_lo || e->major_cell > major_hi) break;
    // Entries outside the minor bounds are skipped a row at a time: the search lands on the next entry inside
    // them, so the visit sees the same entries in the same order as a step-by-step walk.
    if (e->minor_cell < minor_lo) {
      e = gallop(e, end, hcc_key(e->major_cell, minor_lo));
      continue;
    }
    if (e->minor_cell > minor_hi) {
      if (e->major_cell >= major_hi) break;
      e = gallop(e, end, hcc_key(e->major_cell + 1, minor_lo));
      continue;
    }
    const hcc_position& entry = *e++;
    // A height difference equal to the limit rejects (and so does NaN).
    if (!(std::fabs(entry.y - pos.y) < height)) continue;
    const float dx = entry.x - pos.x, dy = entry.y - pos.y, dz = entry.z - pos.z;
    const float dist2 = dx * dx + dy * dy + dz * dz;
    if (!(dist2 <= radius2)) continue;
    if (entry.cover_index >= covers.size() || entry.hcc_index >= hccs.size()) continue;
    const cover* c = covers[entry.cover_index].get();
    if (!c) continue;
    visit(*c, hccs[entry.hcc_index], dist2);
  }
}

bool manager::find_nearest_hcc(const _vec3<float>& pos, float radius, float height, gtl::weak_ptr<cover>& out,
                               const human_combat_cover*& out_record) const {
  hcc_visit::find_nearest_hcc nearest;
  process_hcc_near_pos(_vector{pos.x, pos.y, pos.z, 1.f}, radius, height,
                       fastdelegate::MakeDelegate(&nearest, &hcc_visit::find_nearest_hcc::call));
  out = const_cast<cover*>(nearest.best_cover);
  out_record = nearest.best_record;
  return out.get() != nullptr;
}

float manager::find_human_combat_cover(const cover*& out, const human_combat_cover*& out_record,
                                       const human_combat_cover_evaluator& evaluator, uint32_t behaviour) const {
  out = nullptr;
  out_record = nullptr;
  if (!evaluator.valid()) return -FLT_MAX;
  const igame::behaviour_type_rec* rec = g_game ? g_game->behaviour_type(behaviour) : nullptr;
  const float radius = rec ? rec->cover_search_radius : 0.f;
  const _vector centre = evaluator.object_pos();
  evaluator.initialize();
  hcc_visit::find_best_hcc best;
  best.evaluator = &evaluator;
  best.behaviour = behaviour;
  process_hcc_near_pos(centre, radius, radius, fastdelegate::MakeDelegate(&best, &hcc_visit::find_best_hcc::call));
  out = best.best_cover;
  out_record = best.best_record;
  evaluator.finalize(best.best_cover);
  return best.best;
}

int manager::est_distance(const cover& a, const human_combat_cover& ra, const cover& b, const human_combat_cover& rb,
                          float& straight, float& walk) const {
  // Records outside the manager's vector have no index: they get index N, which the table lookup treats as code 0.
  const auto index_of = [this](const human_combat_cover& r) -> uint32_t {
    const std::less<const human_combat_cover*> before;
    if (before(&r, hccs.begin()) || !before(&r, hccs.end())) return static_cast<uint32_t>(hccs.size());
    return static_cast<uint32_t>(&r - hccs.begin());
  };
  if (&ra == &rb) {
    straight = walk = distance(a, b);
    return 1;
  }
  const uint32_t i = index_of(ra), j = index_of(rb);
  if (i == j) {  // both outside the vector: two different records, no code
    straight = walk = distance(a, b);
    if (a.ground_cell == -1 || b.ground_cell == -1) straight = walk = -1.f;
    return 1;
  }
  return est_distance(a, i, b, j, straight, walk);
}

int manager::est_distance(const cover& a, uint32_t i, const cover& b, uint32_t j, float& straight,
                          float& walk) const {
  straight = walk = distance(a, b);
  if (i == j) return 1;
  if (a.ground_cell == -1 || b.ground_cell == -1) {
    straight = walk = -1.f;
    return 1;
  }
  const uint64_t count = hccs.size();
  if (i >= count || j >= count) return 1;
  // A table shorter than one code per pair does not belong to these covers: every pair then walks straight.
  const uint64_t codes = count * (count - 1) / 2;
  if (uint64_t{pe_dist_infos.size()} * 2 < codes) return 1;
  const uint64_t lo = std::min(i, j), hi = std::max(i, j);
  const uint64_t n = lo + hi * (hi - 1) / 2;
  const uint8_t packed = pe_dist_infos[static_cast<size_t>(n / 2)];
  const uint32_t code = n % 2 == 0 ? packed & 0x0Fu : packed >> 4;
  if (code != 0 && code - 1 < pe_dist_coefs.size()) walk = straight * pe_dist_coefs[code - 1];
  return 1;
}

}  // namespace ucover
