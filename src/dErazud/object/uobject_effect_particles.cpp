// The particle side of the effect entity: the particle operations shared with the other entity kinds that hold
// particle models, the entity's own particle model (played, stopped, moved with the entity) and how that model takes
// part in the entity's render state, bounds, spatial registration and impostor decision.
//
// A stop either stops the system at once and leaves the model to the next transform update, which releases it when
// the system no longer plays, or queues `particles_stop_serial` on the game's serial queue, which stops the system
// and releases the model in the serial phase.
#include <cfloat>
#include <cmath>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/hierarchy.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/vs/vs_actions.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/math/aabb.h"
#include "uCore/math/xform.h"
#include "uParticles/interface/particle_manager.h"
#include "uSkeleton/interface/skeleton.h"

namespace {


// The lengths of the matrix's three axes.
_vec3<float> axis_lengths(const _matrix<float>& m) {
  return {xform::row_length(m.row[0]), xform::row_length(m.row[1]), xform::row_length(m.row[2])};
}

using aabb::grow;
using xform::translation_only;

void set_spatial_bits(std::atomic<uint32_t>& word, uint32_t bits, bool on) {
  if (on)
    word.fetch_or(bits, std::memory_order_relaxed);
  else
    word.fetch_and(~bits, std::memory_order_relaxed);
}

riduraz::particles* control_of(const riduraz::model* model) { return model ? model->p_control() : nullptr; }

serializable_callback startup_cb(uobject_effect* e) {
  return serializable_callback::entity(e, &uobject_effect::play_startup_particles);
}
serializable_callback stop_serial_cb(uobject_effect* e) {
  return serializable_callback::entity(e, &uobject_effect::particles_stop_serial);
}

}  // namespace

particle_owner_info::particle_owner_info(effects_destroy_handler* h) {
  if (!h) return;
  uobject* entity = h->dcast_uobject();
  gtl::weak_ptr<uobject> ref = entity ? gtl::weak_ptr<uobject>(entity) : gtl::weak_ptr<uobject>();
  if (entity && !ref.expired())
    owner = ref;
  else
    handler = h;
}

// ---- particle operations on any particle model ----

bool uobject_effect::particles_play(const particle_owner_info& owner, gtl::intrusive_ptr<riduraz::model>& model,
                                    const str_shared& name, const _vec3<float>& velocity, const _vec4<float>& color,
                                    bool scale_flag, bool no_rotation_flag, const _matrix<float>& matrix,
                                    riduraz::model* mesh) {
  if (name.size() == 0) return false;
  if (riduraz::particles* p = control_of(model.get()); p && p->playing() && model->name() == name) {
    // The same effect still plays (or fades out): it is resumed and moved, the velocity given is not used.
    if (p->stopping()) p->resume();
    const _vec3<float> scale = scale_flag ? axis_lengths(matrix) : _vec3<float>{1.f, 1.f, 1.f};
    p->move(xform::to_43T(no_rotation_flag ? translation_only(matrix) : matrix), v3f_zero, scale);
    p->parent_color(color);
    p->update();
    return true;
  }
  model = g_render ? g_render->model_create_particles(name) : riduraz::model_ptr();
  riduraz::particles* p = control_of(model.get());
  if (!p) {
    model = nullptr;  // a model without a particle control plays nothing
    return false;
  }
  riduraz::particles_play_params params;
  params.owner = owner.owner;
  params.handler = owner.second;
  params.destroy_handler = owner.handler;
  params.mesh = mesh;
  params.color = color;
  params.velocity = velocity;
  params.local_space = scale_flag ? 1u : 0u;
  params.time_source = 1;
  params.flag_a = 1;
  params.flag_b = 0;
  p->play(xform::to_43T(matrix), params);
  return true;
}

int uobject_effect::particles_update(gtl::intrusive_ptr<riduraz::model>& model, _matrix<float>& out, bool scale_flag,
                                     bool no_rotation_flag, const _matrix<float>& matrix,
                                     const _vec3<float>& velocity, bool release_when_done) {
  riduraz::particles* p = control_of(model.get());
  if (!p) return 1;
  _vec3<float> scale{1.f, 1.f, 1.f};
  if (scale_flag) {
    scale = axis_lengths(matrix);
    if (no_rotation_flag) out = translation_only(matrix);
  }
  p->move(xform::to_43T(no_rotation_flag ? translation_only(matrix) : matrix), velocity, scale);
  p->update();
  if (release_when_done && !p->playing()) {
    model = nullptr;
    return 0;
  }
  return 1;
}

void uobject_effect::particles_stop_unsafe(gtl::intrusive_ptr<riduraz::model>& model, int immediate) {
  if (riduraz::particles* p = control_of(model.get())) p->stop(immediate);
  if (!immediate) model = nullptr;
}

int uobject_effect::particles_aabb(_aabb3& box, const riduraz::model* model, bool constrained, bool ignore_rotation,
                                   const _matrix<float>& matrix) {
  riduraz::particles* p = control_of(model);
  if (!p || !p->inited()) return 0;
  _vec3<float> a, b;
  model->bounding_box(a, b);
  const _aabb3 local = aabb::of_corners(a, b);
  if (!constrained) {
    box = local;
    return 1;
  }
  box = aabb::carried(ignore_rotation ? translation_only(matrix) : xform::unscaled(matrix), local);
  return 1;
}

int uobject_effect::particles_aabb(_aabb3& box) const {
  return particles_aabb(box, particle_model.get(), props_test(props_particles_constrained),
                        props_test(props_particles_ignore_parent_rotation), transform);
}

void uobject_effect::spatial_particles_merge(const riduraz::model* model, _aabb3& box, int& valid) {
  riduraz::particles* p = control_of(model);
  if (!p || !p->playing() || !p->inited()) return;
  _vec3<float> a, b;
  model->bounding_box(a, b);
  const _aabb3 local = aabb::of_corners(a, b);
  if (valid)
    grow(box, local);
  else
    box = local;
  valid = 1;
}

void uobject_effect::particles_modifier_play(riduraz::model* model, const str_shared& modifier,
                                             const gtl::weak_ptr<uobject>& owner, const str_shared& name2) {
  riduraz::particles* p = control_of(model);
  if (modifier.size() == 0 || !p || !g_particles) return;
  if (const upapi::modif_def* def = g_particles->find_modif(modifier)) p->append_modifier(def, owner, name2, m43f_identity);
}

void uobject_effect::particles_modifier_stop(riduraz::model* model, const str_shared& modifier,
                                             const gtl::weak_ptr<uobject>& owner) {
  riduraz::particles* p = control_of(model);
  if (modifier.size() == 0 || !p || !g_particles) return;
  if (const upapi::modif_def* def = g_particles->find_modif(modifier)) p->remove_modifier(def, owner);
}

// ---- the entity's own particles ----

void uobject_effect::play_startup_particles() {
  play_particles(particles, v3f_zero, particles_color(), props_test(props_particles_constrained),
                 props_test(props_particles_ignore_parent_rotation), props_test(props_particles_mesh_source));
}

void uobject_effect::play_startup_particles_editor() {
  if (!parent_ref.expired() && (attach_index != attach_index_none || attach_mode != 0 || attach_flag != 0))
    update_xform_att();
  play_startup_particles();
}

void uobject_effect::play_particles(const str_shared& name, const _vec3<float>& velocity, const _vec4<float>& color,
                                    bool constrained, bool ignore_parent_rotation, bool mesh_source) {
  if (name.size() != 0) particles = name;
  props_set(props_particles_constrained, constrained);
  props_set(props_particles_ignore_parent_rotation, ignore_parent_rotation);
  props_set(props_particles_mesh_source, mesh_source);
  const particle_owner_info owner(static_cast<effects_destroy_handler*>(this));
  particles_play(owner, particle_model, particles, velocity, color, constrained, ignore_parent_rotation, transform,
                 mesh_source ? model.get() : nullptr);
  if (!particle_model) return;
  if (riduraz::particles* p = particle_model->p_control(); p && p->allow_global_modifier())
    spatial_flags().fetch_or(sf_global_modifier, std::memory_order_relaxed);
  props_set(props_shown, true);
  if (parent_ref.expired()) spatial_register();
  update_once();
  update_impostor_flag();
}

void uobject_effect::particles_stop_serial() { particles_stop_unsafe(particle_model, 0); }

int uobject_effect::particles_stop(int immediate) {
  if (!particle_model) return 0;
  if (immediate) {
    if (riduraz::particles* p = particle_model->p_control()) p->stop(immediate);
    return immediate;
  }
  if (g_game) g_game->serial_callbacks.add_if_not_exist(stop_serial_cb(this));
  return 0;
}

void uobject_effect::stop_particles(int immediate) {
  if (!particle_model) {
    if (g_game) g_game->frame_callbacks.remove(startup_cb(this));
    return;
  }
  particles_stop(immediate);
  spatial_flags().fetch_and(~sf_global_modifier, std::memory_order_relaxed);
}

void uobject_effect::stop_particles_hook() {
  if (riduraz::particles* p = control_of(particle_model.get())) p->stop(0);
}

bool uobject_effect::particles_playing() const {
  riduraz::particles* p = control_of(particle_model.get());
  return p && p->playing() && !p->stopping();
}

bool uobject_effect::particles_attp_pos(const str_shared& name, matrix_43T& out) const {
  uskeleton::skeleton* skel = model ? model->skeleton() : nullptr;
  if (!skel) return false;
  const uint16_t index = find_attach_point(skel->definition(), name);
  if (index == attach_index_none) return false;
  matrix_43T point;
  skel->attp_transform(index, point, 0);
  _matrix<float> world;
  xform::multiply(world, xform::from_43T(point), transform);
  out = xform::to_43T(world);
  return true;
}

// ---- script handlers ----

void uobject_effect::vs_play_particles_ex(const vs::iaction_play_particles* block,
                                          const vs::iaction_play_particles_ex* ex,
                                          const serializable_callback& callback) {
  if (block && (block->flags & vs::iaction_play_particles::f_free)) vs_play_particles(block, ex, callback);
}

void uobject_effect::vs_stop_particles_ex(const vs::iaction_play_particles* block,
                                          const serializable_callback& callback) {
  if (block && (block->flags & vs::iaction_play_particles::f_free)) vs_stop_particles(block, callback);
}

void uobject_effect::vs_play_particles(const vs::iaction_play_particles* block,
                                       const vs::iaction_play_particles_ex* ex,
                                       const serializable_callback& callback) {
  if (!block) return;
  using action = vs::iaction_play_particles;
  if (block->flags & action::f_free) {
    uobject::vs_play_particles(block, ex, callback);
    return;
  }
  const _vec4<float> color = (block->flags & action::f_use_color) ? particles_color() : unpack_argb(block->color);
  play_particles(block->effect, lin_vel(), color, block->flags & action::f_constrained,
                 block->flags & action::f_world_aligned, block->flags & action::f_mesh_source);
}

void uobject_effect::vs_stop_particles(const vs::iaction_play_particles* block, const serializable_callback&) {
  stop_particles(block && (block->flags & vs::iaction_play_particles::f_stop_at_once) ? 1 : 0);
}

void uobject_effect::vs_play_particle_modifier(const vs::iaction_play_particle_modifier* block,
                                               const gtl::weak_ptr<uobject>& target, const serializable_callback&) {
  if (!block) return;
  const gtl::weak_ptr<uobject> owner = target.expired() ? gtl::weak_ptr<uobject>(this) : target;
  particles_modifier_play(particle_model.get(), block->modifier, owner, block->second);
}

void uobject_effect::vs_stop_particle_modifier(const vs::iaction_play_particle_modifier* block,
                                               const gtl::weak_ptr<uobject>& target, const serializable_callback&) {
  if (!block) return;
  const gtl::weak_ptr<uobject> owner = target.expired() ? gtl::weak_ptr<uobject>(this) : target;
  particles_modifier_stop(particle_model.get(), block->modifier, owner);
}

void uobject_effect::vs_particles_color(const _vec4<float>& color) {
  if (riduraz::particles* p = control_of(particle_model.get())) p->parent_color(color);
}

// ---- transform, render state, bounds ----

void uobject_effect::update_xform(time_span step, _matrix<float>& out) {
  uobject::update_xform(step, out);
  if (particle_model) {
    const bool constrained = props_test(props_particles_constrained);
    const bool no_rotation = props_test(props_particles_ignore_parent_rotation);
    // The output loses its rotation only with both bits; the system is placed without rotation with bit 44 alone.
    const _matrix<float> placed = out;
    particles_update(particle_model, out, constrained, no_rotation, placed, lin_vel(), true);
  }
  update_impostor_flag();
}

void uobject_effect::force_transform(const _matrix<float>& xform_in, int keep) {
  uobject::force_transform(xform_in, keep);
  riduraz::particles* p = control_of(particle_model.get());
  if (!p || props_test(props_particles_constrained)) return;
  const bool no_rotation = props_test(props_particles_ignore_parent_rotation);
  p->move(xform::to_43T(no_rotation ? translation_only(transform) : transform), v3f_zero, {1.f, 1.f, 1.f});
}

void uobject_effect::update_renderable(uscheduler_spu::rcommit& record) const {
  uobject::update_renderable(record);
  if (!particle_model) return;
  const _matrix<float>* matrix = props_test(props_particles_constrained) ? &transform : &m4f_identity;
  if (!record.matrices.push_back(matrix)) return;
  if (!record.models.push_back(particle_model)) record.matrices.pop_back();
}

uint32_t uobject_effect::update_type() const {
  return uobject::update_type() | (particle_model ? ut_particles : 0u);
}

float uobject_effect::radius() const {
  const float base = uobject::radius();
  return particle_model ? aabb::greater(base, particle_model->bounding_sphere().r) : base;
}

bool uobject_effect::spatial_bounding_box(_aabb3& box) const {
  bool valid = uobject::spatial_bounding_box(box);
  riduraz::particles* p = control_of(particle_model.get());
  if (!p || !p->forced_bb()) return valid;
  _aabb3 pbox;
  if (!particles_aabb(pbox)) return valid;
  if (valid)
    grow(box, pbox);
  else
    box = pbox;
  return true;
}

bool uobject_effect::spatial_aabb(_aabb3& acc, _aabb3* own, int* has_own) const {
  bool any = uobject::spatial_aabb(acc, own, has_own);
  riduraz::particles* p = control_of(particle_model.get());
  if (!p || p->forced_bb()) return any;
  _aabb3 pbox;
  if (!particles_aabb(pbox)) return any;
  grow(acc, pbox);
  return true;
}

int uobject_effect::need_spatial() const {
  if (model && !props_test(props_destroying)) return 1;
  return particle_model ? 1 : 0;
}

int uobject_effect::update_impostor_flag() {
  const bool on = !props_test(props_no_impostor) &&
                  !(spatial_flags().load(std::memory_order_relaxed) & sf_no_impostor) && model && !particle_model &&
                  sleeping();
  set_spatial_bits(spatial_flags(), sf_impostor, on);
  return on ? 1 : 0;
}
