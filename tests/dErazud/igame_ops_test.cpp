// The game object's active state in a save (the pending callback lists, the managers' parts, the photo-mode setting),
// what a damaged active part does, and the end of a map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/game/igame.h"
#include "dErazud/standins/hud_standin.h"
#include "dErazud/timing/engine_timing.h"
#include "engine_fixture.h"
#include "support/fake_sound.h"
#include "support/log_capture.h"
#include "support/test_game.h"
#include "support/u_archive_bytes.h"

namespace {

using test_fakes::bytes;

// A HUD that keeps one value in the active state, in its single-player and its multiplayer form.
class value_hud final : public standins::hud_manager {
 public:
  uint32_t value = 0;
  uint32_t mp_value = 0;
  void load_active(const pool_ptr<u_archive>& a, uint16_t) override { a->r_u32(0, "hud", value); }
  void save_active(const pool_ptr<u_archive>& a) const override { a->w_u32(0, "hud", value); }
  void load_active_mp(const pool_ptr<u_archive>& a, uint16_t) override { a->r_u32(0, "hud_mp", mp_value); }
  void save_active_mp(const pool_ptr<u_archive>& a) const override { a->w_u32(0, "hud_mp", mp_value); }
};

// A game with a HUD of its own; it is the running game (`g_game`) while it lives.
class ops_game final : public test_fakes::test_game {
 public:
  ops_game() : previous_(g_game) {
    g_game = this;
    hud = &hud_double;
  }
  ~ops_game() override {
    hud = nullptr;
    g_game = previous_;
  }
  void make_current() { g_game = this; }

  value_hud hud_double;

 private:
  igame* previous_;
};

// The callbacks of the game's three static functions, in the order a test queues them.
std::vector<serializable_callback> static_callbacks(igame& game) {
  return {serializable_callback::game(&game, &igame::serial_safe_save_zone_reached),
          serializable_callback::game(&game, &igame::refresh_lb_menu_cb),
          serializable_callback::game(&game, &igame::on_app_inactive_pause)};
}

// The pending list of a queue as (target is `game`, function code) pairs; code 0 for a blank record.
std::vector<std::string> describe(const igame::callback_manager_t<serializable_callback>& queue, const igame& game) {
  std::vector<std::string> out;
  for (const serializable_callback& cb : queue.pending_copy()) {
    uint32_t code = 0;
    const bool known = serializable_calltarget_registry_instance().find_code(cb.method(), code);
    if (cb.empty())
      out.push_back("blank");
    else
      out.push_back(std::string(cb.is_game(&game) ? "game:" : "other:") + (known ? std::to_string(code) : "?"));
  }
  return out;
}

std::string code_text(const char* name) { return "game:" + std::to_string(callback_registry::code_of(name)); }

// The active part that `game` writes.
bytes saved_by(ops_game& game) {
  game.make_current();
  return test_fakes::write_with([&](u_archive&, u_archive_ptr& a) { game.save_active(a); });
}

bool load_into(ops_game& game, const bytes& b, uint16_t version) {
  game.make_current();
  u_archive_ptr r = test_fakes::reader(b);
  return game.load_active(r, version);
}

// ---- round trip ----

struct round_trip_case {
  const char* name;
  uint16_t version;
  bool multiplayer;
  uint8_t expected_accessibility;  // the loaded game's value starts at 2; the saving game's is 1
};

class GameActiveRoundTrip : public testing::TestWithParam<round_trip_case> {};

TEST_P(GameActiveRoundTrip, CarriesTheQueuesTheManagersAndThePhotoModeSetting) {
  const round_trip_case& c = GetParam();
  engine.multiplayer.store(c.multiplayer ? 1 : 0);
  bytes saved;
  {
    ops_game source;
    const std::vector<serializable_callback> cbs = static_callbacks(source);
    source.locker_callbacks.add(cbs[0]);
    source.frame_callbacks.add(cbs[1]);
    source.frame_callbacks.add(cbs[0]);
    source.serial_callbacks.add(cbs[2]);
    source.serial_late_callbacks.add(cbs[2]);
    source.serial_late_callbacks.add(cbs[1]);
    // A transient record has no saved form: it is left out, and the count still matches what follows.
    source.serial_late_callbacks.add(serializable_callback::transient(&source, &igame::refresh_lb_menu_cb));
    source.hud_double.value = 77;
    source.hud_double.mp_value = 88;
    source.photomode_accessibility = 1;
    saved = saved_by(source);
  }
  ops_game target;
  target.photomode_accessibility = 2;
  ASSERT_TRUE(load_into(target, saved, c.version));
  engine.multiplayer.store(0);

  const std::string zone = code_text("igame:serial_safe_save_zone_reached");
  const std::string refresh = code_text("igame:refresh_lb_menu_cb");
  const std::string inactive = code_text("igame:on_app_inactive_pause");
  EXPECT_EQ(describe(target.locker_callbacks, target), (std::vector<std::string>{zone}));
  EXPECT_EQ(describe(target.frame_callbacks, target), (std::vector<std::string>{refresh, zone}));
  EXPECT_EQ(describe(target.serial_callbacks, target), (std::vector<std::string>{inactive}));
  EXPECT_EQ(describe(target.serial_late_callbacks, target), (std::vector<std::string>{inactive, refresh}));
  EXPECT_EQ(target.hud_double.value, c.multiplayer ? 0u : 77u);
  EXPECT_EQ(target.hud_double.mp_value, c.multiplayer ? 88u : 0u);
  EXPECT_EQ(target.photomode_accessibility, c.expected_accessibility);

  // A restored static callback runs on the loaded game.
  const serializable_callback restored = target.serial_callbacks.pending_copy()[0];
  EXPECT_EQ(restored, serializable_callback::game(&target, &igame::on_app_inactive_pause));
}

const round_trip_case round_trip_cases[] = {
    {"version_50", 50, false, 1},
    {"version_49_keeps_the_current_setting", 49, false, 2},
    {"multiplayer_hud", 50, true, 1},
};
INSTANTIATE_TEST_SUITE_P(Versions, GameActiveRoundTrip, testing::ValuesIn(round_trip_cases),
                         [](const testing::TestParamInfo<round_trip_case>& info) { return info.param.name; });

TEST(GameActive, ManagersAreSavedAndLoadedInOrder) {
  engine_test::recording_scope recording;
  bytes saved;
  {
    ops_game source;
    saved = saved_by(source);
  }
  ops_game target;
  ASSERT_TRUE(load_into(target, saved, 50));
  const std::vector<std::string> order = engine_test::call_log::instance().only(
      {"camera_manager.save_active", "move_manager.save_active", "camera_manager.load_active",
       "move_manager.load_active"});
  EXPECT_EQ(order, (std::vector<std::string>{"camera_manager.save_active", "move_manager.save_active",
                                             "camera_manager.load_active", "move_manager.load_active"}));
}

// ---- damaged active parts ----

// Writes the four lists as raw counts and kind bytes: `lists[i]` is the i-th list's count, followed by `records[i]`
// game callbacks of the named function (fewer than the count when the stream is cut short).
struct raw_list {
  uint32_t count;
  uint32_t records;
};

bytes raw_active(const std::vector<raw_list>& lists, const char* function, bool photomode, uint8_t accessibility) {
  return test_fakes::write_with([&](u_archive& a) {
    for (const raw_list& list : lists) {
      a.w_u32(0, "cb", list.count);
      for (uint32_t i = 0; i < list.records; ++i) {
        a.w_u8(0, "type", serializable_callback::saved_kind_game);
        a.w_u32(0, "code", callback_registry::code_of(function));
      }
    }
    if (photomode) a.w_u8(0, "_photomode_accessibility", accessibility);
  });
}

struct rejected_case {
  const char* name;
  std::vector<raw_list> lists;
};

class GameActiveRejected : public testing::TestWithParam<rejected_case> {};

TEST_P(GameActiveRejected, RefusesTheLoadAndLeavesEveryQueueAsItWas) {
  ops_game game;
  const std::vector<serializable_callback> cbs = static_callbacks(game);
  game.locker_callbacks.add(cbs[0]);
  game.frame_callbacks.add(cbs[1]);
  game.serial_callbacks.add(cbs[2]);
  game.serial_late_callbacks.add(cbs[0]);
  game.photomode_accessibility = 1;
  const bytes b = raw_active(GetParam().lists, "igame:refresh_lb_menu_cb", true, 0);

  log_capture log;
  EXPECT_FALSE(load_into(game, b, 50));
  EXPECT_FALSE(log.matching("the load is refused").empty());
  const std::string zone = code_text("igame:serial_safe_save_zone_reached");
  EXPECT_EQ(describe(game.locker_callbacks, game), (std::vector<std::string>{zone}));
  EXPECT_EQ(describe(game.frame_callbacks, game),
            (std::vector<std::string>{code_text("igame:refresh_lb_menu_cb")}));
  EXPECT_EQ(describe(game.serial_callbacks, game),
            (std::vector<std::string>{code_text("igame:on_app_inactive_pause")}));
  EXPECT_EQ(describe(game.serial_late_callbacks, game), (std::vector<std::string>{zone}));
  EXPECT_EQ(game.photomode_accessibility, 1);
}

const rejected_case rejected_cases[] = {
    {"count_above_65535", {{65536, 0}}},
    {"count_above_the_bytes_left", {{1000, 2}}},
    {"oversized_fourth_list_after_three_good_ones", {{1, 1}, {0, 0}, {2, 2}, {0xFFFFFFFFu, 0}}},
    {"stream_ends_inside_the_second_list", {{1, 1}, {3, 1}}},
    {"count_cut_short", {}},
};
INSTANTIATE_TEST_SUITE_P(Inputs, GameActiveRejected, testing::ValuesIn(rejected_cases),
                         [](const testing::TestParamInfo<rejected_case>& info) { return info.param.name; });

TEST(GameActive, AnUnknownCallbackNameLoadsAsABlankRecordAndALogLine) {
  ops_game game;
  const bytes b = raw_active({{1, 1}, {0, 0}, {0, 0}, {0, 0}}, "igame:no_such_function", true, 0);
  log_capture log;
  ASSERT_TRUE(load_into(game, b, 50));
  EXPECT_EQ(describe(game.locker_callbacks, game), (std::vector<std::string>{"blank"}));
  EXPECT_EQ(log.matching("is not registered").size(), 1u);
}

TEST(GameActive, APhotoModeSettingAboveTwoKeepsTheCurrentValue) {
  ops_game game;
  game.photomode_accessibility = 1;
  const bytes b = raw_active({{0, 0}, {0, 0}, {0, 0}, {0, 0}}, "", true, 3);
  log_capture log;
  ASSERT_TRUE(load_into(game, b, 50));
  EXPECT_EQ(game.photomode_accessibility, 1);
  EXPECT_FALSE(log.matching("photo-mode accessibility").empty());
}

// ---- the static callbacks ----

TEST(GameStaticCallbacks, AreRegisteredUnderTheirNames) {
  const callback_registry& registry = serializable_calltarget_registry_instance();
  for (const char* name : {"igame:serial_safe_save_zone_reached", "igame:refresh_lb_menu_cb",
                           "igame:on_app_inactive_pause"}) {
    const callback_registry_rec* rec = registry.find(callback_registry::code_of(name));
    ASSERT_NE(rec, nullptr) << name;
    EXPECT_FALSE(rec->game_method.empty()) << name;
  }
}

// A player entity that is alive or dead as the test says.
class mortal : public uobject {
 public:
  bool is_alive() const override { return alive; }
  bool alive = true;
};

class player_level final : public igame_level {
 public:
  void sound_wait() override {}
};

struct save_zone_case {
  const char* name;
  bool has_player;
  bool alive;
  uint32_t expected_state;
};

class GameSaveZone : public testing::TestWithParam<save_zone_case> {};

TEST_P(GameSaveZone, CompletesTheSaveOnlyForALivingPlayer) {
  const save_zone_case& c = GetParam();
  ops_game game;
  game.save_state.store(3);
  gtl::intrusive_ptr<mortal> player(new uobject_t<mortal, 1, 0u>());
  player->alive = c.alive;
  player_level level;
  level.player = c.has_player ? player.get() : nullptr;
  igame_level* const previous = g_level;
  g_level = &level;
  // Called as the timer queue calls it: through the saved callback.
  serializable_callback::game(&game, &igame::serial_safe_save_zone_reached)();
  g_level = previous;
  EXPECT_EQ(game.save_state.load(), c.expected_state);
}

const save_zone_case save_zone_cases[] = {
    {"living_player", true, true, 4},
    {"dead_player", true, false, 3},
    {"no_player", false, true, 3},
};
INSTANTIATE_TEST_SUITE_P(Players, GameSaveZone, testing::ValuesIn(save_zone_cases),
                         [](const testing::TestParamInfo<save_zone_case>& info) { return info.param.name; });

// ---- map end ----

struct map_end_case {
  const char* name;
  uint32_t save_state;
  bool pause_released;
};

class GameMapEnd : public testing::TestWithParam<map_end_case> {};

TEST_P(GameMapEnd, ResetsTheSessionInOrder) {
  const map_end_case& c = GetParam();
  ops_game game;
  game.save_state.store(c.save_state);
  const str_shared pause(igame::gameload_pause);
  engine.push_pause(pause);
  game.load_pause_name = pause;
  const uint32_t depth = engine.pause_depth();
  const std::vector<serializable_callback> cbs = static_callbacks(game);
  engine.timing.timers.add(cbs[0], 100000);
  engine.timing.timers.add(cbs[1], 100000);
  game.add_disable_save_reason(str_shared("cutscene"));
  test_fakes::fake_sound_manager sound;
  usound::sound_manager* const previous_sound = g_sound;
  g_sound = &sound;

  engine_test::recording_scope recording;
  game.on_map_end();
  g_sound = previous_sound;

  EXPECT_EQ(game.save_state.load(), 0u);
  EXPECT_EQ(engine.pause_depth(), c.pause_released ? depth - 1 : depth);
  EXPECT_EQ(engine.timing.timers.count_by_this(cbs[0]), 0u);
  EXPECT_EQ(game.disable_save_reason_count(), 0u);
  const std::vector<std::string> order = engine_test::call_log::instance().only(
      {"camera_manager.stop_tracks", "hud.full_reset", "mainmenu.deactivate_all", "subtitle_manager.clear",
       "net_core.disconnect 1", "sound.on_map_end"});
  EXPECT_EQ(order, (std::vector<std::string>{"camera_manager.stop_tracks", "hud.full_reset",
                                             "mainmenu.deactivate_all", "subtitle_manager.clear",
                                             "net_core.disconnect 1", "sound.on_map_end"}));
  if (!c.pause_released) engine.pop_pause(pause, 0);
}

const map_end_case map_end_cases[] = {
    {"after_a_load_releases_the_load_pause", 8, true},
    {"in_another_state_leaves_the_pause_stack", 4, false},
};
INSTANTIATE_TEST_SUITE_P(States, GameMapEnd, testing::ValuesIn(map_end_cases),
                         [](const testing::TestParamInfo<map_end_case>& info) { return info.param.name; });

}  // namespace
