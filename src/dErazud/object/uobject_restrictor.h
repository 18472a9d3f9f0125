// Restrictors and collision triggers: invisible volumes made of spheres and boxes.
//
// `uobject_restrictor` is placed in a level. Its shapes live only inside its collision form, a trigger form made by
// the collision-form server, which the physics world reports entries into. The same volume may be an obstacle for
// characters (its own collision groups and the game material of its surface), may block the sight of AI (and in
// one mode of the player) and answers whether a point lies inside it. Zones derive from it.
//
// `cform_collision_trigger` is a component that other entity classes embed to get a trigger form from their own
// shapes and the list of entities currently inside it.
//
// Both answer `irestrictor`, the two questions the character controller asks any touched form through
// `uobject::dcast_irestrictor`: is it an obstacle, and which game material its surface has.
//
// Threads: a restrictor is loaded, updated and changed under its entity lock; `contains` and the other queries read
// only the form and the transform and run on any thread that may read the entity. Trigger events reach
// `cform_collision_trigger::on_trigger` in the registry's physics phase; its inside list is guarded by its own lock,
// and the enter and leave callbacks run while that lock is held.
#pragma once

#include <cstdint>

#include "dErazud/object/icform.h"
#include "dErazud/object/uobject.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

struct hit_trigger;

class irestrictor {
 public:
  virtual ~irestrictor() = default;
  virtual bool is_obstacle() const = 0;
  // The game-material index of the surface.
  virtual uint16_t step_gmtrl() const = 0;
};

// The shapes of a trigger form, as the collision-form server takes them and the form gives them back.
using shape_list = u_hvector<icform_shape::shape_def, 1>;

// The game-material index of `name` in the library (binary search of its sorted (handle, index) table); a missing
// name or one mapped to 0xFFFF falls back to the default material's name; 0xFFFF when that is missing too.
uint16_t gmtrl_index_or_default(const str_shared& name);

class uobject_restrictor : public uobject, public irestrictor {
 public:
  // AI-vision modes: 1 blocks the sight of AI and of the player, 2 (and 3) of AI only.
  enum ai_vision : uint8_t { ai_vision_none = 0, ai_vision_all = 1, ai_vision_ai = 2, ai_vision_ai3 = 3 };

  // Bits of `rflags`.
  static constexpr uint64_t rf_step_gmtrl_mask = 0x3FFF;        // bits 0-13; 0x3FFF when no material resolved
  static constexpr unsigned rf_scene_type_shift = 14;           // bits 14-15
  static constexpr uint64_t rf_obstacle = uint64_t{1} << 16;
  static constexpr unsigned rf_ai_vision_shift = 17;            // bits 17-18
  static constexpr unsigned rf_dynamic_mode_shift = 19;         // bits 19-20
  static constexpr unsigned rf_group_shift = 21;                // bits 21-25
  static constexpr uint64_t rf_placed = uint64_t{1} << 26;      // moved to the transform since load or detach
  static constexpr unsigned rf_obstacle_group_shift = 27;       // bits 27-31
  static constexpr uint64_t rf_hud_collidable = uint64_t{1} << 32;
  static constexpr uint64_t rf_spare = uint64_t{1} << 33;       // kept, loaded and saved; nothing reads it
  static constexpr uint64_t rf_jumpover = uint64_t{1} << 34;
  static constexpr uint64_t rf_force_sliding = uint64_t{1} << 35;

  // Bits of the "flags0" byte of the spawn image.
  static constexpr uint8_t f0_obstacle = 0x01;
  static constexpr uint8_t f0_spare = 0x02;
  static constexpr uint8_t f0_jumpover = 0x04;
  static constexpr uint8_t f0_force_sliding = 0x08;
  static constexpr uint8_t f0_hud_collidable = 0x10;
  static constexpr uint8_t f0_active = 0x20;  // the form starts active (kept by the form, not in the flags)

  // Obstacle collision group of spawn images older than version 41.
  static constexpr uint8_t old_obstacle_group = 10;

  explicit uobject_restrictor(int unused = 0);

  // ---- irestrictor ----
  bool is_obstacle() const override { return (rflags & rf_obstacle) != 0; }
  uint16_t step_gmtrl() const override { return static_cast<uint16_t>(rflags & rf_step_gmtrl_mask); }
  // Hands (on, collisions group, obstacle collision group) to the form; the obstacle bit is not changed.
  virtual void obstacle(bool on);

  // ---- entity overrides ----
  int need_spatial() const override;
  void attached_xform(_matrix<float>& xform, time_span step) override;
  float radius() const override;
  void update_xform(time_span step, _matrix<float>& out) override;
  void update_state(time_span step) override;
  void on_load_static_data() override;
  void unload_dynamic() override;
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  bool load_active(const archive_ref& archive, uint16_t version) override;
  void save_active(const archive_ref& archive) const override;
  void force_transform(const _matrix<float>& xform, int keep) override;
  int jumpover_allowed() const override { return (rflags & rf_jumpover) ? 1 : 0; }
  int force_sliding() const override { return (rflags & rf_force_sliding) ? 1 : 0; }
  uint32_t update_type() const override;
  irestrictor* dcast_irestrictor() override { return this; }
  uobject_restrictor* dcast_uobject_restrictor() override { return this; }
  void on_create_model() override;
  void on_delete_model() override;
  str_shared label() const override { return label_text; }
  void on_after_attach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) override;
  void on_after_detach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) override;
  bool calc_bounding_box(_aabb3& box) const override;
  int vs_hud_collidable() const override { return (rflags & rf_hud_collidable) ? 1 : 0; }
  void vs_hud_collidable(int value) override;

  // ---- queries ----

  // Whether the world point lies in one of the shapes (a box answers for its axis-aligned box in the entity frame).
  bool contains(const _vector& point) const;
  // The form's shapes as built; empty without a form.
  void enum_orig_shapes(shape_list& out) const;
  // The form's contact answer; false without a form.
  bool contacts(const _sphere& sphere) const;
  // Whether the restrictor's box is visible to the renderer.
  bool vs_check_vis() const;

  // ---- changes ----

  // Switches sight blocking; a non-zero mode puts the restrictor back in the scheduler.
  void block_ai_vision(ai_vision mode);
  // Moves the form as a transform update would, and always with `force`.
  void update_shape(bool force, _matrix<float>& xform);

  ai_vision vision_mode() const { return static_cast<ai_vision>((rflags >> rf_ai_vision_shift) & 3); }
  uint8_t dynamic_mode() const { return static_cast<uint8_t>((rflags >> rf_dynamic_mode_shift) & 3); }
  uint8_t collisions_group() const { return static_cast<uint8_t>((rflags >> rf_group_shift) & 31); }
  uint8_t obstacle_group() const { return static_cast<uint8_t>((rflags >> rf_obstacle_group_shift) & 31); }
  uint8_t scene_type() const { return static_cast<uint8_t>((rflags >> rf_scene_type_shift) & 3); }

  uint64_t rflags = 0;   // the bits above; cleared when the class parameters are loaded
  str_shared label_text;  // free editor text ("label")

 protected:
  // Sets the vision bits, the sight-blocking and collidable spatial bits; a non-zero mode adds to the scheduler.
  void apply_ai_vision(ai_vision mode);
  void set_field(unsigned shift, uint64_t mask, uint64_t value) {
    rflags = (rflags & ~(mask << shift)) | ((value & mask) << shift);
  }
  // Whether the class parameters ask for collisions ("collideable").
  bool static_collideable() const;
};

class cform_collision_trigger : public irestrictor {
 public:
  // Collision group of the component's trigger forms.
  static constexpr uint8_t trigger_group = 11;

  explicit cform_collision_trigger(uobject* owner);
  ~cform_collision_trigger() override;
  cform_collision_trigger(const cform_collision_trigger&) = delete;
  cform_collision_trigger& operator=(const cform_collision_trigger&) = delete;

  bool is_obstacle() const override { return false; }
  // The default game material's index, or 0xFFFF.
  uint16_t step_gmtrl() const override;
  // Called under the component's lock: they must not take it again.
  virtual void on_cform_enter(const gtl::weak_ptr<uobject>& entity) { (void)entity; }
  virtual void on_cform_leave(const gtl::weak_ptr<uobject>& entity) { (void)entity; }
  // The shapes the trigger form is built from.
  virtual shape_list shapes_cform_trigger() const = 0;

  // Builds the trigger form (replacing any previous one) and activates it.
  void start();
  // Destroys the form (mode 3); the inside list stays.
  void stop();
  void load_active(u_archive& archive, uint16_t version);
  void save_active(u_archive& archive) const;
  // An entry (appended once) or a leave (removed when listed) of another entity.
  void on_trigger(const hit_trigger& event);

  // The entities inside, copied under the lock.
  u_vector<gtl::weak_ptr<uobject>> inside_copy() const;

  gtl::intrusive_ptr<icform> form;  // the trigger form, none while stopped
  gtl::weak_ptr<uobject> owner;     // the entity that embeds the component

 private:
  mutable threading::owner_lock lock_;          // guards `inside_`
  u_vector16<gtl::weak_ptr<uobject>> inside_;   // entities currently inside the form
};
