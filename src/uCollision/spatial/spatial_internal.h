// Helpers shared by the database's sources: relaxed atomic access to the floats that movers and readers share, box
// arithmetic that ignores NaN, and the calling thread's record of the read locks it holds.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>

#include "uCollision/spatial/spatial_db.h"

namespace uspatial::detail {

inline float af_load(const float& f) {
  return std::atomic_ref<float>(const_cast<float&>(f)).load(std::memory_order_relaxed);
}
inline void af_store(float& f, float v) { std::atomic_ref<float>(f).store(v, std::memory_order_relaxed); }
// Lowers (raises) the stored value to v when v is smaller (larger); NaN never gets in.
inline void af_grow_min(float& f, float v) {
  std::atomic_ref<float> a(f);
  float cur = a.load(std::memory_order_relaxed);
  while (v < cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}
inline void af_grow_max(float& f, float v) {
  std::atomic_ref<float> a(f);
  float cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

inline _aabb3 empty_box() {
  _aabb3 b;
  b.min = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
  b.max = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
  return b;
}
inline void store_box(_aabb3& dst, const _aabb3& b) {
  af_store(dst.min.x, b.min.x);
  af_store(dst.min.y, b.min.y);
  af_store(dst.min.z, b.min.z);
  af_store(dst.max.x, b.max.x);
  af_store(dst.max.y, b.max.y);
  af_store(dst.max.z, b.max.z);
}
// Grows a box shared with other threads, in the order min.x, max.x, min.y, max.y, min.z, max.z.
inline void grow_box_atomic(_aabb3& dst, const _aabb3& b) {
  af_grow_min(dst.min.x, b.min.x);
  af_grow_max(dst.max.x, b.max.x);
  af_grow_min(dst.min.y, b.min.y);
  af_grow_max(dst.max.y, b.max.y);
  af_grow_min(dst.min.z, b.min.z);
  af_grow_max(dst.max.z, b.max.z);
}
// Grows a private box; NaN components are skipped.
inline void grow_box(_aabb3& dst, const _aabb3& b) {
  if (b.min.x < dst.min.x) dst.min.x = b.min.x;
  if (b.min.y < dst.min.y) dst.min.y = b.min.y;
  if (b.min.z < dst.min.z) dst.min.z = b.min.z;
  if (b.max.x > dst.max.x) dst.max.x = b.max.x;
  if (b.max.y > dst.max.y) dst.max.y = b.max.y;
  if (b.max.z > dst.max.z) dst.max.z = b.max.z;
}
inline _aabb3 sphere_box(const _sphere& s) {
  _aabb3 b;
  b.min = {s.x - s.r, s.y - s.r, s.z - s.r, 0.0f};
  b.max = {s.x + s.r, s.y + s.r, s.z + s.r, 0.0f};
  return b;
}
inline _aabb3 cube_box(const _vec3<float>& c, float h) {
  _aabb3 b;
  b.min = {c.x - h, c.y - h, c.z - h, 0.0f};
  b.max = {c.x + h, c.y + h, c.z + h, 0.0f};
  return b;
}
// Spheres that queries may match: a positive radius and a finite centre (NaN and empty spheres never match).
inline bool sphere_valid(const _sphere& s) { return s.r > 0.0f && std::isfinite(s.x + s.y + s.z); }

// Read locks of databases the calling thread holds (so that its nested queries pass a waiting writer, and a commit
// from inside a query is caught).
void reads_enter(const uSpatialDB* db);
void reads_leave(const uSpatialDB* db);
bool reads_held(const uSpatialDB* db);

}  // namespace uspatial::detail
