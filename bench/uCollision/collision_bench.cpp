// Collision meshes against the plain alternatives: tree-walked nearest-hit rays vs a loop over every triangle, the
// tree build vs sorting the same centres, and grid welding vs the plain collector's scan.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench_compare.h"
#include "uCollision/mesh/bbox_tree.h"
#include "uCollision/mesh/collectors.h"
#include "uCollision/mesh/mesh_query.h"
#include "uCollision/mesh/trimodel.h"

namespace {

struct mesh {
  std::vector<_vec3<float>> verts;
  std::vector<uspatial::triangle> tris;
};

// Small triangles scattered through a cube of side 200.
mesh random_mesh(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-100, 100), off(-1.5f, 1.5f);
  mesh m;
  m.verts.reserve(n * 3);
  m.tris.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const float cx = pos(rng), cy = pos(rng), cz = pos(rng);
    const uint32_t b = uint32_t(m.verts.size());
    for (int k = 0; k < 3; ++k) m.verts.push_back({cx + off(rng), cy + off(rng), cz + off(rng)});
    m.tris.push_back({b, b + 1, b + 2, i});
  }
  return m;
}

_vec3<float> sub(const _vec3<float>& a, const _vec3<float>& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(const _vec3<float>& a, const _vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
_vec3<float> cross(const _vec3<float>& a, const _vec3<float>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The same two-sided ray-triangle test the query uses, over every triangle.
float brute_nearest(const mesh& m, const _vec3<float>& o, const _vec3<float>& d, float range) {
  float best = -1;
  for (const uspatial::triangle& t : m.tris) {
    const _vec3<float>&p0 = m.verts[t.i0], &p1 = m.verts[t.i1], &p2 = m.verts[t.i2];
    const _vec3<float> e1 = sub(p1, p0), e2 = sub(p2, p0), s = sub(o, p0);
    const _vec3<float> P = cross(d, e2);
    const float det = dot(e1, P);
    if (det > -1.1920929e-7f && det < 1.1920929e-7f) continue;
    const float inv = 1.0f / det;
    const float u = dot(s, P) * inv;
    if (u < 0 || u > 1) continue;
    const _vec3<float> Q = cross(s, e1);
    const float v = dot(d, Q) * inv;
    if (v < 0 || u + v > 1) continue;
    const float tt = dot(e2, Q) * inv;
    if (tt <= 0 || tt > range) continue;
    range = tt;
    best = tt;
  }
  return best;
}

void BM_ray_nearest_100k(benchmark::State& state) {
  mesh m = random_mesh(100000, 1);
  MODEL* model = trimodel_create();
  model->build(&m.verts[0].x, int(m.verts.size()), m.tris.data(), int(m.tris.size()), nullptr, nullptr);
  model->wait_for_build();
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> pos(-100, 100);
  std::normal_distribution<float> g;
  std::vector<std::pair<_vec3<float>, _vec3<float>>> rays;
  for (int i = 0; i < 64; ++i) {
    _vec3<float> d{g(rng), g(rng), g(rng)};
    const float l = std::sqrt(dot(d, d));
    rays.push_back({{pos(rng), pos(rng), pos(rng)}, {d.x / l, d.y / l, d.z / l}});
  }
  uspatial::collider c;
  c.ray_flags = uspatial::ray_nearest;
  float sink = 0;
  bench::compare_items(
      state, int64_t(rays.size()),
      [&] {
        for (const auto& r : rays) {
          ray_query(&c, model, &r.first, &r.second, 400);
          if (!c.hits.empty()) sink += c.hits[0].t;
        }
      },
      [&] {
        for (const auto& r : rays) sink += brute_nearest(m, r.first, r.second, 400);
      });
  benchmark::DoNotOptimize(sink);
  trimodel_destroy(&model);
}
BENCHMARK(BM_ray_nearest_100k)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_tree_build_100k(benchmark::State& state) {
  const mesh m = random_mesh(100000, 3);
  std::vector<meshmerizer::indexed_triangle> tris;
  for (const auto& t : m.tris) tris.push_back({{t.i0, t.i1, t.i2}});
  std::vector<float> centres(tris.size());
  bool ok = true;
  bench::compare_items(
      state, int64_t(tris.size()),
      [&] {
        opcode::opcode_model model;
        opcode::OPCODECREATE create;
        create.tri_count = uint32_t(tris.size());
        create.vert_count = uint32_t(m.verts.size());
        create.tris = tris.data();
        create.verts = m.verts.data();
        create.split_rules = 0x45;
        ok &= model.build(create);
      },
      [&] {
        // The least any top-down build does: order the centres along one axis once.
        for (size_t i = 0; i < tris.size(); ++i)
          centres[i] = m.verts[tris[i].v[0]].x + m.verts[tris[i].v[1]].x + m.verts[tris[i].v[2]].x;
        std::sort(centres.begin(), centres.end());
      });
  if (!ok) state.SkipWithError("tree build failed");
  benchmark::DoNotOptimize(centres.data());
}
BENCHMARK(BM_tree_build_100k)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_weld_20k(benchmark::State& state) {
  // 10,000 lattice points, each given twice with jitter well inside eps, shuffled: 20,000 vertices to weld.
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> jitter(-0.0002f, 0.0002f);
  std::vector<_vec3<float>> points;
  for (int i = 0; i < 100; ++i)
    for (int k = 0; k < 100; ++k)
      for (int twice = 0; twice < 2; ++twice)
        points.push_back({i * 0.75f + jitter(rng), 1.0f + jitter(rng), k * 0.75f + jitter(rng)});
  std::shuffle(points.begin(), points.end(), rng);
  _aabb3 box{};
  box.min = {-1, 0, -1, 0};
  box.max = {76, 2, 76, 0};
  size_t sink = 0;
  bench::compare_items(
      state, int64_t(points.size()),
      [&] {
        collector_p* c = collector_p_create(box, int(points.size()), 0);
        for (const auto& p : points) sink += c->vpack(&p.x, 0.001f);
        sink += c->verts.size();
        collector_p_destroy(&c);
      },
      [&] {
        collector_normal* c = collector_create();
        for (const auto& p : points) sink += c->vpack(&p.x, 0.001f);
        sink += size_t(c->get_vs());
        collector_destroy(&c);
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_weld_20k)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
