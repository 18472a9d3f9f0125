// The world environment, as the engine kernel reaches it: the colour-animation library, the engine's material
// factory and the current wind.
//
// The library is unloaded once at shutdown on the main thread. The material factory is a member of the engine object,
// made and destroyed with it. The wind is held by the game's environment object; the particle task reads it on a
// worker while the game's frame, which changes it, has finished or not begun.
//
// The game object owns the weather manager and the foliage: it makes both when it is constructed, loads them at
// application start, unloads them at application end and deletes them with itself (main thread); the weather's
// `on_frame` runs in the game frame (secondary thread) and its `on_serial` in the serial step (primary thread).
#pragma once

#include "uCore/core/math_types.h"
#include "uCore/strings/str_shared.h"

// A named colour animation of the engine's library.
class coloranim {
 public:
  str_shared name;
};

class coloranim_library {
 public:
  void unload();
  // The animation of that name, or null. Any thread.
  coloranim* get_animation(const str_shared& name);
};

// The engine's colour-animation library.
coloranim_library& coloranim_lib();

class engine_material_factory {
 public:
  engine_material_factory() = default;
  ~engine_material_factory() = default;
  engine_material_factory(const engine_material_factory&) = delete;
  engine_material_factory& operator=(const engine_material_factory&) = delete;
};

// The current wind: the two values the wind-orientation script trigger reads.
struct env_wind_rec {
  float direction;
  float strength;
};

env_wind_rec env_current_wind();

namespace weather {
// The game's weather. Its sun direction is written by the game's frame and read by the entity scheduler's pass, both
// on the secondary thread.
class manager {
 public:
  manager();  // content folder "content\\weather\\", two empty preset mixers, no effects
  ~manager();
  manager(const manager&) = delete;
  manager& operator=(const manager&) = delete;
  void load();
  void unload();
  void on_frame();   // secondary thread
  void on_serial();  // primary thread
  _vec3<float> sun_direction{0.f, -1.f, 0.f};  // the direction of the sunlight (unit length)
  // Blends from the current preset to `preset` over `blend_ms`; `on_done` runs when the blend ends.
  void apply(const str_shared& preset, uint32_t blend_ms, void (*on_done)(), bool now, int blender_type);
  // The preset shown and the one blended to (null when none); written by `apply` on the thread running console text.
  str_shared current_preset;
  str_shared target_preset;
};
}  // namespace weather

// The level's foliage sets, owned by the game object; loaded at application start and unloaded at its end.
class cfoliage {
 public:
  cfoliage();
  ~cfoliage();  // releases the foliage-set and foliage-model containers
  cfoliage(const cfoliage&) = delete;
  cfoliage& operator=(const cfoliage&) = delete;
  void load();
  void unload();
};

// The game's weather manager, or null while no game runs.
weather::manager* env_weather();
