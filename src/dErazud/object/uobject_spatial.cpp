// Entity spatial registration and bounds: the sphere the spatial database indexes, the boxes it is made of, the
// movement test that feeds the sleep counter, and the cached render sector.
//
// Only roots live in the database; a root's sphere covers the children whose boxes count towards it. The spatial step
// (`spatial_update`) runs in the scheduler's tail under the root's entity lock and touches the database only when the
// hierarchy moved past its thresholds, so still entities cost a comparison per frame and fall asleep.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/object/icform.h"
#include "dErazud/object/uobject.h"
#include "dErazud/timing/engine_timing.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/math/aabb.h"
#include "uCore/math/xform.h"

namespace {

constexpr uint32_t sleep_asleep = 50;
constexpr int64_t sleep_unit_us = 5000;

using aabb::greater;
using aabb::grow;
using aabb::lesser;
using aabb::middle;
using xform::unscaled;

_aabb3 empty_box() { return aabb::empty(); }
_aabb3 carried_box(const _matrix<float>& m, const _aabb3& local) { return aabb::carried(m, local); }

bool box_empty(const _aabb3& b) { return b.min.x > b.max.x || b.min.y > b.max.y || b.min.z > b.max.z; }

uint32_t sleep_counter(uint64_t word) {
  return uint32_t((word & uobject::props_sleep_mask) >> uobject::props_sleep_shift);
}

}  // namespace

// ---- database membership ----

void uobject::spatial_register() {
  props.fetch_and(~props_sleep_mask, std::memory_order_relaxed);
  sleep_rest_us = 0;
  spatial_update_sphere();
  spatial_entity::spatial_register();
}

void uobject::spatial_unregister(uint8_t flag) {
  if (!node.load(std::memory_order_relaxed)) return;
  props.fetch_and(~props_sleep_mask, std::memory_order_relaxed);
  sleep_rest_us = 0;
  spatial_entity::spatial_unregister(flag);
}

void uobject::spatial_move(int moved) {
  props.fetch_and(~props_sleep_mask, std::memory_order_relaxed);
  sleep_rest_us = 0;
  if (moved && this->moved == 0 && (render_flags & 0x01)) this->moved = 1;
  spatial_update_sphere();
  spatial_entity::spatial_move(moved);
}

void uobject::wish_spatial_register(const gtl::weak_ptr<uobject>&) { spatial_register(); }

// ---- bounds ----

_vec3<float> uobject::center() const {
  const _vec3<float> position = xform::xyz(transform.row[3]);
  if (!model) return position;
  const _sphere s = model->bounding_sphere();
  const _vec3<float> offset{s.x, s.y, s.z};
  if (!xform::is_scaled(scale)) return xform::add(xform::transform_dir(transform, offset), position);
  return xform::add(xform::transform_dir(unscaled(transform), offset), position);
}

float uobject::radius() const { return model ? model->bounding_sphere().r : 0.00001f; }

bool uobject::model_bounding_box(_aabb3& box) const {
  if (!model) return false;
  _vec3<float> a, b;
  model->bounding_box(a, b);
  box = {{lesser(a.x, b.x), lesser(a.y, b.y), lesser(a.z, b.z), 0.f},
         {greater(a.x, b.x), greater(a.y, b.y), greater(a.z, b.z), 0.f}};
  return true;
}

bool uobject::extended_bounding_box(_aabb3& box) const {
  if (model_bounding_box(box)) return true;
  if (!cform) return false;
  const _aabb3 b = cform->compute_bounds();
  if (box_empty(b)) return false;  // a form without bounds gives no box
  box = b;
  return true;
}

bool uobject::spatial_bounding_box(_aabb3& box) const {
  _aabb3 local;
  if (!extended_bounding_box(local)) return false;
  box = xform::is_scaled(scale) ? carried_box(unscaled(transform), local) : carried_box(transform, local);
  return true;
}

bool uobject::spatial_aabb(_aabb3& acc, _aabb3* own, int* has_own) const {
  _aabb3 b;
  const bool self = spatial_bounding_box(b);
  if (self) grow(acc, b);
  if (has_own) *has_own = self ? 1 : 0;
  if (own) *own = acc;
  bool any = self;
  for (const gtl::weak_ptr<uobject>& link : children)
    if (const gtl::intrusive_ptr<uobject> child = link.lock())
      if (child->affects_parent_aabb()) any |= child->spatial_aabb(acc, nullptr, nullptr);
  return any;
}

bool uobject::spatial_aabb_cached(_aabb3& box) {
  box = carried_box(transform, bounding_box);
  return true;
}

bool uobject::calc_bounding_box(_aabb3& box) const {
  if (!model_bounding_box(box)) empty_bounding_box(box);
  return true;
}

void uobject::empty_bounding_box(_aabb3& box) const {
  box.min = {-0.5f, -0.5f, -0.5f, 0.f};
  box.max = {0.5f, 0.5f, 0.5f, 0.f};
}

void uobject::update_bounding_box() { calc_bounding_box(bounding_box); }

bool uobject::children_affect_center() const { return false; }

bool uobject::affects_parent_aabb() const {
  if (parent_ref.expired()) return false;
  if (attach_index != 0xFFFF || attach_mode != 0) return true;
  return attach_flag != 0;
}

bool uobject::follows_parent() const {
  if (parent_ref.expired()) return false;
  return attach_index != 0xFFFF || attach_mode != 0 || attach_flag != 0;
}

void uobject::collidable(bool on) {
  props_set(props_collidable, on);
  if (!on)
    spatial_flags().fetch_and(~sf_collidable, std::memory_order_relaxed);
  else if (cform)
    spatial_flags().fetch_or(sf_collidable, std::memory_order_relaxed);
}

uskeleton::skeleton* uobject::skeleton() const { return model ? model->skeleton() : nullptr; }

void uobject::spatial_update_sphere() {
  _aabb3 acc = empty_box(), own = empty_box();
  int has_own = 0;
  const bool any = spatial_aabb(acc, &own, &has_own);
  const bool by_children = children_affect_center();
  // With no box at all, the middle of the empty accumulation would be the origin: the entity's own centre stands in.
  const _vec3<float> c = by_children && any ? middle(acc) : has_own ? middle(own) : center();
  float r = radius();
  if (any) {
    const _vec3<float> half{(acc.max.x - acc.min.x) * 0.5f, (acc.max.y - acc.min.y) * 0.5f,
                            (acc.max.z - acc.min.z) * 0.5f};
    r = xform::length(half);
    if (!by_children) r += xform::length(xform::sub(middle(acc), c));
  }
  set_sphere({c.x, c.y, c.z, r});
}

// ---- movement, sleep and sector ----

bool uobject::spatial_moved(float pos_threshold, float radius_threshold) const {
  if (std::fabs(radius() - saved_radius) >= radius_threshold) return true;
  const _vec3<float> c = center();
  if (std::fabs(c.x - saved_center.x) >= pos_threshold || std::fabs(c.y - saved_center.y) >= pos_threshold ||
      std::fabs(c.z - saved_center.z) >= pos_threshold)
    return true;
  for (const gtl::weak_ptr<uobject>& link : children)
    if (const gtl::intrusive_ptr<uobject> child = link.lock())
      if (child->follows_parent() && child->spatial_moved(pos_threshold, radius_threshold)) return true;
  return false;
}

void uobject::spatial_update(float pos_threshold, float radius_threshold) {
  if (!spatial_moved(pos_threshold, radius_threshold)) {
    // Still: the frame's step joins the still time, in 5 ms units with the rest carried to the next frame, so that
    // 250 ms of frames of any length put the entity to sleep.
    const int64_t step = time.value;
    if (step < -999) return;
    const int64_t total = (step > 0 ? step : 0) + sleep_rest_us;
    sleep_rest_us = uint16_t(total % sleep_unit_us);
    const uint64_t units = uint64_t(total / sleep_unit_us);
    if (units == 0) return;
    uint64_t word = props.load(std::memory_order_relaxed);
    for (;;) {
      const uint64_t counter = std::min<uint64_t>(sleep_counter(word) + units, sleep_asleep);
      const uint64_t next = (word & ~props_sleep_mask) | (counter << props_sleep_shift);
      if (next == word || props.compare_exchange_weak(word, next, std::memory_order_relaxed)) break;
    }
    if (sleep_counter(props.load(std::memory_order_relaxed)) >= sleep_asleep) sleep_rest_us = 0;
    return;
  }

  if (!parent_ref.expired()) {
    // A child is bounded through its root: only its saved sphere follows it.
    props.fetch_and(~props_sleep_mask, std::memory_order_relaxed);
    sleep_rest_us = 0;
    spatial_update_saved();
  } else {
    const _vec3<float> c = center();
    const bool centre_moved = std::fabs(c.x - saved_center.x) >= pos_threshold ||
                              std::fabs(c.y - saved_center.y) >= pos_threshold ||
                              std::fabs(c.z - saved_center.z) >= pos_threshold;
    if (!centre_moved) {
      // Only the radius or a following child changed.
      const bool sector_known =
          !(spatial_flags().load(std::memory_order_relaxed) & sf_sector_stale) && sector != 0xFFFF;
      spatial_move(0);
      if (sector_known) {
        // The centre stayed: the sector stays valid, and so does the saved centre. The saved radius follows, or a
        // radius change would count as a move in every later frame and the entity would never sleep.
        spatial_flags().fetch_and(~sf_sector_stale, std::memory_order_relaxed);
        saved_radius = radius();
      } else {
        spatial_update_saved();
      }
    } else {
      spatial_move(saved_center.x != FLT_MAX ? 1 : 0);
      spatial_update_saved();
    }

    if (spatial_flags().load(std::memory_order_relaxed) & sf_sector_stale) {
      const fastdelegate::FastDelegate<bool(const _sphere&)>& in_view = engine.camera.view_test;
      if (!in_view || in_view(load_sphere())) calc_spatial_sector_mt();
    }
  }

  for (const gtl::weak_ptr<uobject>& link : children)
    if (const gtl::intrusive_ptr<uobject> child = link.lock())
      if (child->follows_parent()) child->spatial_update(pos_threshold, radius_threshold);
}

uint16_t uobject::calc_spatial_sector() {
  calc_spatial_sector_mt();
  return sector;
}

void uobject::calc_spatial_sector_mt() {
  if (!(spatial_flags().load(std::memory_order_relaxed) & sf_sector_stale)) return;
  const uint16_t found = g_render ? g_render->get_sector_at_position(spatial_sector_point()) : uint16_t(0xFFFF);
  if (found != 0xFFFF) sector = found;
  spatial_flags().fetch_and(~sf_sector_stale, std::memory_order_relaxed);
}

void uobject::spatial_invalidate_saved() { saved_center = {FLT_MAX, FLT_MAX, FLT_MAX}; }

void uobject::spatial_update_saved() {
  saved_center = center();
  saved_radius = radius();
  saved_time = engine.timing.game_time_ms;
}
