// The plain math value types shared by the whole engine, and the process-wide constants made of them.
//
// These are simple records (no behaviour yet): `_vec2`/`_vec3`/`_vec4` of any scalar, `_vector` (four float lanes,
// 16-byte aligned), `_quat`, `_matrix` (4 x 4, row vectors), `matrix_43T` (three rows of four floats: the images of the
// local axes and the translation, stored as rows) and `time_span` (signed microseconds). The constants are made by
// constant initialisation, so they may be read from any thread and from other static initialisers.
#pragma once

#include <cstdint>

#include "uCore/core/half_float.h"

template <class T>
struct _vec2 {
  T x, y;
};

template <class T>
struct _vec3 {
  T x, y, z;
};

template <class T>
struct _vec4 {
  T x, y, z, w;
};

struct alignas(16) _vector {
  float x, y, z, w;
};

template <class T>
struct _quat {
  T x, y, z, w;
};

template <class T>
struct _matrix {
  _vec4<T> row[4];
};

struct matrix_43T {
  _vec4<float> row[3];
};

struct time_span {
  int64_t value;  // microseconds
};

extern const _matrix<float> m4f_identity;
extern const _matrix<float> m4f_zero;
extern const matrix_43T m43f_identity;
extern const matrix_43T m43f_invalid;  // every element the quiet NaN 0xFFC00000
extern const matrix_43T m43f_zero;

extern const _vec2<float> v2f_zero, v2f_one;
extern const _vec3<float> v3f_zero, v3f_one, v3f_x, v3f_y, v3f_z;
extern const _vec3<float> v3f_max, v3f_min;  // the largest finite float and its negative
extern const _vec3<float> v3f_invalid;       // quiet NaN 0xFFC00000 in every lane
extern const _vec3<int> v3i_zero, v3i_max;
extern const _vec4<int> v4i_zero, v4i_max;
extern const _vec3<double> v3d_zero, v3d_one;
extern const _vec3<double> v3d_invalid;  // quiet NaN 0xFFF8000000000000 in every lane
extern const _vec4<float> v4f_zero, v4f_one, v4f_zw;
extern const _vec4<double> v4d_zero, v4d_one;

extern const _vector vec_maximum, vec_invalid;  // 0x7F7FFFFF in every lane
extern const _vector vec_zero, vec_one, vec_x, vec_y, vec_z, vec_w;
extern const _quat<float> quat_identity;

extern const time_span ts_zero;
extern const time_span ts_invalid;  // 0x8000000000000001

extern const half4 v4h_zero, v4h_one, v4h_1div255;
