#include "uCore/containers/allocators.h"

#include <algorithm>
#include <cstring>

void* allocator_t::realloc(void* pointer, size_t size, size_t alignment) {
  return memory()->main_realloc(pointer, size, alignment, "u_vector", false);
}

namespace {

struct rmem_state {
  rmem_state() {
    pool = memory()->pool_create("rIduraz", rmem_alloc::pool_size, nullptr);
    if (pool) begin = static_cast<const char*>(memory()->pool_memory(pool));
  }
  u_memory::pool_handle pool = nullptr;  // set once at construction
  const char* begin = nullptr;           // the pool's memory, rmem_alloc::pool_size bytes
  threading::spin_lock lock;             // serialises every use of the pool
};

rmem_state& rmem() {
  static rmem_state state;  // made on first use; thread-safe initialisation
  return state;
}

}  // namespace

u_memory::pool_handle rmem_alloc::pool() { return rmem().pool; }
threading::spin_lock& rmem_alloc::pool_lock() { return rmem().lock; }

bool rmem_alloc::in_pool(const void* pointer) {
  const rmem_state& s = rmem();
  if (!pointer || !s.begin) return false;
  const char* p = static_cast<const char*>(pointer);
  return p >= s.begin && p < s.begin + pool_size;
}

void* rmem_alloc::realloc(void* pointer, size_t size, size_t alignment) {
  rmem_state& s = rmem();
  u_memory* heap = memory();
  if (pointer && !in_pool(pointer)) return heap->main_realloc(pointer, size, alignment, "rmem", false);

  if (s.pool) {
    threading::scoped_lock<threading::spin_lock> guard(s.lock);
    void* block = heap->pool_realloc(s.pool, pointer, size, alignment, "rmem", true);
    if (block || size == 0) return block;
  }
  // The pool is full (or missing): take the block from the main heap and move a pool block's bytes there.
  void* block = heap->main_realloc(nullptr, size, alignment, "rmem", false);
  if (block && pointer) {
    std::memcpy(block, pointer, std::min(size, heap->pool_block_size(pointer)));
    threading::scoped_lock<threading::spin_lock> guard(s.lock);
    heap->pool_realloc(s.pool, pointer, 0, alignment, "rmem", true);
  }
  return block;
}

void* vfs::xmem_allocator::realloc(void* pointer, size_t size, size_t alignment) {
  return xmem_realloc(pointer, size, alignment, "xmem_vector");
}
