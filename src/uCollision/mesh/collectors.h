// Face collectors: gather the triangles of a collision mesh before a model copies them (trimodel.h).
//
// `collector_normal` keeps up to 65,535 vertices and faces in 16-bit vectors. Its plain adds append three new
// vertices per face; its packed adds weld each corner to the first earlier vertex closer than eps on every axis, found
// by scanning all vertices. An add that does not fit fails, leaves the collector as it was, and marks the collector
// overflowed: from then on it hands out no faces (`gett` is null), so a model built from it fails.
//
// `uspatial::collector_packed<X, Y, Z>` welds through a grid of (X + 1) x (Y + 1) x (Z + 1) cells over a box: a vertex
// is looked up only in its own cell, and each new vertex is also listed in the neighbouring cells it would reach when
// moved by the spill distance `eps`, so near-duplicates just across a cell border are still found from above. Cell N
// of an axis takes the box's far face and everything outside the box. Small grids keep every cell's list; large grids
// keep only the lists of cells in use, so their memory follows the mesh. The caller appends faces to `faces` itself.
//
// A collector is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "uCollision/mesh/trimodel.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/math/frustum.h"

class collector_normal {
 public:
  collector_normal() = default;
  virtual ~collector_normal() = default;
  collector_normal(const collector_normal&) = delete;
  collector_normal& operator=(const collector_normal&) = delete;

  // The adds return false when the vertices or the face do not fit; nothing is then added.
  virtual bool add_face(float* p0, float* p1, float* p2, uint16_t a, uint16_t b);
  virtual bool add_face_d(float* p0, float* p1, float* p2, uint32_t data);
  virtual bool add_face_packed(float* p0, float* p1, float* p2, uint16_t a, uint16_t b, float eps);
  virtual bool add_face_packed_d(float* p0, float* p1, float* p2, uint32_t data, float eps);
  // Removes later faces with the same data word and the same three vertices in any order; the last face moves into a
  // removed one's place.
  virtual void remove_duplicate_t();
  // out[3i + e] = the last other face that shares edge e of face i (0: i0-i1, 1: i1-i2, 2: i2-i0), else
  // 0xFFFFFFFF; only the first n entries of out are written.
  virtual void calculate_adjacency(uint32_t* out, size_t n);
  virtual _vec3<float>* getv() { return vs.data(); }
  virtual int get_vs() { return int(vs.size()); }
  // Null once an add has overflowed the collector.
  virtual uspatial::triangle* gett() { return overflowed ? nullptr : ts.data(); }
  virtual int get_ts() { return int(ts.size()); }
  virtual void clear();

  // Index of the first vertex within eps of v on every axis, appended when there is none; 0xFFFFFFFF when it does not
  // fit.
  uint32_t vpack(const float* v, float eps);
  bool has_overflowed() const { return overflowed; }

  u_vector16<_vec3<float>> vs;
  u_vector16<uspatial::triangle> ts;

 private:
  bool add_unwelded(const float* p0, const float* p1, const float* p2, uint32_t data);
  bool add_welded(const float* p0, const float* p1, const float* p2, uint32_t data, float eps);

  bool overflowed = false;
};

namespace uspatial {

namespace detail {

using cell_list = u_vector32<uint32_t>;

// Cell lists of a grid, one per cell: every list exists from the start.
class dense_cells {
 public:
  ~dense_cells();
  bool init(uint32_t cell_count, uint32_t reserve_each);
  cell_list* find(uint32_t cell) { return &lists_[cell]; }
  cell_list* get(uint32_t cell) { return &lists_[cell]; }
  size_t lists_in_use() const;

 private:
  cell_list* lists_ = nullptr;
  uint32_t count_ = 0;
};

// Cell lists of a large grid: a hash of cell index to list, holding only the cells in use.
class hashed_cells {
 public:
  ~hashed_cells();
  bool init(uint32_t cell_count, uint32_t reserve_each);
  cell_list* find(uint32_t cell);  // null when the cell has no list
  cell_list* get(uint32_t cell);   // made when missing; null when there is no memory
  size_t lists_in_use() const { return used_; }

 private:
  struct slot {
    uint32_t key;  // cell index + 1; 0 when the slot is empty
    cell_list list;
  };
  bool grow();
  slot* slots_ = nullptr;
  uint32_t mask_ = 0;  // slot count - 1 (a power of two), or 0 before the first list
  uint32_t used_ = 0;
};

}  // namespace detail

template <uint32_t X, uint32_t Y, uint32_t Z>
class collector_packed {
 public:
  static constexpr uint32_t cell_count = (X + 1) * (Y + 1) * (Z + 1);
  using cells_type = std::conditional_t<(cell_count <= (1u << 16)), detail::dense_cells, detail::hashed_cells>;

  // Sets the box and the spill distances and reserves room; false when the room cannot be had.
  bool init(const _aabb3& box, int vert_reserve, int face_reserve);
  // Index of a vertex within eps of p on every axis in p's cell, else p appended; 0xFFFFFFFF when it does not fit.
  uint32_t vpack(const float* p, float eps);
  // The cell of a point, linear index ((x * (Y + 1)) + y) * (Z + 1) + z.
  uint32_t cell_of(const float* p) const;
  size_t cell_lists_in_use() const { return cells.lists_in_use(); }

  u_vector32<_vec3<float>> verts;
  u_vector32<triangle> faces;
  float origin[3] = {0, 0, 0};
  float size[3] = {0, 0, 0};
  cells_type cells;
  float eps[3] = {0, 0, 0};

 private:
  static uint32_t axis_cell(float p, float origin, float size, uint32_t n);
};

extern template class collector_packed<32u, 16u, 32u>;
extern template class collector_packed<5120u, 1u, 5120u>;

}  // namespace uspatial

using collector_p = uspatial::collector_packed<32u, 16u, 32u>;
using collector_p_large = uspatial::collector_packed<5120u, 1u, 5120u>;

collector_normal* collector_create();
void collector_destroy(collector_normal** slot);
// Null when the collector or its reserved room cannot be allocated.
collector_p* collector_p_create(const _aabb3& box, int verts, int faces);
void collector_p_destroy(collector_p** slot);
collector_p_large* collector_p_create_large(const _aabb3& box, int verts, int faces);
void collector_p_destroy_large(void** slot);
