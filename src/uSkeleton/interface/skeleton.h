// The skeleton of a skeletal model, as the renderer and the scheduler's render committer reach it.
//
// A skeletal model answers `riduraz::model::control()` with its skeleton; after the committer has written an
// entity's render state it lets every skeleton of the entity's models commit its own render state. Called on the
// worker that runs the entity's commit chunk.
//
// The entity's motion layer plays clips through the skeleton's blend-list control (`is_animated()`), replaces motion
// names through the instance's substitution list and keeps the choices of evenly weighted motion collections in the
// instance's used-item mask.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uSkeleton/interface/skeleton_manager.h"

class uobject;
class serializable_callback;
namespace usound {
struct sound;
}
class animated_control;
class scripted_control;
class u_archive;

namespace uskeleton {

// The facial-animation controller of a skeleton.
// It can also speak: a sound played through it animates the face with the sound. Without a facial system it refuses
// every sound, and its blend never plays.
class facial_control {
 public:
  // What `play` is given besides the sound: the speaker's voice and how the sound is started.
  struct play_args {
    str_shared voice;
    float volume = 1.f;
    float start_interval = 0.f;
    uint32_t delay = 0;  // ms before the start
    uint8_t filter = 0xFF;
    uint8_t bus = 0xFF;
    uint8_t slowmo = 0;
  };
  static constexpr int64_t stop_all = -1;

  virtual ~facial_control() = default;
  virtual void load_active(u_archive& archive, uint16_t version) { (void)archive, (void)version; }
  virtual void save_active(u_archive& archive) const { (void)archive; }
  // Plays `sound` (its instance is filled on success; the control keeps its own reference) with the callbacks;
  // false when the control refuses.
  virtual bool play(usound::sound& sound, const play_args& args, const serializable_callback& on_start,
                    const serializable_callback& on_end) {
    (void)sound, (void)args, (void)on_start, (void)on_end;
    return false;
  }
  // Stops the sound of that id, or every sound with `stop_all`.
  virtual void stop(int64_t sound_id) { (void)sound_id; }
  virtual bool is_blend_playing() const { return false; }
  // The sound being spoken, null for none.
  virtual const usound::sound* current_sound() const { return nullptr; }
  // Drops the callbacks of the current sound, or hands it new ones.
  virtual void remove_callbacks() {}
  virtual void assign_callbacks(const serializable_callback& on_start, const serializable_callback& on_end) {
    (void)on_start, (void)on_end;
  }
};

class skeleton {
 public:
  virtual ~skeleton() = default;
  // Publishes the skeleton's pose to its render state.
  virtual void commit_renderstate() = 0;
  // The model value the skeleton animates (it names the skeleton data); may be null.
  virtual const model_value* value() const { return nullptr; }
  // The skeleton definition of the model value; may be null.
  const skeleton_value* definition() const {
    const model_value* v = value();
    return v ? v->skeleton : nullptr;
  }
  // The blend-list control, null when the skeleton has none.
  virtual animated_control* is_animated() const { return nullptr; }
  // The graph control, null when the skeleton has none.
  virtual scripted_control* is_scripted() const { return nullptr; }
  // The facial-animation controller, null when there is none; whether one may be made, and making it.
  virtual facial_control* is_fx() const { return nullptr; }
  virtual bool fx_enabled() const { return false; }
  virtual void create_fx() {}
  // The material override of the skeleton's model, kept in save games.
  uint8_t material_override = 0;
  // The voice name of the skeleton's character; empty when it has none.
  virtual str_shared voice() const { return str_shared(); }

  // The entity that owns the skeleton's model.
  gtl::weak_ptr<uobject> owner;
  // Motion names this instance plays in place of others; searched before the model value's list.
  substitution_list substitutions;
  // Bit i: item i of an evenly weighted motion collection was chosen in the current round. Shared by every
  // collection played on this skeleton; changed by compare-and-swap, since motions start from pool workers.
  std::atomic<uint32_t> used_items{0};

  // ---- what the entity's update asks of its skeleton ----

  // The low three bits are the update mode the entity sets (0 updated every frame, 2 idle); bit 3 is handed to the
  // render-state code. Written by the entity's update under its lock.
  uint8_t mode = 0;
  // Whether animation must run this frame; a non-zero `keep` keeps the entity from sleeping.
  virtual bool need_update(int& keep) const {
    keep = 0;
    return false;
  }
  virtual void reset_last_update_time() {}
  virtual void on_scheduler_reg() {}
  virtual void on_scheduler_unreg() {}
  // Sets the skeleton's smoothing byte (the pose is smoothed after the update; 255 the most).
  virtual void post_smooth(uint8_t value) { (void)value; }
  // Takes every use of the callback out of the skeleton's controls and callbacks.
  virtual void remove_callbacks(const serializable_callback& callback) { (void)callback; }
  // The per-frame animation step (worker thread, entity lock held).
  virtual void mt_update() {}
  virtual void update_postprocess() {}
  // Runs the skeleton's serial update now; `reason` names the asking site.
  virtual void serial_update(const char* reason) { (void)reason; }
  // Whether a bone, locator or attach point is shown.
  virtual bool attp_visible(uint16_t index) const {
    (void)index;
    return true;
  }
  // The model-space transform of a bone, locator or attach point; the identity for an index past the attach points.
  virtual void attp_transform(uint16_t index, matrix_43T& out, int flag) const {
    (void)index, (void)flag;
    out = m43f_identity;
  }

  // ---- inverse kinematics ----

  // A bone's two stored matrices (model space); the second is the pose the IK reads when asked for it.
  struct bone_rec {
    matrix_43T first = m43f_identity;
    matrix_43T second = m43f_identity;
  };
  u_vector16<bone_rec> bone_records;
  // Brings a locator's transform up to date (`second`: from the bones' second matrices); false when it cannot.
  virtual bool calculate_locator(uint16_t index, int calc, int no_lock, int second) {
    (void)index, (void)calc, (void)no_lock, (void)second;
    return true;
  }
  // A locator's stored transform; false when it has none.
  virtual bool query_locator(uint16_t index, matrix_43T& out) const {
    (void)index;
    out = m43f_identity;
    return true;
  }
  // The model-space transform of an attach index without taking the skeleton's lock: a bone's first (or, with
  // `second`, second) matrix; a locator calculated, then read; an attach point's own rotation and offset carried by
  // its parent's transform. 0 when any step fails, when the index is past the attach points, or when a chain of attach
  // points is longer than their count (a cycle).
  int attp_transform_nodeadlock(uint16_t index, matrix_43T& out, int calc, int second);
  // The same from stored values only: bones' first matrices and locators' stored transforms.
  int attp_transform_nocalc(uint16_t index, matrix_43T& out) const;

 private:
  template <class base_fn>
  int attp_chain(uint16_t index, matrix_43T& out, base_fn&& base) const;
};

}  // namespace uskeleton
