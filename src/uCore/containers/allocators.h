// Allocator policies of the containers: where a vector's block comes from.
//
// A policy is a type with one static realloc-style entry, `realloc(pointer, size, alignment)`: null allocates, size 0
// frees, failure returns null and leaves the old block intact. `allocator_t` is the main heap; `rmem_alloc` the
// renderer's private 2 MiB pool "rIduraz" with the main heap as fall-back; `vfs::xmem_allocator` the pool of large
// transient buffers. All three may be called from any thread.
#pragma once

#include <cstddef>

#include "uCore/memory/u_memory.h"
#include "uCore/threading/threading.h"

// The main heap, not quiet.
struct allocator_t {
  static void* realloc(void* pointer, size_t size, size_t alignment);
};

// The renderer's pool "rIduraz", used quietly under the pool's spin lock; when it is full the block comes from the
// main heap under the name "rmem". A block goes back to the pool when it lies inside the pool's memory, else to the
// main heap. The pool is made on first use; when the heap's pool table is full every block comes from the main heap.
struct rmem_alloc {
  static constexpr size_t pool_size = 2u << 20;

  static void* realloc(void* pointer, size_t size, size_t alignment);

  // The pool (null when it could not be made) and the spin lock that serialises its use, for the renderer's own
  // allocations from the same pool.
  static u_memory::pool_handle pool();
  static threading::spin_lock& pool_lock();
  static bool in_pool(const void* pointer);
};

namespace vfs {
// The xmem pool of large transient buffers (main heap when it is off or full).
struct xmem_allocator {
  static void* realloc(void* pointer, size_t size, size_t alignment);
};
}  // namespace vfs
