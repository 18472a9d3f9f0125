// The game-flow commands over recording doubles: the console texts they execute and queue, the map loader calls and
// platform states they cause, and what they ask of the game.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dErazud/commands/game_flow_commands.h"
#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/network/network.h"
#include "dErazud/session/game_session.h"
#include "dErazud/standins/standins.h"
#include "dErazud/timing/engine_timing.h"
#include "null_doubles.h"
#include "support/command_table_keeper.h"
#include "uCore/core/u_core.h"

namespace {

using calls_t = std::vector<std::string>;

// Everything the commands did, in order: recorded console texts, map loader calls, platform states, signals.
calls_t g_calls;
std::set<std::string> g_levels;  // levels whose "level.bin" exists

void observe(const char* call) {
  for (const char* prefix : {"loader_execute", "level.signal", "xbox_state.push_state", "game_stats.set_gameslot"})
    if (std::strncmp(call, prefix, std::strlen(prefix)) == 0) g_calls.emplace_back(call);
}

bool level_exists(const char* level, short) { return g_levels.count(level) != 0; }

// Stands for a command of another area: records "name args" and runs an optional action.
class recording_command final : public uconsole::command {
 public:
  explicit recording_command(const char* name, std::function<void()> action = {})
      : command(name, 0x1C), action_(std::move(action)) {}
  void execute(const char* args) override {
    g_calls.push_back(args && *args ? std::string(name) + " " + args : std::string(name));
    if (action_) action_();
  }

 private:
  std::function<void()> action_;
};

class flow_game final : public null_game {
 public:
  void maploader_mp(const str_shared& level) override {
    g_calls.push_back(std::string("maploader_mp ") + level.c_str());
  }
  void on_next_level(const char* first, const char* second) override {
    g_calls.push_back(std::string("on_next_level '") + first + "' '" + second + "'");
  }
  void gamesave(const char* name) override { g_calls.push_back(std::string("gamesave ") + name); }
  void continue_game() override { g_calls.emplace_back("continue_game"); }
  int check_save(str_shared& level, const char*& save, short& revision, int& player_only, int quick, int automatic,
                 int, int) override {
    g_calls.push_back(std::string("check_save ") + (save ? save : "(null)") + " " + std::to_string(quick) + " " +
                      std::to_string(automatic));
    level = str_shared(save_level.c_str());
    revision = save_revision;
    player_only = save_player_only;
    return save_usable;
  }
  void cancel_save() override { g_calls.emplace_back("cancel_save"); }
  void new_game_plus_move_player() override { g_calls.emplace_back("new_game_plus_move_player"); }
  void on_profile_changed() override { g_calls.emplace_back("on_profile_changed"); }

  // What check_save answers.
  std::string save_level;
  short save_revision = -1;
  int save_player_only = 0;
  int save_usable = 0;
};

class flow_level final : public igame_level {
 public:
  void sound_wait() override {}
  using igame_level::signal;
  void signal(const str_shared& name, vs::core*, int, const gtl::weak_ptr<uobject>&) override {
    standins::called(("level.signal " + std::string(name.c_str() ? name.c_str() : "")).c_str());
  }
};

class server_registry final : public entities_core {
 public:
  void update_output() override {}
  void e_garbage_collect(int) override {}
  bool is_server() const override { return server; }
  bool server = true;
};

class flow_storage final : public save_data_manager {
 public:
  int check_file(const str_shared&, int& size, str_shared*, long*) const override {
    size = 0;
    return has_user_config;
  }
  gtl::intrusive_ptr<vfs::ireader> read_file(const char*, unsigned, const char*) override { return nullptr; }
  bool folder(char*, size_t) const override { return false; }
  void delete_saves(unsigned kinds) override { g_calls.push_back("delete_saves " + std::to_string(kinds)); }
  int has_user_config = 0;
};

std::string menu_name() { return core.menu_level().c_str(); }

class GameFlowCommandsTest : public ::testing::Test {
 protected:
  test_support::command_table_keeper kept_commands_;  // first: outlives the doubles

  void SetUp() override {
    // Other tests replace some of the standard commands with doubles, and a double that goes unregisters the name:
    // the table comes back as start-up registers it.
    cmd_register();
    g_calls.clear();
    g_levels.clear();
    g_game = &game_;
    g_level = nullptr;
    g_entities = nullptr;
    engine.multiplayer.store(0);
    engine.load_kind.store(0);
    net_core::session.store(0);
    igame_level::level_revision = 3;
    igame_level::startgame_trigger_frame = 100;
    game_.running_level_revision = 3;
    level_.name = str_shared("zorq\\a");
    core.edition_key = str_shared("zorq");
    standins::set_observer(&observe);
    standins::set_loader_answers({&level_exists, 1});
    for (auto& c : recorders_) console()->command_add(c.get());
  }
  void TearDown() override {
    standins::set_observer(nullptr);
    standins::set_loader_answers({});
    engine.multiplayer.store(0);
    net_core::session.store(0);
    g_game = nullptr;
    g_level = nullptr;
    g_entities = nullptr;
  }

  // Runs the command registered under `name` with the argument, as the console would.
  static void run(const char* name, const char* args) {
    uconsole::command* c = console()->command_find(name);
    ASSERT_NE(c, nullptr) << name;
    c->execute(args);
  }
  // Replaces the registered command `name` by a recorder for the rest of the test.
  void record(const char* name, std::function<void()> action = {}) {
    recorders_.push_back(std::make_unique<recording_command>(name, std::move(action)));
    console()->command_add(recorders_.back().get());
  }

  flow_game game_;
  flow_level level_;
  server_registry registry_;
  std::vector<std::unique_ptr<recording_command>> recorders_;
};

TEST_F(GameFlowCommandsTest, quit_saves_the_configuration_drops_gameload_and_disconnects) {
  for (const uint32_t benchmark : {0u, 1u}) {
    SCOPED_TRACE(benchmark);
    g_calls.clear();
    g_benchmark.store(benchmark);
    g_application_must_quit.store(0);
    record("config_save_exit");
    record("disconnect");
    record("gameload");  // a command registered under the name, to be dropped
    console()->show();
    run("quit", "");
    const calls_t expected =
        benchmark ? calls_t{"disconnect"} : calls_t{"config_save_exit", "disconnect"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(console()->command_find("gameload"), nullptr);
    EXPECT_FALSE(console()->shown());
    EXPECT_EQ(g_application_must_quit.load(), 1);
  }
  g_benchmark.store(0);
  g_application_must_quit.store(0);
}

TEST_F(GameFlowCommandsTest, map_normalises_the_level_word_and_refuses_unsafe_names) {
  const std::string long_word(128, 'x');
  const std::string longest_word(127, 'x');
  struct map_case {
    std::string args;
    std::string loaded;  // empty: nothing is loaded
  };
  const map_case cases[] = {
      {"zorq\\01_dead_capital", "zorq\\01_dead_capital"},
      {"\\\\zorq\\\\\\01_dead_capital\\\\", "zorq\\01_dead_capital"},
      {"  zorq\\b other words", "zorq\\b"},
      {"000", menu_name()},
      {"0000", "0000"},
      {"", ""},
      {"\\\\\\", ""},
      {longest_word, longest_word},
      {long_word, ""},
      {"..\\secret", ""},
      {"zorq\\..\\x", ""},
      {"c:\\x", ""},
      {"/etc/x", ""},
  };
  record("server");
  record("gamepad_preset");
  for (const map_case& c : cases) {
    SCOPED_TRACE(c.args);
    g_calls.clear();
    g_entities = &registry_;
    run("map", c.args.c_str());
    const calls_t expected = c.loaded.empty()
                                 ? calls_t{}
                                 : calls_t{"maploader_mp " + c.loaded, "gamepad_preset",
                                           "loader_execute " + c.loaded + " 0 0 -1"};
    EXPECT_EQ(g_calls, expected);
  }
}

TEST_F(GameFlowCommandsTest, map_makes_a_registry_and_loads_only_on_a_server_without_a_level) {
  struct situation {
    const char* what;
    bool registry;
    bool server;
    bool level;
    bool multiplayer;
    calls_t expected;
  };
  const situation cases[] = {
      {"no registry", false, true, false, false,
       {"maploader_mp zorq\\c", "gamepad_preset", "server", "loader_execute zorq\\c 0 0 -1"}},
      {"level running", true, true, true, false, {"maploader_mp zorq\\c", "gamepad_preset"}},
      {"client registry", true, false, false, false, {"maploader_mp zorq\\c", "gamepad_preset"}},
      {"network game", true, true, false, true, {"maploader_mp zorq\\c", "loader_execute zorq\\c 0 0 -1"}},
  };
  record("server", [this] { g_entities = &registry_; });
  record("gamepad_preset");
  for (const situation& s : cases) {
    SCOPED_TRACE(s.what);
    g_calls.clear();
    g_entities = s.registry ? &registry_ : nullptr;
    registry_.server = s.server;
    g_level = s.level ? &level_ : nullptr;
    engine.multiplayer.store(s.multiplayer ? 1 : 0);
    run("map", "zorq\\c");
    EXPECT_EQ(g_calls, s.expected);
  }
}

TEST_F(GameFlowCommandsTest, change_map_acts_only_on_existing_levels_and_in_a_session_only_for_the_menu) {
  const std::string menu = menu_name();
  struct change_case {
    const char* what;
    std::string args;
    bool multiplayer;
    bool session;
    calls_t expected;
  };
  const change_case cases[] = {
      {"existing level", "zorq\\b", false, false, {"disconnect 1", "map zorq\\b"}},
      {"missing level", "zorq\\none", false, false, {}},
      {"menu by 000", "000", false, false, {"disconnect 1", "map " + menu}},
      {"session without network game", "zorq\\b", false, true, {"disconnect 1", "server 1", "map zorq\\b"}},
      {"network session, other level", "zorq\\b", true, true, {}},
      {"network session, menu level", menu, true, true, {"disconnect 1", "server 1", "map " + menu}},
      {"network game without session", "zorq\\b", true, false, {"disconnect 1", "map zorq\\b"}},
      {"parent folder", "..\\zorq\\b", false, false, {}},
  };
  g_levels = {"zorq\\b", menu, "..\\zorq\\b"};
  record("disconnect");
  record("server");
  record("map");
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls.clear();
    engine.multiplayer.store(c.multiplayer ? 1 : 0);
    net_core::session.store(c.session ? 1 : 0);
    run("change_map", c.args.c_str());
    EXPECT_EQ(g_calls, c.expected);
  }
}

TEST_F(GameFlowCommandsTest, change_map_cl_queues_the_map_text) {
  g_levels = {"zorq\\b"};
  record("disconnect");
  record("map");
  run("change_map_cl", "zorq\\b");
  EXPECT_EQ(g_calls, (calls_t{"disconnect 1"}));
  console()->execute_commit();
  EXPECT_EQ(g_calls, (calls_t{"disconnect 1", "map zorq\\b"}));
}

TEST_F(GameFlowCommandsTest, restart_reloads_the_running_level_and_needs_one) {
  g_levels = {"zorq\\a"};
  record("disconnect");
  record("map");
  run("restart", "");
  EXPECT_TRUE(g_calls.empty());
  g_level = &level_;
  run("restart", "");
  EXPECT_EQ(g_calls, (calls_t{"disconnect 1", "map zorq\\a"}));
}

TEST_F(GameFlowCommandsTest, game_commands_reach_the_game) {
  struct game_case {
    const char* name;
    const char* args;
    calls_t expected;
  };
  const game_case cases[] = {
      {"gamesave", "", {"gamesave auto_save"}},
      {"gamesave", nullptr, {"gamesave auto_save"}},
      {"gamesave", "quick_save_2", {"gamesave quick_save_2"}},
      {"continue", "", {"continue_game"}},
      {"change_map_nl", "zorq\\d", {"on_next_level '' 'zorq\\d'"}},
  };
  for (const game_case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    run(c.name, c.args);
    EXPECT_EQ(g_calls, c.expected);
  }
}

TEST_F(GameFlowCommandsTest, add_save_cb_queues_the_deferred_save_one_millisecond_ahead) {
  engine.timing.timers.check_and_clear();
  engine.timing.game_time_ms = 5000;
  run("add_save_cb", "");
  u_vector<timer_queue::entry> entries;
  engine.timing.timers.snapshot(entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].due, 5001u);
  EXPECT_FALSE(entries[0].cb.empty());
  engine.timing.timers.check_and_clear();
}

TEST_F(GameFlowCommandsTest, return_to_main_menu_sets_the_flag_outside_network_sessions) {
  g_levels = {menu_name()};
  record("disconnect");
  record("server");
  record("map");
  engine.multiplayer.store(1);
  net_core::session.store(1);
  run("return_to_main_menu", "");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(game_.return_to_menu, 0);
  engine.multiplayer.store(0);
  run("return_to_main_menu", "");
  EXPECT_EQ(game_.return_to_menu, 1);
  EXPECT_EQ(g_calls, (calls_t{"disconnect 1", "server 1", "map " + menu_name()}));
}

// gameload with a platform state machine, a session service holding a storage double, and the running level
// "zorq\a" at revision 3.
class GameloadTest : public GameFlowCommandsTest {
 protected:
  void SetUp() override {
    GameFlowCommandsTest::SetUp();
    xbox_state::init();
    game_service::create();
    storage_ = gtl::intrusive_ptr<save_data_manager>(new flow_storage());
    game_service::instance()->set_user(nullptr, storage_);
    g_level = &level_;
    record("gameload");
  }
  void TearDown() override {
    game_service::instance()->set_user(nullptr, nullptr);
    game_service::destroy();
    xbox_state::destroy();
    GameFlowCommandsTest::TearDown();
  }
  flow_storage& storage() { return static_cast<flow_storage&>(*storage_); }

  gtl::intrusive_ptr<save_data_manager> storage_;
};

TEST_F(GameloadTest, outcomes_follow_the_save_level_and_revisions) {
  const std::string failed = "level.signal main_menu_signal_gameload_failed";
  struct load_case {
    const char* what;
    std::string save_level;
    short save_revision;
    int player_only;
    int usable;
    short installed;
    bool storage_failed;
    uint32_t frames;
    int load_result;
    calls_t expected;  // after the command and after the next console commit
  };
  const load_case cases[] = {
      {"good save of the running level", "zorq\\a", 3, 0, 1, 3, false, 0, 1,
       {"loader_execute_QL zorq\\a quick_save_1"}},
      {"save without level", "", -1, 0, 1, 3, false, 0, 1, {"loader_execute_QL zorq\\a quick_save_1"}},
      {"good save of another level", "zorq\\b", 3, 0, 1, 3, false, 0, 1,
       {"loader_execute zorq\\b 1 1 3", "cancel_save", "gameload quick_save_1"}},
      {"load that did not go ahead", "zorq\\b", 3, 0, 1, 3, false, 0, 0, {"loader_execute zorq\\b 1 1 3"}},
      {"player-only save", "zorq\\b", 2, 1, 0, 3, false, 0, 1,
       {"loader_execute zorq\\b 1 1 -2", "cancel_save", "gameload quick_save_1"}},
      {"older revision of the running level", "zorq\\a", 2, 0, 1, 3, false, 0, 1,
       {"loader_execute zorq\\a 1 1 2", "cancel_save", "gameload quick_save_1"}},
      {"bad save of the started running level", "zorq\\a", -1, 0, 0, 3, false, 150, 1,
       {"loader_execute zorq\\a 0 1 -1"}},
      {"bad save before the start trigger", "zorq\\a", -1, 0, 0, 3, false, 50, 1, {}},
      {"missing level", "zorq\\none", 3, 0, 1, 3, false, 0, 1, {"xbox_state.push_state 27", failed}},
      {"newer level revision", "zorq\\b", 4, 0, 1, 3, false, 0, 1, {"xbox_state.push_state 28", failed}},
      {"unknown installed revision", "zorq\\b", -1, 0, 1, -1, false, 0, 1, {"xbox_state.push_state 28", failed}},
      {"failed storage", "zorq\\b", 3, 0, 0, 3, true, 0, 1, {"xbox_state.push_state 3", failed}},
      {"bad save, storage fine", "zorq\\b", 3, 0, 0, 3, false, 0, 1,
       {"loader_execute zorq\\b 1 1 3", "cancel_save", "gameload quick_save_1"}},
  };
  g_levels = {"zorq\\a", "zorq\\b"};
  for (const load_case& c : cases) {
    SCOPED_TRACE(c.what);
    game_.save_level = c.save_level;
    game_.save_revision = c.save_revision;
    game_.save_player_only = c.player_only;
    game_.save_usable = c.usable;
    igame_level::level_revision = c.installed;
    storage().ready.store(1);
    storage().profile_error.store(c.storage_failed ? 1 : 0);
    level_.frame_count = c.frames;
    standins::set_loader_answers({&level_exists, c.load_result});
    g_calls.clear();
    gameload("quick_save_1", "gameload", 1, 0);
    console()->execute_commit();
    calls_t expected = {"check_save quick_save_1 1 0"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(g_calls, expected);
  }
}

TEST_F(GameloadTest, load_kind_follows_the_request_and_the_check) {
  struct kind_case {
    uint8_t before;
    int usable;
    int quick;
    int automatic;
    uint8_t after;
  };
  const kind_case cases[] = {
      {5, 1, 0, 0, 4}, {5, 0, 1, 0, 3}, {0, 0, 1, 0, 6}, {0, 1, 0, 1, 2},
      {0, 1, 1, 0, 1}, {0, 1, 0, 0, 0}, {2, 0, 0, 0, 2}, {1, 1, 0, 1, 1},
  };
  game_.save_level = "zorq\\a";
  game_.save_revision = 3;
  level_.frame_count = 0;  // a bad save of the running level before its start then clears the kind
  for (const kind_case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.before) << " usable " << c.usable);
    game_.save_usable = c.usable;
    engine.load_kind.store(c.before);
    gameload("s", "gameload", c.quick, c.automatic);
    EXPECT_EQ(engine.load_kind.load(), c.usable ? c.after : 0);
  }
  // A failed load clears the kind as well.
  game_.save_level = "zorq\\none";
  game_.save_usable = 1;
  engine.load_kind.store(2);
  gameload("s", "gameload", 0, 1);
  EXPECT_EQ(engine.load_kind.load(), 0);
}

TEST_F(GameloadTest, gameload_command_tells_quick_and_automatic_saves_apart_and_needs_a_level) {
  game_.save_level = "zorq\\a";
  game_.save_revision = 3;
  game_.save_usable = 1;
  cmd_gameload real;  // in place of the recorder; unregisters itself at the end
  console()->command_add(&real);
  const struct {
    const char* args;
    const char* checked;
  } cases[] = {
      {"", "check_save (null) 0 1"},
      {"quick_save_3", "check_save quick_save_3 1 0"},
      {"auto_save", "check_save auto_save 0 1"},
      {"named", "check_save named 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    g_calls.clear();
    run("gameload", c.args);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front(), c.checked);
  }
  g_level = nullptr;
  g_calls.clear();
  run("gameload", "quick_save_3");
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(GameloadTest, gameload_slot_clamps_the_slot_and_ignores_other_saves) {
  game_.save_level = "zorq\\a";
  game_.save_revision = 3;
  game_.save_usable = 1;
  record("config_load");
  record("config_save_exit");
  std::strcpy(console()->user_config_name, "user.cfg");
  struct slot_case {
    const char* args;
    uint16_t slot_before;
    uint16_t slot_after;
    calls_t expected;
  };
  const slot_case cases[] = {
      {"auto_save 300", 0, 255,
       {"game_stats.set_gameslot", "on_profile_changed", "config_load user.cfg", "config_save_exit",
        "check_save auto_save 0 1", "loader_execute_QL zorq\\a auto_save"}},
      {"quick_save -4", 2, 0,
       {"game_stats.set_gameslot", "on_profile_changed", "config_load user.cfg", "config_save_exit",
        "check_save quick_save 1 0", "loader_execute_QL zorq\\a quick_save"}},
      {"auto_save 5", 5, 5, {"check_save auto_save 0 1", "loader_execute_QL zorq\\a auto_save"}},
      {"auto_save", 5, 5, {"check_save auto_save 0 1", "loader_execute_QL zorq\\a auto_save"}},
      {"my_save 3", 0, 0, {}},
      {"", 0, 0, {}},
  };
  for (const slot_case& c : cases) {
    SCOPED_TRACE(c.args);
    g_calls.clear();
    storage().game_slot.store(c.slot_before);
    run("gameload_slot", c.args);
    EXPECT_EQ(g_calls, c.expected);
    EXPECT_EQ(storage().game_slot.load(), c.slot_after);
  }
  g_calls.clear();
  const std::string too_long = "auto_save " + std::string(250, '1');
  run("gameload_slot", too_long.c_str());
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(GameloadTest, new_game_sets_up_the_slot_and_queues_the_video_before_the_level) {
  for (const char* name : {"config_load", "config_save_exit", "net_restore_defaults", "g_game_difficulty", "r_video",
                           "change_map"})
    record(name);
  std::strcpy(console()->user_config_name, "user.cfg");
  xbox_state& platform = *xbox_state::instance();

  platform.slot_select = 1;
  platform.pending_slot = 7;
  platform.pending_difficulty = 255;
  run("new_game", "zorq\\01_start intro_video");
  console()->execute_commit();
  EXPECT_EQ(g_calls, (calls_t{"game_stats.set_gameslot", "net_restore_defaults local", "config_save_exit",
                              "new_game_plus_move_player", "delete_saves 824", "g_game_difficulty 255",
                              "r_video intro_video async", "change_map zorq\\01_start"}));
  EXPECT_EQ(storage().game_slot.load(), 7);
  EXPECT_EQ(platform.pending_slot, -1);

  g_calls.clear();
  storage().has_user_config = 1;
  platform.slot_select = 0;
  platform.pending_difficulty = 2;
  run("new_game", "zorq\\01_start");
  console()->execute_commit();
  EXPECT_EQ(g_calls, (calls_t{"game_stats.set_gameslot", "config_load user.cfg", "new_game_plus_move_player",
                              "delete_saves 824", "g_game_difficulty 2", "change_map zorq\\01_start"}));
  EXPECT_EQ(storage().game_slot.load(), 0);
  EXPECT_EQ(platform.pending_difficulty, 255);

  g_calls.clear();
  run("new_game", "");
  run("new_game", std::string(256, 'x').c_str());
  console()->execute_commit();
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
