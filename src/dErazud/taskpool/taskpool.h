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
// drains then run the work). A producer with several tasks at once queues them with `add_batch` (or `add_copies`
// for equal ones, a parent's child updates), which takes the mutex once for all of them. The network core's input step queues on the side queue
// with `add_side`.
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
  static constexpr size_t cache_line = 64;

  taskpool_template() = default;
  ~taskpool_template() { stop_workers(); }  // workers must never outlive the pool they sleep on
  taskpool_template(const taskpool_template&) = delete;
  taskpool_template& operator=(const taskpool_template&) = delete;

  // Queues a task (flags: taskpool_flags). Returns once it is queued.
  void add(const task& t, int flags = 0) { add_copies(t, 1, flags); }

  // Queues `copies` copies of a task under one hold of the mutex, as `copies` calls of `add` would queue them one
  // after the other (with task_front each lands before the previous one). A ring that fills on the way is handled for
  // each copy that finds it full, as `add` does.
  void add_copies(const task& t, uint32_t copies, int flags = 0) {
    if (copies == 0) return;
    if (flags & task_priority)
      add_to(priority_, &t, 0, copies, flags);
    else
      add_to(normal_, &t, 0, copies, flags);
  }

  // Queues tasks[0..count) under one hold of the mutex, as `count` calls of `add` in that order would queue them.
  void add_batch(const task* tasks, uint32_t count, int flags = 0) {
    if (count == 0) return;
    if (flags & task_priority)
      add_to(priority_, tasks, 1, count, flags);
    else
      add_to(normal_, tasks, 1, count, flags);
  }

  // Takes one task, priority ring first, and runs it here. True when a task was taken (also an empty one), false when
  // both rings were empty.
  bool execute_nrm() {
    main_mutex_.lock();
    task t;
    if (!priority_.empty()) {
      t = priority_.pop_front();
    } else if (!normal_.empty()) {
      t = normal_.pop_front();
    } else {
      main_mutex_.unlock();
      return false;
    }
    running_.fetch_add(1, std::memory_order_relaxed);  // under the mutex, so that idle() never misses a taken task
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
    main_mutex_.lock();
    if (priority_.empty()) {
      main_mutex_.unlock();
      yield(ms);
      return;
    }
    const task t = priority_.pop_front();
    running_.fetch_add(1, std::memory_order_relaxed);  // see execute_nrm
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
    wake_sleepers(1);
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

  // Blanks in place every queued ring task for which `match(task)` answers true (a blanked entry is taken and skipped
  // in its turn); answers how many. Walks both rings from their heads under the main mutex, so no blanked task can be
  // running or about to run.
  template <class match_t>
  uint32_t blank_queued(const match_t& match) {
    main_mutex_.lock();
    const uint32_t blanked = blank_in(priority_, match) + blank_in(normal_, match);
    main_mutex_.unlock();
    return blanked;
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
  // Queues tasks[0], tasks[stride], tasks[2 * stride] ... (count of them; stride 0 repeats one task).
  template <class ring_t>
  void add_to(ring_t& ring, const task* tasks, uint32_t stride, uint32_t count, int flags) {
    main_mutex_.lock();
    const uint32_t copies = count;
    uint32_t announced = 0;  // tasks queued that sleepers were woken for
    for (uint32_t left = copies;;) {
      uint32_t n = ring_t::size - ring.peek_count();
      if (n > left) n = left;
      if (flags & task_front)
        for (uint32_t i = 0; i < n; ++i, tasks += stride) ring.push_front(*tasks);
      else
        for (uint32_t i = 0; i < n; ++i, tasks += stride) ring.push_back(*tasks);
      left -= n;
      if (left == 0) break;
      // The ring is full: make room without holding the mutex, then queue the next copy.
      main_mutex_.unlock();
      wake_sleepers(copies - left - announced);
      announced = copies - left;
      full_count_.fetch_add(1, std::memory_order_relaxed);
      if (flags & task_yield_when_full)
        yield(0);
      else
        execute_or_yield(0);
      main_mutex_.lock();
    }
    main_mutex_.unlock();
    wake_sleepers(copies - announced);
  }

  template <class ring_t, class match_t>
  static uint32_t blank_in(ring_t& ring, const match_t& match) {
    uint32_t blanked = 0;
    const uint32_t queued = ring.peek_count();
    for (uint32_t i = 0, at = ring.head; i < queued; ++i, at = (at + 1) & (ring_t::size - 1)) {
      task& t = ring.items[at];
      if (!t || !match(static_cast<const task&>(t))) continue;
      t.clear();
      ++blanked;
    }
    return blanked;
  }

  // Wakes up to `tasks` sleeping workers, one signal each. A worker raises the sleeping count before it looks at the
  // queues a last time (under their mutexes) and sleeps; a producer reads it after queuing under the same mutex, so
  // one of the two always sees the other. A producer takes a sleeper off the count before it signals, so that a wake
  // goes to a worker that waits and no worker is woken twice for one task.
  void wake_sleepers(uint32_t tasks) {
    uint32_t sleepers = sleeping_.load(std::memory_order_relaxed);
    while (sleepers != 0 && tasks != 0) {
      if (sleeping_.compare_exchange_weak(sleepers, sleepers - 1, std::memory_order_relaxed)) {
        wake_.signal();
        --tasks;
        sleepers = sleeping_.load(std::memory_order_relaxed);
      }
    }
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

  // Takes one sleeper off the count for a worker that found work on its last look and will not wait. False when
  // producers have already taken every sleeper off (and signalled): the worker must then take its signal.
  bool withdraw_sleeper() {
    uint32_t sleepers = sleeping_.load(std::memory_order_relaxed);
    while (sleepers != 0)
      if (sleeping_.compare_exchange_weak(sleepers, sleepers - 1, std::memory_order_relaxed)) return true;
    return false;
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
        // A task queued after this look finds the count raised, takes this worker off it and signals.
        if (!work_pending() || !withdraw_sleeper()) wake_.wait();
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

  // Every thread that queues or takes a task writes the mutex, a ring's indices and the running count: each sits on
  // a cache line of its own, so that they do not drag each other (or the workers' peeks) from core to core.
  semaphore wake_;                                        // one signal per sleeper a producer took off sleeping_
  alignas(cache_line) mutex main_mutex_{"taskpool"};      // guards both rings
  alignas(cache_line) task_ring_rec<priority_size> priority_;  // taken before the normal ring
  alignas(cache_line) task_ring_rec<normal_size> normal_;      //
  alignas(cache_line) std::atomic<uint32_t> running_{0};  // ring tasks taken and not yet finished
  alignas(cache_line) std::atomic<uint32_t> sleeping_{0};  // workers waiting on wake_, or about to, that no signal is for
  alignas(cache_line) task_ring_rec<side_size> side_;     // taken only when both rings are empty
  mutex side_mutex_{"taskpool_s"};                        // guards the side queue
  std::atomic<uint32_t> full_count_{0};            // times a producer found a ring or the side queue full
  std::atomic<uint32_t> stopped_count_{0};         // workers that have left their loop
  std::atomic<uint32_t> stop_request_{0};          // set by stop_workers, cleared by start_workers
  std::atomic<uint32_t> worker_count_{0};          // workers started on this pool (controlling thread writes)
};

// The type of the engine's worker pool and primary pool.
using engine_taskpool = taskpool_template<15, 0, -1>;

}  // namespace threading
