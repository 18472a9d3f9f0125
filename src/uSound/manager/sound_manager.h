// The sound system, as the engine reaches it: the sound manager `g_sound`, made by `usound_libinit`.
//
// Start-up initialises and loads it, shutdown destroys it, both on the main thread. `pause` follows the engine's pause
// stack and may be called from the primary or the secondary thread (never both at once: the frame hands over between
// them).
#pragma once

#include <cstdint>

namespace usound {

// The manager's start-up settings (copied by `_initialize`).
struct configuration {
  uint32_t limits[3];
  float threshold;
};

class sound_manager {
 public:
  virtual ~sound_manager() = default;
  virtual void _initialize(configuration* config) = 0;
  virtual void load() = 0;
  virtual void _destroy() = 0;
  virtual void pause(bool paused) = 0;
};

}  // namespace usound

// Makes the sound manager and stores it in g_sound.
void usound_libinit();

extern usound::sound_manager* g_sound;
