// Rotations read out of matrices in the column-vector reading m[row][column] (element (r, c) is row r's lane c): the
// quaternion of a rotation matrix and the x-y-z Euler angles of three axis vectors, as the skeleton and IK code use
// them. Pure functions on values: any thread.
#pragma once

#include <algorithm>
#include <cmath>

#include "uCore/core/math_types.h"

namespace rotation {

// The quaternion of the rotation in rows 0-2 of `m`. With a positive trace it comes from the trace; otherwise a start
// component is picked (z when m22 > m00, else x when m00 > m11, else y) and the components are tried in the order
// x z y, y z x or z x y: the first whose root sqrt(max(0, its diagonal - the other two + one)) exceeds `epsilon` gives
// the quaternion. False, with `q` unchanged, when none does. `one` stands for the matrix's uniform scale.
template <class T>
inline bool build_exp(_quat<float>& q, const _matrix<T>& m, double epsilon, double one) {
  const auto e = [&m](int r, int c) -> double { return double((&m.row[r].x)[c]); };
  const double trace = e(0, 0) + e(1, 1) + e(2, 2);
  if (trace > 0.0) {
    const double s = std::sqrt(std::max(0.0, trace + one));
    const double k = 0.5 / s;
    q = {float((e(2, 1) - e(1, 2)) * k), float((e(0, 2) - e(2, 0)) * k), float((e(1, 0) - e(0, 1)) * k),
         float(s * 0.5)};
    return true;
  }
  int order[3];
  if (e(2, 2) > e(0, 0))
    order[0] = 2, order[1] = 0, order[2] = 1;
  else if (e(0, 0) > e(1, 1))
    order[0] = 0, order[1] = 2, order[2] = 1;
  else
    order[0] = 1, order[1] = 2, order[2] = 0;
  for (const int i : order) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double root = std::sqrt(std::max(0.0, e(i, i) - e(j, j) - e(k, k) + one));
    if (!(root > epsilon)) continue;
    const double f = 0.5 / root;
    double v[3];
    v[i] = root * 0.5;
    v[j] = (e(i, j) + e(j, i)) * f;
    v[k] = (e(i, k) + e(k, i)) * f;
    q = {float(v[0]), float(v[1]), float(v[2]), float((e(k, j) - e(j, k)) * f)};
    return true;
  }
  return false;
}

// The x, y and z angles of the axes a, b and c. Near the pole (sqrt(a.y^2 + b.y^2) at most 2^-19) z is 0 and y comes
// from a.
inline void get_angles_xyz(float& x, float& y, float& z, const _vector& a, const _vector& b, const _vector& c) {
  const float k = std::sqrt(a.y * a.y + b.y * b.y);
  x = std::atan2(-c.y, k);
  if (k > 1.f / 524288.f) {
    y = std::atan2(c.x, c.z);
    z = std::atan2(a.y, b.y);
  } else {
    y = std::atan2(-a.z, a.x);
    z = 0.f;
  }
}

}  // namespace rotation
