// Entity motions: request conversion, name lookup across motion sets, substitution lists, motion collections (even
// rounds, weighted choice, chains and cycles), bone parts and the root mover a moving motion makes, fading, the
// playing record, the motion-ideal record's saved form and the linear velocity.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/uobject_motion.h"
#include "dErazud/timing/engine_timing.h"
#include "support/entity_fakes.h"
#include "uCore/archive_fixture.h"
#include "uCore/random/urandom.h"
#include "uSkeleton/interface/animated_control.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

using test_fakes::entity_ref;

// ---- a skeleton definition in memory ----

// Set 0: eight motions, set 1: three. "wave" is loaded on first use; "ghost" cannot be loaded.
const char* const set0_names[] = {"idle", "walk", "run", "turn", "a0", "a1", "a2", "a3"};
const char* const set1_names[] = {"jump", "wave", "ghost"};
constexpr uint16_t set0_count = 8;

template <class V>
void sort_by_handle(V& table) {
  std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
}

uskeleton::motion clip(uint16_t flags) {
  uskeleton::motion m;
  m.flags = flags;
  m.frames = 30;
  return m;
}

struct definition {
  uskeleton::motion idle = clip(0), walk = clip(0x10), run = clip(0x10 | 0x20), turn = clip(0x40), plain = clip(0);
  uskeleton::motion jump = clip(0x100), wave = clip(0);
  uskeleton::skeleton_value value;
  uskeleton::model_value model;

  definition() {
    value.name = "skeletons\\test";
    const uskeleton::motion* loaded0[] = {&idle, &walk, &run, &turn, &plain, &plain, &plain, &plain};
    const uskeleton::motion* loaded1[] = {&jump, nullptr, nullptr};
    add_set(set0_names, loaded0, 8);
    add_set(set1_names, loaded1, 3);

    // Three bones, the root first: part 0 the whole body, part 1 the arms without the root.
    value.root_bone = 0;
    value.parts.push_back(uskeleton::bone_part{str_shared("body"), {}});
    value.parts.push_back(uskeleton::bone_part{str_shared("arms"), {}});
    for (uint8_t b : {1, 1, 1}) value.parts[0].mask.push_back(b);
    for (uint8_t b : {0, 1, 1}) value.parts[1].mask.push_back(b);

    add_collection(0, "four", {{"a0", 1.f}, {"a1", 1.f}, {"a2", 1.f}, {"a3", 1.f}});
    add_collection(0, "pair01", {{"a0", 0.f}, {"a1", 1.f}});
    add_collection(0, "gap", {{"", 0.5f}, {"a1", 0.25f}});
    add_collection(0, "inner", {{"walk", 1.f}});
    add_collection(1, "chain", {{"inner", 1.f}});
    add_collection(1, "self", {{"self", 1.f}});
    add_collection(0, "ping", {{"pong", 1.f}, {"pong", 1.f}});
    add_collection(1, "pong", {{"ping", 2.f}, {"ping", 1.f}});
    for (auto& table : value.collections) sort_by_handle(table);

    model.name = "models\\test";
    model.skeleton = &value;
    model.motion_count = 11;
  }

  void add_set(const char* const* names, const uskeleton::motion* const* loaded, uint32_t n) {
    uskeleton::motion_set set;
    for (uint32_t i = 0; i < n; ++i) {
      set.motions.push_back(str_shared(names[i]));
      set.loaded.push_back(loaded[i]);
      set.by_name.push_back(uskeleton::name_id_rec{str_shared(names[i]), static_cast<uint16_t>(i)});
    }
    sort_by_handle(set.by_name);
    value.motion_sets.push_back(std::move(set));
  }

  void add_collection(int vector, const char* name, std::initializer_list<std::pair<const char*, float>> items) {
    uskeleton::motion_collection c;
    c.name = name;
    for (const auto& [item, weight] : items) c.items.push_back(uskeleton::collection_item{str_shared(item), weight});
    value.collections[vector].push_back(std::move(c));
  }

  uskeleton::motion_id id(const char* name) const { return value.find_motion_id(str_shared(name)); }
};

// ---- a blend-list control that records what it is asked and hands out playing records ----

struct play_call {
  uint16_t part;
  uskeleton::motion_id id;
  float weight, blend, rate;
};

struct fade_call {
  uint16_t part;
  float time;
  int flag;
};

class fake_control final : public animated_control {
 public:
  bool can_play_motion() const override { return can_play; }
  uskeleton::blend* play_motion(unsigned channel, uint16_t part, uskeleton::motion_id id,
                                const serializable_callback&, void*, float weight, float blend, float rate) override {
    EXPECT_EQ(channel, 1u);
    plays.push_back({part, id, weight, blend, rate});
    uskeleton::blend& record = records.emplace_back();
    record.motion = id;
    record.rate = rate;
    record.flags = clip_looped ? uskeleton::blend::f_looped : 0;
    return &record;
  }
  void fade_motion(unsigned channel, uint16_t part, float time, int keep, int flag) override {
    EXPECT_EQ(channel, 1u);
    EXPECT_EQ(keep, 0);
    fades.push_back({part, time, flag});
  }
  void move_ideal_params(const uskeleton::variant_t<6u>& target, const uskeleton::variant_t<6u>& direction,
                         const uskeleton::variant_t<6u>& mi) override {
    ideal_calls.push_back({target, direction, mi});
  }
  uskeleton::skeleton_adv* try_skeleton_adv() override { return &player; }

  bool can_play = true;
  bool clip_looped = false;
  std::vector<play_call> plays;
  std::vector<fade_call> fades;
  std::deque<uskeleton::blend> records;  // stable addresses
  struct ideal_call {
    uskeleton::variant_t<6u> target, direction, mi;
  };
  std::vector<ideal_call> ideal_calls;
  struct recording_player final : uskeleton::skeleton_adv {
    void blend_fade(unsigned channel, float time, bool keep) override {
      fades.push_back({channel, time, keep});
    }
    struct call {
      unsigned channel;
      float time;
      bool keep;
    };
    std::vector<call> fades;
  } player;
};

class fake_graph final : public scripted_control {
 public:
  void stop() override { ++stops; }
  int stops = 0;
};

class fake_skeleton final : public uskeleton::skeleton {
 public:
  explicit fake_skeleton(const uskeleton::model_value* v) : m_value(v) {}
  void commit_renderstate() override {}
  const uskeleton::model_value* value() const override { return m_value; }
  animated_control* is_animated() const override { return control; }
  scripted_control* is_scripted() const override { return graph; }
  str_shared voice() const override { return str_shared("voice_a"); }

  animated_control* control = nullptr;
  scripted_control* graph = nullptr;

 private:
  const uskeleton::model_value* m_value;
};

// Loads "wave" into its entry; nothing else can be loaded.
class fake_manager final : public uskeleton::skeleton_manager {
 public:
  explicit fake_manager(const uskeleton::motion* wave) : m_wave(wave) {}
  void load_unexpected_motion(uskeleton::motions_value* set, uint16_t index, const uskeleton::skeleton_value*,
                              int flag) override {
    EXPECT_EQ(flag, 0);
    loads.push_back(set->motions[index].c_str());
    if (set->motions[index] == str_shared("wave")) set->set_loaded(index, m_wave);
  }
  std::vector<std::string> loads;

 private:
  const uskeleton::motion* m_wave;
};

class xform_entity : public test_fakes::plain_entity {
 public:
  int can_play_xform_motions() const override { return accept; }
  int accept = 1;
};

class EntityMotion : public testing::Test {
 protected:
  void SetUp() override {
    m_saved_manager = g_skeleton;
    g_skeleton = &manager;
    m_saved_random = urandom::game.state();
    skel.control = &control;
    skel.graph = &graph;
    model->skel = &skel;
    entity->model = model;
  }
  void TearDown() override {
    entity->delete_rootmover();
    g_skeleton = m_saved_manager;
    urandom::game.set_state(m_saved_random);
  }

  uskeleton::blend* play(const char* name, const char* part = nullptr) {
    play_motion_info info;
    info.motion = name;
    if (part) info.bone_part = part;
    return entity->play_motion(uobject::play_motion_data(info, false), params);
  }
  uskeleton::motion_id last_played() const { return control.plays.empty() ? 0xFFFF : control.plays.back().id; }

  definition def;
  fake_manager manager{&def.wave};
  fake_control control;
  fake_graph graph;
  fake_skeleton skel{&def.model};
  gtl::intrusive_ptr<test_fakes::model> model{new test_fakes::model};
  gtl::intrusive_ptr<xform_entity> entity{new uobject_t<xform_entity, 1, 0u>()};
  uobject::play_motion_params params;

 private:
  uskeleton::skeleton_manager* m_saved_manager = nullptr;
  uint64_t m_saved_random = 1;
};

// ---- conversion ----

struct conversion_case {
  const char* what;
  uint32_t w0, w1;
  bool flag;
  float blend, speed;
  uint16_t start;
  uint8_t loop, frozen, option_a, option_b;
};

TEST(PlayMotionData, unpacks_the_packed_request) {
  const conversion_case cases[] = {
      {"all zero: no speed", 0, 0, false, 0.f, -1.f, 0, 0, 0, 0, 0},
      {"blend 127 is 10", 127, 0, false, 10.f, -1.f, 0, 0, 0, 0, 0},
      {"blend 64", 64, 0, false, static_cast<float>(64 * 10.0 / 127.0), -1.f, 0, 0, 0, 0, 0},
      {"speed 1", 1u << 7, 0, false, 0.f, static_cast<float>(500.0 / 1048575.0), 0, 0, 0, 0, 0},
      {"speed full is 500", 0xFFFFFu << 7, 0, false, 0.f, 500.f, 0, 0, 0, 0, 0},
      {"bits above the speed are ignored", 0xF8000000u | 127u, 0, false, 10.f, -1.f, 0, 0, 0, 0, 0},
      {"start frame, loop 2, frozen, option A", 0, 0x1234u | (2u << 16) | (1u << 18) | (1u << 21), true, 0.f, -1.f,
       0x1234, 2, 1, 1, 0},
      {"loop 1 and option B; bits 19-20 are not copied", 0, (1u << 16) | (1u << 19) | (1u << 20) | (1u << 22), false,
       0.f, -1.f, 0, 1, 0, 0, 1},
  };
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.what);
    play_motion_info info;
    info.motion = "m";
    info.bone_part = "p";
    info.words[0] = c.w0;
    info.words[1] = c.w1;
    const uobject::play_motion_data d(info, c.flag);
    EXPECT_EQ(d.motion, str_shared("m"));
    EXPECT_EQ(d.bone_part, str_shared("p"));
    EXPECT_EQ(d.blend, c.blend);
    EXPECT_EQ(d.speed, c.speed);
    EXPECT_EQ(d.start_frame, c.start);
    EXPECT_EQ(d.loop, c.loop);
    EXPECT_EQ(d.flag, c.flag ? 1 : 0);
    EXPECT_EQ(d.frozen, c.frozen);
    EXPECT_EQ(d.option_a, c.option_a);
    EXPECT_EQ(d.option_b, c.option_b);
  }
}

// ---- name lookup ----

TEST(SkeletonValue, finds_motions_across_the_sets_in_order) {
  const definition d;
  for (uint16_t i = 0; i < 8; ++i) EXPECT_EQ(d.id(set0_names[i]), i) << set0_names[i];
  for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(d.id(set1_names[i]), set0_count + i) << set1_names[i];
  EXPECT_EQ(d.id("nothing"), 0xFFFF);
  EXPECT_EQ(d.value.find_motion_id(str_shared()), 0xFFFF);
  EXPECT_EQ(d.value.find_motion_id(str_shared("")), 0xFFFF);
  // A collection name is no motion of the sets; the lookup by name goes on to the collections.
  EXPECT_EQ(d.id("inner"), 0xFFFF);
  EXPECT_EQ(d.value.motion_id_by_name(str_shared("inner"), nullptr), d.id("walk"));
}

TEST_F(EntityMotion, plays_by_name_with_the_id_of_its_set) {
  ASSERT_NE(play("jump"), nullptr);
  EXPECT_EQ(last_played(), set0_count + 0);
  ASSERT_NE(play("turn"), nullptr);
  EXPECT_EQ(last_played(), 3);
  EXPECT_EQ(control.plays.back().part, 0);
  EXPECT_EQ(control.plays.back().weight, 1.f);
}

// ---- substitution ----

TEST_F(EntityMotion, substitutes_from_the_instance_list_then_the_model_list) {
  skel.substitutions.push_back({str_shared("walk"), str_shared("turn")});
  skel.substitutions.push_back({str_shared("hollow"), str_shared()});
  def.model.substitutions.push_back({str_shared("walk"), str_shared("run")});
  def.model.substitutions.push_back({str_shared("hollow"), str_shared("idle")});
  def.model.substitutions.push_back({str_shared("banned"), str_shared()});
  def.model.substitutions.push_back({str_shared("old_a0"), str_shared("a0")});
  struct substitution_case {
    const char* name;
    const char* plays;  // null: the request fails
  } cases[] = {
      {"walk", "turn"},      // the instance list wins
      {"hollow", "idle"},    // an empty instance replacement falls through to the model list
      {"banned", nullptr},   // an empty model replacement fails
      {"old_a0", "a0"},      // the model list alone
      {"idle", "idle"},      // in no list
  };
  for (const substitution_case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = control.plays.size();
    uskeleton::blend* record = play(c.name);
    if (!c.plays) {
      EXPECT_EQ(record, nullptr);
      EXPECT_EQ(control.plays.size(), before);
      continue;
    }
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(last_played(), def.id(c.plays));
    entity->delete_rootmover();
  }
}

// ---- collections ----

TEST_F(EntityMotion, an_even_collection_plays_each_item_once_per_round) {
  const std::set<uskeleton::motion_id> items = {def.id("a0"), def.id("a1"), def.id("a2"), def.id("a3")};
  for (uint64_t seed = 1; seed <= 64; ++seed) {
    SCOPED_TRACE(seed);
    urandom::game.set_state(seed * 7919);
    skel.used_items = 0;
    std::vector<uskeleton::motion_id> picks;
    for (int i = 0; i < 5; ++i) {
      ASSERT_NE(play("four"), nullptr);
      picks.push_back(last_played());
    }
    EXPECT_EQ(std::set<uskeleton::motion_id>(picks.begin(), picks.begin() + 4), items);
    EXPECT_NE(picks[4], picks[3]);  // a new round never starts with the last pick
  }
}

TEST_F(EntityMotion, without_a_mask_an_even_collection_draws_plainly) {
  // r mod count with the generator's own sequence: the first draws from state 1.
  urandom::simple reference(1);
  urandom::game.set_state(1);
  for (int i = 0; i < 16; ++i) {
    const uint32_t r = reference.draw();
    EXPECT_EQ(def.value.motion_id_coll(str_shared("four"), nullptr), def.id("a0") + r % 4) << i;
  }
}

TEST_F(EntityMotion, weights_zero_and_one_always_pick_the_second) {
  urandom::game.set_state(12345);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(def.value.motion_id_coll(str_shared("pair01"), nullptr), def.id("a1"));
}

TEST_F(EntityMotion, an_empty_item_is_replaced_without_a_draw) {
  urandom::game.set_state(777);
  EXPECT_EQ(def.value.motion_id_coll(str_shared("gap"), nullptr), def.id("a1"));
  EXPECT_EQ(urandom::game.state(), 777u);
}

TEST_F(EntityMotion, chains_resolve_and_cycles_answer_none) {
  EXPECT_EQ(def.value.motion_id_coll(str_shared("chain"), nullptr), def.id("walk"));
  EXPECT_EQ(def.value.motion_id_coll(str_shared("self"), nullptr), 0xFFFF);
  urandom::game.set_state(99);
  EXPECT_EQ(def.value.motion_id_coll(str_shared("ping"), nullptr), 0xFFFF);  // ping and pong name each other
  EXPECT_EQ(def.value.motion_id_coll(str_shared("nothing"), nullptr), 0xFFFF);
  EXPECT_EQ(play("self"), nullptr);
  EXPECT_TRUE(control.plays.empty());
  ASSERT_NE(play("chain"), nullptr);
  EXPECT_EQ(last_played(), def.id("walk"));
}

TEST(RandomGame, a_compare_and_swap_draw_alone_gives_the_plain_sequence) {
  urandom::simple a(42), b(42);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.draw_atomic(), b.draw()) << i;
  EXPECT_EQ(a.state(), b.state());
}

TEST(RandomGame, compare_and_swap_draws_lose_no_step) {
  urandom::simple shared(42);
  constexpr int threads = 4, per_thread = 5000;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) shared.draw_atomic();
    });
  for (std::thread& t : pool) t.join();
  urandom::simple serial(42);
  for (int i = 0; i < threads * per_thread; ++i) serial.draw();
  EXPECT_EQ(shared.state(), serial.state());
}

TEST_F(EntityMotion, the_used_item_mask_loses_no_pick_across_workers) {
  // Alone, K picks of a four-item collection leave 1 + (K - 1) % 3 bits: the fourth pick of a round keeps only itself.
  constexpr int threads = 4, per_thread = 3001;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) def.value.motion_id_coll(str_shared("four"), &skel.used_items);
    });
  for (std::thread& t : pool) t.join();
  constexpr int total = threads * per_thread;
  EXPECT_EQ(std::popcount(skel.used_items.load()), 1 + (total - 1) % 3);
}

// ---- bone parts and the root mover ----

struct mover_case {
  const char* motion;
  int accept_xform;
  bool makes_mover;
  uint8_t mode;
  bool world;
};

TEST_F(EntityMotion, a_moving_motion_makes_the_mover_in_the_mode_of_its_flags) {
  const mover_case cases[] = {
      {"walk", 0, true, 0, false},  // root motion
      {"run", 0, true, 0, true},    // root motion in world space
      {"jump", 1, true, 1, false},  // a transform motion the entity accepts
      {"jump", 0, false, 0, false},  // a transform motion the entity refuses
      {"idle", 1, false, 0, false},
  };
  for (const mover_case& c : cases) {
    SCOPED_TRACE(std::string(c.motion) + (c.accept_xform ? " accepting" : ""));
    entity->delete_rootmover();
    entity->accept = c.accept_xform;
    entity->props_set(uobject::props_sleep_mask, true);
    control.ideal_calls.clear();
    params.target = uskeleton::variant_t<6u>::u16_attp(1, 2, str_shared("target"));
    params.mi.attp = "hand";
    params.mi.flags = (2u << 1) | (3u << 7);  // kind 2 leaves bit 3 clear
    ASSERT_NE(play(c.motion), nullptr);
    if (!c.makes_mover) {
      EXPECT_EQ(entity->root_mover, nullptr);
      EXPECT_TRUE(control.ideal_calls.empty());
      continue;
    }
    ASSERT_NE(entity->root_mover, nullptr);
    EXPECT_EQ(entity->root_mover->mode, c.mode);
    EXPECT_EQ((entity->root_mover->flags & 1) != 0, c.world);
    EXPECT_FALSE(entity->props_test(uobject::props_sleep_mask));  // the entity wakes
    // Creation clears the ideal parameters, then the motion's are handed over.
    ASSERT_EQ(control.ideal_calls.size(), 2u);
    EXPECT_TRUE(control.ideal_calls[0].target.empty());
    const auto& given = control.ideal_calls[1];
    EXPECT_EQ(given.target.name, str_shared("target"));
    EXPECT_EQ(given.direction.name, str_shared("target"));  // flag bit 3 clear: the target is the direction
    EXPECT_EQ(given.mi.kind, uskeleton::variant_t<6u>::as_u16_attp);
    EXPECT_EQ(given.mi.first_u16(), 0xFFF0 | 2);
    EXPECT_EQ(given.mi.second_u16(), 3);
    EXPECT_EQ(given.mi.name, str_shared("hand"));
  }
}

TEST_F(EntityMotion, a_motion_without_direction_flag_gives_an_empty_direction) {
  params.target = uskeleton::variant_t<6u>::u16_attp(1, 2, str_shared("target"));
  params.mi.flags = 0x8;
  ASSERT_NE(play("walk"), nullptr);
  ASSERT_EQ(control.ideal_calls.size(), 2u);
  EXPECT_TRUE(control.ideal_calls[1].direction.empty());
  EXPECT_EQ(control.ideal_calls[1].mi.first_u16(), 0xFFF0 | 4);
}

TEST_F(EntityMotion, a_part_without_the_root_leaves_the_mover_alone) {
  // No mover from a partial motion.
  ASSERT_NE(play("walk", "arms"), nullptr);
  EXPECT_EQ(control.plays.back().part, 1);
  EXPECT_EQ(entity->root_mover, nullptr);
  // A whole-body motion makes it; a partial moving motion and a partial fade keep it.
  ASSERT_NE(play("walk", "body"), nullptr);
  u_object_root_mover* mover = entity->root_mover;
  ASSERT_NE(mover, nullptr);
  ASSERT_NE(play("run", "arms"), nullptr);
  EXPECT_EQ(entity->root_mover, mover);
  entity->fade_motion(str_shared("walk"), str_shared("arms"));
  EXPECT_EQ(entity->root_mover, mover);
  ASSERT_EQ(control.fades.size(), 1u);
  EXPECT_EQ(control.fades[0].part, 1);
  EXPECT_EQ(control.fades[0].time, 1001.f);
}

TEST_F(EntityMotion, a_new_whole_body_moving_motion_replaces_the_mover_unless_kept) {
  ASSERT_NE(play("walk"), nullptr);
  ASSERT_NE(entity->root_mover, nullptr);
  EXPECT_FALSE(entity->root_mover->flags & 1);
  ASSERT_NE(play("run"), nullptr);
  ASSERT_NE(entity->root_mover, nullptr);
  EXPECT_TRUE(entity->root_mover->flags & 1);  // the latest motion's mover: world space
  u_object_root_mover* mover = entity->root_mover;
  ASSERT_NE(entity->play_motion_ex(def.id("walk"), 0, 1.f, 0, vs::fl_default, params, 1, 0), nullptr);
  EXPECT_EQ(entity->root_mover, mover);
}

TEST_F(EntityMotion, fading_a_moving_motion_deletes_its_mover) {
  ASSERT_NE(play("walk"), nullptr);
  ASSERT_NE(entity->root_mover, nullptr);
  entity->fade_motion(str_shared("walk"), str_shared());
  EXPECT_EQ(entity->root_mover, nullptr);
  ASSERT_EQ(control.fades.size(), 1u);
  EXPECT_EQ(control.fades[0].part, 0);
  EXPECT_EQ(control.fades[0].flag, 0);
  entity->fade_motion_ex(def.id("turn"), 0xFFFF);
  ASSERT_EQ(control.fades.size(), 2u);
  EXPECT_EQ(control.fades[1].flag, 0x40);  // the clip's fade flag is handed over
  entity->fade_motion(str_shared("nothing"), str_shared());
  EXPECT_EQ(control.fades.size(), 2u);
}

TEST_F(EntityMotion, create_rootmover_keeps_the_ideal_parameters_only_when_told) {
  entity->create_rootmover(uint8_t{1}, 0, 1);
  EXPECT_TRUE(control.ideal_calls.empty());
  entity->delete_rootmover();
  control.ideal_calls.clear();
  entity->create_rootmover(uint8_t{2}, 0, 0);  // interpolation keeps them
  EXPECT_TRUE(control.ideal_calls.empty());
  entity->delete_rootmover();
  control.ideal_calls.clear();
  entity->create_rootmover(uint8_t{1}, 0, 0);
  EXPECT_EQ(control.ideal_calls.size(), 1u);
}

TEST_F(EntityMotion, create_rootmover_for_a_motion_needs_a_moving_motion_and_no_mover) {
  entity->create_rootmover(&def.idle, params);
  EXPECT_EQ(entity->root_mover, nullptr);
  entity->create_rootmover(&def.walk, params);
  ASSERT_NE(entity->root_mover, nullptr);
  u_object_root_mover* mover = entity->root_mover;
  entity->create_rootmover(&def.run, params);
  EXPECT_EQ(entity->root_mover, mover);
}

// ---- the playing record ----

TEST_F(EntityMotion, the_playing_record_gets_loop_start_time_and_rate) {
  struct record_case {
    const char* what;
    uint32_t w0, w1;
    bool clip_looped;
    bool looped;
    float time, rate;
  } cases[] = {
      {"the clip's own loop bit", 127, 0, true, true, 0.f, 10.f},
      {"looped", 127, 1u << 16, false, true, 0.f, 10.f},
      {"not looped", 127, 2u << 16, true, false, 0.f, 10.f},
      {"start frame 45", 127, 45, false, false, 45 * 0.033333335f, 10.f},
      {"frozen", 127, 1u << 18, false, false, 0.f, 0.f},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.what);
    control.clip_looped = c.clip_looped;
    play_motion_info info;
    info.motion = "idle";
    info.words[0] = c.w0;
    info.words[1] = c.w1;
    uskeleton::blend* record = entity->play_motion(uobject::play_motion_data(info, false), params);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((record->flags & uskeleton::blend::f_looped) != 0, c.looped);
    EXPECT_FLOAT_EQ(record->current_time, c.time);
    EXPECT_EQ(record->rate, c.rate);
    EXPECT_EQ(control.plays.back().blend, 10.f);
  }
}

// ---- failures ----

TEST_F(EntityMotion, unknown_or_unloadable_motions_answer_null) {
  EXPECT_EQ(play("nothing"), nullptr);
  EXPECT_EQ(play(""), nullptr);
  EXPECT_EQ(entity->play_motion_ex(0xFFFF, 0, 1.f, 0, vs::fl_default, params, 0, 0), nullptr);
  EXPECT_EQ(entity->play_motion_ex(11, 0, 1.f, 0, vs::fl_default, params, 0, 0), nullptr);  // past the sets
  EXPECT_TRUE(manager.loads.empty());
  EXPECT_EQ(play("ghost"), nullptr);
  EXPECT_EQ(manager.loads, std::vector<std::string>{"ghost"});
  EXPECT_TRUE(control.plays.empty());
  // A motion that was not prefetched is loaded on first use, once.
  ASSERT_NE(play("wave"), nullptr);
  ASSERT_NE(play("wave"), nullptr);
  EXPECT_EQ(manager.loads, (std::vector<std::string>{"ghost", "wave"}));
  EXPECT_EQ(last_played(), def.id("wave"));
}

TEST_F(EntityMotion, missing_pieces_answer_null) {
  control.can_play = false;
  EXPECT_EQ(play("idle"), nullptr);
  control.can_play = true;
  skel.control = nullptr;
  EXPECT_EQ(play("idle"), nullptr);
  skel.control = &control;
  def.model.motion_count = 0;
  EXPECT_EQ(play("idle"), nullptr);
  def.model.motion_count = 11;
  model->skel = nullptr;
  EXPECT_EQ(play("idle"), nullptr);
  EXPECT_TRUE(entity->voice().is_null());
  entity->model = nullptr;
  EXPECT_EQ(play("idle"), nullptr);
  entity->fade_motion(str_shared("idle"), str_shared());
  EXPECT_TRUE(control.plays.empty());
  EXPECT_TRUE(control.fades.empty());
}

// ---- holders and queries ----

TEST_F(EntityMotion, holders_take_and_release_the_controls) {
  animated_holder a;
  a.create_animated(model.get());
  EXPECT_EQ(a.get(), &control.player);
  a.destroy_animated();
  EXPECT_EQ(a.get(), nullptr);
  ASSERT_EQ(control.player.fades.size(), 1u);
  EXPECT_EQ(control.player.fades[0].channel, 0xFFFFFFFFu);
  EXPECT_EQ(control.player.fades[0].time, 3.4028235e37f);
  EXPECT_FALSE(control.player.fades[0].keep);

  scripted_holder s;
  s.create_scripted(model.get());
  EXPECT_EQ(s.get(), &graph);
  s.destroy_scripted(model.get());
  EXPECT_EQ(s.get(), nullptr);
  EXPECT_EQ(graph.stops, 1);

  skel.control = nullptr;
  a.create_animated(model.get());
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(entity->voice(), str_shared("voice_a"));
}

// ---- the motion-ideal record's saved form ----

TEST(PlayMotionMi, saves_and_loads_the_flag_bits_in_their_places) {
  for (uint32_t flags : {0x0u, 0x3EFu, 0x155u, 0x2AAu, 0xFFFFu}) {
    SCOPED_TRACE(flags);
    uobject::play_motion_mi out;
    out.flags = static_cast<uint16_t>(flags);
    out.p2p_offset = 1.25f;
    vfs::istorage_ptr storage = vfs::istorage::create();
    {
      u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
      out.save(*a);
    }
    const archive_test::bytes b = archive_test::storage_bytes(*storage);
    // The flags byte of the archive, the two bool8 bytes and the float.
    ASSERT_EQ(b.size(), 1u + 2u + 4u);
    uint8_t expected = 0;
    const int from[8] = {1, 2, 3, 5, 6, 0, 7, 8};
    for (int i = 0; i < 8; ++i) expected |= ((flags >> from[i]) & 1) << i;
    EXPECT_EQ(b[1], expected);
    EXPECT_EQ(b[2], (flags >> 9) & 1);

    uobject::play_motion_mi in;
    in.flags = 0x5A5A;  // bit 4 and bits 10-15 survive the load
    u_archive_ptr r = create_u_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())));
    in.load(*r);
    EXPECT_EQ(in.flags, (flags & 0x3EF) | (0x5A5A & 0xFC10));
    EXPECT_EQ(in.p2p_offset, 1.25f);
  }
}

// ---- linear velocity ----

TEST(EntityLinVel, answers_the_mover_the_parent_or_the_measured_velocity) {
  const uint32_t saved_time_ms = engine.timing.game_time_ms;
  engine.timing.game_time_ms = 50000;

  entity_ref parent = test_fakes::make_entity();
  parent->create_rootmover(uint8_t{1}, 0, 1);
  parent->root_mover->velocity = {4.f, 5.f, 6.f, 0.f};
  EXPECT_EQ(parent->lin_vel().x, 4.f);

  entity_ref child = test_fakes::make_entity();
  child->parent_ref = parent.get();
  child->saved_radius = 1.f;
  child->saved_time = 49900;  // 100 ms ago
  child->saved_center = {1.f, 1.f, 1.f};
  child->transform.row[3] = {2.f, 3.f, 4.f, 1.f};

  struct lin_vel_case {
    const char* what;
    uint16_t attach_index;
    uint8_t mode, flag;
    _vec3<float> expected;
  } cases[] = {
      {"hung on the parent's root: the parent's", 0xFFFF, 0, 0, {4.f, 5.f, 6.f}},
      {"on a bone of the parent: its own measured", 3, 0, 0, {10.f, 20.f, 30.f}},
      {"with an attachment mode: measured", 0xFFFF, 1, 0, {10.f, 20.f, 30.f}},
      {"with the attachment flag: measured", 0xFFFF, 0, 1, {10.f, 20.f, 30.f}},
  };
  for (const lin_vel_case& c : cases) {
    SCOPED_TRACE(c.what);
    child->attach_index = c.attach_index;
    child->attach_mode = c.mode;
    child->attach_flag = c.flag;
    const _vec3<float> v = child->lin_vel();
    EXPECT_FLOAT_EQ(v.x, c.expected.x);
    EXPECT_FLOAT_EQ(v.y, c.expected.y);
    EXPECT_FLOAT_EQ(v.z, c.expected.z);
  }
  // No saved sphere, or no time passed: the parent's, else zero.
  child->attach_index = 3;
  child->saved_radius = 1.7014117e38f;
  EXPECT_EQ(child->lin_vel().y, 5.f);
  child->saved_radius = 1.f;
  child->saved_time = 50000;
  EXPECT_EQ(child->lin_vel().z, 6.f);
  child->parent_ref = nullptr;
  EXPECT_EQ(child->lin_vel().x, 0.f);
  // The mover's velocity wins over everything.
  child->create_rootmover(uint8_t{1}, 0, 1);
  child->root_mover->velocity = {7.f, 0.f, 0.f, 0.f};
  EXPECT_EQ(child->lin_vel().x, 7.f);
  child->delete_rootmover();
  parent->delete_rootmover();
  engine.timing.game_time_ms = saved_time_ms;
}

}  // namespace
