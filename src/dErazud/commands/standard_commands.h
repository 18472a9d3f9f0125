// Plain variables of the standard console table that other subsystems read (with relaxed atomic access, see
// console_vars.h); the statistics and common flag words are in engine.h.
#pragma once

// Forces the HUD mode (0 or 1), read by the renderer.
extern int r_forcehudmode;
// The base field of view in degrees [1, 90], read by the renderer.
extern float r_base_fov;
// The animation system's inverse-kinematics mode [0, 10].
int ik_mode_value();
