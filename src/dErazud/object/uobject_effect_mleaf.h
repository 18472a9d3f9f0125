// The multi-leaf effect: an effect entity that shows several particle effects at once.
//
// Besides the effect entity's own particle model, every play-particles script action addressed to the entity gets a
// leaf: its own particle model, placement flags and (for world-aligned leaves) placement matrix, so that several
// actions keep their effects running side by side. Models count as visual parts and an entity shows at most
// `max_visual_parts` of them (its model and its own particle model included); at the bound the oldest leaf is stopped
// and handed to the new action. A leaf lives only while it has a particle model: a failed play, a stop that is not
// immediate and a finished effect remove it.
//
// The entity also has a particle colour: "particles_color" from the spawn image, the colour applied now (given to the
// own particle model and every leaf's system), and a colour blend that scripts start; blend records come from the
// shared four-channel pool. Leaves and blends are not part of the save-game state.
//
// Threads: every walk or change of the leaves takes `leaves_lock`, a re-entrant lock keyed by the owner's kernel
// thread id, so a handler may call another handler of the same entity. The colour and the blend are changed by the
// entity's update and its script handlers, which the entity lock keeps apart.
#pragma once

#include <cstdint>

#include "dErazud/object/uobject_effect.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/threading/threading.h"

template <unsigned N>
struct color_blend;

class u_object_effect_mleaf : public uobject_effect {
 public:
  struct static_params : uobject_effect::static_params {};

  // The most models the entity shows at once: its model, its own particle model and its leaves.
  static constexpr uint32_t max_visual_parts = 3;
  // Spawn images of archive versions above this one store "particles_color" as four floats, older ones packed.
  static constexpr uint16_t packed_color_last_version = 46;

  // One action's particle effect.
  struct particle_info {
    _matrix<float> matrix = m4f_identity;  // the placement, written when the leaf ignores rotation
    gtl::intrusive_ptr<riduraz::model> model;
    const vs::iaction_play_particles* action = nullptr;  // the action that owns the leaf
    uint8_t constrained = 0;
    uint8_t ignore_parent_rotation = 0;
    uint8_t mesh_source = 0;
  };

  explicit u_object_effect_mleaf(int unused = 0);
  ~u_object_effect_mleaf() override;

  u_object_effect_mleaf* dcast_uobject_effect_mleaf() override { return this; }

  // ---- persistence ----
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  bool load_active(const archive_ref& archive, uint16_t version) override;
  void save_active(const archive_ref& archive) const override;
  void unload_dynamic() override;

  // ---- update, bounds and rendering ----
  float radius() const override;
  bool spatial_bounding_box(_aabb3& box) const override;
  bool spatial_aabb(_aabb3& acc, _aabb3* own, int* has_own) const override;
  void update_xform(time_span step, _matrix<float>& out) override;
  void update_state(time_span step) override;
  void update_renderable(uscheduler_spu::rcommit& record) const override;
  void force_transform(const _matrix<float>& xform, int keep) override;
  // The effect entity's bits, plus 2 while there are leaves and 16 while a colour blend runs.
  uint32_t update_type() const override;

  // ---- leaves ----
  // The action's leaf; with `create` a new one (below the bound) or the oldest one, stopped and handed over. Null
  // without create when the action has none. Call with the leaves lock held.
  particle_info* find_particle_info(const vs::iaction_play_particles* action, bool create);
  // How many leaves the entity may have beside its model and its own particle model.
  uint32_t leaf_bound() const;

  void vs_play_particles(const vs::iaction_play_particles* block, const vs::iaction_play_particles_ex* ex,
                         const serializable_callback& callback) override;
  void vs_stop_particles(const vs::iaction_play_particles* block, const serializable_callback& callback) override;
  void vs_play_particle_modifier(const vs::iaction_play_particle_modifier* block, const gtl::weak_ptr<uobject>& target,
                                 const serializable_callback& callback) override;
  void vs_stop_particle_modifier(const vs::iaction_play_particle_modifier* block, const gtl::weak_ptr<uobject>& target,
                                 const serializable_callback& callback) override;

  // ---- colour ----
  // Ends a running blend, then sets the colour.
  void vs_particles_color(const _vec4<float>& color) override;
  void vs_particles_color_blend(const particles_blend_action* block, const serializable_callback& callback) override;
  int vs_particles_color_blend_allowed() const override { return 1; }
  _vec4<float> particles_color() const override { return particles_color_value; }
  // Gives the colour to the own particle model and every leaf's system; it becomes the current colour.
  void particles_color_set(const _vec4<float>& color);
  // Ends a running blend (its record goes back to the pool).
  void end_color_blend();

  // ---- data ----
  u_hvector<particle_info, 1, allocator_t, uint16_t> leaves;  // oldest first
  _vec4<float> particles_color_value{1.f, 1.f, 1.f, 1.f};    // "particles_color"
  _vec4<float> current_color{1.f, 1.f, 1.f, 1.f};            // applied to every particle system of the entity
  ::color_blend<4>* blend = nullptr;                          // the running colour blend, from the shared pool
  mutable threading::owner_lock leaves_lock;                  // guards `leaves`: the owning thread's id, 0 free

 private:
  // Removes leaf `index`, keeping the order of the others. Leaves lock held.
  void remove_leaf(uint32_t index);
};
