#include "uCore/math/obb.h"

#include <gtest/gtest.h>

#include <cmath>

#include "uCore/obb_reference.h"

namespace {

_aabb3 cube(float h) { return {{-h, -h, -h, 0.f}, {h, h, h, 0.f}}; }

_matrix<float> at(float x, float y, float z) {
  _matrix<float> m = m4f_identity;
  m.row[3] = {x, y, z, 1.f};
  return m;
}

// A turn by `angle` about z (row vectors), placed at (x, y, z).
_matrix<float> turned_z(float angle, float x, float y, float z) {
  const float c = std::cos(angle), s = std::sin(angle);
  _matrix<float> m = m4f_identity;
  m.row[0] = {c, s, 0.f, 0.f};
  m.row[1] = {-s, c, 0.f, 0.f};
  m.row[3] = {x, y, z, 1.f};
  return m;
}

struct obb_case {
  const char* name;
  _aabb3 box1;
  _matrix<float> m1;
  _aabb3 box2;
  _matrix<float> m2;
  bool overlap;
};

class ObbCases : public ::testing::TestWithParam<obb_case> {};

TEST_P(ObbCases, AnswersTheOverlap) {
  const obb_case& c = GetParam();
  EXPECT_EQ(intersection::test_obb_obb(c.box1, c.m1, c.box2, c.m2), c.overlap);
  EXPECT_EQ(intersection::test_obb_obb(c.box2, c.m2, c.box1, c.m1), c.overlap);
}

_matrix<float> scaled_rows(float s, float x) {
  _matrix<float> m = at(x, 0.f, 0.f);
  for (int i = 0; i < 3; ++i) m.row[i] = {i == 0 ? s : 0.f, i == 1 ? s : 0.f, i == 2 ? s : 0.f, 0.f};
  return m;
}

// Two cubes whose nearest edges cross at right angles: the first turned 45 degrees about z (an edge along z facing +y),
// the second turned 45 degrees about x (an edge along x facing -y) and lifted along y; only y = z x x separates them.
_matrix<float> edge_xform(bool second, float gap) {
  const float c = std::sqrt(0.5f);
  _matrix<float> m = m4f_identity;
  if (!second) {
    m.row[0] = {c, c, 0.f, 0.f};
    m.row[1] = {-c, c, 0.f, 0.f};
  } else {
    m.row[1] = {0.f, c, c, 0.f};
    m.row[2] = {0.f, -c, c, 0.f};
    m.row[3] = {0.f, 4.f * c + gap, 0.f, 1.f};
  }
  return m;
}

const obb_case k_cases[] = {
    {"same_place", cube(1.f), at(0, 0, 0), cube(1.f), at(0, 0, 0), true},
    {"apart_on_x", cube(1.f), at(0, 0, 0), cube(1.f), at(2.5f, 0, 0), false},
    {"touching_faces", cube(1.f), at(0, 0, 0), cube(1.f), at(2.f, 0, 0), true},
    {"turned_corner_reaches", cube(1.f), at(0, 0, 0), cube(1.f), turned_z(0.785398f, 2.3f, 0, 0), true},
    {"turned_corner_short", cube(1.f), at(0, 0, 0), cube(1.f), turned_z(0.785398f, 2.5f, 0, 0), false},
    {"scaled_rows_reach", cube(1.f), at(0, 0, 0), cube(1.f), scaled_rows(2.f, 2.9f), true},
    {"scaled_rows_short", cube(1.f), at(0, 0, 0), cube(1.f), scaled_rows(2.f, 3.1f), false},
    {"edge_edge_apart", cube(1.f), edge_xform(false, 0.f), cube(1.f), edge_xform(true, 0.1f), false},
    {"edge_edge_crossing", cube(1.f), edge_xform(false, 0.f), cube(1.f), edge_xform(true, -0.1f), true},
};

INSTANTIATE_TEST_SUITE_P(Obb, ObbCases, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<obb_case>& info) { return std::string(info.param.name); });

TEST(Obb, EdgeEdgeCaseIsSeparatedOnlyByACrossProduct) {
  // The face axes alone do not separate it: the cross products must be tried.
  EXPECT_TRUE(obb_reference::face_axes(cube(1.f), edge_xform(false, 0.f), cube(1.f), edge_xform(true, 0.1f)));
  EXPECT_FALSE(obb_reference::all_axes(cube(1.f), edge_xform(false, 0.f), cube(1.f), edge_xform(true, 0.1f)));
}

TEST(Obb, AgreesWithAllFifteenAxesOnRandomPairs) {
  const auto pairs = obb_reference::random_pairs(4000, 7);
  int overlapping = 0, mismatches = 0;
  for (const auto& p : pairs) {
    const bool ours = intersection::test_obb_obb(p.box1, p.m1, p.box2, p.m2);
    mismatches += ours != obb_reference::all_axes(p.box1, p.m1, p.box2, p.m2);
    overlapping += ours;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(overlapping, 500);
  EXPECT_LT(overlapping, 2000);  // the odd half is separated by construction
}

TEST(Obb, ParallelAxesDecideOnTheFaceAxes) {
  // Axes parallel to within the cosine threshold (turns about z by less than 1e-4 radians): whatever the placement,
  // the answer is the face axes' answer.
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> pos(-3.f, 3.f), tiny(-1e-4f, 1e-4f);
  const _aabb3 box1{{-1.f, -0.5f, -0.25f, 0.f}, {1.f, 0.5f, 0.25f, 0.f}};
  const _aabb3 box2{{-0.3f, -1.f, -0.7f, 0.f}, {0.3f, 1.f, 0.7f, 0.f}};
  int overlapping = 0;
  for (int k = 0; k < 2000; ++k) {
    const _matrix<float> m1 = turned_z(tiny(gen), 0.f, 0.f, 0.f);
    const _matrix<float> m2 = turned_z(tiny(gen), pos(gen), pos(gen), pos(gen));
    const bool ours = intersection::test_obb_obb(box1, m1, box2, m2);
    ASSERT_EQ(ours, obb_reference::face_axes(box1, m1, box2, m2)) << k;
    overlapping += ours;
  }
  EXPECT_GT(overlapping, 0);
}

TEST(Obb, FlatBoxesStillMeet) {
  // A row of length 0 collapses the box onto a plane; it still overlaps what crosses that plane.
  _matrix<float> flat = m4f_identity;
  flat.row[2] = {0.f, 0.f, 0.f, 0.f};
  EXPECT_TRUE(intersection::test_obb_obb(cube(1.f), flat, cube(1.f), at(0.f, 0.f, 0.5f)));
  EXPECT_FALSE(intersection::test_obb_obb(cube(1.f), flat, cube(1.f), at(0.f, 0.f, 1.5f)));
}

}  // namespace
