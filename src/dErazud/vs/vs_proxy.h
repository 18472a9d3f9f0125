// The script proxy: how an entity that stands for others (a zone, a proxy entity) hands the script actions aimed at it
// to the entities it holds, and keeps them in force for entities that join or leave later.
//
// The proxy keeps (entity, action) records. `vs_execute` runs an action on every live entity of a group and records a
// pair for each, plus a standing record (an empty entity) that keeps the action in force for the group: an entity
// that joins later gets every action in force (`process_redo`), one that leaves gets its actions undone
// (`process_undo`), and a removal action drops the records of the action it ends (`pop_undo`). An action that does
// not want records (`keep_record()` false) runs once and is forgotten.
//
// The proxy does not own the actions: a script unlinks an action (`pop_undo`) before it is destroyed. It has no lock:
// its owner calls it one caller at a time (script handlers and the registry's physics phase).
#pragma once

#include <cstdint>
#include <span>

#include "dErazud/vs/vs_actions.h"
#include "uCore/containers/u_vector.h"
#include "uCore/gtl/intrusive_ptr.h"

class uobject;

namespace vs {

class proxy {
 public:
  struct record {
    gtl::weak_ptr<uobject> entity;  // empty: the action's standing record
    const action* act = nullptr;
  };

  // Runs the action on every live entity of the group and records it; always answers 0.
  int vs_execute(std::span<const gtl::weak_ptr<uobject>> group, const action* act);
  // Undoes every action recorded for the entity; a record stays only when `execute_detach` asks for it.
  void process_undo(const gtl::weak_ptr<uobject>& entity);
  // Runs every action in force on the entity (in the order they were forwarded) and records it.
  void process_redo(const gtl::weak_ptr<uobject>& entity);
  // Drops every record of the action.
  void pop_undo(const action* act);
  // Undoes the action on every live entity of the group (`execute_detach`), then drops its records.
  void undo_all(std::span<const gtl::weak_ptr<uobject>> group, const action* act);

  // Whether the action is in force.
  bool in_force(const action* act) const;
  // Whether a record ties the action to the entity.
  bool recorded(const gtl::weak_ptr<uobject>& entity, const action* act) const;
  size_t record_count() const { return records.size(); }
  void clear() { records.clear(); }

  u_vector32<record> records;
  // Motion actions also play on the owner itself.
  uint8_t own_motions = 0;

 private:
  // Drops the records of entities that no longer exist.
  void prune();
};

}  // namespace vs
