// Entity queries for the AI and physics: interests, explosion casts, similar positions, collision hit parameters by
// bone material, the entity overlap tests, navigation shapes and agents, and the small physics answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/environment/game_material.h"
#include "dErazud/object/entity_overlap.h"
#include "dErazud/object/uobject.h"
#include "dErazud/standins/standins.h"
#include "support/entity_fakes.h"
#include "support/xform_fixtures.h"
#include "uAI/interface/engine_singleton.h"
#include "uAI/interface/ground_pos.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

using test_fakes::entity_ref;

// An entity whose interest record, radius, life and movement shape the test sets.
class query_entity : public uobject {
 public:
  const interest_info* interest_record() const override { return has_record ? &record : nullptr; }
  float radius() const override { return radius_answer; }
  bool is_alive() const override { return alive; }
  int move_shape_type() const override { return shape_type; }

  bool has_record = false;
  interest_info record = interest_info::defaults();
  float radius_answer = 0.f;
  bool alive = true;
  int shape_type = -1;
};

gtl::intrusive_ptr<query_entity> make_query_entity() {
  return gtl::intrusive_ptr<query_entity>(new uobject_t<query_entity, 1, 0u>());
}

// ---- interests ----

struct interest_case {
  const char* name;
  bool mark;
  bool record;
  uint16_t importance;
  uint16_t distance;
  int answer;
};

const interest_case k_interest[] = {
    {"no_mark", false, true, 1, 65535, 0},
    {"no_record", true, false, 0, 0, 0},
    {"importance_0", true, true, 0, 65535, 0},
    {"distance_code_0_is_1_mm", true, true, 1, 0, 0},
    {"distance_code_65535_is_20_m", true, true, 1, 65535, 1},
    {"just_above_0_1_m", true, true, 5, 325, 1},  // 0.10018 m
    {"just_below_0_1_m", true, true, 5, 324, 0},  // 0.09987 m
};

class IsInterest : public ::testing::TestWithParam<interest_case> {};

TEST_P(IsInterest, NeedsMarkImportanceAndDistance) {
  const interest_case& c = GetParam();
  auto e = make_query_entity();
  if (c.mark) e->spatial_flags().fetch_or(uobject::sf_interest);
  e->has_record = c.record;
  e->record.importance = c.importance;
  e->record.distance = c.distance;
  EXPECT_EQ(e->is_interest(), c.answer);
}

INSTANTIATE_TEST_SUITE_P(EntityQuery, IsInterest, ::testing::ValuesIn(k_interest),
                         [](const ::testing::TestParamInfo<interest_case>& i) { return std::string(i.param.name); });

TEST(EntityQuery, ValidForAi) {
  entity_ref a = test_fakes::make_entity(), b = test_fakes::make_entity();
  EXPECT_EQ(a->is_valid_for_ai(b.get()), 1);
  EXPECT_EQ(a->is_valid_for_ai(a.get()), 0);
  EXPECT_EQ(a->is_valid_for_ai(nullptr), 0);
  a->spatial_flags().fetch_or(uobject::sf_visible_for_ai);
  EXPECT_EQ(a->is_valid_for_ai(nullptr), 1);
}

// ---- explosions and positions ----

struct casts_case {
  const char* name;
  float radius;
  int casts;
};

const casts_case k_casts[] = {
    {"r0_4", 0.4f, 1}, {"r0", 0.f, 1},   {"r1", 1.f, 1},       {"r2_7", 2.7f, 2},
    {"r2_99", 2.99f, 2}, {"r3", 3.f, 3}, {"r12", 12.f, 3},     {"negative", -5.f, 3},
};

class ExplosionCasts : public ::testing::TestWithParam<casts_case> {};

TEST_P(ExplosionCasts, CountsTheRadius) {
  auto e = make_query_entity();
  e->radius_answer = GetParam().radius;
  EXPECT_EQ(e->explosion_casts(), GetParam().casts);
}

INSTANTIATE_TEST_SUITE_P(EntityQuery, ExplosionCasts, ::testing::ValuesIn(k_casts),
                         [](const ::testing::TestParamInfo<casts_case>& i) { return std::string(i.param.name); });

struct similar_case {
  const char* name;
  _vec3<float> b;
  int answer;
};

// Box sides 2, 4 and 1, factor 0.5: the tolerance is 2.
const similar_case k_similar[] = {
    {"same", {0.f, 0.f, 0.f}, 1},
    {"inside_on_every_axis", {1.99f, -1.99f, 1.99f}, 1},
    {"exactly_the_tolerance_on_x", {2.f, 0.f, 0.f}, 0},
    {"exactly_the_tolerance_on_z", {0.f, 0.f, -2.f}, 0},
    {"beyond_on_y", {0.f, 3.f, 0.f}, 0},
};

class SimilarPos : public ::testing::TestWithParam<similar_case> {};

TEST_P(SimilarPos, IsStrictAtTheTolerance) {
  entity_ref e = test_fakes::make_entity();
  e->bounding_box = {{-1.f, -2.f, 0.f, 0.f}, {1.f, 2.f, 1.f, 0.f}};
  EXPECT_EQ(e->similar_pos({0.f, 0.f, 0.f}, GetParam().b, 0.5f), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(EntityQuery, SimilarPos, ::testing::ValuesIn(k_similar),
                         [](const ::testing::TestParamInfo<similar_case>& i) { return std::string(i.param.name); });

// ---- collision hit parameters ----

// A skeleton whose definition gives bone 2 material "glass" (factor 0.5) in every set, bone 3 "metal" (factor 3) in
// set 1 only, and the default bone 2; "dirt" (factor 2) is the library's default.
struct material_rig {
  test_fakes::defined_skeleton skel;
  gtl::intrusive_ptr<query_entity> entity = make_query_entity();
  uskeleton::mtls<uint16_t>::pair set1[1] = {{3, 2}};

  material_rig() {
    game_material::library& lib = game_material::lib();
    lib.clear();
    const char* names[] = {"dirt", "glass", "metal"};
    const float factors[] = {2.f, 0.5f, 3.f};
    for (uint16_t i = 0; i < 3; ++i) lib.add(str_shared(names[i]), i, factors[i]);
    lib.set_default_material(str_shared("dirt"));
    skel.definition.default_bone = 2;
    skel.definition.materials.common.push_back({2, 1});
    skel.definition.materials.groups.push_back({nullptr, 0});
    skel.definition.materials.groups.push_back({set1, 1});
    auto* m = new test_fakes::model();
    m->skel = &skel;
    entity->model = gtl::intrusive_ptr<riduraz::model>(m);
  }
  ~material_rig() {
    entity->model = nullptr;
    gtl::intrusive_ptr<query_entity>().swap(entity);
    game_material::lib().clear();
  }
};

struct hit_case {
  const char* name;
  bool alive;
  uint16_t bone;
  uint8_t material_set;
  bool default_known;
  float power;
  float second;
};

const hit_case k_hits[] = {
    {"dead_zeroes_both", false, 2, 0, true, 0.f, 0.f},
    {"factor_0_5_halves", true, 2, 0, true, 5.f, 7.f},
    {"no_bone_means_the_default_bone", true, 0xFFFF, 0, true, 5.f, 7.f},
    {"material_of_the_model_set", true, 3, 1, true, 30.f, 7.f},
    {"bone_without_material_takes_the_default", true, 3, 0, true, 20.f, 7.f},
    {"no_default_material_leaves_the_power", true, 9, 0, false, 10.f, 7.f},
};

class CollisionHitParams : public ::testing::TestWithParam<hit_case> {};

TEST_P(CollisionHitParams, ScalesByTheBoneMaterial) {
  const hit_case& c = GetParam();
  material_rig rig;
  rig.entity->alive = c.alive;
  rig.skel.material_override = c.material_set;
  if (!c.default_known) game_material::lib().set_default_material(str_shared("nothing_by_that_name"));
  float power = 10.f, second = 7.f;
  rig.entity->collision_hit_params(c.bone, power, second);
  EXPECT_FLOAT_EQ(power, c.power);
  EXPECT_FLOAT_EQ(second, c.second);
}

INSTANTIATE_TEST_SUITE_P(EntityQuery, CollisionHitParams, ::testing::ValuesIn(k_hits),
                         [](const ::testing::TestParamInfo<hit_case>& i) { return std::string(i.param.name); });

TEST(EntityQuery, ExplosionBoneIsTheDefaultBone) {
  entity_ref bare = test_fakes::make_entity();
  EXPECT_EQ(bare->bone_explosion_hit(), 0xFFFF);
  material_rig rig;
  EXPECT_EQ(rig.entity->bone_explosion_hit(), 2);
}

// ---- overlap tests ----

_matrix<float> turned_z_at(float angle, float x, float y) {
  const float c = std::cos(angle), s = std::sin(angle);
  _matrix<float> m = m4f_identity;
  m.row[0] = {c, s, 0.f, 0.f};
  m.row[1] = {-s, c, 0.f, 0.f};
  m.row[3] = {x, y, 0.f, 1.f};
  return m;
}

struct overlap_case {
  const char* name;
  _aabb3 box_a, box_b;
  _matrix<float> xform_a, xform_b;
  float margin;
  int aabb, obb;
};

const _aabb3 k_unit{{-1.f, -1.f, -1.f, 0.f}, {1.f, 1.f, 1.f, 0.f}};
const _aabb3 k_rod{{-5.f, -0.5f, -0.5f, 0.f}, {5.f, 0.5f, 0.5f, 0.f}};

// Surface boxes have 0.45 times the box's size as half axes: unit boxes give half axes of 0.9.
const overlap_case k_overlaps[] = {
    {"touching_boxes", k_unit, k_unit, m4f_identity, test_fakes::translation(2.f, 0.f, 0.f), 0.f, 1, 0},
    {"apart", k_unit, k_unit, m4f_identity, test_fakes::translation(2.5f, 0.f, 0.f), 0.f, 0, 0},
    {"apart_within_margin", k_unit, k_unit, m4f_identity, test_fakes::translation(2.5f, 0.f, 0.f), 0.8f, 1, 1},
    {"overlapping", k_unit, k_unit, m4f_identity, test_fakes::translation(1.f, 1.f, 0.f), 0.f, 1, 1},
    // Two parallel rods along the diagonal, 4.2 apart across it: their world boxes overlap, their surfaces do not.
    {"world_boxes_meet_surfaces_apart", k_rod, k_rod, turned_z_at(0.785398f, 0.f, 0.f),
     turned_z_at(0.785398f, 3.f, -3.f), 0.f, 1, 0},
    {"margin_lengthens_the_first_surface", k_rod, k_rod, turned_z_at(0.785398f, 0.f, 0.f),
     turned_z_at(0.785398f, 3.f, -3.f), 4.f, 1, 1},
};

class EntityOverlap : public ::testing::TestWithParam<overlap_case> {};

TEST_P(EntityOverlap, AnswersBothTests) {
  const overlap_case& c = GetParam();
  entity_ref a = test_fakes::make_entity(), b = test_fakes::make_entity();
  a->bounding_box = c.box_a, b->bounding_box = c.box_b;
  a->transform = c.xform_a, b->transform = c.xform_b;
  EXPECT_EQ(aabb_intersect(*a, *b, c.margin), c.aabb);
  EXPECT_EQ(obb_intersect(*a, *b, c.margin), c.obb);
}

INSTANTIATE_TEST_SUITE_P(EntityQuery, EntityOverlap, ::testing::ValuesIn(k_overlaps),
                         [](const ::testing::TestParamInfo<overlap_case>& i) { return std::string(i.param.name); });

// ---- navigation shapes and agents ----

std::vector<std::string> g_calls;  // the test's own thread only
void record_ai_call(const char* call) {
  if (std::string(call).rfind("uai::engine_singleton.", 0) == 0 && std::string(call).find("instance") == std::string::npos)
    g_calls.push_back(call + std::string("uai::engine_singleton.").size());
}

class recording_agent final : public iAgent {
 public:
  void set_user_pointer(void* user) override {
    this->user = user;
    g_calls.push_back("set_user_pointer");
  }
  void* user = nullptr;
};

class recording_mesh final : public iMesh {
 public:
  iAgent* placeAgent(iShape* shape, const ground::pos& position) override {
    (void)shape;
    g_calls.push_back("placeAgent " + std::to_string(position.x) + " " + std::to_string(position.z));
    return refuse ? nullptr : &agent;
  }
  recording_agent agent;
  bool refuse = false;
};

class shape_game final : public null_game {
 public:
  uint32_t shape_type_inner_type(uint32_t shape_type) const override { return shape_type + 10; }
  uint32_t shape_type_inner_type(uint32_t shape_type, const _vec3<float>& scale) const override {
    return shape_type * 100 + uint32_t(scale.x);
  }
};

struct observer_guard {
  observer_guard() {
    g_calls.clear();
    standins::set_observer(&record_ai_call);
  }
  ~observer_guard() { standins::set_observer(nullptr); }
};

TEST(EntityQuery, AgentsAreMadeAndDroppedThroughTheAiServerInOrder) {
  auto e = make_query_entity();
  recording_mesh mesh;
  {
    observer_guard guard;
    e->create_agents(&mesh, ground::pos{1500, -20, 7});
    e->delete_agents();
  }
  const std::vector<std::string> expected = {
      "create_os",         "create_os",           "get_shape 4294967295",  "placeAgent 1500 -20",
      "set_user_pointer",  "register_agent_create", "register_os_destroy", "register_os_destroy",
      "register_agent_destroy"};
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(mesh.agent.user, static_cast<void*>(e.get()));
  EXPECT_EQ(e->agent, nullptr);
  EXPECT_EQ(e->obstacle_sets[0], nullptr);
}

TEST(EntityQuery, AnAgentRefusedByTheMeshIsNotRegistered) {
  auto e = make_query_entity();
  recording_mesh mesh;
  mesh.refuse = true;
  observer_guard guard;
  e->create_agents(&mesh, ground::pos{});
  EXPECT_EQ(e->agent, nullptr);
  EXPECT_NE(e->obstacle_sets[0], e->obstacle_sets[1]);
  e->delete_agents();
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "register_agent_create"), 0);
}

TEST(EntityQuery, InnerShapeTypesTakeTheScale) {
  auto e = make_query_entity();
  shape_game game;
  igame* saved = g_game;
  g_game = &game;
  EXPECT_EQ(e->move_inner_shape_type(), unsigned(-1));
  EXPECT_EQ(e->pathfind_inner_shape_type(), unsigned(-1));
  e->shape_type = 3;
  e->scale = {2.f, 2.f, 2.f};
  EXPECT_EQ(e->move_inner_shape_type(), 302u);
  {
    observer_guard guard;
    EXPECT_EQ(e->move_shape(), nullptr);  // the stand-in knows no shapes
    EXPECT_EQ(g_calls, std::vector<std::string>{"get_shape 302"});
  }
  g_game = saved;
}

// ---- small answers ----

TEST(EntityQuery, MoveAvoidsNearTheCamera) {
  entity_ref e = test_fakes::make_entity();
  const _vec4<float> saved = engine.camera.position;
  engine.camera.position = {0.f, 0.f, 0.f, 1.f};
  e->transform = test_fakes::translation(99.f, 0.f, 0.f);
  EXPECT_EQ(e->should_move_avoids(nullptr), 1);
  e->transform = test_fakes::translation(0.f, 0.f, 100.f);
  EXPECT_EQ(e->should_move_avoids(nullptr), 0);
  engine.camera.position = saved;
}

TEST(EntityQuery, FireParamsAndBaseAnswers) {
  entity_ref e = test_fakes::make_entity();
  e->transform.row[0] = {0.f, 0.f, -1.f, 0.f};
  e->transform.row[2] = {1.f, 0.f, 0.f, 0.f};
  e->transform.row[3] = {4.f, 5.f, 6.f, 1.f};
  _vec3<float> position{}, direction{}, side{};
  e->fire_params(position, direction, side);
  EXPECT_EQ(position.y, 5.f);
  EXPECT_EQ(direction.x, 1.f);
  EXPECT_EQ(side.z, -1.f);
  EXPECT_EQ(e->min_avoid_distance(), 100.f);
  EXPECT_EQ(e->can_play_xform_motions(), 0);
  _vec3<float> v{1.f, 2.f, 3.f};
  EXPECT_EQ(e->on_after_simulation(v, v, v), 1);
  EXPECT_EQ(v.x, 1.f);
}

TEST(EntityQuery, FreezeSectorSetsTheBit) {
  entity_ref e = test_fakes::make_entity();
  e->freeze_sector(true);
  EXPECT_TRUE(e->props_test(uobject::props_sector_freeze));
  e->freeze_sector(false);
  EXPECT_FALSE(e->props_test(uobject::props_sector_freeze));
}

}  // namespace
