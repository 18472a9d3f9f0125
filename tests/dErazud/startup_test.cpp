// Start-up and shutdown over the stand-ins and the real services: the markers, the order of every step, the
// command-line switches and shutdown with parts missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dErazud/config/config_store.h"
#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_particles.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/taskpool/taskpool.h"
#include "dErazud/window/window.h"
#include "engine_fixture.h"
#include "support/command_table_keeper.h"
#include "uCore/compression/crc32.h"
#include "uCore/core/u_core.h"
#include "uCore/log/log.h"
#include "uCore/memory/u_memory.h"
#include "uCore/streaming/streaming_server.h"
#include "uInput/backend/input_manager_posix.h"
#include "uInput/bindings/key_names.h"
#include "uInput/host/host_window.h"

using engine_test::call_log;
using engine_test::pointer_watch;
using engine_test::recording_command;
using engine_test::recording_scope;

namespace {

const std::vector<std::string> k_markers = {
    "derazud-run",       "core-init",        "stable-init", "streamer-init", "engine-create",
    "engine-initialize", "exec-user-script", "window-init", "upgrade_tags",  "input-init",
    "sound_init",        "sound_load",       "render_init", "game_init",     "tracks",
    "hud+menu",          "env+flares"};

// One step of start-up that must come before another.
struct order_rule {
  const char* first;
  const char* then;
};

const order_rule k_startup_rules[] = {
    {"stable-init", "engine_timing.initialize"},
    {"engine_timing.initialize", "game_stats.create"},
    {"game_stats.create", "uai::engine_singleton.instance"},
    {"uai::engine_singleton.instance", "streamer-init"},
    {"engine-create", "sound.reload_languages"},
    {"sound.reload_languages", "engine-initialize"},
    {"engine-initialize", "prepare_oa_tests"},
    {"prepare_oa_tests", "game_service.create"},
    {"game_service.create", "xbox_state.init"},
    {"xbox_state.init", "game_service.initialize"},
    {"game_service.initialize", "net_server.create"},
    {"net_server.create", "cmd:toggle_burner 1."},  // the default configuration store
    {"cmd:toggle_burner 1.", "cmd:r_quality_level 1"},
    {"cmd:r_quality_level 1", "cmd:config_load user.cfg"},
    {"cmd:config_load user.cfg", "exec-user-script"},
    {"exec-user-script", "sound.language"},
    {"sound.language", "window-init"},
    {"window-init", "factory_create"},  // the upgrade-tag manager
    {"factory_create", "upgrade_tags"},
    {"upgrade_tags", "g_input created"},
    {"g_input created", "xbox_state.update_gamepad_mode"},
    {"xbox_state.update_gamepad_mode", "input-init"},
    {"input-init", "sound._initialize"},
    {"sound._initialize", "sound_init"},
    {"sound_init", "sound.load"},
    {"sound.load", "sound_load"},
    {"sound_load", "g_spatial_space created"},
    {"g_spatial_space created", "run_oa_tests"},
    {"run_oa_tests", "render.create"},
    {"render.create", "render_init"},
    {"localization.stable.load", "render_init"},
    {"render_init", "game._construct"},
    {"game._construct", "game_init"},
    {"game_init", "xbox_state.apply_default_settings"},
    {"xbox_state.apply_default_settings", "cmd:keyboard_defaults"},
    {"cmd:keyboard_defaults", "cmd:gamepad_custom_defaults"},
    {"cmd:gamepad_custom_defaults", "subtitle_manager.create"},
    {"subtitle_manager.create", "track_manager.load_tracks"},
    {"track_manager.load_tracks", "tracks"},
    {"tracks", "engine_timing.update"},
    {"tracks", "game.on_app_start"},
    {"game.on_app_start", "xbox_state.init_post_version_chooser"},
};

// The commands start-up runs at once, recorded.
struct startup_commands {
  recording_command quality{"r_quality_level"};
  recording_command config_load{"config_load"};
  recording_command keyboard{"keyboard_defaults"};
  recording_command gamepad{"gamepad_custom_defaults"};
  recording_command shared_default{"toggle_burner"};  // the last of the shared defaults
  startup_commands() {
    for (uconsole::command* c :
         {static_cast<uconsole::command*>(&quality), static_cast<uconsole::command*>(&config_load),
          static_cast<uconsole::command*>(&keyboard), static_cast<uconsole::command*>(&gamepad),
          static_cast<uconsole::command*>(&shared_default)})
      console()->command_add(c);
  }
};

// The services that no longer report their calls, seen through their effects: the input manager and the spatial
// database appear and go, and the default configuration's snapshot of the user settings is taken (a new snapshot,
// kept alive here so that a new one cannot reuse the old one's address).
class service_watch {
 public:
  service_watch()
      : input_("g_input", [] { return static_cast<const void*>(g_input); }),
        spatial_("g_spatial_space", [] { return static_cast<const void*>(g_spatial_space); }),
        snapshot_(user_config_default.snapshot()) {}
  void check(std::vector<std::string>& out) {
    input_.check(out);
    spatial_.check(out);
    gtl::intrusive_ptr<vfs::istorage> now = user_config_default.snapshot();
    if (now && now.get() != snapshot_.get()) out.push_back("config snapshot taken");
    snapshot_ = now;
  }

 private:
  pointer_watch input_;
  pointer_watch spatial_;
  gtl::intrusive_ptr<vfs::istorage> snapshot_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_application_must_quit.store(0);
    engine.window.ready = 1;
  }
  void TearDown() override {
    call_log::instance().set_watcher(nullptr);
    kept_.restore();
  }
  void watch_services() {
    auto w = std::make_shared<service_watch>();
    call_log::instance().set_watcher([w](std::vector<std::string>& out) { w->check(out); });
  }
  engine_test::global_state_keeper kept_;
  recording_scope recording_;
};

TEST_F(StartupTest, MarkersComeInOrderAndReachTheLog) {
  ASSERT_TRUE(derazud_initialize());
  derazud_destroy();
  EXPECT_EQ(call_log::instance().only(k_markers), k_markers);
  EXPECT_STREQ(engine.startup_step, "env+flares");

  // Every marker is a log line, in the same order.
  std::vector<std::string> logged;
  log_lock();
  const u_vector32<str_shared>& lines = log_file();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = lines[i].c_str() ? lines[i].c_str() : "";
    if (line.rfind("startup: ", 0) == 0) logged.push_back(line.substr(9, line.find(" +") - 9));
  }
  log_unlock();
  ASSERT_GE(logged.size(), k_markers.size());
  EXPECT_EQ(std::vector<std::string>(logged.end() - k_markers.size(), logged.end()), k_markers);
}

TEST_F(StartupTest, StartUpCallsEveryServiceInOrder) {
  startup_commands commands;
  ASSERT_EQ(g_input, nullptr);
  ASSERT_EQ(g_spatial_space, nullptr);
  watch_services();
  ASSERT_TRUE(derazud_initialize());
  call_log::instance().set_watcher(nullptr);
  // The engine's input manager is the platform one.
  ASSERT_NE(g_input, nullptr);
  EXPECT_EQ(g_input, static_cast<uinput::manager*>(uinput::input_mgr));
  ASSERT_NE(g_spatial_space, nullptr);
  const std::vector<std::string> calls = call_log::instance().calls();
  derazud_destroy();

  // The libraries start in a fixed order, between the streaming server and the engine's creation mark.
  const std::vector<std::string> libraries = {"riduraz_libinit", "uparticles_libinit", "usound_libinit",
                                              "uskeleton_libinit", "ugame_libinit"};
  EXPECT_EQ(call_log::only_of(calls, libraries), libraries);
  engine_test::expect_before(calls, "streamer-init", libraries.front());
  engine_test::expect_before(calls, libraries.back(), "engine-create");
  // Every other step is held between the markers around it and after the steps it relies on.
  for (const order_rule& r : k_startup_rules) engine_test::expect_before(calls, r.first, r.then);
}

// Start-up hands the input manager the engine's quit request: the system's quit keys queue "quit" for the next commit.
TEST_F(StartupTest, StartUpHandsTheQuitKeysToTheConsole) {
  recording_command quit("quit");
  recording_command map("map");  // the menu level that start-up queues is only recorded
  console()->command_add(&quit);
  console()->command_add(&map);
  ASSERT_TRUE(derazud_initialize());
  ASSERT_NE(uinput::input_mgr, nullptr);
  console()->execute_commit();
  EXPECT_EQ(call_log::instance().count("cmd:quit"), 0u);
  uinput::input_mgr->process_kbd(uinput::keys::kLWIN, true, 0);
  uinput::input_mgr->process_kbd(uinput::keys::kQ, true, 0);
  EXPECT_EQ(call_log::instance().count("cmd:quit"), 0u);  // queued, not run
  console()->execute_commit();
  EXPECT_EQ(call_log::instance().count("cmd:quit"), 1u);
  derazud_destroy();
}

// The engine's own entity kinds are made through the object factory by their class names.
TEST_F(StartupTest, StartUpRegistersTheEngineEntityKinds) {
  ASSERT_TRUE(derazud_initialize());
  struct kind {
    const char* name;
    bool (*is)(uobject&);
  };
  const kind kinds[] = {
      {"EFFECT", [](uobject& e) { return e.dcast_uobject_effect() != nullptr; }},
      {"EFFECTM", [](uobject& e) { return e.dcast_uobject_effect_mleaf() != nullptr; }},
      {"PARTICLES", [](uobject& e) { return e.dcast_uobject_particles() != nullptr; }},
      {"MODIFIER", [](uobject& e) { return dynamic_cast<uobject_particles_modifier*>(&e) != nullptr; }},
      {"STATICPROP", [](uobject& e) { return e.dcast_uobject_static() != nullptr; }},
      {"STATICPROP_BREAKABLE", [](uobject& e) { return e.dcast_uobject_static_breakable() != nullptr; }},
      {"STATICPROP_MOVABLE", [](uobject& e) { return e.dcast_uobject_static_movable() != nullptr; }},
      {"STATICPROP_AUX_EFFECT", [](uobject& e) { return e.dcast_uobject_static_aux_effect() != nullptr; }},
      {"PROXY", [](uobject& e) { return e.dcast_uobject_proxy() != nullptr; }},
      {"O_BASEZONE", [](uobject& e) { return e.dcast_uobject_zone() != nullptr; }},
      {"WEB_ZONE", [](uobject& e) { return e.dcast_uobject_zone() != nullptr; }},
      {"BUSH_ZONE", [](uobject& e) { return e.dcast_uobject_zone() != nullptr; }},
      {"HEAP_ZONE", [](uobject& e) { return e.dcast_uobject_zone() != nullptr; }},
      {"O_AIPOINT", [](uobject& e) { return e.dcast_uobject_aipoint() != nullptr; }},
      {"O_INTEREST", [](uobject& e) { return e.dcast_uobject_interest() != nullptr; }},
      {"VISUALSCRIPT", [](uobject& e) { return e.dcast_uobject_vs() != nullptr; }},
      {"O_HELPERTEXT", [](uobject& e) { return e.dcast_text_helper() != nullptr && !e.dcast_text_helper_counter(); }},
      {"O_HELPERTEXT_COUNTER", [](uobject& e) { return e.dcast_text_helper_counter() != nullptr; }},
  };
  for (const kind& k : kinds) {
    obj_manager_base* manager = obj_factory_find(obj_factory(), u_identifier(k.name));
    ASSERT_NE(manager, nullptr) << k.name;
    gtl::intrusive_ptr<uobject> made(static_cast<uobject*>(manager->create(nullptr)));
    ASSERT_TRUE(made) << k.name;
    EXPECT_TRUE(k.is(*made)) << k.name;
  }
  derazud_destroy();
}

TEST_F(StartupTest, StartUpLeavesTheEngineReadyForFrames) {
  ASSERT_TRUE(derazud_initialize());
  EXPECT_EQ(engine.engine_state.load(), static_cast<uint32_t>(es_startup));
  EXPECT_EQ(engine.initialized.load(), 1);
  EXPECT_NE(g_streamer, nullptr);
  EXPECT_NE(g_game, nullptr);
  EXPECT_EQ(engine.worker_pool.worker_count(), engine.workers_started);
  engine.run_primary();  // one frame: the secondary thread has run it
  EXPECT_NE(tid_secondary.load(), pthread_t{});
  EXPECT_NE(tid_secondary.load(), pthread_self());
  EXPECT_EQ(tid_primary, pthread_self());
  EXPECT_STREQ(console()->user_config_name, "user.cfg");
  EXPECT_STREQ(console()->profile_config_name, "profile.cfg");
  derazud_destroy();
  EXPECT_EQ(engine.initialized.load(), 0);
  EXPECT_EQ(g_streamer, nullptr);
  EXPECT_EQ(g_game, nullptr);
  EXPECT_EQ(obj_factory().size(), 0u);
  EXPECT_EQ(engine.factory_create, nullptr);
  EXPECT_EQ(engine.worker_pool.stopped_count(), engine.worker_pool.worker_count());
}

TEST_F(StartupTest, ShutdownRunsInReverseOrder) {
  ASSERT_TRUE(derazud_initialize());
  ASSERT_NE(g_input, nullptr);
  ASSERT_NE(g_spatial_space, nullptr);
  // A request waiting in the entity scheduler; shutdown's release of the scheduler drops it.
  gtl::intrusive_ptr<uobject> waiting(new uobject_t<uobject, 1, 0u>());
  waiting->dbase = nullptr;  // it outlives the database, which a level's entities never do
  engine.scheduler.run_at_realtime(centityscheduler::entity_ptr(waiting.get()));
  ASSERT_EQ(engine.scheduler.realtime_requests.size(), 1u);
  auto w = std::make_shared<service_watch>();
  auto scheduler_watch = std::make_shared<pointer_watch>("scheduler requests", [] {
    threading::scoped_lock<threading::spin_lock> guard(engine.scheduler.list_lock);
    return static_cast<const void*>(engine.scheduler.realtime_requests.size() ? &engine.scheduler : nullptr);
  });
  call_log::instance().set_watcher([w, scheduler_watch](std::vector<std::string>& out) {
    w->check(out);
    scheduler_watch->check(out);
  });
  call_log::instance().clear();
  derazud_destroy();
  call_log::instance().set_watcher(nullptr);
  const std::vector<std::string> expected = {
      "game.on_app_end",           "game_stats.terminate",     "game._destruct",
      "umainmenu.destroy",         "subtitle_manager.destroy", "xbox_state.destroy",
      "game_service.destroy",      "g_input gone",             "coloranim_library.unload",
      "track_manager.clear_cache", "scheduler requests gone",  "render.destroy",
      "g_spatial_space gone",      "sound._destroy",           "system_message.destroy",
      "storage_icon.destroy",      "game_stats.stop",          "localization.stable.destroyed"};
  EXPECT_EQ(call_log::instance().only(expected), expected);
  // Gone for good: the platform manager with the engine's pointer, the database, the scheduler's lists.
  EXPECT_EQ(g_input, nullptr);
  EXPECT_EQ(uinput::input_mgr, nullptr);
  EXPECT_EQ(g_spatial_space, nullptr);
  EXPECT_EQ(engine.scheduler.realtime_requests.size(), 0u);
  EXPECT_EQ(engine.scheduler.schedule.size(), 0u);
  EXPECT_EQ(engine.scheduler.incoming.size(), 0u);
}

// A registry whose deletion is seen.
class recording_registry final : public entities_core {
 public:
  ~recording_registry() override { call_log::instance().add("registry.deleted"); }
  void update_output() override {}
  void e_garbage_collect(int) override {}
};

TEST_F(StartupTest, ShutdownDeletesTheRegistryAndSkipsWhatIsAbsent) {
  ASSERT_TRUE(derazud_initialize());
  g_entities = new recording_registry();
  // The game object (ended as a game ends, giving back its HUD and flares) and the streaming server are gone before
  // shutdown.
  g_game->on_app_end();
  delete g_game;
  ASSERT_EQ(g_game, nullptr);
  streaming::server* server = g_streamer;
  g_streamer = nullptr;
  server->destroy();
  server->~server();
  memory()->main_realloc(server, 0, alignof(streaming::server), "streaming::server", false);

  call_log::instance().clear();
  derazud_destroy();
  EXPECT_EQ(g_entities, nullptr);
  EXPECT_EQ(call_log::instance().count("registry.deleted"), 1u);
  EXPECT_EQ(call_log::instance().count("game.on_app_end"), 0u);
  EXPECT_EQ(call_log::instance().count("game._destruct"), 0u);
  EXPECT_EQ(call_log::instance().count("localization.stable.destroyed"), 1u);  // shutdown ran to its end
}

launcher_window_rec* no_window(const char*, int, int, int, int, bool) { return nullptr; }

TEST_F(StartupTest, WindowThatCannotOpenStopsStartUpAndShutsDownCleanly) {
  engine.window.destroy();
  g_host_shell.create_window = &no_window;
  const bool started = derazud_initialize();
  g_host_shell.create_window = nullptr;
  EXPECT_FALSE(started);
  derazud_destroy();
  const std::vector<std::string> calls = call_log::instance().calls();
  auto seen = [&](const char* name) { return std::find(calls.begin(), calls.end(), name) != calls.end(); };
  EXPECT_FALSE(seen("render.create"));
  EXPECT_FALSE(seen("render.destroy"));
  EXPECT_FALSE(seen("sound._destroy"));
  EXPECT_FALSE(seen("game.on_app_end"));
  EXPECT_TRUE(seen("game_stats.stop"));  // shutdown ran to its end
  EXPECT_EQ(g_streamer, nullptr);
  EXPECT_EQ(engine.worker_pool.stopped_count(), engine.worker_pool.worker_count());
}

// ---- the command line ----

struct command_line_case {
  const char* name;
  const char* params;
  bool benchmark;
  std::vector<std::string> queued;  // the commands the next console commit runs, in order
};

class CommandLineTest : public ::testing::TestWithParam<command_line_case> {
 protected:
  test_support::command_table_keeper kept_commands_;  // first: outlives the doubles

  void SetUp() override { core._initialize("KovexFendra", "", 0, 1); }
  void TearDown() override {
    g_benchmark.store(0);
    core._destroy(0, true);
  }
  recording_scope recording_;
};

TEST_P(CommandLineTest, QueuesTheSwitchesText) {
  const command_line_case& c = GetParam();
  recording_command map("map");
  recording_command server("server");
  console()->command_add(&map);
  console()->command_add(&server);
  g_benchmark.store(c.benchmark ? 1 : 0);
  process_command_line(c.params);
  EXPECT_TRUE(engine_test::commands_of(call_log::instance().calls()).empty());  // nothing runs before the commit
  console()->execute_commit();
  EXPECT_EQ(engine_test::commands_of(call_log::instance().calls()), c.queued);
  console()->command_remove(&map);
  console()->command_remove(&server);
}

const command_line_case k_command_lines[] = {
    {"neither", "/bin/kovexfendra -logflush ", false, {"cmd:map zorq\\000"}},
    {"map", "/bin/kovexfendra -map level_a ", false, {"cmd:map level_a"}},
    {"both_map_first",
     "/bin/kovexfendra -server 10.0.0.2 -map level_b ",
     false,
     {"cmd:map level_b", "cmd:server 10.0.0.2 -map level_b"}},
    {"benchmark", "/bin/kovexfendra -benchmark -bench_runs 2 ", true, {}},
    {"benchmark_map", "/bin/kovexfendra -benchmark -map level_c ", true, {"cmd:map level_c"}},
    // the text travels literally: a ';' ends the console text there
    {"semicolon", "/bin/kovexfendra -map level_d;quit ", false, {"cmd:map level_d"}},
};

INSTANTIATE_TEST_SUITE_P(Switches, CommandLineTest, ::testing::ValuesIn(k_command_lines),
                         [](const ::testing::TestParamInfo<command_line_case>& info) {
                           return std::string(info.param.name);
                         });

struct switch_case {
  const char* params;
  bool benchmark;
  uint32_t quit_after;
};

TEST(StartupSwitches, BenchmarkModeAndQuitAfterFrames) {
  const switch_case cases[] = {
      {"/bin/kf -benchmark ", true, 0},
      {"/bin/kf \"-benchmark\" ", true, 0},
      {"/bin/kf -openautomate x ", true, 0},
      {"/bin/kf \"-openautomate\" ", true, 0},
      {"/bin/kf -benchmarks ", false, 0},
      {"/bin/kf-benchmark ", false, 0},
      {"/bin/kf -bench_runs 2 ", false, 0},
      {"", false, 0},
      {"/bin/kf -quit_after_frames 30 ", false, 30},
      {"/bin/kf -quit_after_frames 1 -benchmark ", true, 1},
      {"/bin/kf -quit_after_frames 0 ", false, 0},
      {"/bin/kf -quit_after_frames -5 ", false, 0},
      {"/bin/kf -quit_after_frames 12abc ", false, 0},
      {"/bin/kf -quit_after_frames 99999999999 ", false, 0},
      {"/bin/kf -quit_after_frames ", false, 0},
  };
  for (const switch_case& c : cases) {
    EXPECT_EQ(benchmark_requested(c.params), c.benchmark) << c.params;
    EXPECT_EQ(quit_after_frames_requested(c.params), c.quit_after) << c.params;
  }
  EXPECT_FALSE(benchmark_requested(nullptr));
  EXPECT_EQ(quit_after_frames_requested(nullptr), 0u);
}

}  // namespace
