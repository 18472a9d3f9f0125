// The skeleton's controls, as the entity's motion layer and its root movers reach them.
//
// A skeleton instance may carry a blend-list control (`animated_control`, the `uskeleton::animated` interface: plays
// motion clips on channels and bone parts, accumulates the root's movement, answers per-update movement steps and
// takes the ideal-move parameters of the motion that moves the entity) and a graph control (`scripted_control`,
// `uskeleton::scripted`: answers movement steps and motion keys at a time of its own). The blend-list control hands
// out a named-sequence player (`skeleton_adv`) on first use.
//
// A playing motion is a `uskeleton::blend` record owned by the control; the motion layer writes a few of its fields
// right after `play_motion` answers it. The ideal-move record `uskeleton::move_ideal` is filled by the controls and
// read by the root mover's ideal-move step, which steers the entity so that it arrives at a target however the clip
// moves.
//
// Threads: the controls are used by the thread that updates their entity, under the entity lock. The operations here
// are the engine side's view; the skeleton subsystem implements them, the defaults below answer "nothing to do".
#pragma once

#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "uCore/core/math_types.h"
#include "uCore/strings/str_shared.h"

class u_archive;

namespace uskeleton {

// A motion across the skeleton's motion sets: preceding sets' counts plus the local index; 0xFFFF none. (Repeated
// where the motion data is declared; an alias may be declared again for the same type.)
using motion_id = uint16_t;

// A pose of the root: rotation, translation and a third vector the controls carry along with it.
struct motion_key {
  _quat<float> rotation{0.f, 0.f, 0.f, 1.f};
  _vector translation{0.f, 0.f, 0.f, 0.f};
  _vector extra{0.f, 0.f, 0.f, 0.f};
};

// The ideal-move record: where the motion should bring the entity, and the motion's own keys at the moments that
// matter. Times are on the motion's progress scale.
struct move_ideal {
  static constexpr uint32_t f_pos_target = 0x1;     // "pos_target" given (else the current position)
  static constexpr uint32_t f_rot_target = 0x2;     // "rot_target" given (else the current rotation)
  static constexpr uint32_t f_has_end = 0x8;        // `end_mov` is filled
  static constexpr uint32_t f_has_from = 0x10;      // `from_mov` is filled
  static constexpr uint32_t f_has_cur = 0x20;       // `cur_mov` is filled
  static constexpr uint32_t f_has_to = 0x40;        // `to_mov` is filled
  static constexpr uint32_t f_arrive = 0x80;        // arrive at the target; else follow the motion from it
  static constexpr uint32_t f_end_correct = 0x100;  // correct the target by the end key
  static constexpr uint32_t f_end_target = 0x200;   // the targets are the end key's
  static constexpr uint32_t f_parent = 0x1000;      // parent-relative (set by the step while a parent lives)
  static constexpr uint32_t f_own_factors = 0x2000;  // factors follow the motion's own distance and turn
  static constexpr uint32_t f_keep_x = 0x4000;      // keep the current x (y, z) of the position
  static constexpr uint32_t f_keep_y = 0x8000;
  static constexpr uint32_t f_keep_z = 0x10000;

  motion_key orig;      // "orig"
  motion_key beg_mov;   // "beg_mov"
  motion_key from_mov;  // "from_mov"
  motion_key cur_mov;   // "cur_mov"
  motion_key to_mov;    // "to_mov"
  motion_key end_mov;   // "end_mov"
  motion_key parent;    // "parent": the parent's pose when last seen
  _vec3<float> pos_target{0.f, 0.f, 0.f};
  _quat<float> rot_target{0.f, 0.f, 0.f, 1.f};
  float start_time = 0.f;
  float progress = 0.f;
  float pos_jump = 0.f;
  float pos_land = 0.f;
  float rot_jump = 0.f;
  float rot_land = 0.f;
  uint32_t flags = 0;

  // Whether the step has anything to steer to.
  bool active() const { return (flags & (f_pos_target | f_rot_target)) != 0; }
};

// A small tagged value of at most N 32-bit words plus a name: an ideal-move target or parameter.
template <unsigned N>
struct variant_t {
  enum kind_t : uint8_t {
    empty_kind = 0,
    as_u16_attp = 1,  // two 16-bit numbers and an attach-point name
    as_vec3 = 2,      // a position: three floats
    as_entity = 3,    // an entity id in the first word, an attach-point name beside it
  };

  kind_t kind = empty_kind;
  uint32_t words[N] = {};
  str_shared name;

  bool empty() const { return kind == empty_kind; }

  static variant_t u16_attp(uint16_t first, uint16_t second, const str_shared& attp) {
    variant_t v;
    v.kind = as_u16_attp;
    v.words[0] = first;
    v.words[1] = second;
    v.name = attp;
    return v;
  }
  uint16_t first_u16() const { return static_cast<uint16_t>(words[0]); }
  uint16_t second_u16() const { return static_cast<uint16_t>(words[1]); }
};

// A playing motion of the blend-list control. The motion layer writes the loop bit, the current time and the rate
// right after starting it.
struct blend {
  static constexpr uint8_t f_started = 0x1;
  static constexpr uint8_t f_looped = 0x2;
  static constexpr uint8_t f_reverse = 0x40;  // reverse play, or the last time tag passed

  float current_time = 0.f;  // seconds
  float end_time = 0.f;      // seconds
  motion_id motion = 0xFFFF;
  float rate = 1.f;
  float rate_step = 0.f;
  float target_rate = 1.f;
  serializable_callback on_end;
  serializable_callback on_second;
  uint8_t flags = 0;
  uint16_t last_tag = 0xFFFF;
  float last_tag_time = 0.f;
  _quat<float> root_rotation{0.f, 0.f, 0.f, 1.f};  // accumulated root values
  _vector root_translation{0.f, 0.f, 0.f, 0.f};
};

// A player of named sequences of blends.
class skeleton_sequence {
 public:
  virtual ~skeleton_sequence() = default;
  // Fades the sequence's blends on a channel (0xFFFFFFFF: every channel) over `time` seconds.
  virtual void blend_fade(unsigned channel, float time, bool keep) { (void)channel, (void)time, (void)keep; }
};

// The blend-list control's named-sequence player.
class skeleton_adv : public skeleton_sequence {};

}  // namespace uskeleton

// The blend-list control.
class animated_control {
 public:
  virtual ~animated_control() = default;

  virtual bool can_play_motion() const { return false; }
  // Starts a motion on a channel and bone part; answers its playing record (owned by the control) or null.
  virtual uskeleton::blend* play_motion(unsigned channel, uint16_t part, uskeleton::motion_id id,
                                        const serializable_callback& on_end, void* user, float weight, float blend,
                                        float rate) {
    (void)channel, (void)part, (void)id, (void)on_end, (void)user, (void)weight, (void)blend, (void)rate;
    return nullptr;
  }
  virtual void fade_motion(unsigned channel, uint16_t part, float time, int keep, int flag) {
    (void)channel, (void)part, (void)time, (void)keep, (void)flag;
  }
  // The record playing on a channel and part, or null.
  virtual uskeleton::blend* find_motion(unsigned channel, uint16_t part) const {
    (void)channel, (void)part;
    return nullptr;
  }
  // Switches root motion on or off: while on, the root's movement is accumulated instead of applied to the bones.
  virtual void rmove_enabled(bool on) { (void)on; }
  // The accumulated root rotation and translation.
  virtual void rmove_update(_quat<float>& rotation, _vector& translation) {
    rotation = {0.f, 0.f, 0.f, 1.f};
    translation = {0.f, 0.f, 0.f, 0.f};
  }
  // Fills this update's movement step; non-zero when there is one.
  virtual int movement_update(uskeleton::motion_key& key, uskeleton::move_ideal& ideal, int world) {
    (void)key, (void)ideal, (void)world;
    return 0;
  }
  // The ideal-move target, direction and motion-ideal parameters of the motion that moves the entity.
  virtual void move_ideal_params(const uskeleton::variant_t<6u>& target, const uskeleton::variant_t<6u>& direction,
                                 const uskeleton::variant_t<6u>& mi) {
    (void)target, (void)direction, (void)mi;
  }
  // Drops the ideal-move parameters.
  void clear_ideal_params() { move_ideal_params({}, {}, {}); }
  virtual void reset_prev_time() {}
  // The named-sequence player, made on first use; null when the control has none.
  virtual uskeleton::skeleton_adv* try_skeleton_adv() { return nullptr; }
  // The control's running state in save games.
  virtual void load_active(u_archive& archive, uint16_t version) { (void)archive, (void)version; }
  virtual void save_active(u_archive& archive) const { (void)archive; }
};

// The graph control.
class scripted_control {
 public:
  virtual ~scripted_control() = default;
  // Fills this update's movement step; may change the world flag. Non-zero when there is one.
  virtual int movement(uskeleton::motion_key& key, uskeleton::move_ideal& ideal, int& world) {
    (void)key, (void)ideal, (void)world;
    return 0;
  }
  // The root's key at a time of the playing motion (on its progress scale); non-zero when there is one.
  virtual int movement(uskeleton::motion_key& key, float time) {
    (void)key, (void)time;
    return 0;
  }
  virtual void stop() {}
  // The control's running state in save games.
  virtual void load_active(u_archive& archive, uint16_t version) { (void)archive, (void)version; }
  virtual void save_active(u_archive& archive) const { (void)archive; }
};

namespace uskeleton {
using animated = animated_control;
using scripted = scripted_control;
}  // namespace uskeleton
