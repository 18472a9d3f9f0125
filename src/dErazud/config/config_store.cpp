#include "dErazud/config/config_store.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/session/game_session.h"
#include "dErazud/session/save_data_manager.h"
#include "dErazud/system_ui/system_ui.h"
#include "uCore/log/log.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/ropen.h"
#include "uCore/vfs/storage.h"

namespace {

using scoped_mutex = threading::scoped_lock<threading::mutex>;

// Scripts being run by this thread, nested (a script line may load another script): their names, outermost first,
// and the loads since the outermost one began.
thread_local int t_load_depth = 0;
thread_local char t_loading[cmd_load_cfg::max_depth][cmd_load_cfg::name_capacity];
thread_local int t_load_total = 0;
thread_local bool t_total_logged = false;  // the bound was reported during this outermost load

// True when this thread is already running the script `file` (a script that loads itself or an ancestor).
bool already_loading(const char* file) {
  for (int i = 0; i < t_load_depth; ++i)
    if (std::strcmp(t_loading[i], file) == 0) return true;
  return false;
}

int storage_class(const uconsole::command* c) { return c->flags & uconsole::cf_storage_mask; }

bool user_filter(const uconsole::command* c) { return storage_class(c) == 1 && c->default_storage() != 2; }
bool profile_filter(const uconsole::command* c) { return storage_class(c) == 1 && c->default_storage() == 2; }
bool snapshot_filter(const uconsole::command* c) { return storage_class(c) == 1 && c->default_storage() == 0; }

// The snapshot pass: the filter and the storage of the walk in progress (under user_config_lock()).
struct snapshot_walk {
  gtl::intrusive_ptr<vfs::istorage> storage;
  void visit(uconsole::command* c) {
    if (c && snapshot_filter(c)) c->save(storage);
  }
};

// Copies the text into `out`; false when it does not fit.
bool copy_fitting(char* out, size_t size, const char* text) {
  const size_t length = strnlen(text, size);
  if (length >= size) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

}  // namespace

threading::mutex& user_config_lock() {
  static threading::mutex lock("user_config");
  return lock;
}

default_config_storage user_config_default;

const char default_derazud_user_config[] =
    "ambush_enemy_max_dist 25.\n"
    "ambush_enemy_min_dist 3.\n"
    "anomaly_max_body_ang_vel 150.\n"
    "approach_look_at_threat_dist 4.\n"
    "arachnid_female_range_attack_dist_max 20.\n"
    "arachnid_female_range_attack_dist_min 5.\n"
    "auto_interest_finish_time 1000\n"
    "auto_interest_max_listener_time 300\n"
    "auto_interest_max_speaker_time 200\n"
    "auto_interest_max_start_time 1500\n"
    "auto_interest_max_time 4500\n"
    "auto_interest_min_listener_time 150\n"
    "auto_interest_min_speaker_time 0\n"
    "auto_interest_min_start_time 150\n"
    "auto_interest_min_time 2000\n"
    "auto_interest_probability 1.\n"
    "auto_interest_speed_coef 0.30000001\n"
    "backlight_att_coef 1.\n"
    "backlight_avg_color 0.44999999\n"
    "backlight_lerp_speed 0.05\n"
    "backlight_offset_max 5.\n"
    "backlight_surf_bright_max 0.69999999\n"
    "backlight_surf_bright_min 0.30000001\n"
    "bait_see_timeout 500\n"
    "combat_actions_cooldown_on_scary 5000\n"
    "g_subtitles_deaf_dist 30\n"
    "g_player_speed_scale 1.25\n"
    "g_torch_link_to_camera 0\n"
    "leader_dog_activity_dist 15.\n"
    "look_back_border 30.\n"
    "look_clamp_coef 3.\n"
    "look_die_speed 360.\n"
    "look_eyes_limit_x 20.\n"
    "look_eyes_limit_y 30.\n"
    "look_eyes_sp 720.\n"
    "look_head_fast_sp 1440.\n"
    "look_head_rot_coef 0.75\n"
    "look_head_slow_sp 1000.\n"
    "look_in_eyes 6.\n"
    "look_interest_cooldown_time 8500\n"
    "look_search_max_ang 80.\n"
    "look_search_min_dist 1.5\n"
    "look_search_min_time 5000\n"
    "look_slowdown_angle 40.\n"
    "look_speedup_time 300\n"
    "look_too_close 2.\n"
    "look_too_close_tactical 5.\n"
    "look_upper_body_fast_sp 360.\n"
    "look_upper_body_limit_x 85.\n"
    "look_upper_body_limit_y 40.\n"
    "look_upper_body_rot_coef 0.5\n"
    "look_upper_body_slow_sp 90.\n"
    "max_gunner_fire_dist 25.\n"
    "max_investigate_threat_dist_alert 25.\n"
    "max_investigate_threat_dist_lalert 17.\n"
    "max_investigate_threat_dist_monster_alert 20.\n"
    "max_investigate_threat_dist_monster_ualert 40.\n"
    "new_threat_timeout 2000\n"
    "r_flare_area_max 11.81000042\n"
    "r_flare_area_min 0.5\n"
    "r_flares 0.33000001\n"
    "r_flares_bloom_scale 3.\n"
    "r_foliage_max_slope 75.\n"
    "r_foliage_scale_ao_mp 1.10000002\n"
    "r_foliage_scale_clr_mp 1.20000005\n"
    "r_foliage_scale_range 1.25\n"
    "r_wmark_dynamic_limit 512\n"
    "r_wmark_fade_hidden 1.\n"
    "r_wmark_fade_visible 0.1\n"
    "r_wmark_geom_shift 0.005\n"
    "r_wmark_lifetime 90.\n"
    "r_wmark_limit 512\n"
    "r_wmark_rlimit 256\n"
    "r_wmark_zshift 0.0000625\n"
    "scary_cooldown_on_combat_actions 2000\n"
    "search_point_look_cooldown_max 50000\n"
    "search_point_look_cooldown_min 25000\n"
    "slow_eye_speed_coef 0.34999999\n"
    "sound_propagation_delay 500\n"
    "storage_icon_step_time 200\n"
    "ui_veteran_hud_alpha 1.\n"
    "vision_share_threat_delay 1500\n"
    "vision_share_threat_dist_alert 15.\n"
    "vision_share_threat_dist_uber_alert 40.\n"
    "walk_and_fire_enemy2obj_ang 45.\n"
    "walk_and_fire_enemy2path_ang 90.\n"
    "walk_and_fire_max_enemy_dist 20.\n"
    "walk_and_fire_max_move_type 3\n"
    "walk_and_fire_scary_min_path_length 5.\n"
    "toggle_burner 1.\n";

void execute_script_lines(vfs::reader_base& reader) {
  char line[cmd_load_cfg::line_capacity];
  uconsole::server_impl* con = console();
  while (!reader.eof()) {
    // Blank lines and a line end at the very start are skipped, so every line begins with its first character.
    const uint8_t c = *reader.pointer();
    if (c == '\r' || c == '\n') {
      reader.advance(1);
      continue;
    }
    reader.r_string(line, sizeof(line));  // a longer line is cut and its rest skipped
    con->execute_text(line);
  }
}

// ---- saving ----

void cmd_save_cfg::save(const char* args, int at_once) {
  uconsole::server_impl* con = console();
  char text[args_capacity];
  if (!args) args = "";
  if (!copy_fitting(text, sizeof(text), args)) {
    log_printf("! config: the script names given to \"%s\" are too long; nothing was saved", name);
    return;
  }
  const char* files[2] = {nullptr, nullptr};
  int count = 0;
  for (char* p = text; *p && count < 2;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    files[count++] = p;
    while (*p && *p != ' ') ++p;
    if (*p) *p++ = 0;
  }
  const char* user_file = count > 0 ? files[0] : con->user_config_name;
  const char* profile_file = count > 1 ? files[1] : con->profile_config_name;
  save_impl(user_file, &user_filter, L"Preferences", at_once);
  save_impl(profile_file, &profile_filter, L"Profile", at_once);
}

void cmd_save_cfg::write_line(uconsole::command* c) {
  if (c && filter_ && filter_(c)) c->save(storage_);
}

void cmd_save_cfg::save_impl(const char* file, filter_t filter, const wchar_t* title, int at_once) {
  if (g_game && g_game->profile_loading.load(std::memory_order_acquire)) return;
  game_service* service = game_service::instance();
  if (!service) return;
  const gtl::intrusive_ptr<save_data_manager> saves = service->save_manager();
  if (!saves || !saves->ready.load(std::memory_order_acquire)) return;
  if (file && !save_file_name_plain(file)) {
    log_printf("! config: \"%.255s\" is not a plain file name in the user's folder; it was not saved", file);
    return;
  }

  gtl::intrusive_ptr<vfs::istorage> storage = vfs::istorage::create();
  if (!storage) return;
  {
    scoped_mutex hold(user_config_lock());
    storage_ = storage;
    filter_ = filter;
    console()->enumerate(fastdelegate::FastDelegate<void(uconsole::command*)>(this, &cmd_save_cfg::write_line));
    storage_ = nullptr;
    filter_ = nullptr;
  }

  save_content_wi* item = new save_content_wi(file ? str_shared(file) : str_shared(), storage, title);
  if (!item) return;
  engine.storage.lock(1);
  item->icon_locked = true;
  if (at_once || !g_game) {
    item->save(0);
    delete item;
  } else {
    g_game->push_pending_wi(item, 1);
  }
}

// ---- loading ----

void cmd_load_cfg::execute(const char* name) {
  if (!name || !save_file_name_plain(name, name_capacity - 5)) {
    log_printf("! config: \"%.255s\" is not a plain file name in the user's folder; it was not loaded",
               name ? name : "");
    return;
  }
  char file[name_capacity];
  copy_fitting(file, sizeof(file), name);
  if (char* dot = std::strrchr(file, '.')) *dot = 0;
  std::strcat(file, ".cfg");

  uconsole::server_impl* con = console();
  const unsigned kind = std::strcmp(file, con->profile_config_name) == 0 ? 4u : 2u;
  xbox_state* state = xbox_state::instance();
  if (state) state->content_open(file, 0, nullptr, kind);
  load_config(file, kind);
  if (state) state->content_close(kind);
}

bool cmd_load_cfg::load_config(const char* file, unsigned kind) {
  if (!file || !save_file_name_plain(file, name_capacity - 1)) return false;
  if (t_load_depth >= max_depth) {
    log_printf("! config: \"%s\" was not loaded: scripts load each other %d deep", file, max_depth);
    return false;
  }
  if (already_loading(file)) {
    log_printf("! config: \"%s\" was not loaded: it is already being loaded", file);
    return false;
  }
  if (t_load_depth == 0) {
    t_load_total = 0;
    t_total_logged = false;
  }
  if (t_load_total >= max_loads) {
    if (!std::exchange(t_total_logged, true))
      log_printf("! config: \"%s\" and further scripts were not loaded: %d scripts were loaded by one", file,
                 max_loads);
    return false;
  }
  gtl::intrusive_ptr<vfs::ireader> reader;
  if (game_service* service = game_service::instance())
    if (const gtl::intrusive_ptr<save_data_manager> saves = service->save_manager())
      reader = saves->read_file(file, kind, nullptr);
  if (!reader) reader = vfs::ropen_os(file);
  if (!reader) return false;

  scoped_mutex hold(user_config_lock());
  copy_fitting(t_loading[t_load_depth], name_capacity, file);
  ++t_load_depth;
  ++t_load_total;
  execute_script_lines(*reader);
  --t_load_depth;
  return true;
}

// ---- defaults and the snapshot ----

gtl::intrusive_ptr<vfs::istorage> default_config_storage::snapshot() {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  return snapshot_;
}

void default_config_storage::store_user() {
  snapshot_walk walk{vfs::istorage::create()};
  if (!walk.storage) return;
  {
    scoped_mutex hold(user_config_lock());
    console()->enumerate(fastdelegate::FastDelegate<void(uconsole::command*)>(&walk, &snapshot_walk::visit));
  }
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  snapshot_ = walk.storage;
}

void default_config_storage::restore_user() {
  const gtl::intrusive_ptr<vfs::istorage> taken = snapshot();
  if (!taken) return;
  vfs::reader_base reader(taken->data(), taken->size());
  execute_script_lines(reader);
}

void default_config_storage::apply_shared() {
  vfs::reader_base reader(default_derazud_user_config, sizeof(default_derazud_user_config) - 1);
  execute_script_lines(reader);
}

void config_default_init() {
  user_config_default.apply_shared();
  user_config_default.store_user();
}

void config_reset() {
  user_config_default.restore_user();
  user_config_default.apply_shared();
  uconsole::server_impl* con = console();
  con->execute_text("keyboard_defaults");
  con->execute_text("gamepad_custom_defaults");
}

void cmd_default_user_cfg::execute(const char*) { config_reset(); }
