// Static objects: the props of a level that sit still (walls, furniture, debris, scenery models).
//
// `uobject_static` is an entity with a model, a static-mesh collision form built from that model by the collision-form
// server, a collision group, movement and visibility hints that characters and AI read (the static flags) and an AI
// interest description. It runs one update after it was registered with the scheduler and then leaves it for good;
// afterwards only a parent's or a script's transform changes move its form. Three kinds extend it:
//   - `uobject_static_breakable`: has health; a killing hit queues its death, which plays a death sound and death
//     particles and then swaps to a death model with a new form, or removes the object through the game's destroy
//     queue;
//   - `uobject_static_movable`: its form follows it when a script moves it;
//   - `uobject_static_aux_effect`: packs an auxiliary position into its render aux value (`aux_effect_logic`).
//
// Threads: everything runs on the threads that update entities (entity lock held) and in the registry's serial death
// pass; the spatial flag word is changed with atomic or/and, the game's destroy queue under the game's spin lock.
#pragma once

#include <cstdint>

#include "dErazud/object/uobject.h"
#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"
#include "uGame/interface/hit_info.h"

class uobject_static : public uobject {
 public:
  // The static flag word. Bits 0-11 come from the spawn image; bits 12-31 are kept by every operation here.
  static constexpr uint32_t stf_group_mask = 0x1F;          // collision group 0-31 of the form
  static constexpr uint32_t stf_raycast = 1u << 5;          // the object has a collision form
  static constexpr uint32_t stf_raycast_ai = 1u << 6;       // blocks AI line of sight
  static constexpr uint32_t stf_clg_from_model = 1u << 7;   // the form takes its collision groups from the model
  static constexpr uint32_t stf_jumpover = 1u << 8;
  static constexpr uint32_t stf_ceiling_test = 1u << 9;
  static constexpr uint32_t stf_force_sliding = 1u << 10;
  static constexpr uint32_t stf_hud_collidable = 1u << 11;
  static constexpr uint32_t stf_loaded = 0xFFF;
  // What attaching under a non-static parent leaves in bits 0-5: collision group 4, raycast off.
  static constexpr uint32_t stf_attached = 4;
  // `props` bit of an object frozen in its sector (only static objects use it).
  static constexpr uint64_t props_frozen = uint64_t{1} << 43;
  // The spatial flag of a frozen object (the one the spawn image's "oflags" bit 4 sets as well).
  static constexpr uint32_t sf_frozen = 0x02;
  // The first spawn-image version with the eight-bit flag byte, and the first that reads the collision group.
  static constexpr uint16_t version_flag_byte = 24;
  static constexpr uint16_t version_group = 16;

  using uobject::uobject;

  void update_xform(time_span step, _matrix<float>& out) override;
  void update_state(time_span step) override;
  uint32_t update_type() const override;
  void unload_dynamic() override;
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  bool need_save() const override { return false; }

  using uobject::interest;
  const interest_info& interest() const { return interest_; }
  interest_info& interest() { return interest_; }
  const interest_info* interest_record() const override { return &interest_; }
  // The entity's interest flags, then a copy of the description.
  void interest(const interest_info& info) override;

  int jumpover_allowed() const override { return (static_flags & stf_jumpover) ? 1 : 0; }
  int ceiling_test_allowed() const override { return (static_flags & stf_ceiling_test) ? 1 : 0; }
  int force_sliding() const override { return (static_flags & stf_force_sliding) ? 1 : 0; }
  using uobject::vs_hud_collidable;
  int vs_hud_collidable() const override { return (static_flags & stf_hud_collidable) ? 1 : 0; }
  uobject_static* dcast_uobject_static() override { return this; }
  void on_after_attach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) override;
  // Applies raycast, raycast_ai, clg_from_model and the collision group of the request, in that order.
  void apply_physic_params(const object_ph_params* params) override;
  int need_spatial_invalidate_on_attach() const override { return 0; }
  void update_flags_from_static_data() override;

  // (Re)builds the collision form from the model: none without a model, or in the state an attachment under a
  // non-static parent leaves (bits 0-5 and 7 = 4, raycast_ai aside).
  virtual void _create_cform();
  // Destroys the form (mode 3) and clears the collidable flag; nothing without a form.
  void _delete_cform();

  uint32_t collision_group() const { return static_flags & stf_group_mask; }
  bool frozen() const { return props_test(props_frozen); }

  interest_info interest_ = interest_info::defaults();
  uint32_t static_flags = 0;

 protected:
  // Reads and writes the static object's own keys (after the entity's).
  bool load_static_keys(u_archive& archive, uint16_t version);
  void save_static_keys(u_archive& archive) const;
};

// The hit rule of entities with health: the network, power and flag checks, the health bookkeeping and the queued
// death. `T` is the entity class using it (it supplies `can_be_killed`, `die` and the entity itself).
template <class T>
class uobject_hit {
 public:
  virtual ~uobject_hit() = default;
  // The health becomes `value`.
  virtual void gain_health(float value, const str_shared& reason) {
    (void)reason;
    health = value;
  }
  // Subtracts the hit's power from the object's own health.
  virtual void reduce_health(const hit_info& hit) { reduce_health(hit, health); }
  virtual void reduce_health(const hit_info& hit, float& value) { value -= hit.power; }
  // Runs the entity's death at once.
  virtual void hit_die(const hit_info& hit) { static_cast<T*>(this)->die(hit); }
  // Whether the hit may take health at all; every hit may here.
  virtual bool hit_valid(const hit_info& hit) const {
    (void)hit;
    return true;
  }
  // Health that no hit reduces.
  static constexpr float invulnerable_health = 1000.f;
  // Health a killed object keeps until its queued death runs.
  static constexpr float dying_health = 0.01f;

  // Answers whether the hit was taken.
  bool hit(hit_info& hit);

  float health = 0.f;
};

// Something told when a breakable object dies; the object does not own it.
class static_death_listener {
 public:
  virtual ~static_death_listener() = default;
  virtual void on_static_death(uobject* dying, const gtl::weak_ptr<uobject>& initiator, ehit_type type) = 0;
};

class uobject_static_breakable : public uobject_static, public uobject_hit<uobject_static_breakable> {
 public:
  // pflags bits.
  static constexpr uint8_t pf_option0 = 0x01;  // the first particle-play option of the death particles
  static constexpr uint8_t pf_option1 = 0x02;  // the second
  static constexpr uint8_t pf_impulse_kill = 0x04;  // hits of type 8 reaching death_impulse kill at once
  // The hit type that `impulse_kill` reacts to.
  static constexpr uint8_t impulse_hit_type = 8;
  // The last spawn-image version that still holds "block_ai_los".
  static constexpr uint16_t version_block_ai_los = 42;

  using uobject_static::uobject_static;

  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  bool can_receive_damage() const { return true; }
  int hit(hit_info& hit) override;
  int die(const hit_info& hit) override;
  bool is_alive() const override { return health > 0.f; }
  uobject* dcast_uobject_static_breakable() override { return this; }
  void apply_tpreset_modifier(const str_shared& modifier) override;
  int force_update_renderable() const override;
  bool need_save() const override { return uobject::need_save(); }
  void vs_hit(const vs::iaction_hit* action, const serializable_callback& callback);
  common_vss** vss() override { return &script_holder; }

  virtual bool can_be_killed(const hit_info& hit) const {
    (void)hit;
    return true;
  }
  virtual uint32_t model_saveload_flag() const { return 0; }
  // Calls every death listener with (this object, initiator, type).
  void notify_dying(const gtl::weak_ptr<uobject>& initiator, ehit_type type);

  common_vss* script_holder = nullptr;
  uint32_t die_sound_type = 0;
  str_shared die_sound;
  gtl::intrusive_ptr<riduraz::model> die_model;
  str_shared die_particles;
  uint8_t pflags = 0;
  float death_impulse = 0.f;
  u_vector<static_death_listener*> death_listeners;
};

class uobject_static_movable : public uobject_static {
 public:
  using uobject_static::uobject_static;
  // The entity's own move, then the form follows.
  void force_transform(const _matrix<float>& xform, int keep) override;
  uobject_static_movable* dcast_uobject_static_movable() override { return this; }
  bool need_save() const override { return uobject::need_save(); }
};

// The auxiliary position of an aux-effect object and its stored self-light colour.
class aux_effect_logic {
 public:
  // Packs one component into 10 bits: floor(c * 63.9375 + 512), kept within 0..1023 so that a component outside
  // [-8, 7.99] cannot spill into its neighbour's field.
  static uint32_t pack_component(float c);
  // The packed position x << 20 | y << 10 | z.
  uint32_t packed_position() const;
  // Writes the packed position into the third 32-bit word of a 128-bit render aux value (two 64-bit halves), leaving
  // the rest as it is.
  void aux_apply_default(uint64_t* aux) const;
  bool load_dynamic_aux(u_archive& archive);
  void save_dynamic_aux(u_archive& archive) const;

  _vec3<float> aux_position{0.f, 0.f, 0.f};
  _vec4<float> aux_selflight{0.f, 0.f, 0.f, 0.f};
};

class uobject_static_aux_effect : public uobject_static, public aux_effect_logic {
 public:
  explicit uobject_static_aux_effect(int unused = 0);

  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  uobject_static_aux_effect* dcast_uobject_static_aux_effect() override { return this; }
  bool need_save() const override { return uobject::need_save(); }
  void vs_aux_value(const aux_blend_action* block, const serializable_callback& callback) override;
  void setup_aux_calc_cb() override;
  void aux_data_clear() override;

  // The 128-bit render aux value as the delegates last built it: [0] carries the four half floats of the renderable
  // part, [1] the packed position in its low 32 bits.
  uint64_t render_aux[2] = {0, 0};

 private:
  // The delegates: the packed position alone, or after the colour blend.
  int aux_default_cb(half4& out);
  int aux_calculate_cb(half4& out);
};
