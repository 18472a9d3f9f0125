// The menu, session and utility commands over recording doubles: the services they reach, in order, and the console
// texts they execute and queue.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/commands/session_commands.h"
#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/network/network.h"
#include "dErazud/object/uobject.h"
#include "dErazud/session/game_session.h"
#include "dErazud/menu/main_menu.h"
#include "dErazud/standins/standins.h"
#include "null_doubles.h"
#include "support/command_table_keeper.h"
#include "uCore/core/u_core.h"
#include "uSkeleton/interface/skeleton_manager.h"
#include "uSound/interface/sound_manager.h"

namespace {

using calls_t = std::vector<std::string>;

calls_t g_calls;

void observe(const char* call) {
  for (const char* prefix : {"mainmenu.", "net_core.connect", "net_core.disconnect",
                             "weather.apply", "xbox_state.select_device"})
    if (std::strncmp(call, prefix, std::strlen(prefix)) == 0) g_calls.emplace_back(call);
}

class recording_command final : public uconsole::command {
 public:
  explicit recording_command(const char* name) : command(name, 0x1C) {}
  void execute(const char* args) override {
    g_calls.push_back(args && *args ? std::string(name) + " " + args : std::string(name));
  }
};

class session_game final : public null_game {
 public:
  void clear_map_data() override { g_calls.emplace_back("game.clear_map_data"); }
  void weapon_count(int n) override { g_calls.push_back("game.weapon_count " + std::to_string(n)); }
};

class session_level final : public igame_level {
 public:
  void sound_wait() override {}
};

class ammo_entity final : public uobject {
 public:
  void ammo_stats_save() override { g_calls.emplace_back("entity.ammo_stats_save"); }
};

class recording_sound final : public usound::sound_manager {
 public:
  void _initialize(usound::configuration*) override {}
  void load() override {}
  void _destroy() override {}
  void pause(bool) override {}
  void update_end_sync(void* events, void* callbacks, int count) override {
    g_calls.push_back(events || callbacks || count ? "sound.update_end_sync lists" : "sound.update_end_sync");
  }
};

class recording_skeletons final : public uskeleton::skeleton_manager {
 public:
  void on_disconnect(bool flag) override { g_calls.push_back(flag ? "skeleton.on_disconnect 1" : "skeleton.on_disconnect 0"); }
};

class recording_waiter final : public iwaiter {
 public:
  void start() override {}
  void on_frame() override {}
  void stop() override { g_calls.emplace_back("waiter.stop"); }
};

class SessionCommandsTest : public ::testing::Test {
 protected:
  test_support::command_table_keeper kept_commands_;  // first: outlives the doubles

  void SetUp() override {
    // Other tests replace some of the standard commands with doubles, and a double that goes unregisters the name:
    // the table comes back as start-up registers it.
    cmd_register();
    g_calls.clear();
    g_game = &game_;
    g_level = nullptr;
    g_entities = nullptr;
    g_sound = &sound_;
    saved_skeletons_ = g_skeleton;
    g_skeleton = &skeletons_;
    g_benchmark.store(0);
    standins::set_observer(&observe);
  }
  void TearDown() override {
    standins::set_observer(nullptr);
    engine.waiter(nullptr, "test");
    delete g_entities;
    g_entities = nullptr;
    g_game = nullptr;
    g_level = nullptr;
    g_sound = nullptr;
    g_skeleton = saved_skeletons_;
    g_benchmark.store(0);  // a test that enters benchmark mode leaves it for whatever runs next
  }

  static void run(const char* name, const char* args) {
    uconsole::command* c = console()->command_find(name);
    ASSERT_NE(c, nullptr) << name;
    c->execute(args);
  }
  void record(const char* name) {
    recorders_.push_back(std::make_unique<recording_command>(name));
    console()->command_add(recorders_.back().get());
  }

  session_game game_;
  session_level level_;
  recording_sound sound_;
  recording_skeletons skeletons_;
  uskeleton::skeleton_manager* saved_skeletons_ = nullptr;
  std::vector<std::unique_ptr<recording_command>> recorders_;
};

TEST_F(SessionCommandsTest, disconnect_runs_its_steps_in_order_and_only_once) {
  ammo_entity player;
  recording_waiter waiter;
  level_.player = &player;
  g_level = &level_;
  g_entities = new entities_server();
  engine.waiter(&waiter, "test");
  game_.player_save.id = 7;
  game_.player_save.size = 40;
  game_.player_save.data.push_back(1);

  run("disconnect", "1");
  EXPECT_EQ(g_calls, (calls_t{"entity.ammo_stats_save", "mainmenu.hide", "sound.update_end_sync", "waiter.stop",
                              "skeleton.on_disconnect 0", "game.clear_map_data", "net_core.disconnect 1"}));
  EXPECT_EQ(g_entities, nullptr);
  EXPECT_EQ(engine.current_waiter, nullptr);
  EXPECT_EQ(game_.player_save.id, -1);
  EXPECT_EQ(game_.player_save.size, 0);
  EXPECT_TRUE(game_.player_save.data.empty());

  g_calls.clear();
  run("disconnect", "");
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(SessionCommandsTest, disconnect_keeps_the_carried_save_while_passing_to_the_next_level) {
  g_level = &level_;
  level_.passing_to_next_level = 1;
  g_entities = new entities_server();
  game_.player_save.id = 7;
  run("disconnect", "");
  EXPECT_EQ(game_.player_save.id, 7);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back(), "net_core.disconnect 0");
}

TEST_F(SessionCommandsTest, server_and_connect_replace_the_registry_and_pass_only_addresses) {
  struct address_case {
    const char* command;
    const char* args;
    const char* passed;
  };
  const address_case cases[] = {
      {"connect", "10.0.0.1", "10.0.0.1"}, {"connect", "host.lan", "host.lan"}, {"connect", "Zed", "Zed"},
      {"connect", "@home", "@home"},       {"connect", "", "(null)"},           {"server", "", "(null)"},
      {"server", "1", "1"},                {"connect", "-flag", "(null)"},      {"connect", "[x]", "(null)"},
      {"connect", " 10.0.0.1", "(null)"},
  };
  for (const address_case& c : cases) {
    delete g_entities;
    g_entities = nullptr;
    g_calls.clear();
    run(c.command, c.args);
    EXPECT_EQ(g_calls, calls_t{std::string("net_core.connect ") + c.passed}) << c.command << " '" << c.args << "'";
    ASSERT_NE(g_entities, nullptr);
    EXPECT_TRUE(g_entities->is_server());
  }
  // A second registry replaces the first: the old one is disconnected with "1".
  g_calls.clear();
  run("server", "");
  EXPECT_EQ(g_calls, (calls_t{"mainmenu.hide", "sound.update_end_sync", "skeleton.on_disconnect 0",
                              "game.clear_map_data", "net_core.disconnect 1", "net_core.connect (null)"}));
  EXPECT_NE(g_entities, nullptr);
}

TEST_F(SessionCommandsTest, host_maps_only_the_menu_level) {
  record("disconnect");
  record("map");
  const std::string menu = core.menu_level().c_str() ? core.menu_level().c_str() : "";
  ASSERT_FALSE(menu.empty());
  run("host", menu.c_str());
  EXPECT_EQ(g_calls, (calls_t{"mainmenu.hide", "disconnect", "map " + menu}));
  g_calls.clear();
  run("host", "zorq\\01_dead_capital");
  EXPECT_EQ(g_calls, (calls_t{"mainmenu.hide", "disconnect"}));
}

TEST_F(SessionCommandsTest, join_disconnects_then_connects) {
  record("disconnect");
  record("connect");
  run("join", "10.0.0.2");
  EXPECT_EQ(g_calls, (calls_t{"disconnect", "connect 10.0.0.2"}));
  g_calls.clear();
  run("join_xbox", "deathmatch map1");
  EXPECT_EQ(g_calls, calls_t{"disconnect"});
}

TEST_F(SessionCommandsTest, weather_parses_preset_and_blend_time) {
  struct weather_case {
    const char* args;
    const char* applied;
  };
  const weather_case cases[] = {
      {"storm", "weather.apply 'storm' 10000 1"},     {"storm,2.5", "weather.apply 'storm' 2500 1"},
      {"storm,0", "weather.apply 'storm' 0 1"},       {"a,1,2", "weather.apply '' 10000 1"},
      {"", "weather.apply '' 10000 1"},
  };
  for (const weather_case& c : cases) {
    g_calls.clear();
    run("weather", c.args);
    EXPECT_EQ(g_calls, calls_t{c.applied}) << "'" << c.args << "'";
  }
}

TEST_F(SessionCommandsTest, weapon_count_accepts_one_to_three) {
  for (const char* args : {"0", "1", "2", "3", "4", "-1", "x", ""}) run("weapon_count", args);
  EXPECT_EQ(g_calls, (calls_t{"game.weapon_count 1", "game.weapon_count 2", "game.weapon_count 3"}));
}

TEST_F(SessionCommandsTest, menu_commands_reach_the_menu_manager) {
  run("notification", "");
  run("notification", "save_failed");
  run("showmenu", "hud_map");
  run("hidemenu", "");
  run("hidemenu_attached", "");
  run("mainmenu", "");  // no level: nothing
  g_level = &level_;
  run("mainmenu", "");
  run("mainmenu", "options");
  g_benchmark.store(1);
  run("mainmenu", "options");  // benchmark mode: nothing
  EXPECT_EQ(g_calls, (calls_t{"mainmenu.init", "mainmenu.notification not_implemented_yet", "mainmenu.init",
                              "mainmenu.notification save_failed", "mainmenu.hide_all_hudmenus",
                              "mainmenu.show_hudmenu hud_map", "mainmenu.hide_active_menu",
                              "mainmenu.hide_attached_menus", "mainmenu.show_default_menu", "mainmenu.show options"}));
}

TEST_F(SessionCommandsTest, ps3_profiler_graph_switches_the_pure_picture) {
  for (const char* name :
       {"profiler_graph_clear", "st_profiler", "profiler_graph", "profiler_graph_rect", "profiler_graph_append"})
    record(name);
  g_commonflags = 0;
  run("ps3_profiler_graph", "0");
  console()->execute_commit();
  EXPECT_EQ(g_commonflags & 0x100000, 0x100000);
  EXPECT_EQ(g_calls, (calls_t{"profiler_graph_clear", "st_profiler 0", "profiler_graph 0"}));

  g_calls.clear();
  run("ps3_profiler_graph", "1");
  console()->execute_commit();
  EXPECT_EQ(g_commonflags & 0x100000, 0);
  EXPECT_EQ(g_calls, (calls_t{"profiler_graph_clear", "profiler_graph_rect 450,50,1200,200", "st_profiler 1",
                              "profiler_graph 1", "profiler_graph_append 0,1,0xff00ff00"}));

  g_calls.clear();
  run("ps3_profiler_graph", "");
  console()->execute_commit();
  EXPECT_TRUE(g_calls.empty());
  uconsole::status_text status = "";
  console()->command_find("ps3_profiler_graph")->status(status);
  EXPECT_STREQ(status, "0");
}

TEST_F(SessionCommandsTest, setting_defaults_runs_its_chain_then_asks_for_a_restart) {
  for (const char* name : {"keyboard_defaults", "gamepad_custom_defaults", "config_save"}) record(name);
  run("setting_defaults", "");
  EXPECT_EQ(g_calls, (calls_t{"keyboard_defaults", "gamepad_custom_defaults", "config_save",
                              "mainmenu.show_message"}));
  EXPECT_TRUE(mainmenu()->is_message_showing(nullptr));
  const str_shared text("restart_game_to_apply");
  EXPECT_TRUE(mainmenu()->is_message_showing(&text));
  mainmenu()->hide_message();
}

TEST_F(SessionCommandsTest, change_storage_runs_only_while_the_service_allows_it) {
  uconsole::command* c = console()->command_find("change_storage");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->enabled());  // no session service
  game_service::create();
  ASSERT_NE(game_service::instance(), nullptr);
  EXPECT_FALSE(c->enabled());
  game_service::instance()->storage_change_allowed = true;
  EXPECT_TRUE(c->enabled());
  xbox_state::init();
  ASSERT_NE(xbox_state::instance(), nullptr);
  run("change_storage", "");
  EXPECT_EQ(g_calls, calls_t{"xbox_state.select_device"});
  EXPECT_EQ(xbox_state::instance()->change_storage, 1);
  xbox_state::destroy();
  game_service::destroy();
}

}  // namespace
