// The physics world, as the engine reaches it.
//
// The world steps on its own thread. The primary's serial part waits for the world's serial part before it drains the
// primary pool (`wait_serial_part`); the secondary's game frame wakes the physics thread (`on_frame`). `g_ph_world`
// is set while a world exists and does not change while frames run.
#pragma once

#include "uCore/core/math_types.h"

class cnxph_world {
 public:
  virtual ~cnxph_world() = default;
  virtual void wait_serial_part() = 0;
  virtual void on_frame() = 0;
  // Holds the simulation still while the caller reads shells and forms (any thread but the physics thread); every
  // lock is paired with an unlock on the same thread.
  virtual void lock_simulation_for_reading() = 0;
  virtual void unlock_simulation_for_reading() = 0;
  // Starts an explosion force field at `centre`; the other arguments are the force field's own. A world without force
  // fields starts nothing.
  virtual void invoke_explosion_field(const _vec3<float>& centre, float a, float b, float c, unsigned d, int e) {
    (void)centre, (void)a, (void)b, (void)c, (void)d, (void)e;
  }
};

extern cnxph_world* g_ph_world;
