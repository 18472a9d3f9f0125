#include "uCore/core/math_types.h"

#include <bit>
#include <limits>

namespace {

constexpr float float_nan = std::bit_cast<float>(0xFFC00000u);
constexpr double double_nan = std::bit_cast<double>(0xFFF8000000000000ull);
constexpr float float_max = std::bit_cast<float>(0x7F7FFFFFu);
constexpr int int_max = std::numeric_limits<int>::max();

}  // namespace

constinit const _matrix<float> m4f_identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
constinit const _matrix<float> m4f_zero = {};
constinit const matrix_43T m43f_identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
constinit const matrix_43T m43f_invalid = {{{float_nan, float_nan, float_nan, float_nan},
                                            {float_nan, float_nan, float_nan, float_nan},
                                            {float_nan, float_nan, float_nan, float_nan}}};
constinit const matrix_43T m43f_zero = {};

constinit const _vec2<float> v2f_zero = {0, 0}, v2f_one = {1, 1};
constinit const _vec3<float> v3f_zero = {0, 0, 0}, v3f_one = {1, 1, 1};
constinit const _vec3<float> v3f_x = {1, 0, 0}, v3f_y = {0, 1, 0}, v3f_z = {0, 0, 1};
constinit const _vec3<float> v3f_max = {float_max, float_max, float_max};
constinit const _vec3<float> v3f_min = {-float_max, -float_max, -float_max};
constinit const _vec3<float> v3f_invalid = {float_nan, float_nan, float_nan};
constinit const _vec3<int> v3i_zero = {0, 0, 0}, v3i_max = {int_max, int_max, int_max};
constinit const _vec4<int> v4i_zero = {0, 0, 0, 0}, v4i_max = {int_max, int_max, int_max, int_max};
constinit const _vec3<double> v3d_zero = {0, 0, 0}, v3d_one = {1, 1, 1};
constinit const _vec3<double> v3d_invalid = {double_nan, double_nan, double_nan};
constinit const _vec4<float> v4f_zero = {0, 0, 0, 0}, v4f_one = {1, 1, 1, 1}, v4f_zw = {0, 0, 1, 1};
constinit const _vec4<double> v4d_zero = {0, 0, 0, 0}, v4d_one = {1, 1, 1, 1};

constinit const _vector vec_maximum = {float_max, float_max, float_max, float_max};
constinit const _vector vec_invalid = {float_max, float_max, float_max, float_max};
constinit const _vector vec_zero = {0, 0, 0, 0}, vec_one = {1, 1, 1, 1};
constinit const _vector vec_x = {1, 0, 0, 0}, vec_y = {0, 1, 0, 0}, vec_z = {0, 0, 1, 0}, vec_w = {0, 0, 0, 1};
constinit const _quat<float> quat_identity = {0, 0, 0, 1};

constinit const time_span ts_zero = {0};
constinit const time_span ts_invalid = {static_cast<int64_t>(0x8000000000000001ull)};

constinit const half4 v4h_zero = make_half4(0.0f, 0.0f, 0.0f, 0.0f);
constinit const half4 v4h_one = make_half4(1.0f, 1.0f, 1.0f, 1.0f);
constinit const half4 v4h_1div255 = make_half4(1.0f / 255.0f, 1.0f / 255.0f, 1.0f / 255.0f, 1.0f / 255.0f);
