// The game-material library: the surface materials the game knows, their 16-bit indices and what collisions read of
// them ("cl_dmg_factor").
//
// Materials are found by name through a table of (interned name handle, index) pairs sorted by handle, searched by
// binary search; a second table holds each index's record. One material is the default. The library is filled while
// the game's data loads (main thread, before entities load) and only read afterwards, from any thread.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"

namespace game_material {

constexpr uint16_t no_index = 0xFFFF;

struct material {
  str_shared name;
  float cl_dmg_factor = 1.f;  // "cl_dmg_factor": scales collision damage
};

class library {
 public:
  static constexpr uint16_t none = no_index;

  struct handle_index {
    uint32_t handle;  // the interned name's handle
    uint16_t index;
  };

  // Adds (or replaces) material `index`, keeping the handle table sorted.
  void add(const str_shared& name, uint16_t index, float cl_dmg_factor = 1.f);
  void clear();
  void set_default_material(const str_shared& name) { default_name_ = name; }
  const str_shared& default_material_name() const { return default_name_; }
  // The index of `name` by binary search over the handle table; `no_index` when the name is unknown.
  uint16_t find(const str_shared& name) const;
  // The record of material `index`, null when there is none.
  const material* get(uint16_t index) const;
  // The name of material `index`; empty when there is none.
  str_shared name_of(uint16_t index) const;

 private:
  u_vector<handle_index> by_handle_;  // sorted by handle
  u_vector<material> materials_;      // by index; unnamed records fill gaps
  str_shared default_name_;
};

// The game's library.
library& lib();

}  // namespace game_material
