#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "spatial_fixture.h"
#include "uCore/math/frustum.h"

using namespace spatial_test;

namespace {

// A camera at `eye` looking along the unit `forward`, 90 degree field of view; row vectors, depth 0 at `near_plane`
// and w at `far_plane`.
frustum view_frustum(const _vec3<float>& eye, const _vec3<float>& forward, float near_plane, float far_plane) {
  const _vec3<float> f = forward;
  _vec3<float> up = std::fabs(f.y) < 0.9f ? _vec3<float>{0, 1, 0} : _vec3<float>{1, 0, 0};
  _vec3<float> r{up.y * f.z - up.z * f.y, up.z * f.x - up.x * f.z, up.x * f.y - up.y * f.x};
  const float rl = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  r = {r.x / rl, r.y / rl, r.z / rl};
  const _vec3<float> u{f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x};
  auto dot = [](const _vec3<float>& a, const _vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  _matrix<float> view{};
  view.row[0] = {r.x, u.x, f.x, 0};
  view.row[1] = {r.y, u.y, f.y, 0};
  view.row[2] = {r.z, u.z, f.z, 0};
  view.row[3] = {-dot(eye, r), -dot(eye, u), -dot(eye, f), 1};
  const float k = far_plane / (far_plane - near_plane);
  _matrix<float> proj{};
  proj.row[0] = {1, 0, 0, 0};
  proj.row[1] = {0, 1, 0, 0};
  proj.row[2] = {0, 0, k, 1};
  proj.row[3] = {0, 0, -near_plane * k, 0};
  _matrix<float> vp{};
  const float* a = &view.row[0].x;
  const float* b = &proj.row[0].x;
  float* out = &vp.row[0].x;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k2 = 0; k2 < 4; ++k2) sum += a[i * 4 + k2] * b[k2 * 4 + j];
      out[i * 4 + j] = sum;
    }
  frustum fr;
  fr.do_construct_from_matrix44(vp, 0x3F);
  fr._finalize();
  return fr;
}

class SpatialQueryTest : public ::testing::Test {
 protected:
  test_entity* add(const _sphere& s, uint32_t mask = 1) {
    entities_.push_back(std::make_unique<test_entity>(db_.get(), s, mask));
    entities_.back()->spatial_register();
    return entities_.back().get();
  }

  std::unique_ptr<uSpatialDB> db_{new uSpatialDB()};
  std::vector<std::unique_ptr<test_entity>> entities_;
};

// ---------------------------------------------------------------------------------------------------------------------
// The brute-force references: the same entity tests over every entity.

bool valid(const _sphere& s) { return s.r > 0 && std::isfinite(s.x + s.y + s.z); }

bool box_ref(const _sphere& s, const _vec3<float>& c, const _vec3<float>& h) {
  return valid(s) && s.x + s.r >= c.x - h.x && s.x - s.r <= c.x + h.x && s.y + s.r >= c.y - h.y &&
         s.y - s.r <= c.y + h.y && s.z + s.r >= c.z - h.z && s.z - s.r <= c.z + h.z;
}

// Entry distance of the segment into the sphere (double precision), or "no hit".
bool ray_ref(const _sphere& s, const _vec3<float>& o, const _vec3<float>& d, float range) {
  if (!valid(s)) return false;
  const double mx = o.x - s.x, my = o.y - s.y, mz = o.z - s.z;
  const double c = mx * mx + my * my + mz * mz - double(s.r) * s.r;
  if (c < 0) return true;
  const double b = mx * d.x + my * d.y + mz * d.z;
  if (b >= 0 || b * b < c) return false;
  return -b - std::sqrt(b * b - c) <= range;
}

class SpatialOracleTest : public SpatialQueryTest {
 protected:
  void build(std::mt19937& rng, int count) {
    std::uniform_real_distribution<float> pos(-3500, 3500), radius(0.5f, 60.f);
    for (int i = 0; i < count; ++i)
      add({pos(rng), pos(rng), pos(rng), i % 50 == 0 ? 400.f : radius(rng)}, 1u + rng() % 15u);
  }
  // Moves every entity: most stay in their loose cells, some jump elsewhere.
  void shuffle(std::mt19937& rng, bool far_jumps) {
    std::uniform_real_distribution<float> step(-2.f, 2.f), pos(-3500, 3500);
    for (auto& e : entities_) {
      const _sphere s = e->sphere;
      const bool jump = far_jumps && rng() % 5 == 0;
      e->set_sphere(jump ? _sphere{pos(rng), pos(rng), pos(rng), s.r} : _sphere{s.x + step(rng), s.y + step(rng),
                                                                                   s.z + step(rng), s.r});
      e->spatial_move(0);
    }
  }
  void compare_all(std::mt19937& rng) {
    std::uniform_real_distribution<float> pos(-3500, 3500), half(1, 400), unit(-1, 1), range(0, 3000);
    const uint32_t masks[] = {0, 1, 2, 5, 8, 15};
    for (int q = 0; q < 40; ++q) {
      const uint32_t mask = masks[q % 6];
      // Box.
      const _vec3<float> c{pos(rng), pos(rng), pos(rng)}, h{half(rng), half(rng), half(rng)};
      collector boxes;
      db_->q_box(boxes.box(), 0, mask, c, h);
      entity_set expected;
      for (auto& e : entities_)
        if ((e->type_mask & mask) == mask && box_ref(e->sphere, c, h)) expected.insert(e.get());
      EXPECT_EQ(boxes.found, expected) << "box " << q;

      // Ray, batched (no flag, and flag 4 alone) and immediate.
      _vec3<float> d{unit(rng), unit(rng), unit(rng)};
      if (q % 7 == 0) d.y = 0;  // parallel to a pair of node faces
      const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      d = {d.x / l, d.y / l, d.z / l};
      const _vec3<float> o{pos(rng), pos(rng), pos(rng)};
      const float len = range(rng);
      expected.clear();
      for (auto& e : entities_)
        if ((e->type_mask & mask) == mask && ray_ref(e->sphere, o, d, len)) expected.insert(e.get());
      for (uint32_t flags : {0u, 4u, 2u}) {
        collector rays;
        EXPECT_EQ(db_->q_ray(rays.box(), flags, mask, o, d, len), 0);
        EXPECT_EQ(rays.found, expected) << "ray " << q << " flags " << flags;
      }

      // Frustum, filtered with and without a viewpoint, and unfiltered.
      const frustum f = view_frustum(o, d, 1.f, 200.f + range(rng));
      const _vec3<float> eye = o;
      const float min_size = q % 2 ? 0.0001f : 0.f, max_distance = q % 3 ? 800.f : FLT_MAX;
      for (bool limits : {false, true}) {
        expected.clear();
        for (auto& e : entities_) {
          const _sphere& s = e->sphere;
          if (!(e->type_mask & mask) || !valid(s) || !f.test_overlap_sphere(s)) continue;
          if (limits) {
            const float dx = s.x - eye.x, dy = s.y - eye.y, dz = s.z - eye.z, d2 = dx * dx + dy * dy + dz * dz;
            if (s.r * s.r / (d2 + 0.00001f) < min_size || std::sqrt(d2) - s.r > max_distance) continue;
          }
          expected.insert(e.get());
        }
        collector frusta;
        const uint32_t total =
            db_->q_frustum(frusta.batches(), uspatial::qf_filter, mask, &f, limits ? &eye : nullptr, min_size,
                           max_distance);
        EXPECT_EQ(frusta.found, expected) << "frustum " << q << " limits " << limits;
        EXPECT_EQ(total, expected.size());
      }
      // Unfiltered: whole node lists, every entity once, a superset of the spheres in view.
      collector whole;
      const uint32_t total = db_->q_frustum(whole.batches(), 0, mask, &f, nullptr, 0, 0);
      EXPECT_EQ(total, whole.found.size());
      for (auto& e : entities_) {
        EXPECT_LE(whole.found.count(e.get()), 1u);
        if (valid(e->sphere) && f.test_overlap_sphere(e->sphere)) {
          EXPECT_EQ(whole.found.count(e.get()), 1u);
        }
      }
    }
    // Nodes: every listed entity exactly once.
    node_walk w;
    w.run(*db_);
    EXPECT_EQ(w.listed.size(), entities_.size());
    EXPECT_EQ(w.nodes.size(), db_->node_count);
  }
};

TEST_F(SpatialOracleTest, RandomWorldsAnswerLikeBruteForce) {
  std::mt19937 rng(2102);
  build(rng, 1500);
  compare_all(rng);
  // Moves inside the loose cells grow node boxes in place; ancestors follow at the commit.
  shuffle(rng, false);
  db_->commit();
  compare_all(rng);
  shuffle(rng, true);
  db_->commit();
  compare_all(rng);
}

TEST_F(SpatialQueryTest, MasksSelectByAllBitsOrBySharedBits) {
  struct mask_case {
    uint32_t entity_mask, query_mask;
    bool box_and_ray, filtered_frustum;
  };
  const mask_case cases[] = {
      {0b0110, 0, true, false},      {0b0110, 0b0010, true, true},  {0b0110, 0b0110, true, true},
      {0b0110, 0b1110, false, true}, {0b0110, 0b1001, false, false}, {0, 0, true, false},
  };
  const frustum f = view_frustum({0, 0, 0}, {0, 0, 1}, 1, 100);
  for (const mask_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entity_mask << " / " << c.query_mask);
    entities_.clear();
    test_entity* e = add({0, 0, 50, 1}, c.entity_mask);
    collector box, ray, view;
    db_->q_box(box.box(), 0, c.query_mask, {0, 0, 50}, {2, 2, 2});
    db_->q_ray(ray.box(), 0, c.query_mask, {0, 0, 0}, {0, 0, 1}, 100);
    db_->q_frustum(view.batches(), uspatial::qf_filter, c.query_mask, &f, nullptr, 0, 0);
    EXPECT_EQ(box.found.count(e), c.box_and_ray ? 1u : 0u);
    EXPECT_EQ(ray.found.count(e), c.box_and_ray ? 1u : 0u);
    EXPECT_EQ(view.found.count(e), c.filtered_frustum ? 1u : 0u);
  }
}

TEST_F(SpatialQueryTest, RaySphereEdgeCases) {
  struct ray_case {
    const char* name;
    _vec3<float> origin, dir;
    float range;
    bool accepted;
  };
  // The sphere: centre (10, 0, 0), radius 2.
  const ray_case cases[] = {
      {"starts inside, pointing away, tiny range", {9, 0, 0}, {-1, 0, 0}, 0.001f, true},
      {"starts outside, pointing away", {5, 0, 0}, {-1, 0, 0}, 100, false},
      {"entered exactly at range", {0, 0, 0}, {1, 0, 0}, 8, true},
      {"stops short", {0, 0, 0}, {1, 0, 0}, 7.99f, false},
      {"passes through", {0, 0, 0}, {1, 0, 0}, 100, true},
      {"misses beside", {0, 3, 0}, {1, 0, 0}, 100, false},
      {"zero y component, grazing the box face", {0, 2, 0}, {1, 0, 0}, 100, true},
      {"zero y component, just above the box", {0, 2.001f, 0}, {1, 0, 0}, 100, false},
      {"zero x and y components, from below", {10, 0, -50}, {0, 0, 1}, 100, true},
  };
  test_entity* e = add({10, 0, 0, 2});
  for (const ray_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t flags : {0u, 2u}) {
      collector col;
      db_->q_ray(col.box(), flags, 0, c.origin, c.dir, c.range);
      EXPECT_EQ(col.found.count(e), c.accepted ? 1u : 0u);
    }
  }
}

TEST_F(SpatialQueryTest, ZeroDirectionComponentsKeepNodesContainingTheOrigin) {
  // A node box reaching y = 2 exactly: a ray along x at y = 2 keeps it (boundary included) and reaches the entity.
  add({10, 0, 0, 2});
  uspatial::node* root = nullptr;
  db_->access_root(&root, nullptr, nullptr);
  EXPECT_EQ(root->box.max.y, 2.0f);
  collector on_face, off_face;
  db_->q_ray(on_face.box(), 2, 0, {-100, 2, 0}, {1, 0, 0}, 1000);
  db_->q_ray(off_face.box(), 2, 0, {-100, 2.0001f, 0}, {1, 0, 0}, 1000);
  EXPECT_EQ(on_face.calls, 1u);
  EXPECT_EQ(off_face.calls, 0u);
}

TEST_F(SpatialQueryTest, QueryFlagsSkipOrSwitchModes) {
  for (int i = 0; i < 3; ++i) add({float(i * 10), 0, 0, 1});
  collector skipped_box, skipped_ray, lone_four;
  EXPECT_EQ(db_->q_box(skipped_box.box(), 2, 0, {0, 0, 0}, {100, 100, 100}), 0);
  EXPECT_EQ(db_->q_ray(skipped_ray.box(), 6, 0, {-5, 0, 0}, {1, 0, 0}, 100), 0);
  EXPECT_EQ(db_->q_ray(lone_four.box(), 4 | 0x100, 0, {-5, 0, 0}, {1, 0, 0}, 100), 0);
  EXPECT_EQ(skipped_box.calls, 0u);
  EXPECT_EQ(skipped_ray.calls, 0u);
  EXPECT_EQ(lone_four.calls, 3u);

  // Immediate mode ends at the first delegate answering true.
  struct stopper {
    int calls = 0;
    bool on_entity(uspatial::entity*) { return ++calls, true; }
  } stop;
  EXPECT_EQ(db_->q_ray(uspatial::ray_cb(&stop, &stopper::on_entity), 2, 0, {-5, 0, 0}, {1, 0, 0}, 100), 1);
  EXPECT_EQ(stop.calls, 1);
}

// Records, per call, whether the read lock was held.
struct lock_watcher {
  uSpatialDB* db;
  uint32_t locked = 0, unlocked = 0;
  std::vector<std::pair<uint32_t, bool>> batches;
  bool on_entity(uspatial::entity*) {
    (db->inside_query() ? locked : unlocked) += 1;
    return false;
  }
  void on_batch(uspatial::entity**, uint32_t count) { batches.push_back({count, db->inside_query()}); }
};

TEST_F(SpatialQueryTest, BatchesOfAHundredAndTwentyEightGoOutUnderTheLockAndTheRestAfter) {
  for (int i = 0; i < 300; ++i) add({0, 0, 50, 1}, i % 3 == 0 ? 3u : 1u);
  lock_watcher ray{db_.get()};
  db_->q_ray(uspatial::ray_cb(&ray, &lock_watcher::on_entity), 0, 0, {0, 0, 0}, {0, 0, 1}, 100);
  EXPECT_EQ(ray.locked, 256u);
  EXPECT_EQ(ray.unlocked, 44u);

  const frustum f = view_frustum({0, 0, 0}, {0, 0, 1}, 1, 100);
  struct frustum_case {
    uint32_t flags, mask, total;
    std::vector<std::pair<uint32_t, bool>> batches;
  };
  const frustum_case cases[] = {
      {uspatial::qf_filter, 2, 100, {{43, true}, {43, true}, {14, false}}},  // every third entity has bit 1
      {uspatial::qf_filter, 4, 0, {{0, true}, {0, true}, {0, false}}},       // nobody passes: still three calls
      {0, 4, 300, {{128, true}, {128, true}, {44, false}}},                  // unfiltered: whole batches
  };
  for (const frustum_case& c : cases) {
    lock_watcher view{db_.get()};
    EXPECT_EQ(db_->q_frustum(uspatial::frustum_cb(&view, &lock_watcher::on_batch), c.flags, c.mask, &f, nullptr, 0, 0),
              c.total);
    EXPECT_EQ(view.batches, c.batches);
  }
}

TEST_F(SpatialQueryTest, NodeWalksFollowTheDelegatesAnswer) {
  add({1000, 1000, 1000, 1});
  add({-1000, 1000, 1000, 1});
  struct walker {
    int answer;
    std::vector<uint32_t> users;
    int on_node(const _aabb3&, uint32_t& user, uspatial::entity**, uint32_t) {
      users.push_back(user++);
      return answer;
    }
  };
  walker stop_at_root{0};
  db_->q_nodes(uspatial::nodes_cb(&stop_at_root, &walker::on_node), 7);
  EXPECT_EQ(stop_at_root.users, std::vector<uint32_t>({7}));

  walker all{1};
  db_->q_nodes(uspatial::nodes_cb(&all, &walker::on_node), 0);
  EXPECT_EQ(all.users.size(), db_->node_count);
  // Each child starts from its parent's value as the delegate left it: the value is the depth.
  std::vector<uint32_t> depths = {0};
  for (int chain = 0; chain < 2; ++chain)
    for (uint32_t d = 1; d <= 10; ++d) depths.push_back(d);
  EXPECT_EQ(all.users, depths);
}

TEST_F(SpatialQueryTest, AnEmptyDatabaseVisitsOnlyTheRoot) {
  int nodes = 0;
  struct counter {
    int* nodes;
    int on_node(const _aabb3& box, uint32_t&, uspatial::entity**, uint32_t count) {
      ++*nodes;
      EXPECT_EQ(count, 0u);
      EXPECT_TRUE(box_is_empty(box));
      return 1;
    }
  } c{&nodes};
  db_->q_nodes(uspatial::nodes_cb(&c, &counter::on_node), 0);
  EXPECT_EQ(nodes, 1);
  collector col;
  const frustum f = view_frustum({0, 0, 0}, {0, 0, 1}, 1, 100);
  EXPECT_EQ(db_->q_frustum(col.batches(), uspatial::qf_filter, 1, &f, nullptr, 0, 0), 0u);
  EXPECT_TRUE(col.batch_counts.empty());
}

}  // namespace

namespace {

// The plain depth-first frustum walk, written out: a node's own entities in list order, then children 0 to 7, each
// subtree culled by its node's box with the plane mask narrowed on the way down.
void frustum_order(const frustum& f, const uspatial::node* n, uint32_t planes, std::vector<uspatial::entity*>& out) {
  if (planes && !f.test_overlap_aabb(n->load_box(), planes)) return;
  for (uspatial::entity* e : n->entities) out.push_back(e);
  for (const uspatial::node* c : n->children)
    if (c) frustum_order(f, c, planes, out);
}

// Records every batch as handed over; the first batch may run one nested query of the same kind on the same thread.
struct ordered_batches {
  std::vector<std::vector<uspatial::entity*>> batches;
  uSpatialDB* nested_db = nullptr;
  const frustum* nested_view = nullptr;
  ordered_batches* nested = nullptr;
  void on_batch(uspatial::entity** list, uint32_t count) {
    batches.emplace_back(list, list + count);
    if (nested_db && batches.size() == 1)
      nested_db->q_frustum(uspatial::frustum_cb(nested, &ordered_batches::on_batch), 0, 1, nested_view, nullptr, 0, 0);
  }
};

}  // namespace

// Unfiltered, the batches are exactly the entities of the depth-first walk cut into runs of 128, in walk order; a query
// made from inside a delegate answers the same as the outer one.
TEST_F(SpatialOracleTest, FrustumBatchesFollowTheDepthFirstOrder) {
  std::mt19937 rng(2103);
  build(rng, 3000);
  shuffle(rng, true);  // pruned and re-grown branches, nodes reused from the pool
  db_->commit();
  uspatial::node* root = nullptr;
  db_->access_root(&root, nullptr, nullptr);
  std::uniform_real_distribution<float> pos(-3000, 3000), unit(-1, 1), depth(100, 6000);
  for (int q = 0; q < 30; ++q) {
    _vec3<float> d{unit(rng), unit(rng), unit(rng)};
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = {d.x / l, d.y / l, d.z / l};
    const frustum f = view_frustum({pos(rng), pos(rng), pos(rng)}, d, 1.f, depth(rng));
    std::vector<uspatial::entity*> expected;
    frustum_order(f, root, (1u << f.count) - 1u, expected);

    ordered_batches outer, inner;
    outer.nested_db = db_.get();
    outer.nested_view = &f;
    outer.nested = &inner;
    const uint32_t total =
        db_->q_frustum(uspatial::frustum_cb(&outer, &ordered_batches::on_batch), 0, 1, &f, nullptr, 0, 0);
    EXPECT_EQ(total, expected.size()) << "view " << q;
    for (const ordered_batches* got : {&outer, &inner}) {
      std::vector<uspatial::entity*> flat;
      for (size_t b = 0; b < got->batches.size(); ++b) {
        const size_t want = std::min<size_t>(128, expected.size() - b * 128);
        EXPECT_EQ(got->batches[b].size(), want) << "view " << q << " batch " << b;
        flat.insert(flat.end(), got->batches[b].begin(), got->batches[b].end());
      }
      EXPECT_EQ(flat, expected) << "view " << q << (got == &inner ? " (nested)" : "");
    }
  }
}

// Volumes of 1 to 16 random planes (the node test takes them four at a time): an unfiltered query hands over exactly
// the entities of the plain depth-first walk, whatever the plane count and signs.
TEST_F(SpatialOracleTest, FrustumCullingMatchesThePlainWalkForAnyPlaneCount) {
  std::mt19937 rng(2104);
  build(rng, 2000);
  shuffle(rng, true);
  db_->commit();
  uspatial::node* root = nullptr;
  db_->access_root(&root, nullptr, nullptr);
  std::uniform_real_distribution<float> pos(-2000, 2000), unit(-1, 1);
  size_t seen = 0;
  for (uint32_t planes = 1; planes <= frustum_base::max_planes; ++planes) {
    for (int q = 0; q < 4; ++q) {
      frustum f;
      const _vec3<float> centre{pos(rng), pos(rng), pos(rng)};
      for (uint32_t i = 0; i < planes; ++i) {
        _vec3<float> n{unit(rng), unit(rng), unit(rng)};
        const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        n = {n.x / l, n.y / l, n.z / l};
        // Outside is the positive side; the plane passes up to 1,500 m beyond the centre.
        const float reach = 1500.0f * (0.5f + 0.5f * unit(rng));
        f._add(plane{n.x, n.y, n.z, -(n.x * centre.x + n.y * centre.y + n.z * centre.z) - reach});
      }
      f._finalize();
      std::vector<uspatial::entity*> expected;
      frustum_order(f, root, (1u << f.count) - 1u, expected);
      ordered_batches got;
      const uint32_t total = db_->q_frustum(uspatial::frustum_cb(&got, &ordered_batches::on_batch), 0, 1, &f, nullptr, 0, 0);
      std::vector<uspatial::entity*> flat;
      for (const auto& b : got.batches) flat.insert(flat.end(), b.begin(), b.end());
      EXPECT_EQ(total, expected.size()) << planes << " planes, volume " << q;
      EXPECT_EQ(flat, expected) << planes << " planes, volume " << q;
      seen += expected.size();
    }
  }
  EXPECT_GT(seen, 0u);
}
