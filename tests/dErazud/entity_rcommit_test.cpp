// The render-state commit of a hierarchy: which entities give records, how the records are grouped and linked, the
// rendered flag, the four commit lists under concurrent writers, and the committer's handling of an entity that goes
// after its commit.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <thread>
#include <vector>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "support/entity_fakes.h"
#include "uGame/interface/inventory_item.h"

namespace {

class drawn_entity : public uobject {
 public:
  renderable* dcast_renderable() override { return this; }
  int force_update_renderable() const override { return forced ? 1 : 0; }
  bool forced = false;
};

class item_entity : public drawn_entity, public iinventory_item {
 public:
  bool should_be_drawn() const override { return drawn; }
  iinventory_item* dcast_inventory_item() override { return this; }
  const iinventory_item* dcast_inventory_item() const override { return this; }
  bool drawn = true;
};

class test_level final : public igame_level {
 public:
  void sound_wait() override {}
};

using entity_ref = gtl::intrusive_ptr<uobject>;

bool rendered(const uobject& e) { return (e.spatial_flags().load() & uobject::sf_rendered) != 0; }

// Every record of the four lists, in list order.
std::vector<const uscheduler_spu::rcommit*> all_records() {
  std::vector<const uscheduler_spu::rcommit*> out;
  for (const centityscheduler::commit_list_rec& list : engine.scheduler.rcommit_lists)
    for (const uscheduler_spu::rcommit& r : list.records) out.push_back(&r);
  return out;
}

class commit_world : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.scheduler.modified_clear();
    saved_level_ = g_level;
    g_level = &level_;
    skeleton_.hidden_attp = 2;
  }
  void TearDown() override {
    engine.scheduler.modified_clear();
    g_level = saved_level_;
    entities_.clear();
  }

  template <class T = drawn_entity>
  T* make(bool visible, bool with_model) {
    auto* e = new uobject_t<T, 1, 0u>();
    entities_.push_back(entity_ref(e));
    e->props_set(uobject::props_shown, visible);
    if (with_model) {
      gtl::intrusive_ptr<test_fakes::model> m(new test_fakes::model());
      e->model = m;
    }
    return e;
  }
  // Hangs `child` on `parent`: on attach point `attp`, or on the root with the given mode and flag.
  static void hang(uobject& parent, uobject& child, uint16_t attp, uint8_t mode, uint8_t flag) {
    child.parent_ref = gtl::weak_ptr<uobject>(&parent);
    child.attach_index = attp;
    child.attach_mode = mode;
    child.attach_flag = flag;
    parent.children.push_back(gtl::weak_ptr<uobject>(&child));
  }
  static void commit(const uobject& root) {
    threading::owner_lock_guard guard(const_cast<uobject&>(root).owner_thread);
    root.process_renderable();
  }

  test_fakes::skeleton skeleton_;
  test_level level_;

 private:
  std::vector<entity_ref> entities_;
  igame_level* saved_level_ = nullptr;
};

TEST_F(commit_world, a_drawn_entity_gives_one_record_of_its_transform_and_model) {
  drawn_entity* root = make(true, true);
  commit(*root);
  const auto records = all_records();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0]->matrices.size(), 1u);
  EXPECT_EQ(records[0]->matrices[0], &root->transform);
  ASSERT_EQ(records[0]->models.size(), 1u);
  EXPECT_EQ(records[0]->models[0].get(), root->model.get());
  EXPECT_EQ(records[0]->entity.get(), root);
  EXPECT_TRUE(records[0]->link.expired());
  EXPECT_TRUE(rendered(*root));
}

TEST_F(commit_world, a_child_on_a_hidden_attach_point_gives_nothing_for_its_subtree) {
  drawn_entity* root = make(true, true);
  static_cast<test_fakes::model*>(root->model.get())->skel = &skeleton_;
  drawn_entity* hidden = make(true, true);
  drawn_entity* below_hidden = make(true, true);
  drawn_entity* shown_child = make(true, true);
  hang(*root, *hidden, 2, 0, 0);
  hang(*hidden, *below_hidden, 0xFFFF, 0, 1);
  hang(*root, *shown_child, 1, 0, 0);

  commit(*root);
  std::vector<const uobject*> owners;
  for (const auto* r : all_records()) owners.push_back(r->entity.get());
  EXPECT_EQ(owners, (std::vector<const uobject*>{root, shown_child}));

  engine.scheduler.modified_clear();
  hidden->spatial_flags().fetch_or(uobject::sf_rendered);
  EXPECT_FALSE(hidden->should_update_renderable_rs());
  commit(*hidden);
  EXPECT_TRUE(all_records().empty());
  EXPECT_FALSE(rendered(*hidden));
}

TEST_F(commit_world, an_invisible_childless_unforced_entity_gives_nothing_and_loses_the_flag) {
  drawn_entity* leaf = make(false, true);
  leaf->spatial_flags().fetch_or(uobject::sf_rendered);
  EXPECT_FALSE(leaf->should_update_renderable_rs());
  commit(*leaf);
  EXPECT_TRUE(all_records().empty());
  EXPECT_FALSE(rendered(*leaf));

  // Dying counts as invisible.
  drawn_entity* dying = make(true, true);
  dying->props_set(uobject::props_destroying, true);
  dying->spatial_flags().fetch_or(uobject::sf_rendered);
  commit(*dying);
  EXPECT_TRUE(all_records().empty());
  EXPECT_FALSE(rendered(*dying));
}

TEST_F(commit_world, the_view_entity_commits_its_hierarchy_but_never_gets_the_flag) {
  drawn_entity* viewer = make(false, true);
  drawn_entity* hands = make(true, true);
  hang(*viewer, *hands, 0xFFFF, 1, 0);
  level_.view_entity(viewer);

  commit(*viewer);
  const auto records = all_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->entity.get(), viewer);
  EXPECT_EQ(records[1]->entity.get(), hands);
  EXPECT_FALSE(rendered(*viewer));

  viewer->props_set(uobject::props_shown, true);
  engine.scheduler.modified_clear();
  commit(*viewer);
  EXPECT_EQ(all_records().size(), 2u);
  EXPECT_FALSE(rendered(*viewer)) << "the view entity is never marked rendered";

  // The same invisible entity, no longer the view entity: its children alone do not let it commit.
  viewer->props_set(uobject::props_shown, false);
  level_.view_entity(nullptr);
  engine.scheduler.modified_clear();
  commit(*viewer);
  EXPECT_TRUE(all_records().empty());
}

TEST_F(commit_world, root_hung_inventory_items_start_their_own_groups) {
  drawn_entity* holder = make(true, true);
  drawn_entity* attached = make(true, true);
  item_entity* item = make<item_entity>(true, true);
  item_entity* packed = make<item_entity>(true, true);
  drawn_entity* plain = make(true, true);
  hang(*holder, *attached, 0xFFFF, 0, 1);
  hang(*holder, *item, 0xFFFF, 0, 0);
  hang(*holder, *packed, 0xFFFF, 0, 0);
  hang(*holder, *plain, 0xFFFF, 0, 0);
  packed->drawn = false;

  commit(*holder);
  const auto records = all_records();
  ASSERT_EQ(records.size(), 3u) << "no record for an item not drawn or for a plain root-hung child";
  EXPECT_EQ(records[0]->entity.get(), holder);
  EXPECT_EQ(records[1]->entity.get(), attached);
  EXPECT_EQ(records[2]->entity.get(), item);
  // The first record of each group links to the entity that starts the next.
  EXPECT_EQ(records[0]->link.get(), attached);
  EXPECT_EQ(records[1]->link.get(), item);
  EXPECT_TRUE(records[2]->link.expired());
  EXPECT_TRUE(rendered(*holder));
}

TEST_F(commit_world, an_invisible_attached_child_joins_its_parents_group_through_its_children) {
  drawn_entity* root = make(true, true);
  drawn_entity* mount = make(false, false);
  drawn_entity* lamp = make(true, true);
  hang(*root, *mount, 0xFFFF, 0, 1);
  hang(*mount, *lamp, 0xFFFF, 0, 1);

  commit(*root);
  const auto records = all_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]->entity.get(), mount);
  EXPECT_TRUE(records[1]->matrices.empty());
  EXPECT_EQ(records[2]->entity.get(), lamp);
  // The mount starts no group: the lamp's group is linked from the mount's record, not from the root's.
  EXPECT_EQ(records[1]->link.get(), lamp);
  EXPECT_TRUE(records[0]->link.expired());
}

TEST_F(commit_world, four_threads_of_a_thousand_commits_lose_no_record) {
  constexpr int threads = 4, commits = 1000;
  std::vector<drawn_entity*> roots;
  for (int t = 0; t < threads; ++t) roots.push_back(make(true, true));
  std::latch start(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < commits; ++i) commit(*roots[t]);
    });
  for (std::thread& w : workers) w.join();

  std::map<const uobject*, int> per_root;
  for (const auto* r : all_records()) ++per_root[r->entity.get()];
  EXPECT_EQ(all_records().size(), size_t(threads * commits));
  for (const drawn_entity* root : roots) EXPECT_EQ(per_root[root], commits);
}

// ---- an entity that goes after its commit ----

class counted_entity : public drawn_entity {
 public:
  void update_bounding_box() override { ++bounding_box_updates; }
  ~counted_entity() override {
    // Commits the entity's own record while its destruction runs, as a commit chunk on another thread may.
    if (pending) committer::commit(*pending);
  }
  uscheduler_spu::rcommit* pending = nullptr;
  static inline int bounding_box_updates = 0;
};

TEST_F(commit_world, an_entity_destroyed_after_its_commit_is_skipped_by_the_committer) {
  drawn_entity* survivor = make(true, true);
  survivor->transform.row[3] = {1.f, 2.f, 3.f, 1.f};
  gtl::intrusive_ptr<uobject> doomed(new uobject_t<drawn_entity, 1, 0u>());
  doomed->props_set(uobject::props_shown, true);
  doomed->model = gtl::intrusive_ptr<test_fakes::model>(new test_fakes::model());
  commit(*doomed);
  commit(*survivor);
  ASSERT_EQ(all_records().size(), 2u);

  doomed = nullptr;  // collected between the update's commit and the scheduler's
  engine.scheduler.commit();
  engine.scheduler.commit_sync();

  ASSERT_NE(survivor->render_state, nullptr);
  ASSERT_EQ(survivor->render_state->xforms.size(), 1u);
  EXPECT_EQ(survivor->render_state->xforms[0].current.row[0].w, 1.f);
  EXPECT_EQ(survivor->render_state->xforms[0].current.row[2].w, 3.f);
}

TEST_F(commit_world, an_entity_whose_destruction_has_begun_is_not_committed) {
  counted_entity::bounding_box_updates = 0;
  auto* e = new uobject_t<counted_entity, 1, 0u>();
  gtl::intrusive_ptr<uobject> ref(e);
  e->props_set(uobject::props_shown, true);
  e->model = gtl::intrusive_ptr<test_fakes::model>(new test_fakes::model());
  commit(*e);
  ASSERT_EQ(all_records().size(), 1u);
  e->pending = &engine.scheduler.rcommit_lists[0].records[0];

  ref = nullptr;
  EXPECT_EQ(counted_entity::bounding_box_updates, 0) << "the committer touched an entity being destroyed";
}

}  // namespace
