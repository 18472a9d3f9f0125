// Drops every request and schedule entry of the given entities from the engine's scheduler, so that no later test of
// the process finds them (spawning, swaps and registration ask the engine's scheduler for updates).
#pragma once

#include <vector>

#include "dErazud/engine/engine.h"
#include "dErazud/object/uobject.h"
#include "dErazud/scheduler/entity_scheduler.h"

namespace test_fakes {

template <class ref_t>
void forget_in_scheduler(const std::vector<ref_t>& entities) {
  auto mine = [&](const gtl::weak_ptr<uobject>& entry) {
    for (const ref_t& e : entities)
      if (entry.get() == static_cast<const uobject*>(e.get())) return true;
    return false;
  };
  auto filter = [&](auto& list, auto&& entity_of) {
    for (size_t i = 0; i < list.size();)
      if (mine(entity_of(list[i])))
        list.erase(i);
      else
        ++i;
  };
  auto self = [](const gtl::weak_ptr<uobject>& entry) -> const gtl::weak_ptr<uobject>& { return entry; };
  auto task_entity = [](const centityscheduler::task& t) -> const gtl::weak_ptr<uobject>& { return t.entity; };
  centityscheduler& s = engine.scheduler;
  {
    threading::scoped_lock<threading::spin_lock> guard(s.list_lock);
    filter(s.deferred_once_list, self);
    filter(s.once_list, self);
    filter(s.realtime_requests, self);
    filter(s.realtime_list, self);
  }
  {
    threading::owner_lock_guard guard(s.schedule_owner);
    filter(s.schedule, task_entity);
  }
  threading::scoped_lock<threading::spin_lock> guard(s.incoming_lock);
  filter(s.incoming, task_entity);
  for (const ref_t& e : entities) {
    e->rt_queued.store(0);
    e->in_schedule.store(0);
  }
}

}  // namespace test_fakes
