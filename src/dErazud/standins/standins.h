// Stand-ins: the least bodies of the services whose own subsystems are not built yet.
//
// Each neighbouring subsystem's interface is declared in the header that subsystem will own; its stand-in body lives
// in this folder, one file per subsystem, and goes when the subsystem itself lands. A stand-in does nothing but tell
// the call observer that it ran, so that tests see which services start-up, shutdown and the frame reach, and in what
// order. Objects (renderer, sound manager, game object, input manager, ...) are reached through interface pointers
// that tests may point at doubles of their own.
//
// Threads: stand-ins run on the primary, secondary and worker threads. The observer is read atomically; it must itself
// be safe to call from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "uCore/core/math_types.h"
#include "uCore/strings/str_shared.h"

namespace standins {

// Receives the name of every stand-in call ("riduraz_libinit", "render.render", ...).
using call_observer = void (*)(const char* call);

// Installs the observer (null removes it).
void set_observer(call_observer observer);

// Reports one call to the observer, if there is one.
void called(const char* call);

// What the map loader's stand-in answers: whether a level's "level.bin" exists (null: no level exists) and what a
// load returns. Set by tests before the commands run.
struct loader_answers {
  bool (*level_exists)(const char* level, short revision) = nullptr;
  int load_result = 0;
};
void set_loader_answers(const loader_answers& answers);

// One call of the level's particle stand-in (`igame_level::play_particles`), which plays nothing and keeps the calls.
struct particles_call {
  matrix_43T xform;
  _vec3<float> velocity;
  str_shared effect;
  bool attached;  // an entity to attach to was given
  str_shared bone;
  uint32_t colour;
  bool flag;
  bool owner_alive;
};
// The calls kept since the last take, oldest first; empties the list. Any thread.
std::vector<particles_call> take_particles_calls();

}  // namespace standins
