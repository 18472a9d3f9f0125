#include "uCollision/mesh/mesh_query.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "uCollision/mesh/bbox_tree.h"
#include "uCollision/mesh/mesh_memory.h"

namespace {

using opcode::aabbno_leaf_node;

constexpr float inf = std::numeric_limits<float>::infinity();

_vec3<float> sub(const _vec3<float>& a, const _vec3<float>& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(const _vec3<float>& a, const _vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
_vec3<float> cross(const _vec3<float>& a, const _vec3<float>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The links still to visit. Its depth never passes the tree's depth plus one; deep trees spill to the heap.
class link_stack {
 public:
  ~link_stack() {
    if (data_ != local_) mesh_memory::release(data_);
  }
  bool push(uint64_t link) {
    if (count_ == capacity_ && !grow()) return false;
    data_[count_++] = link;
    return true;
  }
  bool pop(uint64_t& link) {
    if (!count_) return false;
    link = data_[--count_];
    return true;
  }

 private:
  bool grow() {
    const uint32_t capacity = capacity_ * 2;
    auto* fresh = static_cast<uint64_t*>(mesh_memory::alloc(size_t{capacity} * 8, 8, "mesh_query::stack"));
    if (!fresh) return false;
    for (uint32_t i = 0; i < count_; ++i) fresh[i] = data_[i];
    if (data_ != local_) mesh_memory::release(data_);
    data_ = fresh;
    capacity_ = capacity;
    return true;
  }
  uint64_t local_[128];
  uint64_t* data_ = local_;
  uint32_t count_ = 0;
  uint32_t capacity_ = 128;
};

// Walks the flat tree from its root: a node whose box `enter` refuses is skipped, triangles go to `prim`, and
// `stop` (checked after every triangle) ends the whole walk. Upper side before lower side, depth first.
template <class walker>
void walk(walker& w, const opcode::aabbno_leaf_tree& tree) {
  link_stack todo;
  todo.push(reinterpret_cast<uintptr_t>(&tree.nodes[0]));
  uint64_t link;
  while (todo.pop(link)) {
    if (aabbno_leaf_node::is_triangle(link)) {
      w._prim(aabbno_leaf_node::triangle_of(link));
      if (w.stop()) return;
      continue;
    }
    const aabbno_leaf_node* node = aabbno_leaf_node::node_of(link);
    if (!w.enter(*node)) continue;
    if (!todo.push(node->lower)) return;
    if (aabbno_leaf_node::is_triangle(node->upper)) {
      w._prim(aabbno_leaf_node::triangle_of(node->upper));
      if (w.stop()) return;
    } else if (!todo.push(node->upper)) {
      return;
    }
  }
}

struct mesh_view {
  const uspatial::triangle* tris;
  const _vec3<float>* verts;
};

// Prepares a query: waits for a running build, clears the hits and reports whether there is a tree to walk.
bool begin_query(uspatial::collider* c, MODEL* m, mesh_view& view) {
  if (!c) return false;
  if (m) m->wait_for_build();
  c->hits.clear();
  if (!m) return false;
  const opcode::opcode_model* tree = m->tree_model();
  if (!tree || !tree->flat || !tree->flat->nodes || !tree->flat->node_count) return false;
  view.tris = m->get_tris();
  view.verts = m->get_verts();
  return view.tris && view.verts;
}

}  // namespace

template <uint32_t flags>
class ray_traverser {
  static constexpr bool one_sided = (flags & uspatial::ray_one_sided) != 0;
  static constexpr bool first_hit = (flags & uspatial::ray_first_hit) != 0;
  static constexpr bool nearest = (flags & uspatial::ray_nearest) != 0;

 public:
  ray_traverser(uspatial::collider& c, const mesh_view& mesh, const _vec3<float>& origin, const _vec3<float>& dir,
                float range)
      : c_(c), mesh_(mesh), origin_(origin), dir_(dir), range_(range) {
    inv_ = {1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z};
  }

  void run(const opcode::aabbno_leaf_tree& tree) { walk(*this, tree); }

  // Slab test; a zero direction component gives undefined products, which count as +inf (far) and -inf (near).
  bool enter(const aabbno_leaf_node& n) const {
    float tnear = -inf, tfar = inf;
    slab(n.center.x, n.extents.x, origin_.x, inv_.x, tnear, tfar);
    slab(n.center.y, n.extents.y, origin_.y, inv_.y, tnear, tfar);
    slab(n.center.z, n.extents.z, origin_.z, inv_.z, tnear, tfar);
    return tfar >= 0.0f && tfar >= tnear && tnear <= range_;
  }

  bool stop() const { return first_hit && !c_.hits.empty(); }

  void _prim(uint32_t i) {
    const uspatial::triangle& tri = mesh_.tris[i];
    const _vec3<float>& p0 = mesh_.verts[tri.i0];
    const _vec3<float>& p1 = mesh_.verts[tri.i1];
    const _vec3<float>& p2 = mesh_.verts[tri.i2];
    const _vec3<float> e1 = sub(p1, p0), e2 = sub(p2, p0), s = sub(origin_, p0);
    const _vec3<float> P = cross(dir_, e2);
    const float det = dot(e1, P);
    float t, u, v;
    if constexpr (one_sided) {
      if (det < FLT_EPSILON) return;
      const float uu = dot(s, P);
      if (uu < 0.0f || uu > det) return;
      const _vec3<float> Q = cross(s, e1);
      const float vv = dot(dir_, Q);
      if (vv < 0.0f || uu + vv > det) return;
      t = dot(e2, Q) / det;
      if (t <= 0.0f || t > range_) return;
      u = uu / det;
      v = vv / det;
    } else {
      if (det > -FLT_EPSILON && det < FLT_EPSILON) return;
      const float inv = 1.0f / det;
      u = dot(s, P) * inv;
      if (u < 0.0f || u > 1.0f) return;
      const _vec3<float> Q = cross(s, e1);
      v = dot(dir_, Q) * inv;
      if (v < 0.0f || u + v > 1.0f) return;
      t = dot(e2, Q) * inv;
      if (t <= 0.0f || t > range_) return;
    }
    const mesh_hit hit{{p0, p1, p2}, i, tri.data, t, u, v};
    if constexpr (nearest) {
      if (!c_.hits.empty()) {
        if (!(t < c_.hits[0].t)) return;
        c_.hits[0] = hit;
      } else {
        c_.hits.push_back(hit);
      }
      range_ = t;  // farther nodes and triangles are cut off from now on
    } else {
      c_.hits.push_back(hit);
    }
  }

 private:
  static void slab(float center, float extent, float origin, float inv, float& tnear, float& tfar) {
    const float t1 = (center - extent - origin) * inv;
    const float t2 = (center + extent - origin) * inv;
    const float f = std::fmax(std::isnan(t1) ? inf : t1, std::isnan(t2) ? inf : t2);
    const float n = std::fmin(std::isnan(t1) ? -inf : t1, std::isnan(t2) ? -inf : t2);
    if (f < tfar) tfar = f;
    if (n > tnear) tnear = n;
  }

  uspatial::collider& c_;
  const mesh_view& mesh_;
  const _vec3<float> origin_;
  const _vec3<float> dir_;
  _vec3<float> inv_;
  float range_;
};

template <uint32_t flags>
class box_collider {
  static constexpr bool first_hit = (flags & uspatial::box_first_hit) != 0;
  static constexpr bool exact = (flags & uspatial::box_exact) != 0;

 public:
  box_collider(uspatial::collider& c, const mesh_view& mesh, const _vec3<float>& center, const _vec3<float>& half)
      : c_(c),
        mesh_(mesh),
        min_{center.x - half.x, center.y - half.y, center.z - half.z},
        max_{center.x + half.x, center.y + half.y, center.z + half.z},
        center_(center),
        half_(half) {}

  void run(const opcode::aabbno_leaf_tree& tree) { walk(*this, tree); }

  bool enter(const aabbno_leaf_node& n) const {
    return n.center.x - n.extents.x <= max_.x && n.center.x + n.extents.x >= min_.x &&
           n.center.y - n.extents.y <= max_.y && n.center.y + n.extents.y >= min_.y &&
           n.center.z - n.extents.z <= max_.z && n.center.z + n.extents.z >= min_.z;
  }

  bool stop() const { return first_hit && !c_.hits.empty(); }

  void _prim(uint32_t i) {
    const uspatial::triangle& tri = mesh_.tris[i];
    const _vec3<float>& a0 = mesh_.verts[tri.i0];
    const _vec3<float>& a1 = mesh_.verts[tri.i1];
    const _vec3<float>& a2 = mesh_.verts[tri.i2];
    v_[0] = sub(a0, center_);
    v_[1] = sub(a1, center_);
    v_[2] = sub(a2, center_);
    const float h[3] = {half_.x, half_.y, half_.z};

    // The box's own axes.
    for (int a = 0; a < 3; ++a) {
      const float c0 = comp(v_[0], a), c1 = comp(v_[1], a), c2 = comp(v_[2], a);
      if (std::fmin(c0, std::fmin(c1, c2)) > h[a] || std::fmax(c0, std::fmax(c1, c2)) < -h[a]) return;
    }
    // The triangle's plane.
    const _vec3<float> n = cross(sub(v_[1], v_[0]), sub(v_[2], v_[1]));
    const float d = -dot(n, v_[0]);
    const _vec3<float> vmin{n.x > 0.0f ? -h[0] : h[0], n.y > 0.0f ? -h[1] : h[1], n.z > 0.0f ? -h[2] : h[2]};
    const _vec3<float> vmax{-vmin.x, -vmin.y, -vmin.z};
    if (dot(n, vmin) + d > 0.0f || dot(n, vmax) + d < 0.0f) return;

    if constexpr (exact) {
      // Each box axis crossed with each edge.
      const _vec3<float> edges[3] = {sub(v_[1], v_[0]), sub(v_[2], v_[1]), sub(v_[0], v_[2])};
      for (const _vec3<float>& e : edges) {
        const _vec3<float> axes[3] = {{0.0f, -e.z, e.y}, {e.z, 0.0f, -e.x}, {-e.y, e.x, 0.0f}};
        for (const _vec3<float>& axis : axes) {
          const float p0 = dot(v_[0], axis), p1 = dot(v_[1], axis), p2 = dot(v_[2], axis);
          const float r = std::fabs(axis.x) * h[0] + std::fabs(axis.y) * h[1] + std::fabs(axis.z) * h[2];
          if (std::fmin(p0, std::fmin(p1, p2)) > r || std::fmax(p0, std::fmax(p1, p2)) < -r) return;
        }
      }
    }
    mesh_hit hit{};
    hit.corners[0] = a0;
    hit.corners[1] = a1;
    hit.corners[2] = a2;
    hit.tri = i;
    hit.data = tri.data;
    c_.hits.push_back(hit);
  }

 private:
  static float comp(const _vec3<float>& v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

  uspatial::collider& c_;
  const mesh_view& mesh_;
  const _vec3<float> min_, max_;
  const _vec3<float> center_, half_;
  _vec3<float> v_[3];  // the current triangle's corners relative to the box centre
};

namespace {

template <uint32_t flags>
void run_ray(uspatial::collider& c, const mesh_view& mesh, const opcode::aabbno_leaf_tree& tree,
             const _vec3<float>& origin, const _vec3<float>& dir, float range) {
  ray_traverser<flags> r(c, mesh, origin, dir, range);
  r.run(tree);
}

template <uint32_t flags>
void run_box(uspatial::collider& c, const mesh_view& mesh, const opcode::aabbno_leaf_tree& tree,
             const _vec3<float>& center, const _vec3<float>& half) {
  box_collider<flags> b(c, mesh, center, half);
  b.run(tree);
}

}  // namespace

void ray_query(uspatial::collider* c, MODEL* m, const _vec3<float>* origin, const _vec3<float>* dir, float range) {
  mesh_view mesh{};
  if (!begin_query(c, m, mesh) || !origin || !dir) return;
  const opcode::aabbno_leaf_tree& tree = *m->tree_model()->flat;
  switch (c->ray_flags & 7u) {
    case 0: return run_ray<0>(*c, mesh, tree, *origin, *dir, range);
    case 1: return run_ray<1>(*c, mesh, tree, *origin, *dir, range);
    case 2: return run_ray<2>(*c, mesh, tree, *origin, *dir, range);
    case 3: return run_ray<3>(*c, mesh, tree, *origin, *dir, range);
    case 4: return run_ray<4>(*c, mesh, tree, *origin, *dir, range);
    case 5: return run_ray<5>(*c, mesh, tree, *origin, *dir, range);
    case 6: return run_ray<6>(*c, mesh, tree, *origin, *dir, range);
    default: return run_ray<7>(*c, mesh, tree, *origin, *dir, range);
  }
}

void box_query(uspatial::collider* c, MODEL* m, const _vec3<float>* center, const _vec3<float>* half) {
  mesh_view mesh{};
  if (!begin_query(c, m, mesh) || !center || !half) return;
  const opcode::aabbno_leaf_tree& tree = *m->tree_model()->flat;
  switch (c->box_flags & (uspatial::box_exact | uspatial::box_first_hit)) {
    case 0: return run_box<0>(*c, mesh, tree, *center, *half);
    case uspatial::box_first_hit: return run_box<uspatial::box_first_hit>(*c, mesh, tree, *center, *half);
    case uspatial::box_exact: return run_box<uspatial::box_exact>(*c, mesh, tree, *center, *half);
    default:
      return run_box<uspatial::box_exact | uspatial::box_first_hit>(*c, mesh, tree, *center, *half);
  }
}
