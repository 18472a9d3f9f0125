// The game's joint entity, as the entity registry reaches it.
//
// A joint entity ties two entities together with a physics joint. It cannot make the physics joint where it is set
// up (after it was attached, or when its ends connect), since the ends' physics shells may not be in place yet: it
// queues a request with `entities_core::register_joint_create` (attempt count 0, its own offset-converted flag), and
// the registry's serial phase makes the physics joint, or tells the joint that it could not (`on_destroyed`). The
// registry holds the joint by an owning reference while a request is queued. The calls below run on the primary
// thread in the serial phase.
#pragma once

#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"

class cphysics_joint;

class ijoint : public gtl::intrusive_base {
 public:
  virtual ~ijoint() = default;
  // The physics joint the entity holds, or null.
  virtual cphysics_joint* iph_joint() const = 0;
  // Keeps the joint frame once it was carried into the destination bone's space, so that later requests pass it
  // converted.
  virtual void offset(const _matrix<float>& converted) = 0;
  // The physics joint could not be made.
  virtual void on_destroyed() = 0;
};
