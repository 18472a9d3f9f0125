// Entity scheduling and update: the update type, sleep, the per-frame pass of one hierarchy on the worker pool and
// its tail.
//
// Only roots are registered with the scheduler. A root's pass runs its own transform, state and dependency steps under
// its lock, then hands each child to the engine worker pool as one task (`scheduler_update_mt` on the parent, which
// picks its child by `child_cursor`). Every queued child raises `pending_children` on its parent and on every ancestor
// up to the root; the root's tail re-queues itself until that count is 0 and its lock is free, so no worker ever
// blocks on another. Children whose entity needs a serial update also hold the registry's serial counter while queued.
#include <atomic>
#include <cmath>
#include <cstring>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/camera/model_track_player.h"
#include "dErazud/commands/standard_commands.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/color_blend.h"
#include "dErazud/game/igame.h"
#include "dErazud/network/network.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/hierarchy.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/taskpool/taskpool.h"
#include "dErazud/timing/engine_timing.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/math/xform.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

constexpr uint64_t sleep_asleep = 50;
// Above this many queued tasks in the pool's normal ring, children update inline on the thread that found them.
constexpr uint32_t inline_children_above = threading::engine_taskpool::normal_size / 10 * 9;
constexpr float rtp_really_near_sq = 121.f;   // 11 m, scaled by the zoom
constexpr float rtp_near_moving_sq = 1089.f;  // 33 m, scaled by the zoom
constexpr uint8_t skeleton_mode_mask = 0x7;
constexpr uint8_t skeleton_mode_idle = 2;

void set_sleep_counter(uobject& o, uint64_t value) {
  uint64_t word = o.props.load(std::memory_order_relaxed);
  while (!o.props.compare_exchange_weak(word, (word & ~uobject::props_sleep_mask) | (value << uobject::props_sleep_shift),
                                        std::memory_order_relaxed)) {
  }
}

const uobject* root_of(const uobject* o) {
  while (const uobject* up = o->parent_ref.get()) o = up;
  return o;
}

// "r_base_fov" as the console last stored it.
float base_fov() { return uconsole::value_access::load(&r_base_fov); }

float distance_sq(const _vec4<float>& a, const _vec3<float>& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// child_cursor is a plain field of the entity; the child tasks of one pass move it only through this.
std::atomic_ref<int32_t> cursor_of(uobject& o) { return std::atomic_ref<int32_t>(o.child_cursor); }

// The tail may run once nobody holds the entity's lock and every child update below it has ended. Acquire: the tail
// then sees everything the children wrote.
bool tail_may_run(const uobject& o) {
  return o.owner_thread.owner() == 0 && o.pending_children.load(std::memory_order_acquire) == 0;
}

}  // namespace

// ---- registration and sleep ----

void uobject::add_to_scheduler() {
  if (parent_ref.get() || wanted.load(std::memory_order_relaxed)) return;
  spatial_register();
  set_sleep_counter(*this, 0);
  engine.scheduler.register_(this);
}

void uobject::remove_from_scheduler() {
  if (parent_ref.get() || !wanted.load(std::memory_order_relaxed)) return;
  spatial_unregister(0);
  set_sleep_counter(*this, sleep_asleep);
  engine.scheduler.unregister_(this);
  update_impostor_flag();
}

bool uobject::sleeping() const {
  const uint64_t word = props.load(std::memory_order_relaxed);
  if (((word & props_sleep_mask) >> props_sleep_shift) < sleep_asleep || (word & props_never_sleeps)) return false;
  const gtl::intrusive_ptr<uobject> up = parent_ref.lock();
  return !up || up->sleeping();
}

int uobject::update_once() {
  if (props_test(props_inactive) || root_of(this)->props_test(props_inactive)) return 0;
  engine.scheduler.run_once(this);
  return 1;
}

// ---- update type ----

void uobject::base_update_type(uint32_t& bits) const {
  if (need_ser_update()) bits |= ut_serial;
}

uint32_t uobject::update_type() const {
  uint32_t t = ut_may_sleep;
  base_update_type(t);
  // Removed shared scripts wait for their deferred clearing in the next transform step: no sleeping until then.
  if (const common_vss* holder = vss_holder())
    if (!holder->removed.empty()) t &= ut_serial;
  if (root_mover && root_mover->mode == u_object_root_mover::rm_interp) return t | ut_scheduled_mover | ut_transform;
  if (track_player) t |= ut_transform;
  if (const uskeleton::skeleton* s = skeleton()) {
    int keep = 0;
    if (s->need_update(keep)) {
      t |= ut_transform;
      if (keep) t &= ~ut_may_sleep;
    }
  }
  if (color_blend) t |= ut_color_blend;
  if (t & ut_work) t |= root_mover ? ut_scheduled_mover : ut_scheduled;
  return t;
}

uint32_t uobject::update_type_rs() const {
  const uint32_t own = update_type();
  uint32_t t = own & ~ut_may_sleep;
  bool may_sleep = (own & ut_may_sleep) != 0;
  for (const gtl::weak_ptr<uobject>& c : children)
    if (const uobject* child = c.get()) {
      const uint32_t ct = child->update_type_rs();
      t |= ct & ~ut_may_sleep;
      may_sleep = may_sleep && (ct & ut_may_sleep);
    }
  return may_sleep ? t | ut_may_sleep : t;
}

void uobject::apply_update_type() {
  const uint32_t t = update_type_rs();
  const bool inactive = props_test(props_inactive);
  if ((t & ut_work) && !inactive) {
    if (!props_test(props_net_relevant)) net_core::relevant_register(this);
    if (!wanted.load(std::memory_order_relaxed) && !parent_ref.get()) {
      engine.scheduler.register_(this);
      if (uskeleton::skeleton* s = skeleton()) s->on_scheduler_reg();
    }
  } else {
    if (props_test(props_net_relevant)) net_core::relevant_unregister(this);
    if (wanted.load(std::memory_order_relaxed)) {
      engine.scheduler.unregister_(this);
      set_sleep_counter(*this, sleep_asleep);
      update_once();  // one last update, which puts the hierarchy to rest
    }
  }
  if (uskeleton::skeleton* s = skeleton()) {
    uint8_t mode = skeleton_mode_idle;
    if (t & (ut_scheduled | ut_scheduled_mover)) {
      if ((s->mode & skeleton_mode_mask) == skeleton_mode_idle) s->reset_last_update_time();
      mode = 0;
    }
    s->mode = static_cast<uint8_t>((s->mode & ~skeleton_mode_mask) | mode);
  }
  props_set(props_no_serial_update, !(t & ut_serial));
}

void uobject::recalc_async_update_state() {
  const uint32_t t = update_type_rs();
  props_set(props_no_serial_update, !(t & ut_serial));
  if (!(t & ut_serial)) return;
  for (uobject* up = parent_ref.get(); up; up = up->parent_ref.get()) up->props_set(props_no_serial_update, false);
}

// ---- the pass of one hierarchy ----

void uobject::scheduler_update(time_span step) {
  __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
  scheduler_taskbase::scheduler_update(step);
  time = step;
  if (scheduler_update_internal(step))
    scheduler_spawn_update_tail();
  else
    scheduler_update_tail();
}

uint8_t uobject::calc_update_lod() const {
  if (update_lod.load(std::memory_order_relaxed) == 255 ||
      (g_game && g_game->photo_mode.load(std::memory_order_relaxed)))
    return 0;
  const uint32_t previous = engine.frame_number.load(std::memory_order_relaxed) - 1;
  if (drawn_frame != previous && drawn_frame_prev != previous) return 254;
  const float r = radius();
  const float d = std::sqrt(distance_sq(engine.camera.position, center()));
  const float q = engine.camera.fov * 254.f * d / (base_fov() * r * 127.f);
  // A zero or negative radius (or a zero base field of view) gives no usable level: the entity counts as far away.
  if (!(r > 0.f) || !std::isfinite(q)) return 254;
  if (!(q > 0.f)) return 0;
  return q >= 254.f ? 254 : static_cast<uint8_t>(q);
}

int uobject::scheduler_update_internal(time_span step) {
  {
    threading::owner_lock_guard guard(owner_thread);
    update_lod.store(calc_update_lod(), std::memory_order_relaxed);
    update_xform(step, transform);
    update_state(step);
    update_dependencies(step, 1);
    scheduler_stamp = static_cast<int32_t>(engine.frame_number.load(std::memory_order_relaxed));
  }
  if (engine.worker_pool.normal_count() > inline_children_above) {
    // The pool is close to overflowing: the children update here, one after the other.
    pending_children.store(0, std::memory_order_relaxed);
    int queued = 0;
    for (const gtl::weak_ptr<uobject>& c : children)
      if (uobject* child = c.get()) {
        child->time = step;
        queued |= child->scheduler_update_internal(step);
      }
    return queued;
  }
  scheduler_spawn_update_tasks(step);
  return 1;
}

void uobject::scheduler_spawn_update_tasks(time_span step) {
  cursor_of(*this).store(-1, std::memory_order_relaxed);
  const int32_t n = static_cast<int32_t>(children.size());
  pending_children.store(n, std::memory_order_relaxed);
  if (n == 0) return;
  for (uobject* up = parent_ref.get(); up; up = up->parent_ref.get())
    up->pending_children.fetch_add(n, std::memory_order_relaxed);
  entities_core* registry = g_entities;
  for (const gtl::weak_ptr<uobject>& c : children) {
    if (uobject* child = c.get()) {
      child->time = step;
      child->ser_counted = registry && !child->props_test(props_no_serial_update);
      if (child->ser_counted) registry->updates_in_flight.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // One task per child, all queued under one hold of the pool's mutex. A full ring makes the pool run queued work on
  // this thread until there is room, so producers never wait on each other.
  engine.worker_pool.add_copies(threading::task(this, &uobject::scheduler_update_mt), static_cast<uint32_t>(n));
}

void uobject::scheduler_update_mt() {
  const int32_t index = cursor_of(*this).fetch_add(1, std::memory_order_relaxed) + 1;
  if (uobject* child = children[static_cast<size_t>(index)].get()) {
    child->scheduler_update_internal(child->time);
    if (child->ser_counted) {
      child->ser_counted = 0;
      g_entities->updates_in_flight.fetch_sub(1, std::memory_order_release);
    }
  }
  // Release: the root's tail, which acquires the count, sees everything this subtree wrote.
  for (uobject* o = this; o; o = o->parent_ref.get()) o->pending_children.fetch_sub(1, std::memory_order_release);
}

void uobject::scheduler_spawn_update_tail() {
  engine.worker_pool.add(threading::task(this, &uobject::scheduler_update_tail_mt));
}

void uobject::scheduler_update_tail_mt() {
  if (!tail_may_run(*this)) {
    scheduler_spawn_update_tail();
    return;
  }
  scheduler_update_tail();
}

void uobject::scheduler_update_tail() {
  {
    threading::owner_lock_guard guard(owner_thread);
    spatial_update(0.1f, 0.5f);
    process_renderable();
  }
  update_end_rs();
  scheduler_end_update_tail();
}

// ---- transform ----

void uobject::update_track_player_xform(time_span, _matrix<float>& out) {
  if (!track_player) return;
  int finished = 0;
  track_player->update_xform(out, finished);
  if (finished) {
    delete track_player;
    track_player = nullptr;
  }
}

void uobject::update_rootmover_xform(time_span step, _matrix<float>& out) {
  if (!root_mover) return;
  if (root_mover->mode != u_object_root_mover::rm_interp)
    if (uskeleton::skeleton* s = skeleton()) s->serial_update("has_rootmover");
  while (root_mover) {
    root_mover->pre_update();
    int finished = 0;
    serializable_callback on_end;
    root_mover->update(out, scale, step, finished, on_end);
    if (!finished) break;
    delete_rootmover();
    on_end();  // may start the next mover, which then runs in this same step
  }
}

void uobject::update_xform(time_span step, _matrix<float>& out) {
  update_track_player_xform(step, out);
  if (root_mover) {
    update_rootmover_xform(step, out);
  } else {
    _matrix<float> local = out;
    if (update_att_xform(step, local)) {
      attached_xform(local, step);
      threading::owner_lock_guard guard(owner_thread);
      out = local;
    }
  }
  common_vss** holder = vss();
  if (holder && *holder) {
    clear_vss((*holder)->removed, 1);
    try_delete_common_vss();
  }
}

void uobject::update_xform_fp64(time_span step, _matrix<double>& out) {
  xform::convert(out, transform);
  if (root_mover) return;
  const gtl::intrusive_ptr<uobject> up = parent_ref.lock();
  if (up && (attach_index != attach_index_none || attach_flag)) {
    // The parent's double-precision transform when it keeps one, else its float transform.
    _matrix<double> parent_world;
    if (const _matrix<double>* held = up->xform_fp64_holder())
      parent_world = *held;
    else
      xform::convert(parent_world, up->transform);
    matrix_43T offset;
    {
      threading::owner_lock_guard guard(owner_thread);
      offset = attach_offset;
    }
    _matrix<double> result;
    calc_att_matrix(result, &scale, parent_world, int(up->scale_type() & 1), int(scale_type() & 1),
                    attach_index != attach_index_none ? up->skeleton() : nullptr, attach_index, offset);
    // Derived classes adjust the attached transform in single precision; their change is carried back.
    _matrix<float> single;
    xform::convert(single, result);
    const _matrix<float> before = single;
    attached_xform(single, step);
    if (std::memcmp(&single, &before, sizeof(single)) != 0) xform::convert(result, single);
    out = result;
    return;
  }
  _matrix<double> local = out;
  if (update_att_xform(step, local)) out = local;
}

// ---- state ----

const char* uobject::rtp_reason() const {
  const uobject* controlled = g_level ? g_level->control_entity() : nullptr;
  if (controlled && root_of(controlled) == this) return "parent is the same as player's";
  const float k = engine.camera.fov / base_fov();
  const _vec3<float> at{transform.row[3].x, transform.row[3].y, transform.row[3].z};
  const float s = k * k * distance_sq(engine.camera.position, at);
  if (s < rtp_really_near_sq) return "really nearby";
  if (s < rtp_near_moving_sq && !sleeping()) return "nearby and moving";
  if (props_test(props_force_realtime)) return "force realtime";
  if (props_test(props_net_sync) && engine.multiplayer.load(std::memory_order_relaxed) && net_priority() > 1.f)
    return "MP rtp";
  return nullptr;
}

void uobject::update_uobjectstate_mt() {
  if (const uobject* up = parent_ref.get()) {
    if (!(render_flags & rf_alt_fade)) {
      distance_fade = up->distance_fade;
      aux_value.w = up->aux_value.w;
      moved = 0;
    }
    return;
  }
  if (const char* reason = rtp_reason()) scheduler_rtp_enable(reason);
}

void uobject::update_state(time_span) {
  update_uobjectstate_mt();
  aux_onframe();
  if (vs::core* own = vs_vs(0)) own->link(0);
}

void uobject::aux_onframe() {
  if (!color_blend) return;
  _vec3<float> rgb{half_to_float(aux_value.x), half_to_float(aux_value.y), half_to_float(aux_value.z)};
  if (color_blend_onframe(color_blend, engine.timing.game_time_ms, rgb)) {
    aux_value.x = float_to_half(rgb.x);
    aux_value.y = float_to_half(rgb.y);
    aux_value.z = float_to_half(rgb.z);
  }
  // The blend record goes back to its pool in the serial phase, where nothing else uses it.
  if (color_blend_channels_disabled(color_blend) && g_game)
    g_game->serial_callbacks.add_if_not_exist(serializable_callback::entity(this, &uobject::aux_clear_data_serial));
}

// ---- dependencies ----

void uobject::update_model(riduraz::model* m, const _matrix<float>* matrix, time_span) {
  if (!m) return;
  if (uskeleton::skeleton* s = m->skeleton()) s->mt_update();
  m->update_visy(matrix);
}

void uobject::update_dependencies(time_span step, int flag) {
  static const _matrix<float> identity = xform::from_43T(m43f_identity);
  const _matrix<float>* matrix = xform::is_scaled(scale) ? &transform : (flag ? nullptr : &identity);
  update_model(model.get(), matrix, step);
}

void uobject::update_postprocess() {
  if (uskeleton::skeleton* s = skeleton()) s->update_postprocess();
}

// ---- recursive forms ----

void uobject::update_xform_rs(time_span step) {
  {
    threading::owner_lock_guard guard(owner_thread);
    update_xform(step, transform);
  }
  update_xform_children(step);
}

void uobject::update_xform_children(time_span step) {
  threading::owner_lock_guard guard(owner_thread);
  for (const gtl::weak_ptr<uobject>& c : children)
    if (uobject* child = c.get()) child->update_xform_rs(step);
}

void uobject::update_state_rs(time_span step) {
  update_state(step);
  for (const gtl::weak_ptr<uobject>& c : children)
    if (uobject* child = c.get()) child->update_state_rs(step);
}

void uobject::update_dependencies_rs(time_span step, int flag) {
  update_dependencies(step, flag);
  for (const gtl::weak_ptr<uobject>& c : children)
    if (uobject* child = c.get()) child->update_dependencies_rs(step, flag);
}

void uobject::update_end_rs() {
  update_end();
  for (const gtl::weak_ptr<uobject>& c : children)
    if (uobject* child = c.get()) child->update_end_rs();
}

void uobject::update_xform_att() {
  threading::owner_lock_guard guard(owner_thread);
  update_xform(time_span{0}, transform);
}

void uobject::update_end() { apply_update_type(); }
