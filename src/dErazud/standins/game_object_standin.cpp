// Stand-in of the game object: a game with no session managers, HUD or levels. In play its frame queues the input
// step on the worker pool, as the game does.
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/uobject.h"
#include "dErazud/standins/standins.h"
#include "dErazud/taskpool/taskpool.h"
#include "uGame/interface/game_input.h"
#include "uInput/manager/input_manager.h"

namespace {

class standin_game final : public igame {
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

  // The rest of the game interface: inert answers.
  void show_hud_info(const gtl::intrusive_ptr<riduraz::font>&) const override {}
  void show_game_info(const gtl::intrusive_ptr<riduraz::font>&) const override {}
  void show_luminosity_info(const gtl::intrusive_ptr<riduraz::font>&) const override {}
  void show_civil_info(const gtl::intrusive_ptr<riduraz::font>&) const override {}
  void on_draw_video_subtitles_begin(int) override {}
  void on_draw_video_subtitles() override {}
  void on_draw_video_skip() override {}
  void on_draw_video_subtitles_end() override {}
  void update_input_and_related(int) override {}
  void maploader_begin(const str_shared&, int, int, int) override {}
  bool maploader_has_resources() override { return false; }
  void maploader_prepare_textures() override {}
  void maploader_draw(engine_camera&) override {}
  void maploader_end(int&) override {}
  bool maploader_hidden() override { return false; }
  void maploader_update_hold_key(float) override {}
  void maploader_on_key_press(int, int) override {}
  void maploader_on_key_hold(int, int) override {}
  void maploader_reset_voice_played() override {}
  void maploader_set_narrative(uint32_t) override {}
  str_shared maploader_name() const override { return str_shared(); }
  bool maploader_no_confirm() const override { return false; }
  bool maploader_load_level() const override { return false; }
  void maploader_turn_level() override {}
  void maploader_turn_iis() override {}
  void maploader_turn_profile() override {}
  float maploader_way_progress() const override { return 0.f; }
  float maploader_glow_start() const override { return 0.f; }
  float maploader_glow_finish() const override { return 0.f; }
  void dbg_print_version() const override {}
  bool player_in_combat() const override { return false; }
  bool player_in_jumpover() const override { return false; }
  bool player_in_air() const override { return false; }
  bool player_is_sliding() const override { return false; }
  bool new_game_plus_allowed() override { return false; }
  bool new_game_plus_started() const override { return false; }
  void new_game_plus_started(int) override {}
  bool new_game_plus_saved() const override { return false; }
  void new_game_plus_saved(bool) override {}
  bool new_game_plus_mutation_enabled(uint32_t, bool) const override { return false; }
  bool new_game_plus_check_flags(uint32_t) const override { return false; }
  void set_multiplayer_info(const char*, const char*) override {}
  void show_multiplayer_stats(uint8_t, bool, bool) override {}
  void set_hud_timer(const vs::ihud_timer*) override {}
  void stop_hud_timer(const vs::ihud_timer*) override {}
  void set_hud_text(const vs::iaction_text_hud*) override {}
  void clear_text_hud(const vs::iaction_text_hud*) override {}
  void set_marker(const vs::iaction_marker*) override {}
  void clear_marker(const vs::iaction_marker*) override {}
  void set_comm_marker(const vs::icomm_marker*) override {}
  void clear_comm_marker(const vs::icomm_marker*) override {}
  void start_cp_bar(uint32_t, uint32_t, float) override {}
  void stop_cp_bar() override {}
  void show_cp_bar(bool) override {}
  void set_cp_bar_speed(float) override {}
  void menu_mode(bool) override {}
  void gold(uint32_t) override {}
  void craft(int, int) override {}
  void notify_gamepad_mode(int) override {}
  void notify_xac() override {}
  void raypick_result(float&) override {}
  const char* build_version() const override { return nullptr; }
  void photomode_mix_weather(weather::preset_mixer*, uint32_t) const override {}
  void photomode_render_special_ui(const _matrix<float>&, bool&) const override {}
  const mapldr_data_rec* mapldr_datas() const override { return nullptr; }
  const u_token* sound_type_tokens() const override { return nullptr; }
  const u_token* hit_type_tokens() const override { return nullptr; }
  const u_token* hit_type_tokens_ext() const override { return nullptr; }
  const u_token* interest_type_tokens() const override { return nullptr; }
  const u_token* shape_type_tokens() const override { return nullptr; }
  const u_token* behaviour_type_tokens() const override { return nullptr; }
  const u_token* net_prop_tokens() const override { return nullptr; }
  const u_token* bit_net_prop_tokens() const override { return nullptr; }
  const u_token* damage_handle_tokens() const override { return nullptr; }
  const u_token* hud_particles_type_tokens() const override { return nullptr; }
  const u_token* hud_particles_type_tokens_ext() const override { return nullptr; }
  const u_token* achievements_icons_tokens() const override { return nullptr; }
  const u_token* subtitle_persona_tokens() const override { return nullptr; }
  const char* subtitle_persona_name(uint32_t) const override { return nullptr; }
  const u_token* class_icons_tokens() const override { return nullptr; }
  const u_token* zone_type_tokens() const override { return nullptr; }
  const u_token* env_zone_class_tokens() const override { return nullptr; }
  const u_token* dlc_tokens() const override { return nullptr; }
  const u_token* ammo_classes_tokens() const override { return nullptr; }
  const u_token* ammo_type_tokens() const override { return nullptr; }
  const u_token* slot_type_tokens() const override { return nullptr; }
  const u_token* fast_drop_type_tokens() const override { return nullptr; }
  const u_token* equipment_type_tokens() const override { return nullptr; }
  const u_token* friend_type_tokens() const override { return nullptr; }
  const u_token* friend_type_dialogs_tokens() const override { return nullptr; }
  const u_token* friend_type_triggers_tokens() const override { return nullptr; }
  const u_token* attach_ik_types_tokens() const override { return nullptr; }
  const u_token* activity_type_tokens() const override { return nullptr; }
  const u_token* species_type_tokens() const override { return nullptr; }
  const u_token* ecostume_type_tokens() const override { return nullptr; }
  const u_token* emenu_events_tokens() const override { return nullptr; }
  uint32_t melee_attack_types_size() const override { return 0; }
  const u_token* melee_attack_type_tokens() const override { return nullptr; }
  const u_token* trade_weapon_stats_tokens() const override { return nullptr; }
  const u_token* explosive_type_tokens() const override { return nullptr; }
  uint32_t face_idle_types_size() const override { return 0; }
  const u_token* face_idle_type_tokens() const override { return nullptr; }
  const u_token* npc_type_tokens() const override { return nullptr; }
  const u_token* npc_speech_name_tokens() const override { return nullptr; }
  float sound_range(uint32_t) const override { return 0.f; }
  uint32_t sound_event_type(uint32_t) const override { return 0; }
  uint32_t sound_feel2real(uint32_t) const override { return 0; }
  const char* sound_event_name(uint32_t) const override { return nullptr; }
  float sound_power_boost(uint32_t) const override { return 0.f; }
  const char* hit_type_name(uint32_t) const override { return nullptr; }
  uint32_t inner_shape_type_size() const override { return 0; }
  const char* inner_shape_type_name(uint32_t) const override { return nullptr; }
  void player_hints(hint_list&) const override {}
  void player_submit_hint(const str_shared&, const str_shared&) const override {}
  const char* damage_handle_preset(uint32_t) const override { return nullptr; }
  const char* ammo_type_sdata_key(uint32_t) const override { return nullptr; }
  bool is_weapon(uint32_t, uint32_t&) const override { return false; }
  uint32_t weapon_id(uint32_t) const override { return 0; }
  uint32_t weapon_by_id(uint32_t) const override { return 0; }
  uint32_t find_property(const char*) const override { return 0; }
  bool context_text(const char*, locale&) const override { return false; }
  void upgrades_info(const gtl::intrusive_ptr<riduraz::font>&) const override {}
  str_shared achievement_icon(uint32_t) override { return str_shared(); }
  str_shared class_icon(uint32_t) override { return str_shared(); }
  str_shared class_name(uint32_t) override { return str_shared(); }
  uint32_t attach_prop(uint32_t) override { return 0; }
  str_shared icon_name(uint32_t) const override { return str_shared(); }
  int weapon_sell(uint32_t, int) override { return 0; }
  int ammo_sell(uint32_t, int) override { return 0; }
  int convert_loot_to_ammo(uint32_t, int) const override { return 0; }
  int convert_ammo_to_loot(uint32_t, int) const override { return 0; }
  void init_att_ik_type(uint32_t, attach_ik_type&) const override {}
  bool check_use_enabled(const cplayer*) const override { return false; }
  const char* npc_speech_name_scheme(uint32_t, uint8_t) const override { return nullptr; }
  bool weapon_attach_mask(uint32_t, uint32_t, uint32_t&) const override { return false; }
  uint32_t net_prop_count() const override { return 0; }
  str_shared net_prop_name(uint32_t) const override { return str_shared(); }
  bool net_prop_persistent(uint32_t, int&) const override { return false; }
  bool net_prop_bitwise(uint32_t, const str_shared**, const u_token**) const override { return false; }
  bool net_prop_value(uint32_t, int&) const override { return false; }
  bool net_prop_value_check(uint32_t, int&, int) const override { return false; }
  bool player_prop_bitwise(const char*, const str_shared**, const u_token**) const override { return false; }
  void add_die_info(const gtl::weak_ptr<uobject>&, const gtl::weak_ptr<uobject>&, const hit_stats&) override {}
  str_shared key_name(int) const override { return str_shared(); }
  str_shared action_name(int) const override { return str_shared(); }
  bool is_veteran_mode_active() const override { return false; }
  bool real_time_weather_mode() const override { return false; }
  void current_blur_params(float&, float&, float&, float&, const engine_camera&) const override {}
  void current_photomode_params(_vector&) const override {}
  void current_ambient_params(_vector&, const engine_camera&, const _vector&) const override {}
  void current_ambient_color(_vector&, const _vec3<float>&, float) const override {}
  void set_nv_ambient_state(int, int) override {}
  bool level_played(const str_shared&) const override { return false; }
  uint16_t convert_to_game_material(uint16_t, const gtl::weak_ptr<uobject>&, uint16_t) const override { return 0; }
  void serial_for_upgrades() override {}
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
