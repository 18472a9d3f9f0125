// The four queries: depth-first walks under the read lock that cull subtrees by node boxes and test entities by their
// spheres. In each node its own entities come first, in list order, then children 0 to 7.
#include <cfloat>
#include <cmath>

#include "uCollision/spatial/spatial_db.h"
#include "uCollision/spatial/spatial_internal.h"
#include "uCore/math/frustum.h"

using namespace uspatial;
using namespace uspatial::detail;

namespace {

constexpr uint32_t batch_size = 128;

inline void prefetch(const void* p) { __builtin_prefetch(p); }

// Starts loading the children's boxes and lists while the node's own entities are handled.
inline void prefetch_children(const node* n) {
  for (const node* c : n->children)
    if (c) {
      prefetch(c);
      prefetch(&c->box);
      prefetch(&c->entities);
    }
}

inline bool mask_all(const entity* e, uint32_t mask) {
  return (e->type_mask.load(std::memory_order_relaxed) & mask) == mask;
}

// ---------------------------------------------------------------------------------------------------------------------
// Box

struct walker {
  const box_cb* cb;
  uint32_t mask;
  _aabb3 query;

  bool overlaps(const _aabb3& b) const {
    return b.max.x >= query.min.x && b.min.x <= query.max.x && b.max.y >= query.min.y && b.min.y <= query.max.y &&
           b.max.z >= query.min.z && b.min.z <= query.max.z;
  }

  void walk(const node* n) const {
    if (!overlaps(n->load_box())) return;
    prefetch_children(n);
    entity* const* list = n->entities.data();
    const uint32_t count = static_cast<uint32_t>(n->entities.size());
    for (uint32_t i = 0; i < count; ++i) {
      if (i + 7 < count) prefetch(list[i + 7]);
      entity* e = list[i];
      if (!mask_all(e, mask)) continue;
      const _sphere s = e->load_sphere();
      if (sphere_valid(s) && overlaps(sphere_box(s))) (*cb)(e);
    }
    for (const node* c : n->children)
      if (c) walk(c);
  }
};

// ---------------------------------------------------------------------------------------------------------------------
// Ray

// The segment from `origin` along the unit `dir`, `range` long, against a sphere.
bool ray_accepts(const _sphere& s, const _vec3<float>& o, const _vec3<float>& d, float range) {
  if (!sphere_valid(s)) return false;
  const float mx = o.x - s.x, my = o.y - s.y, mz = o.z - s.z;
  const float c = mx * mx + my * my + mz * mz - s.r * s.r;
  if (c < 0.0f) return true;  // starts inside
  const float b = mx * d.x + my * d.y + mz * d.z;
  if (b >= 0.0f || b * b < c) return false;
  const float p_plus = range * range + 2.0f * b * range + c;
  const float p_minus = range * range - 2.0f * b * range + c;
  if (p_plus * p_minus <= 0.0f) return true;
  return !(range <= -b || p_minus <= 0.0f);
}

struct ray_walker {
  const ray_cb* cb;
  uint32_t mask;
  _vec3<float> origin, dir, inv;
  float range;
  bool immediate;
  bool stopped = false;
  entity* batch[batch_size];
  uint16_t count = 0;

  // Slab test; an axis whose products are undefined (zero direction, origin on a face) does not limit.
  static void axis(float lo, float hi, float o, float inv, float& tnear, float& tfar) {
    const float t1 = (lo - o) * inv, t2 = (hi - o) * inv;
    float nearv, farv;
    if (std::isnan(t1) || std::isnan(t2)) {
      nearv = -INFINITY;
      farv = INFINITY;
    } else {
      nearv = t1 < t2 ? t1 : t2;
      farv = t1 < t2 ? t2 : t1;
    }
    if (nearv > tnear) tnear = nearv;
    if (farv < tfar) tfar = farv;
  }

  bool visits(const _aabb3& b) const {
    float tnear = -INFINITY, tfar = INFINITY;
    axis(b.min.x, b.max.x, origin.x, inv.x, tnear, tfar);
    axis(b.min.y, b.max.y, origin.y, inv.y, tnear, tfar);
    axis(b.min.z, b.max.z, origin.z, inv.z, tnear, tfar);
    return tfar >= 0.0f && tfar >= tnear && tnear <= range;
  }

  bool accepts(const entity* e) const { return mask_all(e, mask) && ray_accepts(e->load_sphere(), origin, dir, range); }

  // Tests the buffered entities, then hands the accepted ones over in buffer order.
  void flush() {
    for (uint32_t i = 0; i < count; ++i) {
      if (i + 6 < count) prefetch(batch[i + 6]);
      if (!accepts(batch[i])) batch[i] = nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
      if (batch[i]) (*cb)(batch[i]);
    count = 0;
  }

  void walk(const node* n) {
    if (!visits(n->load_box())) return;
    prefetch_children(n);
    entity* const* list = n->entities.data();
    const uint32_t n_count = static_cast<uint32_t>(n->entities.size());
    for (uint32_t i = 0; i < n_count; ++i) {
      if (immediate) {
        if (i + 6 < n_count) prefetch(list[i + 6]);
        if (accepts(list[i]) && (*cb)(list[i])) {
          stopped = true;
          return;
        }
      } else {
        batch[count++] = list[i];
        if (count == batch_size) flush();
      }
    }
    for (const node* c : n->children) {
      if (c) walk(c);
      if (stopped) return;
    }
  }
};

// ---------------------------------------------------------------------------------------------------------------------
// Frustum

struct walker_f {
  const frustum_cb* cb;
  uint32_t mask;
  const frustum* f;
  bool filter;
  bool limits;
  _vec3<float> viewpoint;
  float min_size, max_distance;
  uint32_t total = 0;
  entity* batch[batch_size];
  uint16_t count = 0;

  bool accepts(const entity* e) const {
    if (!(e->type_mask.load(std::memory_order_relaxed) & mask)) return false;
    const _sphere s = e->load_sphere();
    if (!sphere_valid(s) || !f->test_overlap_sphere(s)) return false;
    if (!limits) return true;
    const float dx = s.x - viewpoint.x, dy = s.y - viewpoint.y, dz = s.z - viewpoint.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (s.r * s.r / (d2 + 0.00001f) < min_size) return false;
    return !(std::sqrt(d2) - s.r > max_distance);
  }

  void deliver() {
    uint32_t out = count;
    if (filter) {
      out = 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (i + 6 < count) prefetch(batch[i + 6]);
        entity* e = batch[i];
        batch[i] = nullptr;
        if (accepts(e)) batch[out++] = e;
      }
    }
    total += out;
    (*cb)(batch, out);
    count = 0;
  }

  void walk(const node* n, uint32_t planes) {
    if (planes && !f->test_overlap_aabb(n->load_box(), planes)) return;
    prefetch_children(n);
    for (entity* e : n->entities) {
      batch[count++] = e;
      if (count == batch_size) deliver();
    }
    for (const node* c : n->children)
      if (c) walk(c, planes);
  }
};

// ---------------------------------------------------------------------------------------------------------------------
// Nodes

struct walker_n {
  const nodes_cb* cb;

  void walk(node* n, uint32_t user) const {
    const _aabb3 box = n->load_box();
    if (!(*cb)(box, user, n->entities.data(), static_cast<uint32_t>(n->entities.size()))) return;
    for (node* c : n->children)
      if (c) walk(c, user);
  }
};

}  // namespace

int uSpatialDB::q_box(const box_cb& cb, uint32_t flags, uint32_t mask, const _vec3<float>& center,
                      const _vec3<float>& half) {
  access_rlock();
  if (!(flags & qf_skip) && root) {
    walker w{&cb, mask, {}};
    w.query.min = {center.x - half.x, center.y - half.y, center.z - half.z, 0.0f};
    w.query.max = {center.x + half.x, center.y + half.y, center.z + half.z, 0.0f};
    w.walk(root);
  }
  access_runlock();
  return 0;
}

int uSpatialDB::q_ray(const ray_cb& cb, uint32_t flags, uint32_t mask, const _vec3<float>& origin,
                      const _vec3<float>& dir, float range) {
  if ((flags & (qf_skip | qf_ray_skip)) == (qf_skip | qf_ray_skip)) return 0;
  ray_walker w;
  w.cb = &cb;
  w.mask = mask;
  w.origin = origin;
  w.dir = dir;
  w.inv = {1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z};
  w.range = range;
  w.immediate = (flags & qf_skip) != 0;
  access_rlock();
  if (root) w.walk(root);
  access_runlock();
  if (w.immediate) return w.stopped ? 1 : 0;
  if (w.count) w.flush();
  return 0;
}

uint32_t uSpatialDB::q_frustum(const frustum_cb& cb, uint32_t flags, uint32_t mask, const frustum* f,
                               const _vec3<float>* viewpoint, float min_size, float max_distance) {
  if (!f) return 0;
  walker_f w;
  w.cb = &cb;
  w.mask = mask;
  w.f = f;
  w.filter = (flags & qf_filter) != 0;
  w.limits = viewpoint != nullptr;
  w.viewpoint = viewpoint ? *viewpoint : _vec3<float>{0.0f, 0.0f, 0.0f};
  w.min_size = viewpoint ? min_size : 0.0f;
  w.max_distance = viewpoint ? max_distance : FLT_MAX;
  const uint32_t planes = f->count >= 32 ? 0xFFFFFFFFu : (1u << f->count) - 1u;
  access_rlock();
  if (root) w.walk(root, planes);
  access_runlock();
  if (w.count) w.deliver();
  return w.total;
}

void uSpatialDB::q_nodes(const nodes_cb& cb, uint32_t user) {
  access_rlock();
  if (root) walker_n{&cb}.walk(root, user);
  access_runlock();
}
