// The engine heap: one process-wide `u_memory`, reached through `memory()`.
//
// Every allocation of the engine's own code goes through one realloc-style entry, `main_realloc`: a null pointer
// allocates, size 0 frees, and a block that is already large enough is returned unchanged (blocks never shrink and are
// never moved when they already fit). A growth that cannot be met returns null and leaves the old block as it was.
// The heap is a table of at most 8 pools, each a two-level segregated-fit allocator (tlsf.h) over one large block
// taken once from the system. Slot 0 is the main pool "global": 0x8BC00000 bytes of reserved address space (pages
// cost memory only once touched). Subsystems add private pools ("rIduraz", "sound_cache_L2", and the optional 128 MiB
// "xmem" pool for large transient buffers, which falls back to the main pool).
//
// Alignment: a size that is a multiple of 16 with an alignment of 16 or more gets that alignment; every other request
// gets 8-byte alignment. An allocation that fails returns null; unless `quiet`, the heap then frees unreferenced
// interned strings and shared blocks (it does not retry and prints nothing).
//
// The heap is made by the first `memory()` call (static initialisation) and lives until the process ends: its
// destructor at exit empties the table but returns no memory, so late static destructors can still free blocks.
//
// Threads: `main_realloc`, `pool_create`, `pool_destroy`, `pool_memory` and the table queries hold the recursive heap
// mutex "global-heap" and may be called from any thread; `pool_realloc` takes no lock (the pool's owner serialises
// its own pool); the holder of a block may ask its usable size at any time without a lock. The xmem pool has its own
// mutex "xmem"; allocation and free never hold both (only `xmem_enable` creates its pool under the xmem mutex).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "uCore/threading/threading.h"

class u_memory {
 public:
  using pool_handle = void*;
  static constexpr unsigned max_pools = 8;
  static constexpr uint64_t main_pool_default_bytes = 0x8BC00000ull;
  // Environment setting that makes the main pool smaller (whole MiB), for sanitizer and valgrind runs.
  static constexpr const char* main_pool_setting = "KOVEX_HEAP_MAIN_POOL_MB";

  u_memory();
  ~u_memory();
  u_memory(const u_memory&) = delete;
  u_memory& operator=(const u_memory&) = delete;

  // The one entry for engine allocations (main pool, under the heap mutex).
  void* main_realloc(void* pointer, size_t size, size_t alignment, const char* name, bool quiet);

  // Same rules on one pool, without a lock.
  void* pool_realloc(pool_handle pool, void* pointer, size_t size, size_t alignment, const char* name, bool quiet);

  // Adds a pool of `size` bytes over `memory` (or over a fresh system block when null). Null when the table is full
  // or the memory cannot hold a pool; then nothing changes.
  pool_handle pool_create(const char* name, size_t size, void* memory);
  // Removes a private pool; later slots move down in order. Its memory goes back to the main pool when it came from
  // there, to the system when the heap took it; memory the caller gave from elsewhere stays the caller's.
  void pool_destroy(pool_handle pool);
  // Start of the pool's memory; null for a handle in no slot.
  void* pool_memory(pool_handle pool);
  // The pool allocator's consistency checks: the number of faults found (0 when sound).
  int pool_validate(pool_handle pool);

  // Usable size of a block (0 for null).
  size_t pool_block_size(const void* pointer) const;
  size_t mblock_size(const void* pointer, int unused) const;

  // Calls of `main_realloc` so far (allocations, growths and frees alike); code that must not allocate once warm is
  // checked against it.
  uint32_t realloc_calls() const { return calls_.load(std::memory_order_relaxed); }

  unsigned pool_count() const;
  const char* pool_name(unsigned slot) const;
  pool_handle pool_at(unsigned slot) const;
  pool_handle main_pool() const { return pool_at(0); }
  uint64_t pool_size(unsigned slot) const;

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

  // Main pool size for a value of the environment setting (null when unset): whole MiB from 16 to 4095, else the
  // default of the build (smaller in sanitizer builds).
  static uint64_t main_pool_bytes(const char* setting);

 private:
  struct pool_rec {
    void* control;  // the pool's handle
    void* memory;
    uint64_t size;
    const char* name;
    void* kit_pool;      // the pool inside the allocator (start of `memory` rounded up to its alignment)
    bool system_memory;  // the heap took `memory` from the system and returns it there on destroy
  };

  bool make_pool(pool_rec* rec, const char* name, uint64_t size, void* memory);
  void release_pool(const pool_rec& rec);
  void* realloc_in(pool_handle pool, void* pointer, size_t size, size_t alignment);
  void collect_unreferenced();

  // "global-heap": guards the pool table and serialises the main pool. Never destroyed (in a union, so the destructor
  // leaves it alone): static destructors that run after the heap's may still free blocks.
  union {
    mutable threading::mutex mutex_;
  };
  pool_rec pools_[max_pools] = {};
  uint16_t count_ = 0;  // slots in use; guarded by mutex_
  // Statistics count of main_realloc calls, read by `realloc_calls`. Relaxed: it orders nothing.
  std::atomic<uint32_t> calls_{0};
};

// The heap, made on first use (during static initialisation) together with the interned-string table and the
// shared-block table. Thread-safe; after the first call it returns the published pointer without locking.
u_memory* memory();
// Constructs and publishes the heap alone.
void memory_init();

// Large transient buffers: the "xmem" pool once enabled, the main pool otherwise and as fall-back.
void xmem_enable();
void* xmem_realloc(void* pointer, size_t size, size_t alignment, const char* name);
void xmem_check();
