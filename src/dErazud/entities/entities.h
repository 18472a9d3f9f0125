// The entity registry and the level, as the engine kernel reaches them.
//
// `g_entities` is the registry of the loaded level and `g_level` the level object; both are null at start-up and
// between levels. The map loader creates and removes them on the primary thread while no frame runs on the secondary.
// The frame calls the registry's output step and its garbage collection in the primary's serial part, and the level's
// sound wait at the start of the secondary's game frame. The engine's current waiter (`iwaiter`) gets one `on_frame`
// per serial part.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/guid/guid.h"
#include "uCore/strings/str_shared.h"

class uobject;
namespace vs {
class core;
}

class entities_core {
 public:
  virtual ~entities_core() = default;
  // Delivers input that arrived outside play (menus, loading screens, videos) to the entities.
  virtual void update_output() = 0;
  // Removes dead entities; called with 0 once per frame.
  virtual void e_garbage_collect(int) = 0;
  // The entity with this id, or null; the callers here pass no guid list.
  virtual gtl::weak_ptr<uobject> e_find(uint16_t id, const u_vector<guid>* guids, int);
  // True for the registry of the process that runs the level (the server); a client's registry answers false.
  virtual bool is_server() const { return false; }
  // Ends the session of every entity before the registry is deleted; a client's registry has nothing to end.
  virtual void disconnect(bool notify) { (void)notify; }

  // Set by the level's player loader while the player's saved state is read: saved callbacks to entities with ids of
  // 512 or more are not restored meanwhile. Written and read on the loading thread.
  uint8_t player_state_loading = 0;
  // Entity updates queued by the entity scheduler and not yet finished; raised before a task is queued and lowered
  // when it ends, only by atomic operations.
  std::atomic<uint32_t> updates_in_flight{0};
};

// The registry of the process that runs the level. "server" and "connect" make it; "disconnect" takes it down.
class entities_server : public entities_core {
 public:
  void update_output() override;
  void e_garbage_collect(int) override;
  bool is_server() const override { return true; }
  void disconnect(bool notify) override;
};

class igame_level {
 public:
  virtual ~igame_level() = default;
  // Waits for the level's sound loading.
  virtual void sound_wait() = 0;

  // Whether the level passes the player's input on, and switching that off.
  virtual bool input_enabled() const { return false; }
  virtual void disable_input() {}

  // Raises the named signal in the level's scripts.
  virtual void signal(const str_shared& name, vs::core* script, int, const gtl::weak_ptr<uobject>& entity);

  // The installed level content's revision (-1 when unknown), and the frame after which a level counts as started.
  static int16_t level_revision;
  static uint32_t startgame_trigger_frame;

  str_shared name;           // the level's content name ("zorq\\01_dead_capital")
  uint32_t frame_count = 0;  // frames run since the level was loaded; written by the secondary's game frame

  // The entity that receives input (may be absent).
  void control_entity(uobject* entity) { control_entity_ = entity; }
  uobject* control_entity() const { return control_entity_; }

  uobject* player = nullptr;  // the level's player, or null
  // Set by the game while it changes to the next level (the player's carried save survives the disconnect then).
  uint8_t passing_to_next_level = 0;

 private:
  uobject* control_entity_ = nullptr;
};

// Something the engine waits on (a loaded level waiting for the player, a video); driven once per serial part.
class iwaiter {
 public:
  virtual ~iwaiter() = default;
  // Called as the waiter becomes the engine's current waiter, and as it stops being it.
  virtual void start() = 0;
  virtual void on_frame() = 0;
  virtual void stop() = 0;
};

extern entities_core* g_entities;
extern igame_level* g_level;
