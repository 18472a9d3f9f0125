// Threads and locks: the engine's few concurrency primitives.
//
// `mutex` is a recursive, named POSIX mutex that a waiter tries again for a few microseconds before it sleeps;
// `semaphore` a counting semaphore starting at 0; `spawn` starts a named, detached thread with a 1 MiB stack that runs
// a delegate. Beside them stand the lock policies that container and pool templates take as parameters (`spin_lock`,
// `empty_lock`, `mutex`, all with lock()/unlock()) and `owner_lock`, a re-entrant spin lock keyed by the calling
// thread's id. Every call here may be made from any thread.
#pragma once

#include <sched.h>

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cassert>
#include <cstdint>

#include "uCore/gtl/fast_delegate.h"

namespace threading {

// Identifier of the calling thread: never 0, unique among live threads (the kernel's thread id).
uint32_t current_thread_id();

class mutex {
 public:
  explicit mutex(const char* name = nullptr);  // the name is for the reader of the code only; it is not kept
  ~mutex();
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  void lock();
  void unlock();
  bool trylock();  // true when the mutex was taken (also when the caller already held it)

 private:
  pthread_mutex_t handle_;
};

class semaphore {
 public:
  semaphore();
  ~semaphore();
  semaphore(const semaphore&) = delete;
  semaphore& operator=(const semaphore&) = delete;

  int signal();              // count + 1; returns 1
  int signal(unsigned n);    // n single signals; returns 1
  bool wait();               // blocks until a signal is available and takes it
  bool trywait(unsigned n);  // waits at most n units of 5 microseconds (0 only polls); false on time-out

 private:
  sem_t handle_;
};

// The longest wait of trywait(n): n units of 5 microseconds, in 64 bits so that a large n cannot wrap into a short wait.
constexpr uint64_t trywait_wait_ns(unsigned n) { return static_cast<uint64_t>(n) * 5000u; }

// n == 0 gives up the rest of the time slice; n > 0 sleeps n milliseconds.
void yield(unsigned n);

using thread_entry = fastdelegate::FastDelegate<void(void*)>;

// Starts `entry(user)` on a new detached thread named `name` (the OS sees at most its first 15 bytes) with a stack of
// 1 MiB whatever `stack_size` asks. `priority` is accepted for callers' sake and not used. Returns the thread handle,
// or 0 when the thread could not be started.
pthread_t spawn(int priority, thread_entry entry, const char* name, unsigned stack_size, void* user);

constexpr size_t spawn_stack_size = 0x100000;

void name(const char* name);  // kept for callers; names are given by spawn
void _initialize_fpu();
void _initialize_cpu_thread();
void cpuinit();

// Tells the core a spin is waiting (frees the sibling hyperthread, saves power).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One look at a taken spin word: a processor pause for the first 64 looks, then a yield per look, so that a holder
// that was preempted gets to run. `spins` counts the caller's looks.
inline void spin_pause(unsigned& spins) {
  if (++spins > 64)
    sched_yield();
  else
    cpu_relax();
}

// Lock policy: a word that is 0 when free and 0xFFFFFFFF when held; a taken word is watched with plain loads.
class spin_lock {
 public:
  void lock() {
    for (unsigned spins = 0;;) {
      uint32_t expected = 0;
      if (word_.compare_exchange_weak(expected, 0xFFFFFFFFu, std::memory_order_acquire, std::memory_order_relaxed))
        return;
      while (word_.load(std::memory_order_relaxed) != 0) spin_pause(spins);
    }
  }
  bool trylock() {
    uint32_t expected = 0;
    return word_.compare_exchange_strong(expected, 0xFFFFFFFFu, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() { word_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> word_{0};  // guards whatever the owner of the policy says it guards
};

// Lock policy that locks nothing, for structures that one thread owns.
class empty_lock {
 public:
  void lock() {}
  void unlock() {}
  bool trylock() { return true; }
};

// Re-entrant spin lock by thread. lock() returns true when this call took the word (and must unlock it) and false when
// the caller already held it (and must not unlock it).
//
// Code that runs callbacks while it holds an owner lock (an entity's event listeners) may forbid them to take any
// other owner lock: while the calling thread's `owner_lock_forbid_depth` is non-zero, debug builds stop at a lock()
// that would take a word (re-entering a word the thread holds is allowed).
inline thread_local int owner_lock_forbid_depth = 0;

class owner_lock {
 public:
  bool lock() {
    const uint32_t self = current_thread_id();
    assert(owner_lock_forbid_depth == 0 || word_.load(std::memory_order_relaxed) == self);
    for (unsigned spins = 0;;) {
      uint32_t expected = 0;
      if (word_.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) return true;
      if (expected == self) return false;
      while (word_.load(std::memory_order_relaxed) != 0) spin_pause(spins);
    }
  }
  void unlock() { word_.store(0, std::memory_order_release); }
  uint32_t owner() const { return word_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> word_{0};  // the owning thread's id, 0 when free
};

// Scoped use of an owner lock: releases only when it took the lock.
class owner_lock_guard {
 public:
  explicit owner_lock_guard(owner_lock& lock) : lock_(lock), taken_(lock.lock()) {}
  ~owner_lock_guard() {
    if (taken_) lock_.unlock();
  }
  owner_lock_guard(const owner_lock_guard&) = delete;
  owner_lock_guard& operator=(const owner_lock_guard&) = delete;

 private:
  owner_lock& lock_;
  bool taken_;
};

// Scoped lock for any lock policy.
template <class lock_t>
class scoped_lock {
 public:
  explicit scoped_lock(lock_t& lock) : lock_(lock) { lock_.lock(); }
  ~scoped_lock() { lock_.unlock(); }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  lock_t& lock_;
};

}  // namespace threading

// Read/write checking policy of the containers: holds nothing and checks nothing.
struct threading_rw_check_empty {
  struct read_lock {
    explicit read_lock(const void*) {}
  };
  struct write_lock {
    explicit write_lock(const void*) {}
  };
  struct mt_write_lock {
    explicit mt_write_lock(const void*) {}
  };
};
