// The game-material library of the world environment: the materials surfaces are made of, found by name through a
// table of (name handle, material index) sorted by handle, with the default material named by the library.
//
// The library is filled when the environment loads its data (main thread, before entities load) and only read after
// that, so any thread may read it.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"

namespace game_material {

struct material {
  str_shared name;
  float cl_dmg_factor = 1.f;  // "cl_dmg_factor": scales collision damage
};

struct handle_index {
  uint32_t handle;  // the interned name's handle
  uint16_t index;   // into `materials`
};

class manager {
 public:
  static constexpr uint16_t none = 0xFFFF;

  str_shared default_material_name() const { return default_name; }
  // The index of a material by name (binary search by handle); `none` when the library has no such material.
  uint16_t find(const str_shared& name) const {
    size_t lo = 0, hi = by_handle.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (by_handle[mid].handle == name.handle()) return by_handle[mid].index;
      if (by_handle[mid].handle < name.handle())
        lo = mid + 1;
      else
        hi = mid;
    }
    return none;
  }
  // The material of an index, null past the end.
  const material* get(uint16_t index) const { return index < materials.size() ? &materials[index] : nullptr; }

  str_shared default_name;
  u_vector16<handle_index> by_handle;  // sorted by handle
  u_vector16<material> materials;      // by index
};
using library = manager;

}  // namespace game_material

// The game-material library.
game_material::library& gmtl_library();
