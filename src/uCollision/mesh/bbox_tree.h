// Bounding-box trees over triangle meshes.
//
// A tree is built in two stages. The generic tree (`opcode::aabbtree`) is grown top-down by a builder that splits the
// list of triangles by its split rules; its nodes come from the builder's pooled blocks. The generic tree is then
// flattened into `opcode::aabbno_leaf_tree`: one array of the internal nodes only, each holding its box as centre and
// half-extent and two links that point either to a child node of the same array or straight to a triangle
// ((index << 1) | 1). `opcode::opcode_model` owns both stages and keeps only the flat tree after a successful build.
//
// Building is done by one thread (the collision model's build thread); a built flat tree is read-only and may be
// walked by any number of threads at once. Every build step reports failure by returning false.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uCore/core/math_types.h"
#include "uCore/threading/threading.h"

namespace meshmerizer {

struct AABB {
  _vec3<float> min, max;

  void add(const AABB& other) {
    if (other.min.x < min.x) min.x = other.min.x;
    if (other.min.y < min.y) min.y = other.min.y;
    if (other.min.z < min.z) min.z = other.min.z;
    if (other.max.x > max.x) max.x = other.max.x;
    if (other.max.y > max.y) max.y = other.max.y;
    if (other.max.z > max.z) max.z = other.max.z;
  }
};

struct indexed_triangle {
  uint32_t v[3];
};

}  // namespace meshmerizer

namespace opcode {

// Split rules: bits of `aabbtree_builder::split_rules`.
enum split_rule : uint32_t {
  split_complete = 0x01,        // an empty side falls back to halving the list, so every leaf holds one primitive
  split_largest_box = 0x02,     // axis of the largest box extent
  split_largest_variance = 0x04,  // axis of the largest variance of the primitives' centres
  split_best_axis = 0x08,       // axes by decreasing extent until one gives two non-empty sides
  split_balanced = 0x10,        // axis that divides the list most evenly
  split_half = 0x20,            // the middle of the list, ignoring geometry
  split_geom_center = 0x40,     // split value: mean of the node's vertex coordinates (triangle builder)
};

class aabbtree_builder;
class aabbtree_of_triangles_builder;

class aabbtree_node {
 public:
  meshmerizer::AABB box{};
  aabbtree_node* upper = nullptr;
  aabbtree_node* lower = nullptr;
  uint32_t* prims = nullptr;  // first entry of this node's run of the tree's index array
  uint32_t prim_count = 0;

  bool is_leaf() const { return upper == nullptr && lower == nullptr; }
  // Returns the subtree below this node (not the node itself) to the builder's pool and clears prims and prim_count.
  void destroy(aabbtree_builder* builder);
  // Splits this node's run in two by the builder's rules; false when it stays a leaf.
  bool subdivide(aabbtree_builder* builder);
  // Computes boxes and splits for this node and everything below it (iterative, so deep trees need no deep stack).
  void _build_hierarchy(aabbtree_builder* builder);
};

// The generic tree: its own root, plus the index array the nodes' runs point into.
class aabbtree : public aabbtree_node {
 public:
  aabbtree() = default;
  ~aabbtree();
  aabbtree(const aabbtree&) = delete;
  aabbtree& operator=(const aabbtree&) = delete;

  bool build(aabbtree_builder* builder);
  // The same tree as build() gives with this builder, grown from each triangle's centre, bounds and vertex sums
  // computed once and kept in the order of the index array, so the splits need no virtual call and no vertex lookup.
  bool build_triangles(aabbtree_of_triangles_builder* builder);

  uint32_t* indices = nullptr;
  uint32_t node_count = 0;
};

class aabbtree_builder {
 public:
  aabbtree_builder() = default;
  virtual ~aabbtree_builder();
  aabbtree_builder(const aabbtree_builder&) = delete;
  aabbtree_builder& operator=(const aabbtree_builder&) = delete;

  virtual void compute_global_box(const uint32_t* prims, uint32_t count, meshmerizer::AABB& box) const = 0;
  virtual float get_splitting_value(uint32_t prim, uint32_t axis) const = 0;
  // By default the centre of `box` on the axis.
  virtual float get_splitting_value_ex(const uint32_t* prims, uint32_t count, const meshmerizer::AABB& box,
                                       uint32_t axis) const;

  // Node pool: null when no block can be allocated.
  aabbtree_node* take_node();
  void give_node(aabbtree_node* node);

  uint32_t leaf_size = 0;
  uint32_t split_rules = 0;
  uint32_t prim_count = 0;
  uint32_t node_count = 0;
  uint32_t fallback_count = 0;

  static constexpr uint32_t pool_block_nodes = 16384;

 private:
  struct free_node {
    free_node* next;
  };
  // Guards free_list_, blocks_, block_count_ and block_capacity_.
  threading::spin_lock pool_lock_;
  free_node* free_list_ = nullptr;
  aabbtree_node** blocks_ = blocks_inline_;
  uint32_t block_count_ = 0;
  uint32_t block_capacity_ = 16;
  aabbtree_node* blocks_inline_[16] = {};
};

// Primitives are triangle indices into `tris`, whose corners index `verts`.
class aabbtree_of_triangles_builder : public aabbtree_builder {
 public:
  void compute_global_box(const uint32_t* prims, uint32_t count, meshmerizer::AABB& box) const override;
  float get_splitting_value(uint32_t prim, uint32_t axis) const override;
  float get_splitting_value_ex(const uint32_t* prims, uint32_t count, const meshmerizer::AABB& box,
                               uint32_t axis) const override;

  const meshmerizer::indexed_triangle* tris = nullptr;
  const _vec3<float>* verts = nullptr;
};

// A node of the flat tree. A link with bit 0 set is a triangle, (index << 1) | 1; otherwise it is the address of a
// child node in the same array.
struct aabbno_leaf_node {
  _vec3<float> center;
  _vec3<float> extents;
  uint64_t upper;
  uint64_t lower;

  static bool is_triangle(uint64_t link) { return (link & 1u) != 0; }
  static uint32_t triangle_of(uint64_t link) { return static_cast<uint32_t>(link >> 1); }
  static const aabbno_leaf_node* node_of(uint64_t link) {
    return reinterpret_cast<const aabbno_leaf_node*>(static_cast<uintptr_t>(link));
  }
};

class aabbno_leaf_tree {
 public:
  aabbno_leaf_tree() = default;
  virtual ~aabbno_leaf_tree();
  aabbno_leaf_tree(const aabbno_leaf_tree&) = delete;
  aabbno_leaf_tree& operator=(const aabbno_leaf_tree&) = delete;

  virtual uint32_t get_used_bytes() const { return node_count * uint32_t(sizeof(aabbno_leaf_node)); }
  // Fails unless `tree` is complete (2n - 1 nodes for n primitives, one primitive per leaf).
  virtual bool build(aabbtree* tree);

  uint32_t node_count = 0;
  aabbno_leaf_node* nodes = nullptr;  // nodes[0] is the root; depth-first preorder
};

struct OPCODECREATE {
  uint32_t tri_count = 0;
  uint32_t vert_count = 0;
  const meshmerizer::indexed_triangle* tris = nullptr;
  const _vec3<float>* verts = nullptr;
  uint32_t split_rules = split_complete | split_largest_box;
};

class opcode_model {
 public:
  opcode_model() = default;
  ~opcode_model();
  opcode_model(const opcode_model&) = delete;
  opcode_model& operator=(const opcode_model&) = delete;

  // Needs at least one triangle and the complete-tree rule; a single triangle fails (the flat tree has no node).
  bool build(const OPCODECREATE& create);

  aabbtree* generic = nullptr;      // only during a build
  aabbno_leaf_tree* flat = nullptr;
};

}  // namespace opcode
