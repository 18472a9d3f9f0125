// A trigger event of the physics world: another entity's form entered or left an entity's trigger form. The physics
// world hands it to the form's owner (`uobject::ph_on_trigger`), which queues it with the entity registry; the owner's
// `on_trigger` receives it in the registry's physics phase, never on the physics thread.
#pragma once

#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"

class uobject;

struct hit_trigger {
  static constexpr uint32_t entered = 0;
  static constexpr uint32_t left = 1;

  gtl::weak_ptr<uobject> other;  // the entity whose form entered or left
  uint32_t kind = entered;
};
