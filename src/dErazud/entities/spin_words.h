// The registry's spin words: the 0 / -1 word of its tables, buckets and queues, and the owner word of the action lock.
//
// Both spin with a pause while the word is taken and give up the processor after a bounded count, so that a preempted
// holder gets to run. They are held for a table or queue access only.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/threading/threading.h"

namespace entities {

// The 0 / -1 word (taken by compare-and-swap, released by storing 0) and the owner word, 0 when free and else the
// owner's kernel thread id (gettid()), which its owner may enter again: lock() answers true only when this call took
// the word, and only then must the caller unlock it.
using spin_word = threading::spin_lock;
using owner_word = threading::owner_lock;
using threading::spin_pause;

// The registry lock. A writer holds the word (0 free, -1 held) and waits until no reader is inside; readers count
// themselves in one of 16 counters, each on a cache line of its own and picked per thread, so that lookups on several
// threads never write a shared line. A reader that finds the word held steps out again and waits.
class shared_spin_word {
 public:
  static constexpr unsigned slot_count = 16;

  // Answers the reader's slot, to be handed to unlock_shared.
  unsigned lock_shared() const {
    const unsigned slot = reader_slot();
    for (unsigned spins = 0;;) {
      // Announce, then look: a writer that took the word meanwhile sees the announcement and waits for it to go.
      m_slots[slot].readers.fetch_add(1, std::memory_order_seq_cst);
      if (m_word.load(std::memory_order_seq_cst) == 0) return slot;
      m_slots[slot].readers.fetch_sub(1, std::memory_order_release);
      while (m_word.load(std::memory_order_relaxed) != 0) spin_pause(spins);
    }
  }
  void unlock_shared(unsigned slot) const { m_slots[slot].readers.fetch_sub(1, std::memory_order_release); }

  void lock() {
    for (unsigned spins = 0;;) {
      int32_t expected = 0;
      if (m_word.compare_exchange_weak(expected, -1, std::memory_order_seq_cst, std::memory_order_relaxed)) break;
      while (m_word.load(std::memory_order_relaxed) != 0) spin_pause(spins);
    }
    for (unsigned slot = 0, spins = 0; slot < slot_count; ++slot)
      while (m_slots[slot].readers.load(std::memory_order_seq_cst) != 0) spin_pause(spins);
  }
  void unlock() { m_word.store(0, std::memory_order_release); }

 private:
  static unsigned reader_slot() {
    static std::atomic<unsigned> next{0};  // hands out slots to threads in turn
    thread_local const unsigned slot = next.fetch_add(1, std::memory_order_relaxed) % slot_count;
    return slot;
  }
  struct alignas(64) slot_rec {
    std::atomic<int32_t> readers{0};  // readers inside through this slot
  };
  mutable slot_rec m_slots[slot_count];
  alignas(64) std::atomic<int32_t> m_word{0};  // 0 free, -1 held by a writer
};

// Scoped shared hold of the registry lock.
class shared_hold {
 public:
  explicit shared_hold(const shared_spin_word& word) : m_word(word), m_slot(word.lock_shared()) {}
  ~shared_hold() { m_word.unlock_shared(m_slot); }
  shared_hold(const shared_hold&) = delete;
  shared_hold& operator=(const shared_hold&) = delete;

 private:
  const shared_spin_word& m_word;
  unsigned m_slot;
};

}  // namespace entities
