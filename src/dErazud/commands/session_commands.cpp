#include "dErazud/commands/session_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dErazud/commands/utility_commands.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/environment.h"
#include "dErazud/game/igame.h"
#include "dErazud/menu/main_menu.h"
#include "dErazud/network/network.h"
#include "dErazud/object/uobject.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/session/game_session.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/core/u_core.h"
#include "uCore/memory/u_memory.h"
#include "uCore/strings/sz_helpers.h"
#include "uSound/interface/sound_manager.h"

namespace {

bool has_text(const char* args) { return args && *args; }

umainmenu::menu_manager* menus() { return umainmenu::menu_manager::instance(); }

// Addresses begin with a digit, one of the signs after the digits, an upper- or a lower-case letter.
bool address_start(const char* args) {
  if (!args) return false;
  const unsigned c = static_cast<unsigned char>(args[0]);
  return (c >= 48 && c <= 90) || (c >= 97 && c <= 122);
}

}  // namespace

void cmd_mainmenu::execute(const char* args) {
  if (g_benchmark.load(std::memory_order_acquire) != 0 || !g_level) return;
  console()->hide();
  umainmenu::menu_manager* m = mainmenu();
  if (!m) return;
  if (has_text(args))
    m->show(str_shared(args), nullptr);
  else
    m->show_default_menu();
}

void cmd_showmenu::execute(const char* args) {
  console()->hide();
  umainmenu::menu_manager* m = menus();
  if (!m) return;
  m->hide_all_hudmenus();
  if (has_text(args)) m->show_hudmenu(str_shared(args));
}

void cmd_hidemenu::execute(const char*) {
  console()->hide();
  if (umainmenu::menu_manager* m = mainmenu()) m->hide_active_menu();
}

void cmd_hidemenu_all::execute(const char*) {
  console()->hide();
  if (umainmenu::menu_manager* m = mainmenu()) m->hide();
}

void cmd_hidemenu_attached::execute(const char*) {
  console()->hide();
  if (umainmenu::menu_manager* m = mainmenu()) m->hide_attached_menus();
}

void cmd_notification::execute(const char* args) {
  console()->hide();
  const str_shared name(has_text(args) ? args : "not_implemented_yet");
  umainmenu::menu_manager* m = mainmenu();
  if (!m) return;
  m->init();
  m->notification(name);
}

void cmd_connect::execute(const char* args) {
  engine.scheduler.commit_sync();
  if (g_entities) cmd_disconnect::disconnect("1");
  g_entities = new entities_server();
  net_core::connect(address_start(args) ? args : nullptr);
}

void cmd_disconnect::execute(const char* args) { disconnect(args); }

void cmd_disconnect::disconnect(const char* arg) {
  if (!g_entities) return;
  if (g_level && g_level->player_entity()) g_level->player_entity()->ammo_stats_save();
  engine.scheduler.commit_sync();
  if (umainmenu::menu_manager* m = mainmenu()) m->hide();
  if (g_sound) g_sound->update_end_sync(nullptr, nullptr, 0);
  engine.waiter(nullptr, "disconnect");

  entities_core* registry = g_entities;
  registry->disconnect(false);
  g_entities = nullptr;
  delete registry;

  if (g_game) g_game->clear_map_data();
  net_core::disconnect(has_text(arg) ? arg[0] - '0' : 0);
  if (g_game && g_level && !g_level->passing_to_next_level) {
    igame::player_save_rec& save = g_game->player_save;
    save.data.clear(true);
    save.id = -1;
    save.size = 0;
  }
  memory()->_dump();
}

void cmd_host::execute(const char* args) {
  if (umainmenu::menu_manager* m = mainmenu()) m->hide();
  console()->execute("disconnect");
  const str_shared menu = core.menu_level();
  if (has_text(args) && menu.c_str() && std::strcmp(args, menu.c_str()) == 0) console()->execute("map %s", args);
}

void cmd_join::execute(const char* args) {
  console()->execute("disconnect");
  console()->execute("connect %s", args ? args : "");
}

void cmd_join_xbox::execute(const char* args) {
  console()->execute("disconnect");
  // The game type and the map; a session of that kind is not joined here.
  u_vector32<str_shared> words;
  sz_stream_to_list(words, args ? args : "", ' ');
}

void cmd_join_xbox::info(uconsole::status_text& out) { std::snprintf(out, sizeof(out), "<gametype> <map>"); }

void cmd_stop_video::execute(const char*) {
  if (g_render) g_render->stop_video(true);
}

void cmd_skip_video::execute(const char*) {
  if (g_render) g_render->skip_video();
}

void cmd_weather::execute(const char* args) {
  const char* text = args ? args : "";
  const int items = sz_item_count(text, ',');
  char preset[260] = "";
  double blend = 10.0;
  if (items == 1 || items == 2) {
    const char* first = sz_item_pos(text, 0, ',');
    const char* end = first ? std::strchr(first, ',') : nullptr;
    const size_t length = first ? (end ? static_cast<size_t>(end - first) : std::strlen(first)) : 0;
    if (length < sizeof(preset)) {
      std::memcpy(preset, first, length);
      preset[length] = 0;
    }
    if (items == 2) {
      const char* second = sz_item_pos(text, 1, ',');
      blend = second ? std::atof(second) : 0.0;
    }
  }
  weather::manager* w = env_weather();
  if (!w) return;
  w->apply(str_shared(preset), static_cast<uint32_t>(blend * 1000.0), nullptr, false, 1);
}

void cmd_weather::status(uconsole::status_text& out) {
  weather::manager* w = env_weather();
  if (w && w->current_preset.c_str() && w->target_preset.c_str())
    std::snprintf(out, sizeof(out), "%s", w->current_preset.c_str());
}

void cmd_weather::info(uconsole::status_text& out) {
  std::snprintf(out, sizeof(out), "<weather, name>, <blend time, sec>");
}

void cmd_weapon_count::execute(const char* args) {
  const int n = args ? std::atoi(args) : 0;
  if (n >= 1 && n <= 3 && g_game) g_game->weapon_count(n);
}

void cmd_change_storage::execute(const char*) {
  xbox_state* state = xbox_state::instance();
  if (!state) return;
  state->select_device(0, true);
  state->change_storage = 1;
}

bool cmd_change_storage::enabled() const {
  game_service* service = game_service::instance();
  return service && service->storage_change_allowed;
}

void cmd_ps3_profiler_graph::execute(const char* args) {
  if (!has_text(args)) return;
  console()->execute("profiler_graph_clear");
  if (args[0] == '0') {
    console()->execute_deferred("st_profiler 0");
    console()->execute_deferred("profiler_graph 0");
    g_pure_picture(true);
  } else {
    console()->execute_deferred("profiler_graph_rect 450,50,1200,200");
    console()->execute_deferred("st_profiler 1");
    console()->execute_deferred("profiler_graph 1");
    console()->execute_deferred("profiler_graph_append 0,1,0xff00ff00");
    g_pure_picture(false);
  }
}

void cmd_ps3_profiler_graph::status(uconsole::status_text& out) { std::snprintf(out, sizeof(out), "%d", state_); }

void cmd_ps3_profiler_graph::enum_values(uconsole::enum_values_t& out) {
  out.push_back({str_shared("0"), str_shared("0")});
  out.push_back({str_shared("1"), str_shared("1")});
}

void cmd_set_setting_defs::execute(const char*) {
  console()->execute("keyboard_defaults");
  console()->execute("gamepad_custom_defaults");
  console()->execute("config_save");
  if (umainmenu::menu_manager* m = mainmenu())
    m->show_message(umainmenu::locale{str_shared("restart_game_to_apply"), 1}, {}, str_shared());
}
