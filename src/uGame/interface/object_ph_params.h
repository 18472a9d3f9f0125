// A script's physics-change request (the record of the change-physics action block), handed to the target entity's
// `apply_physic_params`. Each tri-state byte is 0 off, 1 on or 2 leave unchanged.
#pragma once

#include <cstdint>

struct object_ph_params {
  static constexpr uint8_t off = 0;
  static constexpr uint8_t on = 1;
  static constexpr uint8_t unchanged = 2;

  uint8_t kinematic = unchanged;
  uint8_t breakable = unchanged;
  uint8_t allow = unchanged;
  uint8_t allow_on_detach = unchanged;
  uint8_t raycast = unchanged;
  uint8_t raycast_ai = unchanged;
  uint8_t clg_from_model = unchanged;
  uint8_t destroy_on_contact = unchanged;
  uint8_t semi_breakable = unchanged;
  bool mod_collision_grp = false;
  uint16_t collision_group = 0;
};
