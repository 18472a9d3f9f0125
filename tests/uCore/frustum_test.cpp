#include "uCore/math/frustum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// A camera at the origin looking along +z with a 90 degree field of view, near 1 and far 100; row vectors, depth 0
// at the near plane and w at the far plane.
_matrix<float> view_projection() {
  const float n = 1.f, f = 100.f, k = f / (f - n);
  _matrix<float> m{};
  m.row[0] = {1.f, 0.f, 0.f, 0.f};
  m.row[1] = {0.f, 1.f, 0.f, 0.f};
  m.row[2] = {0.f, 0.f, k, 1.f};
  m.row[3] = {0.f, 0.f, -n * k, 0.f};
  return m;
}

frustum view_frustum(uint32_t mask = 0x3F) {
  frustum f;
  f.do_construct_from_matrix44(view_projection(), mask);
  f._finalize();
  return f;
}

frustum3f_prec precise_view_frustum(uint32_t mask = 0x3F) {
  frustum3f_prec f;
  f.do_construct_from_matrix44(view_projection(), mask);
  f._finalize();
  return f;
}

_aabb3 box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return {{x0, y0, z0, 0.f}, {x1, y1, z1, 0.f}};
}

// Inside the view volume: |x| <= z, |y| <= z, 1 <= z <= 100.
bool inside_view(float x, float y, float z, float tol = 0.f) {
  return std::abs(x) <= z + tol && std::abs(y) <= z + tol && z >= 1.f - tol && z <= 100.f + tol;
}

TEST(frustum_test, matrix_gives_the_six_normalised_planes_in_order) {
  const frustum f = view_frustum();
  ASSERT_EQ(f.count, 6);
  const float h = std::sqrt(0.5f);
  const _plane expected[6] = {{-h, 0, -h, 0}, {h, 0, -h, 0}, {0, h, -h, 0}, {0, -h, -h, 0}, {0, 0, 1, -100}, {0, 0, -1, 1}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(f.planes[i].p.x, expected[i].x, 1e-5f);
    EXPECT_NEAR(f.planes[i].p.y, expected[i].y, 1e-5f);
    EXPECT_NEAR(f.planes[i].p.z, expected[i].z, 1e-5f);
    EXPECT_NEAR(f.planes[i].p.d, expected[i].d, 1e-3f);
    const _plane& p = f.planes[i].p;
    EXPECT_EQ(f.planes[i].code, (p.x > 0 ? 0u : 4u) + (p.y > 0 ? 0u : 2u) + (p.z > 0 ? 0u : 1u));
  }
  EXPECT_EQ(view_frustum(0x0F).count, 4);
  EXPECT_EQ(view_frustum(0x30).count, 2);
}

TEST(frustum_test, points) {
  const frustum f = view_frustum();
  struct {
    _vec3<float> p;
    uint32_t expected;
  } cases[] = {
      {{0, 0, 50}, 2},   {{49, 0, 50}, 2},     {{51, 0, 50}, 0}, {{0, -49, 50}, 2}, {{0, 0, 0.5f}, 0},
      {{0, 0, 101}, 0},  {{0, 0, 100.0005f}, 2},  // within the point tolerance
      {{0, 0, -50}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(f.test_overlap_point(c.p), c.expected) << c.p.x << " " << c.p.y << " " << c.p.z;
  EXPECT_EQ(frustum{}.test_overlap_point({1e6f, 0, 0}), 2u);
}

TEST(frustum_test, spheres_with_mask) {
  const frustum f = view_frustum();
  struct {
    _sphere s;
    uint32_t mask_in, expected, mask_out;
  } cases[] = {
      {{0, 0, 50, 1}, 0x3F, 2, 0x00},
      {{0, 0, 50, 60}, 0x3F, 1, 0x3F},     // reaches past every plane
      {{50, 0, 50, 1}, 0x3F, 1, 0x02},     // centre on the right plane
      {{0, 0, -5, 1}, 0x3F, 0, 0x00},      // behind the camera
      {{0, 0, -1, 2}, 0x3F, 1, 0x0F},      // exactly its radius outside the near plane: not outside, bit cleared
      {{0, 0, -1.001f, 2}, 0x3F, 0, 0x00}, // a little farther: outside
      {{0, 0, 0.2f, 0.5f}, 0x3F, 0, 0x00}, // in front of the camera, before the near plane
      {{0, 0, 0.2f, 0.5f}, 0x0F, 1, 0x0F}, // the near plane is not tested
      {{0, 0, 50, 1}, 0x00, 2, 0x00},
  };
  for (const auto& c : cases) {
    uint32_t mask = c.mask_in;
    EXPECT_EQ(f.test_overlap_sphere(c.s, mask), c.expected) << c.s.x << " " << c.s.y << " " << c.s.z;
    EXPECT_EQ(mask, c.mask_out) << c.s.x << " " << c.s.y << " " << c.s.z;
    if (c.mask_in == 0x3F) {
      EXPECT_EQ(f.test_overlap_sphere(c.s), c.expected != 0);
    }
  }
}

TEST(frustum_test, boxes_with_mask) {
  const frustum f = view_frustum();
  struct {
    _aabb3 b;
    uint32_t expected, mask_out, no_mask;
  } cases[] = {
      {box(-1, -1, 49, 1, 1, 51), 2, 0x00, 2},
      {box(-1, -1, 99, 1, 1, 101), 1, 0x10, 2},   // crosses the far plane
      {box(-1, -1, -5, 1, 1, -3), 0, 0x00, 0},    // behind
      {box(49, -1, 49, 51, 1, 51), 1, 0x02, 2},   // crosses the right plane
      {box(-200, -200, 0, 200, 200, 200), 1, 0x3F, 2},  // holds the whole volume
      {box(60, 0, 10, 70, 1, 20), 0, 0x00, 0},
  };
  for (const auto& c : cases) {
    uint32_t mask = 0x3F;
    EXPECT_EQ(f.test_overlap_aabb(c.b, mask), c.expected);
    EXPECT_EQ(mask, c.mask_out);
    EXPECT_EQ(f.test_overlap_aabb(c.b), c.no_mask);
  }
}

TEST(frustum_test, sphere_and_box_together) {
  const frustum f = view_frustum();
  uint32_t mask = 0x3F;
  // The sphere is wholly inside every plane but the far one; the box lies wholly inside the far plane.
  EXPECT_EQ(f.test_overlap_sphere_aabb(box(-1, -1, 95, 1, 1, 97), {0, 0, 98, 3}, mask), 2u);
  EXPECT_EQ(mask, 0u);
  mask = 0x3F;
  EXPECT_EQ(f.test_overlap_sphere_aabb(box(-1, -1, 95, 1, 1, 101), {0, 0, 98, 3}, mask), 1u);
  EXPECT_EQ(mask, 0x10u);
  mask = 0x3F;
  EXPECT_EQ(f.test_overlap_sphere_aabb(box(-1, -1, 101, 1, 1, 102), {0, 0, 98, 3}, mask), 0u);
  EXPECT_EQ(mask, 0u);
  frustum empty;
  mask = 0;
  EXPECT_EQ(empty.test_overlap_sphere_aabb(box(0, 0, 0, 1, 1, 1), {0, 0, 0, 1}, mask), 2u);
  mask = 1;
  EXPECT_EQ(empty.test_overlap_sphere_aabb(box(0, 0, 0, 1, 1, 1), {0, 0, 0, 1}, mask), 1u);
}

TEST(frustum_test, rays) {
  const frustum f = view_frustum();
  struct {
    _vec3<float> o, d;
    uint32_t expected;
  } cases[] = {
      {{0, 0, -10}, {0, 0, 1}, 2},    // from behind, into the volume
      {{0, 0, -10}, {0, 0, -1}, 0},   // from behind, away from it
      {{0, 0, 50}, {1, 0, 0}, 2},     // from inside
      {{0, 500, 50}, {1, 0, 0}, 0},   // parallel, above it
      {{200, 0, 50}, {-1, 0, 0}, 2},
      {{200, 0, 50}, {1, 0, 0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(f.test_overlap_ray(c.o, c.d), c.expected) << c.o.x << " " << c.o.z;
  EXPECT_EQ(frustum{}.test_overlap_ray({0, 0, 0}, {0, 0, 1}), 0u);
}

TEST(frustum_test, a_box_in_a_corner_region_is_reported_only_by_the_fast_frustum) {
  // Beyond the edge where the left and far planes meet: it straddles both planes but misses the volume.
  const _aabb3 b = box(-103, -1, 99, -100.5f, 1, 101);
  uint32_t mask = 0x3F;
  EXPECT_EQ(view_frustum().test_overlap_aabb(b, mask), 1u);
  mask = 0x3F;
  EXPECT_EQ(precise_view_frustum().test_overlap_aabb(b, mask), 0u);
  // A sphere in the same place.
  const _sphere s{-102.77f, 0.f, 101.15f, 2.f};  // 1.15 outside both planes, 3 from their edge
  mask = 0x3F;
  EXPECT_EQ(view_frustum().test_overlap_sphere(s, mask), 1u);
  EXPECT_FALSE(precise_view_frustum().test_overlap_sphere(s));
}

TEST(frustum_test, precise_edges) {
  const frustum3f_prec closed = precise_view_frustum(0x3F);
  EXPECT_EQ(closed.closed_count, 12);
  EXPECT_EQ(closed.open_count, 0);
  const frustum3f_prec open = precise_view_frustum(0x0F);
  EXPECT_EQ(open.count, 4);
  EXPECT_EQ(open.closed_count, 0);
  ASSERT_EQ(open.open_count, 4);
  for (uint32_t e = 0; e < open.open_count; ++e) {
    const auto& edge = open.open_edges[e];
    EXPECT_NEAR(edge.point.x, 0.f, 1e-4f);
    EXPECT_NEAR(edge.point.z, 0.f, 1e-4f);
    EXPECT_GT(edge.direction.z, 0.f);  // away from the camera, into the view
    EXPECT_NEAR(std::abs(edge.direction.x), std::abs(edge.direction.z), 1e-4f);
  }
  EXPECT_EQ(open.extra_count, 0);
}

TEST(frustum_test, precise_tests) {
  const frustum3f_prec f = precise_view_frustum();
  uint32_t mask = 0x3F;
  struct {
    _aabb3 b;
    uint32_t expected;
  } boxes[] = {
      {box(-1, -1, 49, 1, 1, 51), 1},
      {box(-1, -1, -5, 1, 1, -3), 0},
      {box(-200, -200, -10, 200, 200, 200), 1},  // holds the whole volume
      {box(-2, -2, 0, 2, 2, 1.5f), 1},           // holds the near face; no corner inside
      {box(-103, -1, 99, -100.5f, 1, 101), 0},
      {box(-1000, -0.5f, 50, 1000, 0.5f, 51), 1},  // a long bar through the volume: no corner inside
  };
  for (const auto& c : boxes) EXPECT_EQ(f.test_overlap_aabb(c.b, mask), c.expected) << c.b.min.x << " " << c.b.min.z;

  // An oriented box: a thin slab rotated 45 degrees about y placed in the volume.
  const float h = std::sqrt(0.5f);
  _matrix<float> rot{};
  rot.row[0] = {h, 0, -h, 0};
  rot.row[1] = {0, 1, 0, 0};
  rot.row[2] = {h, 0, h, 0};
  rot.row[3] = {0, 0, 50, 1};
  EXPECT_EQ(f.test_overlap_obb(box(-1, -1, -1, 1, 1, 1), mask, rot), 1u);
  rot.row[3] = {0, 0, -50, 1};
  EXPECT_EQ(f.test_overlap_obb(box(-1, -1, -1, 1, 1, 1), mask, rot), 0u);

  EXPECT_TRUE(f.test_overlap_sphere({0, 0, 50, 1}));
  EXPECT_TRUE(f.test_overlap_sphere({0, 0, 50, 1000}));       // holds the whole volume
  EXPECT_TRUE(f.test_overlap_sphere({-101, 0, 101, 1.5f}));   // touches the far-left edge
  EXPECT_FALSE(f.test_overlap_sphere({0, 0, -3, 1}));
  EXPECT_TRUE(f.test_overlap_sphere_aabb(box(-1, -1, 49, 1, 1, 51), {0, 0, 50, 2}, mask));
  EXPECT_FALSE(f.test_overlap_sphere_aabb(box(-1, -1, 49, 1, 1, 51), {0, 0, -5, 2}, mask));
}

TEST(frustum_test, a_sphere_behind_the_apex_of_an_open_volume_is_outside) {
  // Within its radius of every side plane but behind the eye: it touches only the backward extension of the edges.
  const frustum3f_prec f = precise_view_frustum(0x0F);
  EXPECT_FALSE(f.test_overlap_sphere({0, 0, -1.2f, 1.f}));
  EXPECT_TRUE(f.test_overlap_sphere({0, 0, -0.8f, 1.f}));
}

// The fast box test against a corner-by-corner reference; the precise one against clipping the box's faces.
TEST(frustum_test, box_tests_match_references_on_random_boxes) {
  const frustum fast = view_frustum();
  const frustum3f_prec precise = precise_view_frustum();
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> centre_xy(-150.f, 150.f), centre_z(-20.f, 130.f), extent(0.1f, 20.f);
  int overlaps = 0, misses = 0;
  for (int n = 0; n < 4000; ++n) {
    const float cx = centre_xy(rng), cy = centre_xy(rng), cz = centre_z(rng);
    const float ex = extent(rng), ey = extent(rng), ez = extent(rng);
    const _aabb3 b = box(cx - ex, cy - ey, cz - ez, cx + ex, cy + ey, cz + ez);
    _vector corners[8];
    frustum_box_corners(b, corners);

    uint32_t expected = 2;
    for (uint32_t i = 0; i < fast.count && expected; ++i) {
      int outside = 0;
      for (const _vector& c : corners) outside += fast.distance(i, {c.x, c.y, c.z}) > 0.f;
      if (outside == 8) expected = 0;
      else if (outside) expected = 1;
    }
    uint32_t mask = 0x3F;
    ASSERT_EQ(fast.test_overlap_aabb(b, mask), expected) << n;

    // Exact reference: a face of the box keeps area inside the volume, or the volume lies inside the box.
    static constexpr uint8_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                            {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    bool hit = inside_view(0, 0, 50) && cx - ex <= 0 && 0 <= cx + ex && cy - ey <= 0 && 0 <= cy + ey &&
               cz - ez <= 50 && 50 <= cz + ez;
    for (const auto& face : faces) {
      frustum_poly in, out;
      for (uint8_t k : face) in.push_back(corners[k]);
      if (fast.clip_poly(in, out, 3)) hit = true;
    }
    mask = 0x3F;
    ASSERT_EQ(precise.test_overlap_aabb(b, mask), hit ? 1u : 0u) << n;
    (hit ? overlaps : misses)++;
  }
  EXPECT_GT(overlaps, 200);
  EXPECT_GT(misses, 200);
}

TEST(frustum_test, plane_count_limits) {
  frustum f;
  for (int i = 0; i < 16; ++i) f._add(plane{1.f, 0.f, 0.f, float(-i)});
  ASSERT_EQ(f.count, 16);
  frustum_base::fplane extra{{0.f, 1.f, 0.f, -99.f}, 0};
  f._add(extra);
  EXPECT_EQ(f.count, 16);
  EXPECT_EQ(f.planes[15].p.d, -15.f);
  f._add(plane{0.f, 0.f, -1.f, -42.f});
  EXPECT_EQ(f.count, 16);
  EXPECT_EQ(f.planes[15].p.d, -42.f);
  EXPECT_EQ(f.planes[15].code, 4u + 2u + 1u);
  f._finalize();
  EXPECT_TRUE(f.test_overlap_sphere({0, 0, 0, 1}));
}

TEST(frustum_test, planes_from_a_portal_and_from_plane_lists) {
  const _vec3<float> portal[4] = {{-1, -1, 10}, {-1, 1, 10}, {1, 1, 10}, {1, -1, 10}};
  frustum f;
  f.do_construct_from_points(portal, 4, {0, 0, 0});
  f._finalize();
  ASSERT_EQ(f.count, 4);
  EXPECT_EQ(f.test_overlap_point({0, 0, 20}), 2u);
  EXPECT_EQ(f.test_overlap_point({1.9f, 0, 20}), 2u);
  EXPECT_EQ(f.test_overlap_point({2.1f, 0, 20}), 0u);
  EXPECT_EQ(f.test_overlap_point({0, 0, -20}), 0u);
  for (uint32_t i = 0; i < f.count; ++i) {
    const _plane& p = f.planes[i].p;
    EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 1.f, 1e-5f);
  }
  f.do_construct_from_points(portal, 1, {0, 0, 0});
  EXPECT_EQ(f.count, 1);  // only the closing plane, made of a single point: no direction
  f._finalize();
  EXPECT_TRUE(f.test_overlap_sphere({5, 5, 5, 1}));

  const plane given[2] = {{0, 0, 2, -20}, {0, 0, -4, 4}};
  f.do_construct_from_planes(given, 2);
  ASSERT_EQ(f.count, 2);
  EXPECT_FLOAT_EQ(f.planes[0].p.d, -10.f);
  EXPECT_FLOAT_EQ(f.planes[1].p.z, -1.f);
  EXPECT_EQ(f.planes[1].code, 7u);
}

TEST(frustum_test, clipping) {
  const frustum f = view_frustum();
  frustum_poly in{{-1, -1, 50, 1}, {1, -1, 50, 1}, {0, 1, 50, 1}}, out;
  const frustum_poly original = in;
  frustum_poly* r = f.clip_poly(in, out, 3);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*r)[i].x, original[i].x);
    EXPECT_EQ((*r)[i].y, original[i].y);
    EXPECT_EQ((*r)[i].z, original[i].z);
  }

  in = {{-1, -1, -50, 1}, {1, -1, -50, 1}, {0, 1, -50, 1}};
  EXPECT_EQ(f.clip_poly(in, out, 3), nullptr);

  // Across the right plane x = z: the triangle loses its corner beyond it.
  in = {{0, 0, 50, 1}, {80, 0, 50, 1}, {0, 10, 50, 1}};
  r = f.clip_poly(in, out, 3);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->size(), 4u);
  for (const _vector& p : *r) EXPECT_TRUE(inside_view(p.x, p.y, p.z, 1e-3f)) << p.x << " " << p.y;

  frustum none;
  in = {{0, 0, -50, 1}, {1, 0, -50, 1}, {0, 1, -50, 1}};
  EXPECT_EQ(none.clip_poly(in, out, 3), &in);

  // Double precision against the matrix gives the same answers.
  in = {{-1, -1, 50, 1}, {1, -1, 50, 1}, {0, 1, 50, 1}};
  r = f.clip_poly_fp64(view_projection(), in, out, 3);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*r)[i].x, original[i].x);
  in = {{0, 0, 50, 1}, {80, 0, 50, 1}, {0, 10, 50, 1}};
  r = f.clip_poly_fp64(view_projection(), in, out, 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size(), 4u);
  in = {{-1, -1, -50, 1}, {1, -1, -50, 1}, {0, 1, -50, 1}};
  EXPECT_EQ(f.clip_poly_fp64(view_projection(), in, out, 3), nullptr);
}

TEST(frustum_test, oriented_boxes_on_the_fast_frustum) {
  const frustum f = view_frustum();
  _matrix<float> place = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 50, 1}}};
  uint32_t mask = 0x3F;
  EXPECT_EQ(f.test_overlap_obb(box(-1, -1, -1, 1, 1, 1), mask, place), 2u);
  place.row[3] = {0, 0, -50, 1};
  mask = 0x3F;
  EXPECT_EQ(f.test_overlap_obb(box(-1, -1, -1, 1, 1, 1), mask, place), 0u);
  place.row[3] = {50, 0, 50, 1};
  mask = 0x3F;
  EXPECT_EQ(f.test_overlap_sphere_obb(box(-1, -1, -1, 1, 1, 1), {50, 0, 50, 2}, mask, place), 1u);
}

}  // namespace
