// Collision mesh models: triangle meshes with a bounding-box tree, for ray and box tests (mesh_query.h).
//
// The sector server and the zone manager gather a level's polygons with a face collector (collectors.h), create a
// model, `build` it from the collector's arrays and destroy the collector: the model keeps its own copies. `build`
// copies the mesh and builds the tree (bbox_tree.h) on a thread of its own, "collision-base-construction"; it returns
// as soon as the copies are made. A query or the destructor that meets a build still running waits for it.
//
// A build that fails (no memory, indices at or beyond the vertex count, repeated indices in a triangle, coordinates
// that are not finite, fewer than two triangles) leaves the model ready without a mesh; it then answers no hits, like
// a model that was never built. A ready model is read-only and may be queried by any number of threads at once; the
// owner builds and destroys it from one thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/core/math_types.h"
#include "uCore/threading/threading.h"

namespace opcode {
class opcode_model;
}

namespace uspatial {

// Three vertex indices and the data word handed back with every hit.
struct alignas(16) triangle {
  uint32_t i0, i1, i2;
  uint32_t data;
};

// a in bits 0 to 13, b in bits 14 to 29.
constexpr uint32_t make_data_word(uint16_t a, uint16_t b) { return (uint32_t{a} & 0x3FFFu) | (uint32_t{b} << 14); }

using build_callback = void (*)(_vec3<float>* verts, int vert_count, triangle* tris, int tri_count, void* user);

class trimodel {
 public:
  virtual ~trimodel() = default;
  virtual int get_v_count() = 0;
  virtual int get_t_count() = 0;
  virtual _vec3<float>* get_verts() = 0;
  virtual triangle* get_tris() = 0;
  // Copies the mesh and starts building the tree; the callback (may be null) sees the copies on the build thread
  // before the tree is made and may change them. Returns 2 while the tree is still being built, 0 when it is done,
  // -1 when the arguments were refused at once (negative counts, a null array with a count, no thread).
  virtual int build(float* verts, int vert_count, triangle* tris, int tri_count, build_callback callback,
                    void* user) = 0;
  // 0 while a build runs.
  virtual int memory_usage() = 0;
};

}  // namespace uspatial

class MODEL final : public uspatial::trimodel {
 public:
  MODEL();
  ~MODEL() override;
  MODEL(const MODEL&) = delete;
  MODEL& operator=(const MODEL&) = delete;

  // The accessors wait for a running build; after a failed build the arrays are null and the counts 0.
  int get_v_count() override;
  int get_t_count() override;
  _vec3<float>* get_verts() override;
  uspatial::triangle* get_tris() override;
  int build(float* verts, int vert_count, uspatial::triangle* tris, int tri_count, uspatial::build_callback callback,
            void* user) override;
  int memory_usage() override;

  // Waits for a running build; true when the model then holds a tree (the build succeeded).
  bool built();
  // Returns once no build is running. Any thread.
  void wait_for_build();
  // The flat tree, or null when the model has none; call only on a ready model.
  const opcode::opcode_model* tree_model() const { return tree; }
  int state_now() const { return state.load(std::memory_order_acquire); }

 private:
  struct build_record;
  static void build_thread(void* record);
  void release_mesh();

  // "trimesh::construct": held by the build thread from before the copy until the build is over.
  threading::mutex lock{"trimesh::construct"};
  opcode::opcode_model* tree = nullptr;
  // 1 created, 2 building (copies made, tree under way), 0 ready. Written by the build thread with release order.
  std::atomic<int> state{1};
  // True from the start of `build` until the build thread is done; publishes the mesh and the tree (release) to
  // readers that see it false (acquire).
  std::atomic<bool> pending{false};
  uspatial::triangle* tris = nullptr;
  int tri_count = 0;
  _vec3<float>* verts = nullptr;
  int vert_count = 0;
};

MODEL* trimodel_create();
// Takes the model from the slot, clears the slot and destroys it (waiting for a running build); nothing when null.
void trimodel_destroy(MODEL** slot);
