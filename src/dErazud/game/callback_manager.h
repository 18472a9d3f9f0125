// The game's callback queues: work pushed from any thread that runs once, in order, at a fixed point of a later frame.
//
// `igame` keeps six of them (igame.h says where each runs). A queue holds a pending list, filled by any thread under
// the queue's mutex, and an active list that only the thread running the queue fills and runs. `prepare` moves the
// pending records to the end of the active list; `commit` runs the active list in order and empties it; `process` is
// both. A callback that runs may add to any queue, its own included: the new record waits for the next `prepare`.
// Both lists keep room for 256 records inline, so a frame with no more than that never allocates, and an empty
// pending list costs `prepare` one atomic read and no lock.
//
// `remove` and `remove_all` drop matching pending records under the mutex and blank matching active records under the
// active list's spin lock, so a record removed while its queue runs on another thread is skipped if it has not started
// yet. The runner copies each active record under that spin lock and calls the copy with no lock held: a record is
// never called half blanked, and a callback may remove records of its own pass.
//
// A record is bound to an object, its target: `remove_all(object)` removes every record bound to it. Two records are
// the same callback when their targets and functions are equal (and, for temporary records, their weak owners).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "uCore/containers/u_hvector.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/log/log.h"
#include "uCore/threading/threading.h"

// A temporary callback: a plain function and its object, never saved; optionally owned by a shared object. An owned
// record's function receives the record's weak reference to its owner, through which it tells whether the owner
// still lives.
struct tmp_callback_rec {
  using owned_fn = void (*)(void* object, const gtl::weak_ptr<gtl::intrusive_base>* owner);

  void* object = nullptr;  // the target
  void (*function)(void* object) = nullptr;
  owned_fn owned_function = nullptr;
  gtl::weak_ptr<gtl::intrusive_base> owner;  // may be empty

  tmp_callback_rec() = default;
  // A plain record: `function` called with `object`.
  tmp_callback_rec(void* target, void (*fn)(void* object)) : object(target), function(fn) {}

  // A record whose function is told of its owner.
  static tmp_callback_rec owned(void* object, owned_fn function, gtl::intrusive_base* owner) {
    tmp_callback_rec rec;
    rec.object = object;
    rec.owned_function = function;
    rec.owner = owner;
    return rec;
  }

  bool empty() const { return function == nullptr && owned_function == nullptr; }
  void* target() const { return object; }
  void operator()() const {
    if (owned_function)
      owned_function(object, owner.shared_part() ? &owner : nullptr);
    else if (function)
      function(object);
  }
  bool operator==(const tmp_callback_rec& other) const {
    return object == other.object && function == other.function && owned_function == other.owned_function &&
           owner.shared_part() == other.owner.shared_part();
  }
};

template <class T>
class game_callback_manager {
 public:
  static constexpr size_t inline_records = 256;
  static constexpr size_t max_pending = 65535;  // a list's count is 16-bit
  using list_t = u_hvector<T, inline_records>;

  game_callback_manager() = default;
  game_callback_manager(const game_callback_manager&) = delete;
  game_callback_manager& operator=(const game_callback_manager&) = delete;

  // Appends a record; false (and a log line) when the pending list is full or out of memory.
  bool add(const T& entry) {
    bool added;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      added = push_pending(entry);
    }
    if (!added) log_printf("! callback queue: a callback was refused, the queue holds %u", pending_size());
    return added;
  }
  // Appends the record unless the same callback is pending; true when appended. Search and append are one hold of
  // the mutex.
  bool add_if_not_exist(const T& entry) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (const T& queued : m_pending)
      if (queued == entry) return false;
    return push_pending(entry);
  }
  // Removes every pending record that is the same callback and blanks such active records.
  void remove(const T& entry) {
    remove_where([&entry](const T& rec) { return rec == entry; });
  }
  // Removes every pending record bound to `object` and blanks such active records; answers how many pending went.
  uint32_t remove_all(const void* object) {
    return remove_where([object](const T& rec) { return rec.target() == object; });
  }

  // ---- the thread that runs the queue ----

  // Moves the pending records to the end of the active list. When the active list cannot take them they stay
  // pending for the next preparation.
  void prepare() {
    if (m_pending_count.load(std::memory_order_acquire) != 0) move_pending();
  }
  // Runs the active list in order, skipping blank records, and empties it.
  void commit() {
    for (size_t i = 0;; ++i) {
      T entry;
      {
        threading::scoped_lock<threading::spin_lock> guard(m_active_lock);
        if (i >= m_active.size()) {
          m_active.clear();
          return;
        }
        entry = m_active[i];
      }
      entry();  // a blank record does nothing
    }
  }
  void process() {
    prepare();
    commit();
  }
  void run() { process(); }

  uint32_t pending_size() const { return m_pending_count.load(std::memory_order_acquire); }
  size_t active_size() const {
    threading::scoped_lock<threading::spin_lock> guard(m_active_lock);
    return m_active.size();
  }

  // ---- persistence of the pending list ----

  // The pending records, in order.
  list_t pending_copy() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    list_t copy;
    copy.assign(m_pending.begin(), m_pending.end());
    return copy;
  }
  // Replaces the pending list with `count` records; false, with nothing replaced, when the list cannot hold them.
  bool replace_pending(const T* records, size_t count) {
    if (count > max_pending) return false;
    list_t fresh;
    if (!fresh.assign(records, records + count)) return false;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_pending = std::move(fresh);
    m_pending_count.store(static_cast<uint32_t>(m_pending.size()), std::memory_order_release);
    return true;
  }

 private:
  [[gnu::noinline]] void move_pending() {
    size_t kept = 0;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      threading::scoped_lock<threading::spin_lock> guard(m_active_lock);
      // reserve is exact: more than 256 records get room for exactly what is queued
      const bool room = m_active.reserve(m_active.size() + m_pending.size());
      if (room && m_active.append(m_pending.begin(), m_pending.end())) {
        m_pending.clear();
        m_pending_count.store(0, std::memory_order_release);
      } else {
        kept = m_pending.size();
      }
    }
    if (kept) log_printf("! callback queue: no room to run %zu callbacks; they wait for the next pass", kept);
  }

  // Under m_mutex.
  bool push_pending(const T& entry) {
    if (!m_pending.push_back(entry)) return false;
    m_pending_count.store(static_cast<uint32_t>(m_pending.size()), std::memory_order_release);
    return true;
  }
  template <class match_fn>
  uint32_t remove_where(match_fn match) {
    uint32_t removed = 0;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      for (size_t i = 0; i < m_pending.size();)
        if (match(m_pending[i])) {
          if (i + 1 != m_pending.size()) m_pending[i] = m_pending[m_pending.size() - 1];  // the last takes its place
          m_pending.pop_back();
          ++removed;
        } else {
          ++i;
        }
      if (m_pending.empty()) m_pending.clear();  // gives back grown storage
      m_pending_count.store(static_cast<uint32_t>(m_pending.size()), std::memory_order_release);
    }
    threading::scoped_lock<threading::spin_lock> guard(m_active_lock);
    for (T& active : m_active)
      if (!active.empty() && match(active)) active = T();
    return removed;
  }

  mutable std::mutex m_mutex;  // guards m_pending; never held while a callback runs
  list_t m_pending;
  // The pending count, written under m_mutex; read without it by `prepare` (a record being appended meanwhile waits
  // for the next preparation) and by `pending_size`.
  std::atomic<uint32_t> m_pending_count{0};
  // Guards m_active: the runner holds it while it moves records in or copies one out, `remove` and `remove_all`
  // while they blank; never held while a callback runs.
  mutable threading::spin_lock m_active_lock;
  list_t m_active;
};
