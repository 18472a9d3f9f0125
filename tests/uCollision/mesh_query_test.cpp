#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "uCollision/mesh/mesh_query.h"
#include "uCollision/mesh/trimodel.h"
#include "uCollision/mesh_fixture.h"

namespace {

using mesh_fixture::cross;
using mesh_fixture::dot;
using mesh_fixture::sub;

using mesh_fixture::quad_at_z;

struct owned_model {
  mesh_fixture::mesh mesh;
  MODEL* model;
  explicit owned_model(mesh_fixture::mesh m) : mesh(std::move(m)), model(mesh_fixture::build_model(mesh)) {}
  ~owned_model() { trimodel_destroy(&model); }
};

TEST(MeshQuery, RayCases) {
  owned_model quad(quad_at_z(5));
  ASSERT_TRUE(quad.model->built());
  struct ray_case {
    const char* name;
    uint32_t flags;
    _vec3<float> origin, dir;
    float range;
    size_t hits;
    float t;
  } cases[] = {
      {"front, one-sided", 1, {0.3f, -0.2f, 0}, {0, 0, 1}, 10, 1, 5},
      {"front, two-sided", 0, {0.3f, -0.2f, 0}, {0, 0, 1}, 10, 1, 5},
      {"behind, one-sided", 1, {0.3f, -0.2f, 10}, {0, 0, -1}, 10, 0, 0},
      {"behind, two-sided", 0, {0.3f, -0.2f, 10}, {0, 0, -1}, 10, 1, 5},
      {"origin on the plane", 0, {0.3f, -0.2f, 5}, {0, 0, 1}, 10, 0, 0},
      {"origin on the plane, one-sided", 1, {0.3f, -0.2f, 5}, {0, 0, 1}, 10, 0, 0},
      {"hit exactly at range", 1, {0.3f, -0.2f, 0}, {0, 0, 1}, 5, 1, 5},
      {"hit just past range", 1, {0.3f, -0.2f, -0.001f}, {0, 0, 1}, 5, 0, 0},
      {"pointing away", 0, {0.3f, -0.2f, 0}, {0, 0, -1}, 10, 0, 0},
      {"beside the quad", 0, {1.5f, 0, 0}, {0, 0, 1}, 10, 0, 0},
      {"shared edge, nearest", 4, {0.25f, 0.25f, 0}, {0, 0, 1}, 10, 1, 5},
      {"slanted", 0, {-3, 0, 0}, {0.6f, 0, 0.8f}, 10, 1, 6.25f},
  };
  uspatial::collider c;
  for (const ray_case& k : cases) {
    c.ray_flags = k.flags;
    ray_query(&c, quad.model, &k.origin, &k.dir, k.range);
    ASSERT_EQ(c.hits.size(), k.hits) << k.name;
    if (!k.hits) continue;
    const mesh_hit& h = c.hits[0];
    EXPECT_NEAR(h.t, k.t, 1e-5f) << k.name;
    EXPECT_GT(h.t, 0.0f) << k.name;
    EXPECT_EQ(h.data, 10u + h.tri) << k.name;
    const uspatial::triangle& t = quad.mesh.tris[h.tri];
    EXPECT_EQ(h.corners[0].x, quad.mesh.verts[t.i0].x) << k.name;
    EXPECT_EQ(h.corners[2].y, quad.mesh.verts[t.i2].y) << k.name;
    // The hit point from the barycentric weights lies on the ray.
    const _vec3<float>& p0 = h.corners[0];
    const _vec3<float> e1 = sub(h.corners[1], p0), e2 = sub(h.corners[2], p0);
    const _vec3<float> at{p0.x + h.u * e1.x + h.v * e2.x, p0.y + h.u * e1.y + h.v * e2.y,
                          p0.z + h.u * e1.z + h.v * e2.z};
    EXPECT_NEAR(at.x, k.origin.x + h.t * k.dir.x, 1e-4f) << k.name;
    EXPECT_NEAR(at.z, k.origin.z + h.t * k.dir.z, 1e-4f) << k.name;
  }
  // The shared diagonal in all-hits mode gives one or both triangles.
  c.ray_flags = 0;
  const _vec3<float> o{0.25f, 0.25f, 0}, d{0, 0, 1};
  ray_query(&c, quad.model, &o, &d, 10);
  EXPECT_GE(c.hits.size(), 1u);
  EXPECT_LE(c.hits.size(), 2u);
}

// Stacked quads along one ray: all-hits finds every layer, nearest keeps the closest, first-hit stops at one.
TEST(MeshQuery, ModesOnStackedLayers) {
  mesh_fixture::mesh m;
  for (int layer = 0; layer < 12; ++layer) {
    const mesh_fixture::mesh q = quad_at_z(float(3 + layer * 2 % 11));
    const uint32_t base = uint32_t(m.verts.size());
    m.verts.insert(m.verts.end(), q.verts.begin(), q.verts.end());
    for (uspatial::triangle t : q.tris) {
      t.i0 += base, t.i1 += base, t.i2 += base;
      t.data = uint32_t(m.tris.size());
      m.tris.push_back(t);
    }
  }
  owned_model model(std::move(m));
  const _vec3<float> o{0.4f, -0.3f, 0}, d{0, 0, 1};
  uspatial::collider c;
  c.ray_flags = 1;
  ray_query(&c, model.model, &o, &d, 100);
  ASSERT_EQ(c.hits.size(), 12u);  // past the four inline entries
  EXPECT_FALSE(c.hits.is_inline());
  float nearest = 1e9f;
  for (const mesh_hit& h : c.hits) nearest = std::min(nearest, h.t);

  c.ray_flags = 1 | 4;
  ray_query(&c, model.model, &o, &d, 100);
  ASSERT_EQ(c.hits.size(), 1u);
  EXPECT_EQ(c.hits[0].t, nearest);
  EXPECT_TRUE(c.hits.is_inline());  // cleared back to the inline storage

  for (uint32_t flags : {1u | 2u, 1u | 2u | 4u, 2u}) {
    c.ray_flags = flags;
    ray_query(&c, model.model, &o, &d, 100);
    ASSERT_EQ(c.hits.size(), 1u) << flags;
  }
}

TEST(MeshQuery, BoxCases) {
  mesh_fixture::mesh m;
  // A triangle with a corner exactly on the box corner (1, 1, 1), a long thin diagonal one, and one far away.
  m.verts = {{1, 1, 1}, {3, 4, 5}, {4, 2, 6},  {0, 0, 20}, {10, 0, 20}, {10, 10, 20},
             {50, 50, 50}, {51, 50, 50}, {50, 51, 50}};
  m.tris = {{0, 1, 2, 1}, {3, 4, 5, 2}, {6, 7, 8, 3}};
  owned_model model(std::move(m));
  ASSERT_TRUE(model.model->built());
  struct box_case {
    const char* name;
    _vec3<float> centre, half;
    std::vector<uint32_t> coarse, exact;
  } cases[] = {
      {"touching a corner", {0, 0, 0}, {1, 1, 1}, {0}, {0}},
      {"just short of the corner", {0, 0, 0}, {0.999f, 1, 1}, {}, {}},
      {"near the long diagonal, outside", {2, 4, 20}, {0.5f, 0.5f, 0.5f}, {1}, {}},
      {"on the long diagonal", {5, 4.5f, 20}, {0.5f, 0.5f, 0.5f}, {1}, {1}},
      {"above the plane", {5, 2, 21}, {0.5f, 0.5f, 0.5f}, {}, {}},
      {"around everything", {25, 25, 25}, {30, 30, 30}, {0, 1, 2}, {0, 1, 2}},
  };
  uspatial::collider c;
  for (const box_case& k : cases) {
    for (uint32_t flags : {0u, uint32_t(uspatial::box_exact)}) {
      c.box_flags = flags;
      box_query(&c, model.model, &k.centre, &k.half);
      std::vector<uint32_t> got;
      for (const mesh_hit& h : c.hits) {
        got.push_back(h.tri);
        EXPECT_EQ(h.data, h.tri + 1) << k.name;
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, flags ? k.exact : k.coarse) << k.name << (flags ? " exact" : " coarse");
    }
  }
  c.box_flags = uspatial::box_first_hit | uspatial::box_exact;
  const _vec3<float> centre{25, 25, 25}, half{30, 30, 30};
  box_query(&c, model.model, &centre, &half);
  EXPECT_EQ(c.hits.size(), 1u);
}

// ---- brute-force references on random meshes ----

bool box_triangle(const _vec3<float>& centre, const _vec3<float>& half, _vec3<float> a, _vec3<float> b,
                  _vec3<float> c, bool exact) {
  a = sub(a, centre), b = sub(b, centre), c = sub(c, centre);
  const float h[3] = {half.x, half.y, half.z};
  const _vec3<float> v[3] = {a, b, c};
  auto comp = [](const _vec3<float>& p, int i) { return i == 0 ? p.x : (i == 1 ? p.y : p.z); };
  auto overlaps = [&](const _vec3<float>& axis, float r) {
    const float p0 = dot(v[0], axis), p1 = dot(v[1], axis), p2 = dot(v[2], axis);
    return !(std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r);
  };
  for (int i = 0; i < 3; ++i) {
    const float lo = std::min({comp(a, i), comp(b, i), comp(c, i)});
    const float hi = std::max({comp(a, i), comp(b, i), comp(c, i)});
    if (lo > h[i] || hi < -h[i]) return false;
  }
  const _vec3<float> n = cross(sub(b, a), sub(c, b));
  const float r = std::fabs(n.x) * h[0] + std::fabs(n.y) * h[1] + std::fabs(n.z) * h[2];
  const float d = dot(n, a);
  if (d > r || d < -r) return false;
  if (!exact) return true;
  const _vec3<float> edges[3] = {sub(b, a), sub(c, b), sub(a, c)};
  for (const _vec3<float>& e : edges) {
    const _vec3<float> axes[3] = {{0, -e.z, e.y}, {e.z, 0, -e.x}, {-e.y, e.x, 0}};
    for (const _vec3<float>& ax : axes)
      if (!overlaps(ax, std::fabs(ax.x) * h[0] + std::fabs(ax.y) * h[1] + std::fabs(ax.z) * h[2])) return false;
  }
  return true;
}

_vec3<float> unit(std::mt19937& rng) {
  std::normal_distribution<float> g;
  for (;;) {
    const _vec3<float> v{g(rng), g(rng), g(rng)};
    const float l = std::sqrt(dot(v, v));
    if (l > 1e-3f) return {v.x / l, v.y / l, v.z / l};
  }
}

TEST(MeshQuery, RaysMatchBruteForce) {
  owned_model model(mesh_fixture::random_mesh(3000, 77));
  ASSERT_TRUE(model.model->built());
  const auto& verts = model.mesh.verts;
  const auto& tris = model.mesh.tris;
  std::mt19937 rng(78);
  std::uniform_real_distribution<float> pos(-12, 12), range(1, 40);
  uspatial::collider c;
  size_t total_hits = 0;
  for (int r = 0; r < 400; ++r) {
    const _vec3<float> o{pos(rng), pos(rng), pos(rng)};
    const _vec3<float> d = r % 17 == 0 ? _vec3<float>{0, 0, r % 2 ? 1.0f : -1.0f} : unit(rng);
    const float len = range(rng);
    for (bool one_sided : {false, true}) {
      std::vector<uint32_t> expected;
      float nearest = INFINITY;
      for (uint32_t i = 0; i < tris.size(); ++i) {
        const mesh_fixture::ray_hit h = mesh_fixture::ray_triangle(o, d, verts[tris[i].i0], verts[tris[i].i1],
                                                                   verts[tris[i].i2], len, one_sided);
        if (!h.hit) continue;
        expected.push_back(i);
        nearest = std::min(nearest, h.t);
      }
      total_hits += expected.size();
      c.ray_flags = one_sided ? 1u : 0u;
      ray_query(&c, model.model, &o, &d, len);
      std::vector<uint32_t> got;
      for (const mesh_hit& h : c.hits) got.push_back(h.tri);
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expected) << "ray " << r << " one-sided " << one_sided;

      c.ray_flags |= 4u;
      ray_query(&c, model.model, &o, &d, len);
      ASSERT_EQ(c.hits.size(), expected.empty() ? 0u : 1u) << "ray " << r;
      if (!expected.empty()) {
        ASSERT_EQ(c.hits[0].t, nearest) << "ray " << r;
      }

      c.ray_flags |= 2u;
      ray_query(&c, model.model, &o, &d, len);
      ASSERT_EQ(c.hits.size(), expected.empty() ? 0u : 1u) << "ray " << r;
      if (!expected.empty()) {
        ASSERT_TRUE(std::binary_search(expected.begin(), expected.end(), c.hits[0].tri)) << "ray " << r;
      }
    }
  }
  EXPECT_GT(total_hits, 100u);  // the rays are not all misses
}

TEST(MeshQuery, BoxesMatchBruteForce) {
  owned_model model(mesh_fixture::random_mesh(2000, 91));
  const auto& verts = model.mesh.verts;
  const auto& tris = model.mesh.tris;
  std::mt19937 rng(92);
  std::uniform_real_distribution<float> pos(-12, 12), size(0.05f, 3);
  uspatial::collider c;
  size_t coarse_only = 0;
  for (int b = 0; b < 300; ++b) {
    const _vec3<float> centre{pos(rng), pos(rng), pos(rng)}, half{size(rng), size(rng), size(rng)};
    std::vector<uint32_t> expected[2];
    for (int exact = 0; exact < 2; ++exact)
      for (uint32_t i = 0; i < tris.size(); ++i)
        if (box_triangle(centre, half, verts[tris[i].i0], verts[tris[i].i1], verts[tris[i].i2], exact))
          expected[exact].push_back(i);
    coarse_only += expected[0].size() - expected[1].size();
    for (int exact = 0; exact < 2; ++exact) {
      c.box_flags = exact ? uint32_t(uspatial::box_exact) : 0u;
      box_query(&c, model.model, &centre, &half);
      std::vector<uint32_t> got;
      for (const mesh_hit& h : c.hits) got.push_back(h.tri);
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expected[exact]) << "box " << b << " exact " << exact;
    }
  }
  EXPECT_GT(coarse_only, 0u);
}

// Several threads query one ready model at once, each with its own collider, and agree with a single thread.
TEST(MeshQuery, ConcurrentQueriesAgree) {
  owned_model model(mesh_fixture::random_mesh(5000, 5));
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> pos(-12, 12);
  std::vector<std::pair<_vec3<float>, _vec3<float>>> rays;
  for (int i = 0; i < 300; ++i) rays.push_back({{pos(rng), pos(rng), pos(rng)}, unit(rng)});
  std::vector<float> single(rays.size(), -1);
  uspatial::collider c;
  c.ray_flags = 4;
  for (size_t i = 0; i < rays.size(); ++i) {
    ray_query(&c, model.model, &rays[i].first, &rays[i].second, 30);
    if (!c.hits.empty()) single[i] = c.hits[0].t;
  }
  std::vector<std::vector<float>> results(4, std::vector<float>(rays.size(), -1));
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      uspatial::collider own;
      own.ray_flags = 4;
      for (size_t i = 0; i < rays.size(); ++i) {
        ray_query(&own, model.model, &rays[i].first, &rays[i].second, 30);
        if (!own.hits.empty()) results[k][i] = own.hits[0].t;
      }
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(results[k], single) << k;
}

}  // namespace
