// The effect entity's script sounds: arbitration, queue, timed check, pause and resume, default sound, save state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/standins/vs_standin.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/vs/vs_actions.h"
#include "null_doubles.h"
#include "support/entity_fakes.h"
#include "support/fake_sound.h"
#include "support/scheduler_forget.h"
#include "support/u_archive_bytes.h"
#include "uCore/archive_fixture.h"

namespace {

using test_fakes::reader;
using test_fakes::write_with;

using archive_test::bytes;
using effect_ref = gtl::intrusive_ptr<uobject_effect>;
using extra_t = vs::iaction_play_sound::additional_params;

class effect_entity : public uobject_effect {
 public:
  // Callback targets that count their calls.
  void started() { ++starts; }
  void ended() { ++ends; }
  int starts = 0;
  int ends = 0;
};
const callback_registration r_started("effect_sounds_test:started", &effect_entity::started);
const callback_registration r_ended("effect_sounds_test:ended", &effect_entity::ended);



class effect_sounds : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_sound_ = g_sound;
    g_sound = &sound_;
    saved_game_ = g_game;
    g_game = &game_;
    saved_level_ = g_level;
    g_level = nullptr;
    saved_time_ = engine.timing.game_time_ms;
    engine.timing.game_time_ms = 10000;
    sound_.lengths["long"] = 2500000;
    fx_.manager = &sound_;
    skeleton_.fx = &fx_;
    model_.skel = &skeleton_;
  }
  void TearDown() override {
    for (auto& e : effects_) {
      e->unload_dynamic();
      e->queue.clear(true);
    }
    test_fakes::forget_in_scheduler(effects_);
    effects_.clear();
    standins::vs_clear_blocks();
    g_sound = saved_sound_;
    g_game = saved_game_;
    g_level = saved_level_;
    engine.timing.game_time_ms = saved_time_;
  }
  effect_entity* make() {
    effects_.push_back(gtl::intrusive_ptr<effect_entity>(new uobject_t<effect_entity, 1, 0u>()));
    return effects_.back().get();
  }
  // A play-sound action of that sound; importance 255 means the plain form.
  std::unique_ptr<vs::iaction_play_sound> action(const char* name, uint8_t importance = 255, uint8_t flags = 0,
                                                 uint32_t falloff = 0) {
    auto a = std::make_unique<vs::iaction_play_sound>();
    sound_.create(a->sound, str_shared(name));
    if (importance != 255) {
      a->extended = true;
      a->extra.importance = importance;
      a->extra.queue_flags = flags;
      a->extra.falloff = falloff;
    }
    return a;
  }
  static serializable_callback start_cb(effect_entity* e) {
    return serializable_callback::entity(e, &effect_entity::started);
  }
  static serializable_callback end_cb(effect_entity* e) { return serializable_callback::entity(e, &effect_entity::ended); }
  std::vector<uint32_t> check_due(effect_entity* e) {
    u_vector<uint32_t> out;
    engine.timing.timers.gettime(serializable_callback::entity(static_cast<uobject_effect*>(e),
                                                               &uobject_effect::check_vs_sounds),
                                 out);
    return std::vector<uint32_t>(out.begin(), out.end());
  }
  static bool playing(const vs::iaction_play_sound* a, const uobject_effect* e) {
    for (const auto& r : e->vs_sounds)
      if (r.action == a && r.sound && r.sound->emitter && !r.sound->emitter->finished()) return true;
    return false;
  }

  test_fakes::fake_sound_manager sound_;
  test_fakes::fake_facial_control fx_;
  test_fakes::skeleton skeleton_;
  riduraz::model_ptr model_ptr_{new test_fakes::model()};
  test_fakes::model& model_ = static_cast<test_fakes::model&>(*model_ptr_);
  null_game game_;
  std::vector<gtl::intrusive_ptr<effect_entity>> effects_;
  usound::sound_manager* saved_sound_ = nullptr;
  igame* saved_game_ = nullptr;
  igame_level* saved_level_ = nullptr;
  uint32_t saved_time_ = 0;
};

// ---- arbitration ----

struct arbitration_case {
  const char* name;
  uint8_t playing;  // importance of the sound already playing
  uint8_t request;
  uint8_t flags;
  uint32_t falloff;
  bool old_plays;    // afterwards
  bool new_plays;
  size_t queued;
  float fade;        // fade given to the stopped sound, -1 none
};

class effect_arbitration : public effect_sounds, public ::testing::WithParamInterface<arbitration_case> {};

TEST_P(effect_arbitration, follows_importance_and_queue_flags) {
  const arbitration_case& c = GetParam();
  effect_entity* e = make();
  auto first = action("first", c.playing);
  auto second = action("second", c.request, c.flags, c.falloff);
  e->vs_play_sound(first.get(), {}, {});
  ASSERT_TRUE(playing(first.get(), e));
  usound::play_feedback* old_instance = e->vs_sounds[0].sound->emitter.get();
  gtl::intrusive_ptr<usound::play_feedback> keep(old_instance);
  e->vs_play_sound(second.get(), start_cb(static_cast<effect_entity*>(e)), {});
  EXPECT_EQ(playing(first.get(), e), c.old_plays);
  EXPECT_EQ(playing(second.get(), e), c.new_plays);
  EXPECT_EQ(e->queue.size(), c.queued);
  EXPECT_EQ(keep->deferred_fade, c.fade);
  EXPECT_EQ(e->starts, c.new_plays ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, effect_arbitration,
    ::testing::Values(
        arbitration_case{"none_plays_beside_a_more_important_one", 7, 255, 0, 0, true, true, 0, -1.f},
        arbitration_case{"lower_with_bit0_is_queued", 5, 3, 1, 0, true, false, 1, -1.f},
        arbitration_case{"lower_without_bit0_is_dropped", 5, 3, 0, 0, true, false, 0, -1.f},
        arbitration_case{"higher_stops_lower_without_fade", 5, 7, 0, 10, false, true, 0, -1.f},
        arbitration_case{"higher_stops_lower_with_fade", 5, 7, 0, 250, false, true, 0, 0.25f},
        arbitration_case{"equal_replaces", 5, 5, 0, 0, false, true, 0, -1.f},
        arbitration_case{"equal_with_bits_2_and_0_waits", 5, 5, 5, 0, true, false, 1, -1.f},
        arbitration_case{"equal_with_bit_2_alone_is_dropped", 5, 5, 4, 0, true, false, 0, -1.f}),
    [](const ::testing::TestParamInfo<arbitration_case>& info) { return std::string(info.param.name); });

TEST_F(effect_sounds, a_second_request_of_a_playing_looped_sound_does_nothing) {
  effect_entity* e = make();
  auto a = action("loop", 5);
  a->looped = true;
  e->vs_play_sound(a.get(), {}, {});
  sound_.create(a->sound, str_shared("loop"));
  e->vs_play_sound(a.get(), {}, {});
  EXPECT_EQ(sound_.plays_of("loop"), 1u);
  EXPECT_EQ(e->vs_sounds.size(), 1u);
}

struct prune_case {
  const char* name;
  uint8_t flags;
  std::vector<uint8_t> kept;  // importances left in the queue before the new entry
};
class effect_queue_prune : public effect_sounds, public ::testing::WithParamInterface<prune_case> {};

TEST_P(effect_queue_prune, removes_lower_and_with_bit1_equal_entries) {
  effect_entity* e = make();
  auto blocker = action("blocker", 9);
  e->vs_play_sound(blocker.get(), {}, {});
  std::vector<std::unique_ptr<vs::iaction_play_sound>> waiting;
  for (uint8_t importance : {3, 5, 7}) {
    waiting.push_back(action("w", importance, 1));
    e->queue.push_back({waiting.back().get(), {}, {}});
  }
  auto request = action("request", 5, GetParam().flags);
  e->vs_play_sound(request.get(), {}, {});
  std::vector<uint8_t> left;
  for (const auto& q : e->queue) left.push_back(q.action->additional().importance);
  std::vector<uint8_t> expected = GetParam().kept;
  expected.push_back(5);
  EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, effect_queue_prune,
                         ::testing::Values(prune_case{"bit0", 1, {5, 7}}, prune_case{"bits_1_and_0", 3, {7}},
                                           prune_case{"bits_2_1_0_keep_equal", 7, {5, 7}}),
                         [](const ::testing::TestParamInfo<prune_case>& info) { return std::string(info.param.name); });

// ---- play parameters ----

struct flag_case {
  const char* name;
  bool looped, music, slowmo, pad_out;
  uint8_t new_flags;
  uint32_t flags;
};
class effect_play_flags : public effect_sounds, public ::testing::WithParamInterface<flag_case> {};

TEST_P(effect_play_flags, build_the_flag_word_from_the_action) {
  const flag_case& c = GetParam();
  effect_entity* e = make();
  auto a = action("long", 5);
  a->looped = c.looped;
  a->music = c.music;
  a->enable_slowmo = c.slowmo;
  a->pad_out = c.pad_out;
  a->extra.new_flags = c.new_flags;
  a->start_offset = 0.25f;
  e->vs_play_sound(a.get(), {}, {});
  const auto* p = sound_.last_play("long");
  ASSERT_NE(p, nullptr);
  // Without a level nobody is controlled: subtitles for the deaf are allowed (bit 21).
  EXPECT_EQ(p->params.flags, c.flags);
  EXPECT_EQ(p->params.time_us, 250000u);
  EXPECT_EQ(p->params.source, static_cast<uobject*>(e));
}

INSTANTIATE_TEST_SUITE_P(
    Table, effect_play_flags,
    ::testing::Values(flag_case{"third_person", false, false, false, false, 1, 0x200804},
                      flag_case{"first_person", false, false, false, false, 0, 0x210804},
                      flag_case{"looped_music_slowmo_pad", true, true, true, true, 1, 0x201835}),
    [](const ::testing::TestParamInfo<flag_case>& info) { return std::string(info.param.name); });

// ---- scheduling ----

struct end_offset_case {
  const char* name;
  float offset;
  int64_t end_time_us;
};
class effect_end_offset : public effect_sounds, public ::testing::WithParamInterface<end_offset_case> {};

TEST_P(effect_end_offset, sets_the_end_callback_time_and_the_check) {
  effect_entity* e = make();
  auto a = action("long", 5);
  a->end_cb_offset = GetParam().offset;
  e->vs_play_sound(a.get(), {}, end_cb(e));
  ASSERT_EQ(e->vs_sounds.size(), 1u);
  const usound::play_feedback& instance = *e->vs_sounds[0].sound->emitter;
  EXPECT_EQ(instance.end_time_us, GetParam().end_time_us);
  EXPECT_EQ(instance.end_callback, end_cb(e));
  EXPECT_EQ(check_due(e), std::vector<uint32_t>{10000 + 2600});
}

INSTANTIATE_TEST_SUITE_P(Table, effect_end_offset,
                         ::testing::Values(end_offset_case{"whole", 0.f, -1}, end_offset_case{"half", 0.5f, 2000000},
                                           end_offset_case{"past_the_start", 3.f, 0}),
                         [](const ::testing::TestParamInfo<end_offset_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(effect_sounds, the_check_purges_finished_sounds_and_drains_one_queued_entry) {
  effect_entity* e = make();
  auto first = action("long", 5);
  auto second = action("second", 3, 1);
  auto third = action("third", 3, 1);
  third->extended = true;
  e->vs_play_sound(first.get(), {}, {});
  e->vs_play_sound(second.get(), start_cb(e), {});
  e->vs_play_sound(third.get(), {}, {});
  ASSERT_EQ(e->queue.size(), 2u);
  test_fakes::fake_sound_manager::finish(*e->vs_sounds[0].sound->emitter);
  engine.timing.game_time_ms = 12600;
  e->check_vs_sounds();
  EXPECT_FALSE(playing(first.get(), e));
  EXPECT_TRUE(playing(second.get(), e));
  EXPECT_EQ(e->starts, 1);
  ASSERT_EQ(e->queue.size(), 1u);
  EXPECT_EQ(e->queue[0].action, third.get());
  // The second sound (1 s, none played yet) is checked again at its end + 100 ms.
  EXPECT_EQ(check_due(e), std::vector<uint32_t>{12600 + 1100});
}

TEST_F(effect_sounds, a_queued_entry_without_action_is_only_discarded) {
  effect_entity* e = make();
  e->queue.push_back({nullptr, start_cb(e), end_cb(e)});
  e->check_vs_sounds();
  EXPECT_EQ(e->queue.size(), 0u);
  EXPECT_EQ(e->vs_sounds.size(), 0u);
  EXPECT_EQ(e->starts, 0);
}

TEST_F(effect_sounds, a_sound_that_does_not_start_records_nothing_and_does_not_call_on_start) {
  effect_entity* e = make();
  sound_.lengths["empty"] = 0;
  auto a = action("empty", 5);
  e->vs_play_sound(a.get(), start_cb(e), {});
  EXPECT_EQ(e->vs_sounds.size(), 0u);
  EXPECT_EQ(e->starts, 0);
}

TEST_F(effect_sounds, a_delayed_start_calls_on_start_from_the_timer_queue) {
  effect_entity* e = make();
  auto a = action("long", 5);
  e->play_sound(a.get(), start_cb(e), {}, 300);
  EXPECT_EQ(e->starts, 0);
  engine.timing.timers.execute(10301);
  EXPECT_EQ(e->starts, 1);
}

// ---- facial sounds ----

TEST_F(effect_sounds, a_facial_sound_plays_through_an_accepting_control_else_normally) {
  for (bool accept : {true, false}) {
    effect_entity* e = make();
    e->model = model_ptr_;
    fx_.accept = accept;
    fx_.blend_playing = false;
    auto a = action("speech", 5);
    a->fx = true;
    e->vs_play_sound(a.get(), start_cb(e), end_cb(e));
    ASSERT_EQ(e->vs_sounds.size(), 1u) << accept;
    EXPECT_EQ(e->vs_sounds[0].fx, accept ? 1 : 0);
    // The control calls on_start itself when it took the sound.
    EXPECT_EQ(e->starts, accept ? 0 : 1);
    EXPECT_EQ(fx_.start == start_cb(e), accept);
    e->destroy_vs_sounds();
    e->model = nullptr;
  }
}

TEST_F(effect_sounds, an_fx_record_lives_while_the_control_speaks_it_and_its_stop_goes_through_the_control) {
  effect_entity* e = make();
  e->model = model_ptr_;
  auto a = action("speech", 5);
  a->fx = true;
  e->vs_play_sound(a.get(), {}, {});
  ASSERT_EQ(e->vs_sounds.size(), 1u);
  ASSERT_EQ(e->vs_sounds[0].fx, 1);
  test_fakes::fake_sound_manager::finish(*e->vs_sounds[0].sound->emitter);
  e->check_vs_sounds();
  EXPECT_EQ(e->vs_sounds.size(), 1u);  // the blend still plays
  e->vs_stop_sound(a.get());
  EXPECT_EQ(fx_.stops, std::vector<int64_t>{int64_t{a->sound.id}});
  EXPECT_EQ(e->vs_sounds.size(), 0u);
  e->vs_play_sound(a.get(), {}, {});
  fx_.blend_playing = false;
  test_fakes::fake_sound_manager::finish(*e->vs_sounds[0].sound->emitter);
  e->check_vs_sounds();
  EXPECT_EQ(e->vs_sounds.size(), 0u);
  e->model = nullptr;
}

TEST_F(effect_sounds, without_an_important_sound_the_check_is_due_at_the_longest_remaining_sound) {
  effect_entity* e = make();
  auto a = action("short");
  auto b = action("long");
  e->vs_play_sound(a.get(), {}, {});
  e->vs_play_sound(b.get(), {}, {});
  test_fakes::fake_sound_manager::set_elapsed(*e->vs_sounds[1].sound->emitter, 0.5f);
  e->check_vs_sounds();
  // 1 s and 2 s left: the latest end (+100 ms) wins.
  EXPECT_EQ(check_due(e), std::vector<uint32_t>{10000 + 2100});
}

// ---- pause and resume ----

struct pause_case {
  const char* name;
  void (vs::action_sound_control_ex::*input)();
  bool stops;
  bool sound_ends_meanwhile;
  int plays_after_resume;  // plays of the sound in all
  int ends_after_resume;
};
class effect_pause : public effect_sounds, public ::testing::WithParamInterface<pause_case> {};

TEST_P(effect_pause, the_four_inputs_then_resume) {
  const pause_case& c = GetParam();
  effect_entity* e = make();
  auto a = action("long", 5);
  e->vs_play_sound(a.get(), {}, end_cb(e));
  vs::action_sound_control_ex control;
  control.target = gtl::weak_ptr<uobject>(e);
  (control.*c.input)();
  EXPECT_EQ(e->paused.action, a.get());
  EXPECT_EQ(playing(a.get(), e), !c.stops);
  if (c.sound_ends_meanwhile && !c.stops) test_fakes::fake_sound_manager::finish(*e->vs_sounds[0].sound->emitter);
  control.resume();
  EXPECT_EQ(e->paused.action, nullptr);
  EXPECT_EQ(int(sound_.plays_of("long")), c.plays_after_resume);
  EXPECT_EQ(e->ends, c.ends_after_resume);
  // A restart plays the sound again from its start.
  if (c.plays_after_resume == 2) {
    EXPECT_EQ(sound_.last_play("long")->params.time_us, 0u);
  }
  if (!c.stops && !c.sound_ends_meanwhile) {
    // The end callback is given back to the playing instance.
    EXPECT_EQ(e->vs_sounds[0].sound->emitter->end_callback, end_cb(e));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, effect_pause,
    ::testing::Values(
        pause_case{"interrupt_restart", &vs::action_sound_control_ex::interrupt_restart, true, false, 2, 0},
        pause_case{"interrupt_finish", &vs::action_sound_control_ex::interrupt_finish, true, false, 1, 1},
        pause_case{"play_finish_still_playing", &vs::action_sound_control_ex::play_finish, false, false, 1, 0},
        pause_case{"play_finish_after_the_end", &vs::action_sound_control_ex::play_finish, false, true, 1, 1},
        pause_case{"play_restart_after_the_end", &vs::action_sound_control_ex::play_restart, false, true, 2, 0}),
    [](const ::testing::TestParamInfo<pause_case>& info) { return std::string(info.param.name); });

TEST_F(effect_sounds, with_hold_new_a_request_while_paused_waits_for_the_resume) {
  effect_entity* e = make();
  auto a = action("long", 5);
  auto b = action("next", 5);
  e->vs_play_sound(a.get(), {}, {});
  vs::action_sound_control_ex control;
  control.target = gtl::weak_ptr<uobject>(e);
  control.interrupt_ovewrite = true;
  control.interrupt_restart();
  e->vs_play_sound(b.get(), start_cb(e), {});
  EXPECT_EQ(sound_.plays_of("next"), 0u);
  EXPECT_EQ(e->paused.action, b.get());
  control.resume();
  EXPECT_EQ(sound_.plays_of("next"), 1u);
  EXPECT_EQ(e->starts, 1);
}

// ---- stop and unlink ----

TEST_F(effect_sounds, stop_fades_with_the_stop_interval_and_unlink_keeps_the_sound_playing) {
  effect_entity* e = make();
  auto a = action("long", 5);
  a->stop_interval = 0.5f;
  e->vs_play_sound(a.get(), {}, {});
  gtl::intrusive_ptr<usound::play_feedback> instance = e->vs_sounds[0].sound->emitter;
  e->vs_stop_sound(a.get());
  EXPECT_EQ(e->vs_sounds.size(), 0u);
  EXPECT_EQ(instance->deferred_fade, 0.5f);

  sound_.create(a->sound, str_shared("long"));
  e->vs_play_sound(a.get(), {}, {});
  e->vs_unlink_sound(a.get());
  ASSERT_EQ(e->vs_sounds.size(), 1u);
  EXPECT_EQ(e->vs_sounds[0].action, nullptr);
  EXPECT_FALSE(e->vs_sounds[0].sound->emitter->finished());
}

// ---- default sound ----

TEST_F(effect_sounds, the_default_sound_plays_with_0x200825_and_the_stored_volume) {
  effect_entity* e = make();
  sound_.create(e->default_sound, str_shared("hum"));
  e->default_volume = 1.5f;
  e->play_default_sound(3);
  const auto* p = sound_.last_play("hum");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->params.flags, 0x200825u);
  EXPECT_EQ(p->params.filter[0], 3);
  EXPECT_EQ(p->params.bus, 0xFF);
  EXPECT_EQ(p->instance->current_volume, 1.5f);
  e->restart_default_sound();
  EXPECT_EQ(sound_.plays_of("hum"), 2u);
  EXPECT_EQ(sound_.last_play("hum")->params.filter[0], 3);
}

// ---- save state ----

struct time_case {
  const char* name;
  float time;
  uint32_t delay;
  uint32_t time_us;
};
class effect_saved_time : public effect_sounds, public ::testing::WithParamInterface<time_case> {};

TEST_P(effect_saved_time, restarts_the_sound_after_a_delay_or_into_it) {
  effect_entity* e = make();
  auto a = action("long", 5);
  standins::vs_register_block(11, a.get());
  e->vs_play_sound(a.get(), {}, {});
  test_fakes::fake_sound_manager::set_elapsed(*e->vs_sounds[0].sound->emitter, GetParam().time);
  const bytes state = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_active(ptr); });
  effect_entity* copy = make();
  ASSERT_TRUE(copy->load_active(reader(state), 53));
  ASSERT_EQ(copy->vs_sounds.size(), 1u);
  EXPECT_EQ(copy->vs_sounds[0].action, a.get());
  const auto* p = sound_.last_play("long");
  EXPECT_EQ(p->params.delay, GetParam().delay);
  EXPECT_EQ(p->params.time_us, GetParam().time_us);
  EXPECT_EQ(check_due(copy), std::vector<uint32_t>{10100});
}

INSTANTIATE_TEST_SUITE_P(Table, effect_saved_time,
                         ::testing::Values(time_case{"before_the_start", -0.5f, 500, 0},
                                           time_case{"into_the_sound", 1.5f, 0, 1500000}),
                         [](const ::testing::TestParamInfo<time_case>& info) { return std::string(info.param.name); });

TEST_F(effect_sounds, running_fx_queued_and_paused_state_round_trips) {
  effect_entity* e = make();
  e->model = model_ptr_;
  auto run = action("long", 5);
  auto speech = action("speech", 255);
  speech->fx = true;
  auto waiting = action("waiting", 3, 1);
  standins::vs_register_block(21, run.get());
  standins::vs_register_block(22, speech.get());
  standins::vs_register_block(23, waiting.get());
  e->vs_play_sound(run.get(), {}, end_cb(e));
  e->vs_play_sound(speech.get(), {}, {});
  e->vs_play_sound(waiting.get(), start_cb(e), end_cb(e));
  ASSERT_EQ(e->vs_sounds.size(), 2u);
  ASSERT_EQ(e->queue.size(), 1u);
  e->vs_sound_control_pause(0, 1, 0);
  const bytes state = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_active(ptr); });

  effect_entity* copy = make();
  copy->model = model_ptr_;
  ASSERT_TRUE(copy->load_active(reader(state), 53));
  ASSERT_EQ(copy->vs_sounds.size(), 2u);
  EXPECT_EQ(copy->vs_sounds[0].action, run.get());
  EXPECT_EQ(copy->vs_sounds[1].action, speech.get());
  EXPECT_EQ(copy->vs_sounds[1].fx, 1);
  // The fx record takes over the control's current sound.
  EXPECT_EQ(copy->vs_sounds[1].sound->emitter, fx_.current.emitter);
  ASSERT_EQ(copy->queue.size(), 1u);
  EXPECT_EQ(copy->queue[0].action, waiting.get());
  EXPECT_EQ(copy->paused.action, run.get());
  EXPECT_EQ(copy->paused.restart_on_resume, 1);
  EXPECT_EQ(copy->paused.hold_new, 0);
  // The restarted running sound keeps the saved filter.
  EXPECT_EQ(copy->vs_sounds[0].sound->emitter->params.filter[0], e->vs_sounds[0].sound->emitter->params.filter[0]);
  e->model = nullptr;
  copy->model = nullptr;
}

TEST_F(effect_sounds, a_missing_block_gives_an_entry_without_action_which_is_discarded) {
  effect_entity* e = make();
  auto blocker = action("long", 9);
  auto waiting = action("waiting", 3, 1);
  standins::vs_register_block(31, waiting.get());
  e->vs_play_sound(blocker.get(), {}, {});
  e->vs_play_sound(waiting.get(), {}, {});
  const bytes state = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_active(ptr); });
  standins::vs_clear_blocks();
  effect_entity* copy = make();
  ASSERT_TRUE(copy->load_active(reader(state), 53));
  ASSERT_EQ(copy->queue.size(), 1u);
  EXPECT_EQ(copy->queue[0].action, nullptr);
  copy->check_vs_sounds();
  EXPECT_EQ(copy->queue.size(), 0u);
  EXPECT_EQ(sound_.plays_of("waiting"), 0u);
}

TEST_F(effect_sounds, instance_state_is_consumed_when_the_restarted_instance_is_not_live) {
  effect_entity* e = make();
  auto a = action("long", 5);
  auto waiting = action("waiting", 3, 1);
  standins::vs_register_block(41, a.get());
  standins::vs_register_block(42, waiting.get());
  e->vs_play_sound(a.get(), {}, end_cb(e));
  e->vs_play_sound(waiting.get(), {}, {});
  test_fakes::fake_sound_manager::set_elapsed(*e->vs_sounds[0].sound->emitter, 1.f);
  const bytes state = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_active(ptr); });
  // The restarted sound has no room left to play: its instance is not live.
  sound_.lengths["long"] = 500000;
  effect_entity* copy = make();
  ASSERT_TRUE(copy->load_active(reader(state), 53));
  ASSERT_EQ(copy->queue.size(), 1u);
  EXPECT_EQ(copy->queue[0].action, waiting.get());
}

TEST_F(effect_sounds, counts_above_the_stream_are_rejected) {
  effect_entity* e = make();
  const bytes empty = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_active(ptr); });
  const bytes tail = write_with([&](u_archive& a, const u_archive_ptr&) { e->save_vs_sound_state(a); });
  ASSERT_GT(empty.size(), tail.size());
  const size_t at = empty.size() - tail.size();
  // "vs_sounds" is the first word of the tail, "vs_queue" the last.
  for (size_t offset : {at, empty.size() - 4}) {
    bytes bad = empty;
    bad[offset] = bad[offset + 1] = bad[offset + 2] = 0xFF;
    bad[offset + 3] = 0x7F;
    effect_entity* copy = make();
    EXPECT_FALSE(copy->load_active(reader(bad), 53)) << offset;
    EXPECT_EQ(copy->vs_sounds.size(), 0u);
    EXPECT_EQ(copy->queue.size(), 0u);
  }
}

TEST_F(effect_sounds, every_cut_of_a_save_state_fails_cleanly) {
  effect_entity* e = make();
  auto a = action("long", 5);
  auto waiting = action("waiting", 3, 1);
  standins::vs_register_block(51, a.get());
  standins::vs_register_block(52, waiting.get());
  e->vs_play_sound(a.get(), {}, end_cb(e));
  e->vs_play_sound(waiting.get(), {}, {});
  const bytes state = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_active(ptr); });
  for (size_t n = 0; n < state.size(); ++n) {
    const bytes cut(state.begin(), state.begin() + long(n));
    effect_entity* copy = make();
    EXPECT_FALSE(copy->load_active(reader(cut), 53)) << n;
  }
}

}  // namespace
