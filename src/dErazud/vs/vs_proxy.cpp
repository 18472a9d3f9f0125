#include "dErazud/vs/vs_proxy.h"

#include "dErazud/object/uobject.h"

namespace vs {

namespace {

bool same_entity(const gtl::weak_ptr<uobject>& a, const gtl::weak_ptr<uobject>& b) {
  return a.get() != nullptr && a.get() == b.get();
}

}  // namespace

bool proxy::in_force(const action* act) const {
  for (const record& r : records)
    if (r.act == act && r.entity.shared_part() == nullptr) return true;
  return false;
}

bool proxy::recorded(const gtl::weak_ptr<uobject>& entity, const action* act) const {
  for (const record& r : records)
    if (r.act == act && same_entity(r.entity, entity)) return true;
  return false;
}

void proxy::prune() {
  // A standing record has no shared part; an entity record whose entity died has one that reads expired.
  for (size_t i = records.size(); i-- > 0;)
    if (records[i].entity.shared_part() != nullptr && records[i].entity.expired()) records.erase(i);
}

int proxy::vs_execute(std::span<const gtl::weak_ptr<uobject>> group, const action* act) {
  if (act == nullptr) return 0;
  prune();
  const bool keep = act->keep_record();
  if (keep && !in_force(act)) records.push_back(record{gtl::weak_ptr<uobject>(), act});
  for (const gtl::weak_ptr<uobject>& entity : group) {
    if (entity.expired()) continue;
    act->execute(entity);
    if (keep && !recorded(entity, act)) records.push_back(record{entity, act});
  }
  return 0;
}

void proxy::process_undo(const gtl::weak_ptr<uobject>& entity) {
  if (entity.expired()) return;
  // Handlers may forward further actions: walk by index over the records present now.
  for (size_t i = 0; i < records.size();) {
    if (!same_entity(records[i].entity, entity)) {
      ++i;
      continue;
    }
    const action* act = records[i].act;
    if (act->execute_detach(entity)) {
      ++i;
      continue;
    }
    // The handler may have changed the list: find the record again before dropping it.
    if (i < records.size() && records[i].act == act && same_entity(records[i].entity, entity))
      records.erase(i);
  }
}

void proxy::process_redo(const gtl::weak_ptr<uobject>& entity) {
  if (entity.expired()) return;
  prune();
  // The actions in force when the entity came; actions forwarded by the handlers themselves reach it through the
  // group they forward to.
  u_vector32<const action*> standing;
  for (const record& r : records)
    if (r.entity.shared_part() == nullptr) standing.push_back(r.act);
  for (const action* act : standing) {
    if (!in_force(act)) continue;  // a handler ended it meanwhile
    act->execute(entity);
    if (!recorded(entity, act)) records.push_back(record{entity, act});
  }
}

void proxy::pop_undo(const action* act) {
  for (size_t i = records.size(); i-- > 0;)
    if (records[i].act == act) records.erase(i);
}

void proxy::undo_all(std::span<const gtl::weak_ptr<uobject>> group, const action* act) {
  if (act == nullptr) return;
  for (const gtl::weak_ptr<uobject>& entity : group)
    if (!entity.expired()) act->execute_detach(entity);
  pop_undo(act);
}

}  // namespace vs
