// Entity hierarchy: the hooks of each kind of change of parent, the children list, attach points by index and by
// name, the attachment transform and offset, forced transforms, cycles, and the requests queued with the registry
// (performed here by hand, as the registry's serial and attach phases will).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/hierarchy.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "support/entity_fakes.h"
#include "support/xform_fixtures.h"
#include "support/log_capture.h"
#include "uCore/math/xform.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

using test_fakes::expect_matrix;
using test_fakes::quarter_turn;
using test_fakes::sorted_table;
using test_fakes::translation;

using entity_ref = gtl::intrusive_ptr<uobject>;
using weak_ref = gtl::weak_ptr<uobject>;

std::vector<std::string> g_hooks;  // "<entity name>.<hook>" in call order

// An entity that records every hook it receives, then runs the base hook.
class hook_entity : public uobject {
 public:
  explicit hook_entity(const char* tag) { name(str_shared(tag), 0); }
  void on_before_child(const weak_ref& o, const parent_context& c) override {
    note("before_child");
    uobject::on_before_child(o, c);
  }
  void on_before_independent(const weak_ref& o, const parent_context& c) override {
    note("before_independent");
    uobject::on_before_independent(o, c);
  }
  void on_after_child(const weak_ref& o, const parent_context& c) override {
    note("after_child");
    uobject::on_after_child(o, c);
  }
  void on_after_independent(const weak_ref& o, const parent_context& c) override {
    note("after_independent");
    uobject::on_after_independent(o, c);
  }
  void on_before_attach(const weak_ref& o, const parent_context& c) override {
    note("before_attach");
    uobject::on_before_attach(o, c);
  }
  void on_after_attach(const weak_ref& o, const parent_context& c) override {
    note("after_attach");
    uobject::on_after_attach(o, c);
  }
  void on_before_detach(const weak_ref& o, const parent_context& c) override {
    note("before_detach");
    uobject::on_before_detach(o, c);
  }
  void on_after_detach(const weak_ref& o, const parent_context& c) override {
    note("after_detach");
    uobject::on_after_detach(o, c);
  }

 private:
  void note(const char* hook) { g_hooks.push_back(std::string(name().c_str()) + "." + hook); }
};

entity_ref make(const char* tag) { return entity_ref(new uobject_t<hook_entity, 1, 0u>(tag)); }

class level final : public igame_level {
 public:
  void sound_wait() override {}
  void on_use_update() override { ++use_updates; }
  int use_updates = 0;
};

// A registry of its own as `g_entities` and a level as `g_level`, restored afterwards.
class HierarchyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hooks.clear();
    saved_entities_ = g_entities;
    saved_level_ = g_level;
    registry_ = std::make_unique<entities_server>();
    g_entities = registry_.get();
    g_level = &level_;
  }
  void TearDown() override {
    g_entities = saved_entities_;
    g_level = saved_level_;
    registry_.reset();
  }

  // A fresh entity registered under `id`.
  entity_ref add(uint16_t id, const char* tag) {
    entity_ref e = make(tag);
    registry_->e_register(e, id);
    return e;
  }

  std::vector<std::string> children_of(const uobject& parent) {
    std::vector<std::string> names;
    for (const weak_ref& link : parent.children) {
      const entity_ref child = link.lock();
      names.push_back(child ? child->name().c_str() : "<dead>");
    }
    return names;
  }

  std::unique_ptr<entities_server> registry_;
  level level_;
  entities_core* saved_entities_ = nullptr;
  igame_level* saved_level_ = nullptr;
};

// ---- hooks of a change of parent ----

struct hook_case {
  const char* name;
  void (*setup)(uobject& a, uobject& b);  // b's state before the change
  void (*change)(uobject& a, uobject& b, uobject& c);
  std::vector<std::string> hooks;
  uint16_t attach_index_after;
  const char* parent_after;  // "a", "c" or "" (none)
};

void no_setup(uobject&, uobject&) {}
void plain_child(uobject& a, uobject& b) { b.parent(weak_ref(&a), 0); }
void on_bone(uobject& a, uobject& b) { b.attach(&a, 3, m43f_identity, 0, 0, 0, 0, false); }

const hook_case k_hook_cases[] = {
    {"child", no_setup, [](uobject& a, uobject& b, uobject&) { b.parent(weak_ref(&a), 0); },
     {"b.before_child", "b.after_child"}, 0xFFFF, "a"},
    {"attach_on_bone", no_setup,
     [](uobject& a, uobject& b, uobject&) { b.attach(&a, 3, m43f_identity, 0, 0, 0, 0, false); },
     {"b.before_attach", "b.after_attach"}, 3, "a"},
    {"attach_on_root", no_setup,
     [](uobject& a, uobject& b, uobject&) { b.attach(&a, 0xFFFF, m43f_identity, 0, 0, 0, 0, true); },
     {"b.before_attach", "b.after_attach"}, 0xFFFF, "a"},
    {"detach", on_bone, [](uobject&, uobject& b, uobject&) { b.parent(nullptr, 0); },
     {"b.before_detach", "b.after_detach"}, 0xFFFF, ""},
    {"independent", plain_child, [](uobject&, uobject& b, uobject&) { b.parent(nullptr, 0); },
     {"b.before_independent", "b.after_independent"}, 0xFFFF, ""},
    {"reattach_leaves_the_old_parent_first", plain_child,
     [](uobject&, uobject& b, uobject& c) { b.attach(&c, 5, m43f_identity, 0, 0, 0, 0, false); },
     {"b.before_independent", "b.after_independent", "b.before_attach", "b.after_attach"}, 5, "c"},
    {"reparent_with_index_reset", on_bone,
     [](uobject&, uobject& b, uobject& c) { b.parent(weak_ref(&c), uobject::pc_reset_index); },
     {"b.before_child", "b.after_child"}, 0xFFFF, "c"},
};

class HierarchyHookTest : public HierarchyTest, public ::testing::WithParamInterface<hook_case> {};

TEST_P(HierarchyHookTest, RunsTheHooksOfItsKindInOrder) {
  const hook_case& c = GetParam();
  entity_ref a = make("a"), b = make("b"), other = make("c");
  c.setup(*a, *b);
  g_hooks.clear();
  c.change(*a, *b, *other);
  EXPECT_EQ(g_hooks, c.hooks);
  EXPECT_EQ(b->attach_index, c.attach_index_after);
  const entity_ref up = b->parent().lock();
  EXPECT_EQ(up ? up->name().c_str() : std::string(), std::string(c.parent_after));
  // The child sits in exactly its parent's list.
  EXPECT_EQ(children_of(*a), std::string(c.parent_after) == "a" ? std::vector<std::string>{"b"}
                                                                 : std::vector<std::string>{});
  EXPECT_EQ(children_of(*other), std::string(c.parent_after) == "c" ? std::vector<std::string>{"b"}
                                                                    : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, HierarchyHookTest, ::testing::ValuesIn(k_hook_cases),
                         [](const ::testing::TestParamInfo<hook_case>& info) { return info.param.name; });

TEST_F(HierarchyTest, ParentWithTheCurrentParentAnswersItAndRunsNoHook) {
  entity_ref a = make("a"), b = make("b");
  b->parent(weak_ref(a.get()), 0);
  g_hooks.clear();
  const weak_ref answer = b->parent(weak_ref(a.get()), uobject::pc_attach | uobject::pc_reset_index);
  EXPECT_EQ(answer.get(), a.get());
  EXPECT_TRUE(g_hooks.empty());
  EXPECT_EQ(children_of(*a), std::vector<std::string>{"b"});
}

TEST_F(HierarchyTest, AttachStoresModeOffsetFlagAndPassesTheOptionsAsContext) {
  struct context_entity : hook_entity {
    context_entity() : hook_entity("b") {}
    void on_after_attach(const weak_ref& o, const parent_context& c) override {
      seen = c;
      hook_entity::on_after_attach(o, c);
    }
    parent_context seen = 0;
  };
  entity_ref a = make("a");
  entity_ref b(new uobject_t<context_entity, 1, 0u>());
  matrix_43T offset = m43f_identity;
  offset.row[0].w = 4.f;
  b->attach(a.get(), 0xFFFF, offset, 1, 1, 1, 2, false);
  EXPECT_EQ(static_cast<context_entity*>(b.get())->seen, 0x01 | 0x10 | 0x04 | 0x08 | (2 << 6));
  EXPECT_EQ(b->attach_mode, 2);
  EXPECT_EQ(b->attach_flag, 0);
  EXPECT_EQ(b->attach_offset.row[0].w, 4.f);
}

TEST_F(HierarchyTest, BaseHooksMoveTheChildOutOfTheWorldAndBackIn) {
  entity_ref a = make("a"), b = make("b");
  b->model = gtl::intrusive_ptr<riduraz::model>(new test_fakes::model());
  b->props_set(uobject::props_collidable | uobject::props_shown, true);
  b->spatial_flags().fetch_or(uobject::sf_collidable);
  b->root_mover = new u_object_root_mover(weak_ref(b.get()), u_object_root_mover::rm_posrot, false);
  b->parent(weak_ref(a.get()), 0);
  EXPECT_EQ(b->root_mover, nullptr);
  EXPECT_FALSE(b->props_test(uobject::props_collidable | uobject::props_shown));
  EXPECT_EQ(b->spatial_flags().load() & uobject::sf_collidable, 0u);
  b->parent(nullptr, 0);
  EXPECT_TRUE(b->props_test(uobject::props_shown));        // it has a model
  EXPECT_FALSE(b->props_test(uobject::props_collidable));  // it has no collision form
}

TEST_F(HierarchyTest, AttachHookStopsTheRenderersMotionOfTheJump) {
  entity_ref a = make("a"), b = make("b");
  b->do_create_renderstate();
  rmatrix record;
  record.current = xform::to_43T(translation(1.f, 2.f, 3.f));
  record.previous = m43f_identity;
  b->render_state->xforms.push_back(record);
  b->attach(a.get(), 1, m43f_identity, 0, 0, 0, 0, false);
  EXPECT_EQ(b->render_state->xforms[0].previous.row[0].w, 1.f);
  EXPECT_EQ(b->render_state->xforms[0].previous.row[2].w, 3.f);
  EXPECT_NE(b->render_state->flags & entity_renderstate::rs_reset, 0);
}

TEST_F(HierarchyTest, ControlledEntityTellsTheLevelOfTheChange) {
  entity_ref a = make("a"), b = make("b");
  level_.control_entity(b.get());
  b->parent(weak_ref(a.get()), 0);
  b->parent(nullptr, 0);
  level_.control_entity(nullptr);
  EXPECT_EQ(level_.use_updates, 2);
}

// ---- the children list ----

TEST_F(HierarchyTest, RemovingTheFirstOfThreeChildrenMovesTheLastIntoItsPlace) {
  entity_ref a = make("a"), b = make("b"), c = make("c"), d = make("d");
  for (uobject* child : {b.get(), c.get(), d.get()}) child->parent(weak_ref(a.get()), 0);
  ASSERT_EQ(children_of(*a), (std::vector<std::string>{"b", "c", "d"}));
  a->remove_child(b.get(), 0);
  EXPECT_EQ(children_of(*a), (std::vector<std::string>{"d", "c"}));
}

TEST_F(HierarchyTest, RemovingANonChildChangesNothing) {
  entity_ref a = make("a"), b = make("b"), c = make("c"), stranger = make("s");
  b->parent(weak_ref(a.get()), 0);
  c->parent(weak_ref(a.get()), 0);
  a->remove_child(stranger.get(), 0);
  EXPECT_EQ(children_of(*a), (std::vector<std::string>{"b", "c"}));
}

TEST_F(HierarchyTest, RemovingNoChildTakesTheFirstDeadEntry) {
  entity_ref a = make("a"), b = make("b"), c = make("c"), d = make("d");
  for (uobject* child : {b.get(), c.get(), d.get()}) child->parent(weak_ref(a.get()), 0);
  c.reset();
  a->remove_child(nullptr, 0);
  EXPECT_EQ(children_of(*a), (std::vector<std::string>{"b", "d"}));
}

TEST_F(HierarchyTest, AddingAChildMergesOnlyItsVariableLowFlags) {
  entity_ref a = make("a"), b = make("b");
  a->spatial_flags().store(0x2);                 // a fixed bit of the parent's own
  b->spatial_flags().store(0x100 | 0x1 | 0x10000);  // variable, fixed, high
  b->parent(weak_ref(a.get()), 0);
  EXPECT_EQ(a->spatial_flags().load(), 0x2u | 0x100u | 0x10000u);
}

TEST_F(HierarchyTest, DestroyChildDestroysALiveChildAndErasesADeadEntryInOrder) {
  entity_ref a = add(10, "a"), b = add(11, "b"), c = make("c"), d = make("d");
  for (uobject* child : {b.get(), c.get(), d.get()}) child->parent(weak_ref(a.get()), 0);
  c.reset();
  a->destroy_child(&a->children[1]);  // the dead one
  EXPECT_EQ(children_of(*a), (std::vector<std::string>{"b", "d"}));
  a->destroy_child(&a->children[0]);
  EXPECT_EQ(children_of(*a), (std::vector<std::string>{"d"}));
  EXPECT_TRUE(b->props_test(uobject::props_destroying));
  EXPECT_EQ(registry_->e_find(11).get(), nullptr);
}

TEST_F(HierarchyTest, DetachMakesOnlyAChildIndependent) {
  entity_ref a = make("a"), b = make("b"), stranger = make("s"), other = make("o");
  b->attach(a.get(), 2, m43f_identity, 0, 0, 0, 0, false);
  stranger->parent(weak_ref(other.get()), 0);
  g_hooks.clear();
  a->detach(weak_ref(stranger.get()), 1);
  EXPECT_TRUE(g_hooks.empty());
  a->detach(weak_ref(b.get()), 1);
  EXPECT_EQ(g_hooks, (std::vector<std::string>{"b.before_detach", "b.after_detach"}));
  EXPECT_TRUE(a->children.empty());
}

// ---- cycles ----

TEST_F(HierarchyTest, HangingAnEntityUnderItselfOrADescendantIsRefused) {
  entity_ref a = make("a"), b = make("b"), c = make("c");
  b->parent(weak_ref(a.get()), 0);
  c->parent(weak_ref(b.get()), 0);
  log_capture log;
  g_hooks.clear();
  EXPECT_EQ(a->parent(weak_ref(a.get()), 0).get(), nullptr);
  EXPECT_EQ(a->parent(weak_ref(c.get()), 0).get(), nullptr);
  EXPECT_EQ(b->parent(weak_ref(c.get()), uobject::pc_attach).get(), a.get());
  EXPECT_EQ(a->attach(c.get(), 2, m43f_identity, 0, 0, 0, 0, false), 0);
  EXPECT_EQ(c->attach(weak_ref(a.get()), str_shared(), m43f_identity, 0, 0, 0, 0, true), 0);
  EXPECT_TRUE(g_hooks.empty());
  EXPECT_EQ(log.matching("own ancestor").size(), 5u);
  // The tree is as it was, and walks up end.
  EXPECT_EQ(a->parent().get(), nullptr);
  EXPECT_EQ(b->parent().get(), a.get());
  EXPECT_EQ(children_of(*a), std::vector<std::string>{"b"});
  EXPECT_EQ(children_of(*c), std::vector<std::string>{});
  EXPECT_EQ(a->attach_index, 0xFFFF);
}

// ---- attach points ----

class HierarchyNamedTest : public HierarchyTest {
 protected:
  void SetUp() override {
    HierarchyTest::SetUp();
    uskeleton::skeleton_value& def = skeleton_.definition;
    def.bones.push_back(str_shared("root"));
    def.bones.push_back(str_shared("spine"));
    def.locators.push_back(str_shared("muzzle"));
    def.aux_bones.push_back(str_shared("grip"));
    def.attach_points[0] = sorted_table({{str_shared("root"), 0}, {str_shared("spine"), 1}, {str_shared("both"), 1}});
    def.attach_points[1] = sorted_table({{str_shared("muzzle"), 0x8000 | 2}, {str_shared("late"), 2}});
    def.attach_points[2] = sorted_table({{str_shared("grip"), 0x8000 | 3}, {str_shared("both"), 3},
                                         {str_shared("late"), 3}});
    model_ = new test_fakes::model();
    model_->skel = &skeleton_;
    parent_->model = gtl::intrusive_ptr<riduraz::model>(model_);
  }
  void TearDown() override {
    parent_->model = nullptr;
    HierarchyTest::TearDown();
  }

  test_fakes::defined_skeleton skeleton_;
  test_fakes::model* model_ = nullptr;
  entity_ref parent_ = make("a");
};

struct name_case {
  const char* name;
  const char* point;
  uint16_t index;
  const char* bone_id;
};

const name_case k_name_cases[] = {
    {"bone_in_first_table", "spine", 1, "spine"},
    {"flag_bit_dropped", "grip", 3, "grip"},
    {"first_table_wins", "both", 1, "spine"},
    {"third_table_before_second", "late", 3, "grip"},
    {"locator", "muzzle", 2, "muzzle"},
    {"unknown_gives_root_bone", "nowhere", 0, "root"},
};

class HierarchyNameTest : public HierarchyNamedTest, public ::testing::WithParamInterface<name_case> {};

TEST_P(HierarchyNameTest, FindsTheIndexAndNamesItBack) {
  const name_case& c = GetParam();
  entity_ref b = make("b");
  EXPECT_EQ(parent_->attach(weak_ref(b.get()), str_shared(c.point), m43f_identity, 0, 0, 0, 0, false), 1);
  EXPECT_EQ(b->attach_index, c.index);
  EXPECT_EQ(b->parent().get(), parent_.get());
  EXPECT_STREQ(b->att_bone_id().c_str(), c.bone_id);
}

INSTANTIATE_TEST_SUITE_P(Cases, HierarchyNameTest, ::testing::ValuesIn(k_name_cases),
                         [](const ::testing::TestParamInfo<name_case>& info) { return info.param.name; });

TEST_F(HierarchyNamedTest, EmptyNameHangsOnNoAttachPoint) {
  entity_ref b = make("b");
  EXPECT_EQ(parent_->attach(weak_ref(b.get()), str_shared(), m43f_identity, 0, 0, 0, 0, true), 1);
  EXPECT_EQ(b->attach_index, 0xFFFF);
  EXPECT_EQ(b->attach_flag, 1);
  EXPECT_EQ(b->att_bone_id().c_str(), nullptr);
}

TEST_F(HierarchyNamedTest, DeadChildIsNotAttached) {
  weak_ref gone;
  {
    entity_ref b = make("b");
    gone = weak_ref(b.get());
  }
  EXPECT_EQ(parent_->attach(gone, str_shared("spine"), m43f_identity, 0, 0, 0, 0, false), 0);
  EXPECT_TRUE(parent_->children.empty());
}

TEST_F(HierarchyTest, AttachByNameWithoutASkeletonDoesNothing) {
  entity_ref a = make("a"), b = make("b");
  a->model = gtl::intrusive_ptr<riduraz::model>(new test_fakes::model());  // a model, but no skeleton
  EXPECT_EQ(a->attach(weak_ref(b.get()), str_shared("spine"), m43f_identity, 0, 0, 0, 0, false), 0);
  entity_ref bare = make("bare");
  EXPECT_EQ(bare->attach(weak_ref(b.get()), str_shared("spine"), m43f_identity, 0, 0, 0, 0, false), 0);
  EXPECT_TRUE(g_hooks.empty());
  EXPECT_EQ(b->parent().get(), nullptr);
  EXPECT_TRUE(a->children.empty());
}

TEST_F(HierarchyTest, BoneIdOfARootOrAPlainChildIsEmpty) {
  entity_ref a = make("a"), b = make("b");
  EXPECT_EQ(a->att_bone_id().c_str(), nullptr);
  b->parent(weak_ref(a.get()), 0);
  b->attach_index = 1;  // an index, but the parent has no skeleton
  EXPECT_EQ(b->att_bone_id().c_str(), nullptr);
}

TEST_F(HierarchyTest, ScaleLimits) {
  entity_ref a = make("a");
  float lo = 0.f, hi = 0.f;
  a->scale_limits(lo, hi);
  EXPECT_FLOAT_EQ(lo, 0.1f);
  EXPECT_FLOAT_EQ(hi, 100.f);
}

// ---- the attachment transform ----

struct matrix_case {
  const char* name;
  _matrix<float> parent;
  _vec3<float> scale;
  bool with_point;
  _matrix<float> point;
  int keep;
  _matrix<float> offset;
  _matrix<float> expected;
};

_matrix<float> scaled(_matrix<float> m, float k) {
  for (int i = 0; i < 3; ++i) m.row[i] = {m.row[i].x * k, m.row[i].y * k, m.row[i].z * k, m.row[i].w};
  return m;
}

const matrix_case k_matrix_cases[] = {
    {"identity", m4f_identity, {1.f, 1.f, 1.f}, false, m4f_identity, 0, m4f_identity, m4f_identity},
    // offset (0, 0, 1) x turn at (0, 1, 0) x parent at (10, 0, 0)
    {"rotated_attach_point", translation(10.f, 0.f, 0.f), {1.f, 1.f, 1.f}, true, quarter_turn(0.f, 1.f, 0.f), 0,
     translation(0.f, 0.f, 1.f), quarter_turn(11.f, 1.f, 0.f)},
    {"rotated_parent", quarter_turn(0.f, 0.f, 5.f), {1.f, 1.f, 1.f}, false, m4f_identity, 0,
     translation(1.f, 0.f, 0.f), quarter_turn(0.f, 0.f, 4.f)},
    {"scaled_point_normalised", m4f_identity, {1.f, 1.f, 1.f}, true, scaled(translation(1.f, 2.f, 3.f), 2.f), 0,
     m4f_identity, translation(1.f, 2.f, 3.f)},
    {"scaled_point_kept", m4f_identity, {1.f, 1.f, 1.f}, true, scaled(translation(1.f, 2.f, 3.f), 2.f), 1,
     m4f_identity, scaled(translation(1.f, 2.f, 3.f), 2.f)},
    {"scaled_parent_rows", scaled(translation(1.f, 2.f, 3.f), 3.f), {1.f, 1.f, 1.f}, false, m4f_identity, 0,
     m4f_identity, translation(1.f, 2.f, 3.f)},
    {"scaled_entity", translation(0.f, 0.f, 7.f), {2.f, 1.f, 0.5f}, false, m4f_identity, 0, m4f_identity,
     {{{2.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, 0.5f, 0.f}, {0.f, 0.f, 7.f, 1.f}}}},
    {"scaled_parent_and_entity", scaled(m4f_identity, 4.f), {3.f, 3.f, 3.f}, false, m4f_identity, 0,
     translation(0.f, 1.f, 0.f), {{{3.f, 0.f, 0.f, 0.f}, {0.f, 3.f, 0.f, 0.f}, {0.f, 0.f, 3.f, 0.f},
                                   {0.f, 4.f, 0.f, 1.f}}}},
};

class HierarchyMatrixTest : public ::testing::TestWithParam<matrix_case> {};

TEST_P(HierarchyMatrixTest, AllThreePrecisionsAgree) {
  const matrix_case& c = GetParam();
  test_fakes::defined_skeleton skel;
  skel.attp.resize(4, m43f_identity);
  skel.attp[2] = xform::to_43T(c.point);
  const uskeleton::skeleton* s = c.with_point ? &skel : nullptr;
  const matrix_43T offset = xform::to_43T(c.offset);

  _matrix<float> out_f{};
  EXPECT_EQ(calc_att_matrix(out_f, &c.scale, c.parent, 0, c.keep, s, 2, offset), 1);
  expect_matrix(out_f, c.expected);

  _matrix<double> parent_d, out_d{}, out_m{};
  xform::convert(parent_d, c.parent);
  EXPECT_EQ(calc_att_matrix(out_d, &c.scale, parent_d, 0, c.keep, s, 2, offset), 1);
  expect_matrix(out_d, c.expected);
  EXPECT_EQ(calc_att_matrix(out_m, &c.scale, c.parent, 0, c.keep, s, 2, offset), 1);
  expect_matrix(out_m, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HierarchyMatrixTest, ::testing::ValuesIn(k_matrix_cases),
                         [](const ::testing::TestParamInfo<matrix_case>& info) { return info.param.name; });

TEST_F(HierarchyTest, PlainChildHasNoAttachmentTransform) {
  entity_ref a = make("a"), b = make("b");
  b->transform = translation(1.f, 2.f, 3.f);
  _matrix<float> out = translation(9.f, 9.f, 9.f);
  _matrix<double> out_d;
  xform::convert(out_d, out);
  EXPECT_EQ(b->update_att_xform(time_span{16000}, out), 0);  // a root
  b->parent(weak_ref(a.get()), 0);
  EXPECT_EQ(b->update_att_xform(time_span{16000}, out), 0);
  EXPECT_EQ(b->update_att_xform(time_span{16000}, out_d), 0);
  expect_matrix(out, translation(9.f, 9.f, 9.f));
  expect_matrix(out_d, translation(9.f, 9.f, 9.f));
  expect_matrix(b->transform, translation(1.f, 2.f, 3.f));
}

TEST_F(HierarchyNamedTest, ChildOnAnAttachPointFollowsIt) {
  skeleton_.attp.resize(4, m43f_identity);
  skeleton_.attp[1] = xform::to_43T(quarter_turn(0.f, 1.f, 0.f));
  parent_->transform = translation(10.f, 0.f, 0.f);
  entity_ref b = make("b");
  b->attach(parent_.get(), 1, xform::to_43T(translation(0.f, 0.f, 1.f)), 0, 0, 0, 0, false);
  _matrix<float> out{};
  _matrix<double> out_d{};
  EXPECT_EQ(b->update_att_xform(time_span{16000}, out), 1);
  EXPECT_EQ(b->update_att_xform(time_span{16000}, out_d), 1);
  expect_matrix(out, quarter_turn(11.f, 1.f, 0.f));
  expect_matrix(out_d, quarter_turn(11.f, 1.f, 0.f));
  // On the root with the flag the attach point is not used.
  entity_ref r = make("r");
  r->attach(parent_.get(), 0xFFFF, xform::to_43T(translation(0.f, 0.f, 1.f)), 0, 0, 0, 0, true);
  EXPECT_EQ(r->update_att_xform(time_span{16000}, out), 1);
  expect_matrix(out, translation(10.f, 0.f, 1.f));
}

TEST_F(HierarchyTest, ViewAttachmentFollowsTheCamera) {
  const engine_camera saved = engine.camera;
  engine.camera.right = {0.f, 0.f, -1.f, 0.f};
  engine.camera.up = {0.f, 1.f, 0.f, 0.f};
  engine.camera.direction = {1.f, 0.f, 0.f, 0.f};
  engine.camera.position = {0.f, 0.f, 5.f, 1.f};
  entity_ref a = make("a"), b = make("b");
  b->attach(a.get(), 0xFFFF, xform::to_43T(translation(1.f, 0.f, 0.f)), 0, 0, 0, 3, false);
  b->scale = {2.f, 1.f, 1.f};
  _matrix<float> out{};
  EXPECT_EQ(b->update_att_xform(time_span{16000}, out), 1);
  _matrix<float> expected = quarter_turn(0.f, 0.f, 4.f);
  expected.row[0] = {0.f, 0.f, -2.f, 0.f};
  expect_matrix(out, expected);
  b->parent(nullptr, 0);  // carried by the view only with a live parent
  b->attach_mode = 3;
  EXPECT_EQ(b->update_att_xform(time_span{16000}, out), 0);
  engine.camera = saved;
}

// ---- the offset that keeps a child in place ----

TEST(HierarchyOffset, KeepsAChildWhereItIs) {
  const _matrix<float> parent = quarter_turn(3.f, -1.f, 2.f);
  const _matrix<float> point = translation(0.f, 0.5f, 0.f);
  const _matrix<float> child = translation(7.f, 1.f, -4.f);
  const _matrix<float> offset = calc_att_offset(parent, point, child, 1);
  test_fakes::defined_skeleton skel;
  skel.attp.push_back(xform::to_43T(point));
  _matrix<float> back{};
  const _vec3<float> one{1.f, 1.f, 1.f};
  calc_att_matrix(back, &one, parent, 0, 0, &skel, 0, xform::to_43T(offset));
  expect_matrix(back, child, 1e-4);
}

TEST(HierarchyOffset, ScaledChildRowsAreNormalisedFirst) {
  const _matrix<float> child = scaled(translation(1.f, 2.f, 3.f), 2.f);
  expect_matrix(calc_att_offset(m4f_identity, m4f_identity, child, 1), translation(1.f, 2.f, 3.f));
}

TEST(HierarchyOffset, SingularAttachFrameAnswersTheIdentity) {
  log_capture log;
  const _matrix<float> flat = scaled(translation(1.f, 2.f, 3.f), 0.f);
  const _matrix<float> offset = calc_att_offset(flat, m4f_identity, translation(4.f, 5.f, 6.f), 1);
  expect_matrix(offset, m4f_identity, 0.0);
  EXPECT_EQ(log.matching("singular").size(), 1u);
}

// ---- forced transforms ----

struct force_case {
  const char* name;
  _vec3<float> scale_before;
  int keep;
  _matrix<float> m;
  _vec3<float> scale_after;
  _matrix<float> stored;
};

const force_case k_force_cases[] = {
    {"keep_rows_of_length_2", {1.f, 1.f, 1.f}, 1, scaled(translation(1.f, 2.f, 3.f), 2.f), {2.f, 2.f, 2.f},
     scaled(translation(1.f, 2.f, 3.f), 2.f)},
    {"unit_rows_unscaled", {1.f, 1.f, 1.f}, 0, quarter_turn(1.f, 2.f, 3.f), {1.f, 1.f, 1.f},
     quarter_turn(1.f, 2.f, 3.f)},
    {"unit_rows_keep_the_scale", {2.f, 3.f, 0.5f}, 0, translation(1.f, 2.f, 3.f), {2.f, 3.f, 0.5f},
     {{{2.f, 0.f, 0.f, 0.f}, {0.f, 3.f, 0.f, 0.f}, {0.f, 0.f, 0.5f, 0.f}, {1.f, 2.f, 3.f, 1.f}}}},
    // w = 1.005 * 2 = 2.01; 2.01 + 1.1 * (2 - 2.01) = 1.999
    {"nearly_unit_rows_pull_back", {2.f, 2.f, 2.f}, 0,
     {{{1.005f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f}, {0.f, 0.f, 0.f, 1.f}}},
     {1.999f, 2.f, 2.f},
     {{{1.005f * 1.999f, 0.f, 0.f, 0.f}, {0.f, 2.f, 0.f, 0.f}, {0.f, 0.f, 2.f, 0.f}, {0.f, 0.f, 0.f, 1.f}}}},
    {"scaled_rows_give_the_scale", {2.f, 2.f, 2.f}, 0,
     {{{1.f, 0.f, 0.f, 0.f}, {0.f, 3.f, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f}, {4.f, 0.f, 0.f, 1.f}}}, {1.f, 3.f, 1.f},
     {{{1.f, 0.f, 0.f, 0.f}, {0.f, 3.f, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f}, {4.f, 0.f, 0.f, 1.f}}}},
};

class HierarchyForceTest : public HierarchyTest, public ::testing::WithParamInterface<force_case> {};

TEST_P(HierarchyForceTest, FollowsTheScaleRules) {
  const force_case& c = GetParam();
  entity_ref a = make("a");
  a->scale = c.scale_before;
  a->force_transform(c.m, c.keep);
  EXPECT_NEAR(a->scale.x, c.scale_after.x, 1e-5f);
  EXPECT_NEAR(a->scale.y, c.scale_after.y, 1e-5f);
  EXPECT_NEAR(a->scale.z, c.scale_after.z, 1e-5f);
  expect_matrix(a->transform, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, HierarchyForceTest, ::testing::ValuesIn(k_force_cases),
                         [](const ::testing::TestParamInfo<force_case>& info) { return info.param.name; });

TEST_F(HierarchyTest, ForcedTransformStopsMotionInTheWholeTreeAndTellsTheMover) {
  entity_ref a = make("a"), b = make("b");
  b->parent(weak_ref(a.get()), 0);
  rmatrix record;
  record.current = xform::to_43T(translation(1.f, 2.f, 3.f));
  record.previous = m43f_identity;
  for (uobject* e : {a.get(), b.get()}) {
    e->do_create_renderstate();
    e->render_state->xforms.push_back(record);
  }
  a->root_mover = new u_object_root_mover(weak_ref(a.get()), u_object_root_mover::rm_interp, true);
  a->root_mover->flags = 0x1;  // world space
  a->force_transform(translation(5.f, 5.f, 5.f), 0);
  EXPECT_EQ(a->root_mover->flags & 0x2, 0x2);
  EXPECT_EQ(b->render_state->xforms[0].previous.row[1].w, 2.f);
  EXPECT_EQ(a->render_state->xforms[0].previous.row[1].w, 2.f);
  a->delete_rootmover();
}

// ---- requests queued with the registry ----

TEST_F(HierarchyTest, DetachDestroyWaitsAPhaseForAFollowingChild) {
  entity_ref a = add(10, "a"), on_bone_child = add(11, "b"), plain = add(12, "c"), free_one = add(13, "d");
  on_bone_child->attach(a.get(), 4, m43f_identity, 0, 0, 0, 0, false);
  plain->parent(weak_ref(a.get()), 0);
  EXPECT_EQ(detach_destroy(weak_ref(on_bone_child.get())), 1);
  EXPECT_EQ(detach_destroy(weak_ref(plain.get())), 1);
  EXPECT_EQ(detach(weak_ref(free_one.get())), 1);
  ASSERT_EQ(registry_->detaches.size(), 3u);
  EXPECT_EQ(registry_->detaches[0].entity.get(), on_bone_child.get());
  EXPECT_EQ(registry_->detaches[0].mode, 2);
  EXPECT_EQ(registry_->detaches[1].mode, 1);
  EXPECT_EQ(registry_->detaches[2].mode, 0);
  EXPECT_TRUE(on_bone_child->props_test(uobject::props_destroying));
  EXPECT_TRUE(plain->props_test(uobject::props_destroying));
  EXPECT_FALSE(free_one->props_test(uobject::props_destroying));
}

// The serial phase's re-parent rule, by hand.
void perform_reparents(entities_core& registry) {
  for (const entities::reparent_info& r : registry.reparents)
    if (const entity_ref child = registry.e_find(r.child).lock())
      child->parent(registry.e_find(r.parent), uobject::pc_reset_index | (r.flag ? uobject::pc_option3 : 0));
  registry.reparents.clear();
}

struct reparent_case {
  const char* name;
  int current;  // 0 none, 10 or 20: the child's parent before
  uint16_t target;
  size_t queued;
};

const reparent_case k_reparent_cases[] = {
    {"other_parent_is_left_first", 10, 20, 2},
    {"same_parent_queues_one", 20, 20, 1},
    {"root_queues_one", 0, 20, 1},
    {"to_none_leaves_first_too", 10, 0xFFFF, 2},
};

class HierarchyReparentTest : public HierarchyTest, public ::testing::WithParamInterface<reparent_case> {};

TEST_P(HierarchyReparentTest, QueuesAndPerforms) {
  const reparent_case& c = GetParam();
  entity_ref a = add(10, "a"), b = add(20, "b"), child = add(30, "c");
  if (c.current) child->attach(registry_->e_find(uint16_t(c.current)).get(), 1, m43f_identity, 0, 0, 0, 0, false);
  EXPECT_EQ(reparent_ids(30, nullptr, c.target, nullptr, 7), 1);
  ASSERT_EQ(registry_->reparents.size(), c.queued);
  if (c.queued == 2) {
    EXPECT_EQ(registry_->reparents[0].child, 30);
    EXPECT_EQ(registry_->reparents[0].parent, 0xFFFF);
    EXPECT_EQ(registry_->reparents[0].flag, 0);
  }
  EXPECT_EQ(registry_->reparents.back().parent, c.target);
  EXPECT_EQ(registry_->reparents.back().flag, 1);
  perform_reparents(*registry_);
  EXPECT_EQ(child->parent().get(), registry_->e_find(c.target).get());
  EXPECT_EQ(child->attach_index, c.current == c.target ? 1 : 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Cases, HierarchyReparentTest, ::testing::ValuesIn(k_reparent_cases),
                         [](const ::testing::TestParamInfo<reparent_case>& info) { return info.param.name; });

TEST_F(HierarchyTest, ReparentByPointerAndUnparentQueueIds) {
  entity_ref a = add(10, "a"), child = add(30, "c");
  EXPECT_EQ(reparent(weak_ref(child.get()), weak_ref(a.get()), 0), 1);
  EXPECT_EQ(unparent(weak_ref(child.get()), translation(1.f, 2.f, 3.f)), 1);
  ASSERT_EQ(registry_->reparents.size(), 1u);
  EXPECT_EQ(registry_->reparents[0].child, 30);
  EXPECT_EQ(registry_->reparents[0].parent, 10);
  ASSERT_EQ(registry_->unparents.size(), 1u);
  EXPECT_EQ(registry_->unparents[0].id, 30);
  EXPECT_EQ(registry_->unparents[0].world.row[3].z, 3.f);
  // The serial phase: make independent, then place.
  perform_reparents(*registry_);
  const entity_ref e = registry_->e_find(registry_->unparents[0].id).lock();
  e->parent(nullptr, 0);
  e->force_transform(registry_->unparents[0].world, 0);
  EXPECT_EQ(child->parent().get(), nullptr);
  expect_matrix(child->transform, translation(1.f, 2.f, 3.f));
}

TEST_F(HierarchyTest, AttachByIdsKeepsTheChildWhereItIs) {
  entity_ref a = add(10, "a"), child = add(30, "c");
  a->transform = quarter_turn(5.f, 0.f, 0.f);
  child->transform = translation(5.f, 1.f, 2.f);
  EXPECT_EQ(attach_ids(30, nullptr, 10, nullptr, str_shared(), nullptr, 1, 0, 1, true), 1);
  ASSERT_EQ(registry_->attaches.size(), 1u);
  const entities::attach_info& r = registry_->attaches[0];
  EXPECT_EQ(r.options, 0x01 | 0x04 | 0x40);
  // The attach phase's rule, by hand.
  const entity_ref parent = registry_->e_find(r.parent).lock();
  parent->attach(registry_->e_find(r.child), r.attach_point, r.offset, r.options & 1, r.options & 2, r.options & 4,
                 uint8_t((r.options >> 3) & 7), (r.options & 0x40) != 0);
  _matrix<float> out{};
  ASSERT_EQ(child->update_att_xform(time_span{16000}, out), 1);
  expect_matrix(out, translation(5.f, 1.f, 2.f), 1e-5);
}

TEST_F(HierarchyTest, AttachByPointerQueuesTheParentsId) {
  entity_ref a = add(10, "a"), child = add(30, "c");
  matrix_43T offset = m43f_identity;
  offset.row[1].w = 2.f;
  EXPECT_EQ(attach(weak_ref(child.get()), weak_ref(a.get()), str_shared("hand"), &offset), 1);
  EXPECT_EQ(attach_root(weak_ref(child.get()), weak_ref(a.get()), nullptr), 1);
  EXPECT_EQ(attach(weak_ref(child.get()), weak_ref(), str_shared(), nullptr), 0);
  ASSERT_EQ(registry_->attaches2.size(), 2u);
  EXPECT_EQ(registry_->attaches2[0].parent, 10);
  EXPECT_EQ(registry_->attaches2[0].root, 0);
  EXPECT_EQ(registry_->attaches2[0].offset.row[1].w, 2.f);
  EXPECT_STREQ(registry_->attaches2[0].attach_point.c_str(), "hand");
  EXPECT_EQ(registry_->attaches2[1].root, 1);
  EXPECT_EQ(registry_->attaches2[1].child.get(), child.get());
}

TEST_F(HierarchyTest, ViewAttachmentQueuesTheModeAndKeepsThePlaceBeforeTheCamera) {
  entity_ref child = add(30, "c");
  EXPECT_EQ(attach_vr(weak_ref(child.get()), nullptr, 1, 0), 0);  // no view entity
  entity_ref view = add(5, "view");
  level_.view_entity(view.get());
  const engine_camera saved = engine.camera;
  engine.camera.right = {1.f, 0.f, 0.f, 0.f};
  engine.camera.up = {0.f, 1.f, 0.f, 0.f};
  engine.camera.direction = {0.f, 0.f, 1.f, 0.f};
  engine.camera.position = {0.f, 0.f, 5.f, 1.f};
  child->transform = translation(0.f, 1.f, 5.f);
  EXPECT_EQ(attach_vr(weak_ref(child.get()), nullptr, 1, 1), 1);
  EXPECT_EQ(attach_vr(weak_ref(child.get()), nullptr, 0, 1), 1);
  EXPECT_EQ(attach_vr(weak_ref(child.get()), &m43f_identity, 0, 0), 1);
  ASSERT_EQ(registry_->attaches.size(), 3u);
  EXPECT_EQ((registry_->attaches[0].options >> 3) & 7, 2);
  EXPECT_EQ((registry_->attaches[1].options >> 3) & 7, 3);
  EXPECT_EQ((registry_->attaches[2].options >> 3) & 7, 1);
  EXPECT_EQ(registry_->attaches[0].parent, 5);
  EXPECT_EQ(registry_->attaches[0].offset.row[1].w, 1.f);  // one unit up from the camera
  EXPECT_EQ(registry_->attaches[0].offset.row[2].w, 0.f);
  level_.view_entity(nullptr);
  engine.camera = saved;
}

TEST(HierarchyRequests, NothingIsQueuedWithoutARegistry) {
  entities_core* saved = g_entities;
  g_entities = nullptr;
  EXPECT_EQ(reparent_ids(1, nullptr, 2, nullptr, 0), 0);
  EXPECT_EQ(unparent_ids(1, nullptr, m4f_identity), 0);
  EXPECT_EQ(attach_ids(1, nullptr, 2, nullptr, str_shared(), nullptr, 0, 0, 0, false), 0);
  g_entities = saved;
}

}  // namespace
