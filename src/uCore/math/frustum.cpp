#include "uCore/math/frustum.h"

#include <cmath>
#include <limits>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace intersection {
constexpr float inf = std::numeric_limits<float>::infinity();
const float flt_plus_inf = inf;
const _vector ps_cst_plus_inf{inf, inf, inf, inf};
const _vector ps_cst_minus_inf{-inf, -inf, -inf, -inf};
const _vector v_plus_inf_1{inf, inf, inf, inf};
const _vector v_minus_inf_1{-inf, -inf, -inf, -inf};
}  // namespace intersection

const uint8_t frustum_aabb_remap[8][6] = {
    {4, 5, 6, 0, 1, 2}, {4, 5, 2, 0, 1, 6}, {4, 1, 6, 0, 5, 2}, {4, 1, 2, 0, 5, 6},
    {0, 5, 6, 4, 1, 2}, {0, 5, 2, 4, 1, 6}, {0, 1, 6, 4, 5, 2}, {0, 1, 2, 4, 5, 6},
};

namespace {

constexpr float point_tolerance = 0.001f;
constexpr float ray_epsilon = 1e-7f;

struct v3 {
  float x, y, z;
};
inline v3 mk(const _vector& v) { return {v.x, v.y, v.z}; }
inline v3 mk(const _vec3<float>& v) { return {v.x, v.y, v.z}; }
inline v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline v3 operator*(v3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline v3 normal(const _plane& p) { return {p.x, p.y, p.z}; }
inline float dist(const _plane& p, v3 q) { return p.x * q.x + p.y * q.y + p.z * q.z + p.d; }
inline _vector vec(v3 a) { return {a.x, a.y, a.z, 1.f}; }

// 1 / sqrt(x): the hardware estimate refined by one Newton step.
inline float refined_rsqrt(float x) {
#if defined(__SSE__)
  const float r0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
#else
  const float r0 = 1.f / std::sqrt(x);
#endif
  return r0 * (3.f - r0 * r0 * x) * 0.5f;
}

// Box corner i of the eight floats { min x, y, z, w, max x, y, z, w }.
inline float box_float(const _aabb3& box, uint32_t i) {
  const float* f = &box.min.x;
  return i < 4 ? f[i] : (&box.max.x)[i - 4];
}

// The farthest (most outside) and nearest corner of a box for a plane.
inline v3 far_corner(const _aabb3& box, uint32_t code) {
  const uint8_t* r = frustum_aabb_remap[code];
  return {box_float(box, r[0]), box_float(box, r[1]), box_float(box, r[2])};
}
inline v3 near_corner(const _aabb3& box, uint32_t code) {
  const uint8_t* r = frustum_aabb_remap[code];
  return {box_float(box, r[3]), box_float(box, r[4]), box_float(box, r[5])};
}

// A column of a row-vector matrix as a plane.
template <class T>
inline _vec4<T> column(const _matrix<float>& m, int c) {
  auto at = [&](int r) -> T {
    const float* row = &m.row[r].x;
    return static_cast<T>(row[c]);
  };
  return {at(0), at(1), at(2), at(3)};
}

// The matrix planes for the set mask bits, in the order left, right, top, bottom, far, near.
template <class T, class F>
void matrix_planes(const _matrix<float>& m, uint32_t mask, F&& emit) {
  const _vec4<T> c1 = column<T>(m, 0), c2 = column<T>(m, 1), c3 = column<T>(m, 2), c4 = column<T>(m, 3);
  auto neg_sum = [](const _vec4<T>& a, const _vec4<T>& b, T s) {
    return _vec4<T>{-(a.x + s * b.x), -(a.y + s * b.y), -(a.z + s * b.z), -(a.w + s * b.w)};
  };
  if (mask & 0x01) emit(neg_sum(c4, c1, T(1)));
  if (mask & 0x02) emit(neg_sum(c4, c1, T(-1)));
  if (mask & 0x04) emit(neg_sum(c4, c2, T(-1)));
  if (mask & 0x08) emit(neg_sum(c4, c2, T(1)));
  if (mask & 0x20) emit(neg_sum(c4, c3, T(-1)));
  if (mask & 0x10) emit(_vec4<T>{-c3.x, -c3.y, -c3.z, -c3.w});
}

template <class P>
bool degenerate_edge(const P& a, const P& b) {
  using T = decltype(a.x);
  const T t = static_cast<T>(point_tolerance);
  return !(std::abs(a.x - b.x) >= t || std::abs(a.y - b.y) >= t || std::abs(a.z - b.z) >= t);
}

// One clipping pass of the polygon `in` against plane (nx, ny, nz, d) into `out`.
template <class T, class P, class Buf>
void clip_pass(const Buf& in, Buf& out, const _vec4<T>& pl) {
  out.clear();
  const size_t n = in.size();
  auto d = [&](const P& p) { return pl.x * p.x + pl.y * p.y + pl.z * p.z + pl.w; };
  for (size_t k = 0; k < n; ++k) {
    const P& a = in[k];
    const P& b = in[(k + 1) % n];  // the first point closes the polygon
    if (degenerate_edge(a, b)) continue;
    const T da = d(a), db = d(b);
    if (da < 0) out.push_back(a);
    if ((da < 0) != (db < 0)) {
      const T denom = pl.x * (b.x - a.x) + pl.y * (b.y - a.y) + pl.z * (b.z - a.z);
      if (denom != 0) {
        const T s = -da / denom;
        out.push_back(P{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s, a.w + (b.w - a.w) * s});
      }
    }
  }
}

}  // namespace

// ---- building ----

void frustum_base::fplane::cache() {
  code = (p.x > 0.f ? 0u : 4u) + (p.y > 0.f ? 0u : 2u) + (p.z > 0.f ? 0u : 1u);
}

void frustum_base::_add(const fplane& p) {
  if (count >= max_planes) return;
  planes[count] = p;
  planes[count++].cache();
}

void frustum_base::_add(const plane& p) {
  const uint32_t i = count < max_planes ? count++ : max_planes - 1;
  planes[i].p = p;
  planes[i].cache();
}

void frustum_base::_add(const _vec3<float>& a, const _vec3<float>& b, const _vec3<float>& c) {
  const v3 pa = mk(a), n = cross(pa - mk(b), pa - mk(c));
  const float len2 = dot(n, n);
  const v3 u = n * (len2 > 0.f ? refined_rsqrt(len2) : 0.f);  // three points on a line give the null plane
  _add(plane{u.x, u.y, u.z, -dot(u, pa)});
}

void frustum_base::_add(const _vector& a, const _vector& b, const _vector& c) {
  _add(_vec3<float>{a.x, a.y, a.z}, _vec3<float>{b.x, b.y, b.z}, _vec3<float>{c.x, c.y, c.z});
}

void frustum_base::do_construct_from_points(const _vec3<float>* points, uint32_t n, const _vec3<float>& eye) {
  count = 0;
  if (n == 0) return;  // no polygon: no planes
  for (uint32_t k = 0; k + 1 < n; ++k) _add(eye, points[k], points[k + 1]);
  _add(eye, points[n - 1], points[0]);
}

void frustum_base::do_construct_from_points(const _vector* points, uint32_t n, const _vector& eye) {
  count = 0;
  if (n == 0) return;
  for (uint32_t k = 0; k + 1 < n; ++k) _add(eye, points[k], points[k + 1]);
  _add(eye, points[n - 1], points[0]);
}

void frustum_base::do_construct_from_planes(const plane* p, uint32_t n) {
  count = 0;
  if (n > max_planes) n = max_planes;
  for (uint32_t i = 0; i < n; ++i) {
    const float len = std::sqrt(p[i].x * p[i].x + p[i].y * p[i].y + p[i].z * p[i].z);
    const float s = len > 0.f ? 1.f / len : 0.f;
    planes[i].p = plane{p[i].x * s, p[i].y * s, p[i].z * s, p[i].d * s};
    planes[i].cache();
  }
  count = static_cast<uint16_t>(n);
}

void frustum_base::do_construct_from_matrix44(const _matrix<float>& m, uint32_t mask) {
  count = 0;
  matrix_planes<float>(m, mask, [&](const _vec4<float>& c) {
    const float len2 = c.x * c.x + c.y * c.y + c.z * c.z;
    const float r = len2 > 0.f ? refined_rsqrt(len2) : 0.f;
    _add(plane{c.x * r, c.y * r, c.z * r, c.w * r});
  });
}

// ---- clipping ----

frustum_poly* frustum_base::clip_poly(frustum_poly& in, frustum_poly& out, uint32_t minimum) const {
  frustum_poly* src = &in;
  frustum_poly* dst = &out;
  for (uint32_t i = 0; i < count; ++i) {
    const _plane& p = planes[i].p;
    clip_pass<float, _vector>(*src, *dst, _vec4<float>{p.x, p.y, p.z, p.d});
    if (dst->size() < minimum) return nullptr;
    std::swap(src, dst);
  }
  return src;
}

frustum_poly* frustum::clip_poly_fp64(const _matrix<float>& m, frustum_poly& in, frustum_poly& out,
                                      uint32_t minimum) const {
  frustum_poly_fp64 a, b;
  for (const _vector& p : in) a.push_back(_vec4<double>{p.x, p.y, p.z, p.w});
  frustum_poly_fp64* src = &a;
  frustum_poly_fp64* dst = &b;
  bool empty = false;
  matrix_planes<double>(m, 0x3F, [&](const _vec4<double>& c) {
    if (empty) return;
    const double len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    const double r = len > 0 ? 1.0 / len : 0.0;
    clip_pass<double, _vec4<double>>(*src, *dst, _vec4<double>{c.x * r, c.y * r, c.z * r, c.w * r});
    if (dst->size() < minimum) empty = true;
    std::swap(src, dst);
  });
  if (empty) return nullptr;
  out.clear();
  for (const _vec4<double>& p : *src)
    out.push_back(_vector{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                          static_cast<float>(p.w)});
  return &out;
}

// ---- frustum ----

template <uint32_t N>
bool frustum::sphere_test_n(const _sphere& s) const {
  const v3 c{s.x, s.y, s.z};
  if constexpr (N > 0) {
    if (dist(planes[N - 1].p, c) > s.r) return false;
    return sphere_test_n<N - 1>(s);
  }
  return true;
}

const frustum::sphere_test frustum::s_sphere_tests[max_planes + 1] = {
    &frustum::sphere_test_n<0>,  &frustum::sphere_test_n<1>,  &frustum::sphere_test_n<2>,  &frustum::sphere_test_n<3>,
    &frustum::sphere_test_n<4>,  &frustum::sphere_test_n<5>,  &frustum::sphere_test_n<6>,  &frustum::sphere_test_n<7>,
    &frustum::sphere_test_n<8>,  &frustum::sphere_test_n<9>,  &frustum::sphere_test_n<10>, &frustum::sphere_test_n<11>,
    &frustum::sphere_test_n<12>, &frustum::sphere_test_n<13>, &frustum::sphere_test_n<14>, &frustum::sphere_test_n<15>,
    &frustum::sphere_test_n<16>,
};

void frustum::_finalize() { m_sphere_test = s_sphere_tests[count <= max_planes ? count : max_planes]; }

uint32_t frustum::test_overlap_sphere(const _sphere& s, uint32_t& mask) const {
  const v3 c{s.x, s.y, s.z};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bit = 1u << i;
    if (!(mask & bit)) continue;
    const float d = dist(planes[i].p, c);
    if (d > s.r) {
      mask = 0;
      return 0;
    }
    if (std::abs(d) >= s.r) mask &= ~bit;
  }
  return mask ? 1 : 2;
}

uint32_t frustum::test_overlap_aabb(const _aabb3& box, uint32_t& mask) const {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bit = 1u << i;
    if (!(mask & bit)) continue;
    const fplane& p = planes[i];
    if (dist(p.p, near_corner(box, p.code)) > 0.f) {
      mask = 0;
      return 0;
    }
    if (!(dist(p.p, far_corner(box, p.code)) > 0.f)) mask &= ~bit;
  }
  return mask ? 1 : 2;
}

uint32_t frustum::test_overlap_aabb(const _aabb3& box) const {
  for (uint32_t i = 0; i < count; ++i)
    if (dist(planes[i].p, near_corner(box, planes[i].code)) > 0.f) return 0;
  return 2;
}

uint32_t frustum::test_overlap_sphere_aabb(const _aabb3& box, const _sphere& s, uint32_t& mask) const {
  const v3 c{s.x, s.y, s.z};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bit = 1u << i;
    if (!(mask & bit)) continue;
    const fplane& p = planes[i];
    const float d = dist(p.p, c);
    if (d > s.r) {
      mask = 0;
      return 0;
    }
    if (std::abs(d) >= s.r) {
      mask &= ~bit;
      continue;
    }
    if (dist(p.p, near_corner(box, p.code)) > 0.f) {
      mask = 0;
      return 0;
    }
    if (!(dist(p.p, far_corner(box, p.code)) > 0.f)) mask &= ~bit;
  }
  return mask ? 1 : 2;
}

uint32_t frustum::test_overlap_point(const _vec3<float>& p) const {
  for (uint32_t i = 0; i < count; ++i)
    if (distance(i, p) > point_tolerance) return 0;
  return 2;
}

uint32_t frustum::test_overlap_ray(const _vec3<float>& origin, const _vec3<float>& direction) const {
  const v3 o = mk(origin), dir = mk(direction);
  for (uint32_t i = 0; i < count; ++i) {
    const _plane& p = planes[i].p;
    const float nd = dot(normal(p), dir);
    if (!(std::abs(nd) >= ray_epsilon)) continue;
    const float t = -dist(p, o) / nd;
    if (!(t > 0.f || std::abs(t) < ray_epsilon)) continue;
    const v3 hit = o + dir * t;
    bool inside = true;
    for (uint32_t j = 0; j < count && inside; ++j) inside = dist(planes[j].p, hit) <= point_tolerance;
    if (inside) return 2;
  }
  return 0;
}

uint32_t frustum::__testOverlapWithBox_prec(const _vector corners[8], uint32_t& mask) const {
  bool all_inside = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bit = 1u << i;
    if (!(mask & bit)) continue;
    uint32_t outside = 0;
    for (uint32_t k = 0; k < 8; ++k) outside += dist(planes[i].p, mk(corners[k])) > 0.f;
    if (outside == 8) {
      mask = 0;
      return 0;
    }
    if (outside == 0)
      mask &= ~bit;
    else
      all_inside = false;
  }
  return all_inside ? 2 : 1;
}

uint32_t frustum::test_overlap_obb(const _aabb3& box, uint32_t& mask, const _matrix<float>& m) const {
  _vector corners[8];
  frustum_box_corners(box, m, corners);
  return __testOverlapWithBox_prec(corners, mask);
}

uint32_t frustum::test_overlap_sphere_obb(const _aabb3& box, const _sphere& s, uint32_t& mask,
                                          const _matrix<float>& m) const {
  if (test_overlap_sphere(s, mask) == 0) return 0;
  return test_overlap_obb(box, mask, m);
}

// ---- box corners ----

void frustum_box_corners(const _aabb3& b, _vector out[8]) {
  const float x0 = b.min.x, y0 = b.min.y, z0 = b.min.z, x1 = b.max.x, y1 = b.max.y, z1 = b.max.z;
  out[0] = {x0, y0, z0, 1.f};
  out[1] = {x0, y0, z1, 1.f};
  out[2] = {x1, y0, z1, 1.f};
  out[3] = {x1, y0, z0, 1.f};
  out[4] = {x0, y1, z0, 1.f};
  out[5] = {x0, y1, z1, 1.f};
  out[6] = {x1, y1, z1, 1.f};
  out[7] = {x1, y1, z0, 1.f};
}

void frustum_box_corners(const _aabb3& b, const _matrix<float>& m, _vector out[8]) {
  frustum_box_corners(b, out);
  for (uint32_t k = 0; k < 8; ++k) {
    const _vector p = out[k];
    const _vec4<float>* r = m.row;
    out[k] = {p.x * r[0].x + p.y * r[1].x + p.z * r[2].x + r[3].x, p.x * r[0].y + p.y * r[1].y + p.z * r[2].y + r[3].y,
              p.x * r[0].z + p.y * r[1].z + p.z * r[2].z + r[3].z, 1.f};
  }
}

// ---- frustum3f_prec ----

namespace {

bool inside_all(const frustum_base& f, v3 p, uint32_t skip_a = ~0u, uint32_t skip_b = ~0u) {
  for (uint32_t i = 0; i < f.count; ++i) {
    if (i == skip_a || i == skip_b) continue;
    if (dist(f.planes[i].p, p) > point_tolerance) return false;
  }
  return true;
}

// Squared distance from p to the segment a..b, or to the ray from a along d when `ray`.
float dist2_to_edge(v3 p, v3 a, v3 d, bool ray) {
  const float len2 = dot(d, d);
  float t = len2 > 0.f ? dot(p - a, d) / len2 : 0.f;
  if (t < 0.f) t = 0.f;
  if (!ray && t > 1.f) t = 1.f;
  const v3 q = a + d * t - p;
  return dot(q, q);
}

}  // namespace

void frustum3f_prec::_finalize() {
  closed_count = open_count = extra_count = 0;
  if (count < 3) return;

  v3 corners[max_corners];
  uint32_t ncorners = 0;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = i + 1; j < count; ++j)
      for (uint32_t k = j + 1; k < count && ncorners < max_corners; ++k) {
        const v3 n1 = normal(planes[i].p), n2 = normal(planes[j].p), n3 = normal(planes[k].p);
        const v3 c23 = cross(n2, n3), c31 = cross(n3, n1), c12 = cross(n1, n2);
        const float det = dot(n1, c23);
        if (!(std::abs(det) >= point_tolerance) || !std::isfinite(det)) continue;
        const v3 p = (c23 * planes[i].p.d + c31 * planes[j].p.d + c12 * planes[k].p.d) * (-1.f / det);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        bool known = false;
        for (uint32_t c = 0; c < ncorners && !known; ++c)
          known = std::abs(corners[c].x - p.x) < point_tolerance && std::abs(corners[c].y - p.y) < point_tolerance &&
                  std::abs(corners[c].z - p.z) < point_tolerance;
        if (!known && inside_all(*this, p)) corners[ncorners++] = p;
      }

  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = i + 1; j < count; ++j) {
      uint32_t on[2];
      uint32_t non = 0;
      for (uint32_t c = 0; c < ncorners && non <= 2; ++c)
        if (std::abs(dist(planes[i].p, corners[c])) < point_tolerance &&
            std::abs(dist(planes[j].p, corners[c])) < point_tolerance) {
          if (non < 2) on[non] = c;
          ++non;
        }
      if (non == 2) {
        if (closed_count < max_edges) closed_edges[closed_count++] = {vec(corners[on[0]]), vec(corners[on[1]])};
      } else if (non == 1) {
        const v3 c = corners[on[0]];
        v3 d = cross(normal(planes[i].p), normal(planes[j].p));
        if (dot(d, c) < 0.f) d = d * -1.f;
        // The edge runs along the line on the side that stays inside the other planes; the turn above can only guess
        // it (a corner at the origin has no direction to turn from), so both sides are tried.
        for (int side = 0; side < 2; ++side, d = d * -1.f) {
          if (inside_all(*this, c + d * 4.f, i, j)) {
            if (open_count < max_edges) open_edges[open_count++] = {vec(c), _vector{d.x, d.y, d.z, 0.f}};
            break;
          }
        }
      }
    }
}

uint32_t frustum3f_prec::__testOverlapWithBox_prec(const _vector corners[8], uint32_t&) const {
  // 1. corners outside each plane
  uint32_t inside_none = 0;  // bit k: corner k is outside some plane
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t outside = 0;
    for (uint32_t k = 0; k < 8; ++k)
      if (dist(planes[i].p, mk(corners[k])) > 0.f) outside |= 1u << k;
    if (outside == 0xFF) return 0;
    inside_none |= outside;
  }
  // 2. a corner inside the volume
  if (inside_none != 0xFF) return 1;

  // 3. the box's faces; a frustum edge crossing a face inside the other faces
  static constexpr uint8_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                          {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  v3 centre{0.f, 0.f, 0.f};
  for (uint32_t k = 0; k < 8; ++k) centre = centre + mk(corners[k]) * 0.125f;
  _plane face[6];
  bool usable[6];
  for (uint32_t f = 0; f < 6; ++f) {
    const v3 a = mk(corners[faces[f][0]]), b = mk(corners[faces[f][1]]), c = mk(corners[faces[f][2]]),
             e = mk(corners[faces[f][3]]);
    v3 n = cross(c - a, e - b);  // the diagonals: robust for any quad
    const float len2 = dot(n, n);
    usable[f] = len2 > 0.f && std::isfinite(len2);
    if (!usable[f]) {
      face[f] = {0.f, 0.f, 0.f, 0.f};
      continue;
    }
    n = n * (1.f / std::sqrt(len2));
    const v3 mid = (a + b + c + e) * 0.25f;
    if (dot(n, centre - mid) > 0.f) n = n * -1.f;
    face[f] = {n.x, n.y, n.z, -dot(n, mid)};
  }
  auto inside_box = [&](v3 p, uint32_t skip) {
    for (uint32_t f = 0; f < 6; ++f)
      if (f != skip && usable[f] && dist(face[f], p) > point_tolerance) return false;
    return true;
  };
  auto edge_crosses_box = [&](v3 a, v3 d, bool ray) {
    for (uint32_t f = 0; f < 6; ++f) {
      if (!usable[f]) continue;
      const float nd = dot(normal(face[f]), d);
      if (nd == 0.f) continue;
      const float t = -dist(face[f], a) / nd;
      if (t < 0.f || (!ray && t > 1.f)) continue;
      if (inside_box(a + d * t, f)) return true;
    }
    return false;
  };
  for (uint32_t e = 0; e < closed_count; ++e) {
    const v3 a = mk(closed_edges[e].a);
    if (edge_crosses_box(a, mk(closed_edges[e].b) - a, false)) return 1;
  }
  for (uint32_t e = 0; e < open_count; ++e)
    if (edge_crosses_box(mk(open_edges[e].point), mk(open_edges[e].direction), true)) return 1;
  // A volume lying wholly inside the box crosses none of its faces: its corners tell.
  for (uint32_t e = 0; e < closed_count; ++e)
    if (inside_box(mk(closed_edges[e].a), ~0u)) return 1;
  for (uint32_t e = 0; e < open_count; ++e)
    if (inside_box(mk(open_edges[e].point), ~0u)) return 1;

  // 4. a box edge crossing a frustum plane inside the other planes
  static constexpr uint8_t edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                           {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& ed : edges) {
    const v3 a = mk(corners[ed[0]]), b = mk(corners[ed[1]]);
    for (uint32_t i = 0; i < count; ++i) {
      const float da = dist(planes[i].p, a), db = dist(planes[i].p, b);
      if ((da > 0.f) == (db > 0.f) || da == db) continue;
      const v3 p = a + (b - a) * (da / (da - db));
      if (inside_all(*this, p, i)) return 1;
    }
  }
  return 0;
}

uint32_t frustum3f_prec::test_overlap_aabb(const _aabb3& box, uint32_t& mask) const {
  _vector corners[8];
  frustum_box_corners(box, corners);
  return __testOverlapWithBox_prec(corners, mask);
}

uint32_t frustum3f_prec::test_overlap_obb(const _aabb3& box, uint32_t& mask, const _matrix<float>& m) const {
  _vector corners[8];
  frustum_box_corners(box, m, corners);
  return __testOverlapWithBox_prec(corners, mask);
}

uint32_t frustum3f_prec::test_overlap_sphere(const _sphere& s, uint32_t&) const {
  const v3 c{s.x, s.y, s.z};
  for (uint32_t i = 0; i < count; ++i)
    if (dist(planes[i].p, c) >= s.r) return 0;
  const float r2 = s.r * s.r;
  for (uint32_t e = 0; e < closed_count; ++e) {
    const v3 a = mk(closed_edges[e].a);
    if (dist2_to_edge(c, a, mk(closed_edges[e].b) - a, false) <= r2) return 1;
  }
  for (uint32_t e = 0; e < open_count; ++e)
    if (dist2_to_edge(c, mk(open_edges[e].point), mk(open_edges[e].direction), true) <= r2) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    const float d = dist(planes[i].p, c);
    if (d < point_tolerance) continue;
    const v3 projected = c - normal(planes[i].p) * d;
    if (!inside_all(*this, projected, i)) return 0;
  }
  return 1;
}

bool frustum3f_prec::test_overlap_sphere(const _sphere& s) const {
  uint32_t mask = ~0u;
  return test_overlap_sphere(s, mask) != 0;
}

bool frustum3f_prec::test_overlap_sphere_aabb(const _aabb3& box, const _sphere& s, uint32_t& mask) const {
  return test_overlap_aabb(box, mask) != 0 && test_overlap_sphere(s, mask) != 0;
}

bool frustum3f_prec::test_overlap_sphere_obb(const _aabb3& box, const _sphere& s, uint32_t& mask,
                                             const _matrix<float>& m) const {
  return test_overlap_obb(box, mask, m) != 0 && test_overlap_sphere(s, mask) != 0;
}
