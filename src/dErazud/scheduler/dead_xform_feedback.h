// Dead-transform feedback: how the render committer tells the renderer which transform records it dropped, moved or
// overwrote, so that the renderer forgets the motion history it kept for them.
//
// Eight queues of 512 entries, each with a counter. The renderer selects the current queue once per frame
// (`dead_xform_queue`, 0 to 7) and empties it; a writer stores the record's address divided by 16 at (the current
// queue's counter, post-incremented) mod 512. A counter may run past 512: the renderer then skips that queue, whose
// oldest entries were overwritten. Every entry, counter and the queue index are relaxed atomics: writers run on many
// workers at once and the renderer reads on its own thread.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint32_t dead_xform_queues = 8;
inline constexpr uint32_t dead_xform_queue_size = 512;

extern std::atomic<uint32_t> dead_xform_queue;
extern std::atomic<uint32_t> dead_xform_feedback_counter[dead_xform_queues];
extern std::atomic<uint32_t> dead_xform_feedback[dead_xform_queues][dead_xform_queue_size];

// Reports one transform record (any thread).
inline void dead_xform_report(const void* record) {
  const uint32_t queue = dead_xform_queue.load(std::memory_order_relaxed) & (dead_xform_queues - 1);
  const uint32_t index = dead_xform_feedback_counter[queue].fetch_add(1, std::memory_order_relaxed);
  dead_xform_feedback[queue][index % dead_xform_queue_size].store(
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record) >> 4), std::memory_order_relaxed);
}
