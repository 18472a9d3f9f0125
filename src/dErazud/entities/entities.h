// The entity registry and the level, as the engine kernel reaches them.
//
// `g_entities` is the registry of the loaded level and `g_level` the level object; both are null at start-up and
// between levels. The map loader creates and removes them on the primary thread while no frame runs on the secondary.
// The frame calls the registry's output step and its garbage collection in the primary's serial part, and the level's
// sound wait at the start of the secondary's game frame. The engine's current waiter (`iwaiter`) gets one `on_frame`
// per serial part.
#pragma once

class uobject;

class entities_core {
 public:
  virtual ~entities_core() = default;
  // Delivers input that arrived outside play (menus, loading screens, videos) to the entities.
  virtual void update_output() = 0;
  // Removes dead entities; called with 0 once per frame.
  virtual void e_garbage_collect(int) = 0;
};

class igame_level {
 public:
  virtual ~igame_level() = default;
  // Waits for the level's sound loading.
  virtual void sound_wait() = 0;

  // The entity that receives input (may be absent).
  void control_entity(uobject* entity) { control_entity_ = entity; }
  uobject* control_entity() const { return control_entity_; }

 private:
  uobject* control_entity_ = nullptr;
};

// Something the engine waits on (a loaded level waiting for the player, a video); driven once per serial part.
class iwaiter {
 public:
  virtual ~iwaiter() = default;
  virtual void on_frame() = 0;
};

extern entities_core* g_entities;
extern igame_level* g_level;
