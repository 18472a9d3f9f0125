// Stand-in of the game's HUD manager: a HUD that shows nothing. It is made by the factory under "HUD_MNGR"; tests
// derive their HUD doubles from it and override what they watch. Construction, `_destruct`, `full_reset` and deletion
// tell the call observer.
#pragma once

#include "dErazud/game/igame_hud.h"

namespace standins {

class hud_manager : public igame_hud {
 public:
  hud_manager();
  ~hud_manager() override;

  void _construct() override;
  void _destruct() override;
  void reload() override {}
  void render_cursor() override {}
  void render_optic(const engine_camera&) override {}
  void render_ui() override {}
  void render_menu_particles(gather_context&, const engine_camera&, int) override {}
  void render_hud_fovindep_particles(gather_context&, const engine_camera&, int) override {}
  void render_player(gather_context&, int) override {}
  bool is_need_hide_menu() override { return false; }
  void start_game_news(const gtl::weak_ptr<uobject>&) override {}
  void end_game_news() override {}
  void add_game_news(const str_shared&) override {}
  bool hud_disabled() const override { return false; }
  bool is_mp_chat_active() override { return false; }
  void set_special_marker(const gtl::weak_ptr<uobject>&, uint32_t) override {}
  void show_mp_player_money(bool) override {}
  void set_mp_money_loot_value(int) override {}
  int get_popup_key_id(int key) override { return key; }
  void full_reset() override;
  void on_map() override {}
  void update(bool, human*, const engine_camera&) override {}
  void process_mouse_move(int, float, human*) override {}
  bool on_key_press(int, int, unsigned int, human*) override { return false; }
  bool on_key_hold(int, int, unsigned int) override { return false; }
  bool on_key_release(int, int, unsigned int) override { return false; }
  _vec2<int> get_cursor_pos_i() const override { return {0, 0}; }
  _vec2<float> get_cursor_pos_p() const override { return {0.f, 0.f}; }
  void update_cursor_move() override {}
  void retranslate() override;
  bool popup_weapon_active() const override { return false; }
  bool popup_weapon_enabled() override { return false; }
  bool is_catch_mouse_move() override { return false; }
  bool weapon_shown() const override { return false; }
  bool is_trade_show() override { return false; }
  bool is_menu_mode() override { return false; }
  void force_menu_particles(engine_camera&) override {}
  void show_crosshair(bool) override {}
  bool showing_trigger_using_ui(bool) const override { return false; }
  void on_mouse_reacquired() override {}
  void on_change_gamepad_preset() override;
  void load_active(const pool_ptr<u_archive>&, uint16_t) override;
  void save_active(const pool_ptr<u_archive>&) const override;
  void load_active_mp(const pool_ptr<u_archive>&, uint16_t) override;
  void save_active_mp(const pool_ptr<u_archive>&) const override;
  void play_menu_particles(const str_shared&, int, const _vec3<float>*) override {}
  void stop_menu_particles(const str_shared&, int) override {}
  void wipe_hud_particles() override {}
  void play_track_particles(const str_shared&, unsigned char, int, int, int, const char*) override {}
  void stop_track_particles(const str_shared&, bool) override {}
  void stop_all_hud_particles(unsigned char, bool) override {}
  void scene_base_hud_scale(float) override {}
  int scene_hud() const override { return 0; }
  void scene_hud(int, float, int, const serializable_callback&, const str_shared&) override {}
  void scene_hud_remove_cb(const serializable_callback&) override {}
  void apply_hud_scale(_matrix<double>&) const override {}
  void apply_hud_scale(_matrix<float>&) const override {}
  void apply_hud_scale(matrix_43T&) const override {}
  void hud_scale(_vector&) const override {}
  void update_crosshair(bool) override {}
};

}  // namespace standins
