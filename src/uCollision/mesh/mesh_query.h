// Ray and box tests against a collision mesh model (trimodel.h).
//
// `ray_query` and `box_query` walk the model's flat bounding-box tree and leave the triangles they hit in the caller's
// `uspatial::collider`, which is cleared at the start of every query. The collider's flags choose the variant: for
// rays one-sided (back faces culled), stop at the first hit, keep only the nearest hit; for boxes the exact
// triangle-box test (else a coarse test of the triangle's box and plane only) and stop at the first hit. Each
// combination is its own instantiation of the walk, so the inner loops test no flags. Hits come in walk order (the
// upper side of a node before the lower, depth first); the all-hits modes do not sort them.
//
// A query on a model whose build is still running waits for it; a model that was never built or whose build failed
// answers no hits. Any number of threads may query one model at once, each with its own collider.
#pragma once

#include <cstdint>

#include "uCollision/mesh/trimodel.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/core/math_types.h"

struct mesh_hit {
  _vec3<float> corners[3];  // the triangle's vertices in its order
  uint32_t tri;
  uint32_t data;
  float t;     // ray tests: distance along the ray
  float u, v;  // ray tests: weights of the second and third corner at the hit point
};

namespace uspatial {

enum collider_flags : uint32_t {
  ray_one_sided = 1,
  ray_first_hit = 2,
  ray_nearest = 4,
  box_first_hit = 2,
  box_exact = 8,
};

struct collider {
  uint32_t ray_flags = 0;
  uint32_t box_flags = 0;
  u_hvector<mesh_hit, 4> hits;  // at most 65,535; further hits of an all-hits query are dropped
};

}  // namespace uspatial

// `dir` is a unit vector; hits beyond `range` along it are not reported.
void ray_query(uspatial::collider* c, MODEL* m, const _vec3<float>* origin, const _vec3<float>* dir, float range);
// The box is center +- half.
void box_query(uspatial::collider* c, MODEL* m, const _vec3<float>* center, const _vec3<float>* half);
