// Start-up and shutdown: the fixed order in which every library and manager comes up and goes down around the engine.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dErazud/benchmark/benchmark_runner.h"
#include "dErazud/config/config_store.h"
#include "dErazud/console/console.h"
#include "dErazud/engine/engine_parts.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/environment.h"
#include "dErazud/game/igame.h"
#include "dErazud/localization/subtitle_manager.h"
#include "dErazud/menu/main_menu.h"
#include "dErazud/network/network.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/session/game_session.h"
#include "rIduraz/interface/render_server.h"
#include "uAI/interface/engine_singleton.h"
#include "uCollision/spatial/spatial_db.h"
#include "uCore/compression/crc32.h"
#include "uCore/core/command_line.h"
#include "uCore/core/u_core.h"
#include "uCore/core/u_platform.h"
#include "uCore/log/log.h"
#include "uCore/memory/u_memory.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/vfs/os_file.h"
#include "uGame/interface/game_factory.h"
#include "uInput/manager/input_manager.h"
#include "uParticles/interface/particle_manager.h"
#include "uSkeleton/interface/skeleton_manager.h"
#include "uSound/interface/sound_manager.h"

namespace {

// How far start-up got, so that shutdown after a start-up that stopped early takes down only what came up. Main
// thread only.
struct startup_progress_rec {
  bool sound_initialized = false;
  bool renderer_created = false;
};
startup_progress_rec g_progress;

// Deletes every manager of a factory table and frees the table.
void empty_factory(obj_factory_table& table) {
  for (size_t i = 0; i < table.size(); ++i) {
    delete table[i].manager;
    table[i].manager = nullptr;
  }
  table.release();
}

void start_streaming() {
  void* block = memory()->main_realloc(nullptr, sizeof(streaming::server), alignof(streaming::server),
                                       "streaming::server", false);
  if (!block) {
    slog("engine: no memory for the streaming server; content streaming is off");
    return;
  }
  g_streamer = new (block) streaming::server();
  g_streamer->initialize();
}

void stop_streaming() {
  streaming::server* server = g_streamer;
  if (!server) return;
  server->destroy();
  g_streamer = nullptr;
  server->~server();
  memory()->main_realloc(server, 0, alignof(streaming::server), "streaming::server", false);
}

}  // namespace

bool benchmark_requested(const char* params) {
  if (!params) return false;
  static const char* const switches[] = {" -openautomate ", " \"-openautomate\" ", " -benchmark ", " \"-benchmark\" "};
  for (const char* s : switches)
    if (std::strstr(params, s)) return true;
  return false;
}

uint32_t quit_after_frames_requested(const char* params) {
  static const char option[] = "-quit_after_frames ";
  if (!params || !std::strstr(params, option)) return 0;
  char word[32];
  u_command_line::option_word(params, option, word, sizeof(word));
  char* end = nullptr;
  errno = 0;
  const unsigned long long frames = word[0] >= '0' && word[0] <= '9' ? std::strtoull(word, &end, 10) : 0;
  if (!end || *end != 0 || errno != 0 || frames == 0 || frames > 0xFFFFFFFFull) {
    slog("engine: -quit_after_frames needs a frame count from 1 to 4294967295; the switch is ignored");
    return 0;
  }
  return static_cast<uint32_t>(frames);
}

// ---- the engine's own start and end ----

void cengine::create() {
  multiplayer.store(0, std::memory_order_relaxed);
  uai::engine_singleton::instance();
  start_streaming();
  loader_log("streamer-init");
  riduraz_libinit();
  uparticles_libinit();
  usound_libinit();
  uskeleton_libinit();
  ugame_libinit();
  factory_create = &::factory_create;
  factory_destroy = &::factory_destroy;
  loader_log("engine-create");
}

void cengine::initialize() {
  init_languages();
  initialized.store(1, std::memory_order_release);
}

void cengine::destroy() {
  sys_message.destroy();
  storage.destroy();
  initialized.store(0, std::memory_order_release);
  game_stats::stop();
  factory_create = nullptr;
  factory_destroy = nullptr;
  stop_streaming();
  close_config();
}

// ---- start-up ----

bool derazud_initialize() {
  engine.read_time = vfs::rtime.load(std::memory_order_relaxed);
  engine.loader_log("derazud-run");
  engine.engine_state.store(es_startup, std::memory_order_release);
  g_benchmark.store(benchmark_requested(u_core::params()) ? 1 : 0, std::memory_order_relaxed);
  global_init_timer = u_platform::tick_count();
  g_progress = startup_progress_rec{};

  core._initialize("KovexFendra", "", 0, 1);
  {
    u_vector32<str_shared> lines;
    core.get_dbg_log_info(0, false, &lines);
    for (size_t i = 0; i < lines.size(); ++i) add_one(lines[i].c_str());
  }
  engine.loader_log("core-init");
  engine.stable.initialize();
  engine.loader_log("stable-init");
  engine.timing.initialize();
  game_stats::create();
  engine.create();
  engine.initialize();
  engine.loader_log("engine-initialize");
  engine.prepare_oa_tests();
  return entrypoint_initialize();
}

bool entrypoint_initialize() {
  uconsole::server_impl* con = console();
  std::snprintf(con->user_config_name, sizeof(con->user_config_name), "%s", "user.cfg");
  std::snprintf(con->profile_config_name, sizeof(con->profile_config_name), "%s", "profile.cfg");

  engine.workers_started =
      engine.worker_pool.start_workers(threading::taskpool_worker_count(platform.processor_count()));

  game_service::create();
  xbox_state::init();
  if (!engine.window.initialize(0, 0, false, nullptr, nullptr)) {
    slog("engine: the main window could not be opened; the engine shuts down");
    return false;
  }
  if (game_service* session = game_service::instance()) session->initialize();
  net_server::create();
  config_default_init();

  con->execute_text("r_quality_level 1");
  con->execute("config_load %s", con->user_config_name);
  engine.loader_log("exec-user-script");
  engine.apply_system_language();
  engine.loader_log("window-init");

  const int create_argument = -1;
  if (engine.factory_create) engine.factory_create(u_identifier("UPGRADE_TAGS"), &create_argument);
  engine.loader_log("upgrade_tags");

  const char* params = u_core::params();
  uinput::configuration input_config{{1, 1, 1, static_cast<uint8_t>(std::strstr(params, "-i") ? 0 : 1)}};
  g_input = uinput::create(&input_config);
  if (g_input) {
    g_input->init_mouse_reacquire(fastdelegate::FastDelegate<void()>(&on_mouse_reacquire));
    g_input->init_quit_request(fastdelegate::FastDelegate<void()>(&windows_quit));
    g_input->update(nullptr);
  }
  xbox_state::update_gamepad_mode();
  engine.loader_log("input-init");

  if (g_sound) {
    usound::configuration sound_config{{64, 48, 56}, 0.001f};
    g_sound->_initialize(&sound_config);
    g_progress.sound_initialized = true;
    engine.loader_log("sound_init");
    g_sound->load();
  } else {
    engine.loader_log("sound_init");
  }
  engine.loader_log("sound_load");

  g_spatial_space = database_create();
  engine.run_oa_tests();
  if (g_render) {
    g_render->create();
    g_progress.renderer_created = true;
  }
  engine.loader_log("render_init");

  if (engine.factory_create) engine.factory_create(u_identifier("G_PERSIS"), &create_argument);
  engine.loader_log("game_init");

  xbox_state::apply_default_settings();
  con->execute_text("keyboard_defaults");
  con->execute_text("gamepad_custom_defaults");
  subtitle_manager::create();
  track_manager::load_tracks();
  engine.loader_log("tracks");

  engine.quit_after_frames = quit_after_frames_requested(params);
  engine.run_prepare();
  xbox_state::init_post_version_chooser();
  process_command_line(params);
  return true;
}

void process_command_line(const char* params) {
  if (!params) params = "";
  const char* server = std::strstr(params, "-server ");
  const char* map = std::strstr(params, "-map ");
  uconsole::server_impl* con = console();
  if (!server && !map && g_benchmark.load(std::memory_order_relaxed) == 0)
    con->execute_deferred("map %s", core.menu_level().c_str());
  // The rest of the line from the letter after the hyphen is console text, handed over as it stands.
  if (map) con->execute_deferred_text(map + 1);
  if (server) con->execute_deferred_text(server + 1);
}

// ---- shutdown ----

void derazud_destroy() {
  engine.run_unprepare();

  if (entities_core* registry = g_entities) {
    g_entities = nullptr;
    delete registry;
  }
  if (g_render && g_progress.renderer_created && g_render->is_video_playing()) g_render->stop_video(false);
  if (igame* game = g_game) {
    g_game = nullptr;
    game->_destruct();
    delete game;
  }

  umainmenu::destroy();
  subtitle_manager::destroy();
  xbox_state::destroy();
  game_service::destroy();
  if (g_input) {
    uinput::destroy();
    g_input = nullptr;
  }
  coloranim_lib().unload();
  empty_factory(obj_factory());
  empty_factory(vs_object_factory());
  track_manager::clear_cache();
  log_clear_callbacks();
  engine.scheduler.destroy();
  uconsole::release_render_resources();

  if (g_render && g_progress.renderer_created) g_render->destroy();
  g_progress.renderer_created = false;
  database_destroy(&g_spatial_space);
  if (g_sound && g_progress.sound_initialized) g_sound->_destroy();
  g_progress.sound_initialized = false;

  engine.destroy();
  uconsole::destroy();
  engine.stable.destroy();
  core._destroy(0, true);
}

int derazud_run() {
  const bool started = derazud_initialize();
  if (started) engine.run();
  derazud_destroy();
  return started ? benchmark::exit_status() : 1;
}

void windows_quit() { console()->execute_deferred_text("quit"); }

void on_mouse_reacquire() {
  if (g_game && g_game->hud) g_game->hud->on_mouse_reacquired();
}
