// The game's player, HUD, UI and trade script blocks, as the object model reaches them: the action that makes a
// restrictor block AI vision while it is active.
#pragma once

#include <cstdint>

class uobject_restrictor;

namespace vs {

// Blocks AI vision through a restrictor in its "block_ai_vision" mode while active.
class action_restrictor_block_ai_vision {
 public:
  uint8_t mode = 0;  // "block_ai_vision"

  // Activation: the restrictor blocks vision in `mode`; deactivation: mode 0.
  void activate(uobject_restrictor& target) const;
  void deactivate(uobject_restrictor& target) const;
};

}  // namespace vs
