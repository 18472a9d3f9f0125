// Stand-in of the game object: a game with no session managers, HUD or levels. In play its frame queues the input
// step on the worker pool, as the game does.
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/uobject.h"
#include "dErazud/standins/inert_game.h"
#include "dErazud/standins/standins.h"
#include "dErazud/taskpool/taskpool.h"
#include "uGame/interface/game_input.h"
#include "uInput/manager/input_manager.h"

namespace {

class standin_game final : public standins::inert_game {
 public:
  standin_game() { g_game = this; }
  ~standin_game() override {
    if (g_game == this) g_game = nullptr;
  }

  void _construct() override {
    standins::called("game._construct");
    if (g_input) g_input->action_names(game_actions);
  }
  void _destruct() override { standins::called("game._destruct"); }
  void on_app_start() override {
    standins::called("game.on_app_start");
    igame::on_app_start();
  }
  void on_app_end() override {
    standins::called("game.on_app_end");
    igame::on_app_end();
  }
  void on_serial() override {
    standins::called("game.on_serial");
    if (g_entities) g_entities->perform_deff_actions_serial();
    process_pending_wi();
    serial_callbacks.run();
    if (g_entities) g_entities->perform_deff_actions_attach();
  }
  // The game has no entity scheduler pass of its own: the frame waits for the serial tasks and runs the registry's
  // physics phase where the game runs them after the pass.
  void on_frame() override {
    standins::called("game.on_frame");
    if (g_entities) g_entities->update_luminosity_handover();
    frame_callbacks.commit();
    link_callbacks.commit();
    if (!engine.serial_input()) engine.worker_pool.add(threading::task(&ugame::update_input_and_related));
    if (g_entities) {
      g_entities->wait_for_ser();
      g_entities->perform_deff_actions_physics(1);
    }
  }
  void on_frame_level() override { standins::called("game.on_frame_level"); }
  void on_frame_end(const char*) override { standins::called("game.on_frame_end"); }
  void on_draw_end() override { standins::called("game.on_draw_end"); }
  void on_app_activate() override {
    standins::called("game.on_app_activate");
    igame::on_app_activate();
  }
  void on_app_deactivate() override {
    standins::called("game.on_app_deactivate");
    igame::on_app_deactivate();
  }
  void perform_save() override {
    standins::called("game.perform_save");
    pending_save.store(0, std::memory_order_release);
  }
  void prepare_cb_queues() override {
    standins::called("game.prepare_cb_queues");
    frame_callbacks.prepare();
    link_callbacks.prepare();
  }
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

// clang-format off
const u_token game_actions[] = {
    {"", 107}, {"left", 5}, {"right", 6}, {"up", 7}, {"down", 8}, {"jump", 11}, {"crouch", 12}, {"crouch_toggle", 13},
    {"accel", 16}, {"sprint", 14}, {"sprint_toggle", 15}, {"sprint_auto", 105}, {"forward", 1}, {"back", 2},
    {"forward_auto", 104}, {"lstrafe", 3}, {"rstrafe", 4}, {"l_lean", 17}, {"r_lean", 18}, {"cam_zoom_in", 22},
    {"cam_zoom_out", 23}, {"wpn_1", 24}, {"wpn_2", 25}, {"wpn_3", 26}, {"wpn_3_2", 66}, {"wpn_4", 27}, {"wpn_5", 28},
    {"wpn_fire", 29}, {"wpn_aim", 30}, {"wpn_reload", 31}, {"wpn_next", 48}, {"wpn_prev", 49},
    {"wpn_change_ammo", 40}, {"wpn_special", 32}, {"wpn_down", 41}, {"special", 65}, {"time", 33}, {"wpn_light", 34},
    {"wpn_knife", 53}, {"wpn_dynamite", 56}, {"wpn_claymore", 62}, {"wpn_c4", 64}, {"wpn_fast_knife", 57},
    {"heap", 63}, {"pause", 36}, {"drop", 37}, {"use", 35}, {"rui", 68}, {"hui", 69}, {"popup_devices", 70},
    {"popup_weapons", 71}, {"popup_secondary", 72}, {"popup_equipment", 73}, {"facepalm", 79}, {"pumping", 77},
    {"charger", 78}, {"filter", 54}, {"fastdrop_prev", 75}, {"fastdrop_next", 76}, {"fastdrop_1", 95},
    {"fastdrop_2", 96}, {"fastdrop_3", 97}, {"fastdrop_4", 98}, {"quit", 38}, {"console", 39}, {"map", 42},
    {"photo_mode", 106}, {"lighter", 67}, {"gasmask", 43}, {"nightvision", 44}, {"binoculars", 81}, {"backpack", 80},
    {"medkit", 45}, {"changemenumap", 46}, {"inventory", 47}, {"show_dpad_hint", 82}, {"menu_enter", 52},
    {"menu_multiplayer", 55}, {"chat", 58}, {"team_chat", 59}, {"respawn", 60}, {"fast_respawn", 61}, {"menu_ok", 83},
    {"menu_cancel", 84}, {"menu_back", 85}, {"menu_fight", 86}, {"menu_customize", 87}, {"menu_buy", 88},
    {"menu_equip", 89}, {"menu_sell", 90}, {"buy_respawn", 91}, {"menu_back_game", 92}, {"show_pause_menu", 93},
    {"hide_pause_menu", 94}, {"quick_save", 50}, {"quick_load", 51}, {"trade_category_l", 99},
    {"trade_category_r", 100}, {"trade_action", 101}, {"trade_action_hold", 102}, {"trade_back", 103},
    {nullptr, 0},
};
// clang-format on

obj_manager_base* make_standin_game_manager() { return new standin_game_manager(); }

void ugame::update_input_and_related() {
  standins::called("game.update_input_and_related");
  if (g_input) g_input->update(nullptr);
}

// The game supplies no storage icon.
ui_item* igame::disk_writing_icon() { return nullptr; }
uint32_t igame::disk_writing_icon_type() { return 1; }
str_shared igame::disk_writing_icon_texture() { return str_shared(); }
str_shared igame::disk_writing_icon_argument() { return str_shared(); }
igame::mapldr_data_rec igame::mapldr_data() { return {}; }
