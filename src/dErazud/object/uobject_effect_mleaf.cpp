#include "dErazud/object/uobject_effect_mleaf.h"

#include <algorithm>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/environment/color_blend.h"
#include "dErazud/scheduler/render_commit.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/vs/vs_actions.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/math/aabb.h"
#include "uCore/math/xform.h"

namespace {

using play_action = vs::iaction_play_particles;

// Takes the leaves lock for the scope unless the thread holds it already.
using leaves_guard = threading::owner_lock_guard;

using aabb::grow;

riduraz::particles* control_of(const gtl::intrusive_ptr<riduraz::model>& model) {
  return model ? model->p_control() : nullptr;
}

}  // namespace

u_object_effect_mleaf::u_object_effect_mleaf(int unused) : uobject_effect(unused) {}

u_object_effect_mleaf::~u_object_effect_mleaf() { end_color_blend(); }

// ---- persistence ----

bool u_object_effect_mleaf::load_dynamic(const archive_ref& archive_ptr, uint16_t version) {
  if (!uobject_effect::load_dynamic(archive_ptr, version)) return false;
  u_archive& a = *archive_ptr;
  _vec4<float> color{1.f, 1.f, 1.f, 1.f};
  if (version > packed_color_last_version) {
    a.r_color(0, "particles_color", color);
  } else {
    uint32_t packed = 0xFFFFFFFFu;
    a.r_color(0, "particles_color", packed);
    color = unpack_argb(packed);
  }
  if (a.error()) return false;
  particles_color_value = color;
  current_color = color;
  return true;
}

void u_object_effect_mleaf::save_dynamic(const archive_ref& archive_ptr) const {
  uobject_effect::save_dynamic(archive_ptr);
  archive_ptr->w_color(0, "particles_color", particles_color_value, "Particles\\Color");
}

bool u_object_effect_mleaf::load_active(const archive_ref& archive, uint16_t version) {
  return uobject_effect::load_active(archive, version);
}

void u_object_effect_mleaf::save_active(const archive_ref& archive) const { uobject_effect::save_active(archive); }

void u_object_effect_mleaf::unload_dynamic() { uobject_effect::unload_dynamic(); }

// ---- leaves ----

uint32_t u_object_effect_mleaf::leaf_bound() const {
  return max_visual_parts - (model ? 1u : 0u) - (particle_model ? 1u : 0u);
}

void u_object_effect_mleaf::remove_leaf(uint32_t index) { leaves.erase(index); }

u_object_effect_mleaf::particle_info* u_object_effect_mleaf::find_particle_info(const play_action* action,
                                                                                 bool create) {
  for (particle_info& leaf : leaves)
    if (leaf.action == action) return &leaf;
  if (!create) return nullptr;
  if (leaves.empty() || leaves.size() < leaf_bound()) {
    particle_info* made = leaves.emplace_back();
    if (made) made->action = action;
    return made;
  }
  // At the bound the oldest leaf moves to the end, its effect stopped and its model released.
  particle_info oldest = std::move(leaves.front());
  leaves.erase(0);
  particles_stop_unsafe(oldest.model, 0);
  oldest.action = action;
  // The erase left the room this push takes.
  leaves.push_back(std::move(oldest));
  return &leaves.back();
}

void u_object_effect_mleaf::vs_play_particles(const play_action* block, const vs::iaction_play_particles_ex* ex,
                                              const serializable_callback& callback) {
  if (!block) return;
  if ((block->flags & play_action::f_free) || block->effect.size() == 0) {
    uobject_effect::vs_play_particles(block, ex, callback);
    return;
  }
  const bool taken = leaves_lock.lock();
  particle_info* leaf = find_particle_info(block, true);
  bool shown = false;
  if (leaf) {
    leaf->constrained = (block->flags & play_action::f_constrained) ? 1 : 0;
    leaf->ignore_parent_rotation = (block->flags & play_action::f_world_aligned) ? 1 : 0;
    leaf->mesh_source = (block->flags & play_action::f_mesh_source) ? 1 : 0;
    const particle_owner_info owner(this);
    const _vec4<float> color = (block->flags & play_action::f_use_color) ? particles_color() : unpack_argb(block->color);
    particles_play(owner, leaf->model, block->effect, lin_vel(), color, leaf->constrained != 0,
                   leaf->ignore_parent_rotation != 0, transform, leaf->mesh_source ? model.get() : nullptr);
    shown = leaf->model != nullptr;
    if (!shown) remove_leaf(static_cast<uint32_t>(leaf - leaves.begin()));
  }
  if (taken) leaves_lock.unlock();
  if (!shown) return;
  props_set(props_shown, true);
  if (parent_ref.expired()) spatial_register();
  update_once();
}

void u_object_effect_mleaf::vs_stop_particles(const play_action* block, const serializable_callback& callback) {
  if (!block) return;
  if ((block->flags & play_action::f_free) || block->effect.size() == 0) {
    uobject_effect::vs_stop_particles(block, callback);
    return;
  }
  {
    leaves_guard guard(leaves_lock);
    if (particle_info* leaf = find_particle_info(block, false)) {
      const int immediate = (block->flags & play_action::f_stop_at_once) ? 1 : 0;
      particles_stop_unsafe(leaf->model, immediate);
      // An immediate stop keeps the leaf until the transform update finds its system stopped.
      if (!immediate) remove_leaf(static_cast<uint32_t>(leaf - leaves.begin()));
      return;
    }
  }
  uobject_effect::vs_stop_particles(block, callback);
}

void u_object_effect_mleaf::vs_play_particle_modifier(const vs::iaction_play_particle_modifier* block,
                                                      const gtl::weak_ptr<uobject>& target,
                                                      const serializable_callback& callback) {
  if (!block || block->modifier.size() == 0) return;
  uobject_effect::vs_play_particle_modifier(block, target, callback);
  const gtl::weak_ptr<uobject> owner = target.expired() ? gtl::weak_ptr<uobject>(this) : target;
  leaves_guard guard(leaves_lock);
  for (particle_info& leaf : leaves) particles_modifier_play(leaf.model.get(), block->modifier, owner, block->second);
}

void u_object_effect_mleaf::vs_stop_particle_modifier(const vs::iaction_play_particle_modifier* block,
                                                      const gtl::weak_ptr<uobject>& target,
                                                      const serializable_callback& callback) {
  if (!block || block->modifier.size() == 0) return;
  uobject_effect::vs_stop_particle_modifier(block, target, callback);
  const gtl::weak_ptr<uobject> owner = target.expired() ? gtl::weak_ptr<uobject>(this) : target;
  leaves_guard guard(leaves_lock);
  for (particle_info& leaf : leaves) particles_modifier_stop(leaf.model.get(), block->modifier, owner);
}

// ---- update, bounds and rendering ----

void u_object_effect_mleaf::update_xform(time_span step, _matrix<float>& out) {
  uobject_effect::update_xform(step, out);
  const _vec3<float> velocity = lin_vel();
  leaves_guard guard(leaves_lock);
  for (uint32_t i = 0; i < leaves.size();) {
    particle_info& leaf = leaves[i];
    if (particles_update(leaf.model, leaf.matrix, leaf.constrained != 0, leaf.ignore_parent_rotation != 0, out,
                         velocity, true))
      ++i;
    else
      remove_leaf(i);  // the next leaf now has this index
  }
}

void u_object_effect_mleaf::update_state(time_span step) {
  uobject_effect::update_state(step);
  ::color_blend<4>* const running = blend;
  if (!running) return;
  _vec4<float> color = current_color;
  const int changed = color_blend_onframe(running, engine.timing.game_time_ms, color);
  // The blend's callback may have ended it (or set a colour) already.
  if (blend != running) return;
  if (changed) particles_color_set(color);
  if (color_blend_channels_disabled(running)) end_color_blend();
}

void u_object_effect_mleaf::update_renderable(uscheduler_spu::rcommit& record) const {
  uobject_effect::update_renderable(record);
  leaves_guard guard(leaves_lock);
  for (const particle_info& leaf : leaves) {
    // The renderer reads the matrix later: its address is handed over, not a copy.
    const _matrix<float>* matrix = !leaf.constrained              ? &m4f_identity
                                   : leaf.ignore_parent_rotation ? &leaf.matrix
                                                                 : &transform;
    if (!record.matrices.push_back(matrix)) return;
    if (!record.models.push_back(leaf.model)) {
      record.matrices.pop_back();
      return;
    }
  }
}

void u_object_effect_mleaf::force_transform(const _matrix<float>& xform, int keep) {
  uobject_effect::force_transform(xform, keep);
  leaves_guard guard(leaves_lock);
  for (const particle_info& leaf : leaves) {
    riduraz::particles* p = control_of(leaf.model);
    if (!p || leaf.constrained) continue;
    p->move(xform::to_43T(leaf.ignore_parent_rotation ? xform::translation_only(xform) : xform), _vec3<float>{0.f, 0.f, 0.f}, _vec3<float>{1.f, 1.f, 1.f});
  }
}

uint32_t u_object_effect_mleaf::update_type() const {
  uint32_t bits = uobject_effect::update_type();
  if (!leaves.empty()) bits |= 0x2u;
  if (blend) bits |= ut_color_blend;
  return bits;
}

float u_object_effect_mleaf::radius() const {
  float r = uobject_effect::radius();
  leaves_guard guard(leaves_lock);
  for (const particle_info& leaf : leaves)
    if (leaf.model) r = std::max(r, leaf.model->bounding_sphere().r);
  return r;
}

bool u_object_effect_mleaf::spatial_bounding_box(_aabb3& box) const {
  bool valid = uobject_effect::spatial_bounding_box(box);
  leaves_guard guard(leaves_lock);
  for (const particle_info& leaf : leaves) {
    const riduraz::particles* p = control_of(leaf.model);
    _aabb3 b;
    if (!p || !p->forced_bb() ||
        !particles_aabb(b, leaf.model.get(), leaf.constrained != 0, leaf.ignore_parent_rotation != 0, transform))
      continue;
    if (valid)
      grow(box, b);
    else
      box = b;
    valid = true;
  }
  return valid;
}

bool u_object_effect_mleaf::spatial_aabb(_aabb3& acc, _aabb3* own, int* has_own) const {
  bool any = uobject_effect::spatial_aabb(acc, own, has_own);
  leaves_guard guard(leaves_lock);
  for (const particle_info& leaf : leaves) {
    const riduraz::particles* p = control_of(leaf.model);
    _aabb3 b;
    if (!p || p->forced_bb() ||
        !particles_aabb(b, leaf.model.get(), leaf.constrained != 0, leaf.ignore_parent_rotation != 0, transform))
      continue;
    grow(acc, b);
    if (own) grow(*own, b);
    if (has_own) *has_own = 1;
    any = true;
  }
  return any;
}

// ---- colour ----

void u_object_effect_mleaf::particles_color_set(const _vec4<float>& color) {
  uobject_effect::vs_particles_color(color);
  leaves_guard guard(leaves_lock);
  for (const particle_info& leaf : leaves)
    if (riduraz::particles* p = control_of(leaf.model)) p->parent_color(color);
  current_color = color;
}

void u_object_effect_mleaf::vs_particles_color(const _vec4<float>& color) {
  end_color_blend();
  particles_color_set(color);
}

void u_object_effect_mleaf::end_color_blend() {
  if (!blend) return;
  std::exchange(blend, nullptr)->destroy_me();
}

void u_object_effect_mleaf::vs_particles_color_blend(const particles_blend_action* block,
                                                     const serializable_callback& callback) {
  if (!block) return;
  if (!blend) blend = color_blend_take<4>();
  if (!blend) return;
  // The blend starts from a copy: the current colour changes only when the frame step hands the change to the
  // particle systems, so a blend that arrives at once still reaches them.
  _vec4<float> start = current_color;
  setup_color_blend(blend, start, engine.timing.game_time_ms, block, callback, fastdelegate::FastDelegate0<void>());
  update_once();
}
