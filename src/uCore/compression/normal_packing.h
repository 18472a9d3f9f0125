// Normal packing: unit vectors in 16 bits, for the directions of hits, covers, contacts and network events.
//
// Layout of a packed normal: bit 15, 14, 13 set when x, y, z are negative; bits 12..7 the X field (6 bits) and bits
// 6..0 the Y field (7 bits). X and Y are |x| and |y| scaled so that |x| + |y| + |z| = 126; Z is what remains. The
// half of the X range at 64 and above is folded into X + Y > 126 (X' = 127 - X, Y' = 127 - Y) so it fits 6 bits.
// Unpacking scales the integer vector back to unit length with a table of 8,192 reciprocal lengths, indexed by the low
// 13 bits, built once on first use.
//
// Pure functions, callable from any thread.
#pragma once

#include <cstdint>

namespace compression {

struct unit_vector_rec {
  float x, y, z;
};

namespace compress {

// Packs a unit vector. A zero-length or non-finite vector keeps only its sign bits (the axis (0, 0, ±1)).
uint16_t normal(float x, float y, float z);
inline uint16_t normal(const unit_vector_rec& v) { return normal(v.x, v.y, v.z); }

// Any vector type with x, y and z members.
template <class vector3>
uint16_t normal(const vector3& v) {
  return normal(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

}  // namespace compress

namespace decompress {

// Unit vector of a packed normal. A set sign bit sets the component's float sign, so a zero component becomes -0.
unit_vector_rec normal(uint16_t packed);

}  // namespace decompress

}  // namespace compression
