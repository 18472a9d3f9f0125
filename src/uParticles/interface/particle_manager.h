// The particle system, as the engine reaches it: the particle manager, made by `uparticles_libinit` at start-up.
//
// Its `update` runs once per frame in the engine's particle task on a worker thread (or a thread helping the pool),
// while the primary renders and the secondary runs the game frame.
#pragma once

#include "uCore/core/math_types.h"
#include "uCore/strings/str_shared.h"

class frustum;

namespace upapi {
// A particle-modifier definition; owned by the particle library.
class modif_def;
}  // namespace upapi

namespace uparticles {

// The camera the particles are updated for.
struct camera_rec {
  const frustum* view = nullptr;
  _vec3<float> position{0.f, 0.f, 0.f};
  _vec3<float> direction{0.f, 0.f, 1.f};
};

class manager {
 public:
  virtual ~manager() = default;
  // The manager's own camera.
  virtual const camera_rec& camera() const = 0;
  // One frame: the camera, the wind (direction, strength), the frame step and game time, and whether statistics are
  // gathered.
  virtual void update(const frustum* view, const _vec3<float>& position, const _vec3<float>& direction,
                      float wind_direction, float wind_strength, time_span step, time_span game_time, bool stats) = 0;
  // The modifier definition of that name, or null; it stays the library's.
  virtual const upapi::modif_def* find_modif(const str_shared& name) const {
    (void)name;
    return nullptr;
  }
};

}  // namespace uparticles

namespace upapi {
using particle_manager = uparticles::manager;
}  // namespace upapi

// Makes the particle manager and stores it in g_particles.
void uparticles_libinit();

extern uparticles::manager* g_particles;
