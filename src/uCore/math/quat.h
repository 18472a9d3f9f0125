// Rotation quaternions over the engine's math records (`_quat<float>`: x, y, z, w).
//
// One convention throughout: `mul(a, b)` is the Hamilton product, so the rotation it stands for turns by `b` first and
// then by `a`; `conjugate(a)` undoes a unit quaternion; `rotate(q, v)` turns a vector by q. With the engine's row-vector
// matrices (rows are the images of the local axes), `to_rows(q)` puts the images of x, y and z in rows 0-2, so
// `to_rows(mul(a, b))` equals `to_rows(b) * to_rows(a)`, and `mul(conjugate(f), k)` is the turn from `f` to `k` taken in
// f's own frame.
//
// Normalisation uses a reciprocal square root refined by one Newton step; blends are normalised twice. Plain
// functions without state: any thread may call them.
#pragma once

#include <cmath>

#include "uCore/core/math_types.h"
#include "uCore/math/xform.h"

namespace qmath {

inline _quat<float> identity() { return {0.f, 0.f, 0.f, 1.f}; }

inline float dot(const _quat<float>& a, const _quat<float>& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

inline _quat<float> mul(const _quat<float>& a, const _quat<float>& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline _quat<float> conjugate(const _quat<float>& a) { return {-a.x, -a.y, -a.z, a.w}; }

// 1 / sqrt(x): the estimate refined by one Newton step ((3 - r^2 x) r / 2).
inline float rsqrt(float x) {
  const float r = 1.f / std::sqrt(x);
  return (3.f - r * r * x) * r * 0.5f;
}

// Unit length; a zero quaternion becomes the identity rather than NaN.
inline _quat<float> normalized(const _quat<float>& q) {
  const float n = dot(q, q);
  if (!(n > 0.f)) return identity();
  const float r = rsqrt(n);
  return {q.x * r, q.y * r, q.z * r, q.w * r};
}

inline bool is_finite(const _quat<float>& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The vector turned by q (q of unit length).
inline _vec3<float> rotate(const _quat<float>& q, const _vec3<float>& v) {
  const _vec3<float> u{q.x, q.y, q.z};
  const _vec3<float> t = xform::mul(xform::cross(u, v), 2.f);
  return xform::add(xform::add(v, xform::mul(t, q.w)), xform::cross(u, t));
}

// Writes the rotation into rows 0-2 of m (fourth column 0); row 3 is left alone.
inline void to_rows(const _quat<float>& q, _matrix<float>& m) {
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  m.row[0] = {1.f - 2.f * (yy + zz), 2.f * (xy + wz), 2.f * (xz - wy), 0.f};
  m.row[1] = {2.f * (xy - wz), 1.f - 2.f * (xx + zz), 2.f * (yz + wx), 0.f};
  m.row[2] = {2.f * (xz + wy), 2.f * (yz - wx), 1.f - 2.f * (xx + yy), 0.f};
}

// The rotation of a matrix's rows 0-2 as a quaternion. `scale` stands for the matrix's uniform scale (1 for pure
// rotations); off the trace branch, the branch of the largest diagonal element is tried first and a branch is taken
// only when its root exceeds `tolerance`. False, with q unchanged, when no branch qualifies.
template <class T>
inline bool build_exp(_quat<float>& q, const _matrix<T>& m, double tolerance, double scale) {
  const double d[3] = {double(m.row[0].x), double(m.row[1].y), double(m.row[2].z)};
  const auto at = [&m](int r, int c) -> double {
    const T* row = &m.row[r].x;
    return double(row[c]);
  };
  const double trace = d[0] + d[1] + d[2];
  if (trace > 0.0) {
    const double w = std::sqrt(trace + scale) * 0.5;
    const double k = 0.25 / w;
    q = {float((at(1, 2) - at(2, 1)) * k), float((at(2, 0) - at(0, 2)) * k), float((at(0, 1) - at(1, 0)) * k),
         float(w)};
    return true;
  }
  int order[3] = {0, 1, 2};
  for (int i = 0; i < 2; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (d[order[j]] > d[order[i]]) std::swap(order[i], order[j]);
  for (int i : order) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double arg = d[i] - d[j] - d[k] + scale;
    if (!(arg > 0.0)) continue;
    const double root = std::sqrt(arg);
    if (!(root > tolerance)) continue;
    const double s = 0.5 / root;
    double v[3];
    v[i] = root * 0.5;
    v[j] = (at(i, j) + at(j, i)) * s;
    v[k] = (at(i, k) + at(k, i)) * s;
    q = {float(v[0]), float(v[1]), float(v[2]), float((at(j, k) - at(k, j)) * s)};
    return true;
  }
  return false;
}

// The rotation of a transform's rows 0-2: rows are first reduced to unit length when any length is off 1 by more
// than 0.01; tolerance 0.1, scale the cube root of the determinant. Normalised.
template <class T>
inline _quat<float> rotation_of(const _matrix<T>& m) {
  _matrix<double> r;
  xform::convert(r, m);
  bool scaled = false;
  for (int i = 0; i < 3; ++i) scaled = scaled || std::fabs(xform::row_length(r.row[i]) - 1.0) > 0.01;
  if (scaled)
    for (int i = 0; i < 3; ++i) {
      const double n = xform::row_length(r.row[i]);
      if (n > 0.0) xform::set_xyz(r.row[i], xform::mul(xform::xyz(r.row[i]), 1.0 / n));
    }
  const double det = xform::dot(xform::xyz(r.row[0]), xform::cross(xform::xyz(r.row[1]), xform::xyz(r.row[2])));
  _quat<float> q = identity();
  build_exp(q, r, 0.1, std::cbrt(det));
  return normalized(q);
}

// The blend of a toward b by f, taking the short way (b's sign follows the dot product), normalised twice.
inline _quat<float> blend(const _quat<float>& a, const _quat<float>& b, float f) {
  const float fb = dot(a, b) >= 0.f ? f : -f;
  const float fa = 1.f - f;
  return normalized(normalized({fb * b.x + fa * a.x, fb * b.y + fa * a.y, fb * b.z + fa * a.z, fb * b.w + fa * a.w}));
}

// The fraction b of the turn d (d^b): sin(b asin s) of the half-angle sine s by its series.
inline _quat<float> fraction(const _quat<float>& d, float b) {
  const float s = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const float s3 = s * s * s, s5 = s3 * s * s, b3 = b * b * b, b5 = b3 * b * b;
  const float r = b * s + b * s3 / 6.f + 3.f * b * s5 / 40.f - b3 * s3 / 6.f - b3 * s5 / 12.f + b5 * s5 / 120.f;
  const float k = r / (s + 1.1920929e-7f);
  const float w = std::sqrt(std::fabs(1.f - r * r));
  return {d.x * k, d.y * k, d.z * k, d.w < 0.f ? -w : w};
}

// The heading about the vertical axis: the angle of the turned z axis in the x-z plane, or of the turned x axis when
// z points (nearly) straight up or down.
inline float yaw(const _quat<float>& q) {
  const _vec3<float> z = rotate(q, {0.f, 0.f, 1.f});
  if (z.x * z.x + z.z * z.z > 3.637979e-12f) return std::atan2(z.x, z.z);
  const _vec3<float> x = rotate(q, {1.f, 0.f, 0.f});
  return std::atan2(-x.z, x.x);
}

}  // namespace qmath
