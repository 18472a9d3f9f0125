#include "dErazud/object/uobject.h"

#include <immintrin.h>
#include <sched.h>

namespace {

// Takes a 0 / -1 spin word: pauses while it is held and yields the processor after a while, so that a preempted
// holder gets to run.
void take_spin_word(std::atomic<int32_t>& word) {
  for (unsigned spins = 0;;) {
    int32_t expected = 0;
    if (word.compare_exchange_weak(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    if (++spins > 64)
      sched_yield();
    else
      _mm_pause();
  }
}

}  // namespace

void uobject::set_id(uint16_t id) {
  uint64_t word = props.load(std::memory_order_relaxed);
  while (!props.compare_exchange_weak(word, (word & ~props_id_mask) | id, std::memory_order_relaxed)) {
  }
}

void uobject::set_spawn_id(uint16_t id) {
  constexpr uint64_t mask = uint64_t{0xFFFF} << props_spawn_id_shift;
  uint64_t word = props.load(std::memory_order_relaxed);
  while (!props.compare_exchange_weak(word, (word & ~mask) | (uint64_t{id} << props_spawn_id_shift),
                                      std::memory_order_relaxed)) {
  }
}

str_shared uobject::name() const {
  take_spin_word(m_name_lock);
  str_shared copy = m_name;
  m_name_lock.store(0, std::memory_order_release);
  return copy;
}

void uobject::name(const str_shared& name, int update_cache) {
  (void)update_cache;
  str_shared old = name;
  take_spin_word(m_name_lock);
  std::swap(old, m_name);
  m_name_lock.store(0, std::memory_order_release);
}
