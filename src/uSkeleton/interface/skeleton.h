// The skeleton of a skeletal model, as the renderer and the scheduler's render committer reach it.
//
// A skeletal model answers `riduraz::model::control()` with its skeleton; after the committer has written an
// entity's render state it lets every skeleton of the entity's models commit its own render state. Called on the
// worker that runs the entity's commit chunk.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/core/math_types.h"

namespace uskeleton {

class model_value;

class skeleton {
 public:
  virtual ~skeleton() = default;
  // Publishes the skeleton's pose to its render state.
  virtual void commit_renderstate() = 0;
  // The model value the skeleton animates (it names the skeleton data); may be null.
  virtual const model_value* value() const { return nullptr; }

  // ---- what the entity's update asks of its skeleton ----

  // The low three bits are the update mode the entity sets (0 updated every frame, 2 idle); bit 3 is handed to the
  // render-state code. Written by the entity's update under its lock.
  uint8_t mode = 0;
  // Whether animation must run this frame; a non-zero `keep` keeps the entity from sleeping.
  virtual bool need_update(int& keep) const {
    keep = 0;
    return false;
  }
  virtual void reset_last_update_time() {}
  virtual void on_scheduler_reg() {}
  virtual void on_scheduler_unreg() {}
  // The per-frame animation step (worker thread, entity lock held).
  virtual void mt_update() {}
  virtual void update_postprocess() {}
  // Runs the skeleton's serial update now; `reason` names the asking site.
  virtual void serial_update(const char* reason) { (void)reason; }
  // Whether a bone, locator or attach point is shown.
  virtual bool attp_visible(uint16_t index) const {
    (void)index;
    return true;
  }
  // The model-space transform of a bone, locator or attach point; the identity for an index past the attach points.
  virtual void attp_transform(uint16_t index, matrix_43T& out, int flag) const {
    (void)index, (void)flag;
    out = m43f_identity;
  }
};

}  // namespace uskeleton
