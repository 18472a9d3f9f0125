#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "uCollision/mesh/bbox_tree.h"
#include "uCollision/mesh_fixture.h"

namespace {

using opcode::aabbno_leaf_node;

// A mesh as the tree builder sees it: triangle corners and vertices.
struct tree_mesh {
  std::vector<meshmerizer::indexed_triangle> tris;
  std::vector<_vec3<float>> verts;

  // A small triangle in a plane of constant z whose centre is (x, y, z) (exactly so on x).
  void add_at(float x, float y, float z) {
    const uint32_t b = uint32_t(verts.size());
    verts.push_back({x - 0.1f, y - 0.1f, z});
    verts.push_back({x + 0.1f, y - 0.1f, z});
    verts.push_back({x, y + 0.2f, z});
    tris.push_back({{b, b + 1, b + 2}});
  }
};

struct built_tree {
  opcode::aabbtree_of_triangles_builder builder;
  opcode::aabbtree tree;
  bool ok = false;

  built_tree(const tree_mesh& m, uint32_t rules) {
    builder.split_rules = rules;
    builder.prim_count = uint32_t(m.tris.size());
    builder.tris = m.tris.data();
    builder.verts = m.verts.data();
    ok = tree.build(&builder);
  }
  ~built_tree() { tree.destroy(&builder); }

  std::set<uint32_t> run(const opcode::aabbtree_node* n) const { return {n->prims, n->prims + n->prim_count}; }
};

TEST(BBoxTree, TwoTrianglesGiveThreeNodesAndOneFlatNode) {
  tree_mesh m;
  m.add_at(0, 0, 0);
  m.add_at(5, 0, 0);
  built_tree t(m, 0x45);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.tree.node_count, 3u);
  opcode::aabbno_leaf_tree flat;
  ASSERT_TRUE(flat.build(&t.tree));
  ASSERT_EQ(flat.node_count, 1u);
  EXPECT_EQ(flat.get_used_bytes(), sizeof(aabbno_leaf_node));
  ASSERT_TRUE(aabbno_leaf_node::is_triangle(flat.nodes[0].upper));
  ASSERT_TRUE(aabbno_leaf_node::is_triangle(flat.nodes[0].lower));
  EXPECT_EQ(aabbno_leaf_node::triangle_of(flat.nodes[0].upper), 1u);  // the one above the split comes first
  EXPECT_EQ(aabbno_leaf_node::triangle_of(flat.nodes[0].lower), 0u);
  EXPECT_FLOAT_EQ(flat.nodes[0].center.x, (-0.1f + 5.1f) * 0.5f);
  EXPECT_FLOAT_EQ(flat.nodes[0].extents.x, (5.1f + 0.1f) * 0.5f);
}

// Splits one root node over the whole mesh, with its box given or computed; returns the first child's primitives.
struct root_split {
  opcode::aabbtree_of_triangles_builder builder;
  std::vector<uint32_t> prims;
  opcode::aabbtree_node root;
  bool split = false;

  root_split(const tree_mesh& m, uint32_t rules, const meshmerizer::AABB* box) {
    builder.split_rules = rules;
    builder.prim_count = uint32_t(m.tris.size());
    builder.tris = m.tris.data();
    builder.verts = m.verts.data();
    for (uint32_t i = 0; i < m.tris.size(); ++i) prims.push_back(i);
    root.prims = prims.data();
    root.prim_count = uint32_t(prims.size());
    if (box)
      root.box = *box;
    else
      builder.compute_global_box(root.prims, root.prim_count, root.box);
    split = root.subdivide(&builder);
  }
  ~root_split() { root.destroy(&builder); }
  std::set<uint32_t> upper() const { return {root.upper->prims, root.upper->prims + root.upper->prim_count}; }
};

TEST(BBoxTree, SplitRuleTable) {
  const meshmerizer::AABB wide_x{{-4, -1, -1}, {4, 1, 1}}, cube{{-4, -4, -4}, {4, 4, 4}},
      tall_z{{-4, -4, -6}, {4, 4, 6}};
  struct rule_case {
    const char* name;
    uint32_t rules;
    const meshmerizer::AABB* box;  // null: the triangles' own box
    std::vector<_vec3<float>> centres;
    std::set<uint32_t> upper;
    uint32_t fallbacks;
  } cases[] = {
      // Split at the box centre; the centre exactly on it goes to the second child.
      {"box x", 0x03, &wide_x, {{-4, 0, 0}, {0, 0, 0}, {4, 0, 0}, {0, 1, 0}}, {2}, 0},
      {"box cube picks x", 0x03, &cube, {{-2, 3, 3}, {2, -3, -3}, {1, 0, 0}, {-1, 0, 0}}, {1, 2}, 0},
      {"box x = y < z picks z", 0x03, &tall_z, {{-2, -2, -1}, {2, 2, -1}, {2, -2, 1}, {-2, 2, 1}}, {2, 3}, 0},
      {"variance y", 0x05, nullptr, {{0, -9, 0}, {1, 9, 0}, {2, 8, 0}, {3, -8, 0}}, {1, 2}, 0},
      // Vertex-mean split value: three low, one far high.
      {"variance mean", 0x45, nullptr, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {30, 0, 0}}, {3}, 0},
      // Halves ignore geometry: 7 give 3 and 4.
      {"half", 0x21, nullptr, {{9, 0, 0}, {8, 0, 0}, {7, 0, 0}, {6, 0, 0}, {5, 0, 0}, {4, 0, 0}, {3, 0, 0}},
       {0, 1, 2}, 0},
      // The most even axis: x splits 1/3, y 2/2, z 0/4.
      {"balanced", 0x11, nullptr, {{0, 0, 0}, {1, 5, 0}, {2, 0, 0}, {9, 5, 0}}, {1, 3}, 0},
      // Coincident centres: the partition is empty and the complete rule halves the list.
      {"coplanar", 0x45, nullptr, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1}, 1},
  };
  for (const rule_case& k : cases) {
    tree_mesh m;
    for (const auto& c : k.centres) m.add_at(c.x, c.y, c.z);
    root_split r(m, k.rules, k.box);
    ASSERT_TRUE(r.split) << k.name;
    EXPECT_EQ(r.upper(), k.upper) << k.name;
    EXPECT_EQ(r.root.upper->prim_count + r.root.lower->prim_count, k.centres.size()) << k.name;
    EXPECT_EQ(r.builder.fallback_count, k.fallbacks) << k.name;
    EXPECT_EQ(r.builder.node_count, 2u) << k.name;
  }
}

TEST(BBoxTree, CoincidentCentresStillGiveACompleteTree) {
  tree_mesh m;
  for (int i = 0; i < 9; ++i) m.add_at(1, 1, 1);
  built_tree t(m, 0x45);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.tree.node_count, 17u);
  EXPECT_EQ(t.builder.fallback_count, 8u);
  opcode::aabbno_leaf_tree flat;
  EXPECT_TRUE(flat.build(&t.tree));
  EXPECT_EQ(flat.node_count, 8u);
}

TEST(BBoxTree, BestAxisRuleTriesTheNextAxis) {
  // The largest extent is x but every centre sits at the x box centre... except they cannot all; put two x-extremes
  // with their centres on the split plane so x gives an empty side and y is tried next.
  tree_mesh m;
  m.verts = {{-5, 0, 0}, {5, 0, 0}, {0, 0.1f, 0}, {-5, 2, 0}, {5, 2, 0}, {0, 2.1f, 0}};
  m.tris = {{{0, 1, 2}}, {{3, 4, 5}}};
  built_tree t(m, 0x08);
  ASSERT_TRUE(t.ok);
  ASSERT_NE(t.tree.upper, nullptr);
  EXPECT_EQ(t.run(t.tree.upper), std::set<uint32_t>{1});
  EXPECT_EQ(t.builder.fallback_count, 0u);
}

TEST(BBoxTree, WithoutTheCompleteRuleCoincidentTrianglesStayInOneLeaf) {
  tree_mesh m;
  for (int i = 0; i < 4; ++i) m.add_at(1, 1, 1);
  built_tree t(m, 0x44);
  ASSERT_TRUE(t.ok);
  EXPECT_TRUE(t.tree.is_leaf());
  EXPECT_EQ(t.tree.node_count, 1u);
  opcode::aabbno_leaf_tree flat;
  EXPECT_FALSE(flat.build(&t.tree));
  EXPECT_EQ(flat.nodes, nullptr);

  opcode::opcode_model model;
  opcode::OPCODECREATE create;
  create.tri_count = 4;
  create.vert_count = uint32_t(m.verts.size());
  create.tris = m.tris.data();
  create.verts = m.verts.data();
  create.split_rules = 0x44;
  EXPECT_FALSE(model.build(create));
  create.split_rules = 0x45;
  EXPECT_TRUE(model.build(create));
  create.tri_count = 1;
  EXPECT_FALSE(model.build(create));  // one triangle: no internal node
  create.tri_count = 0;
  EXPECT_FALSE(model.build(create));
}

// Checks a flat tree: n - 1 nodes in preorder, every triangle linked once, every box around what lies below it.
void expect_sound_flat_tree(const opcode::aabbno_leaf_tree& flat, const tree_mesh& m, const char* name) {
  const uint32_t n = uint32_t(m.tris.size());
  ASSERT_EQ(flat.node_count, n - 1) << name;
  std::vector<int> tri_seen(n, 0);
  std::vector<int> node_seen(flat.node_count, 0);
  // Preorder: walking depth first, upper before lower, visits the nodes at indices 0, 1, 2 ...
  std::vector<const aabbno_leaf_node*> stack{&flat.nodes[0]};
  uint32_t expected_index = 0;
  // Centre and half-extent round the box by an ulp or so.
  auto near = [](float d, float c, float e) { return d <= e + 1e-6f * (std::fabs(c) + e + 1.0f); };
  auto inside = [&](const aabbno_leaf_node* box, const _vec3<float>& p) {
    return near(std::fabs(p.x - box->center.x), box->center.x, box->extents.x) &&
           near(std::fabs(p.y - box->center.y), box->center.y, box->extents.y) &&
           near(std::fabs(p.z - box->center.z), box->center.z, box->extents.z);
  };
  std::vector<std::vector<const aabbno_leaf_node*>> ancestors_of(flat.node_count);
  while (!stack.empty()) {
    const aabbno_leaf_node* node = stack.back();
    stack.pop_back();
    const uint32_t index = uint32_t(node - flat.nodes);
    ASSERT_EQ(index, expected_index++) << name;
    ++node_seen[index];
    for (uint64_t link : {node->upper, node->lower}) {
      if (aabbno_leaf_node::is_triangle(link)) {
        const uint32_t tri = aabbno_leaf_node::triangle_of(link);
        ASSERT_LT(tri, n) << name;
        ++tri_seen[tri];
        for (uint32_t c = 0; c < 3; ++c) {
          const _vec3<float>& p = m.verts[m.tris[tri].v[c]];
          ASSERT_TRUE(inside(node, p)) << name;
          for (const aabbno_leaf_node* a : ancestors_of[index]) ASSERT_TRUE(inside(a, p)) << name;
        }
      } else {
        const aabbno_leaf_node* child = aabbno_leaf_node::node_of(link);
        ASSERT_TRUE(child > flat.nodes && child < flat.nodes + flat.node_count) << name;
        ancestors_of[child - flat.nodes] = ancestors_of[index];
        ancestors_of[child - flat.nodes].push_back(node);
      }
    }
    if (!aabbno_leaf_node::is_triangle(node->lower)) stack.push_back(aabbno_leaf_node::node_of(node->lower));
    if (!aabbno_leaf_node::is_triangle(node->upper)) stack.push_back(aabbno_leaf_node::node_of(node->upper));
  }
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(tri_seen[i], 1) << name << " triangle " << i;
  for (uint32_t i = 0; i < flat.node_count; ++i) ASSERT_EQ(node_seen[i], 1) << name << " node " << i;
}

TEST(BBoxTree, FlatTreesOfRandomMeshesAreSound) {
  const mesh_fixture::mesh src = mesh_fixture::random_mesh(777, 21);
  tree_mesh m;
  m.verts = src.verts;
  for (const auto& t : src.tris) m.tris.push_back({{t.i0, t.i1, t.i2}});
  // Add coincident copies so every rule meets empty partitions too.
  for (int i = 0; i < 30; ++i) m.tris.push_back(m.tris[5]);
  for (uint32_t rules : {0x45u, 0x03u, 0x05u, 0x09u, 0x11u, 0x21u, 0x43u, 0x4Bu}) {
    opcode::opcode_model model;
    opcode::OPCODECREATE create;
    create.tri_count = uint32_t(m.tris.size());
    create.vert_count = uint32_t(m.verts.size());
    create.tris = m.tris.data();
    create.verts = m.verts.data();
    create.split_rules = rules;
    ASSERT_TRUE(model.build(create)) << rules;
    EXPECT_EQ(model.generic, nullptr);
    ASSERT_NE(model.flat, nullptr);
    const std::string name = "rules " + std::to_string(rules);
    expect_sound_flat_tree(*model.flat, m, name.c_str());
  }
}

TEST(BBoxTree, DeepTreesBuildWithoutRecursion) {
  // Centres growing geometrically: the mean split peels one triangle off per level.
  tree_mesh m;
  float x = 1;
  for (int i = 0; i < 120; ++i, x *= 2) m.add_at(x, 0, 0);
  opcode::opcode_model model;
  opcode::OPCODECREATE create;
  create.tri_count = uint32_t(m.tris.size());
  create.vert_count = uint32_t(m.verts.size());
  create.tris = m.tris.data();
  create.verts = m.verts.data();
  create.split_rules = 0x45;
  ASSERT_TRUE(model.build(create));
  expect_sound_flat_tree(*model.flat, m, "deep");
}

}  // namespace

namespace {

// Walks two generic trees side by side; false (with a failure) at the first node that differs.
bool same_generic_node(const opcode::aabbtree_node* a, const uint32_t* a_base, const opcode::aabbtree_node* b,
                       const uint32_t* b_base, const std::string& name) {
  const auto same_box = [](const meshmerizer::AABB& p, const meshmerizer::AABB& q) {
    return std::memcmp(&p, &q, sizeof p) == 0;  // bit for bit, NaN and signed zeros included
  };
  if (a->prims - a_base != b->prims - b_base || a->prim_count != b->prim_count || !same_box(a->box, b->box) ||
      (a->upper == nullptr) != (b->upper == nullptr) || (a->lower == nullptr) != (b->lower == nullptr)) {
    ADD_FAILURE() << name << ": nodes differ at run offset " << (a->prims - a_base);
    return false;
  }
  return (!a->upper || same_generic_node(a->upper, a_base, b->upper, b_base, name)) &&
         (!a->lower || same_generic_node(a->lower, a_base, b->lower, b_base, name));
}

}  // namespace

// The build from precomputed triangle records must grow exactly the tree the builder's virtual calls grow: the same
// splits, boxes, index order and fallbacks, for every rule and on awkward input (coincident, flat and NaN triangles).
TEST(BBoxTree, TriangleRecordBuildMatchesTheVirtualBuild) {
  struct mesh_case {
    const char* name;
    tree_mesh mesh;
  };
  std::vector<mesh_case> meshes;
  {
    const mesh_fixture::mesh src = mesh_fixture::random_mesh(1500, 31);
    tree_mesh m;
    m.verts = src.verts;
    for (const auto& t : src.tris) m.tris.push_back({{t.i0, t.i1, t.i2}});
    for (int i = 0; i < 40; ++i) m.tris.push_back(m.tris[7]);  // coincident copies
    meshes.push_back({"random with copies", m});
    m.verts[m.tris[100].v[1]].y = std::nanf("");  // one corner without a value
    m.verts[m.tris[200].v[0]].x = -0.0f;
    meshes.push_back({"random with a NaN corner", m});
  }
  {
    tree_mesh m;
    for (int i = 0; i < 300; ++i) m.add_at(float(i % 17), float(i % 5), 0.0f);  // one plane, many equal centres
    meshes.push_back({"flat grid", m});
  }
  for (const mesh_case& mc : meshes)
    for (uint32_t rules : {0x45u, 0x05u, 0x03u, 0x43u, 0x09u, 0x49u, 0x11u, 0x51u, 0x21u, 0x04u, 0x44u}) {
      const std::string name = std::string(mc.name) + ", rules " + std::to_string(rules);
      built_tree reference(mc.mesh, rules);
      ASSERT_TRUE(reference.ok) << name;

      opcode::aabbtree_of_triangles_builder builder;
      builder.split_rules = rules;
      builder.prim_count = uint32_t(mc.mesh.tris.size());
      builder.tris = mc.mesh.tris.data();
      builder.verts = mc.mesh.verts.data();
      opcode::aabbtree tree;
      ASSERT_TRUE(tree.build_triangles(&builder)) << name;
      EXPECT_EQ(tree.node_count, reference.tree.node_count) << name;
      EXPECT_EQ(builder.fallback_count, reference.builder.fallback_count) << name;
      EXPECT_TRUE(std::equal(tree.indices, tree.indices + tree.prim_count, reference.tree.indices)) << name;
      same_generic_node(&tree, tree.indices, &reference.tree, reference.tree.indices, name);
      tree.destroy(&builder);
    }
}
