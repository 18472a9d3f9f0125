// Stand-in of the session services: a session service without a user, a platform state machine without states and a
// telemetry log that writes nothing.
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

void game_service::destroy() {
  standins::called("game_service.destroy");
  delete g_service;
  g_service = nullptr;
}

void xbox_state::init() { standins::called("xbox_state.init"); }
void xbox_state::update_gamepad_mode() { standins::called("xbox_state.update_gamepad_mode"); }
void xbox_state::apply_default_settings() { standins::called("xbox_state.apply_default_settings"); }
void xbox_state::init_post_version_chooser() { standins::called("xbox_state.init_post_version_chooser"); }
void xbox_state::update() { standins::called("xbox_state.update"); }
void xbox_state::destroy() { standins::called("xbox_state.destroy"); }
xbox_state* xbox_state::instance() { return nullptr; }
int xbox_state::content_open(const char*, int, const wchar_t*, unsigned) { return 1; }
void xbox_state::content_close(unsigned) {}

void game_stats::create() { standins::called("game_stats.create"); }
void game_stats::terminate() { standins::called("game_stats.terminate"); }
void game_stats::stop() { standins::called("game_stats.stop"); }
