// Entity bounds and the spatial step: the sphere and boxes an entity gives the spatial database, registration and
// moves, the movement test with its thresholds, the sleep counter and the cached render sector.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/timing/engine_timing.h"
#include "support/entity_fakes.h"
#include "uCollision/spatial/spatial_db.h"

namespace {

// An entity that records its moves in the database.
class probe : public uobject {
 public:
  void spatial_move(int moved) override {
    moves.push_back(moved);
    uobject::spatial_move(moved);
  }
  bool children_affect_center() const override { return by_children; }

  std::vector<int> moves;
  bool by_children = false;
};

using probe_ref = gtl::intrusive_ptr<probe>;

uint32_t sleep_counter(const uobject& e) {
  return uint32_t((e.props.load() & uobject::props_sleep_mask) >> uobject::props_sleep_shift);
}

bool stale(const uobject& e) { return (e.spatial_flags().load() & spatial_entity::sf_sector_stale) != 0; }

void place(uobject& e, float x, float y, float z) { e.transform.row[3] = {x, y, z, 1.f}; }

void scale_rows(uobject& e, const _vec3<float>& s) {
  e.scale = s;
  const float k[3] = {s.x, s.y, s.z};
  for (int i = 0; i < 3; ++i) {
    e.transform.row[i].x *= k[i], e.transform.row[i].y *= k[i], e.transform.row[i].z *= k[i];
  }
}

void hang(uobject& parent, uobject& child, bool follows) {
  child.parent_ref = gtl::weak_ptr<uobject>(&parent);
  child.attach_index = 0xFFFF;
  child.attach_mode = 0;
  child.attach_flag = follows ? 1 : 0;
  parent.children.push_back(gtl::weak_ptr<uobject>(&child));
}

// The engine-wide spatial database, a renderer answering sectors by point and the camera's view test, set for one
// test and restored after it. Entities are made after the database exists and dropped before it goes.
class spatial_world : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_space_ = g_spatial_space;
    g_spatial_space = database_create();
    ASSERT_NE(g_spatial_space, nullptr);
    saved_render_ = g_render;
    g_render = &render_;
    saved_view_ = engine.camera.view_test;
    engine.camera.view_test = fastdelegate::FastDelegate<bool(const _sphere&)>(this, &spatial_world::view_test);
    render_.regions = {{0.f, 10.05f, 7}, {10.05f, 1000.f, 9}};
  }
  void TearDown() override {
    entities_.clear();
    models_.clear();
    database_destroy(&g_spatial_space);
    g_spatial_space = saved_space_;
    g_render = saved_render_;
    engine.camera.view_test = saved_view_;
  }

  bool view_test(const _sphere&) {
    ++view_tests;
    return in_view;
  }

  test_fakes::model* give_model(uobject& e) {
    gtl::intrusive_ptr<test_fakes::model> m(new test_fakes::model());
    e.model = m;
    models_.push_back(m);
    return m.get();
  }

  probe_ref make(float x, bool with_model) {
    probe_ref e(new uobject_t<probe, 1, 0u>());
    place(*e, x, 0.f, 0.f);
    if (with_model) give_model(*e);
    e->time = {16700};
    entities_.push_back(e);
    return e;
  }

  test_fakes::sector_render render_;
  bool in_view = true;
  int view_tests = 0;

 private:
  std::vector<probe_ref> entities_;
  std::vector<gtl::intrusive_ptr<test_fakes::model>> models_;
  uSpatialDB* saved_space_ = nullptr;
  riduraz::server* saved_render_ = nullptr;
  fastdelegate::FastDelegate<bool(const _sphere&)> saved_view_;
};

// ---- the sphere and the boxes ----

struct bounds_case {
  const char* name;
  bool model;
  _vec3<float> box_a, box_b;  // the model's stored corners
  int child;                  // 0 none, 1 a child that counts towards the box, 2 one that does not
  bool by_children;           // the children decide the centre
  float scale;                // uniform scale, also applied to the transform's rows
  _vec3<float> centre;
  float radius;
};

const float r3 = std::sqrt(3.f);
const float r11 = std::sqrt(11.f);

// The root stands at (10, 0, 0); a child stands at (14, 0, 0) with the box -1..1.
const bounds_case bounds_cases[] = {
    {"no_model_no_children", false, {}, {}, 0, false, 1.f, {10.f, 0.f, 0.f}, 0.00001f},
    {"model_only", true, {2.f, 2.f, 2.f}, {0.f, 0.f, 0.f}, 0, false, 1.f, {11.f, 1.f, 1.f}, r3},
    {"child_counts", true, {-1.f, -1.f, -1.f}, {1.f, 1.f, 1.f}, 1, false, 1.f, {10.f, 0.f, 0.f}, r11 + 2.f},
    {"child_does_not_count", true, {-1.f, -1.f, -1.f}, {1.f, 1.f, 1.f}, 2, false, 1.f, {10.f, 0.f, 0.f}, r3},
    {"children_decide_centre", true, {-1.f, -1.f, -1.f}, {1.f, 1.f, 1.f}, 1, true, 1.f, {12.f, 0.f, 0.f}, r11},
    {"child_without_model_of_its_own", false, {}, {}, 1, false, 1.f, {10.f, 0.f, 0.f}, r3 + 4.f},
    {"scaled_rows_normalised", true, {0.f, 0.f, 0.f}, {2.f, 2.f, 2.f}, 0, false, 2.f, {11.f, 1.f, 1.f}, r3},
    {"scale_below_threshold", true, {0.f, 0.f, 0.f}, {2.f, 2.f, 2.f}, 0, false, 1.005f,
     {11.005f, 1.005f, 1.005f}, r3 * 1.005f},
};

class entity_bounds : public spatial_world, public ::testing::WithParamInterface<bounds_case> {};

TEST_P(entity_bounds, sphere_follows_the_own_and_accumulated_boxes) {
  const bounds_case& c = GetParam();
  probe_ref root = make(10.f, c.model);
  if (c.model) {
    auto* m = static_cast<test_fakes::model*>(root->model.get());
    m->box_a = c.box_a;
    m->box_b = c.box_b;
  }
  scale_rows(*root, {c.scale, c.scale, c.scale});
  root->by_children = c.by_children;
  if (c.child != 0) {
    probe_ref child = make(14.f, true);
    hang(*root, *child, c.child == 1);
  }

  root->spatial_register();
  const _sphere s = root->load_sphere();
  EXPECT_NEAR(s.x, c.centre.x, 1e-4f);
  EXPECT_NEAR(s.y, c.centre.y, 1e-4f);
  EXPECT_NEAR(s.z, c.centre.z, 1e-4f);
  EXPECT_NEAR(s.r, c.radius, 1e-4f);
  EXPECT_NE(root->node.load(), nullptr);
  EXPECT_TRUE(stale(*root));
}

INSTANTIATE_TEST_SUITE_P(table, entity_bounds, ::testing::ValuesIn(bounds_cases),
                         [](const ::testing::TestParamInfo<bounds_case>& info) { return info.param.name; });

TEST_F(spatial_world, a_rotated_scaled_box_is_carried_with_unit_rows) {
  probe_ref e = make(0.f, true);
  auto* m = static_cast<test_fakes::model*>(e->model.get());
  m->box_a = {0.f, 0.f, 0.f};
  m->box_b = {2.f, 1.f, 1.f};
  m->sphere = {1.f, 0.f, 0.f, 1.f};
  // Local x goes to world -z, local z to world x.
  e->transform.row[0] = {0.f, 0.f, -1.f, 0.f};
  e->transform.row[1] = {0.f, 1.f, 0.f, 0.f};
  e->transform.row[2] = {1.f, 0.f, 0.f, 0.f};
  place(*e, 5.f, 0.f, 0.f);
  scale_rows(*e, {3.f, 3.f, 3.f});

  _aabb3 box;
  ASSERT_TRUE(e->spatial_bounding_box(box));
  const float want[6] = {5.f, 0.f, -2.f, 6.f, 1.f, 0.f};
  const float got[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;

  const _vec3<float> c = e->center();
  EXPECT_NEAR(c.x, 5.f, 1e-5f);
  EXPECT_NEAR(c.z, -1.f, 1e-5f);

  // The cached box keeps the scale of the rows.
  e->update_bounding_box();
  ASSERT_TRUE(e->spatial_aabb_cached(box));
  EXPECT_NEAR(box.min.z, -6.f, 1e-5f);
}

TEST_F(spatial_world, the_collision_form_gives_the_box_without_a_model) {
  probe_ref e = make(0.f, false);
  _aabb3 box;
  EXPECT_FALSE(e->extended_bounding_box(box));
  gtl::intrusive_ptr<test_fakes::cform> form(new test_fakes::cform());
  form->bounds = {{-2.f, -1.f, -1.f, 0.f}, {2.f, 1.f, 1.f, 0.f}};
  e->cform = form;
  ASSERT_TRUE(e->extended_bounding_box(box));
  EXPECT_EQ(box.min.x, -2.f);
  EXPECT_FALSE(e->model_bounding_box(box));
  // calc_bounding_box falls back to the unit box around the origin without a model.
  ASSERT_TRUE(e->calc_bounding_box(box));
  EXPECT_EQ(box.min.x, -0.5f);
  EXPECT_EQ(box.max.z, 0.5f);
  e->cform = nullptr;
}

TEST_F(spatial_world, collidable_sets_the_query_flag_only_with_a_collision_form) {
  probe_ref e = make(0.f, true);
  e->collidable(true);
  EXPECT_TRUE(e->props_test(uobject::props_collidable));
  EXPECT_EQ(e->spatial_flags().load() & uobject::sf_collidable, 0u);

  e->cform = gtl::intrusive_ptr<test_fakes::cform>(new test_fakes::cform());
  e->collidable(true);
  EXPECT_NE(e->spatial_flags().load() & uobject::sf_collidable, 0u);
  e->collidable(false);
  EXPECT_FALSE(e->props_test(uobject::props_collidable));
  EXPECT_EQ(e->spatial_flags().load() & uobject::sf_collidable, 0u);
  e->cform = nullptr;
}

TEST_F(spatial_world, register_and_move_mark_the_sector_stale_and_wake) {
  probe_ref e = make(10.f, true);
  e->props.fetch_or(uint64_t{30} << uobject::props_sleep_shift);
  e->spatial_register();
  EXPECT_EQ(sleep_counter(*e), 0u);
  EXPECT_TRUE(stale(*e));
  EXPECT_EQ(e->calc_spatial_sector(), 7);
  EXPECT_FALSE(stale(*e));

  e->render_flags = 0x01;
  place(*e, 20.f, 0.f, 0.f);
  e->spatial_move(1);
  EXPECT_TRUE(stale(*e));
  EXPECT_EQ(e->moved, 1);
  EXPECT_NEAR(e->load_sphere().x, 20.f, 1e-5f);

  e->spatial_unregister(0);
  g_spatial_space->commit();
  EXPECT_EQ(e->node.load(), nullptr);
}

TEST_F(spatial_world, affects_parent_aabb_and_follows_parent_need_a_live_parent) {
  probe_ref parent = make(0.f, false);
  probe_ref child = make(0.f, false);
  EXPECT_FALSE(child->affects_parent_aabb());
  hang(*parent, *child, false);
  EXPECT_FALSE(child->affects_parent_aabb());
  EXPECT_FALSE(child->follows_parent());
  child->attach_mode = 2;
  EXPECT_TRUE(child->affects_parent_aabb());
  EXPECT_TRUE(child->follows_parent());
  child->attach_mode = 0;
  child->attach_index = 3;
  EXPECT_TRUE(child->follows_parent());
  child->parent_ref = gtl::weak_ptr<uobject>();
  EXPECT_FALSE(child->follows_parent());
  EXPECT_FALSE(child->affects_parent_aabb());
}

// ---- the spatial step ----

struct update_case {
  const char* name;
  float dx;            // the root's move along x
  float dr;            // the change of the model's radius
  float child_dx;      // the child's move along x (0: no child moves)
  bool child_follows;  // the child hangs on the root with the attachment flag
  bool invalidate;     // spatial_invalidate_saved before the step
  bool in_view;
  bool sector_unknown;  // the renderer knows no sector past x = 10.05
  std::vector<int> moves;
  int lookups;
  uint16_t sector;
  bool stale;
  bool sleep_grows;
};

const update_case update_cases[] = {
    {"move_0_09_is_still", 0.09f, 0.f, 0.f, true, false, true, false, {}, 0, 7, false, true},
    {"move_0_1_moves", 0.1f, 0.f, 0.f, true, false, true, false, {1}, 1, 9, false, false},
    {"radius_0_5_moves_in_place", 0.f, 0.5f, 0.f, true, false, true, false, {0}, 0, 7, false, false},
    {"radius_0_4_is_still", 0.f, 0.4f, 0.f, true, false, true, false, {}, 0, 7, false, true},
    {"following_child_moved", 0.f, 0.f, 0.2f, true, false, true, false, {0}, 0, 7, false, false},
    {"plain_child_is_not_looked_at", 0.f, 0.f, 0.2f, false, false, true, false, {}, 0, 7, false, true},
    {"invalidated_saved_centre", 0.f, 0.f, 0.f, true, true, true, false, {0}, 1, 7, false, false},
    {"out_of_view_keeps_the_sector_stale", 0.1f, 0.f, 0.f, true, false, false, false, {1}, 0, 7, true, false},
    {"unknown_sector_keeps_the_old_one", 0.1f, 0.f, 0.f, true, false, true, true, {1}, 1, 7, false, false},
};

class entity_spatial_update : public spatial_world, public ::testing::WithParamInterface<update_case> {};

TEST_P(entity_spatial_update, database_sector_and_sleep_follow_the_thresholds) {
  const update_case& c = GetParam();
  probe_ref root = make(10.f, true);
  probe_ref child = make(12.f, true);
  hang(*root, *child, c.child_follows);
  root->spatial_register();
  ASSERT_EQ(root->calc_spatial_sector(), 7);
  root->spatial_update_saved();
  child->spatial_update_saved();
  root->moves.clear();
  render_.lookups = 0;
  const _vec3<float> root_saved = root->saved_center;

  place(*root, 10.f + c.dx, 0.f, 0.f);
  if (c.dx != 0.f) place(*child, 12.f + c.dx, 0.f, 0.f);
  static_cast<test_fakes::model*>(root->model.get())->sphere.r += c.dr;
  if (c.child_dx != 0.f) place(*child, 12.f + c.child_dx, 0.f, 0.f);
  if (c.invalidate) root->spatial_invalidate_saved();
  in_view = c.in_view;
  if (c.sector_unknown) render_.regions = {{0.f, 10.05f, 7}};
  engine.timing.game_time_ms = 123456;

  root->spatial_update(0.1f, 0.5f);

  EXPECT_EQ(root->moves, c.moves);
  EXPECT_EQ(render_.lookups.load(), c.lookups);
  EXPECT_EQ(root->sector, c.sector);
  EXPECT_EQ(stale(*root), c.stale);
  EXPECT_EQ(sleep_counter(*root) > 0, c.sleep_grows);
  EXPECT_TRUE(child->moves.empty()) << "a child never moves in the database";
  if (c.child_dx != 0.f && c.child_follows) {
    EXPECT_NEAR(child->saved_center.x, 12.f + c.child_dx, 1e-5f);
    EXPECT_EQ(child->saved_time, 123456u);
    EXPECT_EQ(root->saved_center.x, root_saved.x) << "the root's centre stayed: its saved centre stays";
  }
  if (c.child_dx != 0.f && !c.child_follows) {
    EXPECT_EQ(child->saved_center.x, 12.f);
  }
  if (c.moves == std::vector<int>{1}) {
    EXPECT_NEAR(root->saved_center.x, 10.f + c.dx, 1e-5f);
  }
}

INSTANTIATE_TEST_SUITE_P(table, entity_spatial_update, ::testing::ValuesIn(update_cases),
                         [](const ::testing::TestParamInfo<update_case>& info) { return info.param.name; });

TEST_F(spatial_world, the_view_test_is_asked_only_for_a_stale_sector) {
  probe_ref root = make(10.f, true);
  root->spatial_register();
  root->calc_spatial_sector();
  root->spatial_update_saved();
  view_tests = 0;
  for (int i = 0; i < 5; ++i) root->spatial_update(0.1f, 0.5f);
  EXPECT_EQ(view_tests, 0);
  EXPECT_EQ(render_.lookups.load(), 1);  // the registration's
}

TEST_F(spatial_world, a_radius_change_moves_the_root_once_and_then_lets_it_sleep) {
  probe_ref root = make(10.f, true);
  root->spatial_register();
  root->calc_spatial_sector();
  root->spatial_update_saved();
  root->moves.clear();
  static_cast<test_fakes::model*>(root->model.get())->sphere.r = 2.f;
  for (int frame = 0; frame < 40; ++frame) root->spatial_update(0.1f, 0.5f);
  EXPECT_EQ(root->moves, std::vector<int>{0});
  EXPECT_EQ(sleep_counter(*root), 50u);
  EXPECT_NEAR(root->load_sphere().r, r3, 1e-4f) << "the database holds the box's sphere";
}

TEST_F(spatial_world, a_moved_following_grandchild_is_refreshed_through_its_parent) {
  probe_ref root = make(10.f, true);
  probe_ref child = make(11.f, true);
  probe_ref grandchild = make(12.f, true);
  hang(*root, *child, true);
  hang(*child, *grandchild, true);
  root->spatial_register();
  root->calc_spatial_sector();
  for (uobject* e : {static_cast<uobject*>(root.get()), static_cast<uobject*>(child.get()),
                     static_cast<uobject*>(grandchild.get())})
    e->spatial_update_saved();
  root->moves.clear();

  place(*grandchild, 13.f, 0.f, 0.f);
  root->spatial_update(0.1f, 0.5f);
  EXPECT_EQ(root->moves, std::vector<int>{0});
  EXPECT_NEAR(grandchild->saved_center.x, 13.f, 1e-5f);
  root->spatial_update(0.1f, 0.5f);
  EXPECT_EQ(root->moves, std::vector<int>{0}) << "once refreshed, the hierarchy is still";
}

// ---- sleep ----

struct sleep_case {
  const char* name;
  int64_t step_us;
  int frames_to_sleep;  // frames that add up to 250 ms or more; one fewer stays below
};

const sleep_case sleep_cases[] = {
    {"frames_of_16_7_ms", 16700, 15},
    {"frames_of_4_ms", 4000, 63},
    {"frames_of_1_ms", 1000, 250},
    {"frames_of_5_ms", 5000, 50},
};

class entity_sleep : public spatial_world, public ::testing::WithParamInterface<sleep_case> {};

TEST_P(entity_sleep, a_still_root_sleeps_after_250_ms_of_frames) {
  const sleep_case& c = GetParam();
  probe_ref root = make(10.f, true);
  root->spatial_register();
  root->calc_spatial_sector();
  root->spatial_update_saved();
  root->time = {c.step_us};
  for (int frame = 0; frame + 1 < c.frames_to_sleep; ++frame) root->spatial_update(0.1f, 0.5f);
  EXPECT_LT(sleep_counter(*root), 50u);
  root->spatial_update(0.1f, 0.5f);
  EXPECT_EQ(sleep_counter(*root), 50u);
  EXPECT_TRUE(root->sleeping());
  root->spatial_update(0.1f, 0.5f);
  EXPECT_EQ(sleep_counter(*root), 50u) << "the counter saturates";

  place(*root, 11.f, 0.f, 0.f);
  root->spatial_update(0.1f, 0.5f);
  EXPECT_EQ(sleep_counter(*root), 0u) << "a move wakes the root";
}

INSTANTIATE_TEST_SUITE_P(table, entity_sleep, ::testing::ValuesIn(sleep_cases),
                         [](const ::testing::TestParamInfo<sleep_case>& info) { return info.param.name; });

TEST_F(spatial_world, a_negative_step_adds_no_still_time) {
  probe_ref root = make(10.f, true);
  root->spatial_register();
  root->spatial_update_saved();
  root->time = {-5000};
  for (int frame = 0; frame < 100; ++frame) root->spatial_update(0.1f, 0.5f);
  EXPECT_EQ(sleep_counter(*root), 0u);
}

}  // namespace
