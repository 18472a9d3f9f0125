// Transform math: the general inverse against the product with its input, its refusal of singular matrices, and the
// orthonormalisation that keeps the direction.
#include "uCore/math/xform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

template <class T>
void expect_identity(const _matrix<T>& m, double tolerance) {
  const T* e = &m.row[0].x;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(double(e[i]), i % 5 == 0 ? 1.0 : 0.0, tolerance) << "element " << i;
}

TEST(XformInverse, RandomAffineAndProjectiveMatricesTimesTheirInverseGiveTheIdentity) {
  std::mt19937 random(12);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  for (int n = 0; n < 200; ++n) {
    _matrix<double> m;
    double* e = &m.row[0].x;
    for (int i = 0; i < 16; ++i) e[i] = value(random);
    if (n % 2 == 0) m.row[0].w = m.row[1].w = m.row[2].w = 0.0, m.row[3].w = 1.0;  // half of them affine
    _matrix<double> inv;
    ASSERT_TRUE(xform::inverse(inv, m)) << "case " << n;
    _matrix<double> product;
    xform::multiply(product, m, inv);
    expect_identity(product, 1e-9);
    xform::multiply(product, inv, m);
    expect_identity(product, 1e-9);
  }
}

TEST(XformInverse, ScaledRotatedTransformInFloat) {
  const float c = std::cos(0.7f), s = std::sin(0.7f);
  _matrix<float> m{};
  m.row[0] = {2.f * c, 0.f, -2.f * s, 0.f};
  m.row[1] = {0.f, 0.5f, 0.f, 0.f};
  m.row[2] = {3.f * s, 0.f, 3.f * c, 0.f};
  m.row[3] = {4.f, -5.f, 6.f, 1.f};
  _matrix<float> inv, product;
  ASSERT_TRUE(xform::inverse(inv, m));
  xform::multiply(product, m, inv);
  expect_identity(product, 1e-5);
}

struct singular_case {
  const char* name;
  _matrix<float> m;
};

const singular_case k_singular[] = {
    {"zero", {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}}},
    {"flattened_axis", {{{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}}},
    {"repeated_row", {{{1, 2, 3, 0}, {1, 2, 3, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
    {"not_finite", {{{NAN, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
};

class XformSingular : public ::testing::TestWithParam<singular_case> {};

TEST_P(XformSingular, IsRefusedAndLeavesTheOutputAlone) {
  _matrix<float> out = m4f_identity;
  out.row[3] = {9.f, 9.f, 9.f, 1.f};
  EXPECT_FALSE(xform::inverse(out, GetParam().m));
  EXPECT_EQ(out.row[3].x, 9.f);
  EXPECT_EQ(out.row[0].x, 1.f);
}

INSTANTIATE_TEST_SUITE_P(Cases, XformSingular, ::testing::ValuesIn(k_singular),
                         [](const ::testing::TestParamInfo<singular_case>& info) { return info.param.name; });

TEST(XformOrthonormalize, KeepsTheDirectionAndMakesUnitRightHandedRows) {
  _matrix<float> m{};
  m.row[0] = {3.f, 0.2f, 0.f, 0.f};
  m.row[1] = {0.3f, 2.f, 0.1f, 0.f};
  m.row[2] = {0.f, 0.f, 4.f, 0.f};
  m.row[3] = {1.f, 2.f, 3.f, 1.f};
  xform::orthonormalize(m);
  EXPECT_TRUE(xform::rows_unit(m));
  EXPECT_NEAR(m.row[2].z, 1.f, 1e-6f);  // the direction keeps its line
  EXPECT_NEAR(xform::dot(xform::xyz(m.row[0]), xform::xyz(m.row[1])), 0.f, 1e-6f);
  EXPECT_NEAR(xform::dot(xform::xyz(m.row[1]), xform::xyz(m.row[2])), 0.f, 1e-6f);
  const _vec3<float> right = xform::cross(xform::xyz(m.row[1]), xform::xyz(m.row[2]));
  EXPECT_NEAR(right.x, m.row[0].x, 1e-6f);
  EXPECT_GT(m.row[1].y, 0.9f);  // up stays on the side it was
  EXPECT_EQ(m.row[3].x, 1.f);
  EXPECT_EQ(m.row[3].w, 1.f);
}

}  // namespace
