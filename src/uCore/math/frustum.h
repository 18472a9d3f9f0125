// Frustums: convex volumes bounded by up to 16 planes, and the tests of points, rays, spheres and boxes against them.
//
// A frustum is built from a view-projection matrix (cameras, shadow volumes), from a polygon seen from an eye point
// (portals, picking cones) or from given planes. Plane normals point out of the volume: a point p is inside a plane
// when n . p + d <= 0. Tests answer 0 (outside), 1 (intersecting) or 2 (wholly inside); the masked forms take a plane
// mask with bit i set while plane i still has to be tested and clear the bits of the planes the object lies wholly
// inside, so a hierarchy of tests skips the planes its parent already passed.
//
// `frustum` is the fast one: plane tests only, so a box near a corner of the volume may be reported as intersecting
// although it lies outside. `frustum3f_prec` also knows the volume's edges (built by `_finalize`) and answers exactly.
// A frustum is a plain value owned by whoever built it; building it is single-threaded, and a built frustum may be
// tested from any number of threads at once (the tests are const).
#pragma once

#include <cstdint>

#include "uCore/containers/u_svector.h"
#include "uCore/core/math_types.h"

// A plane: normal x, y, z and offset d.
struct alignas(16) _plane {
  float x, y, z, d;
};
using plane = _plane;

// A bounding sphere: centre and radius.
struct alignas(16) _sphere {
  float x, y, z, r;
};

// An axis-aligned box, taken as eight floats { min x, min y, min z, min w, max x, max y, max z, max w }.
struct alignas(16) _aabb3 {
  _vector min, max;
};

namespace intersection {
extern const float flt_plus_inf;
extern const _vector ps_cst_plus_inf, ps_cst_minus_inf;  // four lanes of +infinity / -infinity
extern const _vector v_plus_inf_1, v_minus_inf_1;        // four lanes of +infinity / -infinity
}  // namespace intersection

// Row c: the box's float indices of the corner farthest along the normal of a plane with corner code c, then of the
// nearest corner.
extern const uint8_t frustum_aabb_remap[8][6];

// Polygon buffers of the clippers.
using frustum_poly = u_svector<_vector, 64>;
using frustum_poly_fp64 = u_svector<_vec4<double>, 64>;

class frustum_base {
 public:
  static constexpr uint32_t max_planes = 16;

  struct fplane {
    _plane p;
    uint32_t code;  // (n.x not > 0) * 4 + (n.y not > 0) * 2 + (n.z not > 0)
    // Computes the corner code from the normal.
    void cache();
  };

  fplane planes[max_planes];
  uint16_t count = 0;

  // Appends a plane with its code; a seventeenth is ignored.
  void _add(const fplane& p);
  // Appends a plane; when 16 exist, the sixteenth is replaced.
  void _add(const plane& p);
  // The plane through three points: n = normalise((a - b) x (a - c)), d = -n . a; added as _add(plane) does.
  void _add(const _vec3<float>& a, const _vec3<float>& b, const _vec3<float>& c);
  void _add(const _vector& a, const _vector& b, const _vector& c);

  // The planes through the eye and each edge of the closed polygon, the closing edge last (at most 16).
  void do_construct_from_points(const _vec3<float>* points, uint32_t n, const _vec3<float>& eye);
  void do_construct_from_points(const _vector* points, uint32_t n, const _vector& eye);
  // Copies n (at most 16) planes, normalising each by the length of its normal.
  void do_construct_from_planes(const plane* p, uint32_t n);
  // The planes of a view-projection matrix (row vectors), for the set mask bits: 0 left, 1 right, 2 top, 3 bottom,
  // 5 far, 4 near (in that order). 0x3F gives the six planes of the view volume (depth 0 to w).
  void do_construct_from_matrix44(const _matrix<float>& m, uint32_t mask);

  // Distance of a point from plane i (positive outside).
  float distance(uint32_t i, const _vec3<float>& p) const {
    const _plane& q = planes[i].p;
    return q.x * p.x + q.y * p.y + q.z * p.z + q.d;
  }

  // Clips a convex polygon against every plane, ping-ponging between the two buffers (both are overwritten). Returns
  // the buffer holding the result, or null when a pass leaves fewer than `minimum` points; with no planes, `in`.
  frustum_poly* clip_poly(frustum_poly& in, frustum_poly& out, uint32_t minimum) const;
};

class frustum : public frustum_base {
 public:
  // Chooses the sphere test specialised for the current plane count; call after building.
  void _finalize();

  uint32_t test_overlap_sphere(const _sphere& s, uint32_t& mask) const;
  // Plane tests only, from the last plane to the first: false when the sphere lies outside some plane.
  bool test_overlap_sphere(const _sphere& s) const { return (this->*m_sphere_test)(s); }
  uint32_t test_overlap_aabb(const _aabb3& box, uint32_t& mask) const;
  // 0 or 2: the box is outside some plane, or it is not.
  uint32_t test_overlap_aabb(const _aabb3& box) const;
  uint32_t test_overlap_sphere_aabb(const _aabb3& box, const _sphere& s, uint32_t& mask) const;
  uint32_t test_overlap_point(const _vec3<float>& p) const;
  uint32_t test_overlap_ray(const _vec3<float>& origin, const _vec3<float>& direction) const;
  // Oriented boxes: the box in its own space placed by a matrix (row vectors). Plane tests of the eight corners:
  // 0 outside one plane, 2 inside all, else 1 (like the box test, conservative near corners).
  uint32_t test_overlap_obb(const _aabb3& box, uint32_t& mask, const _matrix<float>& m) const;
  uint32_t test_overlap_sphere_obb(const _aabb3& box, const _sphere& s, uint32_t& mask,
                                   const _matrix<float>& m) const;
  uint32_t __testOverlapWithBox_prec(const _vector corners[8], uint32_t& mask) const;

  // Clips in double precision against the six planes of a view-projection matrix, built as
  // do_construct_from_matrix44(m, 0x3F) would; the result is converted back into one of the buffers.
  frustum_poly* clip_poly_fp64(const _matrix<float>& m, frustum_poly& in, frustum_poly& out, uint32_t minimum) const;

 private:
  using sphere_test = bool (frustum::*)(const _sphere&) const;
  template <uint32_t N>
  bool sphere_test_n(const _sphere& s) const;
  static const sphere_test s_sphere_tests[max_planes + 1];

  sphere_test m_sphere_test = &frustum::sphere_test_n<0>;
};

class frustum3f_prec : public frustum_base {
 public:
  static constexpr uint32_t max_edges = 16;
  static constexpr uint32_t max_corners = 48;

  struct closed_edge {
    _vector a, b;
  };
  struct open_edge {
    _vector point, direction;
  };

  closed_edge closed_edges[max_edges];
  uint16_t closed_count = 0;
  open_edge open_edges[max_edges];
  uint16_t open_count = 0;
  closed_edge extra_edges[max_edges];  // emptied by _finalize, filled by nothing
  uint16_t extra_count = 0;

  // Builds the edge lists from the planes (with three or more planes; otherwise the lists stay empty).
  void _finalize();

  // Corners in the order (min x, min y, min z), (min x, min y, max z), (max x, min y, max z), (max x, min y, min z),
  // then the same four with max y. 0 outside, 1 intersecting (the mask is not used).
  uint32_t __testOverlapWithBox_prec(const _vector corners[8], uint32_t& mask) const;
  uint32_t test_overlap_aabb(const _aabb3& box, uint32_t& mask) const;
  uint32_t test_overlap_obb(const _aabb3& box, uint32_t& mask, const _matrix<float>& m) const;
  uint32_t test_overlap_sphere(const _sphere& s, uint32_t& mask) const;
  bool test_overlap_sphere(const _sphere& s) const;
  bool test_overlap_sphere_aabb(const _aabb3& box, const _sphere& s, uint32_t& mask) const;
  bool test_overlap_sphere_obb(const _aabb3& box, const _sphere& s, uint32_t& mask, const _matrix<float>& m) const;
};

// The eight corners of a box in the order the precise box test takes them, optionally placed by a matrix.
void frustum_box_corners(const _aabb3& box, _vector out[8]);
void frustum_box_corners(const _aabb3& box, const _matrix<float>& m, _vector out[8]);
