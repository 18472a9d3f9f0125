// The engine's interface to the game: the game object that the game library makes by class id "G_PERSIS".
//
// The engine drives the game only through `igame` (and its HUD through `igame_hud`). The game object stores itself in
// `g_game` when it is constructed (start-up, main thread) and the engine deletes it at shutdown after the frame threads
// have stopped, so `g_game` does not change while frames run. Which thread calls what: `on_app_start`, `on_app_end`,
// `on_serial`, `on_draw_end` and the activation calls run on the primary thread; `on_frame`, `on_frame_level`,
// `on_frame_end`, `perform_save` and `prepare_cb_queues` on the secondary.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/game/callback_manager.h"
#include "dErazud/game/igame_hud.h"
#include "dErazud/presets/presets_storage.h"
#include "dErazud/ui/ui_item.h"
#include "uCore/containers/u_vector.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/threading/threading.h"

enum ehit_type : uint8_t;
class ai_box_update_manager;
class camera_manager;
class cfoliage;
class diary_manager;
class move_manager;
namespace flares {
class manager;
}
namespace weather {
class manager;
}
class cphysics_shell;
class uobject;
class save_content_wi;
class track_manager;
class attach_ik_type;
class cplayer;
class engine_camera;
class locale;
struct hit_stats;
namespace riduraz {
class font;
}  // namespace riduraz
namespace vs {
class ihud_timer;
class iaction_text_hud;
class iaction_marker;
class icomm_marker;
}  // namespace vs
namespace weather {
class preset_mixer;
}  // namespace weather


// One entry of a property table: an id and its value; tables are sorted by id.
struct prop_rec {
  uint32_t id;
  int32_t value;
};
using prop_table = u_vector<prop_rec>;

class igame {
 public:
  // ---- construction, session managers and application events (igame.cpp) ----
  // Shows the console, creates the camera manager, the track manager, the foliage and the weather manager, reads the
  // game data ("content\\scripts\\gamedata.bin": a missing or unreadable file leaves the defaults and logs one
  // line), creates the diary manager, the move manager and the AI box update manager and sets the level revisions.
  igame();
  // Deletes the session managers in the order they were made (each pointer nulled first), hides the console and
  // deletes the pending work items that never ran. The HUD and the flares manager are released by `on_app_end`.
  virtual ~igame();

  // The owned session managers; null before construction and after destruction (`flares_mgr` is set only between
  // `on_app_start` and `on_app_end`). Main thread; the frames read them while they exist.
  camera_manager* camera_mgr = nullptr;
  track_manager* track_mgr = nullptr;
  cfoliage* foliage_mgr = nullptr;
  weather::manager* weather_mgr = nullptr;
  diary_manager* diary_mgr = nullptr;
  move_manager* move_mgr = nullptr;
  ai_box_update_manager* ai_box_mgr = nullptr;
  flares::manager* flares_mgr = nullptr;
  // The pause reason held on the engine's pause stack while the application is inactive in a running level
  // ("app_inactive"), empty otherwise. Primary thread.
  str_shared app_inactive_pause;
  // Pushes "app_inactive" on the pause stack; queued on `serial_late_callbacks` when focus is lost.
  void on_app_inactive_pause();
  // The level revision of the loaded save (set to the default level revision on construction).
  int16_t loaded_save_revision = -1;
  // The values of the console entries "g_game_profile" (0 to 255), "g_qte_mode" (0 tap, 1 hold, 2 press) and
  // "g_extra_saves" (0 or 1). Any thread.
  static int game_profile();
  static int qte_mode_setting();
  static int extra_saves();

  virtual void _construct() = 0;
  // The tear-down before deletion at shutdown.
  virtual void _destruct() = 0;

  // Once, when the frame loop is prepared: initialises the main menu, makes the HUD ("HUD_MNGR"), and makes and
  // loads the flares manager, then loads the foliage and the weather. Primary thread.
  virtual void on_app_start();
  // Once, when it is taken down: drops the inactive-pause callback, releases the HUD, unloads the environment and
  // deletes the flares manager. Primary thread.
  virtual void on_app_end();
  // The serial step (primary thread), the game frame and the level's frame (secondary): igame_frame.cpp.
  virtual void on_serial();
  virtual void on_frame();
  virtual void on_frame_level();
  virtual void on_frame_end(const char* reason) = 0;
  virtual void on_draw_end() = 0;
  // The application gained focus: releases the inactive pause and unmutes sound. Primary thread.
  virtual void on_app_activate();
  // It lost focus: in a running single-player level with no menu open, opens the main menu and holds the inactive
  // pause from the next serial step; always mutes sound (nothing at all in benchmark mode). Primary thread.
  virtual void on_app_deactivate();
  // Writes the save that `pending_save` asks for.
  virtual void perform_save() = 0;
  // Prepares `locker_callbacks`, `frame_callbacks` and `link_callbacks`, in this order (the secondary step, before
  // the timer queue runs).
  virtual void prepare_cb_queues();

  // ---- callback queues and frame (callback_manager.h, igame_frame.cpp) ----
  template <class T>
  using callback_manager_t = game_callback_manager<T>;
  using tmp_callback = tmp_callback_rec;
  // Run first and second by `commit_cb_queues` at the end of the game frame; saved.
  callback_manager_t<serializable_callback> locker_callbacks;
  callback_manager_t<serializable_callback> frame_callbacks;
  // Committed third by `commit_cb_queues`; never saved.
  callback_manager_t<tmp_callback> link_callbacks;
  // Processed by the serial step before and after `serial_for_upgrades`; saved.
  callback_manager_t<serializable_callback> serial_callbacks;
  callback_manager_t<serializable_callback> serial_late_callbacks;
  // Processed by `on_level_begin` and the immediate load; never saved.
  callback_manager_t<serializable_callback> level_start_callbacks;
  // Runs the active lists of `locker_callbacks` and `frame_callbacks`, then commits `link_callbacks`.
  void commit_cb_queues();
  virtual void on_level_begin();
  virtual void process_volume() {}
  // Runs the registry's deferred actions; with a nonzero flag then settles the frame-side queues (prepare and commit)
  // and runs the deferred actions once more. The second argument is not used here.
  virtual void e_perform_defs(int flag, int);

  // The save state word (0 idle; 4 a save completes, 6 a load, 7 an active-part load, 8 a load ends) and the serial
  // steps still to wait before acting on it. Set by the save and load flow; read and acted on by the serial step.
  std::atomic<uint32_t> save_state{0};
  int serial_countdown = 0;  // primary thread
  str_shared pending_save_name;
  str_shared pending_load_name;
  // The pause a game load holds until it ends: the load flow pushes `gameload_pause` and keeps its name in
  // `load_pause_name`; the serial step in state 8 pops it and empties the name.
  static constexpr const char* gameload_pause = "gameload";
  str_shared load_pause_name;
  // Entry points of the save and load flow that the serial step calls for states 4, 6 and 7; empty here.
  virtual void serial_gamesave_complete(const char* name) { (void)name; }
  virtual void serial_gameload(const char* name, int flag) {
    (void)name;
    (void)flag;
  }
  virtual void serial_gameload_active() {}
  // The first part of `on_serial` while the save state is not 0: waits out the countdown, then acts on the state.
  void serial_save_state_step();

  // ---- game interface operations: persistence, map end, the game's static callbacks (igame_ops.cpp) ----
  // Reads the game's active state of a save (`save_active` writes it): the pending lists of `locker_callbacks`,
  // `frame_callbacks`, `serial_callbacks` and `serial_late_callbacks` (each a u32 "cb" count and that many callbacks
  // "cb"), the multiplayer HUD state in a network session or else the camera, HUD and platform-service state, the move
  // manager and, from version 50 on, "_photomode_accessibility". Answers false, logging why and leaving the queues as
  // they were, when a count is above `game_callback_manager::max_pending` or above what the archive still holds. A
  // saved accessibility above 2 keeps the current value.
  virtual bool load_active(const pool_ptr<u_archive>& archive, uint16_t version);
  virtual void save_active(const pool_ptr<u_archive>& archive) const;
  // The first save version that holds "_photomode_accessibility".
  static constexpr uint16_t photomode_accessibility_version = 50;
  // 0 photo mode allowed, 1 photo mode without the flying camera, 2 photo mode disabled.
  uint8_t photomode_accessibility = 0;
  // The current map is left: ends a finished load's pause, drops the save timers and the disable-save reasons, and
  // resets the cameras' tracks, the HUD, the menus, the subtitles, slow motion, the network and the map's sounds.
  virtual void on_map_end();
  // The reasons that forbid saving now (saving is allowed only while there is none); any thread.
  void add_disable_save_reason(const str_shared& reason);
  void clear_disable_save_reasons();
  uint32_t disable_save_reason_count() const;
  // The game's static callbacks, saved by name ("igame:<method>"; `on_app_inactive_pause` is above). The first, a
  // timer of the save flow, completes the save (state 4) when the level's player entity lives; the second does nothing.
  void serial_safe_save_zone_reached();
  void refresh_lb_menu_cb();

  using hint_list = u_vector<std::pair<str_shared, str_shared>>;
  // ---- the game's own operations: pure here, the game library answers them ----
  // Statistics pages printed with a font; the drawing of a playing video's subtitles and skip prompt.
  virtual void show_hud_info(const gtl::intrusive_ptr<riduraz::font>& font) const = 0;
  virtual void show_game_info(const gtl::intrusive_ptr<riduraz::font>& font) const = 0;
  virtual void show_luminosity_info(const gtl::intrusive_ptr<riduraz::font>& font) const = 0;
  virtual void show_civil_info(const gtl::intrusive_ptr<riduraz::font>& font) const = 0;
  virtual void on_draw_video_subtitles_begin(int mode) = 0;
  virtual void on_draw_video_subtitles() = 0;
  virtual void on_draw_video_skip() = 0;
  virtual void on_draw_video_subtitles_end() = 0;
  virtual void update_input_and_related(int mode) = 0;
  // The map-loading screen (the map loader).
  virtual void maploader_begin(const str_shared& level, int with_save, int video_over_menu, int video_over_level) = 0;
  virtual bool maploader_has_resources() = 0;
  virtual void maploader_prepare_textures() = 0;
  virtual void maploader_draw(engine_camera& camera) = 0;
  virtual void maploader_end(int& warm) = 0;
  virtual bool maploader_hidden() = 0;
  virtual void maploader_update_hold_key(float seconds) = 0;
  virtual void maploader_on_key_press(int action, int key) = 0;
  virtual void maploader_on_key_hold(int action, int key) = 0;
  virtual void maploader_reset_voice_played() = 0;
  virtual void maploader_set_narrative(uint32_t narrative) = 0;
  virtual str_shared maploader_name() const = 0;
  virtual bool maploader_no_confirm() const = 0;
  virtual bool maploader_load_level() const = 0;
  virtual void maploader_turn_level() = 0;
  virtual void maploader_turn_iis() = 0;
  virtual void maploader_turn_profile() = 0;
  virtual float maploader_way_progress() const = 0;
  virtual float maploader_glow_start() const = 0;
  virtual float maploader_glow_finish() const = 0;
  // Game flow and the player's state (a save is refused while the player is in combat, jumping over, in the air or
  // sliding).
  virtual void dbg_print_version() const = 0;
  virtual bool player_in_combat() const = 0;
  virtual bool player_in_jumpover() const = 0;
  virtual bool player_in_air() const = 0;
  virtual bool player_is_sliding() const = 0;
  // New Game Plus.
  virtual bool new_game_plus_allowed() = 0;
  virtual bool new_game_plus_started() const = 0;
  virtual void new_game_plus_started(int started) = 0;
  virtual bool new_game_plus_saved() const = 0;
  virtual void new_game_plus_saved(bool saved) = 0;
  virtual bool new_game_plus_mutation_enabled(uint32_t mutation, bool check) const = 0;
  virtual bool new_game_plus_check_flags(uint32_t flags) const = 0;
  // HUD requests of script blocks and multiplayer code.
  virtual void set_multiplayer_info(const char* first, const char* second) = 0;
  virtual void show_multiplayer_stats(uint8_t page, bool show, bool final) = 0;
  virtual void set_hud_timer(const vs::ihud_timer* timer) = 0;
  virtual void stop_hud_timer(const vs::ihud_timer* timer) = 0;
  virtual void set_hud_text(const vs::iaction_text_hud* text) = 0;
  virtual void clear_text_hud(const vs::iaction_text_hud* text) = 0;
  virtual void set_marker(const vs::iaction_marker* marker) = 0;
  virtual void clear_marker(const vs::iaction_marker* marker) = 0;
  virtual void set_comm_marker(const vs::icomm_marker* marker) = 0;
  virtual void clear_comm_marker(const vs::icomm_marker* marker) = 0;
  virtual void start_cp_bar(uint32_t from, uint32_t to, float speed) = 0;
  virtual void stop_cp_bar() = 0;
  virtual void show_cp_bar(bool show) = 0;
  virtual void set_cp_bar_speed(float speed) = 0;
  virtual void menu_mode(bool on) = 0;
  virtual void gold(uint32_t amount) = 0;
  virtual void craft(int item, int count) = 0;
  virtual void notify_gamepad_mode(int mode) = 0;
  virtual void notify_xac() = 0;
  virtual void raypick_result(float& distance) = 0;
  // The build-version text of save and player headers (may be null); photo mode and loader data.
  virtual const char* build_version() const = 0;
  virtual void photomode_mix_weather(weather::preset_mixer* mixer, uint32_t preset) const = 0;
  virtual void photomode_render_special_ui(const _matrix<float>& view, bool& drawn) const = 0;
  // The game's token tables (names with their values, ended by a null name) and table sizes.
  virtual const u_token* sound_type_tokens() const = 0;
  virtual const u_token* hit_type_tokens() const = 0;
  virtual const u_token* hit_type_tokens_ext() const = 0;
  virtual const u_token* interest_type_tokens() const = 0;
  virtual const u_token* shape_type_tokens() const = 0;
  virtual const u_token* behaviour_type_tokens() const = 0;
  virtual const u_token* net_prop_tokens() const = 0;
  virtual const u_token* bit_net_prop_tokens() const = 0;
  virtual const u_token* damage_handle_tokens() const = 0;
  virtual const u_token* hud_particles_type_tokens() const = 0;
  virtual const u_token* hud_particles_type_tokens_ext() const = 0;
  virtual const u_token* achievements_icons_tokens() const = 0;
  virtual const u_token* subtitle_persona_tokens() const = 0;
  virtual const char* subtitle_persona_name(uint32_t persona) const = 0;
  virtual const u_token* class_icons_tokens() const = 0;
  virtual const u_token* zone_type_tokens() const = 0;
  virtual const u_token* env_zone_class_tokens() const = 0;
  virtual const u_token* dlc_tokens() const = 0;
  virtual const u_token* ammo_classes_tokens() const = 0;
  virtual const u_token* ammo_type_tokens() const = 0;
  virtual const u_token* slot_type_tokens() const = 0;
  virtual const u_token* fast_drop_type_tokens() const = 0;
  virtual const u_token* equipment_type_tokens() const = 0;
  virtual const u_token* friend_type_tokens() const = 0;
  virtual const u_token* friend_type_dialogs_tokens() const = 0;
  virtual const u_token* friend_type_triggers_tokens() const = 0;
  virtual const u_token* attach_ik_types_tokens() const = 0;
  virtual const u_token* activity_type_tokens() const = 0;
  virtual const u_token* species_type_tokens() const = 0;
  virtual const u_token* ecostume_type_tokens() const = 0;
  virtual const u_token* emenu_events_tokens() const = 0;
  virtual uint32_t melee_attack_types_size() const = 0;
  virtual const u_token* melee_attack_type_tokens() const = 0;
  virtual const u_token* trade_weapon_stats_tokens() const = 0;
  virtual const u_token* explosive_type_tokens() const = 0;
  virtual uint32_t face_idle_types_size() const = 0;
  virtual const u_token* face_idle_type_tokens() const = 0;
  virtual const u_token* npc_type_tokens() const = 0;
  virtual const u_token* npc_speech_name_tokens() const = 0;
  // Type queries.
  virtual float sound_range(uint32_t sound_class) const = 0;
  virtual uint32_t sound_event_type(uint32_t sound_class) const = 0;
  virtual uint32_t sound_feel2real(uint32_t sound_class) const = 0;
  virtual const char* sound_event_name(uint32_t sound_class) const = 0;
  virtual float sound_power_boost(uint32_t sound_class) const = 0;
  virtual const char* hit_type_name(uint32_t hit_type) const = 0;
  virtual uint32_t inner_shape_type_size() const = 0;
  virtual const char* inner_shape_type_name(uint32_t inner_shape_type) const = 0;
  virtual void player_hints(hint_list& hints) const = 0;
  virtual void player_submit_hint(const str_shared& name, const str_shared& text) const = 0;
  virtual const char* damage_handle_preset(uint32_t handle) const = 0;
  virtual const char* ammo_type_sdata_key(uint32_t ammo_type) const = 0;
  virtual bool is_weapon(uint32_t item_class, uint32_t& weapon_class) const = 0;
  virtual uint32_t weapon_id(uint32_t weapon_class) const = 0;
  virtual uint32_t weapon_by_id(uint32_t id) const = 0;
  virtual uint32_t find_property(const char* name) const = 0;
  virtual bool context_text(const char* key, locale& text) const = 0;
  // Upgrades, items and prices.
  virtual void upgrades_info(const gtl::intrusive_ptr<riduraz::font>& font) const = 0;
  virtual str_shared achievement_icon(uint32_t achievement) = 0;
  virtual str_shared class_icon(uint32_t item_class) = 0;
  virtual str_shared class_name(uint32_t item_class) = 0;
  virtual uint32_t attach_prop(uint32_t tag) = 0;
  virtual str_shared icon_name(uint32_t tag) const = 0;
  virtual int weapon_sell(uint32_t tag, int count) = 0;
  virtual int ammo_sell(uint32_t tag, int count) = 0;
  virtual int convert_loot_to_ammo(uint32_t ammo_type, int loot) const = 0;
  virtual int convert_ammo_to_loot(uint32_t ammo_type, int ammo) const = 0;
  virtual void init_att_ik_type(uint32_t type, attach_ik_type& out) const = 0;
  virtual bool check_use_enabled(const cplayer* player) const = 0;
  virtual const char* npc_speech_name_scheme(uint32_t npc_type, uint8_t scheme) const = 0;
  virtual bool weapon_attach_mask(uint32_t weapon, uint32_t attach, uint32_t& mask) const = 0;
  // Network properties (multiplayer).
  virtual uint32_t net_prop_count() const = 0;
  virtual str_shared net_prop_name(uint32_t id) const = 0;
  virtual bool net_prop_persistent(uint32_t id, int& value) const = 0;
  virtual bool net_prop_bitwise(uint32_t id, const str_shared** names, const u_token** bits) const = 0;
  virtual bool net_prop_value(uint32_t id, int& value) const = 0;
  virtual bool net_prop_value_check(uint32_t id, int& value, int check) const = 0;
  virtual bool player_prop_bitwise(const char* name, const str_shared** names, const u_token** bits) const = 0;
  // Miscellaneous.
  virtual void add_die_info(const gtl::weak_ptr<uobject>& victim, const gtl::weak_ptr<uobject>& killer,
                            const hit_stats& stats) = 0;
  virtual str_shared key_name(int key) const = 0;
  virtual str_shared action_name(int action) const = 0;
  virtual bool is_veteran_mode_active() const = 0;
  virtual bool real_time_weather_mode() const = 0;
  virtual void current_blur_params(float& a, float& b, float& c, float& d, const engine_camera& camera) const = 0;
  virtual void current_photomode_params(_vector& params) const = 0;
  virtual void current_ambient_params(_vector& params, const engine_camera& camera, const _vector& position) const = 0;
  virtual void current_ambient_color(_vector& color, const _vec3<float>& position, float radius) const = 0;
  virtual void set_nv_ambient_state(int state, int mode) = 0;
  virtual bool level_played(const str_shared& level) const = 0;
  virtual uint16_t convert_to_game_material(uint16_t material, const gtl::weak_ptr<uobject>& entity,
                                            uint16_t bone) const = 0;
  // The game's part of the serial step, between the two serial queues.
  virtual void serial_for_upgrades() = 0;

  // ---- item queries (the defaults of inventory items ask these with the item's upgrade tag) ----
  // The item's icon name; the null string when the game has none for the tag.
  virtual str_shared weapon_icon(uint32_t tag, int variant) const {
    (void)tag, (void)variant;
    return str_shared();
  }
  virtual int weapon_cost(uint32_t tag, int count) const {
    (void)tag, (void)count;
    return 0;
  }
  virtual int ammo_cost(uint32_t tag, int count) const {
    (void)tag, (void)count;
    return 0;
  }
  virtual int item_craft_cost(uint32_t tag, unsigned& a, unsigned& b, unsigned& c, int count, bool flag) const {
    (void)tag, (void)count, (void)flag;
    a = b = c = 0;
    return 0;
  }
  virtual str_shared weapon_desc(uint32_t tag) const {
    (void)tag;
    return str_shared();
  }
  virtual str_shared weapon_longdesc(uint32_t tag) const {
    (void)tag;
    return str_shared();
  }

  // ---- physics joints (the registry's serial phase, primary thread) ----
  // Resolves both ends of a joint request: each end's physics shell (null without one) and the index of its named
  // bone or attach point (0xFFFF for no name). Answers 0 for a request that cannot be made (no destination, or a bone
  // name the end's skeleton does not know), after logging `message` (a format taking one text) with the destination's
  // name. The source may be absent: the joint is then anchored to the world.
  virtual int prepare_physic_link(cphysics_shell*& source_shell, const str_shared& source_bone,
                                  uint16_t& source_bone_index, gtl::weak_ptr<uobject>& source,
                                  cphysics_shell*& destination_shell, const str_shared& destination_bone,
                                  uint16_t& destination_bone_index, gtl::weak_ptr<uobject>& destination,
                                  const char* message);

  // ---- level flow (the game-flow console commands; the thread running console text) ----
  // A level is coming: the game prepares its loading-screen data for it.
  virtual void maploader_mp(const str_shared& level) { (void)level; }
  virtual void reset_stored_narrative() {}
  // Passes to the next level named by the texts.
  virtual void on_next_level(const char* first, const char* second) {
    (void)first;
    (void)second;
  }
  // Saves the game under the name.
  virtual void gamesave(const char* name) { (void)name; }
  // Loads the last save, or starts the first level when there is none.
  virtual void continue_game() {}
  // Examines a save: fills its level, the level revision it was written with (-1 unknown) and whether it holds only
  // player data, may replace the save name; nonzero when it loads as a complete save.
  virtual int check_save(str_shared& level, const char*& save, short& revision, int& player_only, int quick,
                         int automatic, int, int) {
    (void)level, (void)save, (void)revision, (void)player_only, (void)quick, (void)automatic;
    return 0;
  }
  // The game's camera manager and track manager; null while the game has none.
  virtual camera_manager* cameras() { return camera_mgr; }
  virtual track_manager* tracks() { return track_mgr; }
  // Marks a pending save as cancelled.
  virtual void cancel_save() {}
  // Forgets the names of the last saves and checkpoints.
  virtual void clear_last_save_info() {}
  // Drops the cached profile data after a game-slot change.
  virtual void on_profile_changed() {}
  // Carries the player's New Game Plus state into the new game.
  virtual void new_game_plus_move_player() {}
  // Forgets the level's map data before the registry goes.
  virtual void clear_map_data() {}
  // The number of weapons the player may carry (1 to 3).
  virtual void weapon_count(int count) { (void)count; }
  // The player's state carried into the next level (stored by `assign_player_save`); id -1 means none.
  struct player_save_rec {
    int32_t id = -1;
    int32_t size = 0;
    u_vector<uint8_t> data;
  };
  player_save_rec player_save;
  // The game's play-time counters.
  struct time_in_game {
    static void init();  // zeroes them
  };
  // Nonzero when the save name contains "quick_save" ("auto_save"); 0 for null.
  static int is_quick_save(const char* name);
  static int is_auto_save(const char* name);

  // The level revision the running level was loaded with.
  int16_t running_level_revision = -1;
  // Set when the player asked to go back to the main menu.
  uint8_t return_to_menu = 0;

  // 1 while a save waits to be written by the secondary's frame; set by the game from any thread.
  std::atomic<uint32_t> pending_save{0};
  // The game's HUD, or null.
  igame_hud* hud = nullptr;
  // 1 while the photo mode is on; set and cleared by the photo-mode camera, read by the entity scheduler's pass.
  std::atomic<uint8_t> photo_mode{0};

  // The game's data tables, read once from the game data archive when the game object is constructed.
  struct game_data {
    presets_storage presets;
    ui_item indicator;          // the disk-writing indicator item
    bool has_presets = false;   // the archive had the presets section
    // Loads the presets from the section "presets.controls_defaults" and the indicator item from the section
    // "ui.ui_disk_writing_zorq"; `save` writes both.
    void load(const pool_ptr<u_archive>& archive);
    void save(const pool_ptr<u_archive>& archive) const;
  };
  game_data data;
  // Reads the game data file at `path` of the configuration package into `data` (construction).
  void load_game_data(const char* path);

  // Gamepad layout state, read and written by the gamepad console commands on the thread running console text.
  str_shared gamepad_preset_name;     // the current gamepad preset ("preset1" to "preset4"); null before one is chosen
  bool gamepad_preset_layout = true;  // true while the gamepad uses a preset, false while it uses the custom layout
  u_vector16<input_preset::key_bind> gamepad_custom;  // the live custom gamepad layout (also edited by "bind_gamepad")
  // Told 1 when the custom gamepad layout becomes active and 0 when a preset layout does.
  virtual void notify_gamepad_custom_mode(int mode);
  // True for network properties that belong to the player's profile rather than to the machine.
  virtual bool net_prop_local(uint32_t id) const;
  // The least power a hit of the type must carry to count; 0 unless the game sets minimums.
  virtual float hit_power_valid(ehit_type type) const {
    (void)type;
    return 0.f;
  }

  // Queues a save-content item in the pending list, taking it over; an older pending item of the same kind for the
  // same file is deleted (a full list writes the item at once). Any thread.
  void push_pending_wi(save_content_wi* item, int kind);
  // Writes the pending items in the order they came and deletes them (the game's serial part).
  void process_pending_wi();
  // Set while the player's profile data loads; configuration scripts are not saved then.
  std::atomic<uint8_t> profile_loading{0};

  // The storage icon the game supplies: its item (null: the game has none), its mode (0 load progress, 1 odometer,
  // 2 argument text, 3 intro sequence), its texture and the text shown in mode 2 (six digits as "dd.dd.dd").
  virtual ui_item* disk_writing_icon();
  virtual uint32_t disk_writing_icon_type();
  virtual str_shared disk_writing_icon_texture();
  virtual str_shared disk_writing_icon_argument();
  // The map loader's data of the game (the storage icon's odometer shows its value).
  struct mapldr_data_rec {
    uint32_t odometer = 0;
  };
  virtual mapldr_data_rec mapldr_data();
  // Every loading-screen description of the game.
  virtual const mapldr_data_rec* mapldr_datas() const = 0;

  // ---- behaviour and navigation shapes (the cover search asks these) ----
  // What the game's data tables say of one behaviour type; the kernel reads only the cover-search radius.
  struct behaviour_type_rec {
    float cover_search_radius = 0.f;  // metres
  };
  // The record of a behaviour type; null when the game has none for the value.
  virtual const behaviour_type_rec* behaviour_type(uint32_t behaviour) const {
    (void)behaviour;
    return nullptr;
  }
  // The inner shape type (the nearest of the game's shape radii) of a navigation shape type; 0 unless the game says.
  virtual uint32_t shape_type_inner_type(uint32_t shape_type) const {
    (void)shape_type;
    return 0;
  }
  // The same for an entity of the given scale; the scale-free answer unless the game says.
  virtual uint32_t shape_type_inner_type(uint32_t shape_type, const _vec3<float>& scale) const {
    (void)scale;
    return shape_type_inner_type(shape_type);
  }
  // The radius in metres of an inner shape type; 0 unless the game says.
  virtual float inner_shape_type_radius(uint32_t inner_shape_type) const {
    (void)inner_shape_type;
    return 0.f;
  }

  // Reads a property list "(id[=value],...)" of hexadecimal numbers at the cursor into the sorted table: skips to the
  // first '(' (only within the text), inserts or replaces each entry (value 0 when absent), stops at ')', at an empty
  // entry or at the end of the text and leaves the cursor behind what it read. Digits past eight in a number are
  // skipped; entries the table cannot take are dropped.
  static void read_prop_map(const char*& cursor, prop_table& table);

  // ---- the destroy queue ----
  // Entities waiting to be destroyed by the game in a later frame (its `vs_destroy_process`), each with the mode its
  // destruction takes. Any thread.
  struct destroy_rec {
    gtl::weak_ptr<uobject> entity;
    int mode = 0;
  };
  virtual void vs_destroy_queue(const gtl::weak_ptr<uobject>& entity, int mode);
  // A copy of the waiting entries, oldest first.
  u_vector<destroy_rec> destroy_queue() const;
  // Run by the game each frame: every queued entity the game lets go (`vs_destroy_entity`) is destroyed through its
  // own `vs_destroy` with its mode, after the entities a zone holds or the resolvable entities a proxy links; the
  // others stay queued. Entities queued meanwhile wait for the next run.
  void vs_destroy_process();
  // Whether a queued entity may go now; every entity in the base.
  virtual bool vs_destroy_entity(const uobject& entity) const {
    (void)entity;
    return true;
  }

 private:
  mutable threading::spin_lock disable_save_lock_;  // guards disable_save_reasons_
  u_hvector<str_shared, 32> disable_save_reasons_;
  mutable threading::spin_lock destroy_lock_;  // guards destroy_queue_
  u_vector<destroy_rec> destroy_queue_;
  struct pending_rec {
    save_content_wi* item;
    int kind;
  };
  static constexpr size_t pending_capacity = 16;
  threading::spin_lock pending_lock_;  // guards pending_ and pending_count_
  pending_rec pending_[pending_capacity] = {};  // oldest first
  size_t pending_count_ = 0;
};

extern igame* g_game;

// The game's action table: the names and ids of what keys are bound to, ended by a null name. The game's `_construct`
// hands it to the input manager before any binding is made.
extern const u_token game_actions[];
