// The game object's own operations: its active state in a save, the end of a map and its static callbacks.
#include <cstdint>

#include "dErazud/archive/u_archive.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/localization/subtitle_manager.h"
#include "dErazud/menu/main_menu.h"
#include "dErazud/network/network.h"
#include "dErazud/session/game_session.h"
#include "dErazud/timing/engine_timing.h"
#include "uCore/log/log.h"
#include "uSound/interface/sound_manager.h"

namespace {

// The registrations of the game's static callbacks: saved timers and queued records name them by these texts.
const callback_registration register_save_zone("igame:serial_safe_save_zone_reached",
                                               &igame::serial_safe_save_zone_reached);
const callback_registration register_refresh_lb("igame:refresh_lb_menu_cb", &igame::refresh_lb_menu_cb);
const callback_registration register_inactive_pause("igame:on_app_inactive_pause", &igame::on_app_inactive_pause);

using queue_t = igame::callback_manager_t<serializable_callback>;

// One saved pending list, read whole before any queue is touched.
struct staged_list {
  u_vector<serializable_callback> records;
};

// Reads one pending list: its u32 "cb" count, then that many callbacks "cb". A count above what a queue holds or
// above the bytes left (every saved callback takes at least its kind byte) fails before anything is read past it.
bool read_list(u_archive& archive, const char* queue_name, staged_list& out) {
  uint32_t count = 0;
  archive.r_u32(0, "cb", count);
  if (archive.error()) {
    log_printf("! game: the save's %s list is cut short; the load is refused", queue_name);
    return false;
  }
  const uint32_t left = archive.elapsed(0);
  if (count > queue_t::max_pending || count > left) {
    log_printf("! game: the save's %s list claims %u callbacks (at most %u fit, %u bytes left); the load is refused",
               queue_name, count, static_cast<unsigned>(queue_t::max_pending), left);
    return false;
  }
  if (!out.records.resize(count)) {
    log_printf("! game: no memory for the save's %u %s callbacks; the load is refused", count, queue_name);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) serializable_callback::deserialize(archive, "cb", out.records[i]);
  if (archive.error()) {
    log_printf("! game: the save's %s list is damaged; the load is refused", queue_name);
    return false;
  }
  return true;
}

// Writes one pending list; records that have no saved form (transient ones) are left out, so that the count matches
// what follows it.
void write_list(u_archive& archive, const queue_t& queue) {
  const auto pending = queue.pending_copy();
  uint32_t count = 0;
  for (const serializable_callback& cb : pending)
    if (cb.kind() < serializable_callback::kind_transient) ++count;
  archive.w_u32(0, "cb", count);
  for (const serializable_callback& cb : pending)
    if (cb.kind() < serializable_callback::kind_transient) serializable_callback::serialize(archive, "cb", cb, 1);
}

}  // namespace

bool igame::load_active(const pool_ptr<u_archive>& archive_ptr, uint16_t version) {
  if (!archive_ptr) return false;
  u_archive& archive = *archive_ptr;
  queue_t* const queues[] = {&locker_callbacks, &frame_callbacks, &serial_callbacks, &serial_late_callbacks};
  const char* const names[] = {"locker_callbacks", "frame_callbacks", "serial_callbacks", "serial_late_callbacks"};
  staged_list staged[4];
  for (int i = 0; i < 4; ++i)
    if (!read_list(archive, names[i], staged[i])) return false;
  for (int i = 0; i < 4; ++i)
    if (!queues[i]->replace_pending(staged[i].records.data(), staged[i].records.size())) {
      log_printf("! game: no memory for the saved %s; they are left as they were", names[i]);
    }

  if (engine.multiplayer.load(std::memory_order_relaxed)) {
    if (hud) hud->load_active_mp(archive_ptr, version);
  } else {
    if (camera_mgr) camera_mgr->load_active(archive_ptr, version);
    if (hud) hud->load_active(archive_ptr, version);
    if (game_service* service = game_service::instance()) service->load_active(archive_ptr, version);
  }
  if (move_mgr) move_mgr->load_active(archive_ptr, version);

  if (version >= photomode_accessibility_version) {
    uint8_t accessibility = photomode_accessibility;
    archive.r_u8(0, "_photomode_accessibility", accessibility);
    if (accessibility <= 2 && !archive.error())
      photomode_accessibility = accessibility;
    else
      log_printf("! game: saved photo-mode accessibility %u is not 0, 1 or 2; %u is kept", accessibility,
                 photomode_accessibility);
  }
  return true;
}

void igame::save_active(const pool_ptr<u_archive>& archive_ptr) const {
  if (!archive_ptr) return;
  u_archive& archive = *archive_ptr;
  write_list(archive, locker_callbacks);
  write_list(archive, frame_callbacks);
  write_list(archive, serial_callbacks);
  write_list(archive, serial_late_callbacks);

  if (engine.multiplayer.load(std::memory_order_relaxed)) {
    if (hud) hud->save_active_mp(archive_ptr);
  } else {
    if (camera_mgr) camera_mgr->save_active(archive_ptr);
    if (hud) hud->save_active(archive_ptr);
    if (const game_service* service = game_service::instance()) service->save_active(archive_ptr);
  }
  if (move_mgr) move_mgr->save_active(archive_ptr);

  archive.w_u8(0, "_photomode_accessibility", photomode_accessibility);
}

void igame::on_map_end() {
  if (save_state.load() == 8) {
    save_state.store(0);
    engine.pop_pause(load_pause_name, 0);
    load_pause_name = str_shared();
  }
  engine.timing.timers.remove(serializable_callback::game(this, &igame::serial_safe_save_zone_reached));
  engine.timing.timers.remove(serializable_callback::game(this, &igame::refresh_lb_menu_cb));
  save_state.store(0);
  clear_disable_save_reasons();
  if (camera_mgr) camera_mgr->stop_tracks();
  if (hud) hud->full_reset();
  if (umainmenu::menu_manager* menus = mainmenu()) menus->deactivate_all();
  subtitle_manager::clear();
  engine.timing.reset_slowmo(1);
  net_core::disconnect(1);
  if (g_sound) g_sound->on_map_end();
}

void igame::add_disable_save_reason(const str_shared& reason) {
  threading::scoped_lock<threading::spin_lock> guard(disable_save_lock_);
  disable_save_reasons_.push_back(reason);
}

void igame::clear_disable_save_reasons() {
  threading::scoped_lock<threading::spin_lock> guard(disable_save_lock_);
  disable_save_reasons_.clear();
}

uint32_t igame::disable_save_reason_count() const {
  threading::scoped_lock<threading::spin_lock> guard(disable_save_lock_);
  return static_cast<uint32_t>(disable_save_reasons_.size());
}

void igame::serial_safe_save_zone_reached() {
  const igame_level* level = g_level;
  const uobject* player = level ? level->player_entity() : nullptr;
  if (player && player->is_alive()) save_state.store(4);
}

void igame::refresh_lb_menu_cb() {}
