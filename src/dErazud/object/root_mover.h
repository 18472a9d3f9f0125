// Root movers: the object that, while it exists, computes an entity's world transform each update in place of the
// attachment path.
//
// Four kinds: root motion (mode 0: the skeleton's accumulated root movement applied to a fixed base frame), position
// and rotation motion (mode 1: per-update movement deltas of the skeleton's controls applied to the current
// transform, optionally steered to an ideal target), interpolation (mode 2: a timed move to a target transform with a
// smoothing curve and end and failure callbacks) and projection (mode 3: a point sliding along a segment to where the
// camera looks). The entity owns its one root mover (`uobject::root_mover`); the mover is used by the thread that
// updates its entity, under the entity lock.
#pragma once

#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"

class uobject;
class u_archive;

class u_object_root_mover {
 public:
  enum rm_mode : uint8_t { rm_root = 0, rm_posrot = 1, rm_interp = 2, rm_project = 3 };

  u_object_root_mover(const gtl::weak_ptr<uobject>& owner, rm_mode mode, bool world);
  virtual ~u_object_root_mover();
  u_object_root_mover(const u_object_root_mover&) = delete;
  u_object_root_mover& operator=(const u_object_root_mover&) = delete;

  void pre_update();
  // Writes the entity's transform for this step; `finished` is set when the mover is done, and `out` receives the
  // callback to fire once the mover has been deleted.
  void update(_matrix<float>& xform, const _vec3<float>& scale, time_span step, int& finished,
              serializable_callback& out);
  // Re-takes the base frame from the entity.
  void bind();

  rm_mode mode = rm_root;
  uint8_t flags = 0;  // bit 0 world space, bit 1 transform forced, bit 2 updating, bit 3 finished, bit 4 initialised
  _vec4<float> velocity{0.f, 0.f, 0.f, 0.f};  // units per second

 protected:
  virtual void update_internal(_matrix<float>& xform, const _vec3<float>& scale, time_span step);
};
