// The scheduler's part of every entity: when it last updated and where it stands with the entity scheduler.
//
// `uobject` derives from `scheduler_taskbase`. The three flags are written by registration (any thread) and by the
// scheduler's pass; the lists and the pass order make each change happen on one thread at a time, and they are
// relaxed atomics so that a reader on another thread always sees a whole value.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/core/math_types.h"

class uobject;

class scheduler_taskbase {
 public:
  // Game time of the entity's previous update.
  std::atomic<time_span> last_update{time_span{0}};
  std::atomic<uint8_t> rt_queued{0};    // in a real-time list and not yet updated in this pass
  std::atomic<uint8_t> in_schedule{0};  // has an entry in the schedule
  std::atomic<uint8_t> wanted{0};       // registered for scheduling
  // Detail level of the entity's last update: 0 full to 254; 255 asks for 0 at the next update. Written by the
  // entity's update (and by the physics sleep handler), read by the skeleton.
  std::atomic<uint8_t> update_lod{0};

  // The entity this part belongs to.
  uobject* scheduler_entity();
  const uobject* scheduler_entity() const;
  // Nothing: the entity's own update is `uobject::scheduler_update`.
  void scheduler_update(time_span) {}
  // Asks the engine's scheduler for one update in the pass after the next `commit()`; `caller` names the asking site.
  void scheduler_rtp_enable(const char* caller);
};
