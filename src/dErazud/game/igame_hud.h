// The engine's interface to the game's HUD manager: the first-person HUD, its menus and cursor, HUD particles and the
// HUD scale.
//
// The engine never knows the concrete class. The game object makes the one instance through the object factory with
// class id "HUD_MNGR" in `on_app_start` and keeps it in its `hud` member; `on_app_end` clears that pointer, calls
// `_destruct` and deletes it. Between maps the game object resets it with `full_reset`. The renderer, the menus, the
// subtitles, the language switch, the level and the game object call it; the slot order below is the HUD's own.
#pragma once

#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "uCore/archive/archive_core.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"

class engine_camera;
class gather_context;
class human;
class u_archive;
class uobject;

class igame_hud {
 public:
  // ---- construction ----
  virtual void _construct() = 0;
  virtual void _destruct() {}
  virtual ~igame_hud() = default;
  virtual void reload() = 0;

  // ---- rendering (the renderer) ----
  virtual void render_cursor() = 0;
  virtual void render_optic(const engine_camera& camera) = 0;
  virtual void render_ui() = 0;
  virtual void render_menu_particles(gather_context& context, const engine_camera& camera, int pass) = 0;
  virtual void render_hud_fovindep_particles(gather_context& context, const engine_camera& camera, int pass) = 0;
  virtual void render_player(gather_context& context, int pass) = 0;

  // ---- menus and news ----
  virtual bool is_need_hide_menu() = 0;
  virtual void start_game_news(const gtl::weak_ptr<uobject>& source) = 0;
  virtual void end_game_news() = 0;
  virtual void add_game_news(const str_shared& text) = 0;
  virtual bool hud_disabled() const = 0;
  virtual bool is_mp_chat_active() = 0;
  virtual void set_special_marker(const gtl::weak_ptr<uobject>& entity, uint32_t marker) = 0;
  virtual void show_mp_player_money(bool show) = 0;
  virtual void set_mp_money_loot_value(int value) = 0;
  // The key symbol the subtitles show for a popup key.
  virtual int get_popup_key_id(int key) = 0;

  // ---- life cycle and input ---- Resets the HUD between maps.
  virtual void full_reset() = 0;
  virtual void on_map() = 0;
  virtual void update(bool paused, human* player, const engine_camera& camera) = 0;
  virtual void process_mouse_move(int axis, float delta, human* player) = 0;
  virtual bool on_key_press(int action, int key, unsigned int flags, human* player) = 0;
  virtual bool on_key_hold(int action, int key, unsigned int flags) = 0;
  virtual bool on_key_release(int action, int key, unsigned int flags) = 0;
  virtual _vec2<int> get_cursor_pos_i() const = 0;
  virtual _vec2<float> get_cursor_pos_p() const = 0;
  virtual void update_cursor_move() = 0;
  // Takes the texts of the current string table again (after a language switch; primary thread).
  virtual void retranslate() = 0;
  virtual bool popup_weapon_active() const = 0;
  virtual bool popup_weapon_enabled() = 0;
  virtual bool is_catch_mouse_move() = 0;
  virtual bool weapon_shown() const = 0;
  virtual bool is_trade_show() = 0;
  virtual bool is_menu_mode() = 0;
  // Draws the menu particles while the renderer shows the loading screen.
  virtual void force_menu_particles(engine_camera& camera) = 0;
  virtual void show_crosshair(bool show) = 0;
  virtual bool showing_trigger_using_ui(bool any) const = 0;
  // The mouse was taken back by the application.
  virtual void on_mouse_reacquired() = 0;
  // The gamepad layout changed: closes the gamepad popup menu when it is open in gamepad mode.
  virtual void on_change_gamepad_preset() = 0;

  // ---- persistence (the game object's active state; the _mp forms in a network session) ----
  virtual void load_active(const pool_ptr<u_archive>& archive, uint16_t version) = 0;
  virtual void save_active(const pool_ptr<u_archive>& archive) const = 0;
  virtual void load_active_mp(const pool_ptr<u_archive>& archive, uint16_t version) = 0;
  virtual void save_active_mp(const pool_ptr<u_archive>& archive) const = 0;

  // ---- HUD particles (menus and scripts) ----
  virtual void play_menu_particles(const str_shared& name, int slot, const _vec3<float>* position) = 0;
  virtual void stop_menu_particles(const str_shared& name, int slot) = 0;
  virtual void wipe_hud_particles() = 0;
  virtual void play_track_particles(const str_shared& name, unsigned char layer, int, int, int, const char* bone) = 0;
  virtual void stop_track_particles(const str_shared& name, bool immediately) = 0;
  virtual void stop_all_hud_particles(unsigned char layer, bool immediately) = 0;

  // ---- HUD scale ----
  virtual void scene_base_hud_scale(float scale) = 0;
  virtual int scene_hud() const = 0;
  virtual void scene_hud(int mode, float time, int, const serializable_callback& on_done, const str_shared& name) = 0;
  virtual void scene_hud_remove_cb(const serializable_callback& on_done) = 0;
  virtual void apply_hud_scale(_matrix<double>& m) const = 0;
  virtual void apply_hud_scale(_matrix<float>& m) const = 0;
  virtual void apply_hud_scale(matrix_43T& m) const = 0;
  virtual void hud_scale(_vector& v) const = 0;
  virtual void update_crosshair(bool show) = 0;
};
