#include "dErazud/object/root_mover.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "dErazud/archive/u_archive.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/localization/save_time.h"
#include "dErazud/object/uobject.h"
#include "dErazud/timing/engine_timing.h"
#include "uCore/log/log.h"
#include "uCore/math/quat.h"
#include "uCore/math/xform.h"
#include "uSkeleton/interface/animated_control.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

using uskeleton::motion_key;
using uskeleton::move_ideal;

uint32_t game_time_ms() { return engine.timing.game_time_ms; }

animated_control* animated_of(const uobject* entity) {
  uskeleton::skeleton* s = entity ? entity->skeleton() : nullptr;
  return s ? s->is_animated() : nullptr;
}

scripted_control* scripted_of(const uobject* entity) {
  uskeleton::skeleton* s = entity ? entity->skeleton() : nullptr;
  return s ? s->is_scripted() : nullptr;
}

_vec3<float> v3(const _vector& v) { return {v.x, v.y, v.z}; }
_vector v4(const _vec3<float>& v) { return {v.x, v.y, v.z, 0.f}; }
_vec3<float> position(const _matrix<float>& m) { return xform::xyz(m.row[3]); }
_vec4<float> as_vec4(const _quat<float>& q) { return {q.x, q.y, q.z, q.w}; }
_quat<float> as_quat(const _vec4<float>& v) { return {v.x, v.y, v.z, v.w}; }

bool finite(const _vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const _vec4<float>& v) { return finite(xform::xyz(v)) && std::isfinite(v.w); }

// Rows 0-2 times the entity's scale when it is scaled.
void apply_scale(_matrix<float>& m, const _vec3<float>& scale) {
  if (!xform::is_scaled(scale)) return;
  const float s[3] = {scale.x, scale.y, scale.z};
  for (int i = 0; i < 3; ++i) xform::set_xyz(m.row[i], xform::mul(xform::xyz(m.row[i]), s[i]));
}

// Rows 0-2 of a rotation (scaled by `scale` when the entity is scaled) times the rows of `frame`.
void compose_rows(_matrix<float>& out, const _quat<float>& q, const _vec3<float>& scale, const _matrix<float>& frame) {
  _matrix<float> r = m4f_identity;
  qmath::to_rows(q, r);
  apply_scale(r, scale);
  for (int i = 0; i < 3; ++i) {
    const _vec3<float> row = xform::add(xform::add(xform::mul(xform::xyz(frame.row[0]), r.row[i].x),
                                                   xform::mul(xform::xyz(frame.row[1]), r.row[i].y)),
                                        xform::mul(xform::xyz(frame.row[2]), r.row[i].z));
    out.row[i] = {row.x, row.y, row.z, 0.f};
  }
}

// A vector given in a frame's axes, expressed in the world.
_vec3<float> in_axes(const _matrix<float>& frame, const _vec3<float>& v) { return xform::transform_dir(frame, v); }

void write_pose(_matrix<float>& m, const _quat<float>& q, const _vec3<float>& p) {
  qmath::to_rows(q, m);
  m.row[3] = {p.x, p.y, p.z, 1.f};
}

float smoothstep(float x) { return std::clamp(3.f * x * x - 2.f * x * x * x, 0.f, 1.f); }

// The share of a window [a, b] that p has passed, smoothed; a window of no width is a step at its end.
float window_factor(float p, float a, float b) {
  const float w = b - a;
  const float x = w != 0.f ? (p - a) / w : (p >= b ? 1.f : 0.f);
  return smoothstep(std::clamp(std::isfinite(x) ? x : 0.f, 0.f, 1.f));
}

float wrap_angle(float a) {
  constexpr float pi = std::numbers::pi_v<float>;
  if (a > pi) a -= 2.f * pi;
  if (a < -pi) a += 2.f * pi;
  return a;
}

void normalize_key(motion_key& k) { k.rotation = qmath::normalized(k.rotation); }

// The control's key at a progress time; false without control or key.
template <class control_t>
bool key_at(control_t* control, float time, motion_key& out) {
  return control && control->movement(out, time) != 0;
}

// The key at `pos_time` with the rotation of the key at `rot_time` when the two times differ.
template <class control_t>
bool split_key_at(control_t* control, float pos_time, float rot_time, motion_key& out) {
  if (!key_at(control, pos_time, out)) return false;
  if (std::fabs(pos_time - rot_time) >= 1e-5f) {
    motion_key r;
    if (!key_at(control, rot_time, r)) return false;
    out.rotation = r.rotation;
  }
  return true;
}

}  // namespace

// ---- construction and binding ----

u_object_root_mover::u_object_root_mover(const gtl::weak_ptr<uobject>& owner_ref, rm_mode m, bool world)
    : owner(owner_ref), mode(m), flags(world ? (f_world | f_forced) : 0) {
  bind();
}

u_object_root_mover::~u_object_root_mover() {
  unbind();
  owner = nullptr;
}

void u_object_root_mover::bind() {
  smooth = vs_move_params::linear;
  last_update = no_time;
  velocity = {0.f, 0.f, 0.f, 0.f};
  const uobject* entity = owner.get();
  if (entity) pos_last = {entity->transform.row[3].x, entity->transform.row[3].y, entity->transform.row[3].z, 1.f};
  if (mode == rm_interp) return;
  if (mode == rm_root) bind_rmove();
  if (entity)
    take_base(*entity);
  else
    base = m4f_identity;
}

void u_object_root_mover::take_base(const uobject& entity) {
  if (flags & f_world) {
    base = m4f_identity;
    return;
  }
  base = entity.transform;
  for (int i = 0; i < 3; ++i) {
    const float n = xform::row_length(base.row[i]);
    if (n > 0.f) base.row[i] = {base.row[i].x / n, base.row[i].y / n, base.row[i].z / n, base.row[i].w};
  }
}

void u_object_root_mover::unbind() {
  if (mode == rm_root)
    unbind_rmove();
  else if (mode == rm_interp)
    unbind_interp();
}

void u_object_root_mover::bind_rmove() {
  if (animated_control* a = animated_of(owner.get())) a->rmove_enabled(true);
}

void u_object_root_mover::unbind_rmove() {
  if (animated_control* a = animated_of(owner.get())) a->rmove_enabled(false);
}

void u_object_root_mover::unbind_interp() {
  if (flags & f_finished) return;
  const serializable_callback failed = std::exchange(on_failed, serializable_callback());
  failed();
}

void u_object_root_mover::vs_unlink(const serializable_callback& end, const serializable_callback& failed) {
  if (!end.empty() && on_end == end) on_end.clear();
  if (!failed.empty() && on_failed == failed) on_failed.clear();
}

// ---- the update ----

void u_object_root_mover::pre_update() {
  if (mode != rm_root) return;
  if (uobject* entity = owner.get())
    if (uskeleton::skeleton* s = entity->skeleton()) s->serial_update("rmove_update");
}

void u_object_root_mover::update(_matrix<float>& xform, const _vec3<float>& scale, time_span step, int& finished,
                                 serializable_callback& out) {
  flags = static_cast<uint8_t>((flags & ~f_forced) | f_updating);
  const int moved = update_internal(xform, scale, step);
  flags = static_cast<uint8_t>(flags & ~f_updating);
  if (!moved || step.value < 1) return;
  const float k = 1e6f / static_cast<float>(step.value);
  velocity = {(xform.row[3].x - pos_last.x) * k, (xform.row[3].y - pos_last.y) * k,
              (xform.row[3].z - pos_last.z) * k, 0.f};
  pos_last = {xform.row[3].x, xform.row[3].y, xform.row[3].z, 1.f};
  out = on_end;
  finished = (mode == rm_interp && (flags & f_finished)) ? 1 : 0;
}

int u_object_root_mover::update_internal(_matrix<float>& xform, const _vec3<float>& scale, time_span) {
  switch (mode) {
    case rm_root:
      return update_rmove(xform, scale);
    case rm_posrot:
      return update_posrot(xform, scale);
    case rm_interp:
      return update_interp(xform, scale);
    default:
      return 0;
  }
}

int u_object_root_mover::update_rmove(_matrix<float>& xform, const _vec3<float>& scale) {
  _quat<float> q = qmath::identity();
  _vector t{0.f, 0.f, 0.f, 0.f};
  if (animated_control* a = animated_of(owner.get())) a->rmove_update(q, t);
  compose_rows(xform, qmath::normalized(q), scale, base);
  const _vec3<float> p = xform::add(position(base), in_axes(base, v3(t)));
  xform.row[3] = {p.x, p.y, p.z, 1.f};
  return 1;
}

int u_object_root_mover::update_posrot(_matrix<float>& xform, const _vec3<float>& scale) {
  const uint32_t now = game_time_ms();
  if (now == last_update) return 0;
  uobject* entity = owner.get();
  motion_key key;
  move_ideal ideal;
  int world = flags & f_world;
  if (animated_control* a = animated_of(entity))
    if (!a->movement_update(key, ideal, world)) return 0;
  if (scripted_control* s = scripted_of(entity))
    if (!s->movement(key, ideal, world)) return 0;
  key.rotation = qmath::normalized(key.rotation);
  if (world) {
    write_pose(xform, key.rotation, v3(key.translation));
  } else {
    const _matrix<float> current = xform;
    compose_rows(xform, key.rotation, v3f_one, current);
    const _vec3<float> p = xform::add(in_axes(current, v3(key.translation)), position(current));
    xform.row[3] = {p.x, p.y, p.z, 1.f};
    if (xform::is_scaled(scale))
      for (int i = 0; i < 3; ++i) {
        const float n = xform::row_length(xform.row[i]);
        if (n > 0.f) xform::set_xyz(xform.row[i], xform::mul(xform::xyz(xform.row[i]), 1.f / n));
      }
  }
  if (ideal.active())
    ideal_move::process_ideal<scripted_control>(xform, key.translation, key.rotation, ideal, world, owner, nullptr);
  apply_scale(xform, scale);
  last_update = now;
  return 1;
}

int u_object_root_mover::update_interp(_matrix<float>& xform, const _vec3<float>& scale) {
  if (!(flags & f_initialised) || (flags & f_finished)) return 0;
  const uint32_t now = game_time_ms();
  if (now == last_update) return 0;
  // A zero duration is done at once; elapsed time before the start (a clock set back) counts as none.
  float e = 1.f;
  if (duration != 0) {
    const int32_t since = static_cast<int32_t>(now - start);
    const uint32_t elapsed = since < 0 ? 0u : std::min(duration, static_cast<uint32_t>(since));
    e = static_cast<float>(elapsed) / static_cast<float>(duration);
  }
  float f = e;
  switch (smooth) {
    case vs_move_params::ease_in:
      f = e * e;
      break;
    case vs_move_params::ease_out:
      f = std::sqrt(e);
      break;
    case vs_move_params::smoothstep:
      f = 3.f * e * e - 2.f * e * e * e;
      break;
    default:
      break;
  }
  if (std::fabs(f - 1.f) < 1e-5f) {
    flags |= f_finished;
    on_failed.clear();
  }
  const _quat<float> q = qmath::blend(as_quat(base.row[0]), target_rot, f);
  const _vec3<float> from = position(base);
  write_pose(xform, q, xform::add(from, xform::mul(xform::sub(target_pos, from), f)));
  apply_scale(xform, scale);
  return 1;
}

void u_object_root_mover::init_interp(const _matrix<float>& target, uint32_t duration_ms,
                                      vs_move_params::e_smooth_type smooth_type, const serializable_callback& end,
                                      const serializable_callback& failed) {
  const uobject* entity = owner.get();
  const _matrix<float> current = entity ? entity->transform : m4f_identity;
  base.row[0] = as_vec4(qmath::rotation_of(current));
  base.row[3] = {current.row[3].x, current.row[3].y, current.row[3].z, 1.f};
  target_rot = qmath::rotation_of(target);
  target_pos = position(target);
  duration = duration_ms;
  start = game_time_ms();
  on_end = end;
  on_failed = failed;
  smooth = smooth_type;
  flags = static_cast<uint8_t>((flags & ~f_finished) | f_initialised);
}

// ---- the projection mover ----

u_object_project_root_mover::u_object_project_root_mover(const gtl::weak_ptr<uobject>& owner_ref,
                                                         const _vec3<float>& from_point, const _vec3<float>& to_point)
    : u_object_root_mover(owner_ref, rm_project, false), from(from_point), to(to_point) {
  flags &= f_kept;
}

int u_object_project_root_mover::update_internal(_matrix<float>& xform, const _vec3<float>& scale, time_span) {
  const engine_camera& camera = engine.camera;
  const float ex = camera.position.x, ez = camera.position.z;
  float dx = camera.direction.x, dz = camera.direction.z;
  const float dd = dx * dx + dz * dz;
  if (dd > 1.1754944e-38f) {
    const float r = 1.f / std::sqrt(dd);
    dx *= r;
    dz *= r;
  }
  const float sx = to.x - from.x, sz = to.z - from.z;
  const float m = sz * dx - sx * dz;
  if (std::fabs(m) < 1e-7f) return 0;  // the segment runs along the view
  // The foot of the perpendicular from the eye onto the segment's line tells whether the line lies ahead.
  const float ss = sx * sx + sz * sz;
  const float u = ss > 0.f ? ((ex - from.x) * sx + (ez - from.z) * sz) / ss : 0.f;
  const float c = (from.x + sx * u - ex) * dx + (from.z + sz * u - ez) * dz;
  float t = ((ez - from.z) * dx + (from.x - ex) * dz) / m;
  if (std::fabs(c) < 1e-7f || c < 0.f) t = 2.f - t;
  t = std::clamp(t, 0.f, 1.f);
  const _vec3<float> p = xform::add(from, xform::mul(xform::sub(to, from), t));
  xform.row[3] = {p.x, p.y, p.z, 1.f};
  apply_scale(xform, scale);
  return 1;
}

// ---- persistence ----

void u_object_root_mover::save_active(u_archive& ar) const {
  ar.w_vec3f(0, "pos_last", xform::xyz(pos_last));
  ar.w_vec3f(0, "lin_vel", xform::xyz(velocity));
  save_time(ar, "last_update", last_update);
  ar.w_u8(0, "rmove_mode", mode);
  bool8_item bits[2] = {{0, "world", "World space", (flags & f_world) != 0},
                        {0, "forced", "Forced transform", (flags & f_forced) != 0}};
  ar.w_bool8(0, bits, 2);
  if (mode == rm_interp) {
    ar.w_vec4f(0, "bind_quat", base.row[0]);
    ar.w_vec3f(0, "bind_pos", position(base));
    ar.w_vec4f(0, "original_quat", as_vec4(target_rot));
    ar.w_vec3f(0, "original_pos", target_pos);
    save_time(ar, "interp_start", start);
    ar.w_u32(0, "interp_duration", duration);
    ar.w_bool(0, "interp_finished", (flags & f_finished) != 0);
    serializable_callback::serialize(ar, "on_end", on_end, 1);
    serializable_callback::serialize(ar, "on_failed", on_failed, 1);
  } else {
    ar.w_pose(0, "bind_xform", base);
  }
}

bool u_object_root_mover::load_active(u_archive& ar, uint16_t version) {
  (void)version;
  _vec3<float> last{0.f, 0.f, 0.f}, vel{0.f, 0.f, 0.f};
  ar.r_vec3f(0, "pos_last", last);
  ar.r_vec3f(0, "lin_vel", vel);
  const uint32_t last_time = load_time(ar, "last_update");
  uint8_t saved_mode = 0, saved_flags = 0;
  ar.r_u8(0, "rmove_mode", saved_mode);
  ar.r_bool8(0, "flags", saved_flags);
  bool sound = finite(last) && finite(vel);
  const rm_mode old_mode = mode;
  // An unknown mode is read as the writer's non-interpolation branch; the mover then stays inert (mode 1 has no
  // control side effects) until the caller deletes it.
  const bool valid_mode = rootmover_mode_is_valid(saved_mode);
  mode = valid_mode ? static_cast<rm_mode>(saved_mode) : rm_posrot;
  flags = static_cast<uint8_t>((flags & f_kept) | (saved_flags & (f_world | f_forced)));
  if (mode == rm_interp) {
    _vec4<float> bind_quat{}, original_quat{};
    _vec3<float> bind_pos{}, original_pos{};
    bool finished = false;
    ar.r_vec4f(0, "bind_quat", bind_quat);
    ar.r_vec3f(0, "bind_pos", bind_pos);
    ar.r_vec4f(0, "original_quat", original_quat);
    ar.r_vec3f(0, "original_pos", original_pos);
    start = load_time(ar, "interp_start");
    ar.r_u32(0, "interp_duration", duration);
    ar.r_bool(0, "interp_finished", finished);
    serializable_callback::deserialize(ar, "on_end", on_end);
    serializable_callback::deserialize(ar, "on_failed", on_failed);
    sound = sound && finite(bind_quat) && finite(bind_pos) && finite(original_quat) && finite(original_pos);
    base = m4f_identity;
    base.row[0] = as_vec4(qmath::normalized(as_quat(bind_quat)));
    base.row[3] = {bind_pos.x, bind_pos.y, bind_pos.z, 1.f};
    target_rot = qmath::normalized(as_quat(original_quat));
    target_pos = original_pos;
    flags |= f_initialised;
    if (finished) flags |= f_finished;
  } else {
    _matrix<float> pose = m4f_identity;
    ar.r_pose(0, "bind_xform", pose);
    for (int i = 0; i < 4; ++i) sound = sound && finite(pose.row[i]);
    base = pose;
  }
  pos_last = {last.x, last.y, last.z, 1.f};
  velocity = {vel.x, vel.y, vel.z, 0.f};
  last_update = last_time;
  if (old_mode == rm_root && mode != rm_root) unbind_rmove();
  if (mode == rm_root && old_mode != rm_root) bind_rmove();
  if (ar.error()) {
    log_printf("! root mover: saved state is damaged; the mover is dropped\n");
    return false;
  }
  if (!valid_mode) {
    log_printf("! root mover: saved mode %u is not one of 0-3; the mover is dropped\n", unsigned(saved_mode));
    return false;
  }
  if (!sound) {
    log_printf("! root mover: saved position or rotation is not finite; the mover is dropped\n");
    return false;
  }
  return true;
}

// ---- the ideal-move step ----

namespace ideal_move {

void process_ideal_move_to(_matrix<float>& xform, const motion_key& n, const motion_key& f, const motion_key& k,
                           float d, float b, const motion_key& o, const motion_key& target) {
  const _quat<float> q = qmath::rotation_of(xform);
  const _vec3<float> p = position(xform);
  const _quat<float> turn = qmath::normalized(qmath::mul(qmath::conjugate(f.rotation), k.rotation));
  const _vec3<float> t = qmath::rotate(qmath::conjugate(f.rotation), xform::sub(v3(k.translation), v3(f.translation)));
  const _quat<float> part = qmath::fraction(turn, b);
  const _vec3<float> p1 = qmath::rotate(part, xform::sub(v3(n.translation), xform::mul(t, d)));
  const _quat<float> q1 = qmath::mul(qmath::conjugate(part), n.rotation);
  const _quat<float> r0 = qmath::mul(o.rotation, f.rotation);
  const _quat<float> v = qmath::blend(r0, target.rotation, b);
  const _vec3<float> p0 = xform::add(qmath::rotate(o.rotation, v3(f.translation)), v3(o.translation));
  const _vec3<float> goal_pos =
      xform::add(xform::add(qmath::rotate(v, p1), p0), xform::mul(xform::sub(v3(target.translation), p0), d));
  const _quat<float> goal_rot = qmath::mul(v, q1);
  write_pose(xform, qmath::blend(q, goal_rot, b), xform::add(p, xform::mul(xform::sub(goal_pos, p), d)));
}

template <class control_t>
void process_ideal(_matrix<float>& xform, const _vector& key_translation, const _quat<float>& key_rotation,
                   move_ideal& ideal, int world, const gtl::weak_ptr<uobject>& owner, control_t* control) {
  (void)key_translation, (void)key_rotation;
  const float p = ideal.progress;
  if (!(p >= std::min(ideal.pos_jump, ideal.rot_jump) - 0.001f) ||
      !(p <= std::max(ideal.pos_land, ideal.rot_land) + 0.001f))
    return;
  const uint32_t fl = ideal.flags;
  motion_key cur, from;
  if (fl & move_ideal::f_has_cur)
    cur = ideal.cur_mov;
  else if (!key_at(control, p, cur))
    return;
  if (fl & move_ideal::f_has_from)
    from = ideal.from_mov;
  else if (!split_key_at(control, ideal.pos_jump, ideal.rot_jump, from))
    return;
  normalize_key(cur);
  normalize_key(from);
  float pf = window_factor(p, ideal.pos_jump, ideal.pos_land);
  float rf = window_factor(p, ideal.rot_jump, ideal.rot_land);

  const _quat<float> inv_from = qmath::conjugate(from.rotation);
  const _quat<float> delta_rot = qmath::normalized(qmath::mul(inv_from, cur.rotation));
  const _vec3<float> delta_pos = qmath::rotate(inv_from, xform::sub(v3(cur.translation), v3(from.translation)));

  uobject* entity = owner.get();
  motion_key end;
  bool have_end = false;
  const auto end_key = [&]() -> bool {
    if (have_end) return true;
    if (fl & move_ideal::f_has_end)
      end = ideal.end_mov;
    else if (!key_at(control, 1.f, end))
      return false;
    normalize_key(end);
    have_end = true;
    return true;
  };
  // The position target: "pos_target" (or the end key's), each kept axis from the current transform.
  _vec3<float> pos_target = position(xform);
  if (fl & move_ideal::f_pos_target) {
    if (fl & move_ideal::f_end_target) {
      if (!end_key()) return;
      pos_target = v3(end.translation);
    } else {
      pos_target = ideal.pos_target;
    }
    if (fl & move_ideal::f_keep_x) pos_target.x = xform.row[3].x;
    if (fl & move_ideal::f_keep_y) pos_target.y = xform.row[3].y;
    if (fl & move_ideal::f_keep_z) pos_target.z = xform.row[3].z;
  }
  _quat<float> given_rot = ideal.rot_target;
  if ((fl & move_ideal::f_rot_target) && (fl & move_ideal::f_end_target)) {
    if (!end_key()) return;
    given_rot = end.rotation;
  }

  if ((fl & move_ideal::f_arrive) && world == 0) {
    motion_key to;
    if (fl & move_ideal::f_has_to)
      to = ideal.to_mov;
    else if (!split_key_at(control, ideal.pos_land, ideal.rot_land, to))
      return;
    normalize_key(to);
    if (fl & move_ideal::f_own_factors) {
      const float total = xform::length(xform::sub(v3(to.translation), v3(from.translation)));
      if (total >= 1e-7f)
        pf = std::min(1.f, xform::length(xform::sub(v3(cur.translation), v3(from.translation))) / total);
      const float yf = qmath::yaw(from.rotation);
      const float turn = wrap_angle(qmath::yaw(to.rotation) - yf);
      if (std::fabs(turn) >= 1e-7f) {
        const float share = wrap_angle(qmath::yaw(cur.rotation) - yf) / turn;
        rf = std::fabs(share) <= 1.f ? share : 1.f;
      }
    }
    motion_key target;
    target.rotation = (fl & move_ideal::f_rot_target) ? qmath::normalized(given_rot) : qmath::rotation_of(xform);
    target.translation = v4(pos_target);
    if (fl & move_ideal::f_end_correct) {
      if (!end_key()) return;
      const _quat<float> inv_end = qmath::conjugate(end.rotation);
      const _quat<float> previous = target.rotation;
      target.rotation = qmath::normalized(qmath::mul(previous, qmath::mul(inv_end, to.rotation)));
      const _vec3<float> shift =
          qmath::rotate(previous, qmath::rotate(inv_end, xform::sub(v3(to.translation), v3(end.translation))));
      target.translation = v4(xform::add(v3(target.translation), shift));
      target.extra = v4(xform::add(v3(target.extra), xform::sub(v3(to.extra), v3(end.extra))));
    }
    // Parent-relative moves carry the orig key along with the parent.
    const gtl::intrusive_ptr<uobject> parent = entity ? entity->parent().lock() : gtl::intrusive_ptr<uobject>();
    if (parent) {
      const _quat<float> pq = qmath::rotation_of(parent->transform);
      const _vec3<float> pp = position(parent->transform);
      if (ideal.flags & move_ideal::f_parent) {
        const _quat<float> change = qmath::normalized(qmath::mul(pq, qmath::conjugate(ideal.parent.rotation)));
        ideal.orig.rotation = qmath::normalized(qmath::mul(change, ideal.orig.rotation));
        ideal.orig.translation = v4(xform::add(
            qmath::rotate(change, xform::sub(v3(ideal.orig.translation), v3(ideal.parent.translation))), pp));
      }
      ideal.flags |= move_ideal::f_parent;
      ideal.parent.rotation = pq;
      ideal.parent.translation = v4(pp);
      ideal.parent.extra = {0.f, 0.f, 0.f, 0.f};
    } else {
      ideal.flags &= ~move_ideal::f_parent;
    }
    process_ideal_move_to(xform, cur, from, to, pf, rf, ideal.orig, target);
  } else {
    _matrix<float> base_xform = xform;
    _quat<float> goal_rot;
    _vec3<float> goal_pos;
    if (world) {
      if (entity) base_xform = entity->transform;
      goal_rot = delta_rot;
      goal_pos = delta_pos;
    } else {
      const _quat<float> rt =
          (fl & move_ideal::f_rot_target) ? qmath::normalized(given_rot) : qmath::normalized(ideal.orig.rotation);
      goal_rot = qmath::mul(rt, delta_rot);
      goal_pos = xform::add(pos_target, qmath::rotate(rt, delta_pos));
    }
    const _vec3<float> bp = position(base_xform);
    const _quat<float> rot = qmath::blend(qmath::rotation_of(base_xform), qmath::normalized(goal_rot), rf);
    write_pose(xform, rot, xform::add(bp, xform::mul(xform::sub(goal_pos, bp), pf)));
  }
  if (entity && xform::is_scaled(entity->scale) && xform::rows_unit(xform)) {
    const float s[3] = {entity->scale.x, entity->scale.y, entity->scale.z};
    for (int i = 0; i < 3; ++i) xform::set_xyz(xform.row[i], xform::mul(xform::xyz(xform.row[i]), s[i]));
  }
}

template void process_ideal<scripted_control>(_matrix<float>&, const _vector&, const _quat<float>&, move_ideal&, int,
                                              const gtl::weak_ptr<uobject>&, scripted_control*);

}  // namespace ideal_move

// ---- the entity's side ----

void uobject::delete_rootmover(const uskeleton::motion* motion) {
  if (!root_mover) return;
  if (motion && !motion_moves_entity(motion)) return;
  // Out of the entity first: the failure callback may make a new mover.
  u_object_root_mover* mover = std::exchange(root_mover, nullptr);
  const bool interp = mover->mode == u_object_root_mover::rm_interp;
  delete mover;
  if (!interp) clear_ideal_params();
}

void uobject::create_rootmover(const _matrix<float>& target, uint32_t time, uint8_t smooth,
                               const serializable_callback& on_end, const serializable_callback& on_failed) {
  if (root_mover) return;
  create_rootmover(uint8_t{u_object_root_mover::rm_interp}, 0, 0);
  if (!root_mover) return;
  root_mover->init_interp(target, time, static_cast<vs_move_params::e_smooth_type>(smooth & 3), on_end, on_failed);
  update_once();
  props_set(props_sleep_mask, false);
}

void uobject::create_project_rootmover(const _matrix<float>& from, const _matrix<float>& to) {
  if (root_mover) return;
  root_mover = new u_object_project_root_mover(gtl::weak_ptr<uobject>(this), position(from), position(to));
  update_once();
}

bool uobject::load_rootmover(u_archive& archive, uint16_t version) {
  if (!root_mover) root_mover = new u_object_root_mover(gtl::weak_ptr<uobject>(this), u_object_root_mover::rm_posrot, false);
  if (root_mover->load_active(archive, version)) return true;
  delete_rootmover();
  return false;
}
