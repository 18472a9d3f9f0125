// Script action blocks, as the entities reach them: the values an action hands to the entity handler it fires.
//
// An action block never changes an entity itself: it calls one of the target's `vs_` handlers with itself (its values
// below) and its callbacks, and the handler hands the callbacks on to whatever carries the effect. Actions are made
// and destroyed with their script; a handler reads them on the thread that runs the script.
#pragma once

#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/object/uobject_motion.h"
#include "dErazud/vs/play_motion_info.h"
#include "dErazud/vs/vs_block.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uSound/interface/sound_manager.h"

namespace vs {

// The callback a script hands to a handler: a block output, an entity method or a registered function.
using serializable_vs_callback = ::serializable_callback;

class target_ref;

// An action block: its name names it in logs and in network properties. A zone or proxy that stands for other
// entities re-applies an action to each of them through `execute` and undoes it through `execute_detach`
// (vs_proxy.h); the block kinds of the action engine fill these in, the base does nothing.
class action : public block {
 public:
  str_shared name;

  // Applies the action to one entity (the handler it would call on its own target).
  virtual void execute(const gtl::weak_ptr<uobject>& entity) const { (void)entity; }
  // Undoes it on one entity; true asks the proxy to keep the entity's record.
  virtual bool execute_detach(const gtl::weak_ptr<uobject>& entity) const {
    (void)entity;
    return false;
  }
  // Whether a proxy keeps (entity, action) records of the action (true for most actions).
  virtual bool keep_record() const { return true; }
  // The text naming the action in logs.
  virtual const char* dbg() const { return name.c_str() ? name.c_str() : ""; }
  // The target is going away: the action forgets it.
  virtual void unlink_action(const target_ref* target) { (void)target; }
};

// "cull_distance": the distance past which the entity is not drawn.
class iaction_cull_distance : public action {
 public:
  float cull_distance = 0.f;
};

// A sound to play at the entity. The block keeps its own sound handle, whose instance is the source it started.
class iaction_play_sound : public action {
 public:
  // How the sound competes with the other script sounds of an effect entity.
  struct additional_params {
    static constexpr uint8_t importance_none = 255;
    static constexpr uint8_t q_queue_when_blocked = 0x01;
    static constexpr uint8_t q_replace_queued_equal = 0x02;
    static constexpr uint8_t q_equal_never_interrupts = 0x04;
    uint32_t falloff = 0;  // ms of fade given to the sounds it stops
    uint8_t importance = importance_none;
    uint8_t queue_flags = 0;
    uint8_t new_flags = 1;  // bit 0 third person
    uint8_t subsequent = 1;
    uint32_t delay = 0;  // ms before the start
    const u_vector<uint16_t>* tags = nullptr;  // weapon tags, none when null
  };

  iaction_play_sound* dcast_iaction_play_sound() override { return this; }
  // The competition record: the extended form's own, the defaults for the plain form.
  additional_params additional() const { return extended ? extra : additional_params(); }

  usound::sound sound;         // the action's own sound
  float volume = 1.f;          // 0 to 2
  float start_interval = 0.f;  // "start_interval"
  float stop_interval = 0.f;   // "stop_interval", seconds of fade when stopped
  float end_cb_offset = 0.f;   // seconds before the end at which the end callback fires
  float start_offset = 0.f;    // seconds into the sound; set by the block before it calls the handler
  uint32_t ai_sound_type = 0;  // "ai_sound_type": how hearing takes the sound
  bool instant = false;        // "instant"
  bool looped = false;         // "looped"
  bool enable_slowmo = false;  // "enable_slowmo": the sound follows the game's slow motion
  bool fx = false;             // spoken through the model's facial control
  bool music = false;          // "music"
  bool check_gasmask = false;  // "check_gasmask"
  bool pad_out = false;        // "pad_out": played on the gamepad's speaker
  uint8_t sound_filter = 0xFF;  // "sound_filter"
  uint8_t sound_bus = 0xFF;     // "sound_bus"
  bool extended = false;        // the extended form: `extra` holds its competition record
  additional_params extra;
};

// "sound_control": pauses and resumes the important script sound of its target. The four inputs pause with
// (stop, restart on resume) = (1, 1), (0, 0), (1, 0), (0, 1); "interrupt_ovewrite" makes requests made while paused
// wait for the resume.
class action_sound_control_ex : public action {
 public:
  void interrupt_restart();  // "interrupt -> restart"
  void play_finish();        // "play -> finish"
  void interrupt_finish();   // "interrupt -> finish"
  void play_restart();       // "play -> restart"
  void resume();             // "resume"

  gtl::weak_ptr<uobject> target;
  bool interrupt_ovewrite = false;  // "interrupt_ovewrite"

 private:
  void pause(bool stop, bool restart_on_resume);
};

// A particle effect to play on the entity.
class iaction_play_particles : public action {
 public:
  static constexpr uint8_t f_free = 0x01;           // free particles
  static constexpr uint8_t f_constrained = 0x02;    // follows the entity
  static constexpr uint8_t f_world_aligned = 0x04;  // ignores the parent's rotation
  static constexpr uint8_t f_stop_at_once = 0x08;   // stopped without fading
  static constexpr uint8_t f_mesh_source = 0x10;    // emitted from the entity's mesh
  static constexpr uint8_t f_unscaled = 0x20;       // not scaled with the entity
  static constexpr uint8_t f_use_color = 0x40;      // takes the entity's particle colour

  str_shared effect;
  uint8_t flags = 0;
  uint32_t color = 0xFFFFFFFFu;  // alpha bits 24-31, red 16-23, green 8-15, blue 0-7
};

// Where the particles of an `iaction_play_particles` start: an attach point and an offset from it.
class iaction_play_particles_ex : public action {
 public:
  str_shared attach_point;
  matrix_43T offset = m43f_identity;
};

// A particle modifier to start: its name and a second name passed to the particle system.
class iaction_play_particle_modifier : public action {
 public:
  str_shared modifier;
  str_shared second;
};

// A motion to play on the entity: the packed request, the flag passed with it and the ideal move the block fills.
class iaction_play_motion : public action {
 public:
  static constexpr unsigned mark_last_tag_bit = 20;  // of `info.words[1]`: mark the record at the clip's last tag

  play_motion_info info;
  uint8_t flag = 0;
  // The target the motion should bring the entity to, and its motion-ideal flag word; the block may add a second
  // callback. The base block leaves the target empty.
  virtual void move_ideal(uskeleton::variant_t<6u>& target, uobject::play_motion_mi& mi,
                          serializable_callback*& second) const {
    (void)target, (void)mi, (void)second;
  }
};

// "destroy": destroys its target.
class action_destroy : public action {};

// A model track to play on the entity.
class iaction_model_track : public action {
 public:
  str_shared track;
};

// Whether the entity should be updated by the scheduler.
class iaction_scheduler_register : public action {
 public:
  virtual bool answer() const { return on; }
  bool on = true;
};

// A colour blend: per channel the value to arrive at and the time (ms) to take; channels outside `mask` keep blending
// as they were.
template <class V, class I, unsigned N>
struct iaction_set_color_blend : public action {
  V value{};
  I time{};
  uint8_t mask = (1u << N) - 1u;
};

// "clone": keeps the copies it made and labels them.
class action_clone : public action {
 public:
  str_shared label;
  u_vector<gtl::weak_ptr<uobject>> recent;  // the copies made, oldest first
  // When the label is not empty, the copy's `add_label(label)`; then the copy joins `recent`.
  void net_clone(const gtl::weak_ptr<uobject>& source, const gtl::weak_ptr<uobject>& copy);
};

}  // namespace vs
