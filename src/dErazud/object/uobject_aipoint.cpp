// AI points and interest markers: spawn images, the one update, the weighted choice of the next patrol point.
#include "dErazud/object/uobject_aipoint.h"

#include <cmath>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "uCore/random/urandom.h"

namespace {

constexpr uint64_t sleep_asleep = 50;
constexpr const char* link_captions[uobject_aipoint::link_count] = {"AI point link 0", "AI point link 1",
                                                                    "AI point link 2", "AI point link 3"};

void set_asleep(uobject& o) {
  uint64_t word = o.props.load(std::memory_order_relaxed);
  while (!o.props.compare_exchange_weak(
      word, (word & ~uobject::props_sleep_mask) | (sleep_asleep << uobject::props_sleep_shift),
      std::memory_order_relaxed)) {
  }
}

// Reciprocal square root refined by one Newton step.
float rsqrt(float v) {
  float r = 1.f / std::sqrt(v);
  return r * (1.5f - 0.5f * v * r * r);
}

_vec3<float> normalised(const _vec3<float>& v) {
  const float s = rsqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x * s, v.y * s, v.z * s};
}

_vec3<float> cross(const _vec3<float>& a, const _vec3<float>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

_vec3<float> row3(const _matrix<float>& m, int i) { return {m.row[i].x, m.row[i].y, m.row[i].z}; }

bool unit_row(const _matrix<float>& m, int i) {
  const _vec3<float> r = row3(m, i);
  return std::fabs(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z) - 1.f) <= 0.01f;
}

}  // namespace

// ---- AI point ----

void uobject_aipoint::update_state(time_span step) {
  uobject::update_state(step);
  spatial_unregister(0);
  set_asleep(*this);
  engine.scheduler.unregister_(this);
}

uint32_t uobject_aipoint::update_type() const {
  uint32_t t = 0;
  base_update_type(t);
  return t;
}

bool uobject_aipoint::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_dynamic(archive, version)) return false;
  u_archive& a = *archive;
  ai_point_link read[link_count];
  char name[8];
  // Exactly four link sections: a spawn image holds no count, so nothing can ask for more.
  for (unsigned i = 0; i < link_count; ++i) {
    std::snprintf(name, sizeof name, "link_%u", i);
    u_archive_ptr section = a.do_r_section_s(0, name);
    if (!section) {
      a.set_error();
      return false;
    }
    uint16_t id = 0xFFFF;
    section->r_entity_link(0, "object", id);
    section->r_fp32(0, "weight", read[i].weight);
    if (section->error()) {
      a.set_error();
      return false;
    }
    read[i].target = uobject_link(id);
  }
  uint8_t ai_map = 0;
  a.r_bool8(0, "ai_map", ai_map);
  str_shared group;
  a.r_choose(0, "cover_group", group);
  if (a.error()) return false;
  for (unsigned i = 0; i < link_count; ++i) links[i] = read[i];
  cover_group = group;
  return true;
}

void uobject_aipoint::save_dynamic(const archive_ref& archive) const {
  uobject::save_dynamic(archive);
  u_archive& a = *archive;
  char name[8];
  for (unsigned i = 0; i < link_count; ++i) {
    std::snprintf(name, sizeof name, "link_%u", i);
    ai_point_link& link = links[i];
    // A live target gives its current id, a linked but dead one the stored id, an unlinked entry none.
    uint16_t id = 0xFFFF;
    if (link.target.valid_link()) {
      link.target.validate_id();
      id = link.target.id();
    }
    u_archive_ptr section = a.do_w_section_s(0, name, link_captions[i]);
    if (!section) return;
    section->w_entity_link(0, "object", id, "Object");
    section->w_fp32(0, "weight", link.weight, "Weight");
  }
  const bool8_item ai_map{0, "ai_map", "AI map", false};
  a.w_bool8(0, &ai_map, 1);
  a.w_stringz(0, "cover_group", cover_group, "Cover group");
}

void uobject_aipoint::force_transform(const _matrix<float>& xform, int keep) {
  if (unit_row(xform, 0) && unit_row(xform, 1) && unit_row(xform, 2)) {
    uobject::force_transform(xform, keep);
    return;
  }
  const _vec3<float> z = normalised(row3(xform, 2));
  const _vec3<float> y0 = normalised(row3(xform, 1));
  const _vec3<float> x = normalised(cross(y0, z));
  const _vec3<float> y = normalised(cross(z, x));
  _matrix<float> m = xform;
  m.row[0] = {x.x, x.y, x.z, 0.f};
  m.row[1] = {y.x, y.y, y.z, 0.f};
  m.row[2] = {z.x, z.y, z.z, 0.f};
  uobject::force_transform(m, keep);
}

gtl::weak_ptr<uobject> uobject_aipoint::select_next() {
  gtl::weak_ptr<uobject> result;
  float sum = 0.f;
  for (ai_point_link& link : links) {
    if (!link.target.try_link()) continue;
    uobject* point = link.target.object_nolink();
    if (!point) continue;
    const float w = link.weight;
    if (w == 0.f || std::isnan(w)) return gtl::weak_ptr<uobject>(point);
    sum += w;
    if (!result.get()) {
      result = gtl::weak_ptr<uobject>(point);
      continue;
    }
    // One draw for every further live weighted link, the current choice included.
    const uint32_t r = urandom::game.draw_atomic();
    if (result.get() != point && w >= static_cast<float>(r) * sum / 32767.f) result = gtl::weak_ptr<uobject>(point);
  }
  return result;
}

bool uobject_aipoint::add_link(const gtl::weak_ptr<uobject>& target, float weight) {
  uobject* object = target.get();
  if (!object) return false;
  for (ai_point_link& link : links) {
    if (link.target.try_link() && link.target.object_nolink()) {
      if (link.target.object_nolink() == object) {
        link.weight = weight;
        return false;
      }
      continue;
    }
    link.target.set(target);
    link.weight = weight;
    return true;
  }
  return false;
}

// ---- interest marker ----

void uobject_interest::update_state(time_span step) {
  uobject::update_state(step);
  set_asleep(*this);
  engine.scheduler.unregister_(this);
}

uint32_t uobject_interest::update_type() const {
  uint32_t t = 0;
  base_update_type(t);
  return t;
}

bool uobject_interest::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_dynamic(archive, version)) return false;
  u_archive& a = *archive;
  interest_info record = interest_info::defaults();
  record.load_dynamic(a, version);
  if (a.error()) return false;
  interest(record);
  return true;
}

void uobject_interest::save_dynamic(const archive_ref& archive) const {
  uobject::save_dynamic(archive);
  u_archive& a = *archive;
  u_archive_ptr section = a.do_w_section_s(0, "interest");
  if (section) info.save_dynamic(*section);
}

void uobject_interest::interest(const interest_info& record) {
  uobject::interest(record);
  info = record;
}
