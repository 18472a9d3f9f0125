// The engine camera and the animation-track store, as the engine kernel reaches them.
//
// `engine_camera` is a member of the engine object: the camera the game hands to the renderer and the particles. The
// track manager loads its tracks at start-up and clears its cache at shutdown, both on the main thread.
#pragma once

#include "uCore/core/math_types.h"
#include "uCore/math/frustum.h"

// Written by the game's camera on the secondary thread before the entity scheduler's pass, which reads it there.
class engine_camera {
 public:
  _vec4<float> position{0.f, 0.f, 0.f, 1.f};
  frustum view_frustum;  // the view volume of the current view
  float fov = 60.f;      // degrees; starts at the default of "r_base_fov"
};

class track_manager {
 public:
  static void load_tracks();
  static void clear_cache();
};
