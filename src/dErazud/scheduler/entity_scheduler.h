// The entity update scheduler: decides when each entity of the level runs its update, runs the updates on the worker
// pool, and copies the transforms and models the updates produced into the entities' render states, so that the
// renderer never sees a half-updated entity.
//
// Every registered entity has one entry in `schedule`, an array sorted by due time with the soonest entry last. Once
// per frame the pass (`update`) takes every due entry from the end, queues the entity's update with the game time
// since its previous update and files a new entry whose delay grows with the distance from the camera: 15 ms next to
// it, 1 s at 500 m and beyond, plus up to half of that at random. The new entries wait in `incoming` until the
// pass's merge task (`process_post_reg`) sorts them and merges them into the schedule in one linear sweep. Besides the schedule, every pass updates the
// seen entities near the camera, the entities that asked for a real-time update and those that asked to run once.
// An update is queued only when game time moved since the entity's last one, so an entity met in several lists of
// one pass updates once.
//
// Updates append render commits to four lists; `commit()` then cuts them into chunks of 32 records that run as
// priority tasks on the worker pool, and `commit_sync()` waits for (and helps with) those chunks.
//
// One scheduler is a member of the engine object. Threads:
// - `update` runs on the secondary thread (the game's frame), `commit` on the primary's serial part, `commit_sync`
//   on any thread that is about to touch entities or render states.
// - Registration, `run_once`, `run_twice`, `run_at_realtime` and `push_rcommit` may be called from any thread.
// - `schedule` is guarded by the re-entrant owner lock `schedule_owner`; `incoming` by `incoming_lock`, always taken
//   after `schedule_owner` when both are held; the once and real-time lists by `list_lock`; `seen_back` by
//   `seen_lock`; each render-commit list by its own spin word. The other lists belong to the pass's thread, or to
//   `commit()` while no pass runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "dErazud/scheduler/render_commit.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/threading/threading.h"

class uobject;
class entities_core;

class centityscheduler {
 public:
  using entity_ptr = gtl::weak_ptr<uobject>;
  using entity_list = u_vector32<entity_ptr>;

  static constexpr uint32_t list_reserve = 65535;
  static constexpr uint32_t schedule_reserve = 1000;
  static constexpr uint32_t list_limit = 65535;  // the most entries of any list
  static constexpr uint32_t slot_count = 1024;   // updates in flight on the pool at once; beyond, they run here
  static constexpr uint32_t queue_batch = 8;     // updates handed to the pool under one hold of its mutex
  static constexpr uint32_t commit_lists = 4;
  static constexpr uint32_t chunk_records = 32;

  // One entry of the schedule.
  struct task {
    entity_ptr entity;
    time_span due;  // game time of the next update
  };

  // One update queued on the worker pool by the pass. The pass writes a free slot and marks it busy before the task
  // is queued; the task frees it when the update has run, and the pass may then reuse it in the same pass.
  struct update_slot {
    entity_ptr entity;
    time_span dt{0};
    centityscheduler* owner = nullptr;
    entities_core* registry = nullptr;  // whose count of updates in flight the task raised
    // Set by the pass when it fills the slot, cleared (release) by the task as its last touch of the slot; the pass
    // reads it (acquire) before it writes the slot again.
    std::atomic<uint8_t> busy{0};
    // The pool task: the entity's update, when it is still alive.
    void update_mtrpc();
  };

  // A render-commit list and the spin word that guards it.
  struct commit_list_rec {
    threading::spin_lock lock;  // guards records
    u_vector16<uscheduler_spu::rcommit> records;
  };

  // One chunk of the render commit as a pool task.
  struct chunk_rec {
    centityscheduler* owner;
    uint32_t index;
    void run();
  };

  centityscheduler() = default;
  ~centityscheduler() = default;  // every list releases what it holds; no lock is taken
  centityscheduler(const centityscheduler&) = delete;
  centityscheduler& operator=(const centityscheduler&) = delete;

  // ---- registration (any thread) ----
  void register_(const entity_ptr& entity);
  // The entity's entry stays in the schedule and is dropped when it comes due.
  void unregister_(const entity_ptr& entity);
  // The entity's root updates in the next pass.
  void run_once(const entity_ptr& entity);
  // The entity itself updates one pass later than with run_once, and only when it has no live parent by then.
  void run_twice(const entity_ptr& entity);
  // The entity updates once in the pass after the next commit().
  void run_at_realtime(const entity_ptr& entity);

  // ---- per frame ----
  void update();       // the pass (secondary thread)
  void commit();       // publishes the lists for the next pass and starts the render commit (primary thread)
  void commit_sync();  // returns when every chunk of the last commit() has finished, running pool tasks meanwhile

  // Appends an entity's render commit to one of the four lists: the first of the first three whose lock is free at a
  // single attempt, else the fourth. A list that cannot grow drops the record. Any thread.
  void push_rcommit(uscheduler_spu::rcommit&& record);
  // Takes one of the four render-commit lists for a writer that appends several records (a whole hierarchy): the
  // first of the first three whose spin word is free at a single attempt, else the fourth by spinning. Give it back
  // with `release_rcommit_list`. Any thread.
  commit_list_rec& take_rcommit_list() {
    for (uint32_t i = 0; i + 1 < commit_lists; ++i)
      if (rcommit_lists[i].lock.trylock()) return rcommit_lists[i];
    rcommit_lists[commit_lists - 1].lock.lock();
    return rcommit_lists[commit_lists - 1];
  }
  static void release_rcommit_list(commit_list_rec& list) { list.lock.unlock(); }

  // ---- maintenance ----
  // Removes the entries of dead entities from the schedule, keeping the order of the rest.
  void clean_up();
  // Destroys every record of the render-commit lists and frees them.
  void modified_clear();
  // Releases the schedule, the waiting entries, the real-time requests and the render-commit lists (shutdown).
  void destroy();

  // ---- state (read by tests and statistics) ----
  threading::spin_lock list_lock;  // guards deferred_once_list, once_list, realtime_requests, realtime_list

  // Statistics of the current pass; nothing depends on them. Written by the pass's thread.
  uint32_t realtime_count = 0;   // updated from the real-time and run-once lists
  uint32_t scheduled_count = 0;  // taken from the schedule
  uint32_t queued_count = 0;     // handed to process_entity_mt
  uint32_t schedule_size = 0;    // the schedule's length when the pass began

  entity_list deferred_once_list;
  entity_list once_list;
  entity_list current_once_list;
  entity_list realtime_requests;
  entity_list realtime_list;

  u_vector16<task> schedule;  // latest first: the entry due soonest is last
  threading::owner_lock schedule_owner;  // guards schedule

  u_vector16<task> incoming;          // entries waiting to join the schedule
  threading::spin_lock incoming_lock;  // guards incoming

  commit_list_rec rcommit_lists[commit_lists];

  u_vector16<entity_ptr> seen_list;  // the entities the renderer saw, swapped in by commit()
  u_vector16<entity_ptr> seen_back;  // filled by the renderer's scene analysis
  threading::spin_lock seen_lock;    // guards seen_back

  update_slot update_slots[slot_count];
  uint32_t slots_used = 0;  // updates this pass queued through the slots (statistics)

  // Chunks of the last commit(), and those not yet finished.
  uint32_t chunks = 0;
  std::atomic<uint32_t> chunk_processing{0};

 private:
  void process_sheduled(time_span now, float zoom);
  void process_post_reg();
  void process_entity_mt(const entity_ptr& entity, time_span dt);
  void flush_batch();
  // Updates an entity met in a per-pass list when game time moved since its last update.
  void update_now(uobject* entity, const entity_ptr& ref, time_span now);
  time_span next_due(const uobject& entity, time_span now, float zoom) const;
  // Inserts a task into the sorted schedule (schedule_owner held).
  void schedule_insert(task&& t);
  // Drops the entries of dead entities from a list, and duplicates when `dedup` (sorted by pointer first).
  static void compact(entity_list& list, bool dedup);
  void reserve_lists();
  void commit_chunk(uint32_t index);

  u_vector16<chunk_rec> chunk_tasks_;  // one per chunk of the last commit(); primary thread
  // Busy slots: raised by the pass before it queues a slot's task, lowered by the task after it freed its slot, so
  // that it never counts fewer than are busy. At slot_count every slot is in flight and the pass updates directly.
  std::atomic<uint32_t> slots_pending_{0};
  uint32_t slot_cursor_ = 0;  // where the pass looks for a free slot next; the pass's thread
  // Slot tasks filled and counted but not yet handed to the pool; the pass's thread. Flushed when full, before an
  // update runs directly and at the end of the pass.
  fastdelegate::FastDelegate<void()> batch_[queue_batch];
  uint32_t batch_size_ = 0;
  bool lists_reserved_ = false;   // the pass's thread
  bool realtime_pending_ = false;  // realtime_list holds requests no pass has taken yet; guarded by list_lock
};

// The render committer: copies one render commit into its entity's render state (any worker; one record per chunk).
namespace committer {
void commit(uscheduler_spu::rcommit& record);
}
