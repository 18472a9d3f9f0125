// The game's callback queues: callbacks pushed from anywhere that run once, in order, in a later game frame.
//
// The game keeps three (`igame::frame_callbacks`, `igame::serial_callbacks` of serialisable callbacks and
// `igame::tmp_callbacks` of temporary ones). Any thread may add or remove entries: the pending list is guarded by the
// queue's mutex. The thread that runs the queue (the game frame or its serial step) calls `prepare`, which moves the
// pending entries into the running list, then `commit`, which runs them; entries added meanwhile wait for the next
// `prepare`. An entry's first word holds its bound object, with its two low bits and its top bit used as marks.
//
// `remove_all(owner)` is what an object being unloaded calls: it drops the owner's pending entries under the mutex and
// then blanks the owner's entries of the running list without it. That second step is safe only on the runner's own
// thread or while no thread runs the queue (unloads run on the loader thread or in the serial step, which never
// overlaps the game frame); it asserts so.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "uCore/containers/u_vector.h"
#include "uCore/debug/debug.h"
#include "uCore/threading/threading.h"

// A temporary callback: a plain function and its object, never saved.
struct tmp_callback_rec {
  void* object = nullptr;  // first word: the bound object
  void (*function)(void* object) = nullptr;

  bool empty() const { return function == nullptr; }
  void operator()() const {
    if (function) function(object);
  }
  bool operator==(const tmp_callback_rec& other) const {
    return object == other.object && function == other.function;
  }
};

template <class T>
class game_callback_manager {
 public:
  // The object an entry is bound to: its first word without the marks.
  static uintptr_t bound_object(const T& entry) {
    uint64_t word;
    std::memcpy(&word, &entry, sizeof(word));
    return static_cast<uintptr_t>(word & ~(uint64_t{3} | (uint64_t{1} << 63)));
  }

  void add(const T& entry) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_pending.push_back(entry);
  }
  // Adds the entry unless an equal one is pending; 1 when added.
  int add_if_not_exist(const T& entry) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (const T& queued : m_pending)
      if (queued == entry) return 0;
    return m_pending.push_back(entry) ? 1 : 0;
  }
  // Removes every pending entry equal to `entry` and blanks equal entries of the running list.
  void remove(const T& entry) {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      for (size_t i = 0; i < m_pending.size();)
        if (m_pending[i] == entry)
          erase_swap(i);
        else
          ++i;
    }
    assert_not_concurrent();
    for (T& running : m_running)
      if (running == entry) running = T();
  }
  // Drops every entry bound to `owner`; answers how many pending entries went.
  uint32_t remove_all(const void* owner) {
    const uintptr_t object = reinterpret_cast<uintptr_t>(owner);
    uint32_t removed = 0;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      for (size_t i = 0; i < m_pending.size();)
        if (bound_object(m_pending[i]) == object) {
          erase_swap(i);  // the last entry takes its place
          ++removed;
        } else {
          ++i;
        }
    }
    assert_not_concurrent();
    for (T& running : m_running)
      if (bound_object(running) == object) running = T();
    return removed;
  }

  // ---- the runner ----

  // Moves the pending entries to the end of the running list.
  void prepare() {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (const T& entry : m_pending) m_running.push_back(entry);
    m_pending.clear();
  }
  // Runs the running list in order and empties it. An entry is taken out before it runs, so a callback may remove
  // entries (its own included) or add new ones.
  void commit() {
    m_runner.store(threading::current_thread_id(), std::memory_order_relaxed);
    for (size_t i = 0; i < m_running.size(); ++i) {
      const T entry = m_running[i];
      m_running[i] = T();
      entry();
    }
    m_running.clear();
    m_runner.store(0, std::memory_order_relaxed);
  }

  // One run of the queue: prepare, then commit.
  void run() {
    prepare();
    commit();
  }

  uint32_t pending_size() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return static_cast<uint32_t>(m_pending.size());
  }
  // The running list (the runner's thread, tests).
  const u_vector<T>& running() const { return m_running; }

 private:
  void erase_swap(size_t i) {
    if (i + 1 != m_pending.size()) m_pending[i] = m_pending[m_pending.size() - 1];
    m_pending.pop_back();
  }
  void assert_not_concurrent() const {
    const uint32_t runner = m_runner.load(std::memory_order_relaxed);
    R_ASSERT2(runner == 0 || runner == threading::current_thread_id(),
              "a callback queue's running list was changed while another thread runs it");
  }

  mutable std::mutex m_mutex;  // guards m_pending
  u_vector<T> m_pending;
  // Written by the runner's thread between `prepare` and the end of `commit`, and by `remove`/`remove_all` callers,
  // which must be that thread or run while no thread runs the queue.
  u_vector<T> m_running;
  std::atomic<uint32_t> m_runner{0};  // kernel thread id of the thread inside `commit`, 0 when none
};
