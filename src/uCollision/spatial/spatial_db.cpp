#include "uCollision/spatial/spatial_db.h"

#include <algorithm>
#include <new>

#include "uCollision/spatial/spatial_internal.h"
#include "uCore/debug/debug.h"
#include "uCore/log/log.h"

using namespace uspatial;
using namespace uspatial::detail;

uSpatialDB* g_spatial_space = nullptr;

namespace uspatial {

const float c_spatial_offset[8][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                      {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
const _vector f_spatial_offset[8] = {{-1, -1, -1, 0}, {1, -1, -1, 0}, {-1, 1, -1, 0}, {1, 1, -1, 0},
                                     {-1, -1, 1, 0},  {1, -1, 1, 0},  {-1, 1, 1, 0},  {1, 1, 1, 0}};

void node::_init(node* p) {
  parent = p;
  for (node*& c : children) c = nullptr;
  entities.clear();
}

void node::_insert(entity* e) {
  e->prev_node = e->node.load(std::memory_order_relaxed);
  e->node.store(this, std::memory_order_relaxed);
}

_aabb3 node::load_box() const {
  _aabb3 b;
  b.min = {af_load(box.min.x), af_load(box.min.y), af_load(box.min.z), 0.0f};
  b.max = {af_load(box.max.x), af_load(box.max.y), af_load(box.max.z), 0.0f};
  return b;
}

namespace detail {

namespace {
struct read_rec {
  const uSpatialDB* db;
  uint32_t depth;
};
constexpr int max_tracked_reads = 8;
thread_local read_rec t_reads[max_tracked_reads];  // the calling thread's own; no lock
}  // namespace

void reads_enter(const uSpatialDB* db) {
  read_rec* free_slot = nullptr;
  for (read_rec& r : t_reads) {
    if (r.depth && r.db == db) {
      ++r.depth;
      return;
    }
    if (!r.depth && !free_slot) free_slot = &r;
  }
  if (free_slot) *free_slot = {db, 1};
}

void reads_leave(const uSpatialDB* db) {
  for (read_rec& r : t_reads)
    if (r.depth && r.db == db) {
      --r.depth;
      return;
    }
}

bool reads_held(const uSpatialDB* db) {
  for (const read_rec& r : t_reads)
    if (r.depth && r.db == db) return true;
  return false;
}

}  // namespace detail
}  // namespace uspatial

namespace {

bool has_children(const node* n) {
  for (const node* c : n->children)
    if (c) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Construction and the node pool

uSpatialDB::uSpatialDB() { initialize(); }

uSpatialDB::~uSpatialDB() {
  destroy();
  refit.release();
  // Nodes still handed out (and their entity lists) die with their blocks.
  for (void* block : blocks) {
    node* nodes = static_cast<node*>(block);
    for (uint32_t i = 0; i < block_nodes; ++i) nodes[i].~node();
    free_block(block);
  }
  blocks.release();
  free_nodes = nullptr;
}

void* uSpatialDB::operator new(size_t size) noexcept { return allocator_t::realloc(nullptr, size, 16); }
void uSpatialDB::operator delete(void* p) noexcept { allocator_t::realloc(p, 0, 16); }

bool uSpatialDB::initialize() {
  if (root) destroy();
  root_center = {0.0f, 0.0f, 0.0f};
  root_half = root_half_size;
  root = _node_create(nullptr);
  if (!root) log_printf("spatial: no memory for the root node");
  return root != nullptr;
}

void uSpatialDB::destroy() {
  if (root) _node_destroy(root);
}

void* uSpatialDB::allocate_block(size_t bytes) { return allocator_t::realloc(nullptr, bytes, 16); }
void uSpatialDB::free_block(void* block) { allocator_t::realloc(block, 0, 16); }

node* uSpatialDB::_node_create(node* parent) {
  pool_lock.lock();
  if (!free_nodes) {
    void* block = allocate_block(sizeof(node) * block_nodes);
    if (!block) {
      pool_lock.unlock();
      return nullptr;
    }
    if (!blocks.push_back(block)) {
      free_block(block);
      pool_lock.unlock();
      return nullptr;
    }
    node* nodes = static_cast<node*>(block);
    for (uint32_t i = 0; i < block_nodes; ++i) {
      ::new (&nodes[i]) node();
      nodes[i].parent = i + 1 < block_nodes ? &nodes[i + 1] : nullptr;
    }
    free_nodes = nodes;
  }
  node* n = free_nodes;
  free_nodes = n->parent;
  pool_lock.unlock();
  ++node_count;
  n->entities.clear(true);
  n->_init(parent);
  store_box(n->box, empty_box());
  return n;
}

void uSpatialDB::_node_destroy(node*& slot) {
  node* n = slot;
  // Refit markings of this node are not searched for here (that made each prune cost the whole refit list): _refit
  // drops every marking of a node that is no longer in the tree, and refits a node taken again from the pool at its
  // new place.
  --node_count;
  n->entities.clear(true);
  for (node*& c : n->children) c = nullptr;
  pool_lock.lock();
  n->parent = free_nodes;
  free_nodes = n;
  pool_lock.unlock();
  slot = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------------
// Locks

void uSpatialDB::access_root(node** r, _vec3<float>* center, float* half) {
  if (r) *r = root;
  if (center) *center = root_center;
  if (half) *half = root_half;
}

void uSpatialDB::access_rlock() {
  // A thread that already reads this database goes in at once: a waiting writer waits for it anyway.
  if (reads_held(this)) {
    readers.fetch_add(1, std::memory_order_seq_cst);
    reads_enter(this);
    return;
  }
  for (;;) {
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (writer.load(std::memory_order_seq_cst) == 0) break;
    readers.fetch_sub(1, std::memory_order_seq_cst);
    while (writer.load(std::memory_order_relaxed) != 0) threading::yield(0);
  }
  reads_enter(this);
}

void uSpatialDB::access_runlock() {
  reads_leave(this);
  readers.fetch_sub(1, std::memory_order_release);
}

bool uSpatialDB::inside_query() const { return reads_held(this); }

void uSpatialDB::write_lock() {
  int32_t expected = 0;
  while (!writer.compare_exchange_weak(expected, -1, std::memory_order_seq_cst)) expected = 0;
  while (readers.load(std::memory_order_seq_cst) != 0) threading::yield(0);
}

void uSpatialDB::write_unlock() { writer.store(0, std::memory_order_release); }

void uSpatialDB::check_not_in_query(const char* operation) const {
  R_ASSERT3(!reads_held(this), "spatial database changed from inside one of its own queries: ", operation);
}

// ---------------------------------------------------------------------------------------------------------------------
// Changes

void uSpatialDB::insert(entity* e) {
  check_not_in_query("insert");
  write_lock();
  queue_lock.lock();
  apply_queue(e);
  _refit();
  if (root && !e->node.load(std::memory_order_relaxed)) place(e, true);
  queue_lock.unlock();
  write_unlock();
}

void uSpatialDB::make_room() {
  queue_lock.lock();
  while (queue_count >= queue_flush) {
    queue_lock.unlock();
    commit();
    queue_lock.lock();
  }
}

void uSpatialDB::remove(entity* e, uint8_t delay) {
  make_room();
  e->prev_node = e->node.load(std::memory_order_relaxed);
  e->node.store(nullptr, std::memory_order_relaxed);
  if (queue_count < queue_slots) queue[queue_count++] = {-static_cast<int64_t>(delay), e};
  queue_lock.unlock();
}

void uSpatialDB::move(entity* e) {
  make_room();
  if (queue_count < queue_slots) queue[queue_count++] = {1, e};
  queue_lock.unlock();
}

void uSpatialDB::mark2refit(node* n, float size) {
  if (!n) return;
  queue_lock.lock();
  // The caller may hold a node pointer read without a lock; mark it only while it is still part of the tree.
  const node* walk = n;
  for (int depth = 0; walk && walk != root && depth < 16; ++depth) walk = walk->parent;
  if (walk && walk == root) _mark2refit(n, size);
  queue_lock.unlock();
}

void uSpatialDB::_mark2refit(node* n, float size) {
  for (; n; n = n->parent, size *= 2.0f)
    if (!refit.push_back({n, size})) return;  // without memory the boxes only stay larger than needed
}

void uSpatialDB::commit() {
  check_not_in_query("commit");
  queue_lock.lock();
  const bool idle = queue_count == 0 && refit.empty();
  queue_lock.unlock();
  if (idle) return;
  write_lock();
  queue_lock.lock();
  apply_queue(nullptr);
  _refit();
  queue_lock.unlock();
  write_unlock();
}

namespace {

// Walks ahead of the commit through the nodes a queued entry will touch, one or two levels per entry applied, and
// starts loading each: down the path a re-insertion will take, and up from the node the entity leaves (which pruning
// climbs). Only prefetches: it reads links under the write lock and changes nothing, and a node freed meanwhile has no
// children and ends its walk.
struct path_scout {
  const node* down = nullptr;
  const node* up = nullptr;
  _vec3<float> c{};
  float h = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f, r = 0.0f;

  static void fetch(const node* n) {
    __builtin_prefetch(n);
    __builtin_prefetch(reinterpret_cast<const char*>(n) + 64);
    __builtin_prefetch(reinterpret_cast<const char*>(n) + sizeof(node) - 1);
  }

  void start(const uSpatialDB::queue_rec& q, const node* root, const _vec3<float>& root_center, float root_half) {
    up = q.op == 1 ? q.entity->node.load(std::memory_order_relaxed) : q.entity->prev_node;
    if (up) fetch(up);
    down = nullptr;
    if (q.op != 1) return;
    const _sphere s = q.entity->load_sphere();
    x = s.x, y = s.y, z = s.z, r = s.r;
    down = root;
    c = root_center;
    h = root_half;
  }

  void step() {
    if (up) {
      up = up->parent;
      if (up) fetch(up);
    }
    for (int level = 0; level < 2 && down; ++level) {
      const float half = h * 0.5f;
      if (!(h > min_split_half && half > r)) {
        down = nullptr;
        break;
      }
      const int k = (x > c.x ? 1 : 0) | (y > c.y ? 2 : 0) | (z > c.z ? 4 : 0);
      down = down->children[k];
      if (down) fetch(down);
      c = {c.x + c_spatial_offset[k][0] * half, c.y + c_spatial_offset[k][1] * half, c.z + c_spatial_offset[k][2] * half};
      h = half;
    }
  }
};

}  // namespace

void uSpatialDB::apply_queue(entity* x) {
  u_svector<queue_rec, queue_slots> deferred;
  // Entry i + scouts_ahead gets its scout as entry i is applied; its entity is fetched a few entries before that.
  constexpr uint32_t scouts_ahead = 8, entities_ahead = scouts_ahead + 4;
  path_scout scouts[scouts_ahead];
  for (uint32_t i = 0; i < queue_count && i < entities_ahead; ++i) __builtin_prefetch(queue[i].entity);
  for (uint32_t i = 0; i < queue_count && i < scouts_ahead; ++i)
    scouts[i].start(queue[i], root, root_center, root_half);
  for (uint32_t i = 0; i < queue_count; ++i) {
    if (i + entities_ahead < queue_count) __builtin_prefetch(queue[i + entities_ahead].entity);
    for (path_scout& scout : scouts) scout.step();
    if (i + scouts_ahead < queue_count)
      scouts[i % scouts_ahead].start(queue[i + scouts_ahead], root, root_center, root_half);
    entity* e = queue[i].entity;
    int64_t op = queue[i].op;
    if (op < 0) {
      if (e != x) {
        deferred.push_back({op + 1, e});
        continue;
      }
      op = 0;
    }
    node* n = op == 1 ? e->node.load(std::memory_order_relaxed) : e->prev_node;
    if (!n) continue;
    take_out(n, e);
    const float size = e->load_cell_half();
    if (n->entities.empty() && !has_children(n))
      _remove(n->parent, n, size);
    else
      _mark2refit(n, size);
    if (op == 1 && root) place(e, false);
  }
  queue_count = 0;
  for (const queue_rec& r : deferred) queue[queue_count++] = r;
}

void uSpatialDB::take_out(node* n, entity* e) {
  auto& list = n->entities;
  for (uint32_t i = 0; i < list.size(); ++i) {
    if (list[i] != e) continue;
    list.erase_swap(i);
    --entity_count;
    if (!list.is_inline() && list.size() <= 5) {
      entity* kept[5];
      const size_t count = list.size();
      std::copy(list.begin(), list.end(), kept);
      list.clear(true);
      for (size_t k = 0; k < count; ++k) list.push_back(kept[k]);  // inline slots: cannot fail
    }
    break;
  }
  e->prev_node = nullptr;
  e->node.store(nullptr, std::memory_order_relaxed);
}

bool uSpatialDB::append(node* n, entity* e, const _vec3<float>& center, float cell_half) {
  if (!n->entities.push_back(e)) {
    log_printf("spatial: no memory to list an entity in a node; it is left out of the tree");
    e->prev_node = e->node.load(std::memory_order_relaxed);
    e->node.store(nullptr, std::memory_order_relaxed);
    return false;
  }
  n->_insert(e);
  ++entity_count;
  af_store(e->cell_center.x, center.x);
  af_store(e->cell_center.y, center.y);
  af_store(e->cell_center.z, center.z);
  af_store(e->cell_half, cell_half);
  return true;
}

void uSpatialDB::place(entity* e, bool set_root_box) {
  const _sphere s = e->load_sphere();
  inserting = e;
  inserting_box = sphere_box(s);
  const float fit = root_half - s.r;
  const bool outside = std::fabs(s.x - root_center.x) > fit || std::fabs(s.y - root_center.y) > fit ||
                       std::fabs(s.z - root_center.z) > fit;
  if (outside) {
    if (append(root, e, root_center, root_half) && set_root_box) store_box(root->box, cube_box(root_center, root_half));
  } else {
    _insert(root, root_center, root_half);
  }
  inserting = nullptr;
}

void uSpatialDB::_insert(node* n, const _vec3<float>& center, float h) {
  const float r = af_load(inserting->sphere.r);
  const float x = af_load(inserting->sphere.x), y = af_load(inserting->sphere.y), z = af_load(inserting->sphere.z);
  _vec3<float> c = center;
  for (;;) {
    grow_box_atomic(n->box, inserting_box);
    const float half = h * 0.5f;
    if (!(h > min_split_half && half > r)) break;
    const int k = (x > c.x ? 1 : 0) | (y > c.y ? 2 : 0) | (z > c.z ? 4 : 0);
    node*& slot = n->children[k];
    if (!slot) {
      slot = _node_create(n);
      if (!slot) {
        log_printf("spatial: no memory for a node block; an entity stays in a node of half-size %g", double(h));
        break;
      }
    }
    n = slot;
    c = {c.x + c_spatial_offset[k][0] * half, c.y + c_spatial_offset[k][1] * half, c.z + c_spatial_offset[k][2] * half};
    h = half;
  }
  append(n, inserting, c, 2.0f * h);
}

void uSpatialDB::_remove(node* parent, node* child, float size) {
  while (parent) {
    for (node*& slot : parent->children)
      if (slot == child) {
        _node_destroy(slot);
        break;
      }
    if (!parent->entities.empty() || has_children(parent)) {
      _mark2refit(parent, 2.0f * size);
      return;
    }
    size *= 2.0f;
    child = parent;
    parent = parent->parent;
  }
  _mark2refit(child, size);  // the root, now empty: its box empties at the refit
}

void uSpatialDB::_refit() {
  if (refit.empty()) return;
  _mark2refit(root, 2.0f * root_half);
  // Each node once; a marking usually repeats the ancestors of many others.
  refit_rec* first = refit.data();
  refit_rec* last = first + refit.size();
  std::sort(first, last, [](const refit_rec& a, const refit_rec& b) { return a.node < b.node; });
  last = std::unique(first, last, [](const refit_rec& a, const refit_rec& b) { return a.node == b.node; });
  // Sizes follow from each node's depth; a node no longer in the tree (a stale marking) is dropped. A free node's
  // parent link is the free list, which never reaches the root.
  refit_rec* kept = first;
  for (refit_rec* r = first; r != last; ++r) {
    node* n = r->node;
    int depth = 0;
    const node* walk = n;
    while (walk && walk != root && depth < 16) {
      walk = walk->parent;
      ++depth;
    }
    if (walk != root) continue;
    *kept++ = {n, std::ldexp(2.0f * root_half, -depth)};
  }
  last = kept;
  std::sort(first, last, [](const refit_rec& a, const refit_rec& b) { return a.size < b.size; });

  // Fetched ahead of the refit: a node's child links eight entries before, its children's boxes four before.
  constexpr ptrdiff_t links_ahead = 8, boxes_ahead = 4;
  for (refit_rec* r = first; r != last; ++r) {
    if (last - r > links_ahead) {
      __builtin_prefetch(&r[links_ahead].node->children[0]);
      __builtin_prefetch(&r[links_ahead].node->children[7]);
    }
    if (last - r > boxes_ahead)
      for (const node* c : r[boxes_ahead].node->children)
        if (c) __builtin_prefetch(&c->box);
    node* n = r->node;
    _aabb3 b = empty_box();
    for (const node* c : n->children)
      if (c) grow_box(b, c->load_box());
    for (const entity* e : n->entities) {
      const _aabb3 sb = sphere_box(e->load_sphere());
      const _vec3<float> cc = e->load_cell_center();
      const float ch = e->load_cell_half();
      const float lim = 1.0001f * ch;
      const bool within = sb.min.x >= cc.x - lim && sb.max.x <= cc.x + lim && sb.min.y >= cc.y - lim &&
                          sb.max.y <= cc.y + lim && sb.min.z >= cc.z - lim && sb.max.z <= cc.z + lim;
      grow_box(b, within ? sb : cube_box(cc, ch));
    }
    store_box(n->box, b);
  }
  refit.clear(!refit.is_inline());
}

uSpatialDB* database_create() {
  uSpatialDB* db = new uSpatialDB();
  if (db && !db->root) {
    delete db;
    db = nullptr;
  }
  if (!db) log_printf("spatial: no memory for a database");
  return db;
}

void database_destroy(uSpatialDB** slot) {
  if (!slot || !*slot) return;
  uSpatialDB* db = *slot;
  *slot = nullptr;
  delete db;
}
