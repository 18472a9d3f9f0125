// The damage record of the ballistics: who caused a hit, how hard it was, where and from which side it came. The
// bullet server fills one per hit and hands it to the target entity, which queues it with the registry; the record is
// copied whole by value everywhere.
#pragma once

#include <cstdint>

#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"

class uobject;

// Hit types of the ballistics (the values the entity code compares).
enum ehit_type : uint8_t { ht_default = 0 };

struct hit_info {
  // Flag-word bits the entity code reads and writes.
  static constexpr uint16_t f_unscripted = 0x02;       // cleared when a script hit action builds the hit
  static constexpr uint16_t f_scripted = 0x04;         // built from a script hit action
  static constexpr uint16_t f_never_send = 0x08;       // never sent over the network
  static constexpr uint16_t f_from_network = 0x10;     // received from the network: not sent on
  static constexpr uint16_t f_not_sent = 0x20;         // set when a local hit is not sent
  static constexpr uint16_t f_host_only = 0x40;        // like f_scripted: only the host sends it
  static constexpr uint16_t f_action_first = 0x100;    // the script hit action's first flag
  static constexpr uint16_t f_send_local_player = 0x200;  // hits on the local player are sent
  static constexpr uint16_t f_action_third = 0x4000;   // the script hit action's third flag
  // The quantised factor of 1.0 (on its 0-to-25 scale of 65535).
  static constexpr uint16_t factor_one = 2621;

  gtl::weak_ptr<uobject> initiator;  // the entity that caused the hit
  float power = 0.f;
  float impulse = 0.f;
  _vec3<float> position = v3f_invalid;  // the invalid vector for none
  uint16_t bone = 0xFFFF;               // bone or element id, 0xFFFF none
  uint16_t direction = 0;               // packed unit vectors
  uint16_t direction2 = 0;
  uint8_t type = ht_default;
  uint16_t flags = 0;
  uint16_t factor = 0;  // quantised on a 0-to-25 scale of 65535
  uint32_t weapon_class = 0;  // class id of the weapon used
};
