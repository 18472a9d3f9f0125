// The base of every entity of a level, as far as the engine kernel reaches it today.
//
// The game object model gives `uobject` its life cycle, persistence, transforms and hierarchy; the kernel only marks
// the level's control entity as updated in frames that render nothing. The frame numbers are written on the primary
// thread (by the renderer's scene analysis or by that frame step) and read by the entity scheduler after the frame's
// hand-over.
#pragma once

#include <cstdint>

class uobject {
 public:
  virtual ~uobject() = default;

  // Frames in which the renderer's scene analysis last met the entity: the newest, and the one before it.
  uint32_t analyzed_frame = 0;
  uint32_t analyzed_frame_prev = 0;
};
