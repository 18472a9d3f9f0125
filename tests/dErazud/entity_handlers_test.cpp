// The entity's script action handlers: sounds, timed moves, destruction, scheduling switches, network properties,
// skeleton smoothing, motion channels and the colour blend of the auxiliary value with its pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/camera/model_track_player.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/color_blend.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/hierarchy.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/uobject_motion.h"
#include "dErazud/object/uobject_sound.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/standins/standins.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/vs/vs_actions.h"
#include "null_doubles.h"
#include "support/entity_fakes.h"
#include "uCore/compression/normal_packing.h"
#include "uCore/core/half_float.h"
#include "uGame/interface/hit_info.h"
#include "uSkeleton/interface/animated_control.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"
#include "uSound/interface/sound_manager.h"

namespace {

using test_fakes::entity_ref;
using weak_ref = gtl::weak_ptr<uobject>;

// Counts the calls of a callback handed to a handler.
struct counter {
  void fire() { ++calls; }
  serializable_callback callback() { return serializable_callback::transient(this, &counter::fire); }
  int calls = 0;
};

_matrix<float> at(float x, float y, float z) {
  _matrix<float> m{};
  m.row[0] = {1.f, 0.f, 0.f, 0.f};
  m.row[1] = {0.f, 1.f, 0.f, 0.f};
  m.row[2] = {0.f, 0.f, 1.f, 0.f};
  m.row[3] = {x, y, z, 1.f};
  return m;
}

// An entity that keeps the hits it receives.
class hit_entity : public test_fakes::plain_entity {
 public:
  int hit(hit_info& record) override {
    hits.push_back(record);
    return 1;
  }
  std::vector<hit_info> hits;
};

// A thrown knife: a missile weapon.
class knife_entity : public test_fakes::plain_entity {
 public:
  uobject* dcast_missile_weapon() override { return this; }
};

// The stand-in observer's count of network property calls, by kind.
std::atomic<int> g_prop_calls{0};
std::atomic<int> g_bit_calls{0};
std::atomic<int> g_change_calls{0};
void count_prop_calls(const char* call) {
  const std::string name(call);
  if (name == "net_core.net_prop") ++g_prop_calls;
  if (name == "net_core.net_prop_bit") ++g_bit_calls;
  if (name == "net_core.net_prop_change") ++g_change_calls;
}

// A registry of its own as `g_entities` and a game as `g_game`; the scheduler's lists are emptied afterwards.
class EntityHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_entities_ = g_entities;
    saved_game_ = g_game;
    saved_time_ = engine.timing.game_time_ms;
    registry_ = std::make_unique<entities_server>();
    g_entities = registry_.get();
    g_game = &game_;
  }
  void TearDown() override {
    for (const entity_ref& e : made_) {
      e->delete_rootmover();
      e->aux_data_clear();
      e->remove_from_scheduler();
    }
    engine.scheduler.clean_up();
    {
      threading::scoped_lock<threading::spin_lock> guard(engine.scheduler.list_lock);
      engine.scheduler.realtime_requests.clear();
      engine.scheduler.once_list.clear();
    }
    g_entities = saved_entities_;
    g_game = saved_game_;
    engine.timing.game_time_ms = saved_time_;
    registry_.reset();
  }

  template <class T = test_fakes::plain_entity>
  gtl::intrusive_ptr<T> add(uint16_t id) {
    gtl::intrusive_ptr<T> e(new uobject_t<T, 1, 0u>());
    registry_->e_register(entity_ref(e.get()), id);
    made_.push_back(entity_ref(e.get()));
    return e;
  }

  std::unique_ptr<entities_server> registry_;
  null_game game_;
  std::vector<entity_ref> made_;

 private:
  entities_core* saved_entities_ = nullptr;
  igame* saved_game_ = nullptr;
  uint32_t saved_time_ = 0;
};

// ---- the game's callback queue ----

struct requeuing {
  void fire() {
    ++calls;
    queue->add(serializable_callback::transient(this, &requeuing::fire));
  }
  igame::callback_manager_t<serializable_callback>* queue = nullptr;
  int calls = 0;
};

TEST(GameCallbackQueue, runs_each_entry_once_and_removes_equal_ones) {
  igame::callback_manager_t<serializable_callback> queue;
  counter a, b;
  queue.add(a.callback());
  EXPECT_EQ(queue.add_if_not_exist(a.callback()), 0);
  EXPECT_EQ(queue.add_if_not_exist(b.callback()), 1);
  queue.add(a.callback());
  EXPECT_EQ(queue.pending_size(), 3u);
  queue.remove(a.callback());
  EXPECT_EQ(queue.pending_size(), 1u);
  queue.run();
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(queue.pending_size(), 0u);

  // What a running entry adds waits for the next run.
  requeuing r;
  r.queue = &queue;
  queue.add(serializable_callback::transient(&r, &requeuing::fire));
  queue.run();
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(queue.pending_size(), 1u);
  queue.run();
  EXPECT_EQ(r.calls, 2);
}

// ---- timed moves ----

struct move_case {
  const char* what;
  _vec3<float> target;
  uint8_t flags;
  float interp_value;
  bool teleports;
  uint32_t duration;  // of the root mover when it does not teleport
};

TEST_F(EntityHandlers, vs_move_by_time_or_speed) {
  const move_case cases[] = {
      {"by speed to its own position", {1.f, 2.f, 3.f}, vs_move_params::f_speed, 5.f, true, 0},
      {"speed 0 teleports", {4.f, 2.f, 3.f}, vs_move_params::f_speed, 0.f, true, 0},
      {"negative speed teleports", {4.f, 2.f, 3.f}, vs_move_params::f_speed, -2.f, true, 0},
      {"speed: distance 3 at 2 gives 1,500,000", {4.f, 2.f, 3.f}, vs_move_params::f_speed, 2.f, false, 1500000},
      {"speed: a huge distance saturates", {1e30f, 2.f, 3.f}, vs_move_params::f_speed, 1.f, false, 0xFFFFFFFFu},
      {"time 250 ms", {4.f, 2.f, 3.f}, 0, 250.f, false, 250},
      {"time 0 teleports", {4.f, 2.f, 3.f}, 0, 0.f, true, 0},
  };
  for (const move_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto e = add(600);
    e->transform = at(1.f, 2.f, 3.f);
    counter on_end, on_failed;
    vs_move_params params;
    params.flags = c.flags;
    params.interp_value = c.interp_value;
    e->vs_move(at(c.target.x, c.target.y, c.target.z), params, on_end.callback(), on_failed.callback());
    if (c.teleports) {
      EXPECT_EQ(e->root_mover, nullptr);
      EXPECT_EQ(e->transform.row[3].x, c.target.x);
    } else {
      ASSERT_NE(e->root_mover, nullptr);
      EXPECT_EQ(e->root_mover->mode, u_object_root_mover::rm_interp);
      EXPECT_EQ(e->root_mover->duration, c.duration);
      EXPECT_EQ(e->root_mover->on_end, on_end.callback());
      EXPECT_EQ(e->root_mover->on_failed, on_failed.callback());
      e->root_mover->vs_unlink(on_end.callback(), on_failed.callback());
      e->delete_rootmover();
    }
    EXPECT_EQ(on_end.calls, 0);
    EXPECT_EQ(on_failed.calls, 0);
    registry_->e_unregister(weak_ref(e.get()), 1);
  }
}

TEST_F(EntityHandlers, vs_move_replaces_a_running_mover_and_teleporting_drops_it) {
  const auto e = add(600);
  e->transform = at(0.f, 0.f, 0.f);
  counter first_end, first_failed;
  vs_move_params params;
  params.interp_value = 1000.f;
  e->vs_move(at(5.f, 0.f, 0.f), params, first_end.callback(), first_failed.callback());
  ASSERT_NE(e->root_mover, nullptr);
  // The unfinished first move reports its failure when the teleport deletes it.
  params.interp_value = 0.f;
  e->vs_move(at(9.f, 0.f, 0.f), params, {}, {});
  EXPECT_EQ(e->root_mover, nullptr);
  EXPECT_EQ(first_failed.calls, 1);
  EXPECT_EQ(first_end.calls, 0);
  EXPECT_EQ(e->transform.row[3].x, 9.f);
}

// ---- destruction ----

TEST_F(EntityHandlers, vs_destroy_with_kill_delivers_the_killing_hit) {
  const auto e = add<hit_entity>(600);
  e->vs_destroy(nullptr, {}, 1);
  ASSERT_EQ(e->hits.size(), 1u);
  const hit_info& h = e->hits[0];
  EXPECT_EQ(h.initiator.get(), nullptr);
  EXPECT_EQ(h.power, 1000.f);
  EXPECT_EQ(h.impulse, 1000.f);
  EXPECT_TRUE(std::isnan(h.position.x) || h.position.x == v3f_invalid.x);
  EXPECT_EQ(h.bone, 0xFFFF);
  EXPECT_EQ(h.direction, compression::compress::normal(0.f, 1.f, 0.f));
  EXPECT_EQ(h.direction2, compression::compress::normal(0.f, 1.f, 0.f));
  EXPECT_EQ(h.type, 255);
  EXPECT_EQ(h.factor, 2621);
  EXPECT_EQ(h.flags, 0x106);
  // Without parent or stuck weapons the registry destroys it at once.
  EXPECT_TRUE(e->props_test(uobject::props_destroying));
  EXPECT_EQ(registry_->e_find(600).get(), nullptr);
  EXPECT_TRUE(registry_->detaches.empty());
}

TEST_F(EntityHandlers, vs_destroy_without_kill_sends_no_hit) {
  const auto e = add<hit_entity>(600);
  e->vs_destroy(nullptr, {}, 0);
  EXPECT_TRUE(e->hits.empty());
  EXPECT_TRUE(e->props_test(uobject::props_destroying));
}

TEST_F(EntityHandlers, vs_destroy_leaves_a_stuck_knife_in_the_world) {
  const auto target = add(600);
  const auto knife = add<knife_entity>(601);
  const auto plain = add(602);
  ASSERT_EQ(knife->attach(target.get(), 1, m43f_identity, 0, 0, 0, 0, false), 1);
  ASSERT_EQ(plain->attach(target.get(), 2, m43f_identity, 0, 0, 0, 0, false), 1);

  target->vs_destroy(nullptr, {}, 0);
  // The knife's detach is queued ahead of the target's own detach-and-destroy; the plain child goes with the target.
  ASSERT_EQ(registry_->detaches.size(), 2u);
  EXPECT_EQ(registry_->detaches[0].entity.get(), knife.get());
  EXPECT_EQ(registry_->detaches[0].mode, 0);
  EXPECT_EQ(registry_->detaches[1].entity.get(), target.get());
  EXPECT_EQ(registry_->detaches[1].mode, 1);
  EXPECT_FALSE(knife->props_test(uobject::props_destroying));
  EXPECT_TRUE(target->props_test(uobject::props_destroying));
}

TEST_F(EntityHandlers, vs_destroy_of_a_child_goes_through_its_parent) {
  const auto parent = add(600);
  const auto child = add(601);
  ASSERT_EQ(child->attach(parent.get(), 1, m43f_identity, 0, 0, 0, 0, false), 1);
  child->vs_destroy(nullptr, {}, 0);
  ASSERT_EQ(registry_->detaches.size(), 1u);
  EXPECT_EQ(registry_->detaches[0].entity.get(), child.get());
  EXPECT_EQ(registry_->detaches[0].mode, 2);  // it follows its parent: destroyed one serial phase later
}

// ---- scheduling ----

struct toggle_case {
  const char* what;
  bool start_registered;
  int mode;
  bool registered_after;
};

TEST_F(EntityHandlers, vs_action_toggle_modes) {
  const toggle_case cases[] = {
      {"0 switches on", false, 0, true},        {"0 keeps on", true, 0, true},
      {"2 switches an inactive one on", false, 2, true}, {"2 switches an active one off", true, 2, false},
      {"1 switches off", true, 1, false},       {"7 keeps off", false, 7, false},
  };
  for (const toggle_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto e = add(600);
    e->register_scheduler(c.start_registered);
    ASSERT_EQ(e->wanted.load() != 0, c.start_registered);
    e->vs_action_toggle(c.mode);
    EXPECT_EQ(e->wanted.load() != 0, c.registered_after);
    EXPECT_EQ(e->props_test(uobject::props_inactive), !c.registered_after);
    e->remove_from_scheduler();
    registry_->e_unregister(weak_ref(e.get()), 1);
  }
}

TEST_F(EntityHandlers, vs_relink_links_the_own_core_again_from_the_deferred_call_list) {
  const auto e = add(600);
  e->vs_relink();  // nothing without a core
  EXPECT_EQ(game_.link_callbacks.pending_size(), 0u);
  vs::core* core = e->vs_vs(1);
  ASSERT_NE(core, nullptr);
  core->link(0);
  ASSERT_EQ(core->linked, 1);
  e->vs_relink();
  EXPECT_EQ(core->linked, 0) << "the mark is cleared at once";
  EXPECT_EQ(game_.link_callbacks.pending_size(), 1u);
  game_.link_callbacks.run();
  EXPECT_EQ(core->linked, 1) << "and the core is linked from the game's deferred calls";
  e->clear_vs_vs();  // the core goes with the entity's spawn data
  registry_->e_unregister(weak_ref(e.get()), 1);
}

TEST_F(EntityHandlers, vs_action_toggle_2_twice_restores_the_scheduling_state) {
  for (const bool start : {false, true}) {
    SCOPED_TRACE(start ? "registered" : "not registered");
    const auto e = add(600);
    test_fakes::skeleton skel;
    const gtl::intrusive_ptr<test_fakes::model> model(new test_fakes::model);
    model->skel = &skel;
    e->model = model;
    e->register_scheduler(start);
    e->vs_action_toggle(2);
    EXPECT_NE(e->wanted.load() != 0, start);
    e->vs_action_toggle(2);
    EXPECT_EQ(e->wanted.load() != 0, start);
    EXPECT_EQ(e->props_test(uobject::props_inactive), !start);
    EXPECT_EQ(skel.scheduler_regs, start ? 2 : 1);
    e->remove_from_scheduler();
    e->model = nullptr;
    registry_->e_unregister(weak_ref(e.get()), 1);
  }
}

TEST_F(EntityHandlers, register_scheduler_leaves_a_child_alone) {
  const auto parent = add(600);
  const auto child = add(601);
  ASSERT_EQ(child->attach(parent.get(), 1, m43f_identity, 0, 0, 0, 0, false), 1);
  const uint64_t before = child->props.load();
  child->vs_action_toggle(0);
  EXPECT_EQ(child->wanted.load(), 0);
  EXPECT_EQ(child->props.load(), before);
}

TEST_F(EntityHandlers, deactivation_deletes_the_mover_and_reaches_the_children) {
  const auto parent = add(600);
  const auto child = add(601);
  ASSERT_EQ(child->attach(parent.get(), 1, m43f_identity, 0, 0, 0, 0, false), 1);
  parent->register_scheduler(true);
  counter on_end, on_failed;
  vs_move_params params;
  params.interp_value = 500.f;
  child->vs_move(at(3.f, 0.f, 0.f), params, on_end.callback(), on_failed.callback());
  ASSERT_NE(child->root_mover, nullptr);
  parent->vs_action_toggle(1);
  EXPECT_EQ(child->root_mover, nullptr);
  EXPECT_EQ(on_failed.calls, 1);
}

// ---- visibility flags ----

TEST_F(EntityHandlers, ghost_shadow_and_never_sleeps_flags) {
  const auto e = add(600);
  e->vs_make_ghost(true);
  EXPECT_NE(e->spatial_flags().load() & 0x10u, 0u);
  e->vs_make_ghost(false);
  EXPECT_EQ(e->spatial_flags().load() & 0x10u, 0u);
  e->vs_set_shadowcast(false);
  EXPECT_NE(e->spatial_flags().load() & 0x20u, 0u);
  e->vs_set_shadowcast(true);
  EXPECT_EQ(e->spatial_flags().load() & 0x20u, 0u);
  e->vs_set_never_sleeps(true);
  EXPECT_TRUE(e->props_test(uobject::props_never_sleeps));
  e->vs_set_never_sleeps(false);
  EXPECT_FALSE(e->props_test(uobject::props_never_sleeps));
  vs::iaction_cull_distance cull;
  cull.cull_distance = 42.5f;
  e->vs_cull_distance(&cull);
  EXPECT_EQ(e->cull_distance, 42.5f);
}

// ---- network properties ----

struct net_prop_case {
  const char* what;
  unsigned id;
  unsigned bit;
  int change;
  int props, bits, changes;
};

TEST_F(EntityHandlers, vs_net_prop_skips_the_reserved_ids) {
  const net_prop_case cases[] = {
      {"998 is sent", 998, 0xFFFFFFFFu, 0, 1, 0, 0},
      {"999 is not", 999, 0xFFFFFFFFu, 0, 0, 0, 0},
      {"1000 is not", 1000, 0xFFFFFFFFu, 0, 0, 0, 0},
      {"1001 is sent", 1001, 0xFFFFFFFFu, 0, 1, 0, 0},
      {"0xFFFE is sent", 0xFFFE, 0xFFFFFFFFu, 0, 1, 0, 0},
      {"0xFFFF is not", 0xFFFF, 0xFFFFFFFFu, 0, 0, 0, 0},
      {"a bit", 998, 3, 0, 0, 1, 0},
      {"a change", 998, 3, 1, 0, 0, 1},
  };
  const auto e = add(600);
  vs::action block;
  block.name = "prop_block";
  standins::set_observer(&count_prop_calls);
  for (const net_prop_case& c : cases) {
    SCOPED_TRACE(c.what);
    g_prop_calls = g_bit_calls = g_change_calls = 0;
    e->vs_net_prop(&block, c.id, c.bit, 1, str_shared("ignored"), c.change);
    EXPECT_EQ(g_prop_calls.load(), c.props);
    EXPECT_EQ(g_bit_calls.load(), c.bits);
    EXPECT_EQ(g_change_calls.load(), c.changes);
  }
  standins::set_observer(nullptr);
}

TEST_F(EntityHandlers, net_prop_sets_the_value_or_one_bit) {
  const auto e = add(600);
  e->net_props.resize(4);
  e->net_prop("test", 2, 0xFFFFFFFFu, 0x10, str_shared(), 0);
  EXPECT_EQ(e->net_props[2], 0x10);
  e->net_prop("test", 2, 0, 1, str_shared("bit"), 0);
  EXPECT_EQ(e->net_props[2], 0x11);
  e->net_prop("test", 2, 4, 0, str_shared("bit"), 0);
  EXPECT_EQ(e->net_props[2], 0x01);
}

// ---- skeleton ----

class smoothing_skeleton final : public uskeleton::skeleton {
 public:
  void commit_renderstate() override {}
  void post_smooth(uint8_t value) override { smoothing = value; }
  void remove_callbacks(const serializable_callback& callback) override { removed.push_back(callback); }
  int smoothing = -1;
  std::vector<serializable_callback> removed;
};

TEST_F(EntityHandlers, vs_skeleton_smooth_hands_over_the_complement) {
  const struct {
    uint8_t in;
    int out;
  } cases[] = {{0, 255}, {255, 0}, {0x0F, 0xF0}};
  const auto e = add(600);
  smoothing_skeleton skel;
  const gtl::intrusive_ptr<test_fakes::model> model(new test_fakes::model);
  model->skel = &skel;
  e->model = model;
  for (const auto& c : cases) {
    e->vs_skeleton_smooth(c.in);
    EXPECT_EQ(skel.smoothing, c.out) << int(c.in);
  }
  counter cb;
  e->vs_unlink(cb.callback());
  ASSERT_EQ(skel.removed.size(), 1u);
  EXPECT_EQ(skel.removed[0], cb.callback());
  e->model = nullptr;
}

TEST_F(EntityHandlers, skeleton_handlers_do_nothing_without_a_model) {
  const auto e = add(600);
  e->vs_skeleton_smooth(0);
  e->vs_unlink({});
  EXPECT_EQ(e->vs_mcontrol_play(str_shared("idle"), str_shared(), str_shared("body"), {}, 0.f, 1.f, false, false, 0,
                                30),
            nullptr);
  EXPECT_EQ(e->vs_mcontrol_pause(str_shared("body"), {}, 0), nullptr);
}

// ---- motion channels ----

// A blend-list control that plays every motion into a new record and answers the newest record of a part.
class channel_control final : public animated_control {
 public:
  bool can_play_motion() const override { return true; }
  uskeleton::blend* play_motion(unsigned, uint16_t part, uskeleton::motion_id id, const serializable_callback&, void*,
                                float, float, float rate) override {
    ++plays;
    records.push_back({part, {}});
    uskeleton::blend& r = records.back().record;
    r.motion = id;
    r.rate = rate;
    return &r;
  }
  void fade_motion(unsigned, uint16_t part, float time, int, int) override {
    fades.push_back({part, time});
  }
  uskeleton::blend* find_motion(unsigned channel, uint16_t part) const override {
    if (channel != 1) return nullptr;
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if (it->part == part) return const_cast<uskeleton::blend*>(&it->record);
    return nullptr;
  }
  void reset_prev_time() override { ++prev_time_resets; }

  struct entry {
    uint16_t part;
    uskeleton::blend record;
  };
  std::deque<entry> records;  // stable addresses
  std::vector<std::pair<uint16_t, float>> fades;
  int plays = 0;
  int prev_time_resets = 0;
};

class channel_skeleton final : public uskeleton::skeleton {
 public:
  explicit channel_skeleton(const uskeleton::model_value* v) : m_value(v) {}
  void commit_renderstate() override {}
  const uskeleton::model_value* value() const override { return m_value; }
  animated_control* is_animated() const override { return control; }
  animated_control* control = nullptr;

 private:
  const uskeleton::model_value* m_value;
};

// Two loaded clips of 30 frames ("idle" with speed factor 1, "wave" with 2 and a time tag at 0.5 s) and one part.
struct channel_definition {
  uskeleton::motion idle, wave;
  uskeleton::skeleton_value value;
  uskeleton::model_value model;

  channel_definition() {
    idle.frames = 30;
    wave.frames = 30;
    wave.speed = 2.f;
    wave.tags.push_back(uskeleton::time_tag{0.5f, 7});
    uskeleton::motion_set set;
    const char* names[] = {"idle", "wave"};
    const uskeleton::motion* clips[] = {&idle, &wave};
    for (uint16_t i = 0; i < 2; ++i) {
      set.motions.push_back(str_shared(names[i]));
      set.loaded.push_back(clips[i]);
      set.by_name.push_back(uskeleton::name_id_rec{str_shared(names[i]), i});
    }
    std::sort(set.by_name.begin(), set.by_name.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    value.motion_sets.push_back(std::move(set));
    value.root_bone = 0;
    value.parts.push_back(uskeleton::bone_part{str_shared("body"), {}});
    value.parts[0].mask.push_back(1);
    model.skeleton = &value;
    model.motion_count = 2;
  }
};

class MotionChannels : public EntityHandlers {
 protected:
  void SetUp() override {
    EntityHandlers::SetUp();
    skel.control = &control;
    model->skel = &skel;
    entity = add(600);
    entity->model = model;
  }
  void TearDown() override {
    entity->model = nullptr;
    EntityHandlers::TearDown();
  }

  uskeleton::blend* play(const char* motion, const char* from, float rate_change, float speed, bool reverse,
                         uint16_t start, uint16_t end, const serializable_callback& cb = {}) {
    return entity->vs_mcontrol_play(str_shared(motion), from ? str_shared(from) : str_shared(), str_shared("body"),
                                    cb, rate_change, speed, false, reverse, start, end);
  }

  channel_definition def;
  channel_control control;
  channel_skeleton skel{&def.model};
  gtl::intrusive_ptr<test_fakes::model> model{new test_fakes::model};
  gtl::intrusive_ptr<test_fakes::plain_entity> entity;
};

TEST_F(MotionChannels, a_new_motion_starts_with_its_rate_and_window) {
  counter cb;
  uskeleton::blend* r = play("wave", nullptr, 0.f, 1.5f, false, 6, 24, cb.callback());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(control.plays, 1);
  EXPECT_FLOAT_EQ(r->rate, 3.f);  // speed x the clip's factor 2
  EXPECT_FLOAT_EQ(r->current_time, 6 / 30.f);
  EXPECT_FLOAT_EQ(r->end_time, 24 / 30.f);
  EXPECT_EQ(r->flags & uskeleton::blend::f_reverse, 0);
  EXPECT_EQ(r->on_end, cb.callback());
}

TEST_F(MotionChannels, the_same_motion_ramps_the_rate_instead_of_restarting) {
  uskeleton::blend* first = play("wave", nullptr, 0.f, 1.f, false, 0, 30);
  ASSERT_NE(first, nullptr);
  first->current_time = 0.4f;
  const struct {
    const char* what;
    float speed;
    float target, step;
  } cases[] = {{"faster ramps up", 2.f, 4.f, 0.5f}, {"slower ramps down", 0.5f, 1.f, -0.5f},
               {"negative speed ramps to 0", -1.f, 0.f, -0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    first->rate = 2.f;
    uskeleton::blend* again = play("wave", nullptr, 0.5f, c.speed, false, 0, 30);
    EXPECT_EQ(again, first);
    EXPECT_EQ(control.plays, 1);
    EXPECT_FLOAT_EQ(first->rate, 2.f);
    EXPECT_FLOAT_EQ(first->target_rate, c.target);
    EXPECT_FLOAT_EQ(first->rate_step, c.step);
    EXPECT_FLOAT_EQ(first->current_time, 0.4f);
  }
  // Not started yet: the first retune starts it once.
  EXPECT_EQ(control.prev_time_resets, 1);
  EXPECT_NE(first->flags & uskeleton::blend::f_started, 0);
}

TEST_F(MotionChannels, reversing_the_same_motion_mirrors_its_time) {
  uskeleton::blend* r = play("wave", nullptr, 0.f, 1.f, false, 0, 30);
  ASSERT_NE(r, nullptr);
  r->current_time = 0.25f;
  r->root_translation = {1.f, 2.f, 3.f, 0.f};
  play("wave", nullptr, 0.f, 1.f, true, 3, 30);
  EXPECT_EQ(control.plays, 1);
  EXPECT_NE(r->flags & uskeleton::blend::f_reverse, 0);
  EXPECT_NEAR(r->current_time, 1.f - 0.25f + 0.1f, 1e-5f);
  EXPECT_NEAR(r->end_time, 1.f, 1e-5f);
  EXPECT_EQ(r->root_translation.x, 0.f);
}

TEST_F(MotionChannels, a_crossfade_carries_the_phase_over) {
  uskeleton::blend* idle = play("idle", nullptr, 0.f, 1.f, false, 0, 30);
  ASSERT_NE(idle, nullptr);
  idle->current_time = 0.25f;
  idle->end_time = 1.f;
  uskeleton::blend* wave = play("wave", "idle", 0.f, 1.f, false, 0, 30);
  ASSERT_NE(wave, nullptr);
  EXPECT_NE(wave, idle);
  ASSERT_EQ(control.fades.size(), 1u);
  EXPECT_EQ(control.fades[0].second, 1000.f);
  // phase = (length - time) / end time = 0.75 of the new clip's length.
  EXPECT_NEAR(wave->current_time, 0.75f * def.wave.length(), 1e-5f);
}

TEST_F(MotionChannels, a_crossfade_from_a_record_without_end_time_gives_phase_0) {
  uskeleton::blend* idle = play("idle", nullptr, 0.f, 1.f, false, 0, 30);
  ASSERT_NE(idle, nullptr);
  idle->current_time = 0.25f;
  for (const float end : {0.f, -1.f}) {
    idle->end_time = end;
    uskeleton::blend* wave = play("wave", "idle", 0.f, 1.f, false, 3, 30);
    ASSERT_NE(wave, nullptr);
    EXPECT_TRUE(std::isfinite(wave->current_time));
    EXPECT_FLOAT_EQ(wave->current_time, 3 / 30.f);
    control.records.pop_back();  // idle plays again on the part
  }
}

TEST_F(MotionChannels, a_rate_change_starts_a_new_record_from_rest) {
  uskeleton::blend* r = play("idle", nullptr, 0.25f, -2.f, false, 0, 30);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rate, 0.f);
  EXPECT_EQ(r->target_rate, 0.f);
  EXPECT_EQ(r->rate_step, -0.25f);
}

TEST_F(MotionChannels, unknown_motion_or_part_answers_null) {
  EXPECT_EQ(play("nothing", nullptr, 0.f, 1.f, false, 0, 30), nullptr);
  EXPECT_EQ(entity->vs_mcontrol_play(str_shared("idle"), str_shared(), str_shared("legs"), {}, 0.f, 1.f, false, false,
                                     0, 30),
            nullptr);
  EXPECT_EQ(control.plays, 0);
}

TEST_F(MotionChannels, pause_at_once_or_over_a_time) {
  EXPECT_EQ(entity->vs_mcontrol_pause(str_shared("body"), {}, 0), nullptr);
  uskeleton::blend* r = play("idle", nullptr, 0.f, 2.f, false, 0, 30);
  ASSERT_NE(r, nullptr);
  counter cb;
  EXPECT_EQ(entity->vs_mcontrol_pause(str_shared("body"), cb.callback(), 500), r);
  EXPECT_FLOAT_EQ(r->rate, 2.f);
  EXPECT_FLOAT_EQ(r->target_rate, 0.f);
  EXPECT_FLOAT_EQ(r->rate_step, -4.f);
  EXPECT_EQ(r->on_second, cb.callback());
  EXPECT_EQ(entity->vs_mcontrol_pause(str_shared("body"), {}, 0), r);
  EXPECT_EQ(r->rate, 0.f);
  EXPECT_EQ(r->rate_step, 0.f);
}

TEST_F(MotionChannels, vs_play_motion_marks_the_last_tag_when_asked) {
  vs::iaction_play_motion block;
  block.info.motion = "wave";
  block.info.words[1] = 1u << vs::iaction_play_motion::mark_last_tag_bit;
  counter end;
  entity->vs_play_motion(&block, end.callback(), {});
  ASSERT_EQ(control.records.size(), 1u);
  const uskeleton::blend& r = control.records.back().record;
  EXPECT_NE(r.flags & uskeleton::blend::f_reverse, 0);
  EXPECT_EQ(r.last_tag, 0);
  EXPECT_NEAR(r.last_tag_time, def.wave.length() - 0.5f, 1e-5f);

  block.info.motion = "idle";
  block.info.words[1] = 0;
  entity->vs_play_motion(&block, end.callback(), {});
  EXPECT_EQ(control.records.back().record.flags & uskeleton::blend::f_reverse, 0);
}

// ---- sounds ----

// A sound manager whose sounds are live or not as the test says; keeps the parameters of the last play.
class live_sound_manager final : public usound::sound_manager {
 public:
  void _initialize(usound::configuration*) override {}
  void load() override {}
  void _destroy() override {}
  void pause(bool) override {}
  void play(usound::sound& handle, const usound::play_params& params) override {
    last = params;
    ++plays;
    if (!handle.emitter) return;
    handle.emitter->params = params;
    handle.emitter->state.store(live ? usound::play_feedback::state_playing : usound::play_feedback::state_stopped);
  }
  bool live = true;
  usound::play_params last;
  int plays = 0;
};

struct sound_case {
  const char* what;
  bool live, looped, slowmo;
  uint8_t bus;
  float offset_s;
  uint32_t time_us;
  bool begin_called, end_stored;
};

TEST_F(EntityHandlers, vs_play_sound_parameters_and_callbacks) {
  const sound_case cases[] = {
      {"live, bus 3, offset 1.5 s", true, false, false, 3, 1.5f, 1500000, true, true},
      {"slow motion kept", true, false, true, 0xFF, 0.f, 0, true, true},
      {"looped keeps no end callback", true, true, false, 2, 0.25f, 250000, true, false},
      {"a finished source calls nothing", false, false, false, 1, 0.f, 0, false, false},
  };
  live_sound_manager manager;
  usound::sound_manager* saved = g_sound;
  g_sound = &manager;
  const auto e = add(600);
  e->transform = at(3.f, 4.f, 5.f);
  for (const sound_case& c : cases) {
    SCOPED_TRACE(c.what);
    manager.live = c.live;
    vs::iaction_play_sound block;
    block.sound.emitter = gtl::intrusive_ptr<usound::play_feedback>(new usound::play_feedback);
    block.looped = c.looped;
    block.enable_slowmo = c.slowmo;
    block.sound_bus = c.bus;
    block.start_offset = c.offset_s;
    block.volume = 0.5f;
    counter begin, end;
    e->vs_play_sound(&block, begin.callback(), end.callback());

    ASSERT_EQ(manager.plays > 0, true);
    EXPECT_EQ(manager.last.bus, c.bus);
    EXPECT_EQ(manager.last.time_us, c.time_us);
    EXPECT_NE(manager.last.flags & usound::play_params::f_position, 0u);
    EXPECT_EQ(manager.last.source, nullptr);
    const _vec3<float> centre = e->center();
    EXPECT_EQ(manager.last.position.x, centre.x);
    const uint32_t base_slowmo = obj_play_params(weak_ref(e.get()), 0, 0, 0.f).flags &
                                 usound::play_params::f_slow_motion;
    EXPECT_EQ(manager.last.flags & usound::play_params::f_slow_motion, c.slowmo ? base_slowmo : 0u);

    EXPECT_EQ(begin.calls, c.begin_called ? 1 : 0);
    const usound::play_feedback& source = *block.sound.emitter;
    EXPECT_EQ(source.end_callback == end.callback(), c.end_stored);
    if (c.end_stored) {
      EXPECT_EQ(source.end_time_us, -1);
    }
    EXPECT_EQ(source.current_volume, c.live ? 0.5f : 1.f);
    EXPECT_EQ(source.game_data_ref.get() != nullptr, c.live);
    EXPECT_EQ(end.calls, 0);
  }
  g_sound = saved;
}

TEST_F(EntityHandlers, vs_stop_sound_stops_a_live_source_and_drops_it) {
  const auto e = add(600);
  vs::iaction_play_sound block;
  const gtl::intrusive_ptr<usound::play_feedback> source(new usound::play_feedback);
  source->state.store(usound::play_feedback::state_playing);
  block.sound.emitter = source;
  e->vs_stop_sound(&block);
  EXPECT_TRUE(source->finished());
  EXPECT_EQ(block.sound.emitter.get(), nullptr);
}

// ---- model tracks and particles ----

class one_track_manager final : public track_manager {
 public:
  bool find_model_track(const str_shared& track, const str_shared& name) const override {
    return track == str_shared("cutscene") && name == str_shared("door");
  }
};

class track_game final : public null_game {
 public:
  track_manager* tracks() override { return &manager; }
  one_track_manager manager;
};

TEST_F(EntityHandlers, vs_play_track_needs_the_named_track) {
  track_game game;
  g_game = &game;
  const auto e = add(600);
  vs::iaction_model_track block;
  block.track = "cutscene";
  e->vs_play_track(&block, str_shared("window"), {});
  EXPECT_EQ(e->track_player, nullptr);
  e->vs_play_track(&block, str_shared("door"), {});
  ASSERT_NE(e->track_player, nullptr);
  e->vs_play_track_detach();
  EXPECT_EQ(e->track_player, nullptr);
  g_game = &game_;
}

class quiet_level final : public igame_level {
 public:
  void sound_wait() override {}
};

TEST_F(EntityHandlers, vs_play_particles_plays_only_free_particles) {
  quiet_level level;
  igame_level* saved = g_level;
  g_level = &level;
  const auto e = add(600);
  e->transform = at(1.f, 2.f, 3.f);
  standins::take_particles_calls();
  vs::iaction_play_particles block;
  block.effect = "sparks";
  block.flags = vs::iaction_play_particles::f_constrained;
  e->vs_play_particles(&block, nullptr, {});
  EXPECT_TRUE(standins::take_particles_calls().empty());

  block.flags = vs::iaction_play_particles::f_free;
  e->vs_play_particles(&block, nullptr, {});
  const std::vector<standins::particles_call> calls = standins::take_particles_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].effect, str_shared("sparks"));
  EXPECT_FALSE(calls[0].attached);
  g_level = saved;
}

// ---- colour blend of the auxiliary value ----

uobject::aux_blend_action blend_to(float r, float g, float b, int tr, int tg, int tb) {
  uobject::aux_blend_action a;
  a.value = {r, g, b};
  a.time = {tr, tg, tb};
  return a;
}

float aux(const uobject& e, int i) {
  return half_to_float(i == 0 ? e.aux_value.x : i == 1 ? e.aux_value.y : i == 2 ? e.aux_value.z : e.aux_value.w);
}

TEST_F(EntityHandlers, a_colour_blend_lives_until_its_channels_end_and_goes_back_in_the_serial_phase) {
  engine.timing.game_time_ms = 10000;
  const auto e = add(600);
  e->aux_value = make_half4(0.f, 0.f, 0.f, 0.75f);
  counter done;
  const uobject::aux_blend_action action = blend_to(1.f, 0.5f, 0.25f, 100, 200, 0);
  e->vs_aux_value(&action, done.callback());
  ASSERT_NE(e->color_blend, nullptr);
  ::color_blend<3>* const cell = e->color_blend;
  EXPECT_FALSE(e->aux_calc.empty());
  EXPECT_EQ(aux(*e, 2), 0.25f);  // no time: at once
  EXPECT_EQ(aux(*e, 3), 0.75f);  // w is never touched

  half4 out = make_half4(9.f, 9.f, 9.f, 2.f);
  engine.timing.game_time_ms = 10050;
  EXPECT_EQ(e->aux_calc(out), 1);
  EXPECT_EQ(half_to_float(out.x), 0.5f);
  EXPECT_EQ(half_to_float(out.w), 2.f);

  engine.timing.game_time_ms = 10100;
  e->aux_onframe();
  EXPECT_EQ(aux(*e, 0), 1.f);
  EXPECT_EQ(game_.serial_callbacks.pending_size(), 0u);
  EXPECT_EQ(done.calls, 0);

  engine.timing.game_time_ms = 10200;
  e->aux_onframe();
  e->aux_onframe();
  EXPECT_EQ(aux(*e, 1), 0.5f);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(game_.serial_callbacks.pending_size(), 1u);  // queued once
  EXPECT_EQ(e->color_blend, cell);                        // still held until the serial phase

  game_.serial_callbacks.run();
  EXPECT_EQ(e->color_blend, nullptr);
  EXPECT_TRUE(e->aux_calc.empty());

  // The cell is the first one the pool hands out again.
  const auto other = add(601);
  other->vs_aux_value(&action, {});
  EXPECT_EQ(other->color_blend, cell);
}

TEST_F(EntityHandlers, a_blend_restarted_before_the_serial_phase_is_kept) {
  engine.timing.game_time_ms = 20000;
  const auto e = add(600);
  const uobject::aux_blend_action quick = blend_to(1.f, 1.f, 1.f, 0, 0, 0);
  e->vs_aux_value(&quick, {});
  e->aux_onframe();
  ASSERT_EQ(game_.serial_callbacks.pending_size(), 1u);
  const uobject::aux_blend_action slow = blend_to(0.f, 0.f, 0.f, 1000, 1000, 1000);
  e->vs_aux_value(&slow, {});
  game_.serial_callbacks.run();
  EXPECT_NE(e->color_blend, nullptr);
}

TEST_F(EntityHandlers, the_pool_grows_by_blocks_and_reuses_cells) {
  engine.timing.game_time_ms = 30000;
  const uobject::aux_blend_action action = blend_to(1.f, 1.f, 1.f, 10, 10, 10);
  std::vector<entity_ref> many;
  std::vector<::color_blend<3>*> cells;
  for (uint16_t i = 0; i < 300; ++i) {
    const auto e = add(static_cast<uint16_t>(1000 + i));
    e->vs_aux_value(&action, {});
    ASSERT_NE(e->color_blend, nullptr);
    cells.push_back(e->color_blend);
    many.push_back(entity_ref(e.get()));
  }
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(std::unique(cells.begin(), cells.end()), cells.end());
  for (const entity_ref& e : many) e->aux_data_clear();
  const auto again = add(2000);
  again->vs_aux_value(&action, {});
  EXPECT_NE(std::find(cells.begin(), cells.end(), again->color_blend), cells.end());
}

TEST_F(EntityHandlers, a_destroyed_entity_gives_its_blend_back) {
  engine.timing.game_time_ms = 40000;
  const uobject::aux_blend_action action = blend_to(1.f, 1.f, 1.f, 1000, 1000, 1000);
  ::color_blend<3>* cell = nullptr;
  {
    const entity_ref gone(new uobject_t<test_fakes::plain_entity, 1, 0u>());
    gone->vs_aux_value(&action, {});
    cell = gone->color_blend;
    ASSERT_NE(cell, nullptr);
  }
  const auto next = add(600);
  next->vs_aux_value(&action, {});
  EXPECT_EQ(next->color_blend, cell);
}

TEST(AuxClearCallback, is_registered_by_name) {
  const callback_method method = callback_method::make<uobject, uobject>(&uobject::aux_clear_data_serial);
  uint32_t code = 0;
  ASSERT_TRUE(serializable_calltarget_registry_instance().find_code(method, code));
  EXPECT_EQ(code, callback_registry::code_of("uobject:aux_clear_data_serial"));
}

TEST_F(EntityHandlers, vs_aux_value_main_needs_a_running_blend) {
  const auto e = add(600);
  const uobject::aux_blend_action action = blend_to(1.f, 1.f, 1.f, 0, 0, 0);
  e->vs_aux_value_main(&action, {});
  EXPECT_EQ(e->color_blend, nullptr);
  EXPECT_EQ(aux(*e, 0), 0.f);
}

}  // namespace
