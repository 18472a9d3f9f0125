// IEEE 754 half-precision packing for constants and vertex data.
//
// A half keeps 1 sign bit, 5 exponent bits and 10 fraction bits. Conversion from float rounds to the nearest half
// (ties to the even one) and is exact for subnormals; any magnitude above 65,504 (the largest finite half) becomes
// infinity rather than rounding down to it, and every NaN becomes 0x7FFF with its sign kept. The functions are
// constexpr so that half constants are made by constant initialisation. Pure functions: any thread.
#pragma once

#include <bit>
#include <cstdint>

using u_half = uint16_t;

struct half4 {
  u_half x, y, z, w;
};

constexpr u_half float_to_half(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const u_half sign = static_cast<u_half>((bits >> 16) & 0x8000u);
  const uint32_t magnitude = bits & 0x7FFFFFFFu;

  if (magnitude > 0x7F800000u) return static_cast<u_half>(sign | 0x7FFFu);  // NaN
  if (magnitude > 0x477FE000u) return static_cast<u_half>(sign | 0x7C00u);  // above 65,504, infinity included
  if (magnitude >= 0x38800000u) {
    // Normal half: rebias the exponent (127 -> 15) and round the 23-bit fraction to 10 bits.
    const uint32_t rebased = magnitude - 0x38000000u;
    uint32_t result = rebased >> 13;
    const uint32_t rest = rebased & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1u))) ++result;
    return static_cast<u_half>(sign | result);  // cannot carry past 0x7BFF: 65,504 is the largest input here
  }
  if (magnitude <= 0x33000000u) return sign;  // at most half of the smallest subnormal (2^-25): rounds to zero
  // Subnormal half: the result counts units of 2^-24. The value is mantissa * 2^(exponent - 150), so the count is
  // mantissa >> (126 - exponent), rounded on the bits shifted out. May round up into the smallest normal (0x0400).
  const uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
  const uint32_t shift = 126u - (magnitude >> 23);  // 14 .. 24
  uint32_t result = mantissa >> shift;
  const uint32_t rest = mantissa & ((1u << shift) - 1u);
  const uint32_t halfway = 1u << (shift - 1u);
  if (rest > halfway || (rest == halfway && (result & 1u))) ++result;
  return static_cast<u_half>(sign | result);
}

// The float a half stands for (exact: every half is a float).
constexpr float half_to_float(u_half value) {
  const uint32_t sign = uint32_t{value & 0x8000u} << 16;
  const uint32_t exponent = (value >> 10) & 0x1Fu;
  const uint32_t fraction = value & 0x3FFu;
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000u | (fraction << 13));  // infinity, NaN
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (fraction << 13));
  const float magnitude = static_cast<float>(fraction) * (1.0f / 16777216.0f);  // subnormal: units of 2^-24
  return sign ? -magnitude : magnitude;
}

// Stores four floats as four halves (x, y, z, w from in[0] .. in[3]).
constexpr void store_half4(half4* out, const float* in) {
  out->x = float_to_half(in[0]);
  out->y = float_to_half(in[1]);
  out->z = float_to_half(in[2]);
  out->w = float_to_half(in[3]);
}

constexpr half4 make_half4(float x, float y, float z, float w) {
  const float in[4] = {x, y, z, w};
  half4 out{};
  store_half4(&out, in);
  return out;
}
