// Meshes and brute-force references shared by the collision mesh tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "uCollision/mesh/trimodel.h"

namespace mesh_fixture {

struct mesh {
  std::vector<_vec3<float>> verts;
  std::vector<uspatial::triangle> tris;
};

// n small random triangles (edge up to `size`) inside a cube of side `extent` at the origin.
inline mesh random_mesh(uint32_t n, uint32_t seed, float extent = 20.0f, float size = 2.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-extent * 0.5f, extent * 0.5f), off(-size, size);
  mesh m;
  for (uint32_t i = 0; i < n; ++i) {
    const _vec3<float> c{pos(rng), pos(rng), pos(rng)};
    const uint32_t base = uint32_t(m.verts.size());
    for (int k = 0; k < 3; ++k) m.verts.push_back({c.x + off(rng), c.y + off(rng), c.z + off(rng)});
    m.tris.push_back({base, base + 1, base + 2, 1000 + i});
  }
  return m;
}

// A quad from (-1, -1) to (1, 1) at height z: two triangles (data words 10 and 11) whose front faces rays along +z
// meet, their shared edge the diagonal x = y.
inline mesh quad_at_z(float z) {
  mesh m;
  m.verts = {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}};
  m.tris = {{0, 2, 1, 10}, {0, 3, 2, 11}};
  return m;
}

// Builds a model and waits for the tree; null when the model could not be made.
inline MODEL* build_model(mesh& m) {
  MODEL* model = trimodel_create();
  if (!model) return nullptr;
  model->build(m.verts.empty() ? nullptr : &m.verts[0].x, int(m.verts.size()), m.tris.empty() ? nullptr : m.tris.data(),
               int(m.tris.size()), nullptr, nullptr);
  model->wait_for_build();
  return model;
}

struct ray_hit {
  bool hit;
  float t;
};

inline _vec3<float> sub(const _vec3<float>& a, const _vec3<float>& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float dot(const _vec3<float>& a, const _vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline _vec3<float> cross(const _vec3<float>& a, const _vec3<float>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The ray-triangle test on its own (one-sided culls det < epsilon), for brute-force loops.
inline ray_hit ray_triangle(const _vec3<float>& o, const _vec3<float>& d, const _vec3<float>& p0,
                            const _vec3<float>& p1, const _vec3<float>& p2, float range, bool one_sided) {
  const float eps = 1.1920929e-7f;
  const _vec3<float> e1 = sub(p1, p0), e2 = sub(p2, p0), s = sub(o, p0);
  const _vec3<float> P = cross(d, e2);
  const float det = dot(e1, P);
  if (one_sided) {
    if (det < eps) return {false, 0};
    const float u = dot(s, P);
    if (u < 0 || u > det) return {false, 0};
    const _vec3<float> Q = cross(s, e1);
    const float v = dot(d, Q);
    if (v < 0 || u + v > det) return {false, 0};
    const float t = dot(e2, Q) / det;
    if (t <= 0 || t > range) return {false, 0};
    return {true, t};
  }
  if (det > -eps && det < eps) return {false, 0};
  const float inv = 1.0f / det;
  const float u = dot(s, P) * inv;
  if (u < 0 || u > 1) return {false, 0};
  const _vec3<float> Q = cross(s, e1);
  const float v = dot(d, Q) * inv;
  if (v < 0 || u + v > 1) return {false, 0};
  const float t = dot(e2, Q) * inv;
  if (t <= 0 || t > range) return {false, 0};
  return {true, t};
}

}  // namespace mesh_fixture
