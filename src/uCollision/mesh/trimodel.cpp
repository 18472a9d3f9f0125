#include "uCollision/mesh/trimodel.h"

#include <cmath>
#include <cstring>

#include "uCollision/mesh/bbox_tree.h"
#include "uCollision/mesh/mesh_memory.h"
#include "uCore/log/log.h"

struct MODEL::build_record {
  MODEL* model;
  const float* verts;
  int vert_count;
  const uspatial::triangle* tris;
  int tri_count;
  uspatial::build_callback callback;
  void* user;
};

namespace {

// Indices inside the vertex array and distinct within each triangle, coordinates finite, at least two triangles (a
// single triangle gives no tree node). A failed check writes one log line.
bool mesh_is_sound(const _vec3<float>* verts, int vert_count, const uspatial::triangle* tris, int tri_count) {
  if (tri_count < 2) {
    log_printf("collision mesh: %d triangle(s), at least 2 are needed; the model stays empty", tri_count);
    return false;
  }
  for (int i = 0; i < vert_count; ++i) {
    if (!std::isfinite(verts[i].x) || !std::isfinite(verts[i].y) || !std::isfinite(verts[i].z)) {
      log_printf("collision mesh: vertex %d is not finite; the model stays empty", i);
      return false;
    }
  }
  const uint32_t limit = uint32_t(vert_count);
  for (int i = 0; i < tri_count; ++i) {
    const uspatial::triangle& t = tris[i];
    if (t.i0 >= limit || t.i1 >= limit || t.i2 >= limit) {
      log_printf("collision mesh: triangle %d indexes past the %d vertices; the model stays empty", i, vert_count);
      return false;
    }
    if (t.i0 == t.i1 || t.i1 == t.i2 || t.i2 == t.i0) {
      log_printf("collision mesh: triangle %d repeats a vertex; the model stays empty", i);
      return false;
    }
  }
  return true;
}

}  // namespace

MODEL::MODEL() = default;

MODEL::~MODEL() {
  wait_for_build();
  state.store(1, std::memory_order_relaxed);
  release_mesh();
}

void MODEL::release_mesh() {
  mesh_memory::unmake(tree);
  tree = nullptr;
  mesh_memory::release(tris);
  mesh_memory::release(verts);
  tris = nullptr;
  verts = nullptr;
  tri_count = 0;
  vert_count = 0;
}

void MODEL::wait_for_build() {
  while (pending.load(std::memory_order_acquire)) {
    // The build thread holds the lock for the whole build; between `build` and its taking the lock, spin politely.
    lock.lock();
    lock.unlock();
    if (pending.load(std::memory_order_acquire)) threading::yield(0);
  }
}

bool MODEL::built() {
  wait_for_build();
  return tree != nullptr;
}

int MODEL::get_v_count() {
  wait_for_build();
  return vert_count;
}
int MODEL::get_t_count() {
  wait_for_build();
  return tri_count;
}
_vec3<float>* MODEL::get_verts() {
  wait_for_build();
  return verts;
}
uspatial::triangle* MODEL::get_tris() {
  wait_for_build();
  return tris;
}

int MODEL::memory_usage() {
  if (pending.load(std::memory_order_acquire)) return 0;
  int bytes = int(sizeof(MODEL));
  if (tree) {
    bytes += int(sizeof(opcode::opcode_model));
    if (tree->flat) bytes += int(sizeof(opcode::aabbno_leaf_tree) + tree->flat->get_used_bytes());
  }
  return bytes + 16 * tri_count + 12 * vert_count;
}

int MODEL::build(float* in_verts, int in_vert_count, uspatial::triangle* in_tris, int in_tri_count,
                 uspatial::build_callback callback, void* user) {
  if (in_vert_count < 0 || in_tri_count < 0 || (in_vert_count > 0 && !in_verts) || (in_tri_count > 0 && !in_tris)) {
    log_printf("collision mesh: build refused (%d vertices at %p, %d triangles at %p)", in_vert_count,
               static_cast<void*>(in_verts), in_tri_count, static_cast<void*>(in_tris));
    return -1;
  }
  // A model built before is emptied and built anew.
  wait_for_build();
  release_mesh();

  build_record record{this, in_verts, in_vert_count, in_tris, in_tri_count, callback, user};
  state.store(1, std::memory_order_relaxed);
  pending.store(true, std::memory_order_release);
  if (!threading::spawn(0, threading::thread_entry(&MODEL::build_thread), "collision-base-construction",
                        threading::spawn_stack_size, &record)) {
    log_printf("collision mesh: the build thread could not be started; the model stays empty");
    state.store(0, std::memory_order_release);
    pending.store(false, std::memory_order_release);
    return -1;
  }
  // The record lives on this stack: wait until the build thread has made its copies.
  while (state.load(std::memory_order_acquire) == 1) threading::yield(0);
  return state.load(std::memory_order_acquire);
}

void MODEL::build_thread(void* argument) {
  const build_record record = *static_cast<const build_record*>(argument);  // the caller's copy goes soon
  MODEL* m = record.model;
  m->lock.lock();

  bool ok = true;
  m->vert_count = record.vert_count;
  m->tri_count = record.tri_count;
  if (record.vert_count > 0) {
    m->verts = static_cast<_vec3<float>*>(
        mesh_memory::alloc(size_t(record.vert_count) * sizeof(_vec3<float>), 8, "trimesh::verts"));
    if (m->verts) std::memcpy(m->verts, record.verts, size_t(record.vert_count) * sizeof(_vec3<float>));
    ok = m->verts != nullptr;
  }
  if (ok && record.tri_count > 0) {
    m->tris = static_cast<uspatial::triangle*>(
        mesh_memory::alloc(size_t(record.tri_count) * sizeof(uspatial::triangle), 16, "trimesh::tris"));
    if (m->tris) std::memcpy(m->tris, record.tris, size_t(record.tri_count) * sizeof(uspatial::triangle));
    ok = m->tris != nullptr;
  }
  if (ok && record.callback) record.callback(m->verts, m->vert_count, m->tris, m->tri_count, record.user);
  m->state.store(2, std::memory_order_release);  // from here on the caller's arrays and record are not read

  uint32_t* indices = nullptr;
  if (ok) ok = mesh_is_sound(m->verts, m->vert_count, m->tris, m->tri_count);
  if (ok) {
    indices = static_cast<uint32_t*>(mesh_memory::alloc(size_t(m->tri_count) * 3 * 4, 8, "trimesh::indices"));
    ok = indices != nullptr;
  }
  if (ok) {
    for (int i = 0; i < m->tri_count; ++i) {
      indices[3 * i + 0] = m->tris[i].i0;
      indices[3 * i + 1] = m->tris[i].i1;
      indices[3 * i + 2] = m->tris[i].i2;
    }
    opcode::OPCODECREATE create;
    create.tri_count = uint32_t(m->tri_count);
    create.vert_count = uint32_t(m->vert_count);
    create.tris = reinterpret_cast<const meshmerizer::indexed_triangle*>(indices);
    create.verts = m->verts;
    create.split_rules = opcode::split_complete | opcode::split_largest_variance | opcode::split_geom_center;
    m->tree = mesh_memory::make<opcode::opcode_model>("opcode::opcode_model");
    ok = m->tree && m->tree->build(create);
    if (!ok) log_printf("collision mesh: the tree over %d triangles could not be built", m->tri_count);
  }
  mesh_memory::release(indices);
  if (!ok) m->release_mesh();

  m->state.store(0, std::memory_order_release);
  m->lock.unlock();
  // The last touch of the model: once a waiter sees this, it may destroy the model, mutex and all.
  m->pending.store(false, std::memory_order_release);
}

MODEL* trimodel_create() { return mesh_memory::make<MODEL>("trimesh::model"); }

void trimodel_destroy(MODEL** slot) {
  if (!slot || !*slot) return;
  MODEL* m = *slot;
  *slot = nullptr;
  mesh_memory::unmake(m);
}
