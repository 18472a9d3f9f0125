#include "dErazud/engine/engine.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine_parts.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/environment.h"
#include "dErazud/game/igame.h"
#include "dErazud/menu/main_menu.h"
#include "dErazud/network/network.h"
#include "dErazud/object/uobject.h"
#include "dErazud/session/game_session.h"
#include "rIduraz/interface/render_server.h"
#include "uCollision/spatial/spatial_db.h"
#include "uCore/core/u_core.h"
#include "uCore/log/log.h"
#include "uCore/memory/u_memory.h"
#include "uCore/streaming/streaming_server.h"
#include "uInput/host/host_window.h"
#include "uInput/manager/input_manager.h"
#include "uParticles/interface/particle_manager.h"
#include "uPhysics/interface/physics_world.h"
#include "uSound/interface/sound_manager.h"

namespace {
cengine::parts g_engine_parts;  // made before the engine and destroyed after it
}  // namespace

cengine engine(g_engine_parts);

std::atomic<uint8_t> g_application_must_quit{0};
std::atomic<uint32_t> g_benchmark{0};
uint64_t global_init_timer = 0;
pthread_t tid_primary = 0;
std::atomic<pthread_t> tid_secondary{0};
std::atomic<uint32_t> serial_spatial_commit_inprogress{0};
int g_statsflags = 0x20000;
int g_commonflags = 0x300000;

namespace {

uconsole::c_int g_display_timing_pacing("ggp_display_timing_pacing", 1, 0, 1);
uconsole::c_int g_display_timing_dbg("ggp_display_timing_dbg", 0, 0, 1000);
uconsole::c_int g_dbg_time("dbg_time", 0, 0, 1);
uconsole::c_int g_minimum_input_latency_state("use_minimum_input_latency_state", 1, 0, 1);

int relaxed_load(int& word) { return std::atomic_ref<int>(word).load(std::memory_order_relaxed); }

// Commits the spatial database (a worker task of the serial part).
void serial_spatial_commit() {
  if (g_spatial_space) g_spatial_space->commit();
  serial_spatial_commit_inprogress.fetch_sub(1, std::memory_order_acq_rel);
}

// The particle system's frame (a worker task queued after the serial part).
void particles_task() {
  uparticles::manager* particles = g_particles;
  if (!particles) return;
  const uparticles::camera_rec& camera = particles->camera();
  const env_wind_rec wind = env_current_wind();
  const int stats = relaxed_load(g_statsflags);
  const bool gather = (stats & 0x600) != 0 && (stats & 1) != 0;
  particles->update(camera.view, camera.position, camera.direction, wind.direction, wind.strength, engine.timing.step,
                    engine.timing.game_time, gather);
}

// Waits for the secondary's frame, helping the worker pool.
void help_until(threading::semaphore& signal, threading::engine_taskpool& pool) {
  while (!signal.trywait(0)) pool.execute_or_yield(0);
}

// The two messages of the shader-compilation progress.
const str_shared& shader_message_loading() {
  static const str_shared text(
      "Calculating Shaders, this may take a few moments depending on hardware. <shader_compilation_progress>%");
  return text;
}
const str_shared& shader_message_effects() {
  static const str_shared text("effects_compilation_progress");
  return text;
}

}  // namespace

void wait_mtrpc_completion() {
  threading::engine_taskpool& pool = engine.worker_pool;
  for (int quiet_checks = 0; quiet_checks < 2;) {
    // The lock is taken only when the pool looks quiet without it, so a busy pool is helped, not contended.
    const bool looks_quiet = pool.priority_count() == 0 && pool.normal_count() == 0 && pool.running_count() == 0;
    if (looks_quiet && pool.idle()) {
      ++quiet_checks;
    } else {
      quiet_checks = 0;
      pool.execute_or_yield(0);
    }
  }
}

void thread_secondary(void* engine_object) {
  tid_secondary.store(pthread_self(), std::memory_order_release);
  static_cast<cengine*>(engine_object)->secondary_loop();
}

cengine::cengine(parts& p)
    : window(p.window),
      scheduler(p.scheduler),
      timing(p.timing),
      camera(p.camera),
      material_factory(p.material_factory),
      sys_message(p.sys_message),
      popup(p.popup),
      storage(p.storage),
      worker_pool(p.worker_pool),
      primary_pool(p.primary_pool) {
  key_pressed.store(0, std::memory_order_relaxed);
}

cengine::~cengine() = default;

// ---- the frame ----

void cengine::run() {
  while (!g_application_must_quit.load(std::memory_order_acquire)) run_primary();
}

void cengine::run_prepare() {
  char short_name[16];
  std::strncpy(short_name, primary_thread_name, sizeof(short_name) - 1);
  short_name[sizeof(short_name) - 1] = 0;
  pthread_setname_np(pthread_self(), short_name);
  tid_primary = pthread_self();
  timing.update();
  secondary_quit.store(0, std::memory_order_relaxed);
  secondary_idle.store(1, std::memory_order_relaxed);
  secondary_running_ = threading::spawn(0, threading::thread_entry(&thread_secondary), secondary_thread_name,
                                        threading::spawn_stack_size, this) != 0;
  if (!secondary_running_) slog("engine: the secondary thread could not be started; frames run its work inline");
  if (g_game) g_game->on_app_start();
  xmem_enable();
}

void cengine::run_unprepare() {
  if (g_game) g_game->on_app_end();
  game_stats::terminate();
  while (primary_pool.execute_nrm()) {
  }
  worker_pool.stop_workers();
  if (secondary_running_) {
    secondary_quit.store(1, std::memory_order_release);
    secondary_wake.signal();
    while (secondary_quit.load(std::memory_order_acquire) != 0) threading::yield(0);
    secondary_running_ = false;
  }
}

void cengine::secondary_loop() {
  for (;;) {
    help_until(secondary_wake, worker_pool);
    if (secondary_quit.load(std::memory_order_acquire) != 0) {
      secondary_quit.store(0, std::memory_order_release);  // the last touch of the engine by this thread
      return;
    }
    secondary_frame();
    secondary_done.signal();
  }
}

void cengine::secondary_frame() {
  if (run_state_request.exchange(0, std::memory_order_acq_rel) != 0) {
    engine_state.store(es_running, std::memory_order_release);
    load_kind.store(0, std::memory_order_relaxed);
  }
  switch (engine_state.load(std::memory_order_acquire)) {
    case es_loading:
      loader_secondary();
      break;
    case es_quick_loading:
      loader_secondary_QL();
      break;
    default:
      run_secondary();
      break;
  }
  wait_mtrpc_completion();
}

void cengine::run_primary() {
  if (!initialized.load(std::memory_order_acquire)) {
    threading::yield(1);
    return;
  }
  run_serial();

  secondary_idle.store(0, std::memory_order_release);
  if (secondary_running_) secondary_wake.signal();
  worker_pool.add(threading::task(&particles_task));

  const bool active = window.ready != 0;
  if (multiplayer.load(std::memory_order_relaxed) != 0 || active) {
    if (g_render) g_render->render(0);
  } else {
    if (g_streamer) g_streamer->commit(2);
    if (g_level) {
      if (uobject* controlled = g_level->control_entity()) {
        const uint32_t frame = frame_number.load(std::memory_order_relaxed);
        if (controlled->analyzed_frame != frame) {
          controlled->analyzed_frame_prev = controlled->analyzed_frame;
          controlled->analyzed_frame = frame;
        }
      }
    }
  }
  scheduler.commit_sync();
  if (g_render) g_render->update_viewentity(true);
  wait_mtrpc_completion();

  if (secondary_running_)
    help_until(secondary_done, worker_pool);
  else
    secondary_frame();  // no secondary thread: its frame runs here, in the same order

  if (g_game) g_game->on_draw_end();
  wait_mtrpc_completion();
  secondary_idle.store(1, std::memory_order_release);
  if (multiplayer.load(std::memory_order_relaxed) != 0) net_core::update_net_input();
  if (!window.ready) threading::yield(1);
  bool running = true;
  host::process_event(&running);
  host::update_view(&running);

  if (quit_after_frames != 0 && frame_number.load(std::memory_order_relaxed) == quit_after_frames)
    console()->execute_deferred_text("quit");
}

void cengine::waiter(iwaiter* w, const char*) {
  iwaiter* const old = current_waiter;
  current_waiter = nullptr;
  if (old) old->stop();
  if (w) w->start();
  current_waiter = w;
}

void cengine::run_serial() {
  serial_spatial_commit_inprogress.fetch_add(1, std::memory_order_acq_rel);
  worker_pool.add(threading::task(&serial_spatial_commit));
  if (g_ph_world) g_ph_world->wait_serial_part();
  while (primary_pool.execute_nrm()) {
  }
  frame_number.fetch_add(1, std::memory_order_relaxed);
  if (net_server* lobby = net_server::instance()) lobby->update();
  if (game_service* session = game_service::instance()) session->update();
  shader_progress.update();
  xbox_state::update();
  storage.update();

  update_language();
  stable.check_new_stable();

  console()->execute_commit();
  if (!(g_render && g_render->is_video_async())) timing.update();
  while (serial_spatial_commit_inprogress.load(std::memory_order_acquire) != 0) worker_pool.execute_or_yield(0);
  if (g_game) g_game->on_serial();
  if (serial_input()) {
    if (g_input) g_input->update(nullptr);
    if (g_entities) g_entities->update_output();
  }
  if (current_waiter) current_waiter->on_frame();
  if (g_entities) g_entities->e_garbage_collect(0);
  net_core::update_serial();
  if (g_render) g_render->update();
  scheduler.commit();
  if (g_render) g_render->update_viewentity(false);
  run_oa_tests();
}

void cengine::run_secondary() {
  scheduler.commit_sync();
  if (g_game && g_game->pending_save.load(std::memory_order_acquire) == 1) g_game->perform_save();
  if (g_level && !(g_render && g_render->is_video_async())) g_level->sound_wait();
  if (g_game) g_game->prepare_cb_queues();
  timing.timers.execute(timing.game_time_ms);
  if (umainmenu::menu_manager* menu = mainmenu()) menu->on_frame();
  if (g_game) {
    g_game->on_frame();
    g_game->on_frame_level();
  }
  if (uconsole::server_impl* con = uconsole::existing_console(); con && con->shown()) con->on_frame();
  if (g_ph_world) g_ph_world->on_frame();
  if (g_game) g_game->on_frame_end("game_finish");
  if (g_spatial_space) g_spatial_space->commit();
  while (worker_pool.execute_nrm()) {
  }
}

void cengine::execute_all_mtrpc() {
  while (worker_pool.execute_nrm()) {
  }
}

bool cengine::serial_input() const {
  if (engine_state.load(std::memory_order_acquire) != es_running) return true;
  if (!g_level) return true;
  if (g_render && g_render->is_video_playing()) return true;
  if (umainmenu::menu_manager* menu = mainmenu()) {
    if (umainmenu::ui_menu* active = menu->active_menu(); active && active->input_captured()) return true;
  }
  return false;
}

// ---- pause stack ----

void cengine::pause(bool paused) {
  timing.paused.store(paused, std::memory_order_release);
  if (g_sound) g_sound->pause(paused);
  if (g_input) g_input->pause(paused ? 1 : 0);
  if (game_service* session = game_service::instance()) {
    if (gtl::intrusive_ptr<game_user> user = session->current_user()) {
      if (paused)
        game_user::session_pause(user.get());
      else
        game_user::session_resume(user.get());
    }
  }
}

void cengine::push_pause(const str_shared& reason) {
  {
    threading::scoped_lock<threading::spin_lock> guard(pause_lock_);
    pause_stack_.push_back(reason);
  }
  pause(true);
}

void cengine::pop_pause(const str_shared& reason, int) {
  bool resume = false;
  {
    threading::scoped_lock<threading::spin_lock> guard(pause_lock_);
    size_t i = pause_stack_.size();
    while (i != 0 && !(pause_stack_[i - 1] == reason)) --i;
    if (i == 0) return;
    resume = pause_stack_.size() == 1;
    pause_stack_.erase(i - 1);
  }
  if (resume) pause(false);
}

uint32_t cengine::pause_depth() const {
  threading::scoped_lock<threading::spin_lock> guard(pause_lock_);
  return static_cast<uint32_t>(pause_stack_.size());
}

// ---- queries ----

bool cengine::is_very_first_start() {
  if (very_first_start_ < 0) {
    bool first = true;
    if (game_service* session = game_service::instance()) {
      if (gtl::intrusive_ptr<game_user> user = session->current_user()) {
        if (gtl::intrusive_ptr<save_data_manager> saves = session->save_manager()) {
          int size = 0;
          first = saves->check_file(str_shared(console()->user_config_name), size, nullptr, nullptr) == 0;
        }
      }
    }
    very_first_start_ = first ? 1 : 0;
  }
  return very_first_start_ == 1;
}

str_shared cengine::final_save_name() const {
  if (!g_game) return str_shared("");
  str_shared name;
  name.sprintf("%s_final", core.menu_level().c_str());
  return name;
}

float cengine::hud_scale() const { return console()->get_float_value("r_base_hud_scale") * hud_scale_factor; }

float cengine::hud_scale_custom(float f) const { return f * console()->get_float_value("r_base_hud_scale"); }

void cengine::warmup_rendering(unsigned frames) {
  warmup_frames_total = frames;
  warmup_frames_left.store(frames, std::memory_order_release);
}

void cengine::update_window_data_cache() {
  render_width_cache = window.render_width;
  render_height_cache = window.render_height;
  view_aspect_cache = window.view_aspect;
  uinput::window_size_cache.width = static_cast<int32_t>(window.base_width);
  uinput::window_size_cache.height = static_cast<int32_t>(window.base_height);
}

// ---- shader compilation progress ----

uint32_t cengine::shader_compilation_progress::progress() const {
  const uint32_t all = total.load(std::memory_order_acquire);
  if (all == 0) return 0;
  const float share = static_cast<float>(done.load(std::memory_order_acquire)) * 100.0f / static_cast<float>(all);
  return static_cast<uint32_t>(share);
}

void cengine::shader_compilation_progress::update() {
  if (!active.load(std::memory_order_acquire)) return;
  umainmenu::menu_manager* menu = mainmenu();
  const str_shared& loading = shader_message_loading();
  const str_shared& effects = shader_message_effects();
  if (menu && !menu->is_message_showing(&loading) && !menu->is_message_showing(&effects)) {
    const bool is_loading = engine.engine_state.load(std::memory_order_acquire) == es_loading;
    const umainmenu::locale text{is_loading ? loading : effects, is_loading ? 4u : 0u};
    menu->show_message(text, fastdelegate::FastDelegate<void()>(), str_shared::empty);
  }
  if (done.load(std::memory_order_acquire) >= total.load(std::memory_order_acquire)) {
    active.store(false, std::memory_order_release);
    if (menu && (menu->is_message_showing(&loading) || menu->is_message_showing(&effects))) menu->hide_message();
  }
}

// ---- activation ----

void on_app_activate() {
  if (!g_game) return;
  engine.window.ready = 1;
  if (g_input) g_input->on_app_activate();
  g_game->on_app_activate();
  engine.window.on_render_window_activate();
  host::set_cursor_position(static_cast<int>(static_cast<float>(engine.render_width_cache) * 0.5f),
                            static_cast<int>(static_cast<float>(engine.render_height_cache) * 0.5f));
  g_osx_window.active = 1;
  if (g_osx_window.show_cursor) g_osx_window.show_cursor(false);
}

void on_app_deactivate() {
  if (!g_game) return;
  engine.window.ready = 0;
  if (g_input) g_input->on_app_deactivate();
  g_game->on_app_deactivate();
  engine.window.on_render_window_deactivate();
  g_osx_window.active = 0;
  if (g_osx_window.show_cursor) g_osx_window.show_cursor(true);
}
