// Transform math on the plain value types: vectors, row-vector matrices (rows right, up, direction, position) and the
// transposed 3x4 form `matrix_43T` (row r holds component r of the three axes and of the position).
//
// A point p is carried by a matrix M as p' = p.x * M.row[0] + p.y * M.row[1] + p.z * M.row[2] + M.row[3]; a product
// A * B applies A first. Pure functions on values: any thread.
#pragma once

#include <cmath>

#include "uCore/core/math_types.h"

namespace xform {

template <class T>
inline T dot(const _vec3<T>& a, const _vec3<T>& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
template <class T>
inline _vec3<T> cross(const _vec3<T>& a, const _vec3<T>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <class T>
inline T length(const _vec3<T>& a) {
  return std::sqrt(dot(a, a));
}
template <class T>
inline _vec3<T> sub(const _vec3<T>& a, const _vec3<T>& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class T>
inline _vec3<T> add(const _vec3<T>& a, const _vec3<T>& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
template <class T>
inline _vec3<T> mul(const _vec3<T>& a, T k) {
  return {a.x * k, a.y * k, a.z * k};
}
// The unit vector along `a`; `a` itself when its length is 0.
template <class T>
inline _vec3<T> normalized(const _vec3<T>& a) {
  const T l = std::sqrt(dot(a, a));
  return l > T(0) ? mul(a, T(1) / l) : a;
}

template <class T>
inline _vec3<T> xyz(const _vec4<T>& a) {
  return {a.x, a.y, a.z};
}
template <class T>
inline void set_xyz(_vec4<T>& out, const _vec3<T>& a) {
  out.x = a.x, out.y = a.y, out.z = a.z;
}
// The length of a matrix row's first three components.
template <class T>
inline T row_length(const _vec4<T>& row) {
  return std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z);
}

// A scale counts when a component differs from 1 by 0.01 or more.
inline bool is_scaled(const _vec3<float>& scale) {
  return std::fabs(scale.x - 1.f) >= 0.01f || std::fabs(scale.y - 1.f) >= 0.01f || std::fabs(scale.z - 1.f) >= 0.01f;
}
// Whether the three rotation rows are each within 0.01 of unit length.
template <class T>
inline bool rows_unit(const _matrix<T>& m) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(row_length(m.row[i]) - T(1)) > T(0.01)) return false;
  return true;
}

// The matrix with unit rotation rows (the scale taken out; a zero row stays zero), translation kept.
template <class T>
inline _matrix<T> unscaled(const _matrix<T>& m) {
  _matrix<T> out = m;
  for (int i = 0; i < 3; ++i) {
    const T l = row_length(m.row[i]);
    if (l > T(0)) out.row[i].x /= l, out.row[i].y /= l, out.row[i].z /= l;
  }
  return out;
}
// The identity rotation with the matrix's translation.
inline _matrix<float> translation_only(const _matrix<float>& m) {
  _matrix<float> out = m4f_identity;
  out.row[3] = m.row[3];
  return out;
}

// A point carried by the matrix.
template <class T>
inline _vec3<T> transform_point(const _matrix<T>& m, const _vec3<T>& p) {
  return {p.x * m.row[0].x + p.y * m.row[1].x + p.z * m.row[2].x + m.row[3].x,
          p.x * m.row[0].y + p.y * m.row[1].y + p.z * m.row[2].y + m.row[3].y,
          p.x * m.row[0].z + p.y * m.row[1].z + p.z * m.row[2].z + m.row[3].z};
}
// A direction carried by the matrix's rotation rows.
template <class T>
inline _vec3<T> transform_dir(const _matrix<T>& m, const _vec3<T>& d) {
  return {d.x * m.row[0].x + d.y * m.row[1].x + d.z * m.row[2].x,
          d.x * m.row[0].y + d.y * m.row[1].y + d.z * m.row[2].y,
          d.x * m.row[0].z + d.y * m.row[1].z + d.z * m.row[2].z};
}

// a * b (row vectors: a applied first). Every row's w follows the product as well.
template <class T, class U, class V>
inline void multiply(_matrix<T>& out, const _matrix<U>& a, const _matrix<V>& b) {
  _matrix<T> r;
  for (int i = 0; i < 4; ++i) {
    const T x = T(a.row[i].x), y = T(a.row[i].y), z = T(a.row[i].z), w = T(a.row[i].w);
    r.row[i].x = x * T(b.row[0].x) + y * T(b.row[1].x) + z * T(b.row[2].x) + w * T(b.row[3].x);
    r.row[i].y = x * T(b.row[0].y) + y * T(b.row[1].y) + z * T(b.row[2].y) + w * T(b.row[3].y);
    r.row[i].z = x * T(b.row[0].z) + y * T(b.row[1].z) + z * T(b.row[2].z) + w * T(b.row[3].z);
    r.row[i].w = x * T(b.row[0].w) + y * T(b.row[1].w) + z * T(b.row[2].w) + w * T(b.row[3].w);
  }
  out = r;
}

// The 4x4 form of a transposed 3x4 matrix (fourth column 0, 0, 0, 1).
inline _matrix<float> from_43T(const matrix_43T& t) {
  _matrix<float> m;
  const float* rows[3] = {&t.row[0].x, &t.row[1].x, &t.row[2].x};
  for (int i = 0; i < 4; ++i) m.row[i] = {rows[0][i], rows[1][i], rows[2][i], i == 3 ? 1.f : 0.f};
  return m;
}
// The transposed 3x4 form of a 4x4 matrix (its fourth column is dropped).
template <class T>
inline matrix_43T to_43T(const _matrix<T>& m) {
  matrix_43T t;
  for (int r = 0; r < 3; ++r) {
    const T* c[4] = {&m.row[0].x, &m.row[1].x, &m.row[2].x, &m.row[3].x};
    t.row[r] = _vec4<float>{float(c[0][r]), float(c[1][r]), float(c[2][r]), float(c[3][r])};
  }
  return t;
}

// The rotation rows made orthonormal, keeping the direction: direction and up normalised, right = up x direction,
// then up = direction x right. Each row's w and the position row stay as they are.
template <class T>
inline void orthonormalize(_matrix<T>& m) {
  const _vec3<T> direction = normalized(xyz(m.row[2]));
  const _vec3<T> up = normalized(xyz(m.row[1]));
  const _vec3<T> right = normalized(cross(up, direction));
  set_xyz(m.row[0], right);
  set_xyz(m.row[1], normalized(cross(direction, right)));
  set_xyz(m.row[2], direction);
}

// The general 4x4 inverse (cofactors over the whole matrix, so any last column is honoured). False, with `out`
// untouched, when the matrix is singular or the result is not finite.
template <class T>
inline bool inverse(_matrix<T>& out, const _matrix<T>& m) {
  const T* a = &m.row[0].x;
  T r[16];
  r[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
         a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  r[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
         a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  r[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
         a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  r[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
          a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  r[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
         a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  r[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
         a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  r[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
         a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  r[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
          a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  r[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
         a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  r[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
         a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  r[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
          a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  r[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
          a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  r[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
         a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  r[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
         a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  r[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
          a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  r[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
          a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  const T det = a[0] * r[0] + a[1] * r[4] + a[2] * r[8] + a[3] * r[12];
  if (det == T(0) || !std::isfinite(det)) return false;
  const T k = T(1) / det;
  _matrix<T> result;
  T* o = &result.row[0].x;
  for (int i = 0; i < 16; ++i) {
    o[i] = r[i] * k;
    if (!std::isfinite(o[i])) return false;
  }
  out = result;
  return true;
}

template <class T, class U>
inline void convert(_matrix<T>& out, const _matrix<U>& in) {
  for (int i = 0; i < 4; ++i) out.row[i] = {T(in.row[i].x), T(in.row[i].y), T(in.row[i].z), T(in.row[i].w)};
}

}  // namespace xform
