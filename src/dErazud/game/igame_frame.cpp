// The game's frame and serial step, and the points where its callback queues are prepared and run.
#include <cstring>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/environment.h"
#include "dErazud/game/igame.h"
#include "rIduraz/interface/render_server.h"

void igame::prepare_cb_queues() {
  locker_callbacks.prepare();
  frame_callbacks.prepare();
  link_callbacks.prepare();
}

void igame::commit_cb_queues() {
  locker_callbacks.commit();
  frame_callbacks.commit();
  link_callbacks.commit();
}

void igame::on_frame() {
  if (weather_mgr) weather_mgr->on_frame();
  if (move_mgr) move_mgr->on_frame();
  if (g_entities) g_entities->update_luminosity_handover();
  if (g_render) {
    g_render->update_sync();
    g_render->update_aux_params();
  }
  engine.callback_commit.store(1, std::memory_order_release);
  commit_cb_queues();
  engine.callback_commit.store(0, std::memory_order_release);
}

void igame::on_frame_level() {
  if (g_level) g_level->on_frame();
}

void igame::on_serial() {
  if (save_state.load(std::memory_order_acquire) != 0) serial_save_state_step();
  if (weather_mgr) weather_mgr->on_serial();
  if (g_entities) g_entities->perform_deff_actions_serial();
  if (g_level) g_level->on_before_serial();
  serial_callbacks.process();
  serial_for_upgrades();
  serial_late_callbacks.process();
  if (g_entities) g_entities->perform_deff_actions_attach();
  if (g_level) g_level->on_serial();
}

void igame::serial_save_state_step() {
  const uint32_t state = save_state.load(std::memory_order_acquire);
  // An active-part load waits until the level has started, then three more serial steps.
  if (state == 7 && (!g_level || g_level->frame_count < igame_level::startgame_trigger_frame)) serial_countdown = 3;
  if (serial_countdown > 0) {
    --serial_countdown;
    return;
  }
  switch (state) {
    case 4:
      serial_gamesave_complete(pending_save_name.c_str());
      break;
    case 6:
      serial_gameload(pending_load_name.c_str(), 0);
      break;
    case 7:
      serial_gameload_active();
      break;
    case 8:
      save_state.store(0, std::memory_order_release);
      if (load_pause_name.size() != 0) engine.pop_pause(load_pause_name, 0);
      load_pause_name = str_shared();
      break;
    default:
      break;
  }
}

void igame::on_level_begin() { level_start_callbacks.process(); }

void igame::e_perform_defs(int flag, int) {
  if (g_entities) g_entities->e_perform_deff_actions();
  if (!flag) return;
  prepare_cb_queues();
  commit_cb_queues();
  if (g_entities) g_entities->e_perform_deff_actions();
}
