// The renderer's scene analysis, as far as the entity scheduler depends on it.
//
// `analyzer<false>` analyses the main view of a frame (the primary thread, while it renders). For every render atom
// that belongs to an entity it stores the engine's frame number as the entity's newest analysed frame (first moving
// the newest to `analyzed_frame_prev` when the frame changed), and it appends the entity's weak pointer to the
// engine scheduler's `seen_back` under `seen_lock` when the entity is `wanted` or its renderable carries a render
// callback. The scheduler's next `commit()` takes that list over.
#pragma once

namespace riduraz {

template <bool shadow_pass>
class analyzer {
 public:
  // Analyses the render atoms gathered for the current frame.
  void analyze();
};

}  // namespace riduraz
