// The lens-flare manager: made by the renderer for the game object at application start, loaded then, unloaded and
// deleted by the game object at application end (primary thread).
#pragma once

namespace flares {

class manager {
 public:
  virtual ~manager();
  virtual void load();
  virtual void unload();
};

}  // namespace flares
