// Random numbers.
//
// The engine draws from small linear congruential generators whose whole state is one 64-bit word, so a generator can
// be owned by an object, passed by reference and saved: a draw sets x = x * 214013 + 2531011 and returns
// (x >> 16) & 0x7FFF (0 to 32,767; divide by 32,767 for a float in [0, 1]). Two process-wide generators exist:
// `urandom::primary` (engine systems) and `urandom::game` (gameplay); both start at 1, and core start-up advances
// `urandom::game` by 100,000 draws on each initialisation. `urandom::normal` draws normally distributed values.
//
// Threads: `primary` and `game` are drawn from on several threads at once. Every access to a `simple` state is a
// relaxed atomic load or store, so concurrent draws are well-defined (two racing draws may return the same value, as
// with any unlocked generator); `draw_atomic` steps by compare-and-swap where racing callers must not share a value.
// A `normal` belongs to one thread. The Mersenne twister (`seed_mtx`, `random_mtx`) is one process-wide state behind
// a mutex.
#pragma once

#include <atomic>
#include <cstdint>

namespace urandom {

class simple {
 public:
  static constexpr uint64_t multiplier = 214013;
  static constexpr uint64_t increment = 2531011;

  constexpr simple() = default;
  constexpr explicit simple(uint64_t state) : x_(state) {}
  simple(const simple& other) : x_(other.state()) {}
  simple& operator=(const simple& other) {
    set_state(other.state());
    return *this;
  }

  // One step; a value from 0 to 32,767.
  uint32_t draw() {
    const uint64_t x = step(state());
    set_state(x);
    return static_cast<uint32_t>((x >> 16) & 0x7FFF);
  }
  // One step taken by compare-and-swap: racing callers each get their own step of the sequence, in some order.
  // Alone it gives exactly what draw() gives.
  uint32_t draw_atomic() {
    std::atomic_ref<uint64_t> word(x_);
    uint64_t x = word.load(std::memory_order_relaxed);
    uint64_t next = step(x);
    while (!word.compare_exchange_weak(x, next, std::memory_order_relaxed)) next = step(x);
    return static_cast<uint32_t>((next >> 16) & 0x7FFF);
  }
  // Advances the state by n draws at once (the result of n calls of draw()).
  void advance(uint64_t n);

  uint64_t state() const { return std::atomic_ref<uint64_t>(x_).load(std::memory_order_relaxed); }
  void set_state(uint64_t x) { std::atomic_ref<uint64_t>(x_).store(x, std::memory_order_relaxed); }

  static constexpr uint64_t step(uint64_t x) { return x * multiplier + increment; }

 private:
  // Reached only through std::atomic_ref (relaxed): the process-wide instances are shared between threads.
  alignas(std::atomic_ref<uint64_t>::required_alignment) mutable uint64_t x_ = 1;
};

extern simple primary;
extern simple game;

// Normally distributed values by the polar method over the same recurrence.
class normal {
 public:
  constexpr normal() = default;
  constexpr explicit normal(uint64_t state) : x_(state) {}

  // A normal deviate times `scale`; pairs whose squared radius is at or below `floor` are redrawn (floor < 1).
  float f_norm(float scale, float floor);
  // A normal deviate of deviation 0.5 around 0.5 with the tails cut off, clamped to [0, 1].
  float f();

  uint64_t state() const { return x_; }
  void set_state(uint64_t x) { x_ = x; }

 private:
  // One polar pair accepted when floor < s <= 1; returns u1 * sqrt(-2 ln s / s).
  float polar(float floor);

  uint64_t x_ = 1;
};

}  // namespace urandom

// MT19937 in its 1998 form: seeding by state[i] = state[i - 1] * 69069 from (seed | 1); the first draw without a seed
// seeds with 4357. `reload_mtx` regenerates the 624 words and returns the first tempered one.
void seed_mtx(uint32_t seed);
uint32_t reload_mtx();
uint32_t random_mtx();
