// Script zone triggers, as zones and the level reach them: the listener interface a script trigger offers to the
// zones it links to (their filter lists) and to the level (its list of zone triggers, matched by type mask).
//
// A trigger links itself to a zone by appending itself to the zone's filters and then, when it is active, calling
// `uobject_zone::on_filter_register`; it unlinks by removing itself again. Zones call the trigger from a copy of their
// filter list, one event at a time, in the registry's physics phase or from script handlers.
#pragma once

#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"

class uobject;
class uobject_zone;

namespace vs {

class itrigger_zone {
 public:
  virtual ~itrigger_zone() = default;
  // The zone types the trigger listens to through the level (0: none).
  virtual uint64_t type_mask() const = 0;
  virtual void on_enter(const gtl::weak_ptr<uobject>& entity, uobject_zone* zone) = 0;
  virtual void on_leave(const gtl::weak_ptr<uobject>& entity, uobject_zone* zone) = 0;
  // Whether the entity is one the trigger waits for.
  virtual bool filter(const gtl::weak_ptr<uobject>& entity, int mode) const = 0;
  // The entity the trigger waits for.
  virtual gtl::weak_ptr<uobject> target_object() const = 0;
  // Whether a trigger that links to a zone without its target inside fires its leave at once.
  virtual bool check_leave_on_activate() const = 0;
};

}  // namespace vs
