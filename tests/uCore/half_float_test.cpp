#include "uCore/core/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "uCore/core/math_types.h"

namespace {

// Independent reference: the compiler's own IEEE conversion (round to nearest even), with this engine's two rules on
// top: every magnitude above 65,504 is infinity and every NaN is 0x7FFF with its sign.
u_half reference_half(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const u_half sign = static_cast<u_half>((bits >> 16) & 0x8000u);
  if (std::isnan(value)) return static_cast<u_half>(sign | 0x7FFF);
  if (std::fabs(value) > 65504.0f) return static_cast<u_half>(sign | 0x7C00);
  const _Float16 h = static_cast<_Float16>(value);
  u_half out;
  std::memcpy(&out, &h, sizeof(out));
  return out;
}

TEST(half_float, table) {
  struct row {
    float value;
    u_half expected;
  };
  const float smallest_subnormal = std::ldexp(1.0f, -24);
  const row rows[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {1.0f / 255.0f, 0x1C04},
      {65504.0f, 0x7BFF},
      {65505.0f, 0x7C00},  // above the largest half: infinity, not rounded down
      {65519.0f, 0x7C00},
      {65520.0f, 0x7C00},
      {-65520.0f, 0xFC00},
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00},
      {std::numeric_limits<float>::quiet_NaN(), 0x7FFF},
      {-std::numeric_limits<float>::quiet_NaN(), 0xFFFF},
      {std::bit_cast<float>(0x7F800001u), 0x7FFF},  // signalling NaN
      {smallest_subnormal, 0x0001},
      {-smallest_subnormal, 0x8001},
      {smallest_subnormal * 0.5f, 0x0000},           // the tie goes to even (zero)
      {smallest_subnormal * 0.5000001f, 0x0001},     // just above the tie
      {smallest_subnormal * 1.5f, 0x0002},           // tie between 1 and 2: even
      {smallest_subnormal * 2.5f, 0x0002},           // tie between 2 and 3: even
      {smallest_subnormal * 1023.0f, 0x03FF},        // largest subnormal
      {smallest_subnormal * 1023.5f, 0x0400},        // rounds up into the smallest normal
      {std::ldexp(1.0f, -14), 0x0400},               // smallest normal
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},        // tie between 1 and the next half: even
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},    // tie between odd and even: even
      {std::numeric_limits<float>::denorm_min(), 0x0000},
  };
  for (const row& r : rows) {
    EXPECT_EQ(float_to_half(r.value), r.expected) << std::hexfloat << r.value;
    EXPECT_EQ(reference_half(r.value), r.expected) << "reference disagrees for " << std::hexfloat << r.value;
  }
}

TEST(half_float, random_bit_patterns_match_the_reference) {
  std::mt19937 generator(20210426);
  for (int i = 0; i < 2000000; ++i) {
    const uint32_t bits = generator();
    const float value = std::bit_cast<float>(bits);
    ASSERT_EQ(float_to_half(value), reference_half(value)) << std::hex << bits;
  }
  // Every float in the range of halves, densely around the subnormals.
  for (uint32_t bits = 0x33000000u; bits < 0x38900000u; bits += 7) {
    const float value = std::bit_cast<float>(bits);
    ASSERT_EQ(float_to_half(value), reference_half(value)) << std::hex << bits;
  }
}

TEST(half_float, store_half4_and_the_shared_constants) {
  const float in[4] = {0.0f, 1.0f, -65520.0f, 1.0f / 255.0f};
  half4 out{};
  store_half4(&out, in);
  EXPECT_EQ(out.x, 0x0000);
  EXPECT_EQ(out.y, 0x3C00);
  EXPECT_EQ(out.z, 0xFC00);
  EXPECT_EQ(out.w, 0x1C04);

  for (const half4* h : {&v4h_zero, &v4h_one, &v4h_1div255}) EXPECT_TRUE(h->x == h->y && h->y == h->z && h->z == h->w);
  EXPECT_EQ(v4h_zero.x, 0x0000);
  EXPECT_EQ(v4h_one.x, 0x3C00);
  EXPECT_EQ(v4h_1div255.x, 0x1C04);
}

TEST(math_constants, special_values) {
  for (const _vec4<float>& row : m43f_invalid.row)
    for (float f : {row.x, row.y, row.z, row.w}) EXPECT_EQ(std::bit_cast<uint32_t>(f), 0xFFC00000u);
  EXPECT_EQ(std::bit_cast<uint64_t>(v3d_invalid.y), 0xFFF8000000000000ull);
  EXPECT_EQ(std::bit_cast<uint32_t>(vec_maximum.w), 0x7F7FFFFFu);
  EXPECT_EQ(std::bit_cast<uint32_t>(vec_invalid.x), 0x7F7FFFFFu);
  EXPECT_EQ(v3f_min.x, -std::numeric_limits<float>::max());
  EXPECT_EQ(ts_invalid.value, static_cast<int64_t>(0x8000000000000001ull));
  EXPECT_EQ(v4i_max.w, std::numeric_limits<int>::max());
  EXPECT_EQ(m43f_identity.row[2].z, 1.0f);
  EXPECT_EQ(m43f_identity.row[2].w, 0.0f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const _vec4<float>& v = m4f_identity.row[r];
      const float e[4] = {v.x, v.y, v.z, v.w};
      EXPECT_EQ(e[c], r == c ? 1.0f : 0.0f);
    }
  EXPECT_EQ(quat_identity.w, 1.0f);
  EXPECT_EQ(v4f_zw.z, 1.0f);
  EXPECT_EQ(v4f_zw.y, 0.0f);
}

}  // namespace
