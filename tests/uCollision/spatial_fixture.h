// Helpers of the spatial database tests: a plain entity, node-depth arithmetic and collectors of query results.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "uCollision/spatial/spatial_db.h"

namespace spatial_test {

class test_entity : public uspatial::entity {
 public:
  test_entity(uspatial::dbase* db, const _sphere& s, uint32_t mask = 1) : entity(db) {
    sphere = s;
    type_mask.store(mask);
  }
};

// Half-size of a node in the tree (by its depth below the root).
inline float node_half(const uspatial::node* n) {
  int depth = 0;
  for (; n->parent; n = n->parent) ++depth;
  return std::ldexp(uspatial::root_half_size, -depth);
}

inline bool box_equals(const _aabb3& a, const _aabb3& b) {
  return a.min.x == b.min.x && a.min.y == b.min.y && a.min.z == b.min.z && a.max.x == b.max.x &&
         a.max.y == b.max.y && a.max.z == b.max.z;
}
inline _aabb3 box_of(const _sphere& s) {
  _aabb3 b;
  b.min = {s.x - s.r, s.y - s.r, s.z - s.r, 0};
  b.max = {s.x + s.r, s.y + s.r, s.z + s.r, 0};
  return b;
}
inline bool box_is_empty(const _aabb3& b) { return b.min.x > b.max.x && b.min.y > b.max.y && b.min.z > b.max.z; }
inline bool box_contains(const _aabb3& outer, const _aabb3& inner) {
  return outer.min.x <= inner.min.x && outer.min.y <= inner.min.y && outer.min.z <= inner.min.z &&
         outer.max.x >= inner.max.x && outer.max.y >= inner.max.y && outer.max.z >= inner.max.z;
}

using entity_set = std::multiset<const uspatial::entity*>;

// Collects what a query hands over.
struct collector {
  entity_set found;
  uint32_t calls = 0;
  bool on_entity(uspatial::entity* e) {
    found.insert(e);
    ++calls;
    return false;
  }
  std::vector<uint32_t> batch_counts;
  void on_batch(uspatial::entity** list, uint32_t count) {
    batch_counts.push_back(count);
    for (uint32_t i = 0; i < count; ++i) found.insert(list[i]);
  }
  uspatial::box_cb box() { return uspatial::box_cb(this, &collector::on_entity); }
  uspatial::frustum_cb batches() { return uspatial::frustum_cb(this, &collector::on_batch); }
};

inline entity_set in_box(uSpatialDB& db, const _vec3<float>& c, const _vec3<float>& h, uint32_t mask = 0) {
  collector col;
  db.q_box(col.box(), 0, mask, c, h);
  return col.found;
}

inline bool found_near(uSpatialDB& db, const uspatial::entity* e, const _sphere& where) {
  return in_box(db, {where.x, where.y, where.z}, {where.r, where.r, where.r}).count(e) == 1;
}

// Every node of the tree with its entity list.
struct node_walk {
  std::vector<const uspatial::node*> nodes;
  entity_set listed;
  int on_node(const _aabb3&, uint32_t&, uspatial::entity** list, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) listed.insert(list[i]);
    return 1;
  }
  void run(uSpatialDB& db) {
    uspatial::node* root = nullptr;
    db.access_root(&root, nullptr, nullptr);
    db.q_nodes(uspatial::nodes_cb(this, &node_walk::on_node), 0);
    collect(root);
  }
  void collect(const uspatial::node* n) {
    nodes.push_back(n);
    for (const uspatial::node* c : n->children)
      if (c) collect(c);
  }
};

}  // namespace spatial_test
