// A motion clip as the engine side reads it: its flags, its length and its time tags.
//
// Clips are loaded by the skeleton manager into the entries of a skeleton's motion sets and are read-only once loaded,
// so any thread may read them. A clip runs at 30 frames per second; its playing state lives in the blend-list
// control's `uskeleton::blend` records, never in the clip.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"

namespace uskeleton {

// A motion across a skeleton's motion sets: the counts of the sets before its set plus its local index; 0xFFFF none.
using motion_id = uint16_t;
inline constexpr motion_id no_motion = 0xFFFF;

// A mark at a time of the clip.
struct time_tag {
  float time = 0.f;  // seconds from the clip's start
  uint32_t value = 0;
};

class motion {
 public:
  static constexpr uint16_t f_root_motion = 0x10;  // the root's movement moves the entity
  static constexpr uint16_t f_world = 0x20;        // the root's movement is in world space
  static constexpr uint16_t f_fade = 0x40;         // handed to the control's fade
  static constexpr uint16_t f_xform = 0x100;       // a transform motion: moves the entity where the entity allows it

  static constexpr float frame_seconds = 0.033333335f;

  uint16_t flags = 0;
  uint16_t frames = 0;       // at 30 per second
  float speed = 1.f;         // speed factor
  u_vector16<time_tag> tags;  // sorted by time

  float length() const { return frames * frame_seconds; }
};

}  // namespace uskeleton
