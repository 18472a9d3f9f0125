// The script hit action, as entities read it: a script block that hits its entity with a given amount and type, on
// the bones it names or on the whole entity. `uobject::apply_scripted_hit` turns it into a hit record. The block is
// made by the script engine with its script and read on the thread that runs the script's actions.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"

class uobject;

namespace vs {

class iaction_hit {
 public:
  // Bits of `flags`.
  static constexpr uint8_t flag_first = 0x1;   // carried into the hit's flag 0x100
  static constexpr uint8_t flag_weapon = 0x2;  // the hit names the weapon in the initiator's hands
  static constexpr uint8_t flag_third = 0x4;   // carried into the hit's flag 0x4000

  virtual ~iaction_hit() = default;
  // The entity the hit is reported as coming from; empty for none.
  virtual gtl::weak_ptr<uobject> get_initiator() const = 0;

  float amount = 0.f;         // "amount"
  uint8_t hit_type = 0;       // "hit_type"
  uint8_t flags = 0;          // "flags": three bits
  u_vector<str_shared> bone;  // "bone": the bones hit; empty for the whole entity
};

}  // namespace vs
