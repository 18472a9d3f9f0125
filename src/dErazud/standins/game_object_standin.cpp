// Stand-in of the game object: a game with no session managers, HUD or levels. In play its frame queues the input
// step on the worker pool, as the game does.
#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/standins/standins.h"
#include "uGame/game/game_input.h"
#include "uInput/manager/input_manager.h"

namespace {

class standin_game final : public igame {
 public:
  standin_game() { g_game = this; }
  ~standin_game() override {
    if (g_game == this) g_game = nullptr;
  }

  void _construct() override { standins::called("game._construct"); }
  void _destruct() override { standins::called("game._destruct"); }
  void on_app_start() override { standins::called("game.on_app_start"); }
  void on_app_end() override { standins::called("game.on_app_end"); }
  void on_serial() override { standins::called("game.on_serial"); }
  void on_frame() override {
    standins::called("game.on_frame");
    if (!engine.serial_input()) engine.worker_pool.add(threading::task(&ugame::update_input_and_related));
  }
  void on_frame_level() override { standins::called("game.on_frame_level"); }
  void on_frame_end(const char*) override { standins::called("game.on_frame_end"); }
  void on_draw_end() override { standins::called("game.on_draw_end"); }
  void on_app_activate() override { standins::called("game.on_app_activate"); }
  void on_app_deactivate() override { standins::called("game.on_app_deactivate"); }
  void perform_save() override {
    standins::called("game.perform_save");
    pending_save.store(0, std::memory_order_release);
  }
  void prepare_cb_queues() override { standins::called("game.prepare_cb_queues"); }
};

class standin_game_manager final : public obj_manager_base {
 public:
  void* create(const int*) override {
    standin_game* game = new standin_game();
    game->_construct();
    return game;
  }
};

}  // namespace

obj_manager_base* make_standin_game_manager() { return new standin_game_manager(); }

void ugame::update_input_and_related() {
  standins::called("game.update_input_and_related");
  if (g_input) g_input->update(nullptr);
}
