#include "uCore/math/obb.h"

#include <cmath>

namespace intersection {
namespace {

// A box in the world: centre, unit axes and half lengths.
struct world_box {
  float c[3];
  float a[3][3];
  float h[3];
};

world_box carry(const _aabb3& box, const _matrix<float>& m) {
  world_box w;
  const float lc[3] = {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                       (box.min.z + box.max.z) * 0.5f};
  const float le[3] = {(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                       (box.max.z - box.min.z) * 0.5f};
  for (int k = 0; k < 3; ++k) {
    const float* col[4] = {&m.row[0].x, &m.row[1].x, &m.row[2].x, &m.row[3].x};
    w.c[k] = lc[0] * col[0][k] + lc[1] * col[1][k] + lc[2] * col[2][k] + col[3][k];
  }
  for (int i = 0; i < 3; ++i) {
    const _vec4<float>& r = m.row[i];
    const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    // A collapsed row keeps a zero axis: the box is flat along it and its half length is 0.
    const float inv = len > 0.f ? 1.f / len : 0.f;
    w.a[i][0] = r.x * inv, w.a[i][1] = r.y * inv, w.a[i][2] = r.z * inv;
    w.h[i] = std::fabs(le[i]) * len;
  }
  return w;
}

}  // namespace

bool test_obb_obb(const _aabb3& box1, const _matrix<float>& xform1, const _aabb3& box2, const _matrix<float>& xform2) {
  const world_box a = carry(box1, xform1), b = carry(box2, xform2);
  const float d[3] = {b.c[0] - a.c[0], b.c[1] - a.c[1], b.c[2] - a.c[2]};

  // r[i][j]: cosine between a's axis i and b's axis j; t[i]: the centre difference in a's frame.
  float r[3][3], ar[3][3], t[3];
  bool parallel = false;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[i][j] = a.a[i][0] * b.a[j][0] + a.a[i][1] * b.a[j][1] + a.a[i][2] * b.a[j][2];
      ar[i][j] = std::fabs(r[i][j]);
      parallel = parallel || ar[i][j] > 0.999999f;
    }
    t[i] = d[0] * a.a[i][0] + d[1] * a.a[i][1] + d[2] * a.a[i][2];
  }

  for (int i = 0; i < 3; ++i)
    if (std::fabs(t[i]) > a.h[i] + b.h[0] * ar[i][0] + b.h[1] * ar[i][1] + b.h[2] * ar[i][2]) return false;
  for (int j = 0; j < 3; ++j) {
    // Projected directly rather than through a's frame, so that a box flattened to a plane still answers exactly.
    const float tj = d[0] * b.a[j][0] + d[1] * b.a[j][1] + d[2] * b.a[j][2];
    if (std::fabs(tj) > b.h[j] + a.h[0] * ar[0][j] + a.h[1] * ar[1][j] + a.h[2] * ar[2][j]) return false;
  }
  if (parallel) return true;

  // a_i x b_j, projected through the cosines (the usual expansion of the cross product in a's frame).
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const float ra = a.h[i1] * ar[i2][j] + a.h[i2] * ar[i1][j];
      const float rb = b.h[j1] * ar[i][j2] + b.h[j2] * ar[i][j1];
      if (std::fabs(t[i2] * r[i1][j] - t[i1] * r[i2][j]) > ra + rb) return false;
    }
  }
  return true;
}

}  // namespace intersection
