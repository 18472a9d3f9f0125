// A game object whose game-specific operations answer inertly: every pure operation of `igame` beyond the frame and
// application events does nothing and answers false, 0, null or the empty name. The stand-in game and the tests' game
// derive from it and override only what they need; the base class's own operations (the frame, the queues,
// persistence, the application events) keep their bodies.
#pragma once

#include "dErazud/game/igame.h"

namespace standins {

class inert_game : public igame {
 public:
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

}  // namespace standins
