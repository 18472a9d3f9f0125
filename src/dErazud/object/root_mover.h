// Root movers: the object that, while it exists, computes an entity's world transform each update in place of the
// attachment path.
//
// Four kinds: root motion (mode 0: the skeleton's accumulated root movement applied to a fixed base frame), position
// and rotation motion (mode 1: per-update movement deltas of the skeleton's controls applied to the current
// transform, optionally steered to an ideal target), interpolation (mode 2: a timed move to a target transform with a
// smoothing curve and end and failure callbacks) and projection (mode 3: a point sliding along a segment to where the
// camera looks). The entity owns its one root mover (`uobject::root_mover`) and deletes it with `delete_rootmover`; a
// mode-2 mover that goes away before it finished calls its failure callback exactly once.
//
// The ideal-move step (`ideal_move`) steers a moving entity so that, by the end of a motion's window, it arrives at a
// target position and rotation however the clip itself moves.
//
// Threads: a mover is used by the thread that updates its entity, under the entity lock; it takes no lock itself.
// Times are the engine's game clock in milliseconds.
#pragma once

#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"

class uobject;
class u_archive;
class scripted_control;
namespace uskeleton {
struct motion_key;
struct move_ideal;
}  // namespace uskeleton

// Parameters of a scripted timed move.
struct vs_move_params {
  enum e_smooth_type : uint8_t { linear = 0, ease_in = 1, ease_out = 2, smoothstep = 3 };
  static constexpr uint8_t f_speed = 0x08;  // `interp_value` is a speed, not a time

  float interp_value = 0.f;  // the move's time in ms, or its speed with `f_speed`
  uint8_t flags = 0;
  uint8_t smooth = linear;
};

class u_object_root_mover {
 public:
  enum rm_mode : uint8_t { rm_root = 0, rm_posrot = 1, rm_interp = 2, rm_project = 3 };

  static constexpr uint8_t f_world = 0x1;        // the base frame is the world (identity)
  static constexpr uint8_t f_forced = 0x2;       // transform forced while in world space; cleared by `update`
  static constexpr uint8_t f_updating = 0x4;     // inside `update`
  static constexpr uint8_t f_finished = 0x8;     // the interpolation reached its end
  static constexpr uint8_t f_initialised = 0x10;  // the interpolation was set up
  static constexpr uint8_t f_kept = 0xE0;        // bits no step changes

  static constexpr uint32_t no_time = 0xFFFFFFFFu;

  // Takes the entity's position and (outside mode 2) its base frame; mode 0 switches the control to root motion.
  u_object_root_mover(const gtl::weak_ptr<uobject>& owner, rm_mode mode, bool world);
  // Mode 0 switches root motion off; an unfinished mode 2 calls its failure callback.
  virtual ~u_object_root_mover();
  u_object_root_mover(const u_object_root_mover&) = delete;
  u_object_root_mover& operator=(const u_object_root_mover&) = delete;

  // Whether a saved mode is one of the four.
  static bool rootmover_mode_is_valid(uint8_t mode) { return mode <= rm_project; }

  // Re-takes the position and base frame from the entity (mode 0 also switches root motion on again).
  void bind();
  // Mode 0: root motion off; mode 2: `unbind_interp`.
  void unbind();
  void bind_rmove();
  void unbind_rmove();
  // Unless finished, takes the failure callback out of the mover and calls it (so it runs at most once).
  void unbind_interp();

  // Mode 0: lets the skeleton run its serial update first.
  void pre_update();
  // Writes the entity's transform for this step. When the step moved it, the velocity is measured, `out` receives
  // the end callback and `finished` is set for a completed interpolation; otherwise neither is touched.
  void update(_matrix<float>& xform, const _vec3<float>& scale, time_span step, int& finished,
              serializable_callback& out);

  // Sets up the timed move to `target` from the entity's current transform. A duration of 0 finishes at the first
  // update.
  void init_interp(const _matrix<float>& target, uint32_t duration_ms, vs_move_params::e_smooth_type smooth,
                   const serializable_callback& on_end, const serializable_callback& on_failed);
  // Forgets the callbacks (equal to the given ones) that a script is taking back.
  void vs_unlink(const serializable_callback& on_end, const serializable_callback& on_failed);

  // Restores the state `save_active` wrote. False when the saved state cannot drive the entity (a mode outside 0-3,
  // a non-finite position or rotation, a damaged archive): the caller then deletes the mover.
  bool load_active(u_archive& archive, uint16_t version);
  void save_active(u_archive& archive) const;

  // Modes 0, 1 and 3: rows 0-2 the base frame's unit axes, row 3 its position. Mode 2: row 0 the start rotation
  // (quaternion x, y, z, w), row 3 the start position.
  _matrix<float> base{};
  _vec4<float> pos_last{0.f, 0.f, 0.f, 1.f};
  _vec4<float> velocity{0.f, 0.f, 0.f, 0.f};  // units per second
  _quat<float> target_rot{0.f, 0.f, 0.f, 1.f};
  _vec3<float> target_pos{0.f, 0.f, 0.f};
  gtl::weak_ptr<uobject> owner;
  serializable_callback on_end;
  serializable_callback on_failed;
  uint32_t last_update = no_time;  // game time of the last mode-1 step
  uint32_t duration = 0;           // mode 2, milliseconds
  uint32_t start = 0;              // mode 2, game time
  rm_mode mode = rm_root;
  vs_move_params::e_smooth_type smooth = vs_move_params::linear;
  uint8_t flags = 0;

 protected:
  // The step of the mover's kind; non-zero when it wrote the transform.
  virtual int update_internal(_matrix<float>& xform, const _vec3<float>& scale, time_span step);
  int update_rmove(_matrix<float>& xform, const _vec3<float>& scale);
  int update_posrot(_matrix<float>& xform, const _vec3<float>& scale);
  int update_interp(_matrix<float>& xform, const _vec3<float>& scale);
  // The base frame from the entity: identity in world space, else its transform with unit axis rows.
  void take_base(const uobject& entity);
};

// A mover that slides the entity along a segment (in the horizontal plane) to where the camera looks.
class u_object_project_root_mover : public u_object_root_mover {
 public:
  u_object_project_root_mover(const gtl::weak_ptr<uobject>& owner, const _vec3<float>& from, const _vec3<float>& to);

  _vec3<float> from;
  _vec3<float> to;

 protected:
  int update_internal(_matrix<float>& xform, const _vec3<float>& scale, time_span step) override;
};

// The ideal-move step.
namespace ideal_move {

// Steers `xform` (the controls' result for this update) toward the record's target inside the motion's jump-land
// window; outside the window the transform is left alone. `control` may be null (root movers pass none): the record
// must then carry the keys it needs, else the transform is left alone.
template <class control_t>
void process_ideal(_matrix<float>& xform, const _vector& key_translation, const _quat<float>& key_rotation,
                   uskeleton::move_ideal& ideal, int world, const gtl::weak_ptr<uobject>& owner, control_t* control);

// Places the motion between the from and to keys into the frame that brings it to the target, blended in by the
// position factor `d` and the rotation factor `b`, and writes the result into `xform`.
void process_ideal_move_to(_matrix<float>& xform, const uskeleton::motion_key& current,
                           const uskeleton::motion_key& from, const uskeleton::motion_key& to, float d, float b,
                           const uskeleton::motion_key& orig, const uskeleton::motion_key& target);

}  // namespace ideal_move
