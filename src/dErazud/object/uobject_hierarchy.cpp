// Entity hierarchy and attachments: changes of parent with their hooks, the children list, attach points, the
// attachment transform and the requests queued with the registry.
#include <cmath>

#include "dErazud/archive/u_archive.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/network/network.h"
#include "dErazud/object/hierarchy.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/uobject.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/log/log.h"
#include "uCore/math/xform.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;

// Whether `entity` is `candidate` or one of its ancestors, so that hanging `entity` under `candidate` would close a
// loop. Parent changes are refused before they make one, so the walk up always ends.
bool is_self_or_ancestor(const uobject& entity, const uobject& candidate) {
  if (&candidate == &entity) return true;
  for (entity_ref up = candidate.parent().lock(); up; up = up->parent().lock())
    if (up.get() == &entity) return true;
  return false;
}

void log_cycle(const uobject& entity, const uobject& parent) {
  const str_shared a = entity.name(), b = parent.name();
  log_printf("! hierarchy: '%.255s' (id %u) not hung under '%.255s' (id %u): it would become its own ancestor",
             a.c_str() ? a.c_str() : "", unsigned(entity.id()), b.c_str() ? b.c_str() : "", unsigned(parent.id()));
}

const uskeleton::skeleton_value* definition_of(const uskeleton::skeleton* skeleton) {
  const uskeleton::model_value* value = skeleton ? skeleton->value() : nullptr;
  return value ? value->skeleton : nullptr;
}

uint16_t root_bone_of(const uskeleton::skeleton_value* definition) { return definition ? definition->root_bone : 0; }

// Marks the render state for a jump and makes its previous transforms the current ones (entity lock).
void reset_render_motion(uobject& entity) {
  threading::owner_lock_guard guard(entity.owner_thread);
  entity_renderstate* state = entity.render_state;
  if (!state) return;
  state->flags |= entity_renderstate::rs_reset;
  for (rmatrix& record : state->xforms) record.previous = record.current;
}

bool level_started() { return g_level && g_level->frame_count >= igame_level::startgame_trigger_frame; }

// The current camera as a row-vector transform.
_matrix<float> camera_matrix() {
  const engine_camera& camera = engine.camera;
  _matrix<float> m;
  m.row[0] = {camera.right.x, camera.right.y, camera.right.z, 0.f};
  m.row[1] = {camera.up.x, camera.up.y, camera.up.z, 0.f};
  m.row[2] = {camera.direction.x, camera.direction.y, camera.direction.z, 0.f};
  m.row[3] = {camera.position.x, camera.position.y, camera.position.z, 1.f};
  return m;
}

template <class T>
void scale_rows(_matrix<T>& m, const _vec3<float>& scale) {
  const float k[3] = {scale.x, scale.y, scale.z};
  for (int i = 0; i < 3; ++i) {
    m.row[i].x *= T(k[i]);
    m.row[i].y *= T(k[i]);
    m.row[i].z *= T(k[i]);
  }
}

template <class T, class P>
int calc_att_matrix_impl(_matrix<T>& out, const _vec3<float>* scale, const _matrix<P>& parent, int keep,
                         const uskeleton::skeleton* skeleton, uint16_t index, const matrix_43T& offset) {
  _matrix<T> point;
  if (skeleton) {
    matrix_43T local;
    skeleton->attp_transform(index, local, 0);
    xform::convert(point, xform::from_43T(local));
  } else {
    xform::convert(point, m4f_identity);
  }
  if (!keep && !xform::rows_unit(point)) xform::orthonormalize(point);
  _matrix<T> result;
  xform::multiply(result, xform::from_43T(offset), point);
  xform::multiply(result, result, parent);
  const bool scaled = scale && xform::is_scaled(*scale);
  if (scaled || !xform::rows_unit(parent)) xform::orthonormalize(result);
  if (scaled) scale_rows(result, *scale);
  out = result;
  return 1;
}

template <class T>
int update_att_xform_impl(uobject& entity, _matrix<T>& out) {
  const entity_ref up = entity.parent().lock();
  if (entity.attach_index != uobject::attach_index_none || entity.attach_flag) {
    if (!up) return 0;
    const bool on_point = entity.attach_index != uobject::attach_index_none;
    // The parent's transform is read without its lock: its root updates it before its children.
    const _matrix<float> parent_world = up->transform;
    matrix_43T offset;
    {
      threading::owner_lock_guard guard(entity.owner_thread);
      offset = entity.attach_offset;
    }
    return calc_att_matrix(out, &entity.scale, parent_world, int(up->scale_type() & 1),
                           int(entity.scale_type() & 1), on_point ? up->skeleton() : nullptr,
                           on_point ? entity.attach_index : uobject::attach_index_none, offset);
  }
  if (!up || entity.attach_mode == 0) return 0;
  matrix_43T offset;
  {
    threading::owner_lock_guard guard(entity.owner_thread);
    offset = entity.attach_offset;
  }
  _matrix<T> result;
  xform::multiply(result, xform::from_43T(offset), camera_matrix());
  if (xform::is_scaled(entity.scale)) scale_rows(result, entity.scale);
  out = result;
  return 1;
}

// ---- the registry's queues ----

int register_reparent(uint16_t child, const u_vector<guid>* child_path, uint16_t parent,
                      const u_vector<guid>* parent_path, int flag) {
  return g_entities ? g_entities->register_reparent(child, child_path, parent, parent_path, flag) : 0;
}

int register_unparent(uint16_t id, const u_vector<guid>* path, const _matrix<float>& world) {
  return g_entities ? g_entities->register_unparent(id, path, world) : 0;
}

int register_attach(uint16_t child, const u_vector<guid>* child_path, uint16_t parent,
                    const u_vector<guid>* parent_path, const str_shared& name, const matrix_43T& offset,
                    int option1, int option2, int option3, uint8_t mode, bool root) {
  return g_entities ? g_entities->register_attach(child, child_path, parent, parent_path, name, offset, option1,
                                                  option2, option3, mode, root)
                    : 0;
}

int register_attach(const gtl::weak_ptr<uobject>& child, uint16_t parent, const u_vector<guid>* parent_path,
                    const str_shared& name, const matrix_43T& offset, bool root) {
  return g_entities ? g_entities->register_attach(child, parent, parent_path, name, offset, root) : 0;
}

int register_detach_destroy(const gtl::weak_ptr<uobject>& entity, unsigned mode) {
  return g_entities ? g_entities->register_detach_destroy(entity, mode) : 0;
}

uint16_t id_of(const gtl::weak_ptr<uobject>& entity) {
  const entity_ref live = entity.lock();
  return live ? live->id() : entities_core::id_none;
}

}  // namespace

// ---- the children list ----

void uobject::add_child(uobject* child, const parent_context&) {
  if (!child) return;
  children.push_back(gtl::weak_ptr<uobject>(child));
  if (need_spatial_invalidate_on_attach()) spatial_invalidate_saved();
  // The child's flags join the entity's; among the low 16 bits only the variable ones may change.
  const uint32_t variable = variable_flags();
  const uint32_t fixed = 0xFFFFu & ~variable;
  const uint32_t before = spatial_flags().load(std::memory_order_relaxed);
  spatial_flags().fetch_or(child->spatial_flags().load(std::memory_order_relaxed), std::memory_order_relaxed);
  spatial_flags().fetch_and(~fixed, std::memory_order_relaxed);
  spatial_flags().fetch_or(before & fixed, std::memory_order_relaxed);
  if (const entity_ref up = parent_ref.lock()) up->update_flags();
  update_once();
}

void uobject::remove_child(uobject* child, const parent_context&) {
  size_t found = children.size();
  for (size_t i = 0; i < children.size() && found == children.size(); ++i) {
    uobject* entry = children[i].get();
    if (child ? entry == child : entry == nullptr) found = i;
  }
  if (found == children.size()) return;
  children.erase_fast(found);
  if (need_spatial_invalidate_on_attach()) spatial_invalidate_saved();
  update_flags();
  if (const entity_ref up = parent_ref.lock()) up->update_flags();
  update_once();
}

// ---- hooks of the base ----

void uobject::on_before_child(const gtl::weak_ptr<uobject>&, const parent_context&) {
  delete_rootmover();
  props_set(props_collidable | props_shown, false);
  spatial_flags().fetch_and(~sf_collidable, std::memory_order_relaxed);
  if (wanted.load(std::memory_order_relaxed)) remove_from_scheduler();
}

void uobject::on_before_independent(const gtl::weak_ptr<uobject>&, const parent_context&) {}

void uobject::on_after_child(const gtl::weak_ptr<uobject>&, const parent_context&) { recalc_async_update_state(); }

void uobject::on_after_independent(const gtl::weak_ptr<uobject>&, const parent_context&) {
  if (props_test(props_destroying)) return;
  props_set(props_shown, visible_on_after_independent());
  const bool collides = cform != nullptr;
  props_set(props_collidable, collides);
  if (collides)
    spatial_flags().fetch_or(sf_collidable, std::memory_order_relaxed);
  else
    spatial_flags().fetch_and(~sf_collidable, std::memory_order_relaxed);
  if (!wanted.load(std::memory_order_relaxed)) add_to_scheduler();
}

void uobject::on_before_attach(const gtl::weak_ptr<uobject>&, const parent_context&) { delete_rootmover(); }

void uobject::on_after_attach(const gtl::weak_ptr<uobject>&, const parent_context&) {
  if (wanted.load(std::memory_order_relaxed)) remove_from_scheduler();
  reset_render_motion(*this);
  recalc_async_update_state();
}

void uobject::on_before_detach(const gtl::weak_ptr<uobject>&, const parent_context&) {}

void uobject::on_after_detach(const gtl::weak_ptr<uobject>&, const parent_context&) {
  if (!wanted.load(std::memory_order_relaxed)) add_to_scheduler();
}

bool uobject::visible_on_after_independent() const { return model != nullptr; }

void uobject::attached_xform(_matrix<float>&, time_span) {}

// ---- the change of parent ----

gtl::weak_ptr<uobject> uobject::parent(const gtl::weak_ptr<uobject>& new_parent, const parent_context& ctx) {
  if (new_parent == parent_ref) return parent_ref;
  // A copy: the caller's reference may live in a list that the change rewrites.
  const gtl::weak_ptr<uobject> target = new_parent;
  const entity_ref next = target.lock();
  if (next && is_self_or_ancestor(*this, *next)) {
    log_cycle(*this, *next);
    return parent_ref;
  }
  const gtl::weak_ptr<uobject> old = parent_ref;
  const bool followed = follows_parent();
  const bool attaching = (ctx & pc_attach) != 0;

  if (next) {
    if (attaching)
      on_before_attach(target, ctx);
    else
      on_before_child(target, ctx);
  } else if (followed) {
    on_before_detach(old, ctx);
  } else {
    on_before_independent(old, ctx);
  }

  if (need_spatial_invalidate_on_attach()) spatial_invalidate_saved();
  if (next)
    spatial_unregister(level_started() ? 1 : 0);
  else if (need_spatial())
    wish_spatial_register(old);

  parent_ref = nullptr;
  if (const entity_ref previous = old.lock()) previous->remove_child(this, ctx);
  parent_ref = target;
  attach_mode = uint8_t(ctx >> pc_mode_shift);
  if (next) next->add_child(this, ctx);

  if (next) {
    if (attaching)
      on_after_attach(target, ctx);
    else
      on_after_child(target, ctx);
  } else if (followed) {
    on_after_detach(old, ctx);
  } else {
    on_after_independent(old, ctx);
  }

  // The network core admits only roots that qualify: a child leaves the relevance set, and either is offered again.
  if (next) net_core::relevant_unregister(gtl::weak_ptr<uobject>(this));
  net_core::relevant_register(gtl::weak_ptr<uobject>(this));
  if (!next && !props_test(props_destroying)) update_once();
  if ((ctx & pc_reset_index) || !next) attach_index = attach_index_none;
  if (g_level && g_level->control_entity() == this) g_level->on_use_update();
  return old;
}

int uobject::attach(uobject* new_parent, uint16_t index, const matrix_43T& offset, int option1, int option2,
                    int option3, uint8_t mode, bool root) {
  if (new_parent && is_self_or_ancestor(*this, *new_parent)) {
    log_cycle(*this, *new_parent);
    return 0;
  }
  if (parent_ref.lock()) parent(nullptr, 0);
  attach_index = index;
  att_offset(offset);
  attach_flag = root ? 1 : 0;
  parent_context ctx = parent_context((option1 ? pc_option1 : 0) | (option2 ? pc_option2 : 0) |
                                      (option3 ? pc_option3 : 0) | ((mode & 3) << pc_mode_shift));
  if (root || mode != 0 || index != attach_index_none) ctx |= pc_attach;
  parent(gtl::weak_ptr<uobject>(new_parent), ctx);
  return 1;
}

int uobject::attach(const gtl::weak_ptr<uobject>& child, const str_shared& name, const matrix_43T& offset,
                    int option1, int option2, int option3, uint8_t mode, bool root) {
  const bool named = name.size() != 0;
  const uskeleton::skeleton* own_skeleton = skeleton();
  if (named && !own_skeleton) return 0;
  const entity_ref live = child.lock();
  if (!live) return 0;
  uint16_t index = attach_index_none;
  if (named) {
    const uskeleton::skeleton_value* definition = definition_of(own_skeleton);
    index = find_attach_point(definition, name);
    if (index == attach_index_none) index = root_bone_of(definition);
  }
  return live->attach(this, index, offset, option1, option2, option3, mode, root);
}

void uobject::detach(const gtl::weak_ptr<uobject>& child, int destroying) {
  const entity_ref live = child.lock();
  if (!live) return;
  for (const gtl::weak_ptr<uobject>& entry : children)
    if (entry.get() == live.get()) {
      live->parent(nullptr, destroying ? pc_destroying : 0);
      return;
    }
}

void uobject::destroy_child(gtl::weak_ptr<uobject>* entry) {
  if (!entry || entry < children.begin() || entry >= children.end()) return;
  if (const entity_ref child = entry->lock()) {
    remove_child(child.get(), pc_destroying);
    if (g_entities) g_entities->e_destroy(gtl::weak_ptr<uobject>(child), 1);
    return;
  }
  children.erase(size_t(entry - children.begin()));
}

// ---- attachment parameters ----

void uobject::att_offset(const matrix_43T& offset) {
  threading::owner_lock_guard guard(owner_thread);
  attach_offset = offset;
}

str_shared uobject::att_bone_id() const {
  if (attach_index == attach_index_none) return str_shared();
  const entity_ref up = parent_ref.lock();
  const uskeleton::skeleton* parent_skeleton = up ? up->skeleton() : nullptr;
  if (!parent_skeleton) return str_shared();
  return u_archive::attp_name(definition_of(parent_skeleton), attach_index);
}

void uobject::scale_limits(float& min, float& max) const {
  min = 0.1f;
  max = 100.f;
}

void uobject::invalidate_rs_prev_xform_hierarchy() {
  reset_render_motion(*this);
  for (const gtl::weak_ptr<uobject>& link : children)
    if (const entity_ref child = link.lock()) child->invalidate_rs_prev_xform_hierarchy();
}

// ---- transforms ----

int uobject::update_att_xform(time_span, _matrix<float>& out) { return update_att_xform_impl(*this, out); }
int uobject::update_att_xform(time_span, _matrix<double>& out) { return update_att_xform_impl(*this, out); }

void uobject::force_transform(const _matrix<float>& xform_in, int keep) {
  _matrix<float> rows = xform_in;
  _vec3<float> new_scale;
  if (!keep && (scale_type() & 1) && xform::rows_unit(xform_in) && xform::is_scaled(scale)) {
    // A unit-row transform on a scaled entity keeps (most of) the scale the entity has.
    const float current[3] = {scale.x, scale.y, scale.z};
    float next[3];
    for (int i = 0; i < 3; ++i) {
      const float w = xform::row_length(xform_in.row[i]) * current[i];
      next[i] = w + 1.1f * (current[i] - w);
    }
    new_scale = {next[0], next[1], next[2]};
    scale_rows(rows, new_scale);
  } else if (xform::rows_unit(xform_in)) {
    new_scale = v3f_one;
  } else {
    new_scale = {xform::row_length(xform_in.row[0]), xform::row_length(xform_in.row[1]),
                 xform::row_length(xform_in.row[2])};
  }
  {
    threading::owner_lock_guard guard(owner_thread);
    scale = new_scale;
    transform = rows;
  }
  invalidate_rs_prev_xform_hierarchy();
  if (root_mover) {
    if (root_mover->flags & 1)
      root_mover->flags |= 2;
    else
      root_mover->bind();
  }
  update_once();
}

// ---- attachment math ----

int calc_att_matrix(_matrix<float>& out, const _vec3<float>* scale, const _matrix<float>& parent, int, int keep,
                    const uskeleton::skeleton* skeleton, uint16_t index, const matrix_43T& offset) {
  return calc_att_matrix_impl(out, scale, parent, keep, skeleton, index, offset);
}

int calc_att_matrix(_matrix<double>& out, const _vec3<float>* scale, const _matrix<double>& parent, int, int keep,
                    const uskeleton::skeleton* skeleton, uint16_t index, const matrix_43T& offset) {
  return calc_att_matrix_impl(out, scale, parent, keep, skeleton, index, offset);
}

int calc_att_matrix(_matrix<double>& out, const _vec3<float>* scale, const _matrix<float>& parent, int, int keep,
                    const uskeleton::skeleton* skeleton, uint16_t index, const matrix_43T& offset) {
  return calc_att_matrix_impl(out, scale, parent, keep, skeleton, index, offset);
}

_matrix<float> calc_att_offset(const _matrix<float>& parent_world, const _matrix<float>& point_local,
                               const _matrix<float>& child_world, int normalise_child) {
  _matrix<float> frame;
  xform::multiply(frame, point_local, parent_world);
  _matrix<float> child = child_world;
  if (normalise_child && !xform::rows_unit(child))
    for (int i = 0; i < 3; ++i) xform::set_xyz(child.row[i], xform::normalized(xform::xyz(child.row[i])));
  _matrix<float> inverse;
  if (!xform::inverse(inverse, frame)) {
    log_printf("! hierarchy: the attach frame is singular; the child gets the identity offset");
    return m4f_identity;
  }
  _matrix<float> offset;
  xform::multiply(offset, child, inverse);
  if (!xform::rows_unit(offset)) xform::orthonormalize(offset);
  return offset;
}

uint16_t find_attach_point(const uskeleton::skeleton_value* definition, const str_shared& name) {
  if (!definition || name.size() == 0) return uobject::attach_index_none;
  static constexpr int k_order[uskeleton::skeleton_value::attp_tables] = {0, 2, 1};
  const uint32_t sought = name.handle();
  for (const int t : k_order) {
    const u_vector16<uskeleton::name_id_rec>& table = definition->attach_points[t];
    size_t lo = 0, hi = table.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const uint32_t handle = table[mid].name.handle();
      if (handle == sought) return uint16_t(table[mid].id & ~uskeleton::skeleton_value::attp_flag);
      if (handle < sought)
        lo = mid + 1;
      else
        hi = mid;
    }
  }
  return uobject::attach_index_none;
}

matrix_43T calc_init_att_matrix(const gtl::weak_ptr<uobject>& child, uint16_t child_id,
                                const u_vector<guid>* child_path, uint16_t parent_id,
                                const u_vector<guid>* parent_path, const str_shared& name, const matrix_43T* offset) {
  if (offset) return *offset;
  entity_ref live_child = child.lock();
  if (!live_child && g_entities) live_child = g_entities->e_find(child_id, child_path).lock();
  const entity_ref live_parent = g_entities ? g_entities->e_find(parent_id, parent_path).lock() : entity_ref();
  if (!live_child || !live_parent) return m43f_identity;
  _matrix<float> point = m4f_identity;
  if (name.size() != 0) {
    const uskeleton::skeleton* parent_skeleton = live_parent->skeleton();
    const uint16_t index = find_attach_point(definition_of(parent_skeleton), name);
    if (index == uobject::attach_index_none) return m43f_identity;
    matrix_43T local;
    parent_skeleton->attp_transform(index, local, 1);
    point = xform::from_43T(local);
  }
  return xform::to_43T(calc_att_offset(live_parent->transform, point, live_child->transform, 1));
}

// ---- requests ----

int attach_ids(uint16_t child, const u_vector<guid>* child_path, uint16_t parent, const u_vector<guid>* parent_path,
               const str_shared& name, const matrix_43T* offset, int option1, int option2, int option3, bool root) {
  const matrix_43T initial = calc_init_att_matrix(nullptr, child, child_path, parent, parent_path, name, offset);
  return register_attach(child, child_path, parent, parent_path, name, initial, option1, option2, option3, 0, root);
}

int attach(const gtl::weak_ptr<uobject>& child, const gtl::weak_ptr<uobject>& parent, const str_shared& name,
           const matrix_43T* offset) {
  if (!child.lock() || !parent.lock()) return 0;
  return register_attach(child, id_of(parent), nullptr, name, offset ? *offset : m43f_identity, false);
}

int attach_root(const gtl::weak_ptr<uobject>& child, const gtl::weak_ptr<uobject>& parent, const matrix_43T* offset) {
  if (!child.lock() || !parent.lock()) return 0;
  return register_attach(child, id_of(parent), nullptr, str_shared(), offset ? *offset : m43f_identity, true);
}

int attach_vr(const gtl::weak_ptr<uobject>& child, const matrix_43T* offset, int mode2, int mode3) {
  uobject* view = g_level ? g_level->view_entity() : nullptr;
  const entity_ref live = child.lock();
  if (!view || !live) return 0;
  const uint8_t mode = mode2 ? 2 : mode3 ? 3 : 1;
  matrix_43T initial;
  if (offset)
    initial = *offset;
  else
    initial = xform::to_43T(calc_att_offset(camera_matrix(), m4f_identity, live->transform, 1));
  return register_attach(live->id(), nullptr, view->id(), nullptr, str_shared(), initial, 0, 0, 0, mode, false);
}

int detach(const gtl::weak_ptr<uobject>& entity) { return register_detach_destroy(entity, 0); }

int detach_destroy(const gtl::weak_ptr<uobject>& entity) {
  const entity_ref live = entity.lock();
  return register_detach_destroy(entity, live && live->follows_parent() ? 2 : 1);
}

int reparent_ids(uint16_t child, const u_vector<guid>* child_path, uint16_t parent, const u_vector<guid>* parent_path,
                 int flag) {
  if (!g_entities) return 0;
  if (const entity_ref live = g_entities->e_find(child, child_path).lock()) {
    const entity_ref current = live->parent().lock();
    const entity_ref next = g_entities->e_find(parent, parent_path).lock();
    if (current && current.get() != next.get() &&
        !register_reparent(child, child_path, entities_core::id_none, nullptr, 0))
      return 0;
  }
  return register_reparent(child, child_path, parent, parent_path, flag);
}

int reparent(const gtl::weak_ptr<uobject>& child, const gtl::weak_ptr<uobject>& parent, int flag) {
  return reparent_ids(id_of(child), nullptr, id_of(parent), nullptr, flag);
}

int unparent_ids(uint16_t entity, const u_vector<guid>* path, const _matrix<float>& world) {
  return register_unparent(entity, path, world);
}

int unparent(const gtl::weak_ptr<uobject>& entity, const _matrix<float>& world) {
  return unparent_ids(id_of(entity), nullptr, world);
}
