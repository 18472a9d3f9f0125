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

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/game/callback_manager.h"
#include "dErazud/presets/presets_storage.h"
#include "uCore/containers/u_vector.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/threading/threading.h"

enum ehit_type : uint8_t;
class camera_manager;
class cphysics_shell;
class uobject;
class save_content_wi;
class track_manager;
class ui_item;

class igame_hud {
 public:
  virtual ~igame_hud() = default;
  // The mouse was taken back by the application.
  virtual void on_mouse_reacquired() = 0;
  // Takes the texts of the current string table again (after a language switch; primary thread).
  virtual void retranslate();
  // The gamepad layout changed: closes the gamepad popup menu when it is open in gamepad mode.
  virtual void on_change_gamepad_preset();
};

// One entry of a property table: an id and its value; tables are sorted by id.
struct prop_rec {
  uint32_t id;
  int32_t value;
};
using prop_table = u_vector<prop_rec>;

class igame {
 public:
  virtual ~igame();  // deletes the pending work items that never ran

  virtual void _construct() = 0;
  // The tear-down before deletion at shutdown.
  virtual void _destruct() = 0;

  virtual void on_app_start() = 0;  // once, when the frame loop is prepared
  virtual void on_app_end() = 0;    // once, when it is taken down
  virtual void on_serial() = 0;
  virtual void on_frame() = 0;
  virtual void on_frame_level() = 0;
  virtual void on_frame_end(const char* reason) = 0;
  virtual void on_draw_end() = 0;
  virtual void on_app_activate() = 0;
  virtual void on_app_deactivate() = 0;
  // Writes the save that `pending_save` asks for.
  virtual void perform_save() = 0;
  virtual void prepare_cb_queues() = 0;

  // ---- callback queues (callback_manager.h) ----
  template <class T>
  using callback_manager_t = game_callback_manager<T>;
  using tmp_callback = tmp_callback_rec;
  // The frame queue (run in the game frame), the serial queue (run in the serial step) and the temporary queue.
  callback_manager_t<serializable_callback> frame_callbacks;
  callback_manager_t<serializable_callback> serial_callbacks;
  callback_manager_t<tmp_callback> tmp_callbacks;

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
  virtual camera_manager* cameras() { return nullptr; }
  virtual track_manager* tracks() { return nullptr; }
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
    // Opens the section "presets.controls_defaults" of the archive and loads the presets from it; `save` writes it.
    void load(const pool_ptr<u_archive>& archive);
    void save(const pool_ptr<u_archive>& archive) const;
  };
  game_data data;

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
