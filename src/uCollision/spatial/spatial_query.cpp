// The four queries: depth-first walks under the read lock that cull subtrees by node boxes and test entities by their
// spheres. In each node its own entities come first, in list order, then children 0 to 7.
#include <cfloat>
#include <cmath>

#include <immintrin.h>

#include "uCollision/spatial/spatial_db.h"
#include "uCollision/spatial/spatial_internal.h"
#include "uCore/containers/allocators.h"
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

// frustum::test_overlap_aabb for the node walk, four planes per step: each plane's near and far corners are picked by
// its normal's signs with masks instead of branches, and the distances use the same products summed in the same order
// (x, y, z, then d), so every plane gives the same answer as the scalar test. A plane beyond the frustum's count has
// no bit in the mask and changes nothing.
struct box_culler {
  static constexpr uint32_t groups = (frustum_base::max_planes + 3) / 4;
  struct group_rec {
    __m128 x, y, z, d;
    __m128 pos_x, pos_y, pos_z;  // all bits set where the normal's component is positive: the far corner takes max
  };
  group_rec planes[groups];
  uint32_t group_count = 0;

  void init(const frustum& f) {
    const uint32_t count = f.count < frustum_base::max_planes ? f.count : frustum_base::max_planes;
    group_count = (count + 3) / 4;
    alignas(16) float x[groups * 4] = {}, y[groups * 4] = {}, z[groups * 4] = {}, d[groups * 4] = {};
    alignas(16) uint32_t px[groups * 4] = {}, py[groups * 4] = {}, pz[groups * 4] = {};
    for (uint32_t i = 0; i < count; ++i) {
      const frustum_base::fplane& p = f.planes[i];
      x[i] = p.p.x, y[i] = p.p.y, z[i] = p.p.z, d[i] = p.p.d;
      px[i] = (p.code & 4) ? 0u : ~0u;
      py[i] = (p.code & 2) ? 0u : ~0u;
      pz[i] = (p.code & 1) ? 0u : ~0u;
    }
    for (uint32_t g = 0; g < group_count; ++g) {
      group_rec& r = planes[g];
      r.x = _mm_load_ps(x + 4 * g), r.y = _mm_load_ps(y + 4 * g), r.z = _mm_load_ps(z + 4 * g);
      r.d = _mm_load_ps(d + 4 * g);
      r.pos_x = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(px + 4 * g)));
      r.pos_y = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(py + 4 * g)));
      r.pos_z = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(pz + 4 * g)));
    }
  }

  static __m128 pick(__m128 where, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(where, a), _mm_andnot_ps(where, b)); }

  // False when the box is outside a plane still in `mask`; otherwise clears the planes the box is wholly inside.
  bool overlaps(const _aabb3& b, uint32_t& mask) const {
    const __m128 lo_x = _mm_set1_ps(b.min.x), lo_y = _mm_set1_ps(b.min.y), lo_z = _mm_set1_ps(b.min.z);
    const __m128 hi_x = _mm_set1_ps(b.max.x), hi_y = _mm_set1_ps(b.max.y), hi_z = _mm_set1_ps(b.max.z);
    const __m128 zero = _mm_setzero_ps();
    uint32_t outside = 0, not_inside = 0;
    for (uint32_t g = 0; g < group_count; ++g) {
      const group_rec& p = planes[g];
      const __m128 near_d = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.x, pick(p.pos_x, lo_x, hi_x)), _mm_mul_ps(p.y, pick(p.pos_y, lo_y, hi_y))),
                     _mm_mul_ps(p.z, pick(p.pos_z, lo_z, hi_z))),
          p.d);
      const __m128 far_d = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.x, pick(p.pos_x, hi_x, lo_x)), _mm_mul_ps(p.y, pick(p.pos_y, hi_y, lo_y))),
                     _mm_mul_ps(p.z, pick(p.pos_z, hi_z, lo_z))),
          p.d);
      outside |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(near_d, zero))) << (4 * g);
      not_inside |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(far_d, zero))) << (4 * g);
    }
    if (outside & mask) {
      mask = 0;
      return false;
    }
    mask &= not_inside;
    return true;
  }
};

inline _aabb3 node_box(const node* n) {
  _aabb3 b;
  b.min = {af_load(n->box.min.x), af_load(n->box.min.y), af_load(n->box.min.z), 0.0f};
  b.max = {af_load(n->box.max.x), af_load(n->box.max.y), af_load(n->box.max.z), 0.0f};
  return b;
}

struct walker_f {
  const frustum_cb* cb;
  uint32_t mask;
  const frustum* f;
  box_culler culler;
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

  void add(entity* e) {
    if (filter) {  // the filter reads the mask and the sphere, which may lie in two lines
      prefetch(&e->type_mask);
      prefetch(&e->sphere);
    }
    batch[count++] = e;
    if (count == batch_size) deliver();
  }

  void walk(const node* n, uint32_t planes) {
    if (planes && !f->test_overlap_aabb(n->load_box(), planes)) return;
    prefetch_children(n);
    for (entity* e : n->entities) add(e);
    for (const node* c : n->children)
      if (c) walk(c, planes);
  }

  // The same walk in two passes: the nodes are culled level by level into the scratch list, so that every node of a
  // level is being loaded while the ones before it are tested, then the accepted nodes hand over their entities in
  // depth-first order. False, having handed over nothing, when the list cannot be had.
  bool walk_wide(const node* root, uint32_t planes);
  void emit(const struct frustum_scratch& s, uint32_t index);
};

// A thread's list of the nodes one frustum walk reaches, in level order; each accepted node records where its
// children's entries begin. Kept between queries, so a warm thread allocates nothing. Thread-local, so unguarded;
// `busy` sends a query nested in a delegate of the same thread to the plain walk.
struct frustum_scratch {
  struct item {
    const node* n;
    entity* const* entities;
    uint32_t planes;
    uint32_t first_child;
    uint16_t entity_count;
    uint8_t child_count;
    bool culled;
  };
  item* items = nullptr;
  uint32_t capacity = 0;
  bool busy = false;

  ~frustum_scratch() { allocator_t::realloc(items, 0, 16); }

  bool reserve(uint32_t n) {
    if (n <= capacity) return true;
    uint32_t grown = capacity ? capacity : 1024;
    while (grown < n) grown *= 2;
    void* p = allocator_t::realloc(items, size_t{grown} * sizeof(item), 16);
    if (!p) return false;
    items = static_cast<item*>(p);
    capacity = grown;
    return true;
  }
};

thread_local frustum_scratch t_frustum_scratch;

// Starts loading the lines of a node's box (read to cull it) or of its links and entity list (read once it is kept).
inline void prefetch_box(const node* n) {
  prefetch(&n->box.min);
  prefetch(&n->box.max.w);
}
inline void prefetch_body(const node* n) {
  prefetch(&n->children[0]);
  prefetch(&n->children[7]);
  prefetch(&n->entities);
  prefetch(reinterpret_cast<const char*>(n) + sizeof(node) - 1);
}

bool walker_f::walk_wide(const node* root, uint32_t planes) {
  frustum_scratch& s = t_frustum_scratch;
  if (s.busy || !s.reserve(64)) return false;
  s.busy = true;
  // Two cursors over the level-order list: `tested` culls nodes by their boxes (loaded when the node was listed) and
  // starts loading the rest of each node it keeps; `expanded` follows up to `lag` entries behind, reading the kept
  // nodes' links and entity lists and listing their children.
  constexpr uint32_t lag = 16;
  uint32_t used = 1, tested = 0, expanded = 0;
  s.items[0] = {root, nullptr, planes, 0, 0, 0, false};
  for (;;) {
    while (tested < used && tested - expanded < lag) {
      frustum_scratch::item& it = s.items[tested++];
      if (it.planes) {
        uint32_t p = it.planes;
        if (!culler.overlaps(node_box(it.n), p)) {
          it.culled = true;
          continue;
        }
        it.planes = p;
        prefetch_body(it.n);
      }
    }
    if (expanded == tested) break;  // everything listed is tested and expanded
    if (!s.reserve(used + 8)) {
      s.busy = false;
      return false;
    }
    frustum_scratch::item& it = s.items[expanded++];
    if (it.culled) continue;
    const node* n = it.n;
    it.entities = n->entities.data();
    it.entity_count = static_cast<uint16_t>(n->entities.size());
    it.first_child = used;
    for (const node* c : n->children)
      if (c) {
        if (it.planes)
          prefetch_box(c);
        else
          prefetch_body(c);
        s.items[used++] = {c, nullptr, it.planes, 0, 0, 0, false};
      }
    it.child_count = static_cast<uint8_t>(used - it.first_child);
  }
  emit(s, 0);
  s.busy = false;
  return true;
}

void walker_f::emit(const frustum_scratch& s, uint32_t index) {
  const frustum_scratch::item& it = s.items[index];
  if (it.culled) return;
  for (uint32_t k = 0; k < it.entity_count; ++k) add(it.entities[k]);
  for (uint32_t k = 0; k < it.child_count; ++k) emit(s, it.first_child + k);
}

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
  w.culler.init(*f);
  w.filter = (flags & qf_filter) != 0;
  w.limits = viewpoint != nullptr;
  w.viewpoint = viewpoint ? *viewpoint : _vec3<float>{0.0f, 0.0f, 0.0f};
  w.min_size = viewpoint ? min_size : 0.0f;
  w.max_distance = viewpoint ? max_distance : FLT_MAX;
  const uint32_t planes = f->count >= 32 ? 0xFFFFFFFFu : (1u << f->count) - 1u;
  access_rlock();
  if (root && !w.walk_wide(root, planes)) w.walk(root, planes);
  access_runlock();
  if (w.count) w.deliver();
  return w.total;
}

void uSpatialDB::q_nodes(const nodes_cb& cb, uint32_t user) {
  access_rlock();
  if (root) walker_n{&cb}.walk(root, user);
  access_runlock();
}
