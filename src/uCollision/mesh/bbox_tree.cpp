#include "uCollision/mesh/bbox_tree.h"

#include <cfloat>
#include <cstring>
#include <utility>

#include "uCollision/mesh/mesh_memory.h"

namespace opcode {

namespace {

float axis_of(const _vec3<float>& v, uint32_t axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// Moves every primitive whose centre lies strictly above `split` to the front; returns how many moved.
uint32_t partition(const aabbtree_builder& builder, uint32_t* prims, uint32_t count, uint32_t axis, float split) {
  uint32_t positives = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (builder.get_splitting_value(prims[i], axis) > split) {
      const uint32_t t = prims[i];
      prims[i] = prims[positives];
      prims[positives] = t;
      ++positives;
    }
  }
  return positives;
}

// x unless y is strictly larger, then z when strictly larger than that.
uint32_t largest_axis(const float v[3]) {
  uint32_t axis = v[1] > v[0] ? 1u : 0u;
  if (v[2] > v[axis]) axis = 2;
  return axis;
}

// The axis of the box's largest extent (as largest_axis picks it).
uint32_t largest_box_axis(const meshmerizer::AABB& box) {
  const float e[3] = {(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                      (box.max.z - box.min.z) * 0.5f};
  return largest_axis(e);
}

// The axes by decreasing extent of the box; a stable sort of three, so ties keep x before y before z.
void axes_by_extent(const meshmerizer::AABB& box, uint32_t (&order)[3]) {
  const float e[3] = {(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                      (box.max.z - box.min.z) * 0.5f};
  order[0] = 0;
  order[1] = 1;
  order[2] = 2;
  for (uint32_t i = 1; i < 3; ++i)
    for (uint32_t j = i; j > 0 && e[order[j]] > e[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
}

// Ends a split of the `count` primitives at `prims`, `positives` of them on the first side: a split that leaves a side
// empty falls back to halves when the rules allow it, then two children come from the builder's pool. False, with
// nothing taken, when the split fails or the pool is out of nodes.
bool take_children(aabbtree_builder* builder, uint32_t rules, uint32_t* prims, uint32_t count, uint32_t positives,
                   aabbtree_node*& upper, aabbtree_node*& lower) {
  if (positives == 0 || positives == count) {
    if (!(rules & split_complete)) return false;
    ++builder->fallback_count;
    positives = count / 2;
  }
  aabbtree_node* first = builder->take_node();
  if (!first) return false;
  aabbtree_node* second = builder->take_node();
  if (!second) {
    builder->give_node(first);
    return false;
  }
  builder->node_count += 2;
  first->prims = prims;
  first->prim_count = positives;
  second->prims = prims + positives;
  second->prim_count = count - positives;
  upper = first;
  lower = second;
  return true;
}

}  // namespace

// ---- builder and its node pool ----

aabbtree_builder::~aabbtree_builder() {
  for (uint32_t i = 0; i < block_count_; ++i) mesh_memory::release(blocks_[i]);
  if (blocks_ != blocks_inline_) mesh_memory::release(blocks_);
}

float aabbtree_builder::get_splitting_value_ex(const uint32_t*, uint32_t, const meshmerizer::AABB& box,
                                               uint32_t axis) const {
  return (axis_of(box.min, axis) + axis_of(box.max, axis)) * 0.5f;
}

aabbtree_node* aabbtree_builder::take_node() {
  threading::scoped_lock<threading::spin_lock> hold(pool_lock_);
  if (!free_list_) {
    if (block_count_ == block_capacity_) {
      const uint32_t capacity = block_capacity_ * 2;
      auto** grown = static_cast<aabbtree_node**>(
          mesh_memory::alloc(capacity * sizeof(aabbtree_node*), 8, "opcode::node_blocks"));
      if (!grown) return nullptr;
      std::memcpy(grown, blocks_, block_count_ * sizeof(aabbtree_node*));
      if (blocks_ != blocks_inline_) mesh_memory::release(blocks_);
      blocks_ = grown;
      block_capacity_ = capacity;
    }
    auto* block =
        static_cast<aabbtree_node*>(mesh_memory::alloc(pool_block_nodes * sizeof(aabbtree_node), 8, "opcode::nodes"));
    if (!block) return nullptr;
    blocks_[block_count_++] = block;
    // Chained in address order, so nodes are handed out in the order they lie in the block.
    free_node* next = nullptr;
    for (uint32_t i = pool_block_nodes; i-- > 0;) next = ::new (static_cast<void*>(block + i)) free_node{next};
    free_list_ = next;
  }
  free_node* f = free_list_;
  free_list_ = f->next;
  return ::new (static_cast<void*>(f)) aabbtree_node();
}

void aabbtree_builder::give_node(aabbtree_node* node) {
  threading::scoped_lock<threading::spin_lock> hold(pool_lock_);
  free_list_ = ::new (static_cast<void*>(node)) free_node{free_list_};
}

// ---- generic tree ----

void aabbtree_node::destroy(aabbtree_builder* builder) {
  // Walks the subtree with the children's own link fields as the to-do list, so no extra memory is needed.
  aabbtree_node* todo = nullptr;
  auto push = [&todo](aabbtree_node* n) {
    if (!n) return;
    n->prims = reinterpret_cast<uint32_t*>(todo);
    todo = n;
  };
  push(upper);
  push(lower);
  upper = lower = nullptr;
  while (todo) {
    aabbtree_node* n = todo;
    todo = reinterpret_cast<aabbtree_node*>(n->prims);
    push(n->upper);
    push(n->lower);
    builder->give_node(n);
  }
  prims = nullptr;
  prim_count = 0;
}

bool aabbtree_node::subdivide(aabbtree_builder* builder) {
  const uint32_t count = prim_count;
  if (count <= 1 || count <= builder->leaf_size) return false;
  const uint32_t rules = builder->split_rules;

  uint32_t positives = 0;
  if (rules & split_largest_box) {
    const uint32_t axis = largest_box_axis(box);
    positives = partition(*builder, prims, count, axis, builder->get_splitting_value_ex(prims, count, box, axis));
  } else if (rules & split_largest_variance) {
    double mean[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t a = 0; a < 3; ++a) mean[a] += builder->get_splitting_value(prims[i], a);
    for (double& m : mean) m /= count;
    double var[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t a = 0; a < 3; ++a) {
        const double d = builder->get_splitting_value(prims[i], a) - mean[a];
        var[a] += d * d;
      }
    const float v[3] = {float(var[0] / (count - 1)), float(var[1] / (count - 1)), float(var[2] / (count - 1))};
    const uint32_t axis = largest_axis(v);
    positives = partition(*builder, prims, count, axis, builder->get_splitting_value_ex(prims, count, box, axis));
  } else if (rules & split_balanced) {
    float cost[3];
    for (uint32_t a = 0; a < 3; ++a) {
      const uint32_t p = partition(*builder, prims, count, a, builder->get_splitting_value_ex(prims, count, box, a));
      const float ratio = float(p) / float(count);
      cost[a] = (ratio - 0.5f) * (ratio - 0.5f);
    }
    uint32_t axis = cost[1] < cost[0] ? 1u : 0u;
    if (cost[2] < cost[axis]) axis = 2;
    positives = partition(*builder, prims, count, axis, builder->get_splitting_value_ex(prims, count, box, axis));
  } else if (rules & split_best_axis) {
    uint32_t order[3];
    axes_by_extent(box, order);
    for (uint32_t axis : order) {
      positives = partition(*builder, prims, count, axis, builder->get_splitting_value_ex(prims, count, box, axis));
      if (positives > 0 && positives < count) break;
    }
  } else if (rules & split_half) {
    positives = count / 2;
  } else {
    return false;
  }

  return take_children(builder, rules, prims, count, positives, upper, lower);
}

void aabbtree_node::_build_hierarchy(aabbtree_builder* builder) {
  // Depth first, first child before second, with a stack from the heap: a tree may be as deep as it has primitives,
  // which is too deep for recursion on the build thread's 1 MiB stack. The stack never holds more than the primitive
  // count plus one.
  const uint32_t capacity = prim_count + 1;
  auto** stack =
      static_cast<aabbtree_node**>(mesh_memory::alloc(capacity * sizeof(aabbtree_node*), 8, "opcode::build_stack"));
  if (!stack) {
    builder->compute_global_box(prims, prim_count, box);
    return;  // a leaf with several primitives: the tree is incomplete and the flat build refuses it
  }
  uint32_t top = 0;
  stack[top++] = this;
  while (top) {
    aabbtree_node* n = stack[--top];
    builder->compute_global_box(n->prims, n->prim_count, n->box);
    if (n->subdivide(builder)) {
      stack[top++] = n->lower;
      stack[top++] = n->upper;
    }
  }
  mesh_memory::release(stack);
}

aabbtree::~aabbtree() { mesh_memory::release(indices); }

bool aabbtree::build(aabbtree_builder* builder) {
  if (!builder || builder->prim_count == 0) return false;
  builder->node_count = 1;
  builder->fallback_count = 0;
  mesh_memory::release(indices);
  indices = static_cast<uint32_t*>(mesh_memory::alloc(size_t{builder->prim_count} * 4, 8, "opcode::indices"));
  if (!indices) return false;
  for (uint32_t i = 0; i < builder->prim_count; ++i) indices[i] = i;
  prims = indices;
  prim_count = builder->prim_count;
  _build_hierarchy(builder);
  node_count = builder->node_count;
  return true;
}

// ---- triangle builder ----

void aabbtree_of_triangles_builder::compute_global_box(const uint32_t* list, uint32_t count,
                                                       meshmerizer::AABB& out) const {
  if (!count || !list) return;
  meshmerizer::AABB b{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
  for (uint32_t i = 0; i < count; ++i) {
    const meshmerizer::indexed_triangle& t = tris[list[i]];
    for (uint32_t c = 0; c < 3; ++c) {
      const _vec3<float>& p = verts[t.v[c]];
      b.add(meshmerizer::AABB{p, p});
    }
  }
  out = b;
}

float aabbtree_of_triangles_builder::get_splitting_value(uint32_t prim, uint32_t axis) const {
  const meshmerizer::indexed_triangle& t = tris[prim];
  return (axis_of(verts[t.v[0]], axis) + axis_of(verts[t.v[1]], axis) + axis_of(verts[t.v[2]], axis)) * 0.33333334f;
}

float aabbtree_of_triangles_builder::get_splitting_value_ex(const uint32_t* list, uint32_t count,
                                                            const meshmerizer::AABB& b, uint32_t axis) const {
  if (!(split_rules & split_geom_center) || !count)
    return aabbtree_builder::get_splitting_value_ex(list, count, b, axis);
  double sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const meshmerizer::indexed_triangle& t = tris[list[i]];
    sum += double(axis_of(verts[t.v[0]], axis)) + axis_of(verts[t.v[1]], axis) + axis_of(verts[t.v[2]], axis);
  }
  return float(sum / (3.0 * count));
}

// ---- triangle tree from precomputed records ----

namespace {

// One triangle as the splits see it: its centre (as get_splitting_value gives it), its index, its bounds and its
// vertex-coordinate sums (as get_splitting_value_ex adds them). Records are swapped along with the index array.
struct tri_rec {
  float centre[3];
  uint32_t index;
  float lo[3];
  float hi[3];
  double sum[3];
};

uint32_t partition_recs(tri_rec* recs, uint32_t count, uint32_t axis, float split) {
  uint32_t positives = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (recs[i].centre[axis] > split) {
      if (i != positives) std::swap(recs[i], recs[positives]);
      ++positives;
    }
  }
  return positives;
}

// Box of the run, and the sums of the centres and vertex coordinates in run order (doubles, as the virtual builder
// adds them).
void scan_recs(const tri_rec* recs, uint32_t count, meshmerizer::AABB& box, double centre_sum[3], double vert_sum[3]) {
  meshmerizer::AABB b{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
  double c0 = 0, c1 = 0, c2 = 0, s0 = 0, s1 = 0, s2 = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const tri_rec& r = recs[i];
    b.add(meshmerizer::AABB{{r.lo[0], r.lo[1], r.lo[2]}, {r.hi[0], r.hi[1], r.hi[2]}});
    c0 += r.centre[0];
    c1 += r.centre[1];
    c2 += r.centre[2];
    s0 += r.sum[0];
    s1 += r.sum[1];
    s2 += r.sum[2];
  }
  box = b;
  centre_sum[0] = c0, centre_sum[1] = c1, centre_sum[2] = c2;
  vert_sum[0] = s0, vert_sum[1] = s1, vert_sum[2] = s2;
}

struct tri_splitter {
  aabbtree_builder* builder;
  bool geom_center;

  float split_value(const tri_rec* recs, uint32_t count, const meshmerizer::AABB& box, uint32_t axis) const {
    if (!geom_center) return (axis_of(box.min, axis) + axis_of(box.max, axis)) * 0.5f;
    double sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += recs[i].sum[axis];
    return float(sum / (3.0 * count));
  }

  // subdivide() over records; `recs` is the node's run, parallel to its prims.
  bool subdivide(aabbtree_node* n, tri_rec* recs, const double centre_sum[3], const double vert_sum[3]) const {
    const uint32_t count = n->prim_count;
    if (count <= 1 || count <= builder->leaf_size) return false;
    const uint32_t rules = builder->split_rules;
    const meshmerizer::AABB& box = n->box;

    uint32_t positives = 0;
    if (rules & split_largest_box) {
      const uint32_t axis = largest_box_axis(box);
      positives = partition_recs(recs, count, axis, split_value(recs, count, box, axis));
    } else if (rules & split_largest_variance) {
      double mean[3] = {centre_sum[0], centre_sum[1], centre_sum[2]};
      for (double& m : mean) m /= count;
      double v0 = 0, v1 = 0, v2 = 0;  // scalars, so the three sums stay in registers
      for (uint32_t i = 0; i < count; ++i) {
        const double d0 = recs[i].centre[0] - mean[0], d1 = recs[i].centre[1] - mean[1],
                     d2 = recs[i].centre[2] - mean[2];
        v0 += d0 * d0;
        v1 += d1 * d1;
        v2 += d2 * d2;
      }
      const float v[3] = {float(v0 / (count - 1)), float(v1 / (count - 1)), float(v2 / (count - 1))};
      const uint32_t axis = largest_axis(v);
      // The run is still in scan order, so the scan's vertex sum is the one split_value would add up.
      const float split = geom_center ? float(vert_sum[axis] / (3.0 * count)) : split_value(recs, count, box, axis);
      positives = partition_recs(recs, count, axis, split);
    } else if (rules & split_balanced) {
      float cost[3];
      for (uint32_t a = 0; a < 3; ++a) {
        const uint32_t p = partition_recs(recs, count, a, split_value(recs, count, box, a));
        const float ratio = float(p) / float(count);
        cost[a] = (ratio - 0.5f) * (ratio - 0.5f);
      }
      uint32_t axis = cost[1] < cost[0] ? 1u : 0u;
      if (cost[2] < cost[axis]) axis = 2;
      positives = partition_recs(recs, count, axis, split_value(recs, count, box, axis));
    } else if (rules & split_best_axis) {
      uint32_t order[3];
      axes_by_extent(box, order);
      for (uint32_t axis : order) {
        positives = partition_recs(recs, count, axis, split_value(recs, count, box, axis));
        if (positives > 0 && positives < count) break;
      }
    } else if (rules & split_half) {
      positives = count / 2;
    } else {
      return false;
    }

    return take_children(builder, rules, n->prims, count, positives, n->upper, n->lower);
  }
};

}  // namespace

bool aabbtree::build_triangles(aabbtree_of_triangles_builder* builder) {
  if (!builder || builder->prim_count == 0 || !builder->tris || !builder->verts) return false;
  const uint32_t n = builder->prim_count;
  auto* recs = static_cast<tri_rec*>(mesh_memory::alloc(size_t{n} * sizeof(tri_rec), 16, "opcode::tri_records"));
  auto** stack =
      recs ? static_cast<aabbtree_node**>(mesh_memory::alloc((size_t{n} + 1) * sizeof(aabbtree_node*), 8,
                                                              "opcode::build_stack"))
           : nullptr;
  if (!stack) {
    mesh_memory::release(recs);
    return build(builder);  // the plain build needs less memory
  }
  builder->node_count = 1;
  builder->fallback_count = 0;
  mesh_memory::release(indices);
  indices = static_cast<uint32_t*>(mesh_memory::alloc(size_t{n} * 4, 8, "opcode::indices"));
  if (!indices) {
    mesh_memory::release(stack);
    mesh_memory::release(recs);
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const meshmerizer::indexed_triangle& t = builder->tris[i];
    const _vec3<float>&p0 = builder->verts[t.v[0]], &p1 = builder->verts[t.v[1]], &p2 = builder->verts[t.v[2]];
    tri_rec& r = recs[i];
    r.index = i;
    // Grown corner by corner from the empty box, as compute_global_box does, so a NaN corner is skipped alike.
    meshmerizer::AABB b{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
    b.add(meshmerizer::AABB{p0, p0});
    b.add(meshmerizer::AABB{p1, p1});
    b.add(meshmerizer::AABB{p2, p2});
    for (uint32_t a = 0; a < 3; ++a) {
      const float x0 = axis_of(p0, a), x1 = axis_of(p1, a), x2 = axis_of(p2, a);
      r.centre[a] = (x0 + x1 + x2) * 0.33333334f;
      r.sum[a] = double(x0) + x1 + x2;
      r.lo[a] = axis_of(b.min, a);
      r.hi[a] = axis_of(b.max, a);
    }
  }
  prims = indices;
  prim_count = n;

  // The same depth-first order as _build_hierarchy, first child before second.
  const tri_splitter splitter{builder, (builder->split_rules & split_geom_center) != 0};
  uint32_t top = 0;
  stack[top++] = this;
  while (top) {
    aabbtree_node* node = stack[--top];
    tri_rec* run = recs + (node->prims - indices);
    double centre_sum[3], vert_sum[3];
    scan_recs(run, node->prim_count, node->box, centre_sum, vert_sum);
    if (splitter.subdivide(node, run, centre_sum, vert_sum)) {
      stack[top++] = node->lower;
      stack[top++] = node->upper;
    }
  }
  for (uint32_t i = 0; i < n; ++i) indices[i] = recs[i].index;
  mesh_memory::release(stack);
  mesh_memory::release(recs);
  node_count = builder->node_count;
  return true;
}

// ---- flat tree ----

aabbno_leaf_tree::~aabbno_leaf_tree() { mesh_memory::release(nodes); }

bool aabbno_leaf_tree::build(aabbtree* tree) {
  if (!tree || tree->prim_count == 0) return false;
  const uint32_t n = tree->prim_count;
  if (tree->node_count != 2 * n - 1 || n < 2) return false;

  mesh_memory::release(nodes);
  nodes = nullptr;
  node_count = n - 1;
  nodes = static_cast<aabbno_leaf_node*>(mesh_memory::alloc(size_t{node_count} * sizeof(aabbno_leaf_node), 8,
                                                              "opcode::flat_nodes"));
  if (!nodes) {
    node_count = 0;
    return false;
  }
  std::memset(nodes, 0, size_t{node_count} * sizeof(aabbno_leaf_node));

  // Preorder fill, the whole first subtree before the second child. Internal nodes take their index when they are
  // popped (pop order is preorder) and then write their address into the parent's link.
  struct item {
    const aabbtree_node* generic;
    uint64_t* link;  // the parent's link to fill; null for the root
  };
  auto* stack = static_cast<item*>(mesh_memory::alloc(size_t{n} * sizeof(item), 8, "opcode::flat_stack"));
  if (!stack) {
    mesh_memory::release(nodes);
    nodes = nullptr;
    node_count = 0;
    return false;
  }
  uint32_t next = 0;
  uint32_t top = 0;
  bool sound = true;
  stack[top++] = {tree, nullptr};
  while (top && sound) {
    const item it = stack[--top];
    if (next >= node_count) {
      sound = false;
      break;
    }
    aabbno_leaf_node* flat_node = &nodes[next++];
    if (it.link) *it.link = reinterpret_cast<uintptr_t>(flat_node);
    const meshmerizer::AABB& b = it.generic->box;
    flat_node->center = {(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
    flat_node->extents = {(b.max.x - b.min.x) * 0.5f, (b.max.y - b.min.y) * 0.5f, (b.max.z - b.min.z) * 0.5f};
    const aabbtree_node* children[2] = {it.generic->upper, it.generic->lower};
    uint64_t* links[2] = {&flat_node->upper, &flat_node->lower};
    for (int c = 1; c >= 0 && sound; --c) {  // second child pushed first, so the first is filled first
      const aabbtree_node* child = children[c];
      if (!child || (child->is_leaf() && child->prim_count != 1)) {
        sound = false;
      } else if (child->is_leaf()) {
        *links[c] = (uint64_t{child->prims[0]} << 1) | 1u;
      } else {
        stack[top++] = {child, links[c]};
      }
    }
  }
  mesh_memory::release(stack);
  if (!sound) {
    mesh_memory::release(nodes);
    nodes = nullptr;
    node_count = 0;
  }
  return sound;
}

// ---- model ----

opcode_model::~opcode_model() {
  if (generic) {
    // Its nodes lived in a builder's pool that is gone with the builder; only the tree object is left to free.
    mesh_memory::unmake(generic);
  }
  mesh_memory::unmake(flat);
}

bool opcode_model::build(const OPCODECREATE& create) {
  if (create.tri_count == 0 || !create.tris || !create.verts || !(create.split_rules & split_complete)) return false;
  mesh_memory::unmake(flat);
  flat = nullptr;

  aabbtree_of_triangles_builder builder;
  builder.split_rules = create.split_rules;
  builder.prim_count = create.tri_count;
  builder.leaf_size = 0;
  builder.tris = create.tris;
  builder.verts = create.verts;

  generic = mesh_memory::make<aabbtree>("opcode::aabbtree");
  if (!generic) return false;
  bool ok = generic->build_triangles(&builder);
  if (ok) {
    flat = mesh_memory::make<aabbno_leaf_tree>("opcode::aabbno_leaf_tree");
    ok = flat && flat->build(generic);
    if (!ok) {
      mesh_memory::unmake(flat);
      flat = nullptr;
    }
  }
  // The generic nodes die with the builder's pool at the end of this call, all blocks at once, so they are not
  // walked back into it one by one; only the root's links are cleared.
  generic->upper = generic->lower = nullptr;
  generic->prims = nullptr;
  generic->prim_count = 0;
  mesh_memory::unmake(generic);
  generic = nullptr;
  return ok;
}

}  // namespace opcode
