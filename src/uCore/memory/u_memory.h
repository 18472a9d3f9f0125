// The engine heap: one process-wide `u_memory`, reached through `memory()`.
//
// Every allocation of the engine's own code goes through one realloc-style entry, `main_realloc`: a null pointer
// allocates, size 0 frees, and a block that is already large enough is returned unchanged (blocks never shrink and are
// never moved when they already fit). The heap is a table of at most 8 pools, each a two-level segregated-fit allocator
// over one large block taken once from the system. Slot 0 is the main pool "global". Subsystems add private pools
// ("rIduraz", "sound_cache_L2", and the optional 128 MiB "xmem" pool for large transient buffers).
//
// Threads: `main_realloc`, `pool_create` and `pool_memory` hold the recursive heap mutex "global-heap" and may be called
// from any thread; `pool_realloc` and `pool_destroy` take no lock (the pool's owner serialises its own use). The xmem
// pool has its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uCore/threading/threading.h"

class u_memory {
 public:
  using pool_handle = void*;
  static constexpr unsigned max_pools = 8;

  u_memory();
  ~u_memory();
  u_memory(const u_memory&) = delete;
  u_memory& operator=(const u_memory&) = delete;

  // The one entry for engine allocations (main pool, under the heap mutex).
  void* main_realloc(void* pointer, size_t size, size_t alignment, const char* name, bool quiet);

  // Same rules on one pool, without a lock.
  void* pool_realloc(pool_handle pool, void* pointer, size_t size, size_t alignment, const char* name, bool quiet);

  // Adds a pool of `size` bytes over `memory` (or over a fresh system block when null). Null when the table is full.
  pool_handle pool_create(const char* name, size_t size, void* memory);
  void pool_destroy(pool_handle pool);
  void* pool_memory(pool_handle pool);
  void pool_validate(pool_handle pool);

  // Usable size of a block (0 for null).
  size_t pool_block_size(const void* pointer) const;
  size_t mblock_size(const void* pointer, int unused) const;

  unsigned pool_count() const { return count_; }
  const char* pool_name(unsigned slot) const;
  pool_handle pool_at(unsigned slot) const;
  pool_handle main_pool() const { return pool_at(0); }

  // Collect unreferenced interned strings and shared blocks.
  void _compact(int);
  void _dump();
  void _dump_refs(int n);
  void _dump_dups(int n);
  void _loss(int flag);
  void _state_diff(int n);
  uint32_t _state_pointer();

  void log_usage(int) {}
  void main_validate() {}
  void _stats(int, int) {}
  void _check_integrity() {}
  void mblock_lock(void*) {}
  void mblock_unlock(void*) {}

 private:
  struct pool_rec {
    void* control;   // the pool's handle
    void* memory;
    uint64_t size;
    const char* name;
    bool system_memory;  // the pool's memory came from the system (returned there on destroy)
  };

  void collect_unreferenced();

  threading::mutex mutex_;  // guards the pool table and serialises the main pool
  pool_rec pools_[max_pools];
  uint16_t count_ = 0;
  // Statistics count of main_realloc calls; nothing reads it.
  std::atomic<uint32_t> calls_{0};

  friend u_memory* memory();
};

// The heap, made on first use (during static initialisation).
u_memory* memory();
// Constructs and publishes the heap alone.
void memory_init();

// Large transient buffers: the "xmem" pool once enabled, the main pool otherwise and as fall-back.
void xmem_enable();
void* xmem_realloc(void* pointer, size_t size, size_t alignment, const char* name);
void xmem_check();
