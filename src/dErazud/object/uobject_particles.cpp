#include "dErazud/object/uobject_particles.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "dErazud/archive/u_archive.h"
#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/icform.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/vs/vs_actions.h"
#include "rIduraz/interface/render_server.h"
#include "uCollision/spatial/spatial_db.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/core/half_float.h"
#include "uCore/math/aabb.h"
#include "uCore/math/xform.h"
#include "uParticles/interface/particle_manager.h"

namespace {

const callback_registration on_life_time_registration("uobject_particles:on_life_time",
                                                      &uobject_particles::on_life_time);

serializable_callback life_callback(uobject_particles* self) {
  return serializable_callback::entity(self, &uobject_particles::on_life_time);
}

float row_length(const _vec4<float>& row) { return std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z); }

// Gathers the results of a box query; keeps going to the end.
struct gather_found {
  u_hvector<uspatial::entity*, 64> found;
  bool call(uspatial::entity* e) {
    found.push_back(e);
    return true;
  }
};

// Modifier entities' "modifier_flags" bit 0.
constexpr uint8_t mf_active = 0x01;

}  // namespace

// ---- uobject_particles ----

uobject_particles::uobject_particles(int unused) : uobject(unused) {
  sparams = nullptr;
  cform = nullptr;
  bounding_box = {{FLT_MAX, FLT_MAX, FLT_MAX, 0.f}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.f}};
  scale = {1.f, 1.f, 1.f};
  props_set(props_shown, false);
  collidable(false);
}

uobject* uobject_particles::_construct() {
  uobject::on_load_dynamic();
  // The light server never computes occlusion for particles: the values are pinned.
  ao_flags = static_cast<uint16_t>((ao_flags & ~ao_enabled) | ao_smoothed);
  ao_recompute = 0;
  ao_vector.w = float_to_half((ao_flags & ao_doubled) ? 2.f : 1.f);
  ao_target = float_to_half(1.f);
  spatial_flags().fetch_or(sf_particles, std::memory_order_relaxed);
  return this;
}

riduraz::particles* uobject_particles::control() const { return model ? model->p_control() : nullptr; }

void uobject_particles::unload_dynamic() {
  if (riduraz::particles* p = control()) p->stop(0);
  uobject::unload_dynamic();
  engine.timing.timers.remove(life_callback(this));
  life_due = no_due;
}

bool uobject_particles::play_particles(const _matrix<float>& xform, const _vec3<float>& velocity,
                                       const str_shared& name, int flag, uint32_t life_time_ms, uint32_t color,
                                       bool local, bool no_rotation, bool extinguish, riduraz::model* mesh) {
  (void)flag;
  const riduraz::model_ptr made = g_render ? g_render->model_create_particles(name) : riduraz::model_ptr();
  if (!made) return false;
  riduraz::particles* p = made->p_control();
  if (!p) return false;  // a model without a particle control plays nothing
  uobject::name(name, 0);

  riduraz::particles_play_params params;
  params.owner = gtl::weak_ptr<uobject>(this);
  params.mesh = mesh;
  params.color = unpack_argb(color);
  params.velocity = velocity;
  params.local_space = local ? 1u : 0u;
  params.time_source = 1;
  p->play(xform::to_43T(xform), params);

  play_particles(xform, made.get(), name, flag, life_time_ms, local, no_rotation, extinguish);
  return true;
}

void uobject_particles::play_particles(const _matrix<float>& xform, riduraz::model* played, const str_shared& name,
                                       int flag, uint32_t life_time_ms, bool local, bool no_rotation,
                                       bool extinguish) {
  (void)name, (void)flag;
  local_space = local;
  ignore_rotation = no_rotation;
  extinguish_allowed = extinguish;
  model = played;

  riduraz::particles* p = control();
  const uint32_t limit = p ? p->time_limit() : 0xFFFFFFFFu;
  const uint32_t effective = limit < life_time_ms ? limit : life_time_ms;
  if (static_cast<int32_t>(effective) != life_time) {
    life_time = static_cast<int32_t>(effective);
    engine.timing.timers.remove(life_callback(this));
    life_due = no_due;
  }
  {
    threading::owner_lock_guard guard(owner_thread);
    transform = xform;
  }
  if (p && p->allow_global_modifier()) spatial_flags().fetch_or(sf_global_modifier, std::memory_order_relaxed);
  saved_time = engine.timing.game_time_ms;
  do_create_renderstate();
  if (render_state) render_state->set(m4f_identity, model.get());
  spatial_move(1);
  props_set(props_shown, true);
}

void uobject_particles::stop_particles(int mode) {
  riduraz::particles* p = control();
  if (!p) return;
  p->stop(mode);
  spatial_flags().fetch_and(~sf_global_modifier, std::memory_order_relaxed);
}

void uobject_particles::on_life_time_changed(int arm) {
  engine.timing.timers.remove(life_callback(this));
  if (arm && life_time > 0) {
    life_due = engine.timing.game_time_ms + static_cast<uint32_t>(life_time);
    engine.timing.timers.add(life_callback(this), life_due);
  } else {
    life_due = no_due;
  }
}

void uobject_particles::on_life_time() {
  if (life_due == no_due) return;
  life_due = no_due;
  const gtl::weak_ptr<uobject> self(this);
  if (const gtl::intrusive_ptr<uobject> up = parent_ref.lock()) {
    if (g_entities) g_entities->register_detach_destroy(self, follows_parent() ? 2 : 1);
  } else if (g_entities) {
    g_entities->e_destroy(self, 0);
  }
}

void uobject_particles::update_state(time_span step) {
  if (riduraz::particles* p = control()) {
    const _vec3<float> row_scale{row_length(transform.row[0]), row_length(transform.row[1]),
                                 row_length(transform.row[2])};
    p->move(xform::to_43T(ignore_rotation ? xform::translation_only(transform) : transform), _vec3<float>{0.f, 0.f, 0.f}, row_scale);
    p->update();
    if (extinguish_pending) {
      extinguish_pending = false;
      p->stop(1);
    }
    if (!p->playing()) {
      model = nullptr;
      if (life_time != stopped_life_ms) {
        life_time = stopped_life_ms;
        on_life_time_changed(1);
      }
    }
  }
  uobject::update_state(step);
  uobject::update_bounding_box();
}

uint32_t uobject_particles::update_type() const { return uobject::update_type() | (model ? 0x2u : 0u); }

int uobject_particles::update_renderable_rs(uscheduler_spu::rcommit_list& list, unsigned& out_index,
                                            unsigned& group_index, const gtl::weak_ptr<uobject>& link,
                                            int start_group, int skeleton_flag) const {
  (void)skeleton_flag;
  if (!model) return 0;
  if (link.expired()) return 1;
  const gtl::weak_ptr<uobject> self(const_cast<uobject_particles*>(this));
  uscheduler_spu::rcommit* record = new_renderstate(list, self, out_index, group_index, link, start_group);
  if (!record) return 1;
  // The renderer reads the matrix later: its address is handed over, not a copy.
  if (record->matrices.push_back(local_space ? &transform : &m4f_identity) && !record->models.push_back(model))
    record->matrices.pop_back();
  return 1;
}

_vec3<float> uobject_particles::center() const { return xform::xyz(transform.row[3]); }

_vector uobject_particles::spatial_sector_point() {
  const _vec4<float>& p = transform.row[3];
  return _vector{p.x, p.y, p.z, 0.f};
}

float uobject_particles::radius() const {
  const float base = uobject::radius();
  if (!model) return base;
  _vec3<float> a, b;
  model->bounding_box(a, b);
  const _vec3<float> mid{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
  const _vec4<float>& p = transform.row[3];
  const float dx = mid.x - p.x, dy = mid.y - p.y, dz = mid.z - p.z;
  return base + std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool uobject_particles::spatial_bounding_box(_aabb3& box) const { return model_bounding_box(box); }

// ---- uobject_particles_modifier ----

void uobject_particles_modifier::particles_modifier_play(riduraz::model* target, const upapi::modif_def* def,
                                                         const gtl::weak_ptr<uobject>& owner, const str_shared& name) {
  if (riduraz::particles* p = target ? target->p_control() : nullptr) p->append_modifier(def, owner, name, m43f_identity);
}

void uobject_particles_modifier::particles_modifier_stop(riduraz::model* target, const upapi::modif_def* def,
                                                         const gtl::weak_ptr<uobject>& owner) {
  if (riduraz::particles* p = target ? target->p_control() : nullptr) p->remove_modifier(def, owner);
}

void uobject_particles_modifier::update_xform(time_span step, _matrix<float>& xform) {
  (void)step;
  p_global_modifier& g = global_modifier;
  if (!g.def || !g_spatial_space) return;
  const gtl::weak_ptr<uobject> self(this);
  gather_found gather;
  g_spatial_space->q_box(fastdelegate::MakeDelegate(&gather, &gather_found::call), 0, query_mask,
                         xform::xyz(xform.row[3]),
                         _vec3<float>{query_half_extent, query_half_extent, query_half_extent});
  for (uspatial::entity* e : gather.found) {
    // Every entity of the engine's spatial database is an entity of the game object model.
    uobject* owner = static_cast<uobject*>(static_cast<spatial_entity*>(e));
    if (!owner->dcast_uobject_effect()) continue;
    riduraz::model* target = owner->particles_model();
    riduraz::particles* p = target ? target->p_control() : nullptr;
    if (!p || !p->allow_global_modifier()) continue;
    p->append_modifier(g.def, self, str_shared(), m43f_identity);
    g.current.push_back(gtl::weak_ptr<riduraz::model>(target));
  }
  // Two references to one model share its weak part, so the models still touched are found without locking them.
  for (size_t k = 0; k < g.previous.size(); ++k) {
    const gtl::weak_ptr<riduraz::model>& ref = g.previous[k];
    // The query finds the same models in the same order while nothing moves: look at the same place first.
    bool still = k < g.current.size() && g.current[k] == ref;
    for (size_t j = 0; !still && j < g.current.size(); ++j) still = g.current[j] == ref;
    if (still) continue;
    if (const gtl::intrusive_ptr<riduraz::model> live = ref.lock()) particles_modifier_stop(live.get(), g.def, self);
  }
  std::swap(g.current, g.previous);
  g.current.clear();
  update_impostor_flag();
}

void uobject_particles_modifier::unload_modifier() {
  p_global_modifier& g = global_modifier;
  if (g.def) {
    const gtl::weak_ptr<uobject> self(this);
    for (const gtl::weak_ptr<riduraz::model>& ref : g.previous)
      if (const gtl::intrusive_ptr<riduraz::model> live = ref.lock()) particles_modifier_stop(live.get(), g.def, self);
  }
  g.def = nullptr;
}

void uobject_particles_modifier::unload_dynamic() {
  unload_modifier();
  uobject::unload_dynamic();
}

bool uobject_particles_modifier::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_dynamic(archive, version)) return false;
  u_archive& a = *archive;
  str_shared name;
  uint8_t flags = 0;
  a.r_choose(0, "modifier_name", name);
  a.r_bool8(0, "modifier_flags", flags);
  if (a.error()) return false;
  modifier_name = name;
  modifier_active = (flags & mf_active) != 0;
  global_modifier.def = nullptr;
  if (modifier_active && modifier_name.size() != 0 && g_particles)
    global_modifier.def = g_particles->find_modif(modifier_name);
  return true;
}

void uobject_particles_modifier::save_dynamic(const archive_ref& archive) const {
  uobject::save_dynamic(archive);
  u_archive& a = *archive;
  a.w_stringz(0, "modifier_name", modifier_name.c_str());
  const bool8_item item{0, "modifier_active", "Particles Modifier\\Active", modifier_active};
  a.w_bool8(0, &item, 1);
}

void uobject_particles_modifier::play_modifier(const str_shared& name) {
  if (name.size() == 0) return;
  modifier_name = name;
  const upapi::modif_def* def = g_particles ? g_particles->find_modif(name) : nullptr;
  if (!def) return;
  // The old definition leaves the systems that carry it; later removals name only the new one.
  if (global_modifier.def && global_modifier.def != def) {
    unload_modifier();
    global_modifier.previous.clear();  // these never carried the new definition
  }
  global_modifier.def = def;
}

void uobject_particles_modifier::stop_modifier(const str_shared& name) {
  if (name.size() != 0) unload_modifier();
}

void uobject_particles_modifier::vs_play_particle_modifier(const vs::iaction_play_particle_modifier* block,
                                                          const gtl::weak_ptr<uobject>& target,
                                                          const serializable_callback& callback) {
  (void)target, (void)callback;
  if (block) play_modifier(block->modifier);
}

void uobject_particles_modifier::vs_stop_particle_modifier(const vs::iaction_play_particle_modifier* block,
                                                          const gtl::weak_ptr<uobject>& target,
                                                          const serializable_callback& callback) {
  (void)target, (void)callback;
  if (block) stop_modifier(block->modifier);
}
