#include "uCore/math/rotation_extract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The matrix m[row][column] of a unit quaternion in the column-vector reading.
_matrix<float> column_matrix(const _quat<float>& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  _matrix<float> m = m4f_identity;
  m.row[0] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0.f};
  m.row[1] = {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0.f};
  m.row[2] = {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0.f};
  return m;
}

struct quat_case {
  const char* name;
  _quat<float> q;
};

class BuildExp : public ::testing::TestWithParam<quat_case> {};

TEST_P(BuildExp, GivesTheQuaternionBack) {
  const _quat<float> q0 = GetParam().q;
  _quat<float> q{9.f, 9.f, 9.f, 9.f};
  ASSERT_TRUE(rotation::build_exp(q, column_matrix(q0), 1e-6, 1.0));
  // q and -q are the same rotation: compare up to sign.
  const float sign = (q.x * q0.x + q.y * q0.y + q.z * q0.z + q.w * q0.w) < 0.f ? -1.f : 1.f;
  EXPECT_NEAR(q.x * sign, q0.x, 1e-5f);
  EXPECT_NEAR(q.y * sign, q0.y, 1e-5f);
  EXPECT_NEAR(q.z * sign, q0.z, 1e-5f);
  EXPECT_NEAR(q.w * sign, q0.w, 1e-5f);
}

const float h = std::sqrt(0.5f);
// The trace branch, then half turns (trace -1) that start at each of the three components.
const quat_case k_quats[] = {
    {"identity", {0.f, 0.f, 0.f, 1.f}},
    {"quarter_turn_about_y", {0.f, h, 0.f, h}},
    {"half_turn_about_x", {1.f, 0.f, 0.f, 0.f}},
    {"half_turn_about_y", {0.f, 1.f, 0.f, 0.f}},
    {"half_turn_about_z", {0.f, 0.f, 1.f, 0.f}},
    {"half_turn_about_xz", {h, 0.f, h, 0.f}},
    {"near_half_turn_mixed", {0.6f, 0.48f, 0.64f, 0.0f}},
};
INSTANTIATE_TEST_SUITE_P(Rotation, BuildExp, ::testing::ValuesIn(k_quats),
                         [](const ::testing::TestParamInfo<quat_case>& info) { return std::string(info.param.name); });

TEST(BuildExp, LeavesTheQuaternionWhenNoRootExceedsEpsilon) {
  // A half turn about x: every candidate root is at most 2, below an epsilon of 3.
  _quat<float> q{0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_FALSE(rotation::build_exp(q, column_matrix({1.f, 0.f, 0.f, 0.f}), 3.0, 1.0));
  EXPECT_EQ(q.x, 0.1f);
  EXPECT_EQ(q.w, 0.4f);
}

TEST(BuildExp, StartsAtZWhenItsDiagonalLeads) {
  // diag (-1, -1, 1): z leads; with x and z candidates tiny the third (y) would answer otherwise.
  _quat<float> q{};
  ASSERT_TRUE(rotation::build_exp(q, column_matrix({0.f, 0.f, 1.f, 0.f}), 0.5, 1.0));
  EXPECT_NEAR(std::fabs(q.z), 1.f, 1e-6f);
}

struct angles_case {
  const char* name;
  _vector a, b, c;
  float x, y, z;
};

class AnglesXyz : public ::testing::TestWithParam<angles_case> {};

TEST_P(AnglesXyz, ReadsTheAngles) {
  const angles_case& t = GetParam();
  float x = 7.f, y = 7.f, z = 7.f;
  rotation::get_angles_xyz(x, y, z, t.a, t.b, t.c);
  EXPECT_NEAR(x, t.x, 1e-5f);
  EXPECT_NEAR(y, t.y, 1e-5f);
  EXPECT_NEAR(z, t.z, 1e-5f);
}

const float c30 = std::cos(0.5235988f), s30 = std::sin(0.5235988f);
const angles_case k_angles[] = {
    {"identity", {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, 0.f, 0.f, 0.f},
    {"turn_about_y", {c30, 0, -s30, 0}, {0, 1, 0, 0}, {s30, 0, c30, 0}, 0.f, 0.5235988f, 0.f},
    {"turn_about_z", {c30, s30, 0, 0}, {-s30, c30, 0, 0}, {0, 0, 1, 0}, 0.f, 0.f, 0.5235988f},
    {"turn_about_x", {1, 0, 0, 0}, {0, c30, s30, 0}, {0, -s30, c30, 0}, 0.5235988f, 0.f, 0.f},
    {"pole_gives_z_zero", {1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, 1.5707964f, 0.f, 0.f},
    {"pole_reads_y_from_a", {c30, 0, -s30, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, 1.5707964f, 0.5235988f, 0.f},
    {"just_inside_the_pole", {1, 1e-7f, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, 1.5707964f, 0.f, 0.f},
};
INSTANTIATE_TEST_SUITE_P(Rotation, AnglesXyz, ::testing::ValuesIn(k_angles),
                         [](const ::testing::TestParamInfo<angles_case>& info) { return std::string(info.param.name); });

}  // namespace
