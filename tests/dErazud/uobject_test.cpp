// The entity base: a fresh entity's fields, the property word's accessors and the spatial flags the base computes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>

#include "dErazud/camera/model_track_player.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/standins/standins.h"
#include "dErazud/vs/vs_block.h"
#include "rIduraz/interface/render_server.h"

namespace {

static_assert(!std::is_copy_constructible_v<uobject>, "entities are never copied");
static_assert(!std::is_copy_assignable_v<uobject>, "entities are never assigned");

class plain_model final : public riduraz::model {
 public:
  str_shared name() const override { return str_shared("m"); }
};

class holder : public uobject {
 public:
  uobject* active_child(int mode, int index) const override {
    return mode == 2 && index == 0 ? in_hands.get() : mode == 0 ? other.get() : nullptr;
  }
  gtl::intrusive_ptr<uobject> in_hands;
  gtl::intrusive_ptr<uobject> other;
};

using entity = uobject_t<uobject, 1, 0u>;

TEST(Entity, a_fresh_entity_has_the_construction_values) {
  gtl::intrusive_ptr<uobject> e(new entity(0));
  EXPECT_EQ(e->props.load(), 0xFFFF0000u);
  EXPECT_EQ(e->spawn_id(), 0xFFFF);
  for (int r = 0; r < 4; ++r) {
    const float* row = &e->transform.row[r].x;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(row[c], r == c ? 1.f : 0.f) << r << "," << c;
  }
  EXPECT_EQ(e->time.value, ts_invalid.value);
  EXPECT_TRUE(e->name().is_null());
  EXPECT_FALSE(e->model);
  EXPECT_FALSE(e->cform);
  EXPECT_FALSE(e->parent_ref.lock());
  EXPECT_TRUE(e->children.empty());
  EXPECT_TRUE(e->proxies.is_inline());
  EXPECT_EQ(e->proxies.capacity(), 1u);
  EXPECT_EQ(e->attach_mode, 0);
  EXPECT_EQ(e->sparams, nullptr);
  EXPECT_EQ(e->root_mover, nullptr);
  EXPECT_EQ(e->spare, 0u);
  EXPECT_EQ(e->dcast_uobject(), e.get());
}

TEST(Entity, set_id_and_set_spawn_id_change_only_their_bits) {
  gtl::intrusive_ptr<uobject> e(new entity(0));
  e->props_set(uobject::props_copy | uobject::props_inactive, true);
  e->set_id(600);
  e->set_spawn_id(77);
  EXPECT_EQ(e->id(), 600);
  EXPECT_EQ(e->spawn_id(), 77);
  EXPECT_TRUE(e->props_test(uobject::props_copy));
  EXPECT_TRUE(e->props_test(uobject::props_inactive));
  e->name(str_shared("door"), 0);
  EXPECT_EQ(e->name(), str_shared("door"));
}

uobject::static_params params_of(bool ai, bool los, bool fast, bool coll) {
  uobject::static_params p;
  p.visible_for_ai = ai;
  p.block_ai_los = los;
  p.accept_fast_explosion = fast;
  p.collideable = coll;
  return p;
}

TEST(EntityFlags, static_data_sets_the_four_bits_and_clears_the_other_low_ones) {
  gtl::intrusive_ptr<uobject> e(new entity(0));
  const uobject::static_params p = params_of(true, false, true, true);
  e->sparams = &p;
  e->spatial_flags() = 0x1FFFFu;
  e->update_flags_from_static_data();
  EXPECT_EQ(e->spatial_flags().load(), 0x10000u | 0x100u | 0x2000u | 0x80u);
  e->block_ai_los(1);
  EXPECT_TRUE(e->spatial_flags().load() & 0x1000u);
  e->block_ai_los(0);
  EXPECT_FALSE(e->spatial_flags().load() & 0x1000u);
}

TEST(EntityFlags, update_flags_never_changes_low_bits_outside_the_variable_mask) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    gtl::intrusive_ptr<uobject> e(new entity(0));
    gtl::intrusive_ptr<uobject> child(new entity(0));
    gtl::intrusive_ptr<uobject> up(new entity(0));
    const uobject::static_params p = params_of(rng() & 1, rng() & 1, rng() & 1, rng() & 1);
    e->sparams = &p;
    e->props_set(uobject::props_collidable, rng() & 1);
    e->children.push_back(child);
    if (round & 1) e->parent_ref = up;
    child->spatial_flags() = rng();
    const uint32_t before = rng();
    e->spatial_flags() = before;
    e->update_flags();
    const uint32_t after = e->spatial_flags().load();
    EXPECT_EQ(after & 0xFFFFu & ~0x3D80u, before & 0xFFFFu & ~0x3D80u) << round;
    // The child's word is or-ed in, above the low 16 bits as well.
    EXPECT_EQ(after & child->spatial_flags().load() & ~0xFFFFu, child->spatial_flags().load() & ~0xFFFFu) << round;
    EXPECT_EQ((after & 0x80u) != 0, p.collideable || e->props_test(uobject::props_collidable) ||
                                         (child->spatial_flags().load() & 0x80u))
        << round;
  }
}

class counted_track_player final : public model_track_player {
 public:
  explicit counted_track_player(int* deleted) : deleted_(deleted) {}
  ~counted_track_player() override { ++*deleted_; }
  void update_xform(_matrix<float>&, int& finished) override { finished = 1; }
  void load_active(u_archive&) override {}
  void save_active(u_archive&) const override {}

 private:
  int* deleted_;
};

TEST(Entity, an_entity_deletes_the_track_player_it_owns) {
  int deleted = 0;
  {
    gtl::intrusive_ptr<uobject> e(new entity(0));
    e->track_player = new counted_track_player(&deleted);
  }
  EXPECT_EQ(deleted, 1);
}

int g_script_renames = 0;  // written by the observer on the test's own thread
void count_script_renames(const char* call) {
  if (std::string(call) == "vs.core.name") ++g_script_renames;
}

TEST(Entity, renaming_renames_the_entity_script) {
  gtl::intrusive_ptr<uobject> e(new entity(0));
  e->name(str_shared("alone"), 0);  // no script: nothing to rename
  vs::core script;
  e->script_core = &script;
  g_script_renames = 0;
  standins::set_observer(&count_script_renames);
  e->name(str_shared("gate"), 0);
  standins::set_observer(nullptr);
  e->script_core = nullptr;
  EXPECT_EQ(g_script_renames, 1);
  EXPECT_TRUE(e->name_is(str_shared("gate")));
  EXPECT_FALSE(e->name_is(str_shared("alone")));
}

struct impostor_case {
  const char* name;
  bool model;
  bool props47;
  bool spatial10;
  int answer;
};

class ImpostorFlag : public ::testing::TestWithParam<impostor_case> {};

TEST_P(ImpostorFlag, needs_a_model_and_both_marks_clear) {
  const impostor_case& c = GetParam();
  gtl::intrusive_ptr<uobject> e(new entity(0));
  if (c.model) e->model = new plain_model();
  e->props_set(uobject::props_no_impostor, c.props47);
  e->spatial_flags() = (c.spatial10 ? 0x10u : 0u) | (c.answer ? 0u : 0x10000u);
  EXPECT_EQ(e->update_impostor_flag(), c.answer);
  EXPECT_EQ((e->spatial_flags().load() & 0x10000u) != 0, c.answer == 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ImpostorFlag,
                         ::testing::Values(impostor_case{"model_only", true, false, false, 1},
                                           impostor_case{"no_model", false, false, false, 0},
                                           impostor_case{"props_bit_47", true, true, false, 0},
                                           impostor_case{"spatial_0x10", true, false, true, 0}),
                         [](const ::testing::TestParamInfo<impostor_case>& i) { return std::string(i.param.name); });

struct interest_case {
  const char* name;
  uint16_t importance;
  uint16_t code;
  uint8_t type;
  uint32_t flags;  // of 0x800 | 0x200
};

class InterestFlags : public ::testing::TestWithParam<interest_case> {};

TEST_P(InterestFlags, follow_importance_distance_and_type) {
  const interest_case& c = GetParam();
  gtl::intrusive_ptr<uobject> e(new entity(0));
  e->spatial_flags() = 0xA00u;
  interest_info info;
  info.importance = c.importance;
  info.distance = c.code;
  info.interest_type = c.type;
  e->interest(info);
  EXPECT_EQ(e->spatial_flags().load() & 0xA00u, c.flags);
}

INSTANTIATE_TEST_SUITE_P(Table, InterestFlags,
                         ::testing::Values(interest_case{"importance_0", 0, 65535, 7, 0},
                                           interest_case{"code_0", 5, 0, 7, 0},
                                           interest_case{"code_below_the_limit", 5, 324, 7, 0},
                                           interest_case{"code_above_the_limit", 5, 328, 3, 0x800},
                                           interest_case{"full_code_importance_1", 1, 65535, 3, 0x800},
                                           interest_case{"type_7", 1, 65535, 7, 0xA00}),
                         [](const ::testing::TestParamInfo<interest_case>& i) { return std::string(i.param.name); });

TEST(Entity, save_chunk_answers_minus_one_for_15) {
  gtl::intrusive_ptr<uobject> e(new entity(0));
  for (uint64_t chunk = 0; chunk < 16; ++chunk) {
    e->props = (e->props.load() & ~uobject::props_qsave_chunk_mask) | (chunk << uobject::props_qsave_chunk_shift);
    EXPECT_EQ(e->save_chunk(), chunk == 15 ? -1 : int(chunk));
  }
}

TEST(Entity, holder_attp_answers_1_only_for_the_active_child_in_mode_2) {
  gtl::intrusive_ptr<holder> h(new uobject_t<holder, 1, 0u>());
  h->in_hands = new entity(0);
  h->other = new entity(0);
  EXPECT_EQ(h->holder_attp(h->in_hands.get()), 1);
  EXPECT_EQ(h->holder_attp(h->other.get()), 4);
  EXPECT_EQ(h->holder_attp(nullptr), 4);
  h->in_hands = nullptr;
  EXPECT_EQ(h->holder_attp(nullptr), 4);
}

TEST(Entity, need_spatial_wants_a_model_and_no_destruction) {
  gtl::intrusive_ptr<uobject> e(new entity(0));
  EXPECT_EQ(e->need_spatial(), 0);
  e->model = new plain_model();
  EXPECT_EQ(e->need_spatial(), 1);
  e->props_set(uobject::props_destroying, true);
  EXPECT_EQ(e->need_spatial(), 0);
}

TEST(EntityDeathTest, deleting_a_bare_uobject_stops_and_a_derived_class_is_deleted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({ gtl::intrusive_ptr<uobject> bare(new uobject()); }, ::testing::ExitedWithCode(3), "");
  bool destroyed = false;
  struct watched : uobject {
    explicit watched(bool* flag) : flag(flag) {}
    ~watched() override { *flag = true; }
    bool* flag;
  };
  { gtl::intrusive_ptr<uobject> derived(new watched(&destroyed)); }
  EXPECT_TRUE(destroyed);
}

}  // namespace
