// A place on the navigation ground, as the kernel hands it to the AI: the cover search builds one from a cover's
// position and ground cell for an entity's reachability and direction tests.
#pragma once

#include <cstdint>

namespace ground {

struct pos {
  int32_t x = 0;      // whole millimetres, truncated towards zero
  int32_t z = 0;      // whole millimetres, truncated towards zero
  int32_t cell = -1;  // the ground cell, -1 when the place is not on the navigation ground
};

}  // namespace ground
