// The sound system, as the engine reaches it: the sound manager `g_sound`, made by `usound_libinit`.
//
// Start-up initialises and loads it, shutdown destroys it, both on the main thread. `pause` follows the engine's pause
// stack and may be called from the primary or the secondary thread (never both at once: the frame hands over between
// them).
#pragma once

#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"

namespace usound {

// What a sound is made from; its name is the sound's name.
class sound_def : public gtl::intrusive_base {
 public:
  virtual ~sound_def() = default;
  str_shared name;
};

// A playing instance of a sound; the manager owns it.
struct sound_emitter {
  static constexpr uint8_t state_stopped = 3;  // prepared and not playing
  uint8_t state = 0;
};

// A handle of a sound: its id, its definition and the emitter made for it (empty when all are absent).
struct sound {
  uint32_t id = 0;
  gtl::weak_ptr<sound_def> definition;
  sound_emitter* emitter = nullptr;
};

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
  // Voice languages (main or primary thread): the language table was read again; whether a voice language's sounds
  // are present; selects the voice language.
  virtual void reload_languages();
  virtual bool language_donwloaded(const str_shared& language) const;
  virtual void language(const str_shared& language);
  // Applies the voice language again (after the set of downloaded languages changed); the current voice language.
  virtual void apply_language();
  virtual str_shared current_language() const;
  // Fills `handle` with the sound of that name (lower-cased): its id, its definition and a new emitter, whose state
  // is stopped when the sound was prepared. Any thread.
  virtual void create(sound& handle, const str_shared& name);
  // The game's speed (1.0 normal, below 1 slow motion) that sounds play at; set by frame timing on the game's threads.
  virtual void logical_freq(float factor);
  // Finishes the sound frame, filling the event and callback lists when given (up to `count` entries).
  virtual void update_end_sync(void* events, void* callbacks, int count) { (void)events, (void)callbacks, (void)count; }
};

}  // namespace usound

// Makes the sound manager and stores it in g_sound.
void usound_libinit();

extern usound::sound_manager* g_sound;
