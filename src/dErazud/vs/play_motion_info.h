// A motion request in the packed form that script blocks and game data keep: two interned names and two words.
//
// word 0: bits 0-6 the blend (q * 10 / 127), bits 7-26 the speed (q * 500 / 1048575, 0 for none).
// word 1: bits 0-15 the start frame, bits 16-17 the loop mode, bit 18 frozen (starts with rate 0), bits 19-22 the
// play-motion block's option flags. `uobject::play_motion_data` unpacks it.
#pragma once

#include <cstdint>

#include "uCore/strings/str_shared.h"

namespace vs {

// How a motion loops: as the clip says, always, or never.
enum eforce_looped : uint8_t { fl_default = 0, fl_looped = 1, fl_not_looped = 2 };

}  // namespace vs

struct play_motion_info {
  static constexpr uint32_t blend_bits = 0x7F;
  static constexpr unsigned speed_shift = 7;
  static constexpr uint32_t speed_bits = 0xFFFFF;
  static constexpr uint32_t start_frame_bits = 0xFFFF;
  static constexpr unsigned loop_shift = 16;
  static constexpr unsigned frozen_bit = 18;
  static constexpr unsigned option_a_bit = 21;
  static constexpr unsigned option_b_bit = 22;

  str_shared motion;     // a motion or collection name
  str_shared bone_part;  // empty for the whole body
  uint32_t words[2] = {0, 0};
};
