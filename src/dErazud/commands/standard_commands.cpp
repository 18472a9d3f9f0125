// The engine's standard console commands and variables: game flow, menus and sessions, the configuration scripts,
// the input presets, the statistics switches and a few render and AI switches. `cmd_register` is called by the console
// as soon as it exists; each entry is a function-local static made on the first call (its destructor unregisters it at
// exit), and every call registers the same objects again, which changes nothing.
#include "dErazud/commands/standard_commands.h"

#include "dErazud/commands/game_flow_commands.h"
#include "dErazud/commands/gamepad_commands.h"
#include "dErazud/commands/platform_records.h"
#include "dErazud/commands/sensitivity_presets.h"
#include "dErazud/commands/session_commands.h"
#include "dErazud/commands/utility_commands.h"
#include "dErazud/config/config_store.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"

int r_forcehudmode = 1;
float r_base_fov = 60.0f;

namespace {

using uconsole::cmd_float;
using uconsole::cmd_integer;
using uconsole::cmd_mask;

// Registered from this file's static initialiser, like a variable of the animation system's own.
uconsole::c_int ik_mode("ik_mode", 1, 0, 10, 0x0C);

}  // namespace

int ik_mode_value() { return ik_mode.get_value(); }

void cmd_register() {
  static cmd_quit c_quit;
  static cmd_quit_menu c_quit_menu;
  static cmd_mainmenu c_mainmenu;
  static cmd_showmenu c_showmenu;
  static cmd_hidemenu c_hidemenu;
  static cmd_hidemenu_all c_hidemenu_all;
  static cmd_hidemenu_attached c_hidemenu_attached;
  static cmd_notification c_notification;
  static cmd_connect c_server("server");
  static cmd_connect c_connect("connect");
  static cmd_disconnect c_disconnect;
  static cmd_stop_video c_stop_video;
  static cmd_skip_video c_skip_video;
  static cmd_weather c_weather;
  static cmd_map c_map;
  static cmd_add_save_cb c_add_save_cb;
  static cmd_gamesave c_gamesave;
  static cmd_gameload c_gameload;
  static cmd_gameload_slot c_gameload_slot;
  static cmd_continue_game c_continue;
  static cmd_new_game c_new_game;
  static cmd_change_map c_change_map;
  static cmd_change_map_cl c_change_map_cl;
  static cmd_change_map_nl c_change_map_nl;
  static cmd_restart c_restart;
  static cmd_return_to_main_menu c_return_to_main_menu;
  static cmd_host c_host;
  static cmd_join c_join;
  static cmd_join_xbox c_join_xbox;
  static cmd_weapon_count c_weapon_count;
  static cmd_gamepad_preset c_gamepad_preset;
  static cmd_popup_preset c_popup_preset;
  static cmd_gamepad_custom c_gamepad_custom;
  static uconsole::cmd_gamepad_sens_preset c_gamepad_preset_sens;
  static cmd_set_keyboard_defs c_keyboard_defaults;
  static cmd_set_gamepad_custom_defs c_gamepad_custom_defaults;
  static cmd_vibration c_vibration;
  static cmd_change_storage c_change_storage;
  static cmd_xbox_state_data<0u, 4294967295u, false> c_xbox_state_data;
  static cmd_ps3_profiler_graph c_ps3_profiler_graph;
  static cmd_default_user_cfg c_config_reset;
  static cmd_set_setting_defs c_setting_defaults;
  static cmd_xbox_net_data c_xbox_net_data;
  static cmd_xbox_net_data_t<0u, 250u, false> c_xbox_net_data0("xbox_net_data0");
  static cmd_xbox_net_data_t<250u, 500u, false> c_xbox_net_data1("xbox_net_data1");
  static cmd_xbox_net_data_t<500u, 750u, false> c_xbox_net_data2("xbox_net_data2");
  static cmd_xbox_net_data_t<750u, 1000u, false> c_xbox_net_data3("xbox_net_data3");
  static cmd_xbox_net_data_t<0u, 250u, true> c_xbox_net_data0s("xbox_net_data0s");
  static cmd_xbox_net_data_t<250u, 500u, true> c_xbox_net_data1s("xbox_net_data1s");
  static cmd_xbox_net_data_t<500u, 750u, true> c_xbox_net_data2s("xbox_net_data2s");
  static cmd_xbox_net_data_t<750u, 1000u, true> c_xbox_net_data3s("xbox_net_data3s");
  static cmd_new_game_plus c_new_game_plus_allowed;
  static cmd_store_game_difficulty c_store_game_difficulty;
  static cmd_check_dowloaded_sounds c_check_dowloaded_sounds;
  static cmd_save_cfg c_config_save;
  static cmd_save_cfg_exit c_config_save_exit;
  static cmd_load_cfg c_config_load;
  static cmd_help c_help;
  static cmd_mask c_stats("stats", &g_statsflags, 0x1, 0x1, 0x1, 0x0D);
  static cmd_mask c_st_sounds("st_sounds", &g_statsflags, 0x2, 0x3, 0x2, 0x0C);
  static cmd_mask c_st_particles("st_particles", &g_statsflags, 0x200, 0x201, 0x200, 0x0C);
  static cmd_mask c_st_particle_systems("st_particle_systems", &g_statsflags, 0x400, 0x401, 0x400, 0x0C);
  static cmd_mask c_st_particles_visible("st_particles_visible", &g_statsflags, 0x800, 0x801, 0x800, 0x0C);
  static cmd_mask c_st_particles_sort_exec("st_particles_sort_exec", &g_statsflags, 0x1000, 0x1001, 0x1000, 0x0C);
  static cmd_mask c_st_hud_particles("st_hud_particles", &g_statsflags, 0x2000, 0x2001, 0x2000, 0x0C);
  static cmd_mask c_st_physics("st_physics", &g_statsflags, 0x4, 0x5, 0x4, 0x0C);
  static cmd_mask c_st_profiler("st_profiler", &g_statsflags, 0x8, 0x9, 0x8, 0x0C);
  static cmd_mask c_st_tracks("st_tracks", &g_statsflags, 0x10, 0x11, 0x10, 0x0C);
  static cmd_mask c_st_hud("st_hud", &g_statsflags, 0x20, 0x21, 0x20, 0x0C);
  static cmd_mask c_st_civil("st_civil", &g_statsflags, 0x4000, 0x4001, 0x4000, 0x0C);
  static cmd_mask c_st_net_props("st_net_props", &g_statsflags, 0x40, 0x41, 0x40, 0x0C);
  static cmd_mask c_st_game("st_game", &g_statsflags, 0x80, 0x81, 0x80, 0x0C);
  static cmd_mask c_st_luminosity("st_luminosity", &g_statsflags, 0x8000, 0x8001, 0x8000, 0x0C);
  static cmd_mask c_st_entity_stats("st_entity_stats", &g_statsflags, 0x10000, 0x10001, 0x10000, 0x0C);
  static cmd_mask c_st_ai_types("st_ai_types", &g_statsflags, 0x40000, 0x40001, 0x40000, 0x0C);
  static cmd_mask c_st_common("st_common", &g_statsflags, 0x100, 0x101, 0x100, 0x0C);
  static cmd_mask c_st_menus("st_menus", &g_statsflags, 0x80000, 0x80001, 0x80000, 0x0C);
  static cmd_mask c_st_weather("st_weather", &g_statsflags, 0x100000, 0x100001, 0x100000, 0x0C);
  static cmd_mask c_st_as_perf_stats("st_as_perf_stats", &g_statsflags, 0x200000, 0x200001, 0x200000, 0x0C);
  static cmd_mask c_st_memory("st_memory", &g_statsflags, 0x400000, 0x400001, 0x400000, 0x0C);
  static cmd_mask c_net_stats("net_stats", &g_statsflags, 0x20000, 0x20000, 0x20000, 0x0D);
  static cmd_mask c_r_texnostreaming("r_texnostreaming", &g_commonflags, 0x400000, 0x400000, 0x400000, 0x0C);
  static cmd_mask c_fps("fps", &g_commonflags, 0x10000000, 0x10000000, 0x10000000, 0x0D);
  static cmd_mask c_invert_y_axis("invert_y_axis", &g_commonflags, 0x4000000, 0x4000000, 0x4000000, 0x0D);
  static cmd_integer c_r_forcehudmode("r_forcehudmode", &r_forcehudmode, 0, 1, 0x0C);
  static cmd_float c_r_base_fov("r_base_fov", &r_base_fov, 1.0f, 90.0f, 0x0D);
  static cmd_r_reset c_r_reset;
  static cmd_pause c_pause;
  static ai_command<cmd_mask> c_ai_dbg_feel_vision("ai_dbg_feel_vision", 0x1);
  static ai_command<cmd_mask> c_ai_dbg_feel_vision_ex("ai_dbg_feel_vision_ex", 0x2);
  static cmd_mask c_veteran_mode_game("veteran_mode_game", &g_commonflags, 0x1, 0x1, 0x1, 0x0D);

  uconsole::command* const table[] = {
      &c_quit, &c_quit_menu, &c_mainmenu, &c_showmenu, &c_hidemenu, &c_hidemenu_all, &c_hidemenu_attached,
      &c_notification, &c_server, &c_connect, &c_disconnect, &c_stop_video, &c_skip_video, &c_weather, &c_map,
      &c_add_save_cb, &c_gamesave, &c_gameload, &c_gameload_slot, &c_continue, &c_new_game, &c_change_map,
      &c_change_map_cl, &c_change_map_nl, &c_restart, &c_return_to_main_menu, &c_host, &c_join, &c_join_xbox,
      &c_weapon_count, &c_gamepad_preset, &c_popup_preset, &c_gamepad_custom, &c_gamepad_preset_sens,
      &c_keyboard_defaults, &c_gamepad_custom_defaults, &c_vibration, &c_change_storage, &c_xbox_state_data,
      &c_ps3_profiler_graph, &c_config_reset, &c_setting_defaults, &c_xbox_net_data, &c_xbox_net_data0,
      &c_xbox_net_data1, &c_xbox_net_data2, &c_xbox_net_data3, &c_xbox_net_data0s, &c_xbox_net_data1s,
      &c_xbox_net_data2s, &c_xbox_net_data3s, &c_new_game_plus_allowed, &c_store_game_difficulty,
      &c_check_dowloaded_sounds, &c_config_save, &c_config_save_exit, &c_config_load, &c_help, &c_stats, &c_st_sounds,
      &c_st_particles, &c_st_particle_systems, &c_st_particles_visible, &c_st_particles_sort_exec,
      &c_st_hud_particles, &c_st_physics, &c_st_profiler, &c_st_tracks, &c_st_hud, &c_st_civil, &c_st_net_props,
      &c_st_game, &c_st_luminosity, &c_st_entity_stats, &c_st_ai_types, &c_st_common, &c_st_menus, &c_st_weather,
      &c_st_as_perf_stats, &c_st_memory, &c_net_stats, &c_r_texnostreaming, &c_fps, &c_invert_y_axis,
      &c_r_forcehudmode, &c_r_base_fov, &c_r_reset, &c_pause, &c_ai_dbg_feel_vision, &c_ai_dbg_feel_vision_ex,
      &c_veteran_mode_game};
  uconsole::server_impl* con = console();
  for (uconsole::command* c : table) con->command_add(c);
}
