// Particle entities: effects that live on their own in a level.
//
// `uobject_particles` plays exactly one particle effect and destroys itself shortly after the effect stopped. The
// level makes one for every free-standing effect (played by name at a transform) and for every particle model an
// owner gave up while it still played. It saves nothing to save games. The level retires old ones in two steps:
// `force_extinguish` (the effect stops at the next update and the entity goes 100 ms after it finished), later a
// `life_time` of 1 armed with `on_life_time_changed(1)`.
//
// `uobject_particles_modifier` is placed in the editor. While it holds a modifier definition of the particle library
// it appends that modifier every frame to the particle systems of effect entities whose spatial bounds hold its
// position, and withdraws it from the systems it no longer touches, once, in the first frame it misses them.
//
// Threads: both run in the entity update of their own entity (entity lock held); the timer queue and the spatial
// flag word are safe from any thread.
#pragma once

#include <cstdint>

#include "dErazud/object/uobject.h"
#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"

namespace riduraz {
class model;
class particles;
}  // namespace riduraz
namespace upapi {
class modif_def;
}

class uobject_particles : public uobject {
 public:
  // The mark of particle entities and effect particles that modifier entities look for.
  static constexpr uint32_t sf_global_modifier = 0x20000;
  // Set at construction on every particle entity.
  static constexpr uint32_t sf_particles = 0x20;
  // `life_due` when no life-time callback is pending.
  static constexpr uint32_t no_due = 0xFFFFFFFFu;
  // The life time an entity gets once its effect stopped.
  static constexpr int32_t stopped_life_ms = 100;

  explicit uobject_particles(int unused = 0);

  uobject* _construct() override;
  void on_load_static_data() override {}
  void on_load_dynamic() override {}
  bool load_active(const archive_ref& archive, uint16_t version) override {
    (void)archive, (void)version;
    return true;
  }
  void save_active(const archive_ref& archive) const override { (void)archive; }
  bool need_save() const override { return false; }
  bool is_dynamic() const override { return true; }
  void unload_dynamic() override;
  void update_state(time_span step) override;
  uint32_t update_type() const override;
  void update_renderable(uscheduler_spu::rcommit& record) const override { (void)record; }
  int update_renderable_rs(uscheduler_spu::rcommit_list& list, unsigned& out_index, unsigned& group_index,
                           const gtl::weak_ptr<uobject>& link, int start_group, int skeleton_flag) const override;
  _vec3<float> center() const override;
  _vector spatial_sector_point() override;
  float radius() const override;
  bool spatial_bounding_box(_aabb3& box) const override;
  uobject_particles* dcast_uobject_particles() override { return this; }

  bool is_extinguish_allowed() const { return extinguish_allowed; }
  void force_extinguish() { extinguish_pending = true; }

  // Plays the effect `name` at `xform`; false (the entity unchanged) when the renderer makes no model for it.
  // `color` is packed ARGB; `flag` is ignored.
  bool play_particles(const _matrix<float>& xform, const _vec3<float>& velocity, const str_shared& name, int flag,
                      uint32_t life_time, uint32_t color, bool local_space, bool ignore_rotation,
                      bool extinguish_allowed, riduraz::model* mesh);
  // Adopts a particle model that already plays; `name` and `flag` are ignored.
  void play_particles(const _matrix<float>& xform, riduraz::model* model, const str_shared& name, int flag,
                      uint32_t life_time, bool local_space, bool ignore_rotation, bool extinguish_allowed);
  void stop_particles(int mode);
  // Withdraws the life-time callback and, with `arm` and a positive `life_time`, adds it at game time + life_time.
  void on_life_time_changed(int arm);
  // The timed callback ("uobject_particles:on_life_time"): destroys the entity.
  void on_life_time();

  int32_t life_time = -1;       // ms the entity may live; below 1 no limit
  uint32_t life_due = no_due;   // game time (ms) of the pending callback
  bool extinguish_pending = false;
  bool local_space = false;     // the render matrix is the entity's transform, else the identity
  bool ignore_rotation = false;  // the system follows position and scale only
  bool extinguish_allowed = false;

 private:
  riduraz::particles* control() const;
};

class uobject_particles_modifier : public uobject {
 public:
  // Type mask of the spatial query for marked particle systems.
  static constexpr uint32_t query_mask = uobject_particles::sf_global_modifier;
  // Half-extent of the query box around the modifier's position.
  static constexpr float query_half_extent = 0.01f;

  using uobject::uobject;

  struct p_global_modifier {
    const upapi::modif_def* def = nullptr;  // the active definition (the library's); null: inactive
    u_vector16<gtl::weak_ptr<riduraz::model>> current;   // models touched in the frame being built
    u_vector16<gtl::weak_ptr<riduraz::model>> previous;  // models touched in the previous frame
  };

  void update_xform(time_span step, _matrix<float>& xform) override;
  void unload_dynamic() override;
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  // Activates the definition the action names (an empty name does nothing). A definition already active is withdrawn
  // from the systems that carry it first.
  void vs_play_particle_modifier(const vs::iaction_play_particle_modifier* block, const gtl::weak_ptr<uobject>& target,
                                 const serializable_callback& callback) override;
  // Deactivates the modifier when the action names one (the name is not compared with the active one).
  void vs_stop_particle_modifier(const vs::iaction_play_particle_modifier* block, const gtl::weak_ptr<uobject>& target,
                                 const serializable_callback& callback) override;
  // The same with the action's modifier name already read.
  void play_modifier(const str_shared& name);
  void stop_modifier(const str_shared& name);

  // Withdraws the definition from the models of the last frame and deactivates the modifier.
  void unload_modifier();
  void particles_modifier_play(riduraz::model* model, const upapi::modif_def* def, const gtl::weak_ptr<uobject>& owner,
                               const str_shared& name);
  void particles_modifier_stop(riduraz::model* model, const upapi::modif_def* def,
                               const gtl::weak_ptr<uobject>& owner);

  str_shared modifier_name;
  bool modifier_active = false;
  p_global_modifier global_modifier;
};
