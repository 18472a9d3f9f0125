#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "spatial_fixture.h"
#include "uCore/log/log.h"

using namespace spatial_test;

namespace {

class SpatialTest : public ::testing::Test {
 protected:
  test_entity* add(const _sphere& s, uint32_t mask = 1) {
    entities_.push_back(std::make_unique<test_entity>(db_.get(), s, mask));
    entities_.back()->spatial_register();
    return entities_.back().get();
  }
  // Moves the entity's sphere and tells the database.
  static void move_to(test_entity* e, const _sphere& s) {
    e->set_sphere(s);
    e->spatial_move(0);
  }
  uint32_t listings(const uspatial::entity* e) {
    node_walk w;
    w.run(*db_);
    return static_cast<uint32_t>(w.listed.count(e));
  }

  std::unique_ptr<uSpatialDB> db_{new uSpatialDB()};
  std::vector<std::unique_ptr<test_entity>> entities_;  // destroyed before the database
};

const float nan_f = std::numeric_limits<float>::quiet_NaN();

TEST_F(SpatialTest, EntitiesLandInTheDeepestNodeTheirRadiusAllows) {
  struct placement_case {
    const char* name;
    _sphere s;
    float node_half;
    float cell_half;
    _vec3<float> cell_center;
    bool in_root;
  };
  const placement_case cases[] = {
      {"origin, radius 1", {0, 0, 0, 1}, 4, 8, {-4, -4, -4}, false},
      {"origin, radius 3000", {0, 0, 0, 3000}, 4096, 8192, {0, 0, 0}, true},
      {"outside the root cell", {5000, 0, 0, 1}, 4096, 4096, {0, 0, 0}, true},
      {"on a split plane", {2048, 0, 0, 1}, 4, 8, {2044, -4, -4}, false},
      {"radius 10", {100, 50, -30, 10}, 16, 32, {112, 48, -16}, false},
      {"radius 1024 (h/2 not greater)", {0, 0, 0, 1024}, 2048, 4096, {-2048, -2048, -2048}, false},
      {"tiny radius stops at the depth limit", {0, 0, 0, 0.01f}, 4, 8, {-4, -4, -4}, false},
      {"NaN radius stays in the root", {1, 1, 1, nan_f}, 4096, 8192, {0, 0, 0}, true},
      {"zero radius stops at the depth limit", {1, 1, 1, 0}, 4, 8, {4, 4, 4}, false},
      {"NaN centre stops at the depth limit", {nan_f, nan_f, nan_f, 1}, 4, 8, {-4092, -4092, -4092}, false},
  };
  for (const placement_case& c : cases) {
    SCOPED_TRACE(c.name);
    uSpatialDB db;
    {
      test_entity e(&db, c.s);
      e.spatial_register();
      const uspatial::node* n = e.node.load();
      ASSERT_NE(n, nullptr);
      uspatial::node* root = nullptr;
      db.access_root(&root, nullptr, nullptr);
      EXPECT_EQ(n == root, c.in_root);
      EXPECT_EQ(node_half(n), c.node_half);
      EXPECT_EQ(e.cell_half, c.cell_half);
      EXPECT_EQ(e.cell_center.x, c.cell_center.x);
      EXPECT_EQ(e.cell_center.y, c.cell_center.y);
      EXPECT_EQ(e.cell_center.z, c.cell_center.z);
      EXPECT_EQ(e.sector, 0xFFFF);
      EXPECT_EQ(db.entity_count, 1u);
      // Every box on the way down holds the sphere (an outside entity makes the root box the root cube).
      if (std::isfinite(c.s.x) && c.s.r > 0 && !c.in_root) {
        for (const uspatial::node* a = n; a; a = a->parent) EXPECT_TRUE(box_contains(a->box, box_of(c.s)));
      }
    }
    EXPECT_EQ(db.entity_count, 0u);
    EXPECT_EQ(db.node_count, 1u);  // the root stays
  }
}

TEST_F(SpatialTest, AnEntityOutsideTheRootCellMakesTheRootBoxTheRootCube) {
  test_entity* e = add({5000, 0, 0, 1});
  const uspatial::node* root = e->node.load();
  EXPECT_EQ(root->parent, nullptr);
  _aabb3 cube;
  cube.min = {-4096, -4096, -4096, 0};
  cube.max = {4096, 4096, 4096, 0};
  EXPECT_TRUE(box_equals(root->box, cube));
  // Every move queues a re-insertion: the sphere is never inside its cell.
  move_to(e, {5001, 0, 0, 1});
  EXPECT_EQ(db_->queue_count, 1u);
  db_->commit();
  EXPECT_EQ(e->node.load(), root);
}

TEST_F(SpatialTest, DelayedRemovalsExecuteInTheCommitAfterTheDelay) {
  for (uint8_t delay : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(delay));
    const _sphere s{10, 20, 30, 1};
    test_entity* e = add(s);
    e->spatial_unregister(delay);
    EXPECT_EQ(e->node.load(), nullptr);  // out at once from its own point of view
    EXPECT_TRUE(found_near(*db_, e, s));
    for (int commit = 1; commit <= delay + 1; ++commit) {
      db_->commit();
      EXPECT_EQ(found_near(*db_, e, s), commit <= delay) << "after commit " << commit;
    }
    EXPECT_EQ(db_->queue_count, 0u);
    EXPECT_EQ(db_->entity_count, 0u);
  }
}

TEST_F(SpatialTest, RegisteringAgainBeforeTheRemovalExecutesLeavesOneListing) {
  test_entity* e = add({10, 20, 30, 1});
  e->spatial_unregister(1);
  e->spatial_register();
  EXPECT_EQ(listings(e), 1u);
  EXPECT_NE(e->node.load(), nullptr);
  for (int i = 0; i < 3; ++i) db_->commit();
  EXPECT_EQ(listings(e), 1u);
  EXPECT_EQ(db_->entity_count, 1u);
  // A second register of an entity in the tree does nothing.
  e->spatial_register();
  EXPECT_EQ(listings(e), 1u);
}

TEST_F(SpatialTest, PruningFreesEmptiedNodesUpToTheFirstAncestorInUse) {
  struct prune_case {
    const char* name;
    bool keep_other_octant;  // an entity in another chain of the root
    bool keep_on_the_chain;  // an entity at half-size 128 on the removed entity's chain
    uint32_t nodes_before, nodes_after;
  };
  const prune_case cases[] = {
      {"only entity", false, false, 11, 1},
      {"sibling chain", true, false, 21, 11},
      {"ancestor with an entity", true, true, 21, 16},
  };
  for (const prune_case& c : cases) {
    SCOPED_TRACE(c.name);
    entities_.clear();
    const _sphere other{-1000, -1000, -1000, 1};
    if (c.keep_other_octant) add(other);
    if (c.keep_on_the_chain) add({1000, 1000, 1000, 100});
    test_entity* leaf = add({1000, 1000, 1000, 1});
    EXPECT_EQ(db_->node_count, c.nodes_before);
    leaf->spatial_unregister(0);
    db_->commit();
    EXPECT_EQ(db_->node_count, c.nodes_after);
    // Boxes follow what is left.
    uspatial::node* root = nullptr;
    db_->access_root(&root, nullptr, nullptr);
    if (!c.keep_other_octant) {
      EXPECT_TRUE(box_is_empty(root->box));
    } else if (!c.keep_on_the_chain) {
      EXPECT_TRUE(box_equals(root->box, box_of(other)));
    }
    entities_.clear();
    EXPECT_EQ(db_->node_count, 1u);
    EXPECT_TRUE(box_is_empty(root->box));
  }
}

TEST_F(SpatialTest, AMoveInsideTheCellGrowsItsNodeAtOnceAndTheParentAtTheCommit) {
  test_entity* e = add({100, 50, -30, 10});
  uspatial::node* n = e->node.load();
  uspatial::node* parent = n->parent;
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(n->box.max.x, 110.0f);
  EXPECT_EQ(parent->box.max.x, 110.0f);

  move_to(e, {110, 50, -30, 10});
  EXPECT_EQ(e->node.load(), n);
  EXPECT_EQ(db_->queue_count, 0u);
  EXPECT_EQ(n->box.max.x, 120.0f);
  EXPECT_EQ(n->box.min.x, 90.0f);  // only grows
  EXPECT_EQ(parent->box.max.x, 110.0f);

  db_->commit();
  EXPECT_EQ(parent->box.max.x, 120.0f);
  EXPECT_EQ(n->box.min.x, 100.0f);  // the refit fits the sphere again
  EXPECT_TRUE(box_equals(n->box, box_of(e->sphere)));
}

TEST_F(SpatialTest, AMoveOutOfTheCellStaysInItsOldNodeUntilTheCommit) {
  const _sphere before{100, 50, -30, 10}, after{-500, 50, -30, 10};
  test_entity* e = add(before);
  const uspatial::node* old_node = e->node.load();
  move_to(e, after);
  EXPECT_EQ(db_->queue_count, 1u);
  EXPECT_EQ(e->node.load(), old_node);
  EXPECT_EQ(listings(e), 1u);
  EXPECT_FALSE(found_near(*db_, e, after));  // its old node's box does not reach the new place
  db_->commit();
  EXPECT_TRUE(found_near(*db_, e, after));
  EXPECT_EQ(listings(e), 1u);
  EXPECT_TRUE(e->spatial_inside());
}

TEST_F(SpatialTest, TheQueueCommitsBeforeTakingItsHundredAndTwentyNinthChange) {
  for (bool removing : {false, true}) {
    SCOPED_TRACE(removing ? "remove" : "move");
    entities_.clear();
    std::vector<test_entity*> list;
    for (int i = 0; i < 129; ++i) list.push_back(add({float(i * 20), 0, 0, 1}));
    auto change = [&](test_entity* e) {
      if (removing)
        e->spatial_unregister(0);
      else
        move_to(e, {e->sphere.x, 500, 0, 1});
    };
    for (int i = 0; i < 128; ++i) change(list[i]);
    EXPECT_EQ(db_->queue_count, 128u);
    EXPECT_EQ(db_->entity_count, 129u);
    change(list[128]);
    EXPECT_EQ(db_->queue_count, 1u);
    EXPECT_EQ(db_->entity_count, removing ? 1u : 129u);
    if (!removing) {
      EXPECT_TRUE(list[0]->spatial_inside());  // re-inserted by the forced commit
      EXPECT_FALSE(list[128]->spatial_inside());  // still queued
    }
  }
}

TEST_F(SpatialTest, DestroyingABoundEntityCommits) {
  test_entity* mover = add({0, 0, 0, 1});
  move_to(mover, {300, 0, 0, 1});
  ASSERT_EQ(db_->queue_count, 1u);
  {
    test_entity out_of_tree(db_.get(), {0, 0, 0, 1});  // bound, never registered: still commits
  }
  EXPECT_EQ(db_->queue_count, 0u);
  EXPECT_TRUE(found_near(*db_, mover, mover->sphere));

  test_entity* doomed = add({50, 0, 0, 1});
  move_to(mover, {-300, 0, 0, 1});
  entities_.pop_back();  // doomed
  (void)doomed;
  EXPECT_EQ(db_->queue_count, 0u);
  EXPECT_EQ(db_->entity_count, 1u);
  EXPECT_TRUE(found_near(*db_, mover, mover->sphere));
  // An unbound entity touches no database.
  test_entity unbound(nullptr, {0, 0, 0, 1});
  unbound.spatial_register();
  EXPECT_EQ(unbound.node.load(), nullptr);
}

TEST_F(SpatialTest, EntitiesThatCanNeverMatchAreStillStoredAndRemovable) {
  const _sphere bad[] = {{nan_f, 0, 0, 1}, {0, 0, 0, nan_f}, {10, 10, 10, 0}, {10, 10, 10, -3},
                         {std::numeric_limits<float>::infinity(), 0, 0, 1}};
  for (const _sphere& s : bad) add(s);
  test_entity* good = add({10, 10, 10, 1});
  EXPECT_EQ(db_->entity_count, 6u);
  const entity_set all = in_box(*db_, {0, 0, 0}, {1e30f, 1e30f, 1e30f});
  EXPECT_EQ(all, entity_set({good}));
  for (auto& e : entities_) move_to(e.get(), e->sphere);
  db_->commit();
  entities_.clear();
  EXPECT_EQ(db_->entity_count, 0u);
  EXPECT_EQ(db_->node_count, 1u);
}

// A database whose pool gets no new blocks once told so.
class starving_db : public uSpatialDB {
 public:
  bool starve = false;

 protected:
  void* allocate_block(size_t bytes) override { return starve ? nullptr : uSpatialDB::allocate_block(bytes); }
};

TEST(SpatialPool, WithoutNewNodeBlocksEntitiesStayInShallowerNodes) {
  starving_db db;
  db.starve = true;
  std::vector<std::unique_ptr<test_entity>> list;
  std::mt19937 rng(2101);
  std::uniform_real_distribution<float> pos(-4000, 4000);
  for (int i = 0; i < 60; ++i) {  // about 10 nodes each, more than the first block's 256
    list.push_back(std::make_unique<test_entity>(&db, _sphere{pos(rng), pos(rng), pos(rng), 1}));
    list.back()->spatial_register();
  }
  EXPECT_EQ(db.node_count, uSpatialDB::block_nodes);
  EXPECT_EQ(db.entity_count, 60u);
  int shallow = 0;
  for (auto& e : list) {
    ASSERT_NE(e->node.load(), nullptr);
    shallow += e->cell_half > 8;
    EXPECT_TRUE(e->spatial_inside());
    EXPECT_TRUE(found_near(db, e.get(), e->sphere));
  }
  EXPECT_GT(shallow, 0);
  bool logged = false;
  log_lock();
  for (size_t i = 0; i < log_file().size(); ++i)
    if (std::string(log_file()[i].c_str()).find("no memory for a node block") != std::string::npos) logged = true;
  log_unlock();
  EXPECT_TRUE(logged);
  // Freed nodes are reused even while the heap gives nothing.
  list.erase(list.begin(), list.begin() + 30);
  list.push_back(std::make_unique<test_entity>(&db, _sphere{1, 2, 3, 1}));
  list.back()->spatial_register();
  EXPECT_EQ(list.back()->cell_half, 8.0f);
  list.clear();
  EXPECT_EQ(db.node_count, 1u);
}

TEST(SpatialDatabase, CreateAndDestroyKeepTheSlotHonest) {
  uSpatialDB* db = database_create();
  ASSERT_NE(db, nullptr);
  node_walk w;
  w.run(*db);
  EXPECT_EQ(w.nodes.size(), 1u);
  uSpatialDB* slot = db;
  database_destroy(&slot);
  EXPECT_EQ(slot, nullptr);
  database_destroy(&slot);
  database_destroy(nullptr);
}

// Committing from a query delegate would wait for the delegate's own read lock: it stops with a report instead.
struct committing_delegate {
  uSpatialDB* db;
  bool on_entity(uspatial::entity*) {
    db->commit();
    return false;
  }
};

TEST(SpatialDeathTest, CommittingFromInsideAQueryStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log_add_callback(&flusher);
        uSpatialDB db;
        test_entity e(&db, {0, 0, 0, 1});
        e.spatial_register();
        committing_delegate d{&db};
        db.q_box(uspatial::box_cb(&d, &committing_delegate::on_entity), 0, 0, {0, 0, 0}, {5, 5, 5});
      },
      ::testing::ExitedWithCode(3), ::testing::HasSubstr("changed from inside one of its own queries"));
}

// A delegate that, while a commit waits on another thread, queries the same database again and queues a removal.
struct nesting_delegate {
  uSpatialDB* db;
  std::latch* writer_started;
  test_entity* victim;
  int inner = 0;
  bool outer(uspatial::entity*) {
    writer_started->count_down();
    while (db->writer.load() == 0) std::this_thread::yield();  // the committer now waits for this reader
    collector col;
    db->q_box(col.box(), 0, 0, {0, 0, 0}, {100, 100, 100});
    inner = static_cast<int>(col.found.size());
    victim->spatial_unregister(0);
    return false;
  }
};

TEST_F(SpatialTest, AQueryDelegateMayQueryAndQueueWhileACommitWaits) {
  test_entity* first = add({0, 0, 0, 1});
  test_entity* victim = add({50, 0, 0, 1});
  std::latch writer_started(1);
  nesting_delegate d{db_.get(), &writer_started, victim};
  std::thread committer([&] {
    writer_started.wait();
    db_->mark2refit(first->node.load(), first->cell_half);
    db_->commit();
  });
  db_->q_box(uspatial::box_cb(&d, &nesting_delegate::outer), 0, 0, {0, 0, 0}, {2, 2, 2});
  committer.join();
  EXPECT_EQ(d.inner, 2);
  db_->commit();
  EXPECT_EQ(in_box(*db_, {0, 0, 0}, {100, 100, 100}), entity_set({first}));
}

// Four threads move their entities (and now and then unregister and register them), four query, and the test thread
// commits; the tree must end consistent.
TEST(SpatialStress, MovesQueriesAndCommitsRunTogether) {
  constexpr int movers = 4, readers = 4, per_mover = 100, rounds = 100;
  uSpatialDB db;
  std::vector<std::unique_ptr<test_entity>> list;
  std::mt19937 rng(2102);
  std::uniform_real_distribution<float> pos(-3000, 3000);
  for (int i = 0; i < movers * per_mover; ++i) {
    list.push_back(std::make_unique<test_entity>(&db, _sphere{pos(rng), pos(rng), pos(rng), 2}));
    list.back()->spatial_register();
  }
  std::latch start(movers + readers + 1);
  std::atomic<int> movers_left{movers};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int m = 0; m < movers; ++m)
    threads.emplace_back([&, m] {
      std::mt19937 r(m);
      std::uniform_real_distribution<float> step(-40, 40);
      start.arrive_and_wait();
      for (int round = 0; round < rounds; ++round)
        for (int i = m * per_mover; i < (m + 1) * per_mover; ++i) {
          test_entity* e = list[i].get();
          const _sphere s = e->load_sphere();
          e->set_sphere({std::clamp(s.x + step(r), -3000.f, 3000.f), std::clamp(s.y + step(r), -3000.f, 3000.f),
                         std::clamp(s.z + step(r), -3000.f, 3000.f), s.r});
          if (r() % 97 == 0) {
            e->spatial_unregister(static_cast<uint8_t>(r() % 3));
            e->spatial_register();
          } else {
            e->spatial_move(0);
          }
        }
      movers_left.fetch_sub(1);
    });
  std::atomic<uint64_t> seen{0};
  for (int q = 0; q < readers; ++q)
    threads.emplace_back([&, q] {
      std::mt19937 r(100 + q);
      std::uniform_real_distribution<float> p(-3000, 3000);
      collector col;
      start.arrive_and_wait();
      while (!stop.load()) {
        col.found.clear();
        db.q_box(col.box(), 0, 0, {p(r), p(r), p(r)}, {300, 300, 300});
        db.q_ray(col.box(), 0, 0, {p(r), p(r), p(r)}, {0.6f, 0.8f, 0}, 2000);
        seen.fetch_add(col.found.size());
      }
    });
  start.arrive_and_wait();
  while (movers_left.load() != 0) db.commit();
  stop.store(true);
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) db.commit();

  node_walk w;
  w.run(db);
  EXPECT_EQ(db.entity_count, list.size());
  EXPECT_EQ(w.listed.size(), list.size());
  EXPECT_EQ(w.nodes.size(), db.node_count);
  for (auto& e : list) {
    EXPECT_EQ(w.listed.count(e.get()), 1u);
    EXPECT_TRUE(found_near(db, e.get(), e->sphere));
  }
  list.clear();
  EXPECT_EQ(db.node_count, 1u);
}

}  // namespace
