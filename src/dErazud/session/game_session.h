// Session services, as the engine kernel reaches them: the session service with its current user, the platform state
// machine and the telemetry log.
//
// All three are singletons made and destroyed on the main thread at start-up and shutdown. The session service and
// the platform state machine are updated once per serial part on the primary thread. The current user is held by the
// session service under its spin lock; a caller takes a reference under that lock and uses the user through it.
#pragma once

#include "dErazud/game/igame.h"
#include "dErazud/session/save_data_manager.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

namespace vfs {
class istorage;
}

class game_user : public gtl::intrusive_base {
 public:
  virtual ~game_user() = default;
  // The session is paused or resumed with the engine.
  static void session_pause(game_user* user);
  static void session_resume(game_user* user);
};

// The achievements of the signed-in user, kept by the session service.
class game_achievements {
 public:
  virtual ~game_achievements() = default;
  // Marks an achievement unlocked.
  virtual void set_unlocked(uint16_t id) = 0;
  // Writes " (" and the unlocked ids as "%x" separated by "," (no closing bracket).
  virtual void save_unlocked(const gtl::intrusive_ptr<vfs::istorage>& storage) = 0;
};

class game_service {
 public:
  virtual ~game_service() = default;

  static void create();
  static game_service* instance();  // null before create and after destroy
  static void destroy();

  virtual void initialize() = 0;
  virtual void update() = 0;  // once per serial part
  // The service's part of a save game's active state (read and written by the game object after the HUD's).
  virtual void load_active(const pool_ptr<u_archive>& archive, uint16_t version) {
    (void)archive;
    (void)version;
  }
  virtual void save_active(const pool_ptr<u_archive>& archive) const { (void)archive; }
  // The language code of platform language id 0 to 14 (null past them).
  static str_shared lang_id_to_str(unsigned id);

  // The platform's voice and text languages (codes of the language table; empty when the platform names none). Set
  // by the service before start-up reads them on the main thread.
  str_shared voice_language;
  str_shared text_language;
  // The achievements object (null when the platform has none); owned by the service, main thread.
  game_achievements* achievements = nullptr;
  // Whether the player may change the save device now; set by the service.
  bool storage_change_allowed = false;

  // The signed-in user and their save storage (null when none); a reference taken under the service's spin lock.
  gtl::intrusive_ptr<game_user> current_user() {
    threading::scoped_lock<threading::spin_lock> guard(lock_);
    return user_;
  }
  gtl::intrusive_ptr<save_data_manager> save_manager() {
    threading::scoped_lock<threading::spin_lock> guard(lock_);
    return saves_;
  }
  void set_user(gtl::intrusive_ptr<game_user> user, gtl::intrusive_ptr<save_data_manager> saves) {
    threading::scoped_lock<threading::spin_lock> guard(lock_);
    user_ = static_cast<gtl::intrusive_ptr<game_user>&&>(user);
    saves_ = static_cast<gtl::intrusive_ptr<save_data_manager>&&>(saves);
  }

 private:
  threading::spin_lock lock_;  // guards user_ and saves_
  gtl::intrusive_ptr<game_user> user_;
  gtl::intrusive_ptr<save_data_manager> saves_;
};

// The platform state machine.
class xbox_state {
 public:
  static void init();
  static void update_gamepad_mode();
  static void apply_default_settings();
  static void init_post_version_chooser();
  static void update();  // once per serial part
  static void destroy();

  // The state machine's object, or null when there is none.
  static xbox_state* instance();
  // Opens a save container of the given kind around reading or writing its files: nonzero on success.
  int content_open(const char* name, int flags, const wchar_t* title, unsigned kind);
  void content_close(unsigned kind);
  // Queues a numbered platform state (3 a failed save storage, 27 a missing level, 28 a newer level revision).
  void push_state(unsigned state, bool);
  // Whether the numbered state is pending.
  bool find_state_flag(unsigned state) const;
  // The new-game choices of the platform menus: 1 when a game slot was chosen, the chosen slot (-1 none) and the
  // chosen difficulty (255 none). Read and reset by console text.
  uint8_t slot_select = 0;
  int16_t pending_slot = -1;
  uint8_t pending_difficulty = 255;
  // A voice language was newly downloaded.
  void dowloaded_sounds_changed(const str_shared& language);

  // The platform properties and the saved network properties of the local player, both sorted by id. Read and written
  // by console text (the configuration scripts) and by the network core, on the thread running console text.
  prop_table properties;
  prop_table net_properties;
  void set_property(uint32_t id, int32_t value);
  int32_t get_property(uint32_t id) const;  // 0 when absent
  uint8_t stored_game_difficulty = 0;
  // Asks the player to choose a save device; `change_storage` is set when the choice was asked for by "change_storage".
  void select_device(int kind, bool force);
  uint8_t change_storage = 0;
};

// The telemetry log.
class game_stats {
 public:
  static void create();
  static void terminate();  // when the frame loop is taken down
  static void stop();       // when the engine is destroyed
  static void set_gameslot(uint16_t slot);
};
