// Axis-aligned box helpers on `_aabb3` (only the x, y and z lanes are used) and the packed colour word of effects.
// Pure functions on values: any thread.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "uCore/core/math_types.h"
#include "uCore/math/frustum.h"
#include "uCore/math/xform.h"

namespace aabb {

// The box that holds nothing: growing it by a box gives that box.
inline _aabb3 empty() { return {{FLT_MAX, FLT_MAX, FLT_MAX, 0.f}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.f}}; }

inline float lesser(float a, float b) { return b < a ? b : a; }
inline float greater(float a, float b) { return b > a ? b : a; }

// The box spanned by two corners given in any order.
inline _aabb3 of_corners(const _vec3<float>& a, const _vec3<float>& b) {
  return {{lesser(a.x, b.x), lesser(a.y, b.y), lesser(a.z, b.z), 0.f},
          {greater(a.x, b.x), greater(a.y, b.y), greater(a.z, b.z), 0.f}};
}

// Widens `acc` to hold `b`.
inline void grow(_aabb3& acc, const _aabb3& b) {
  acc.min.x = lesser(acc.min.x, b.min.x), acc.min.y = lesser(acc.min.y, b.min.y);
  acc.min.z = lesser(acc.min.z, b.min.z);
  acc.max.x = greater(acc.max.x, b.max.x), acc.max.y = greater(acc.max.y, b.max.y);
  acc.max.z = greater(acc.max.z, b.max.z);
}

inline _vec3<float> middle(const _aabb3& b) {
  return {(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
}

// The box around a local box carried by a matrix: the centre carried as a point, then each row, times the matching
// half extent, widens the box by its magnitude (the same box as around the eight carried corners).
inline _aabb3 carried(const _matrix<float>& m, const _aabb3& local) {
  const _vec3<float> c = xform::transform_point(m, middle(local));
  const float e[3] = {(local.max.x - local.min.x) * 0.5f, (local.max.y - local.min.y) * 0.5f,
                      (local.max.z - local.min.z) * 0.5f};
  _aabb3 out{{c.x, c.y, c.z, 0.f}, {c.x, c.y, c.z, 0.f}};
  for (int i = 0; i < 3; ++i) {
    const float dx = std::fabs(m.row[i].x * e[i]), dy = std::fabs(m.row[i].y * e[i]), dz = std::fabs(m.row[i].z * e[i]);
    out.min.x -= dx, out.min.y -= dy, out.min.z -= dz;
    out.max.x += dx, out.max.y += dy, out.max.z += dz;
  }
  return out;
}

}  // namespace aabb

// A packed effect colour (alpha in bits 24-31, red 16-23, green 8-15, blue 0-7) as RGBA channels of 0 to 1.
inline _vec4<float> unpack_argb(uint32_t packed) {
  auto channel = [packed](unsigned shift) { return static_cast<float>((packed >> shift) & 0xFFu) / 255.f; };
  return {channel(16), channel(8), channel(0), channel(24)};
}
