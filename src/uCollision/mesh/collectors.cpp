#include "uCollision/mesh/collectors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "uCollision/mesh/mesh_memory.h"
#include "uCore/log/log.h"

// ---- collector_normal ----

namespace {

bool close(const _vec3<float>& w, const float* v, float eps) {
  return std::fabs(w.x - v[0]) < eps && std::fabs(w.y - v[1]) < eps && std::fabs(w.z - v[2]) < eps;
}

void sorted3(const uspatial::triangle& t, uint32_t out[3]) {
  out[0] = t.i0;
  out[1] = t.i1;
  out[2] = t.i2;
  std::sort(out, out + 3);
}

}  // namespace

bool collector_normal::add_face(float* p0, float* p1, float* p2, uint16_t a, uint16_t b) {
  return add_unwelded(p0, p1, p2, uspatial::make_data_word(a, b));
}

bool collector_normal::add_face_d(float* p0, float* p1, float* p2, uint32_t data) {
  return add_unwelded(p0, p1, p2, data);
}

bool collector_normal::add_face_packed(float* p0, float* p1, float* p2, uint16_t a, uint16_t b, float eps) {
  return add_welded(p0, p1, p2, uspatial::make_data_word(a, b), eps);
}

bool collector_normal::add_face_packed_d(float* p0, float* p1, float* p2, uint32_t data, float eps) {
  return add_welded(p0, p1, p2, data, eps);
}

bool collector_normal::add_unwelded(const float* p0, const float* p1, const float* p2, uint32_t data) {
  const size_t n = vs.size();
  if (n + 3 > decltype(vs)::maximum || !vs.try_reserve(n + 3) || !ts.try_reserve(ts.size() + 1)) {
    overflowed = true;
    return false;
  }
  vs.push_back({p0[0], p0[1], p0[2]});
  vs.push_back({p1[0], p1[1], p1[2]});
  vs.push_back({p2[0], p2[1], p2[2]});
  ts.push_back({uint32_t(n), uint32_t(n + 1), uint32_t(n + 2), data});
  return true;
}

bool collector_normal::add_welded(const float* p0, const float* p1, const float* p2, uint32_t data, float eps) {
  const size_t n = vs.size();
  if (ts.try_reserve(ts.size() + 1)) {
    const uint32_t i0 = vpack(p0, eps);
    const uint32_t i1 = i0 != 0xFFFFFFFFu ? vpack(p1, eps) : 0xFFFFFFFFu;
    const uint32_t i2 = i1 != 0xFFFFFFFFu ? vpack(p2, eps) : 0xFFFFFFFFu;
    if (i2 != 0xFFFFFFFFu) {
      ts.push_back({i0, i1, i2, data});
      return true;
    }
  }
  vs.resize(n);  // drops the corners this call appended
  overflowed = true;
  return false;
}

uint32_t collector_normal::vpack(const float* v, float eps) {
  const size_t n = vs.size();
  for (size_t i = 0; i < n; ++i)
    if (close(vs[i], v, eps)) return uint32_t(i);
  if (!vs.push_back({v[0], v[1], v[2]})) return 0xFFFFFFFFu;
  return uint32_t(n);
}

void collector_normal::remove_duplicate_t() {
  for (size_t i = 0; i < ts.size(); ++i) {
    uint32_t a[3];
    sorted3(ts[i], a);
    size_t j = i + 1;
    while (j < ts.size()) {
      uint32_t b[3];
      sorted3(ts[j], b);
      if (ts[j].data == ts[i].data && a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) {
        ts.erase_fast(j);  // the last face moves here and is compared next
      } else {
        ++j;
      }
    }
  }
}

void collector_normal::calculate_adjacency(uint32_t* out, size_t n) {
  if (!out) return;
  std::fill(out, out + n, 0xFFFFFFFFu);
  const uint32_t faces = uint32_t(ts.size());
  if (faces < 2) return;

  // Every edge once, sorted by its endpoints; the neighbour over an edge is the largest other face sharing it.
  struct edge {
    uint32_t lo, hi, face, e;
  };
  u_vector32<edge> edges;
  if (edges.reserve(size_t{faces} * 3)) {
    for (uint32_t i = 0; i < faces; ++i) {
      const uint32_t v[3] = {ts[i].i0, ts[i].i1, ts[i].i2};
      for (uint32_t e = 0; e < 3; ++e) {
        const uint32_t p = v[e], q = v[(e + 1) % 3];
        edges.push_back({std::min(p, q), std::max(p, q), i, e});
      }
    }
    std::sort(edges.begin(), edges.end(), [](const edge& x, const edge& y) {
      if (x.lo != y.lo) return x.lo < y.lo;
      if (x.hi != y.hi) return x.hi < y.hi;
      return x.face < y.face;
    });
    for (size_t g = 0; g < edges.size();) {
      size_t end = g + 1;
      while (end < edges.size() && edges[end].lo == edges[g].lo && edges[end].hi == edges[g].hi) ++end;
      const uint32_t largest = edges[end - 1].face;
      uint32_t below = 0xFFFFFFFFu;  // the largest face other than `largest`
      for (size_t k = end - 1; k-- > g;)
        if (edges[k].face != largest) {
          below = edges[k].face;
          break;
        }
      for (size_t k = g; k < end; ++k) {
        const size_t slot = size_t{edges[k].face} * 3 + edges[k].e;
        if (slot < n) out[slot] = edges[k].face != largest ? largest : below;
      }
      g = end;
    }
    return;
  }

  // No memory for the edge list: compare every pair.
  for (uint32_t i = 0; i < faces; ++i) {
    const uint32_t a[3] = {ts[i].i0, ts[i].i1, ts[i].i2};
    for (uint32_t j = 0; j < faces; ++j) {
      if (j == i) continue;
      const uint32_t b[3] = {ts[j].i0, ts[j].i1, ts[j].i2};
      for (uint32_t e = 0; e < 3; ++e) {
        const uint32_t p = a[e], q = a[(e + 1) % 3];
        for (uint32_t f = 0; f < 3; ++f) {
          const uint32_t r = b[f], s = b[(f + 1) % 3];
          if ((p == r && q == s) || (p == s && q == r)) {
            if (size_t{i} * 3 + e < n) out[size_t{i} * 3 + e] = j;
            break;
          }
        }
      }
    }
  }
}

void collector_normal::clear() {
  vs.release();
  ts.release();
  overflowed = false;
}

collector_normal* collector_create() { return mesh_memory::make<collector_normal>("collector_normal"); }

void collector_destroy(collector_normal** slot) {
  if (!slot || !*slot) return;
  collector_normal* c = *slot;
  *slot = nullptr;
  mesh_memory::unmake(c);
}

// ---- cell lists ----

namespace uspatial {
namespace detail {

dense_cells::~dense_cells() {
  for (uint32_t i = 0; i < count_; ++i) lists_[i].~cell_list();
  mesh_memory::release(lists_);
}

bool dense_cells::init(uint32_t cell_count, uint32_t reserve_each) {
  if (!lists_) {
    lists_ = static_cast<cell_list*>(mesh_memory::alloc(size_t{cell_count} * sizeof(cell_list), 8, "collector::cells"));
    if (!lists_) return false;
    for (uint32_t i = 0; i < cell_count; ++i) ::new (static_cast<void*>(lists_ + i)) cell_list();
    count_ = cell_count;
  }
  if (reserve_each)
    for (uint32_t i = 0; i < count_; ++i)
      if (!lists_[i].reserve(reserve_each)) return false;
  return true;
}

size_t dense_cells::lists_in_use() const {
  size_t n = 0;
  for (uint32_t i = 0; i < count_; ++i) n += lists_[i].empty() ? 0 : 1;
  return n;
}

namespace {
uint32_t mix(uint32_t k) {
  k ^= k >> 16;
  k *= 0x85EBCA6Bu;
  k ^= k >> 13;
  k *= 0xC2B2AE35u;
  k ^= k >> 16;
  return k;
}
}  // namespace

hashed_cells::~hashed_cells() {
  if (!slots_) return;
  for (uint32_t i = 0; i <= mask_; ++i)
    if (slots_[i].key) slots_[i].list.~cell_list();
  mesh_memory::release(slots_);
}

bool hashed_cells::init(uint32_t, uint32_t) {
  // A large grid would reserve nothing per cell: its per-cell share of the vertices rounds down to 0.
  return true;
}

cell_list* hashed_cells::find(uint32_t cell) {
  if (!slots_) return nullptr;
  const uint32_t key = cell + 1;
  for (uint32_t i = mix(key) & mask_;; i = (i + 1) & mask_) {
    if (slots_[i].key == key) return &slots_[i].list;
    if (!slots_[i].key) return nullptr;
  }
}

bool hashed_cells::grow() {
  const uint32_t old_count = slots_ ? mask_ + 1 : 0;
  const uint32_t count = old_count ? old_count * 2 : 64;
  auto* fresh = static_cast<slot*>(mesh_memory::alloc(size_t{count} * sizeof(slot), 8, "collector::cell_hash"));
  if (!fresh) return false;
  for (uint32_t i = 0; i < count; ++i) fresh[i].key = 0;
  const uint32_t mask = count - 1;
  for (uint32_t i = 0; i < old_count; ++i) {
    if (!slots_[i].key) continue;
    uint32_t j = mix(slots_[i].key) & mask;
    while (fresh[j].key) j = (j + 1) & mask;
    fresh[j].key = slots_[i].key;
    ::new (static_cast<void*>(&fresh[j].list)) cell_list(std::move(slots_[i].list));
    slots_[i].list.~cell_list();
  }
  mesh_memory::release(slots_);
  slots_ = fresh;
  mask_ = mask;
  return true;
}

cell_list* hashed_cells::get(uint32_t cell) {
  if (cell_list* found = find(cell)) return found;
  if ((!slots_ || (used_ + 1) * 2 > mask_ + 1) && !grow()) return nullptr;
  const uint32_t key = cell + 1;
  uint32_t i = mix(key) & mask_;
  while (slots_[i].key) i = (i + 1) & mask_;
  slots_[i].key = key;
  ::new (static_cast<void*>(&slots_[i].list)) cell_list();
  ++used_;
  return &slots_[i].list;
}

}  // namespace detail

// ---- collector_packed ----

template <uint32_t X, uint32_t Y, uint32_t Z>
uint32_t collector_packed<X, Y, Z>::axis_cell(float p, float o, float s, uint32_t n) {
  const float f = (p - o) * float(n) / s;
  if (!(f >= 0.0f) || f >= float(n)) return n;  // outside the box (or its far face, or not a number): cell n
  return uint32_t(f);
}

template <uint32_t X, uint32_t Y, uint32_t Z>
uint32_t collector_packed<X, Y, Z>::cell_of(const float* p) const {
  const uint32_t cx = axis_cell(p[0], origin[0], size[0], X);
  const uint32_t cy = axis_cell(p[1], origin[1], size[1], Y);
  const uint32_t cz = axis_cell(p[2], origin[2], size[2], Z);
  return (cx * (Y + 1) + cy) * (Z + 1) + cz;
}

template <uint32_t X, uint32_t Y, uint32_t Z>
bool collector_packed<X, Y, Z>::init(const _aabb3& box, int vert_reserve, int face_reserve) {
  origin[0] = box.min.x;
  origin[1] = box.min.y;
  origin[2] = box.min.z;
  size[0] = box.max.x - box.min.x;
  size[1] = box.max.y - box.min.y;
  size[2] = box.max.z - box.min.z;
  const uint32_t n[3] = {X, Y, Z};
  for (int a = 0; a < 3; ++a) eps[a] = std::min(size[a] / (2.0f * float(n[a])), 0.001f);
  const uint32_t vr = vert_reserve > 0 ? uint32_t(vert_reserve) : 0u;
  const uint32_t fr = face_reserve > 0 ? uint32_t(face_reserve) : 0u;
  if (vr && !verts.reserve(vr)) return false;
  if (fr && !faces.reserve(fr)) return false;
  return cells.init(cell_count, vr / (2 * cell_count));
}

template <uint32_t X, uint32_t Y, uint32_t Z>
uint32_t collector_packed<X, Y, Z>::vpack(const float* p, float tolerance) {
  const uint32_t home = cell_of(p);
  if (detail::cell_list* list = cells.find(home)) {
    for (size_t i = 0; i < list->size(); ++i) {
      const uint32_t index = (*list)[i];
      const _vec3<float>& w = verts[index];
      if (std::fabs(w.x - p[0]) < tolerance && std::fabs(w.y - p[1]) < tolerance &&
          std::fabs(w.z - p[2]) < tolerance) {
        if (i > 0) std::swap((*list)[i], (*list)[i - 1]);  // found again sooner next time
        return index;
      }
    }
  }
  const uint32_t index = uint32_t(verts.size());
  if (!verts.push_back({p[0], p[1], p[2]})) return 0xFFFFFFFFu;

  // The new vertex goes into its cell and into every other cell it reaches when moved by +eps on any axes.
  const uint32_t cx[2] = {axis_cell(p[0], origin[0], size[0], X), axis_cell(p[0] + eps[0], origin[0], size[0], X)};
  const uint32_t cy[2] = {axis_cell(p[1], origin[1], size[1], Y), axis_cell(p[1] + eps[1], origin[1], size[1], Y)};
  const uint32_t cz[2] = {axis_cell(p[2], origin[2], size[2], Z), axis_cell(p[2] + eps[2], origin[2], size[2], Z)};
  uint32_t done[8];
  uint32_t done_count = 0;
  for (uint32_t m = 0; m < 8; ++m) {
    const uint32_t cell = (cx[m & 1] * (Y + 1) + cy[(m >> 1) & 1]) * (Z + 1) + cz[(m >> 2) & 1];
    if (std::find(done, done + done_count, cell) != done + done_count) continue;
    done[done_count++] = cell;
    detail::cell_list* list = cells.get(cell);
    if (!list || !list->push_back(index)) {
      // Only welding suffers: a later near-duplicate may become a vertex of its own.
      log_printf("collision collector: no memory for a welding cell; vertex %u stays unlisted there", index);
    }
  }
  return index;
}

template class collector_packed<32u, 16u, 32u>;
template class collector_packed<5120u, 1u, 5120u>;

}  // namespace uspatial

collector_p* collector_p_create(const _aabb3& box, int verts, int faces) {
  collector_p* c = mesh_memory::make<collector_p>("collector_packed");
  if (c && !c->init(box, verts, faces)) {
    log_printf("collision collector: no memory for %d vertices and %d faces", verts, faces);
    mesh_memory::unmake(c);
    c = nullptr;
  }
  return c;
}

void collector_p_destroy(collector_p** slot) {
  if (!slot || !*slot) return;
  collector_p* c = *slot;
  *slot = nullptr;
  mesh_memory::unmake(c);
}

collector_p_large* collector_p_create_large(const _aabb3& box, int verts, int faces) {
  void* storage = std::calloc(1, sizeof(collector_p_large));
  if (!storage) return nullptr;
  auto* c = ::new (storage) collector_p_large();
  if (!c->init(box, verts, faces)) {
    log_printf("collision collector: no memory for %d vertices and %d faces", verts, faces);
    c->~collector_p_large();
    std::free(storage);
    return nullptr;
  }
  return c;
}

void collector_p_destroy_large(void** slot) {
  if (!slot || !*slot) return;
  auto* c = static_cast<collector_p_large*>(*slot);
  *slot = nullptr;
  c->~collector_p_large();
  std::free(c);
}
