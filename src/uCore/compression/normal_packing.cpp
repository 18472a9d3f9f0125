#include "uCore/compression/normal_packing.h"

#include <array>
#include <bit>
#include <cmath>

namespace compression {
namespace {

// The integer vector (X, Y, Z) of a packed value's low 13 bits, unfolded; X + Y + Z = 126 (Z may be -1 for the
// X + Y = 127 codes that packing never makes).
struct grid_rec {
  int x, y, z;
};

inline grid_rec unfold(unsigned bits13) {
  int x = static_cast<int>((bits13 >> 7) & 63u);
  int y = static_cast<int>(bits13 & 127u);
  if (x + y > 126) {
    x = 127 - x;
    y = 127 - y;
  }
  return {x, y, 126 - x - y};
}

// Reciprocal lengths of the 8,192 grid vectors, built once on first use (thread-safe static initialisation).
const std::array<float, 8192>& uv_adjustment() {
  static const std::array<float, 8192> table = [] {
    std::array<float, 8192> t{};
    for (unsigned i = 0; i < t.size(); ++i) {
      const grid_rec g = unfold(i);
      t[i] = 1.0f / std::sqrt(static_cast<float>(g.x * g.x + g.y * g.y + g.z * g.z));
    }
    return t;
  }();
  return table;
}

inline float with_sign(float v, bool negative) {
  return std::bit_cast<float>(std::bit_cast<uint32_t>(v) | (negative ? 0x80000000u : 0u));
}

}  // namespace

namespace compress {

uint16_t normal(float x, float y, float z) {
  unsigned packed = (x < 0.0f ? 0x8000u : 0u) | (y < 0.0f ? 0x4000u : 0u) | (z < 0.0f ? 0x2000u : 0u);
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float sum = ax + ay + std::fabs(z);
  if (!(sum > 0.0f) || !std::isfinite(sum)) return static_cast<uint16_t>(packed);
  const float w = 126.0f / sum;
  if (!std::isfinite(w)) return static_cast<uint16_t>(packed);  // a sum so small that the scale overflows
  unsigned gx = static_cast<unsigned>(ax * w);
  unsigned gy = static_cast<unsigned>(ay * w);
  if (gx >= 64) {
    gx = 127 - gx;
    gy = 127 - gy;
  }
  packed |= (gx << 7) | gy;
  return static_cast<uint16_t>(packed);
}

}  // namespace compress

namespace decompress {

unit_vector_rec normal(uint16_t packed) {
  const grid_rec g = unfold(packed);
  const float f = uv_adjustment()[packed & 0x1FFFu];
  return {with_sign(static_cast<float>(g.x) * f, packed & 0x8000u), with_sign(static_cast<float>(g.y) * f, packed & 0x4000u),
          with_sign(static_cast<float>(g.z) * f, packed & 0x2000u)};
}

}  // namespace decompress

}  // namespace compression
