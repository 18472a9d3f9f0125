// The input manager, as the engine reaches it: `g_input`, made by `uinput::create` at start-up and removed by
// `uinput::destroy` at shutdown (main thread).
//
// The manager is updated once per frame: in the primary's serial part while no level runs (menus, loading, videos),
// else by the game's input task on the worker pool. Activation and pause calls come from the primary thread, pause
// also from the secondary (the frame hands over between them).
#pragma once

#include <cstdint>

#include "uCore/gtl/fast_delegate.h"

namespace uinput {

// Four switches copied into the manager.
struct configuration {
  uint8_t switches[4];
};

class manager {
 public:
  virtual ~manager() = default;
  virtual void update(int* result) = 0;
  virtual void on_app_activate() = 0;
  virtual void on_app_deactivate() = 0;
  virtual void pause(int paused) = 0;
  // The callback for when the application takes the mouse back.
  virtual void init_mouse_reacquire(fastdelegate::FastDelegate<void()> callback) = 0;
};

manager* create(configuration* config);
void destroy();

// The window's base size, written by the engine when the window data change.
struct window_size_rec {
  int32_t width;
  int32_t height;
};
extern window_size_rec window_size_cache;

}  // namespace uinput

extern uinput::manager* g_input;
