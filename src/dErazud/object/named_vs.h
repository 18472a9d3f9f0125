// The visual scripts an entity carries: the list entry `named_vs` and the holder of shared scripts `common_vss`.
//
// An entity owns at most one script graph of its own (`uobject::script_core`, listed as "_vs") and any number of
// shared scripts, each an instance of a script file with the blocks the entity exposes to it. A class that supports
// shared scripts keeps a `common_vss` holder, made on demand and deleted as soon as both its vectors are empty: the
// common scripts, and the removed scripts whose cores wait for a deferred unload. Lists and the holder belong to the
// thread that loads, saves or destroys the entity.
#pragma once

#include <cstdint>

#include "dErazud/vs/vs_block.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/strings/str_shared.h"

// One entry of a script list.
struct named_vs {
  str_shared name;               // the script's name in the entity ("_vs" for the own core)
  str_shared reference;          // the shared script file (empty for the own core)
  vs::core* core = nullptr;      // owned by the entity (or by the holder's entry), may be null
  uint8_t no_quick_save = 0;     // left out of save-game state
  uint8_t save_on_next_level = 0;  // the dynamic state survives a level transition
};

using named_vs_list = u_hvector<named_vs, 8>;

// The holder of an entity's shared scripts.
class common_vss {
 public:
  common_vss() = default;
  common_vss(const common_vss&) = delete;
  common_vss& operator=(const common_vss&) = delete;
  // Releases both vectors and their names (the cores are the entity's to unload first).
  ~common_vss();

  // Appends the common scripts, and with `with_removed` the removed ones after them.
  void enum_vs(named_vs_list& list, int with_removed) const;
  // Appends the common scripts.
  void enum_vss(named_vs_list& list) const;
  bool empty() const { return common.empty() && removed.empty(); }

  named_vs_list common;
  named_vs_list removed;
};
