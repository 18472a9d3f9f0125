// Where grip points of an entity lie for the IK of the characters that reach for it, the surface points of its box
// that the AI aims at, and whether two entities are really close.
#include "dErazud/engine/engine.h"
#include "dErazud/network/network.h"
#include "dErazud/object/entity_overlap.h"
#include "dErazud/object/hierarchy.h"
#include "dErazud/object/uobject.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/math/aabb.h"
#include "uCore/math/xform.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

float distance2(const _vector& target, const _matrix<float>& m) {
  const float dx = target.x - m.row[3].x, dy = target.y - m.row[3].y, dz = target.z - m.row[3].z;
  return dx * dx + dy * dy + dz * dz;
}

gtl::weak_ptr<uobject> self_of(const uobject* entity) { return gtl::weak_ptr<uobject>(const_cast<uobject*>(entity)); }

// The long axis of a surface box of half sizes h: x when strictly the longest, else y unless z is longer by more than
// 0.2, else z.
int long_axis(const float* h) {
  if (h[0] > h[1] && h[0] > h[2]) return 0;
  if (h[1] >= h[0] && h[1] > h[2] - 0.2f) return 1;
  return 2;
}

}  // namespace

int uobject::ik_world_attp(uint16_t index, int second, _matrix<float>& out) const {
  uskeleton::skeleton* sk = skeleton();
  if (!sk) return 0;
  matrix_43T local;
  if (!sk->attp_transform_nodeadlock(index, local, 1, second)) return 0;
  _matrix<float> frame;
  calc_xform(frame);
  xform::multiply(out, xform::from_43T(local), frame);
  return 1;
}

int uobject::ik_object_xform(_matrix<float>& out, gtl::weak_ptr<uobject>& owner, const str_shared& name,
                             const _vector& target, float max_dist2, uint8_t type) const {
  uskeleton::skeleton* sk = model ? skeleton() : nullptr;
  if (!sk) return 0;
  const uint16_t index = find_attach_point(sk->definition(), name);
  if (index != attach_index_none) {
    _matrix<float> t;
    if (!ik_world_attp(index, type == ik_second_matrix, t)) return 0;
    if (distance2(target, t) > max_dist2) return ik_children_attp_xform(out, owner, name, target, max_dist2, type);
    out = t;
    owner = self_of(this);
    return 1;
  }
  if (type >= 1 && type <= 3) return ik_children_attp_xform(out, owner, name, target, max_dist2, type);
  if (type != ik_partial_name) return 0;
  int failed = 0;
  const int found = ik_object_xform_calc(out, name, target, max_dist2, type, failed);
  if (failed) return 0;
  if (!found) return ik_children_attp_xform(out, owner, name, target, max_dist2, type);
  owner = self_of(this);
  return 1;
}

int uobject::ik_object_xform_calc(_matrix<float>& out, const str_shared& part, const _vector& target, float max_dist2,
                                  uint8_t type, int& failed) const {
  uskeleton::skeleton* sk = model ? skeleton() : nullptr;
  const uskeleton::skeleton_value* def = sk ? sk->definition() : nullptr;
  if (!def) return 0;
  uskeleton::skeleton_value::attp_list found;
  if (def->slow_attp_substr(part, found) == 0) return 0;
  for (size_t i = 0; i < found.size(); ++i) {
    _matrix<float> t;
    if (!ik_world_attp(found[i].index, type == ik_second_matrix, t)) {
      failed = 1;
      return 0;
    }
    if (distance2(target, t) <= max_dist2) {
      out = t;
      return 1;
    }
  }
  return 0;
}

int uobject::ik_children_attp_xform(_matrix<float>& out, gtl::weak_ptr<uobject>& owner, const str_shared& name,
                                    const _vector& target, float max_dist2, uint8_t type) const {
  for (size_t i = 0; i < children.size(); ++i)
    if (gtl::intrusive_ptr<uobject> child = children[i].lock())
      if (child->ik_object_xform(out, owner, name, target, max_dist2, type)) return 1;
  return 0;
}

void uobject::calc_xform(_matrix<float>& out) const { out = transform; }

int uobject::ignore_ground_lock_ik() const { return net_core::client_mark.load(std::memory_order_relaxed) ? 1 : 0; }

int uobject::ik_attp_xform(_matrix<float>& out, uint16_t index, const _vector& target, float max_dist2, int& failed,
                           int second) const {
  _matrix<float> t;
  if (!ik_world_attp(index, second, t)) {
    failed = 1;
    return 0;
  }
  if (distance2(target, t) > max_dist2) return 0;
  out = t;
  return 1;
}

int uobject::surface_xform_coef(float& side, float& along, int mode) const {
  (void)mode;
  side = 1.f;
  along = 1.f;
  return 1;
}

_vec3<float> uobject::surface_point(const _vec3<float>& dir, int mode) const {
  const _vec3<float> centre = aabb::middle(bounding_box);
  const float c[3] = {centre.x, centre.y, centre.z};
  const float h[3] = {0.45f * (bounding_box.max.x - bounding_box.min.x), 0.45f * (bounding_box.max.y - bounding_box.min.y),
                      0.45f * (bounding_box.max.z - bounding_box.min.z)};
  float side = 1.f, along = 1.f;
  surface_xform_coef(side, along, mode);
  const int axis = long_axis(h);
  const float d[3] = {dir.x, dir.y, dir.z};
  float p[3];
  for (int i = 0; i < 3; ++i)
    p[i] = c[i] + (i == axis ? (1.f - along) * h[i] + d[i] * h[i] * along : d[i] * h[i] * side);
  return {p[0], p[1], p[2]};
}

void uobject::surface_xform(_matrix<float>& out, int mode) const {
  const _vec3<float> centre = aabb::middle(bounding_box);
  float c[3] = {centre.x, centre.y, centre.z};
  const float h[3] = {0.45f * (bounding_box.max.x - bounding_box.min.x), 0.45f * (bounding_box.max.y - bounding_box.min.y),
                      0.45f * (bounding_box.max.z - bounding_box.min.z)};
  float side = 1.f, along = 1.f;
  surface_xform_coef(side, along, mode);
  const int axis = long_axis(h);
  out = m4f_zero;
  out.row[0].x = h[0] * (axis == 0 ? along : side);
  out.row[1].y = h[1] * (axis == 1 ? along : side);
  out.row[2].z = h[2] * (axis == 2 ? along : side);
  c[axis] += (1.f - along) * h[axis];
  out.row[3] = {c[0], c[1], c[2], 1.f};
}

int uobject::object_is_really_close(const gtl::weak_ptr<uobject>& other, float margin) const {
  const gtl::intrusive_ptr<uobject> peer = other.lock();
  if (!peer) return 0;
  if (!aabb_intersect(*this, *peer, margin) || !obb_intersect(*this, *peer, margin)) return 0;
  return engine.engine_state.load(std::memory_order_acquire) == es_running ? 1 : 0;
}
