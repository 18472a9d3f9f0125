// Plain separating-axis tests of two carried boxes for checking `intersection::test_obb_obb`: every candidate axis
// built as a world vector and both boxes projected onto it, with no early exit and no shortcut.
#pragma once

#include <cmath>

#include "uCore/core/math_types.h"
#include "uCore/math/frustum.h"

namespace obb_reference {

struct box {
  float c[3];
  float axis[3][3];  // unit axes
  float h[3];
};

inline box carry(const _aabb3& b, const _matrix<float>& m) {
  box out;
  const float lc[3] = {(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
  const float le[3] = {(b.max.x - b.min.x) * 0.5f, (b.max.y - b.min.y) * 0.5f, (b.max.z - b.min.z) * 0.5f};
  const float* rows[4] = {&m.row[0].x, &m.row[1].x, &m.row[2].x, &m.row[3].x};
  for (int k = 0; k < 3; ++k) out.c[k] = lc[0] * rows[0][k] + lc[1] * rows[1][k] + lc[2] * rows[2][k] + rows[3][k];
  for (int i = 0; i < 3; ++i) {
    const float len = std::sqrt(rows[i][0] * rows[i][0] + rows[i][1] * rows[i][1] + rows[i][2] * rows[i][2]);
    for (int k = 0; k < 3; ++k) out.axis[i][k] = len > 0.f ? rows[i][k] / len : 0.f;
    out.h[i] = std::fabs(le[i]) * len;
  }
  return out;
}

inline float radius_on(const box& b, const float* n) {
  float r = 0.f;
  for (int i = 0; i < 3; ++i)
    r += b.h[i] * std::fabs(b.axis[i][0] * n[0] + b.axis[i][1] * n[1] + b.axis[i][2] * n[2]);
  return r;
}

inline bool separates(const box& a, const box& b, const float* n) {
  const float d = (b.c[0] - a.c[0]) * n[0] + (b.c[1] - a.c[1]) * n[1] + (b.c[2] - a.c[2]) * n[2];
  return std::fabs(d) > radius_on(a, n) + radius_on(b, n);
}

// All 15 axes, each tested whatever the others gave.
inline bool all_axes(const _aabb3& b1, const _matrix<float>& m1, const _aabb3& b2, const _matrix<float>& m2) {
  const box a = carry(b1, m1), b = carry(b2, m2);
  bool separated = false;
  for (int i = 0; i < 3; ++i) separated |= separates(a, b, a.axis[i]);
  for (int j = 0; j < 3; ++j) separated |= separates(a, b, b.axis[j]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const float* u = a.axis[i];
      const float* v = b.axis[j];
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      separated |= separates(a, b, n);
    }
  return !separated;
}

// The six face axes alone.
inline bool face_axes(const _aabb3& b1, const _matrix<float>& m1, const _aabb3& b2, const _matrix<float>& m2) {
  const box a = carry(b1, m1), b = carry(b2, m2);
  bool separated = false;
  for (int i = 0; i < 3; ++i) separated |= separates(a, b, a.axis[i]) || separates(a, b, b.axis[i]);
  return !separated;
}

}  // namespace obb_reference

#include <random>
#include <vector>

namespace obb_reference {

struct pair {
  _aabb3 box1, box2;
  _matrix<float> m1, m2;
};

// A rotation of random unit quaternion, rows scaled by `s`, placed at `p`.
inline _matrix<float> random_xform(std::mt19937& gen, float s, const float* p) {
  std::normal_distribution<float> n(0.f, 1.f);
  float q[4] = {n(gen), n(gen), n(gen), n(gen)};
  const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (float& v : q) v /= len;
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  _matrix<float> m;
  m.row[0] = {s * (1 - 2 * (y * y + z * z)), s * 2 * (x * y + w * z), s * 2 * (x * z - w * y), 0.f};
  m.row[1] = {s * 2 * (x * y - w * z), s * (1 - 2 * (x * x + z * z)), s * 2 * (y * z + w * x), 0.f};
  m.row[2] = {s * 2 * (x * z + w * y), s * 2 * (y * z - w * x), s * (1 - 2 * (x * x + y * y)), 0.f};
  m.row[3] = {p[0], p[1], p[2], 1.f};
  return m;
}

// `count` random pairs of rotated, scaled boxes: the even ones within reach of each other (overlapping or near), the
// odd ones farther apart than their enclosing spheres (separated).
inline std::vector<pair> random_pairs(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> size(0.2f, 2.f), scale(0.5f, 1.5f), unit(-1.f, 1.f), frac(0.f, 1.f);
  std::vector<pair> out(count);
  for (size_t k = 0; k < count; ++k) {
    pair& p = out[k];
    float r[2];
    _aabb3* boxes[2] = {&p.box1, &p.box2};
    float s[2];
    for (int b = 0; b < 2; ++b) {
      const float hx = size(gen), hy = size(gen), hz = size(gen);
      const float ox = unit(gen) * 0.3f, oy = unit(gen) * 0.3f, oz = unit(gen) * 0.3f;
      *boxes[b] = {{ox - hx, oy - hy, oz - hz, 0.f}, {ox + hx, oy + hy, oz + hz, 0.f}};
      s[b] = scale(gen);
      r[b] = (std::sqrt(hx * hx + hy * hy + hz * hz) + std::sqrt(ox * ox + oy * oy + oz * oz)) * s[b];
    }
    float dir[3] = {unit(gen), unit(gen), unit(gen)};
    const float dl = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]) + 1e-6f;
    const float dist = (k % 2 == 0) ? frac(gen) * (r[0] + r[1]) : (r[0] + r[1]) * (1.01f + frac(gen));
    const float zero[3] = {0.f, 0.f, 0.f};
    const float at[3] = {dir[0] / dl * dist, dir[1] / dl * dist, dir[2] / dl * dist};
    p.m1 = random_xform(gen, s[0], zero);
    p.m2 = random_xform(gen, s[1], at);
  }
  return out;
}

}  // namespace obb_reference
