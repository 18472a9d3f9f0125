// The spatial database: every object of a level that can be found by position, kept in one loose octree over a fixed
// cube of the world, and the box, ray, frustum and node queries over it.
//
// An object takes part by deriving from `uspatial::entity`, which holds its bounding sphere, its type mask and its
// place in the tree. The engine's database is `g_spatial_space`, made by `database_create` at start-up and removed by
// `database_destroy` at shutdown; the physics world and static collision forms make private ones the same way.
//
// The root cell is the cube of half-size 4096 around the origin; a node of half-size h has up to eight children of
// half-size h/2, and an entity lives in the deepest node whose half-size is still more than twice its radius (nodes of
// half-size 4 or less get no children). Its cell is loose: twice the node's half-size around the node's centre. Each
// node keeps a box around its entities' spheres and its children's boxes; queries cull whole subtrees by these boxes.
//
// Threads. Queries run on any thread, many at once, under the read lock (re-entrant per thread, so a query delegate
// may query the same database again). Changes that restructure the tree are queued (`remove`, `move`, any thread,
// also from query delegates, under the queue lock) and applied by `commit`, which takes the write lock, waiting for
// the readers inside and keeping new ones out, and then the queue lock. `insert` commits the queue and places the
// entity at once. An entity that moves but stays inside its loose cell only enlarges its node's box in place
// (compare-and-swap per component) and queues the node for a refit of its ancestors at the next commit. A query
// delegate must not commit the same database (insert, commit, destroying a bound entity, a remove or move that finds
// 128 changes waiting): that would wait for its own read lock, and is stopped by an assertion instead.
//
// Ownership. The entity's owner writes its sphere (through `set_sphere` once other threads may read it) and keeps the
// entity alive until a delayed removal has executed. Nodes come from the database's pool of 256-node blocks and go
// back to the heap only when the database dies, so a node pointer read without a lock stays safe to touch.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/containers/allocators.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/math/frustum.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

namespace uspatial {

class dbase;
class entity;

// The eight child offsets (signs of x, y, z by bits 0, 1, 2 of the child index); as four-lane vectors for the queries.
extern const float c_spatial_offset[8][3];
extern const _vector f_spatial_offset[8];

constexpr float root_half_size = 4096.0f;
constexpr float min_split_half = 4.0f;  // a node of this half-size or less gets no children

using box_cb = fastdelegate::FastDelegate<bool(entity*)>;
using ray_cb = fastdelegate::FastDelegate<bool(entity*)>;
using frustum_cb = fastdelegate::FastDelegate<void(entity**, uint32_t)>;
using nodes_cb = fastdelegate::FastDelegate<int(const _aabb3& box, uint32_t& user, entity** entities, uint32_t count)>;

// Query flags.
enum : uint32_t {
  qf_skip = 2,       // q_box: no walk; q_ray: immediate mode (with qf_ray_skip too: no walk)
  qf_ray_skip = 4,   // q_ray: with qf_skip, no walk; alone, no effect
  qf_filter = 8,     // q_frustum: test each entity (mask, sphere, size and distance) before delivery
};

struct node {
  node* parent;  // null for the root; in a free node, the next free node
  node* children[8];
  // Bounds of the entities' spheres and the children's boxes (empty: min +FLT_MAX, max -FLT_MAX). Components are
  // read and written atomically: `spatial_move` grows them without the write lock.
  _aabb3 box;
  u_hvector<entity*, 5, allocator_t, uint16_t> entities;  // changed under the write lock only

  void _init(node* p);
  void _insert(entity* e);

  _aabb3 load_box() const;  // an atomic snapshot of each component
};

class entity {
 public:
  explicit entity(uspatial::dbase* db);
  // Removes the entity when it is in the tree, then commits its database in every case.
  virtual ~entity();
  entity(const entity&) = delete;
  entity& operator=(const entity&) = delete;

  virtual void spatial_register();
  virtual void spatial_unregister(uint8_t delay);
  // The owner moved the sphere: grows the node's box in place while the sphere stays in its loose cell, else queues a
  // re-insertion.
  virtual void spatial_move(int);
  virtual _vector spatial_sector_point();
  virtual str_shared spatial_name();

  bool spatial_inside() const;
  static bool verify_sp(const entity* e, const _vec3<float>& center, float half);

  // The sphere as other threads may see it: components stored and loaded atomically (relaxed).
  void set_sphere(const _sphere& s);
  _sphere load_sphere() const;
  _vec3<float> load_cell_center() const;
  float load_cell_half() const;

  uspatial::dbase* dbase;
  std::atomic<uspatial::node*> node{nullptr};  // the node listing the entity; changed under the queue or write lock
  uspatial::node* prev_node = nullptr;          // the node last placed in or taken from; guarded like `node`
  uint64_t user0 = 0, user1 = 0;                // the users' own words; never read here
  float view_distance = 100000.0f;
  std::atomic<uint32_t> type_mask{0};  // owners set bits with fetch_or; queries read it
  uint16_t sector = 0xFFFF;
  _sphere sphere{};         // written by the owner; read by queries and commits (atomically, see set_sphere)
  _vec3<float> cell_center{};  // the loose cell; written under the write lock, read by the owner's spatial_move
  float cell_half = 0.0f;
  uint32_t frame_stamp = 0;
};

// The interface entities hold.
class dbase {
 public:
  virtual ~dbase() = default;
  virtual void insert(entity* e) = 0;
  virtual void remove(entity* e, uint8_t delay) = 0;
  virtual void move(entity* e) = 0;
  virtual void mark2refit(node* n, float size) = 0;
  virtual void commit() = 0;
  virtual void access_root(node** root, _vec3<float>* center, float* half) = 0;
  virtual void access_rlock() = 0;
  virtual void access_runlock() = 0;
  // Segment from `origin` along the unit vector `dir`, `range` long. 1 when an immediate-mode delegate ended it.
  virtual int q_ray(const ray_cb& cb, uint32_t flags, uint32_t mask, const _vec3<float>& origin,
                    const _vec3<float>& dir, float range) = 0;
  // Entities whose sphere box overlaps center +- half; the delegate runs under the read lock. Returns 0.
  virtual int q_box(const box_cb& cb, uint32_t flags, uint32_t mask, const _vec3<float>& center,
                    const _vec3<float>& half) = 0;
  // Batches of the entities in nodes the frustum overlaps; returns how many were handed over.
  virtual uint32_t q_frustum(const frustum_cb& cb, uint32_t flags, uint32_t mask, const frustum* f,
                             const _vec3<float>* viewpoint, float min_size, float max_distance) = 0;
  // Every node from the root down, as long as the delegate answers non-zero for the parent.
  virtual void q_nodes(const nodes_cb& cb, uint32_t user) = 0;
};

}  // namespace uspatial

class uSpatialDB : public uspatial::dbase {
 public:
  static constexpr uint32_t block_nodes = 256;
  static constexpr uint32_t queue_slots = 256;
  static constexpr uint32_t queue_flush = 128;  // remove and move commit first when this many changes wait

  uSpatialDB();
  ~uSpatialDB() override;
  uSpatialDB(const uSpatialDB&) = delete;
  uSpatialDB& operator=(const uSpatialDB&) = delete;
  // From the engine heap, 16-byte aligned; null when it has no memory.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  void insert(uspatial::entity* e) override;
  void remove(uspatial::entity* e, uint8_t delay) override;
  void move(uspatial::entity* e) override;
  void mark2refit(uspatial::node* n, float size) override;
  void commit() override;
  void access_root(uspatial::node** root, _vec3<float>* center, float* half) override;
  void access_rlock() override;
  void access_runlock() override;
  int q_ray(const uspatial::ray_cb& cb, uint32_t flags, uint32_t mask, const _vec3<float>& origin,
            const _vec3<float>& dir, float range) override;
  int q_box(const uspatial::box_cb& cb, uint32_t flags, uint32_t mask, const _vec3<float>& center,
            const _vec3<float>& half) override;
  uint32_t q_frustum(const uspatial::frustum_cb& cb, uint32_t flags, uint32_t mask, const frustum* f,
                     const _vec3<float>* viewpoint, float min_size, float max_distance) override;
  void q_nodes(const uspatial::nodes_cb& cb, uint32_t user) override;

  // A fresh empty root over the default root cell (the old tree is dropped with its nodes).
  bool initialize();
  void destroy();

  // Whether the calling thread is inside a read-locked query of this database.
  bool inside_query() const;

  struct queue_rec {
    int64_t op;  // 1 move, 0 remove, -d remove after d further commits
    uspatial::entity* entity;
  };
  struct refit_rec {
    uspatial::node* node;
    float size;  // the node's loose half-size
  };

  std::atomic<int32_t> writer{0};   // -1 while a writer holds the tree
  std::atomic<int32_t> readers{0};  // readers inside
  threading::spin_lock pool_lock;   // guards free_nodes and blocks
  uspatial::node* free_nodes = nullptr;
  u_hvector<void*, 16, allocator_t, uint32_t> blocks;
  uspatial::entity* inserting = nullptr;  // insertion scratch (write lock)
  _aabb3 inserting_box{};
  uspatial::node* root = nullptr;
  _vec3<float> root_center{0.0f, 0.0f, 0.0f};
  float root_half = uspatial::root_half_size;
  uint32_t node_count = 0;    // nodes in use (write lock)
  uint32_t entity_count = 0;  // entities in node lists (write lock)
  // Guards queue, queue_count and refit; structural changes hold it (taken after the write lock) so that a refit
  // marking may walk parent links under it alone.
  threading::spin_lock queue_lock;
  queue_rec queue[queue_slots];
  uint16_t queue_count = 0;
  u_hvector<refit_rec, 256, allocator_t, uint32_t> refit;

 protected:
  // Heap storage for one node block (16-byte aligned); null when there is none. Overridable to test exhaustion.
  virtual void* allocate_block(size_t bytes);
  virtual void free_block(void* block);

 private:
  void write_lock();
  void write_unlock();
  void check_not_in_query(const char* operation) const;
  void make_room();  // returns holding queue_lock
  // Applies the queue with both locks held; a pending removal of x (the entity being inserted) executes at once.
  void apply_queue(uspatial::entity* x);
  void place(uspatial::entity* e, bool set_root_box);
  bool append(uspatial::node* n, uspatial::entity* e, const _vec3<float>& center, float cell_half);
  void _insert(uspatial::node* n, const _vec3<float>& center, float h);
  void take_out(uspatial::node* n, uspatial::entity* e);
  void _remove(uspatial::node* parent, uspatial::node* child, float size);
  void _mark2refit(uspatial::node* n, float size);
  void _refit();
  uspatial::node* _node_create(uspatial::node* parent);
  void _node_destroy(uspatial::node*& slot);

  friend struct spatial_query_scope;
};

uSpatialDB* database_create();
// Takes the database out of the slot, clears the slot and deletes it (nothing when the slot is null).
void database_destroy(uSpatialDB** slot);

extern uSpatialDB* g_spatial_space;
