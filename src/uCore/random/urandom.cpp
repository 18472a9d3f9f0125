#include "uCore/random/urandom.h"

#include <bit>
#include <cmath>
#include <mutex>

namespace urandom {

constinit simple primary{1};
constinit simple game{1};

void simple::advance(uint64_t n) {
  // x(n) = A^n x + C (A^(n-1) + ... + 1), built by squaring: (a, c) is the step applied 2^k times.
  uint64_t total_mul = 1, total_add = 0;
  uint64_t mul = multiplier, add = increment;
  for (; n; n >>= 1) {
    if (n & 1) {
      total_mul *= mul;
      total_add = total_add * mul + add;
    }
    add = (mul + 1) * add;
    mul *= mul;
  }
  set_state(total_mul * state() + total_add);
}

float normal::polar(float floor) {
  static const float scale = std::bit_cast<float>(0x38800100u);  // 1 / 16,383.5
  for (;;) {
    x_ = simple::step(x_);
    const float u1 = static_cast<float>((x_ >> 16) & 0x7FFF) * scale - 1.0f;
    x_ = simple::step(x_);
    const float u2 = static_cast<float>((x_ >> 16) & 0x7FFF) * scale - 1.0f;
    const float s = u1 * u1 + u2 * u2;
    if (floor < s && s <= 1.0f) return u1 * std::sqrt(-2.0f * std::log(s) / s);
  }
}

float normal::f_norm(float scale, float floor) { return polar(floor) * scale; }

float normal::f() {
  const float v = polar(0.6064453125f) * 0.5f + 0.5f;
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

}  // namespace urandom

namespace {

constexpr int mt_n = 624;
constexpr int mt_m = 397;
constexpr uint32_t mt_matrix = 0x9908B0DFu;

struct mt_state {
  std::mutex lock;  // guards every field below
  uint32_t words[mt_n] = {};
  int left = -1;  // draws before the next regeneration; below -1 only before the first seed
  int next = 0;   // index of the next word to temper
};

constinit mt_state g_mt;

void seed_locked(uint32_t seed) {
  uint32_t x = seed | 1u;
  g_mt.words[0] = x;
  for (int i = 1; i < mt_n; ++i) g_mt.words[i] = x *= 69069u;
  g_mt.left = 0;
}

uint32_t temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  return y ^ (y >> 18);
}

uint32_t reload_locked() {
  if (g_mt.left < -1) seed_locked(4357u);
  g_mt.left = mt_n - 1;
  g_mt.next = 1;
  uint32_t* w = g_mt.words;
  for (int i = 0; i < mt_n; ++i) {
    const uint32_t following = w[(i + 1) % mt_n];
    const uint32_t y = (w[i] & 0x80000000u) | (following & 0x7FFFFFFFu);
    w[i] = w[(i + mt_m) % mt_n] ^ (y >> 1) ^ ((following & 1u) ? mt_matrix : 0u);
  }
  return temper(w[0]);
}

}  // namespace

void seed_mtx(uint32_t seed) {
  std::lock_guard<std::mutex> hold(g_mt.lock);
  seed_locked(seed);
}

uint32_t reload_mtx() {
  std::lock_guard<std::mutex> hold(g_mt.lock);
  return reload_locked();
}

uint32_t random_mtx() {
  std::lock_guard<std::mutex> hold(g_mt.lock);
  if (--g_mt.left < 0) return reload_locked();
  return temper(g_mt.words[g_mt.next++]);
}
