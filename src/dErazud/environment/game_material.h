// The game-material library: the names of the surface materials the game knows and their 16-bit indices.
//
// Materials are found by name through a table of (interned name handle, index) pairs sorted by handle, searched by
// binary search; a second table gives each index its name. One material is the default. The library is filled while
// the game's data loads and only read afterwards, from any thread.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"

namespace game_material {

constexpr uint16_t no_index = 0xFFFF;

class library {
 public:
  struct handle_index {
    uint32_t handle;  // the interned name's handle
    uint16_t index;
  };

  // Adds (or renames) material `index`, keeping the handle table sorted.
  void add(const str_shared& name, uint16_t index);
  void clear();
  void set_default_material(const str_shared& name) { default_name = name; }
  const str_shared& default_material_name() const { return default_name; }
  // The index of `name` by binary search over the handle table; `no_index` when the name is unknown.
  uint16_t find(const str_shared& name) const;
  // The name of material `index`; empty when there is none.
  str_shared name_of(uint16_t index) const;

 private:
  u_vector<handle_index> by_handle_;  // sorted by handle
  u_vector<str_shared> names_;        // by index
  str_shared default_name;
};

// The game's library.
library& lib();

}  // namespace game_material
