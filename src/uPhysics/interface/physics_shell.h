// A physics shell: the rigid bodies and joints that simulate an entity (or part of one). The physics subsystem owns
// shells; the engine refers to them by plain pointer and never keeps one beyond the frame it got it in.
#pragma once

#include "uCore/gtl/intrusive_ptr.h"

class uobject;

class cphysics_shell {
 public:
  virtual ~cphysics_shell() = default;
  // The entity the shell simulates; empty when it has none or the entity is gone.
  virtual gtl::weak_ptr<uobject> owner_get() const = 0;
  // The kind of shell; 2 is a shell that does not make its entity collidable.
  virtual int type() const { return 0; }
};
