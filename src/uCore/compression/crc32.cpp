#include "uCore/compression/crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cstring>

namespace compression {
namespace {

static_assert(std::endian::native == std::endian::little, "the sliced CRC update reads words little-endian");

constexpr uint32_t reflect(uint32_t value, int bits) {
  uint32_t out = 0;
  for (int i = 0; i < bits; ++i, value >>= 1) out = (out << 1) | (value & 1u);
  return out;
}

// Eight tables for the slice-by-8 update: slice 0 is the byte table; slice k advances a byte that is k bytes further
// from the end of the word.
struct crc_slices_rec {
  uint32_t slice[8][256];
};

constexpr crc_slices_rec make_slices() {
  crc_slices_rec t{};
  for (uint32_t i = 0; i < 256; ++i) {
    // Left-shifting register over the reflected byte, reflected back: equals the right-shifting form with 0xEDB88320.
    uint32_t r = reflect(i, 8) << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t.slice[0][i] = reflect(r, 32);
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = t.slice[k - 1][i];
      t.slice[k][i] = (prev >> 8) ^ t.slice[0][prev & 0xFFu];
    }
  return t;
}

alignas(64) constexpr crc_slices_rec slices = make_slices();
static_assert(slices.slice[0][1] == 0x77073096u && slices.slice[0][255] == 0x2D02EF8Du);

uint32_t crc32_sliced(const uint8_t* p, size_t length, uint32_t c) {
  const auto& t = slices.slice;
  while (length >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w ^= c;
    c = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^
        t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
    p += 8;
    length -= 8;
  }
  while (length--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

#if defined(__x86_64__)
// Carry-less multiplication folding (the bit-reflected method of Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ"): four 128-bit lanes fold 64 bytes a round, then fold to one lane, to 64 bits, and a
// Barrett reduction gives the 32-bit register. `length` is a multiple of 16, at least 64.
constexpr size_t folding_minimum = 64;

#define CRC_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

CRC_FOLD_TARGET inline __m128i load16(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x * k (high and low halves folded forward) + next.
CRC_FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

// The last 16-byte blocks folded into `x1`, then 128 bits reduced to the 32-bit register. `length` is a multiple of 16.
CRC_FOLD_TARGET uint32_t crc32_fold_tail(__m128i x1, const uint8_t* p, size_t length) {
  alignas(16) static constexpr uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};  // x^(128+32), x^(128-32) mod P
  alignas(16) static constexpr uint64_t k5k0[2] = {0x0163cd6124, 0};               // x^64 mod P
  alignas(16) static constexpr uint64_t poly[2] = {0x01db710641, 0x01f7011641};  // P and its Barrett constant

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  for (; length >= 16; p += 16, length -= 16) x1 = fold(x1, k, load16(p));

  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return uint32_t(_mm_extract_epi32(x1, 1));
}

CRC_FOLD_TARGET uint32_t crc32_folded(const uint8_t* p, size_t length, uint32_t c) {
  alignas(16) static constexpr uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};  // x^(4*128+32), x^(4*128-32) mod P
  alignas(16) static constexpr uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};

  __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(c)));
  __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
  p += 64;
  length -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; length >= 64; p += 64, length -= 64) {
    x1 = fold(x1, k, load16(p));
    x2 = fold(x2, k, load16(p + 16));
    x3 = fold(x3, k, load16(p + 32));
    x4 = fold(x4, k, load16(p + 48));
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  return crc32_fold_tail(x1, p, length);
}

// The same folding on 512-bit registers (VPCLMULQDQ): four of them fold 256 bytes a round, then fold to one, its
// four lanes to one 128-bit lane, and the tail above finishes. `length` is a multiple of 16, at least 256.
constexpr size_t wide_folding_minimum = 256;

#define CRC_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

CRC_WIDE_TARGET inline __m512i load64(const uint8_t* at) { return _mm512_loadu_si512(at); }

// x * k (high and low halves of every lane folded forward) + next, the three-way xor in one instruction.
CRC_WIDE_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x11), _mm512_clmulepi64_epi128(x, k, 0x00), next,
                                   0x96);
}

CRC_WIDE_TARGET __m512i broadcast_key(const uint64_t (&key)[2]) {
  return _mm512_set4_epi64(int64_t(key[1]), int64_t(key[0]), int64_t(key[1]), int64_t(key[0]));
}

CRC_WIDE_TARGET uint32_t crc32_folded_wide(const uint8_t* p, size_t length, uint32_t c) {
  alignas(16) static constexpr uint64_t k2048[2] = {0x011542778a, 0x01322d1430};  // x^(2048+32), x^(2048-32) mod P
  alignas(16) static constexpr uint64_t k512[2] = {0x0154442bd4, 0x01c6e41596};   // x^(512+32), x^(512-32) mod P
  alignas(16) static constexpr uint64_t k384[2] = {0x003db1ecdc, 0x0174359406};   // x^(384+32), x^(384-32) mod P
  alignas(16) static constexpr uint64_t k256[2] = {0x00f1da05aa, 0x015a546366};   // x^(256+32), x^(256-32) mod P
  alignas(16) static constexpr uint64_t k128[2] = {0x01751997d0, 0x00ccaa009e};   // x^(128+32), x^(128-32) mod P

  __m512i x1 = _mm512_xor_si512(load64(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(c))));
  __m512i x2 = load64(p + 64), x3 = load64(p + 128), x4 = load64(p + 192);
  p += 256;
  length -= 256;

  __m512i k = broadcast_key(k2048);
  for (; length >= 256; p += 256, length -= 256) {
    x1 = fold512(x1, k, load64(p));
    x2 = fold512(x2, k, load64(p + 64));
    x3 = fold512(x3, k, load64(p + 128));
    x4 = fold512(x4, k, load64(p + 192));
  }

  k = broadcast_key(k512);
  x1 = fold512(x1, k, x2);
  x1 = fold512(x1, k, x3);
  x1 = fold512(x1, k, x4);
  for (; length >= 64; p += 64, length -= 64) x1 = fold512(x1, k, load64(p));

  // Lane i lies (3 - i) * 128 bits before the last lane. (Through memory: GCC 12's lane-extract intrinsics trip a
  // false "uninitialised" warning.)
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, x1);
  const __m128i lane0 = lanes[0], lane1 = lanes[1], lane2 = lanes[2], lane3 = lanes[3];
  __m128i x = fold(lane0, _mm_load_si128(reinterpret_cast<const __m128i*>(k384)), lane3);
  x = fold(lane1, _mm_load_si128(reinterpret_cast<const __m128i*>(k256)), x);
  x = fold(lane2, _mm_load_si128(reinterpret_cast<const __m128i*>(k128)), x);
  return crc32_fold_tail(x, p, length);
}

bool cpu_folds() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return supported;
}

// Also checks that the system saves the 512-bit registers (the CPU-support test reads that too).
bool cpu_folds_wide() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return cpu_folds() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  }();
  return supported;
}
#else
constexpr size_t folding_minimum = 64;
constexpr size_t wide_folding_minimum = 256;
inline uint32_t crc32_folded(const uint8_t* p, size_t length, uint32_t c) { return crc32_sliced(p, length, c); }
inline uint32_t crc32_folded_wide(const uint8_t* p, size_t length, uint32_t c) { return crc32_sliced(p, length, c); }
inline bool cpu_folds() { return false; }
inline bool cpu_folds_wide() { return false; }
#endif

}  // namespace

extern const uint32_t (&crc32_table)[256];
const uint32_t (&crc32_table)[256] = slices.slice[0];

void crc32_init() {}

uint32_t crc32_inc(const void* data, size_t length, uint32_t running) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (length >= folding_minimum && cpu_folds()) {
    const size_t folded = length & ~size_t(15);
    running = length >= wide_folding_minimum && cpu_folds_wide() ? crc32_folded_wide(p, folded, running)
                                                                   : crc32_folded(p, folded, running);
    p += folded;
    length -= folded;
  }
  return crc32_sliced(p, length, running);
}

uint32_t crc32(const void* data, size_t length) { return ~crc32_inc(data, length, 0xFFFFFFFFu); }

uint32_t crc32_stringz(const char* text) { return crc32(text, std::strlen(text)); }

}  // namespace compression

uint32_t u_identifier(const char* name, uint16_t) {
  return name ? compression::crc32_stringz(name) : 0xFFFFFFFFu;
}
