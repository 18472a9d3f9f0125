// The small console commands: pause, the AI vision switches, the deferred autosave over frames, the downloaded voice
// languages, New Game Plus, the stored difficulty, the pure-picture bit and the sort predicates.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dErazud/commands/utility_commands.h"
#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/network/network.h"
#include "dErazud/null_doubles.h"
#include "dErazud/object/uobject.h"
#include "dErazud/session/game_session.h"
#include "dErazud/standins/standins.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/window/window.h"
#include "uAI/interface/engine_singleton.h"
#include "uCore/core/u_core.h"
#include "uSound/interface/sound_manager.h"

namespace {

class test_level final : public igame_level {
 public:
  void sound_wait() override {}
};

class saving_game final : public null_game {
 public:
  void gamesave(const char* name) override { saves.push_back(name); }
  std::vector<std::string> saves;
};

class recording_ai final : public uai::server {
 public:
  void set_debug_option(const int* option, const float* value) override { options.emplace_back(*option, *value); }
  std::vector<std::pair<int, float>> options;
};

class recording_player final : public uobject {
 public:
  void net_prop(const char* caller, unsigned id, unsigned bit, int value, const str_shared&, int change) override {
    calls.push_back(std::string(caller) + " " + std::to_string(id) + " " + std::to_string(static_cast<int>(bit)) +
                    " " + std::to_string(value) + " " + std::to_string(change));
  }
  std::vector<std::string> calls;
};

class language_sound final : public usound::sound_manager {
 public:
  void _initialize(usound::configuration*) override {}
  void load() override {}
  void _destroy() override {}
  void pause(bool) override {}
  void apply_language() override { ++applied; }
  str_shared current_language() const override { return current; }
  int applied = 0;
  str_shared current;
};

std::vector<std::string> g_calls;
void observe(const char* call) { g_calls.push_back(call); }

TEST(UtilityCommandsTest, PauseFollowsTheArgument) {
  struct row {
    bool paused;
    bool stepped;
    const char* args;
    bool expected;
  };
  const row rows[] = {
      {false, false, "", true},  {true, false, "", false},   {true, true, "", true},  // no argument toggles
      {false, false, "on", true}, {false, false, "1", true}, {true, false, "off", false},
      {true, false, "0", false},  {false, false, "later", true}, {true, false, "later", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("'") + r.args + "'");
    engine.timing.paused.store(r.paused);
    engine.timing.paused_step = r.stepped;
    console()->execute("pause %s", r.args);
    EXPECT_EQ(engine.timing.paused.load(), r.expected);
  }
  engine.timing.paused.store(false);
  engine.timing.paused_step = false;
}

TEST(UtilityCommandsTest, VisionSwitchesSendBothOptions) {
  recording_ai ai;
  g_uai_server = &ai;
  console()->execute_text("ai_dbg_feel_vision_ex on");
  console()->execute_text("ai_dbg_feel_vision on");
  console()->execute_text("ai_dbg_feel_vision_ex off");
  g_uai_server = nullptr;
  console()->execute_text("ai_dbg_feel_vision off");  // without the server only the mask changes
  const std::vector<std::pair<int, float>> expected = {{0, 0.f}, {1, 2.f}, {0, 1.f}, {1, 2.f}, {0, 1.f}, {1, 0.f}};
  EXPECT_EQ(ai.options, expected);
  EXPECT_EQ(g_ai_mask, 0);
}

class DeferredSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_trigger_ = igame_level::startgame_trigger_frame;
    igame_level::startgame_trigger_frame = 10;
    engine.timing.timers.check_and_clear();
    g_game = &game;
  }
  void TearDown() override {
    engine.timing.timers.check_and_clear();
    g_level = nullptr;
    g_game = nullptr;
    igame_level::startgame_trigger_frame = old_trigger_;
  }
  // One game frame: the level counts it, time moves on, due timers run.
  void frame() {
    ++level.frame_count;
    engine.timing.game_time_ms += 33;
    engine.timing.timers.execute(engine.timing.game_time_ms);
  }

  test_level level;
  saving_game game;

 private:
  uint32_t old_trigger_ = 0;
};

TEST_F(DeferredSaveTest, WaitsFiveFramesPastTheStartTrigger) {
  level.name = "zorq\\01_town";
  level.frame_count = 2;
  g_level = &level;
  save_deferred();
  std::vector<uint32_t> saved_at;
  for (int i = 0; i < 20; ++i) {
    const size_t before = game.saves.size();
    frame();
    if (game.saves.size() != before) saved_at.push_back(level.frame_count);
  }
  EXPECT_EQ(saved_at, std::vector<uint32_t>{15});
  EXPECT_EQ(game.saves, std::vector<std::string>{"auto_save"});
  EXPECT_EQ(engine.timing.timers.size(), 0u);
}

TEST_F(DeferredSaveTest, DoesNothingOnTheMenuLevelOrWithoutALevel) {
  level.name = core.menu_level();
  level.frame_count = 100;
  g_level = &level;
  save_deferred();
  frame();
  EXPECT_TRUE(game.saves.empty());
  EXPECT_EQ(engine.timing.timers.size(), 0u);

  g_level = nullptr;
  save_deferred();
  frame();
  EXPECT_TRUE(game.saves.empty());
  EXPECT_EQ(engine.timing.timers.size(), 0u);
}

class DownloadedSoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check runs only in a single-player game without a network session; tests before may have left either.
    engine.multiplayer.store(0);
    net_core::session.store(0);
    xbox_state::init();
    g_sound = &sound;
    level.player = &player;
    g_level = &level;
    player.net_props.resize(400);
    g_calls.clear();
    standins::set_observer(&observe);
  }
  void TearDown() override {
    standins::set_observer(nullptr);
    g_level = nullptr;
    g_sound = nullptr;
    xbox_state::destroy();
  }
  static std::set<std::string>& downloaded() {
    static std::set<std::string> set;
    return set;
  }
  static bool is_downloaded(const str_shared& language) { return downloaded().count(language.c_str()) != 0; }
  size_t notifications() const {
    size_t n = 0;
    for (const std::string& c : g_calls) n += c == "xbox_state.dowloaded_sounds_changed" ? 1 : 0;
    return n;
  }

  language_sound sound;
  recording_player player;
  test_level level;
};

TEST_F(DownloadedSoundsTest, MaskFollowsTheDownloadedLanguages) {
  // ids 0 "us", 2 "de", 3 "fr"
  struct row {
    std::set<std::string> languages;
    int previous;
    const char* current;
    const char* expected_call;  // null: property 303 is not set
    int applied;
    size_t notified;
  };
  const row rows[] = {
      {{}, 0, "us", nullptr, 0, 0},                                                      // nothing downloaded
      {{"us", "de"}, 0, "us", "cmd_check_dowloaded_sounds::execute 303 -1 5 0", 1, 0},  // first check: no notice
      {{"us", "de"}, 5, "us", nullptr, 0, 0},                                            // unchanged
      {{"us", "de", "fr"}, 5, "us", "cmd_check_dowloaded_sounds::execute 303 -1 13 0", 1, 1},
      {{"us", "fr"}, 5, "fr", "cmd_check_dowloaded_sounds::execute 303 -1 9 0", 1, 0},  // new one is current
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.previous);
    downloaded() = r.languages;
    player.net_props[303] = r.previous;
    player.calls.clear();
    sound.applied = 0;
    sound.current = r.current;
    g_calls.clear();
    cmd_check_dowloaded_sounds::check(&is_downloaded);
    EXPECT_EQ(player.calls, r.expected_call ? std::vector<std::string>{r.expected_call} : std::vector<std::string>{});
    EXPECT_EQ(sound.applied, r.applied);
    EXPECT_EQ(notifications(), r.notified);
  }
}

TEST_F(DownloadedSoundsTest, ShortPropertyTableCountsAsNoPreviousMask) {
  player.net_props.resize(303);
  downloaded() = {"us", "de"};
  cmd_check_dowloaded_sounds::check(&is_downloaded);
  EXPECT_EQ(player.calls.size(), 1u);
  EXPECT_EQ(notifications(), 0u);
}

TEST_F(DownloadedSoundsTest, NothingHappensInANetworkGameOrWithoutAPlayer) {
  downloaded() = {"us"};
  engine.multiplayer.store(1);
  cmd_check_dowloaded_sounds::check(&is_downloaded);
  engine.multiplayer.store(0);
  level.player = nullptr;
  cmd_check_dowloaded_sounds::check(&is_downloaded);
  EXPECT_TRUE(player.calls.empty());
  EXPECT_EQ(sound.applied, 0);
}

TEST(UtilityCommandsTest, NewGamePlusSetsBitZeroOfProperty305) {
  recording_player player;
  test_level level;
  level.player = &player;
  g_level = &level;
  console()->execute_text("new_game_plus_allowed 1");
  console()->execute_text("new_game_plus_allowed 0");
  console()->execute_text("new_game_plus_allowed yes");
  g_level = nullptr;
  console()->execute_text("new_game_plus_allowed 1");  // no level: nothing
  const std::vector<std::string> expected = {"cmd_new_game_plus::execute 305 0 1 0",
                                             "cmd_new_game_plus::execute 305 0 0 0",
                                             "cmd_new_game_plus::execute 305 0 0 0"};
  EXPECT_EQ(player.calls, expected);
}

TEST(UtilityCommandsTest, StoredDifficultyIsCutToAByte) {
  xbox_state::init();
  console()->execute_text("store_game_difficulty 2");
  EXPECT_EQ(xbox_state::instance()->stored_game_difficulty, 2);
  console()->execute_text("store_game_difficulty 258");
  EXPECT_EQ(xbox_state::instance()->stored_game_difficulty, 2);
  console()->execute_text("store_game_difficulty -1");
  EXPECT_EQ(xbox_state::instance()->stored_game_difficulty, 255);
  xbox_state::destroy();
  console()->execute_text("store_game_difficulty 1");  // no platform state: nothing
}

TEST(UtilityCommandsTest, PurePictureSwitchesOnlyItsBit) {
  g_commonflags = 0x11;
  g_pure_picture(true);
  EXPECT_EQ(g_commonflags, 0x100011);
  g_pure_picture(false);
  EXPECT_EQ(g_commonflags, 0x11);
}

TEST(UtilityCommandsTest, ResetReachesTheRendererOnlyWhenReady) {
  g_calls.clear();
  standins::set_observer(&observe);
  null_renderer renderer;
  riduraz::server* old = g_render;
  g_render = &renderer;
  engine.window.ready = 0;
  console()->execute_text("r_reset");
  engine.window.ready = 1;
  console()->execute_text("r_reset");
  engine.window.ready = 0;
  g_render = old;
  standins::set_observer(nullptr);
  size_t resets = 0;
  for (const std::string& c : g_calls) resets += c == "render.reset_deferred" ? 1 : 0;
  EXPECT_EQ(resets, 1u);
}

TEST(UtilityCommandsTest, HelpDescribesWithoutChangingAnything) {
  uconsole::command* help = console()->command_find("help");
  ASSERT_NE(help, nullptr);
  uconsole::status_text info;
  help->info(info);
  EXPECT_STREQ(info, "<command> or without argiments");
  g_commonflags = 0;
  console()->execute_text("help fps");
  console()->execute_text("help");
  console()->execute_text("help no_such_command");
  EXPECT_EQ(g_commonflags, 0);
}

TEST(UtilityCommandsTest, PredicatesSortDescending) {
  const counter_rec a{0, 5, 10};
  const counter_rec b{0, 3, 20};
  EXPECT_TRUE(pred_counter(a, b));
  EXPECT_FALSE(pred_counter(b, a));
  EXPECT_FALSE(pred_counter(a, a));
  EXPECT_TRUE(pred_bytes(b, a));
  EXPECT_FALSE(pred_bytes(a, b));
}

}  // namespace
