// The human-combat-cover visit against what a programmer would otherwise write.
//
// hcc_near_pos_5000/<side>: 5,000 human combat covers spread over a square of <side> metres (200 m: the cover-search
// benchmark's grid, about 160 covers within reach of each query; 500 m: about 25), heights 0..3 m, 64 query points per
// run inside the square, radius 20 m and height 20 m (the radius doubles as the height, as the best-cover search uses it). Ours walks the
// cell index (`process_hcc_near_pos`); the alternative loops over every entry of `hcc_positions` with the same height,
// distance and index tests and calls the same visitor.
#include <cmath>
#include <random>
#include <vector>

#include "bench_compare.h"
#include "dErazud/cover/u_cover_manager.h"

namespace {

struct counter {
  uint32_t visits = 0;
  float sum = 0.f;
  void call(const ucover::cover& c, const ucover::human_combat_cover& r, float dist2) {
    (void)c, (void)r;
    ++visits;
    sum += dist2;
  }
};

void fill(ucover::manager& m, uint32_t count, float half) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> across(-half, half), up(0.f, 3.f);
  m.hcc_x_major = 1;
  for (uint32_t i = 0; i < count; ++i) {
    ucover::cover* c = new ucover::cover();
    c->cover_id = static_cast<uint16_t>(i);
    c->position = {across(rng), up(rng), across(rng)};
    m.covers.push_back(gtl::intrusive_ptr<ucover::cover>(c));
    ucover::human_combat_cover r{};
    r.cover_id = c->cover_id;
    m.hccs.push_back(r);
    m.hcc_positions.push_back(ucover::make_hcc_position(c->position, 1, c->cover_id, static_cast<uint16_t>(i)));
  }
  ucover::sort_hcc_positions(m.hcc_positions);
}

void brute_force(const ucover::manager& m, const _vector& pos, float radius, float height, counter& out) {
  const float radius2 = radius * radius;
  for (const ucover::hcc_position& e : m.hcc_positions) {
    if (!(std::fabs(e.y - pos.y) < height)) continue;
    const float dx = e.x - pos.x, dy = e.y - pos.y, dz = e.z - pos.z;
    const float dist2 = dx * dx + dy * dy + dz * dz;
    if (!(dist2 <= radius2)) continue;
    if (e.cover_index >= m.covers.size() || e.hcc_index >= m.hccs.size()) continue;
    out.call(*m.covers[e.cover_index], m.hccs[e.hcc_index], dist2);
  }
}

void hcc_near_pos_5000(benchmark::State& state) {
  ucover::manager& m = ucover_manager;
  const float half = float(state.range(0)) / 2.f;
  fill(m, 5000, half);
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> across(-half, half), up(0.f, 3.f);
  std::vector<_vector> points;
  for (int i = 0; i < 64; ++i) points.push_back({across(rng), up(rng), across(rng), 1.f});
  const float radius = 20.f;
  counter ours, theirs;
  bench::compare_items(
      state, int64_t(points.size()),
      [&] {
        for (const _vector& p : points)
          m.process_hcc_near_pos(p, radius, radius, fastdelegate::MakeDelegate(&ours, &counter::call));
        benchmark::DoNotOptimize(ours.sum);
      },
      [&] {
        for (const _vector& p : points) brute_force(m, p, radius, radius, theirs);
        benchmark::DoNotOptimize(theirs.sum);
      });
  if (ours.visits != theirs.visits) state.SkipWithError("the two visits disagree");
  m.covers.release();
  m.hccs.release();
  m.hcc_positions.release();
}

BENCHMARK(hcc_near_pos_5000)->Arg(200)->Arg(500)->UseManualTime();

}  // namespace
