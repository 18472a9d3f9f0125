// Stand-in of the session services: a session service without a user, a platform state machine without states and a
// telemetry log that writes nothing.
#include <cstdio>
#include <cstring>

#include "dErazud/game/igame.h"
#include "dErazud/session/game_session.h"
#include "dErazud/standins/standins.h"

igame* g_game = nullptr;

namespace {

class standin_game_service final : public game_service {
 public:
  // No user signs in; the save storage is the user's data folder.
  void initialize() override {
    standins::called("game_service.initialize");
    set_user(nullptr, create_desktop_save_data_manager());
  }
  void update() override { standins::called("game_service.update"); }
};

// The service; made and removed on the main thread at start-up and shutdown, read by the frame threads in between.
standin_game_service* g_service = nullptr;

}  // namespace

void game_user::session_pause(game_user*) { standins::called("game_user.session_pause"); }
void game_user::session_resume(game_user*) { standins::called("game_user.session_resume"); }

void game_service::create() {
  standins::called("game_service.create");
  if (!g_service) g_service = new standin_game_service();
}

game_service* game_service::instance() { return g_service; }

str_shared game_service::lang_id_to_str(unsigned id) {
  static const char* const codes[] = {"us", "jp", "de", "fr", "es", "it", "ko", "cht",
                                      "pt", "chs", "pl", "ru", "nl", "sv", "cs"};
  return id < sizeof(codes) / sizeof(codes[0]) ? str_shared(codes[id]) : str_shared();
}

void game_service::destroy() {
  standins::called("game_service.destroy");
  delete g_service;
  g_service = nullptr;
}

namespace {
// The platform state: made by init and deleted by destroy on the main thread.
xbox_state* g_xbox_state = nullptr;
}  // namespace

void xbox_state::init() {
  standins::called("xbox_state.init");
  if (!g_xbox_state) g_xbox_state = new xbox_state();
}
void xbox_state::update_gamepad_mode() { standins::called("xbox_state.update_gamepad_mode"); }
void xbox_state::apply_default_settings() { standins::called("xbox_state.apply_default_settings"); }
void xbox_state::init_post_version_chooser() { standins::called("xbox_state.init_post_version_chooser"); }
void xbox_state::update() { standins::called("xbox_state.update"); }
void xbox_state::destroy() {
  standins::called("xbox_state.destroy");
  delete g_xbox_state;
  g_xbox_state = nullptr;
}
xbox_state* xbox_state::instance() { return g_xbox_state; }
void xbox_state::dowloaded_sounds_changed(const str_shared&) {
  standins::called("xbox_state.dowloaded_sounds_changed");
}

void xbox_state::set_property(uint32_t id, int32_t value) {
  size_t i = 0;
  while (i < properties.size() && properties[i].id < id) ++i;
  if (i < properties.size() && properties[i].id == id)
    properties[i].value = value;
  else
    properties.insert(i, prop_rec{id, value});
}

int32_t xbox_state::get_property(uint32_t id) const {
  for (const prop_rec& p : properties)
    if (p.id == id) return p.value;
  return 0;
}
int xbox_state::content_open(const char*, int, const wchar_t*, unsigned) { return 1; }
void xbox_state::content_close(unsigned) {}
// States are only reported; none is ever pending.
void xbox_state::push_state(unsigned state, bool) {
  char call[48];
  std::snprintf(call, sizeof(call), "xbox_state.push_state %u", state);
  standins::called(call);
}
bool xbox_state::find_state_flag(unsigned) const { return false; }

void game_stats::create() { standins::called("game_stats.create"); }
void game_stats::terminate() { standins::called("game_stats.terminate"); }
void game_stats::stop() { standins::called("game_stats.stop"); }

int igame::is_quick_save(const char* name) { return name && std::strstr(name, "quick_save") ? 1 : 0; }
int igame::is_auto_save(const char* name) { return name && std::strstr(name, "auto_save") ? 1 : 0; }

void igame::time_in_game::init() { standins::called("game.time_in_game.init"); }
void game_stats::set_gameslot(uint16_t) { standins::called("game_stats.set_gameslot"); }

void xbox_state::select_device(int, bool) { standins::called("xbox_state.select_device"); }
