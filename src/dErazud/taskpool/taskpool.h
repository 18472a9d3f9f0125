// The engine task pool: short jobs queued as delegates and run by worker threads and by every thread that waits.
//
// A pool is a set of fixed rings of tasks behind one mutex ("taskpool"): a priority ring of 256 entries, taken first,
// and a normal ring of 2^normal_log2 entries (32,768 for the engine's pools). A side queue of 512 entries behind its own
// mutex ("taskpool_s") holds work that is taken only when both rings are empty. Queuing never allocates and never
// fails: a producer that finds its ring full runs queued work itself (or only yields, with `task_yield_when_full`)
// until there is room. A task is a `fastdelegate::FastDelegate<void()>` copied by value; an empty delegate is taken
// and skipped like any other task.
//
// Usage. The engine object owns two pools of type `engine_taskpool`:
//   - the worker pool. Start-up calls `start_workers(taskpool_worker_count(platform.processor_count()))` on the main
//     thread; that many "A3 :: worker" threads run `worker` on the pool until shutdown calls `stop_workers()` (on the
//     thread that started them). Every thread that waits in the frame helps it with `execute_or_yield(0)`; frame code
//     drains it with `while (pool.execute_nrm()) {}` and waits for it to go quiet with `idle()`.
//   - the primary pool: no worker serves it; the primary thread drains it with `execute_nrm()` once per frame.
// Any thread may `add` to either pool at any time, also before the workers start and after they stop (the frame's own
// drains then run the work). The network core's input step queues on the side queue with `add_side`.
//
// Threads and locks: ring contents and counts change only under the main mutex, side-queue contents only under the
// side mutex; no thread holds both, and tasks always run with no pool lock held, so a task may queue more tasks.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/gtl/fast_delegate.h"
#include "uCore/threading/threading.h"

namespace threading {

using task = fastdelegate::FastDelegate<void()>;

// Flags of `add`, combined by or.
enum taskpool_flags : int {
  task_priority = 1,         // the priority ring (else the normal ring)
  task_front = 2,            // before the tasks already queued (else after them)
  task_yield_when_full = 4,  // a full ring only makes the producer yield (else it runs queued tasks meanwhile)
};

// Worker threads the engine starts for `online_processors`: n - n/4 with n = max(0, online_processors - 4).
uint32_t taskpool_worker_count(uint32_t online_processors);

// Logs that a worker thread could not be started.
void taskpool_report_spawn_failure(uint32_t started, uint32_t requested);

// One ring of tasks. head is the next entry taken, tail the next entry written at the back; both wrap modulo size.
// head and tail are guarded by the owning pool's mutex; count is written under it and may be peeked without it.
template <uint32_t ring_size>
struct task_ring_rec {
  static_assert(ring_size != 0 && (ring_size & (ring_size - 1)) == 0, "ring sizes are powers of two");
  static constexpr uint32_t size = ring_size;

  uint32_t head = 0;
  uint32_t tail = 0;
  std::atomic<uint32_t> count{0};
  task items[ring_size];

  uint32_t peek_count() const { return count.load(std::memory_order_relaxed); }
  bool full() const { return count.load(std::memory_order_relaxed) == size; }
  bool empty() const { return count.load(std::memory_order_relaxed) == 0; }

  void push_back(const task& t) {
    items[tail] = t;
    tail = (tail + 1) & (size - 1);
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void push_front(const task& t) {
    head = (head - 1) & (size - 1);
    items[head] = t;
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  task pop_front() {
    const task t = items[head];
    head = (head + 1) & (size - 1);
    count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return t;
  }
};

// normal_log2: base-2 logarithm of the normal ring's size. tag_a and tag_b only tell pool types apart; no behaviour
// depends on them.
template <unsigned normal_log2, int tag_a, int tag_b>
class taskpool_template {
 public:
  static constexpr uint32_t priority_size = 256;
  static constexpr uint32_t normal_size = 1u << normal_log2;
  static constexpr uint32_t side_size = 512;
  static constexpr int worker_spin_count = 2000;  // looks at the queues before a worker sleeps

  taskpool_template() = default;
  ~taskpool_template() { stop_workers(); }  // workers must never outlive the pool they sleep on
  taskpool_template(const taskpool_template&) = delete;
  taskpool_template& operator=(const taskpool_template&) = delete;

  // Queues a task (flags: taskpool_flags). Returns once it is queued.
  void add(const task& t, int flags = 0) {
    if (flags & task_priority)
      add_to(priority_, t, flags);
    else
      add_to(normal_, t, flags);
  }

  // Takes one task, priority ring first, and runs it here. True when a task was taken (also an empty one), false when
  // both rings were empty.
  bool execute_nrm() {
    running_.fetch_add(1, std::memory_order_relaxed);
    main_mutex_.lock();
    task t;
    if (!priority_.empty()) {
      t = priority_.pop_front();
    } else if (!normal_.empty()) {
      t = normal_.pop_front();
    } else {
      main_mutex_.unlock();
      running_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    main_mutex_.unlock();
    if (t) t();
    running_.fetch_sub(1, std::memory_order_release);
    return true;
  }

  // One step of a thread that waits: a ring task if there is one, else a side-queue task, else yield(ms).
  void execute_or_yield(unsigned ms) {
    if (priority_.peek_count() + normal_.peek_count() != 0) {
      execute_nrm();
      return;
    }
    if (side_.peek_count() != 0 && execute_side()) return;
    yield(ms);
  }

  // Like execute_or_yield, but takes only priority tasks, so that a thread waiting for its own priority work never
  // picks up normal work.
  void execute_or_yield_rtp(unsigned ms) {
    if (priority_.empty()) {
      yield(ms);
      return;
    }
    running_.fetch_add(1, std::memory_order_relaxed);
    main_mutex_.lock();
    if (priority_.empty()) {
      main_mutex_.unlock();
      running_.fetch_sub(1, std::memory_order_relaxed);
      yield(ms);
      return;
    }
    const task t = priority_.pop_front();
    main_mutex_.unlock();
    if (t) t();
    running_.fetch_sub(1, std::memory_order_release);
  }

  // Queues a task at the back of the side queue; when the side queue is full, runs it here instead.
  void add_side(const task& t) {
    side_mutex_.lock();
    if (side_.full()) {
      side_mutex_.unlock();
      full_count_.fetch_add(1, std::memory_order_relaxed);
      if (t) t();
      return;
    }
    side_.push_back(t);
    side_mutex_.unlock();
    wake_one_if_sleeping();
  }

  // True when, at one moment under the main mutex, both rings were empty and no ring task was running.
  bool idle() {
    main_mutex_.lock();
    const bool quiet =
        priority_.empty() && normal_.empty() && running_.load(std::memory_order_acquire) == 0;
    main_mutex_.unlock();
    return quiet;
  }

  // The body of an "A3 :: worker" thread; `pool` is the pool it serves. Runs until `stop_workers`.
  static void worker(void* pool) { static_cast<taskpool_template*>(pool)->worker_loop(); }

  // Starts `count` worker threads on this pool and clears the stop request. Returns how many threads started (a
  // thread the system refuses is logged and not counted, so that stopping does not wait for it). Called by the
  // controlling thread only (start-up).
  uint32_t start_workers(uint32_t count) {
    if (stop_request_.load(std::memory_order_relaxed) != 0) {  // an earlier set of workers has been stopped
      worker_count_.store(0, std::memory_order_relaxed);
      stopped_count_.store(0, std::memory_order_relaxed);
    }
    stop_request_.store(0, std::memory_order_relaxed);
    uint32_t started = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (spawn(0, thread_entry(&taskpool_template::worker), "A3 :: worker", spawn_stack_size, this) == 0) {
        taskpool_report_spawn_failure(started, count);
        break;
      }
      ++started;
      worker_count_.fetch_add(1, std::memory_order_relaxed);
    }
    return started;
  }

  // Ends every worker: raises the stop request and queues one empty task per worker at the front of the normal ring
  // (waking sleepers) until all have left their loop. Called by the controlling thread (shutdown, or the destructor);
  // the pool stays usable, its work then run by whoever drains it.
  void stop_workers() {
    const uint32_t workers = worker_count_.load(std::memory_order_relaxed);
    if (workers == 0) return;
    if (stop_request_.load(std::memory_order_relaxed) != 0 && stopped_count_.load(std::memory_order_acquire) >= workers)
      return;  // already stopped
    stop_request_.store(1, std::memory_order_relaxed);
    stopped_count_.store(0, std::memory_order_relaxed);
    while (stopped_count_.load(std::memory_order_acquire) < workers) {
      for (uint32_t i = 0; i < workers; ++i) add(task(), task_front);
      yield(1);
    }
  }

  uint32_t priority_count() const { return priority_.peek_count(); }
  uint32_t normal_count() const { return normal_.peek_count(); }
  uint32_t side_count() const { return side_.peek_count(); }
  uint32_t running_count() const { return running_.load(std::memory_order_relaxed); }
  uint32_t sleeping_count() const { return sleeping_.load(std::memory_order_relaxed); }
  uint32_t full_count() const { return full_count_.load(std::memory_order_relaxed); }
  uint32_t stopped_count() const { return stopped_count_.load(std::memory_order_acquire); }
  uint32_t worker_count() const { return worker_count_.load(std::memory_order_relaxed); }
  bool stop_requested() const { return stop_request_.load(std::memory_order_relaxed) != 0; }

 private:
  template <class ring_t>
  void add_to(ring_t& ring, const task& t, int flags) {
    main_mutex_.lock();
    while (ring.full()) {
      main_mutex_.unlock();
      full_count_.fetch_add(1, std::memory_order_relaxed);
      if (flags & task_yield_when_full)
        yield(0);
      else
        execute_or_yield(0);
      main_mutex_.lock();
    }
    if (flags & task_front)
      ring.push_front(t);
    else
      ring.push_back(t);
    main_mutex_.unlock();
    wake_one_if_sleeping();
  }

  // A worker raises the sleeping count before it looks at the queues a last time (under their mutexes) and sleeps;
  // a producer reads it after queuing under the same mutex, so one of the two always sees the other.
  void wake_one_if_sleeping() {
    if (sleeping_.load(std::memory_order_relaxed) != 0) wake_.signal();
  }

  // Takes one side-queue task, if one is still there, and runs it. True when one was taken.
  bool execute_side() {
    side_mutex_.lock();
    if (side_.empty()) {
      side_mutex_.unlock();
      return false;
    }
    const task t = side_.pop_front();
    side_mutex_.unlock();
    if (t) t();
    return true;
  }

  bool rings_hold_work() const { return priority_.peek_count() + normal_.peek_count() != 0; }

  // Whether any queue holds a task, each looked at under its own mutex.
  bool work_pending() {
    main_mutex_.lock();
    const bool rings = rings_hold_work();
    main_mutex_.unlock();
    if (rings) return true;
    side_mutex_.lock();
    const bool side = !side_.empty();
    side_mutex_.unlock();
    return side;
  }

  // Watches the queues for a few microseconds before a worker sleeps: a producer that keeps queuing then finds the
  // workers awake and need not wake one (a system call) per task. True when work showed up.
  bool spin_for_work() const {
    for (int i = 0; i < worker_spin_count; ++i) {
      if (rings_hold_work() || !side_.empty()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    return false;
  }

  void worker_loop() {
    while (execute_nrm()) {
    }
    for (;;) {
      if (!spin_for_work()) {
        sleeping_.fetch_add(1, std::memory_order_seq_cst);
        if (!work_pending()) wake_.wait();  // a task queued after this look finds the count raised and signals
        sleeping_.fetch_sub(1, std::memory_order_relaxed);
      }
      for (;;) {
        while (rings_hold_work()) execute_nrm();
        if (execute_side()) continue;
        if (rings_hold_work()) continue;
        if (stop_request_.load(std::memory_order_relaxed) != 0) {
          stopped_count_.fetch_add(1, std::memory_order_release);  // the last touch of the pool
          return;
        }
        break;
      }
    }
  }

  semaphore wake_;                                 // one signal per task queued while a worker sleeps
  mutex main_mutex_{"taskpool"};                   // guards both rings
  task_ring_rec<priority_size> priority_;          // taken before the normal ring
  std::atomic<uint32_t> running_{0};               // ring tasks taken and not yet finished
  task_ring_rec<normal_size> normal_;              //
  std::atomic<uint32_t> sleeping_{0};              // workers waiting on wake_, or about to
  task_ring_rec<side_size> side_;                  // taken only when both rings are empty
  mutex side_mutex_{"taskpool_s"};                 // guards the side queue
  std::atomic<uint32_t> full_count_{0};            // times a producer found a ring or the side queue full
  std::atomic<uint32_t> stopped_count_{0};         // workers that have left their loop
  std::atomic<uint32_t> stop_request_{0};          // set by stop_workers, cleared by start_workers
  std::atomic<uint32_t> worker_count_{0};          // workers started on this pool (controlling thread writes)
};

// The type of the engine's worker pool and primary pool.
using engine_taskpool = taskpool_template<15, 0, -1>;

}  // namespace threading
