// The effect entity: a `uobject` with the presentation features level designers set on almost every placed object.
//
// On top of the entity base it carries a startup animation (played one game millisecond after the spawn image was
// read), a default looping sound, a particle effect with its own model, labels, a life time after which it removes
// itself (softly: only once it has not been seen for 2000 ms), an AI interest record, attached shared scripts and the
// listener lists through which script triggers hear of animation events and attachments. Most gameplay classes
// derive from it.
//
// Timed behaviour runs as entity-method callbacks on the engine's timer queue and the game's frame and serial queues;
// the life callbacks are never saved and are armed again from "life_time" when a save loads. The listener lists are
// changed by their owners (the triggers) under the entity lock; `on_event` runs its listeners from a copy, so a
// listener may unlink itself while it is called.
#pragma once

#include <cstdint>

#include "dErazud/object/uobject.h"
#include "dErazud/vs/play_motion_info.h"
#include "uCore/containers/u_vector.h"
#include "uCore/threading/threading.h"
#include "uSound/interface/sound_manager.h"

namespace uskeleton {
struct time_tag;
class facial_control;
}
class effects_destroy_handler;

// The owner description handed to a particle system: the owning entity when the handler is a live entity, else the
// handler itself. The second reference stays empty.
struct particle_owner_info {
  gtl::weak_ptr<uobject> owner;
  gtl::weak_ptr<uobject> second;
  effects_destroy_handler* handler = nullptr;
  explicit particle_owner_info(effects_destroy_handler* handler);
};

// An animation-event listener of an effect entity (a script's animation-event trigger).
class effect_event_listener {
 public:
  virtual ~effect_event_listener() = default;
  virtual void on_event(const uskeleton::time_tag& tag, float a, float b) = 0;
};

// An attach listener of an effect entity: the first notification after an attachment, the second before a detachment.
class effect_attach_listener {
 public:
  virtual ~effect_attach_listener() = default;
  virtual void first(uobject* entity) = 0;
  virtual void second(uobject* entity) = 0;
};

class uobject_effect : public uobject {
 public:
  // The class parameters: the entity base's, nothing of its own.
  struct static_params : uobject::static_params {};

  static constexpr uint32_t no_due = 0xFFFFFFFFu;
  // Bits of `props` that belong to the effect entity.
  static constexpr uint64_t props_usable = uint64_t{1} << 40;
  static constexpr uint64_t props_particles_constrained = uint64_t{1} << 43;
  static constexpr uint64_t props_particles_ignore_parent_rotation = uint64_t{1} << 44;
  static constexpr uint64_t props_particles_mesh_source = uint64_t{1} << 45;
  // Spatial flag: the particle system lets modifier entities modify it.
  static constexpr uint32_t sf_global_modifier = 0x20000;
  // Update-type bit: a particle model is held.
  static constexpr uint32_t ut_particles = 0x2;
  // The time a softly destroyed entity lives after it was last seen.
  static constexpr int32_t soft_destroy_ms = 2000;

  explicit uobject_effect(int unused = 0);
  ~uobject_effect() override;

  uobject_effect* dcast_uobject_effect() override { return this; }

  // ---- persistence ----
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  bool load_active(const archive_ref& archive, uint16_t version) override;
  void save_active(const archive_ref& archive) const override;
  void unload_dynamic() override;

  // ---- life time ----
  // Arms the life callback for game time + life_time (nothing armed for life_time <= 0); a shorter life re-arms the
  // callback earlier, a longer one only moves the due time (the earlier callback re-arms itself).
  void on_life_time_changed();
  // The life callback: re-arms itself while the due time lies ahead, else destroys the entity (softly with life_soft).
  void on_life_time();
  // Called by the registry's soft destruction: the entity goes 2000 ms after it was last reported visible.
  void on_soft_destroy();
  // The visibility callback installed by `on_soft_destroy`.
  void on_visibility();

  // ---- startup ----
  virtual void play_startup_animation();

  // ---- particles ----
  // Particle operations shared with the other entity kinds that hold particle models (they work on the model passed).
  // Plays `name` on `model`: resumes and moves a model already playing that effect, else makes a new model (the old
  // one released); false for an empty name or when no model can be made.
  static bool particles_play(const particle_owner_info& owner, gtl::intrusive_ptr<riduraz::model>& model,
                             const str_shared& name, const _vec3<float>& velocity, const _vec4<float>& color,
                             bool scale_flag, bool no_rotation_flag, const _matrix<float>& matrix,
                             riduraz::model* mesh);
  // Moves and updates the system as the entity's transform update does; `out` loses its rotation when both flags are
  // set. With `release_when_done` a system that no longer plays loses its model and 0 is answered, else 1.
  static int particles_update(gtl::intrusive_ptr<riduraz::model>& model, _matrix<float>& out, bool scale_flag,
                              bool no_rotation_flag, const _matrix<float>& matrix, const _vec3<float>& velocity,
                              bool release_when_done);
  // Stops the system; a stop that is not immediate also releases the model. Takes no lock.
  static void particles_stop_unsafe(gtl::intrusive_ptr<riduraz::model>& model, int immediate);
  // The model's particle box placed by `matrix` (normalised axes, or translation only with `ignore_rotation`) when
  // constrained; 0 without a model or an initialised system.
  static int particles_aabb(_aabb3& box, const riduraz::model* model, bool constrained, bool ignore_rotation,
                            const _matrix<float>& matrix);
  // The same for the entity's own particle model.
  int particles_aabb(_aabb3& box) const;
  // Merges the model's box into `box` (or sets it while `valid` is 0) when its system plays and is initialised.
  static void spatial_particles_merge(const riduraz::model* model, _aabb3& box, int& valid);
  // Appends the library's modifier `modifier` to the model's system with `owner` and `name2`, or removes the owner's.
  static void particles_modifier_play(riduraz::model* model, const str_shared& modifier,
                                      const gtl::weak_ptr<uobject>& owner, const str_shared& name2);
  static void particles_modifier_stop(riduraz::model* model, const str_shared& modifier,
                                      const gtl::weak_ptr<uobject>& owner);

  riduraz::model* particles_model() const override { return particle_model.get(); }
  // The startup particles (played from the game's frame queue).
  virtual void play_startup_particles();
  void play_startup_particles_editor();
  virtual void play_particles(const str_shared& name, const _vec3<float>& velocity, const _vec4<float>& color,
                              bool constrained, bool ignore_parent_rotation, bool mesh_source);
  // Stops the particles on the game's serial queue: the system stops (not at once) and the model goes.
  void particles_stop_serial();
  void stop_particles(int immediate);
  // Answers `immediate` when it stopped a system at once, else 0.
  int particles_stop(int immediate);
  // Stops the particle system (not at once) before the particle model is released.
  void stop_particles_hook();
  // Whether a particle model exists whose system is not stopping.
  bool particles_playing() const;
  // The world transform of the model's attach point `name`; false without a model or such a point.
  bool particles_attp_pos(const str_shared& name, matrix_43T& out) const;
  // Handlers that only forward actions marked free to `vs_play_particles` / `vs_stop_particles`.
  virtual void vs_play_particles_ex(const vs::iaction_play_particles* block, const vs::iaction_play_particles_ex* ex,
                                    const serializable_callback& callback);
  virtual void vs_stop_particles_ex(const vs::iaction_play_particles* block, const serializable_callback& callback);
  void vs_play_particles(const vs::iaction_play_particles* block, const vs::iaction_play_particles_ex* ex,
                         const serializable_callback& callback) override;
  void vs_stop_particles(const vs::iaction_play_particles* block, const serializable_callback& callback) override;
  void vs_play_particle_modifier(const vs::iaction_play_particle_modifier* block, const gtl::weak_ptr<uobject>& target,
                                 const serializable_callback& callback) override;
  void vs_stop_particle_modifier(const vs::iaction_play_particle_modifier* block, const gtl::weak_ptr<uobject>& target,
                                 const serializable_callback& callback) override;
  void vs_particles_color(const _vec4<float>& color) override;
  // The entity's transform, render state, bounds and impostor with its particle model taken in.
  void update_xform(time_span step, _matrix<float>& out) override;
  void force_transform(const _matrix<float>& xform, int keep) override;
  void update_renderable(uscheduler_spu::rcommit& record) const override;
  uint32_t update_type() const override;
  float radius() const override;
  // Takes in the particle box only when the system forces its box.
  bool spatial_bounding_box(_aabb3& box) const override;
  // Takes in the particle box only when the system does not force its box.
  bool spatial_aabb(_aabb3& acc, _aabb3* own, int* has_own) const override;
  int need_spatial() const override;
  // An impostor needs a model, no particle model and a sleeping entity, besides the base's conditions.
  int update_impostor_flag() override;
  // ---- particles end ----

  // ---- sounds ----
  // Script sounds compete by importance (255: none, plays beside everything): a more important request stops the
  // less important sounds, a less important one waits in the queue or is dropped, equal ones follow the request's
  // queue flags. A timed check purges finished sounds and starts the next waiting request while no important sound
  // plays. Facial sounds play through the model's facial control.

  // A waiting request.
  struct vs_queue {
    vs::iaction_play_sound* action = nullptr;
    serializable_callback on_start;
    serializable_callback on_end;
    // The action's block reference (none when the block is missing), then on_start when its key is given, then
    // on_end. Callbacks are written empty for an entry without action.
    void load(u_archive& archive, const char* action_key, const char* on_start_key, const char* on_end_key);
    void save(u_archive& archive, const char* action_key, const char* on_start_key, const char* on_end_key) const;
  };
  // A playing script sound.
  struct vs_sound : vs_queue {
    usound::sound* sound = nullptr;  // owns the playing instance
    uint8_t fx = 0;                  // plays through the facial control
    // Whether an fx record still plays on `control`.
    bool fx_playing(const uskeleton::facial_control* control) const;
  };
  // The request taken off by a pause.
  struct vs_sound_paused : vs_queue {
    uint8_t restart_on_resume = 0;
    uint8_t hold_new = 0;
    void clear() { *this = vs_sound_paused(); }
  };
  struct play_sound_params {
    uint8_t looped = 0;
    uint8_t player = 0;
    uint8_t slowmo = 0;
    uint8_t music = 0;
    uint8_t third_person = 0;
    uint8_t pad_out = 0;
    uint8_t subsequent = 1;
    const u_vector<uint16_t>* tags = nullptr;
    int32_t delay = 0;  // ms before the start
    float start_interval = 0.f;
    float start_offset = 0.f;  // seconds into the sound
    uint8_t filter = 0;
    uint8_t bus = 0;
    str_shared text;
  };

  void vs_play_sound(const vs::iaction_play_sound* action, const serializable_callback& on_start,
                     const serializable_callback& on_end) override;
  void vs_stop_sound(const vs::iaction_play_sound* action) override;
  void vs_unlink_sound(const vs::iaction_play_sound* action) override;
  // Starts the action's sound now and records it.
  void play_sound(vs::iaction_play_sound* action, const serializable_callback& on_start,
                  const serializable_callback& on_end, uint32_t delay);
  // Starts one sound for the entity through the sound manager; a finished instance is released.
  void play_sound(usound::sound& sound, const play_sound_params& params);
  virtual void set_base_sound_params(const vs::iaction_play_sound* action, play_sound_params& params);
  void queue_sound(vs::iaction_play_sound* action, const serializable_callback& on_start,
                   const serializable_callback& on_end, int play_now);
  void dequeue_sound(const vs::iaction_play_sound* action);
  // Stops the records of `action` (every record for null); the number stopped.
  int stop_vs_sounds(const vs::iaction_play_sound* action, bool fade, float fade_time);
  // Stops and frees every script sound and clears the paused record.
  void destroy_vs_sounds();
  // The timed check: due in `ms` of game time unless due earlier already.
  void add_check_sounds(uint32_t ms);
  void remove_check_sounds();
  serializable_callback check_sounds_cb();
  void check_vs_sounds();
  // Purges finished records; the first live record whose action has an importance.
  vs_sound* find_vse();
  void vs_sound_control_pause(int stop, int restart_on_resume, int hold_new);
  void vs_sound_control_resume();
  // Whether a record plays: its instance lives, or it is an fx record still spoken.
  bool vs_sound_live(const vs_sound& record) const;
  uskeleton::facial_control* fx_control() const;

  // Starts the default sound with `filter` (flags 0x200825, then the stored volume).
  void play_default_sound(uint8_t filter);
  void stop_default_sound();
  void restart_default_sound();
  // The script-sound state of a save game (after the flags byte).
  bool load_vs_sound_state(u_archive& archive, uint16_t version);
  void save_vs_sound_state(u_archive& archive) const;

  // ---- labels, use, interest, queries ----
  void add_label(const str_shared& label) override;
  bool check_label(const str_shared& label) const;
  virtual int triggered_use(uobject* player, int mode) const {
    (void)player, (void)mode;
    return 0;
  }
  // Whether `player` may take the entity; `reason` non-zero tells why not. None in the effect entity.
  virtual int can_be_taken(uobject* player, int mode, int& reason, int a, int b) const {
    (void)player, (void)mode, (void)a, (void)b;
    reason = 0;
    return 0;
  }
  void update_use_flags() override;
  // Refreshes the use flags unless they were refreshed at a later stamp; -1 always refreshes.
  void try_update_use_flags(int32_t stamp);
  bool is_dynamic() const override;
  void interest(const interest_info& info) override;
  const interest_info& interest() const { return m_interest; }
  const interest_info* interest_record() const override { return &m_interest; }
  virtual _vec4<float> particles_color() const { return {1.f, 1.f, 1.f, 1.f}; }
  bool vs_check_vis() const;
  common_vss** vss() override { return &common_vs; }

  // ---- shared scripts ----
  // Nothing when a script of that name is attached; a script that fails to load is not attached.
  void attach_common_vs(const str_shared& name, const str_shared& file, vs::block_id_pair_vec* exposed, int flag);
  // By name, or by core when the name is empty; an unknown entry changes nothing.
  void detach_common_vs(const str_shared& name, const str_shared& file, vs::core* core);

  // ---- hierarchy and event forwarding ----
  void on_after_attach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) override;
  void on_before_detach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) override;
  void on_after_detach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) override;
  void on_after_child(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) override;
  void on_before_independent(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) override;
  void on_independent(const gtl::weak_ptr<uobject>& former_parent);
  // Runs the event listeners (from a copy) under the entity lock.
  void on_event(const uskeleton::time_tag& tag, float a, float b);

  // The listener lists; their owners add and remove themselves under the entity lock.
  void link_listener(effect_event_listener* listener);
  void unlink_listener(effect_event_listener* listener);
  void link_attach_listener(effect_attach_listener* listener, bool children);
  void unlink_attach_listener(effect_attach_listener* listener);

  // ---- data ----
  int32_t life_time = -1;     // ms; 0 or less unlimited
  uint32_t life_due = no_due;  // game ms at which the life ends
  uint8_t life_soft = 0;
  play_motion_info startup;
  usound::sound default_sound;
  float default_volume = 1.f;
  uint32_t check_due = no_due;
  int32_t use_stamp = -1;
  str_shared particles;
  gtl::intrusive_ptr<riduraz::model> particle_model;
  u_vector<effect_event_listener*> event_listeners;
  u_vector<effect_attach_listener*> attach_listeners;
  u_vector<effect_attach_listener*> child_listeners;
  u_vector<str_shared> labels;
  common_vss* common_vs = nullptr;
  // The two pause flags of the script sounds (restart on resume, hold new).
  uint8_t pause_flags = 0;
  // ---- sound data ----
  u_vector<vs_queue> queue;
  u_vector<vs_sound> vs_sounds;
  vs_sound_paused paused;
  // ---- sound data end ----

 private:
  interest_info m_interest = interest_info::defaults();
};
