// Entity IK grip points and surface boxes: whole and partial names, the children, the second bone matrices, attach
// points hanging on each other (cycles fail), the partial-name cap, bone material tables, surface points and whether
// two entities are really close.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dErazud/engine/engine.h"
#include "dErazud/network/network.h"
#include "dErazud/object/uobject.h"
#include "support/entity_fakes.h"
#include "support/xform_fixtures.h"
#include "uCore/math/xform.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

using test_fakes::entity_ref;

matrix_43T at43(float x, float y, float z) { return xform::to_43T(test_fakes::translation(x, y, z)); }

// A skeleton whose locators are stored translations and whose locator calculation may be refused.
class ik_skeleton final : public uskeleton::skeleton {
 public:
  ik_skeleton() { value_.skeleton = &definition; }
  void commit_renderstate() override {}
  const uskeleton::model_value* value() const override { return &value_; }
  bool calculate_locator(uint16_t index, int calc, int no_lock, int second) override {
    (void)index, (void)calc, (void)second;
    last_no_lock = no_lock;
    return !refuse_locators;
  }
  bool query_locator(uint16_t index, matrix_43T& out) const override {
    const uint32_t local = index - definition.bones.size();
    if (local >= locators.size()) return false;
    out = locators[local];
    return true;
  }

  uskeleton::skeleton_value definition;
  std::vector<matrix_43T> locators;
  bool refuse_locators = false;
  int last_no_lock = -1;

 private:
  uskeleton::model_value value_;
};

// Bones "root" (0, at the origin) and "hand" (1, at x 10; its second matrix at x 20), locator "eye" (2, at z 20),
// attach points "grip_a" (3, on the hand, offset y 1) and "grip_b" (4, on the root, offset z 3). The entity stands at
// x 100, so grip_a is at (110, 1, 0) and grip_b at (100, 0, 3) in the world.
struct ik_rig {
  ik_skeleton skel;
  entity_ref entity = test_fakes::make_entity();

  explicit ik_rig(const char* a = "grip_a", const char* b = "grip_b") {
    uskeleton::skeleton_value& d = skel.definition;
    d.bones.push_back(str_shared("root"));
    d.bones.push_back(str_shared("hand"));
    d.locators.push_back(str_shared("eye"));
    d.aux_bones.push_back(str_shared(a));
    d.aux_bones.push_back(str_shared(b));
    d.aux_defs.push_back(uskeleton::attp_def{{0.f, 0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, 1});
    d.aux_defs.push_back(uskeleton::attp_def{{0.f, 0.f, 0.f, 1.f}, {0.f, 0.f, 3.f}, 0});
    d.attach_points[0] = test_fakes::sorted_table({{str_shared("root"), 0}, {str_shared("hand"), 1}});
    d.attach_points[1] = test_fakes::sorted_table({{str_shared("eye"), 2}});
    d.attach_points[2] = test_fakes::sorted_table({{str_shared(a), 3}, {str_shared(b), 4}});
    skel.bone_records.push_back({m43f_identity, m43f_identity});
    skel.bone_records.push_back({at43(10.f, 0.f, 0.f), at43(20.f, 0.f, 0.f)});
    skel.locators.push_back(at43(0.f, 0.f, 20.f));
    auto* m = new test_fakes::model();
    m->skel = &skel;
    entity->model = gtl::intrusive_ptr<riduraz::model>(m);
    entity->transform = test_fakes::translation(100.f, 0.f, 0.f);
  }
  ~ik_rig() {
    entity->children.clear();
    entity->model = nullptr;
  }
};

_vector v(float x, float y, float z) { return {x, y, z, 0.f}; }

struct ik_case {
  const char* name;
  const char* grip;
  _vector target;
  float max_dist2;
  uint8_t type;
  int answer;
  _vec3<float> position;  // of the answer, when 1
};

const ik_case k_ik_cases[] = {
    {"whole_name_in_reach", "grip_b", v(100, 0, 3), 0.01f, 1, 1, {100, 0, 3}},
    {"bone_by_name", "hand", v(110, 0, 0), 0.01f, 0, 1, {110, 0, 0}},
    {"locator_by_name", "eye", v(100, 0, 20), 0.01f, 0, 1, {100, 0, 20}},
    {"whole_name_out_of_reach_asks_children", "grip_b", v(0, 0, 0), 1.f, 1, 0, {}},
    {"second_matrix_with_type_6", "grip_a", v(120, 1, 0), 0.01f, 6, 1, {120, 1, 0}},
    {"first_matrix_otherwise", "grip_a", v(110, 1, 0), 0.01f, 4, 1, {110, 1, 0}},
    {"partial_takes_the_first_of_two", "grip", v(105, 0.5f, 1.5f), 100.f, 4, 1, {110, 1, 0}},
    {"partial_skips_what_is_out_of_reach", "grip", v(100, 0, 3), 0.01f, 4, 1, {100, 0, 3}},
    {"partial_bone_comes_before_attach_points", "o", v(100, 0, 0), 1000.f, 4, 1, {100, 0, 0}},
    {"partial_none_in_reach", "grip", v(500, 0, 0), 1.f, 4, 0, {}},
    {"partial_needs_type_4", "grip", v(110, 1, 0), 100.f, 1, 0, {}},
    {"unknown_name_with_other_type", "nothing", v(110, 1, 0), 100.f, 5, 0, {}},
};

class IkObjectXform : public ::testing::TestWithParam<ik_case> {};

TEST_P(IkObjectXform, FindsTheGripPoint) {
  const ik_case& c = GetParam();
  ik_rig rig;
  _matrix<float> out = m4f_zero;
  gtl::weak_ptr<uobject> owner;
  EXPECT_EQ(rig.entity->ik_object_xform(out, owner, str_shared(c.grip), c.target, c.max_dist2, c.type), c.answer);
  if (c.answer) {
    EXPECT_EQ(owner.lock().get(), rig.entity.get());
    EXPECT_FLOAT_EQ(out.row[3].x, c.position.x);
    EXPECT_FLOAT_EQ(out.row[3].y, c.position.y);
    EXPECT_FLOAT_EQ(out.row[3].z, c.position.z);
  } else {
    EXPECT_EQ(owner.lock().get(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(EntityIk, IkObjectXform, ::testing::ValuesIn(k_ik_cases),
                         [](const ::testing::TestParamInfo<ik_case>& info) { return std::string(info.param.name); });

struct child_case {
  const char* name;
  uint8_t type;
  const char* grip;
  bool child_answers;
};

class IkChildren : public ::testing::TestWithParam<child_case> {};

TEST_P(IkChildren, TypesOneToFourAskTheChildren) {
  const child_case& c = GetParam();
  ik_rig parent;
  ik_rig child("grip_c", "grip_d");
  child.entity->transform = test_fakes::translation(0.f, 50.f, 0.f);
  parent.entity->children.push_back(gtl::weak_ptr<uobject>(child.entity.get()));
  _matrix<float> out = m4f_zero;
  gtl::weak_ptr<uobject> owner;
  const int answer = parent.entity->ik_object_xform(out, owner, str_shared(c.grip), v(0, 50, 3), 0.01f, c.type);
  EXPECT_EQ(answer, c.child_answers ? 1 : 0);
  EXPECT_EQ(owner.lock().get(), c.child_answers ? child.entity.get() : nullptr);
}

const child_case k_child_cases[] = {
    {"type_1", 1, "grip_d", true},          {"type_2", 2, "grip_d", true},
    {"type_3", 3, "grip_d", true},          {"type_4_partial", 4, "_d", true},
    {"type_5_not_asked", 5, "grip_d", false}, {"type_6_not_asked", 6, "grip_d", false},
};
INSTANTIATE_TEST_SUITE_P(EntityIk, IkChildren, ::testing::ValuesIn(k_child_cases),
                         [](const ::testing::TestParamInfo<child_case>& info) { return std::string(info.param.name); });

TEST(EntityIk, WithoutModelOrSkeletonNothingIsFound) {
  entity_ref bare = test_fakes::make_entity();
  _matrix<float> out = m4f_zero;
  gtl::weak_ptr<uobject> owner;
  int failed = 0;
  EXPECT_EQ(bare->ik_object_xform(out, owner, str_shared("grip"), v(0, 0, 0), 1e9f, 4), 0);
  EXPECT_EQ(bare->ik_object_xform_calc(out, str_shared("grip"), v(0, 0, 0), 1e9f, 4, failed), 0);
  EXPECT_EQ(failed, 0);
}

TEST(EntityIk, AttachIndexQueryLeavesTheOutputOutOfReach) {
  ik_rig rig;
  _matrix<float> out = m4f_zero;
  int failed = 0;
  EXPECT_EQ(rig.entity->ik_attp_xform(out, 3, v(0, 0, 0), 1.f, failed, 0), 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(out.row[3].x, 0.f);
  EXPECT_EQ(rig.entity->ik_attp_xform(out, 3, v(110, 1, 0), 1.f, failed, 0), 1);
  EXPECT_FLOAT_EQ(out.row[3].x, 110.f);
}

TEST(EntityIk, AFailedLocatorFailsTheQuery) {
  ik_rig rig;
  rig.skel.refuse_locators = true;
  _matrix<float> out = m4f_zero;
  int failed = 0;
  EXPECT_EQ(rig.entity->ik_attp_xform(out, 2, v(100, 0, 20), 1.f, failed, 0), 0);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(rig.skel.last_no_lock, 1);  // calculated without the skeleton's lock
  // The partial search stops at the locator ("e" is in "eye" before "grip_a"... and in nothing earlier).
  failed = 0;
  EXPECT_EQ(rig.entity->ik_object_xform_calc(out, str_shared("ey"), v(100, 0, 20), 1.f, 4, failed), 0);
  EXPECT_EQ(failed, 1);
  gtl::weak_ptr<uobject> owner;
  EXPECT_EQ(rig.entity->ik_object_xform(out, owner, str_shared("ey"), v(100, 0, 20), 1.f, 4), 0);
}

TEST(EntityIk, AttachPointsChainAndRotate) {
  ik_rig rig;
  // grip_b turned a quarter about z hangs a third point 2 along its x: that lands 2 along y.
  uskeleton::skeleton_value& d = rig.skel.definition;
  const float h = std::sqrt(0.5f);
  d.aux_defs[1].rotation = {0.f, 0.f, h, h};
  d.aux_bones.push_back(str_shared("tip"));
  d.aux_defs.push_back(uskeleton::attp_def{{0.f, 0.f, 0.f, 1.f}, {2.f, 0.f, 0.f}, 4});
  matrix_43T t;
  ASSERT_EQ(rig.skel.attp_transform_nodeadlock(5, t, 1, 0), 1);
  const _matrix<float> m = xform::from_43T(t);
  EXPECT_NEAR(m.row[3].x, 0.f, 1e-5f);
  EXPECT_NEAR(m.row[3].y, 2.f, 1e-5f);
  EXPECT_NEAR(m.row[3].z, 3.f, 1e-5f);
  ASSERT_EQ(rig.skel.attp_transform_nocalc(5, t), 1);
  EXPECT_NEAR(xform::from_43T(t).row[3].y, 2.f, 1e-5f);
}

TEST(EntityIk, CyclicAttachPointsFailInsteadOfRecursing) {
  ik_rig rig;
  // grip_a hangs on grip_b and grip_b on grip_a.
  rig.skel.definition.aux_defs[0].parent = 4;
  rig.skel.definition.aux_defs[1].parent = 3;
  matrix_43T t;
  EXPECT_EQ(rig.skel.attp_transform_nodeadlock(3, t, 1, 0), 0);
  EXPECT_EQ(rig.skel.attp_transform_nocalc(4, t), 0);
  _matrix<float> out;
  gtl::weak_ptr<uobject> owner;
  EXPECT_EQ(rig.entity->ik_object_xform(out, owner, str_shared("grip_a"), v(0, 0, 0), 1e9f, 1), 0);
  int failed = 0;
  EXPECT_EQ(rig.entity->ik_object_xform_calc(out, str_shared("grip"), v(0, 0, 0), 1e9f, 4, failed), 0);
  EXPECT_EQ(failed, 1);
}

TEST(EntityIk, IndicesPastTheAttachPointsFail) {
  ik_rig rig;
  matrix_43T t;
  EXPECT_EQ(rig.skel.attp_transform_nodeadlock(5, t, 1, 0), 0);
  rig.skel.definition.aux_defs[0].parent = 99;  // hangs on nothing
  EXPECT_EQ(rig.skel.attp_transform_nodeadlock(3, t, 1, 0), 0);
  rig.skel.bone_records.pop_back();  // the hand has no record
  EXPECT_EQ(rig.skel.attp_transform_nocalc(1, t), 0);
}

TEST(EntityIk, PartialSearchStopsAt512) {
  uskeleton::skeleton_value d;
  char name[16];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(name, sizeof(name), "bn%03d", i);
    d.bones.push_back(str_shared(name));
    std::snprintf(name, sizeof(name), "pn%03d", i);
    d.aux_bones.push_back(str_shared(name));
  }
  d.locators.push_back(str_shared("lb"));
  uskeleton::skeleton_value::attp_list list;
  list.push_back(uskeleton::attp_ref{});  // emptied first
  EXPECT_EQ(d.slow_attp_substr(str_shared("n"), list), 512u);  // 600 names hold it
  EXPECT_EQ(list.size(), 512u);
  EXPECT_EQ(list[0].index, 0);      // bn000: bones first
  EXPECT_EQ(list[300].index, 301);  // the locator "lb" does not hold "n": pn000 follows
  EXPECT_TRUE(*list[300].name == str_shared("pn000"));
  EXPECT_EQ(list[511].index, 301 + 211);
  EXPECT_EQ(d.slow_attp_substr(str_shared("b"), list), 301u);  // 300 bones and the locator "lb"
  EXPECT_EQ(list[300].index, 300);
  EXPECT_EQ(d.slow_attp_substr(str_shared("zz"), list), 0u);
}

// ---- bone material tables ----

struct mtls_case {
  const char* name;
  uint16_t key, group;
  uint16_t value;
};

class MtlsFind : public ::testing::TestWithParam<mtls_case> {};

TEST_P(MtlsFind, FindsPerGroupThenCommon) {
  static const uskeleton::mtls<uint16_t>::pair group0[] = {{1, 10}, {3, 0xFFFF}, {5, 50}, {7, 70}, {9, 90}};
  uskeleton::mtls<uint16_t> t;
  t.common.push_back({3, 33});
  t.common.push_back({4, 44});
  t.common.push_back({9, 99});
  t.groups.push_back({group0, 5});
  t.groups.push_back({nullptr, 0});  // an empty group
  const mtls_case& c = GetParam();
  EXPECT_EQ(t.find(c.key, c.group), c.value);
}

const mtls_case k_mtls[] = {
    {"group_first_half", 1, 0, 10},
    {"group_split_key", 5, 0, 50},
    {"group_second_half", 9, 0, 90},
    {"group_none_falls_back", 3, 0, 33},
    {"group_absent_key_falls_back", 4, 0, 44},
    {"empty_group_uses_common", 9, 1, 99},
    {"group_past_the_table_uses_common", 4, 7, 44},
    {"nowhere", 6, 0, 0xFFFF},
};
INSTANTIATE_TEST_SUITE_P(EntityIk, MtlsFind, ::testing::ValuesIn(k_mtls),
                         [](const ::testing::TestParamInfo<mtls_case>& info) { return std::string(info.param.name); });

// ---- surface boxes ----

class coef_entity : public uobject {
 public:
  int surface_xform_coef(float& side, float& along, int mode) const override {
    (void)mode;
    side = 0.5f;
    along = 0.25f;
    return 1;
  }
};

struct surface_case {
  const char* name;
  _vec3<float> min, max;  // the local box
  bool coefficients;      // side 0.5, along 0.25
  _vec3<float> dir;
  _vec3<float> point;
};

// h = 0.45 * size. The long axis gets c + (1 - along) h + along h dir; the others c + side h dir.
const surface_case k_surface[] = {
    {"base_is_centre_plus_h_dir", {-1, -1, -1}, {3, 1, 1}, false, {1, -1, 0.5f}, {1 + 1.8f, -0.9f, 0.45f}},
    {"x_longest", {0, 0, 0}, {4, 2, 2}, true, {1, 1, 1}, {2 + 0.75f * 1.8f + 0.25f * 1.8f, 1 + 0.45f, 1 + 0.45f}},
    // h.y = h.z - 0.1 and h.y >= h.x: y is the long axis although z is longer.
    {"y_within_0_2_of_z", {0, 0, 0}, {2, 2, 2.2222223f}, true, {0, 0, 0}, {1, 1 + 0.75f * 0.9f, 1.1111112f}},
    {"z_longer_by_more", {0, 0, 0}, {2, 2, 3}, true, {0, 0, 0}, {1, 1, 1.5f + 0.75f * 1.35f}},
    {"x_tied_with_y_takes_y", {0, 0, 0}, {2, 2, 1}, true, {0, 0, 0}, {1, 1 + 0.75f * 0.9f, 0.5f}},
};

class SurfacePoint : public ::testing::TestWithParam<surface_case> {};

TEST_P(SurfacePoint, FollowsTheLongAxis) {
  const surface_case& c = GetParam();
  entity_ref e = c.coefficients ? entity_ref(new uobject_t<coef_entity, 1, 0u>()) : test_fakes::make_entity();
  e->bounding_box = {{c.min.x, c.min.y, c.min.z, 0.f}, {c.max.x, c.max.y, c.max.z, 0.f}};
  const _vec3<float> p = e->surface_point(c.dir, 0);
  EXPECT_NEAR(p.x, c.point.x, 1e-5f);
  EXPECT_NEAR(p.y, c.point.y, 1e-5f);
  EXPECT_NEAR(p.z, c.point.z, 1e-5f);
  // The surface box's corner (1, 1, 1) is the surface point towards (1, 1, 1).
  _matrix<float> s;
  e->surface_xform(s, 0);
  const _vec3<float> corner = xform::transform_point(s, _vec3<float>{1.f, 1.f, 1.f});
  const _vec3<float> towards = e->surface_point({1.f, 1.f, 1.f}, 0);
  EXPECT_NEAR(corner.x, towards.x, 1e-5f);
  EXPECT_NEAR(corner.y, towards.y, 1e-5f);
  EXPECT_NEAR(corner.z, towards.z, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(EntityIk, SurfacePoint, ::testing::ValuesIn(k_surface),
                         [](const ::testing::TestParamInfo<surface_case>& info) { return std::string(info.param.name); });

// ---- really close ----

struct engine_state_guard {
  uint32_t saved = engine.engine_state.load();
  ~engine_state_guard() { engine.engine_state.store(saved); }
};

TEST(EntityIk, ReallyCloseOnlyWhileRunning) {
  engine_state_guard guard;
  entity_ref a = test_fakes::make_entity(), b = test_fakes::make_entity();
  a->bounding_box = b->bounding_box = {{-1.f, -1.f, -1.f, 0.f}, {1.f, 1.f, 1.f, 0.f}};
  b->transform = test_fakes::translation(1.f, 0.f, 0.f);
  engine.engine_state.store(es_running);
  EXPECT_EQ(a->object_is_really_close(gtl::weak_ptr<uobject>(b.get()), 0.f), 1);
  engine.engine_state.store(es_loading);
  EXPECT_EQ(a->object_is_really_close(gtl::weak_ptr<uobject>(b.get()), 0.f), 0);
  engine.engine_state.store(es_running);
  EXPECT_EQ(a->object_is_really_close(gtl::weak_ptr<uobject>(), 0.f), 0);
  b->transform = test_fakes::translation(5.f, 0.f, 0.f);
  EXPECT_EQ(a->object_is_really_close(gtl::weak_ptr<uobject>(b.get()), 0.f), 0);
  EXPECT_EQ(a->object_is_really_close(gtl::weak_ptr<uobject>(b.get()), 3.5f), 1);
}

TEST(EntityIk, GroundLockIkIsIgnoredOnClients) {
  entity_ref e = test_fakes::make_entity();
  const uint8_t saved = net_core::client_mark.load();
  net_core::client_mark.store(0);
  EXPECT_EQ(e->ignore_ground_lock_ik(), 0);
  net_core::client_mark.store(1);
  EXPECT_EQ(e->ignore_ground_lock_ik(), 1);
  net_core::client_mark.store(saved);
}

}  // namespace
