// Suballocator: small blocks named by a compact 32-bit handle instead of a pointer.
//
// A suballocator owns up to 256 pools. Each pool is one block of the main heap (128-byte aligned) with a TLSF control
// laid at its start and the rest of the block as the pool's free space. A handle is (pool index << 24) | byte offset of
// the block from the start of its pool, so a pool spans at most 16 MiB and a handle is never 0 (the control lies at
// offset 0). Pool 0 holds 24 × n bytes, every later pool n bytes; pools are never given back.
//
// The program has one suballocator, `str_allocator` (reached through `smem()`), which carries the interned strings. Its
// pool table is the process-wide `g_suballocator_pools`, which turns a handle into an address without any lock.
//
// Threads: allocate, deallocate and newpool may be called from any thread; they serialise on the owner word, a
// re-entrant spin lock keyed by the thread id (a call made by the thread that already holds it goes on and leaves it
// held). Pool table entries are written once, under the owner word, before any handle into the pool is handed out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "uCore/threading/threading.h"

constexpr unsigned suballocator_max_pools = 256;

// Pool starts of `str_allocator`, by pool index (null where no pool exists).
extern void* g_suballocator_pools[suballocator_max_pools];

class suballocator {
 public:
  // Clears the pool table and creates pool 0 of 24 × n bytes. `pools` is the table this instance fills; the program's
  // one instance uses `g_suballocator_pools`.
  explicit suballocator(uint32_t n, void** pools = g_suballocator_pools);
  ~suballocator() = default;  // pools live until the process ends
  suballocator(const suballocator&) = delete;
  suballocator& operator=(const suballocator&) = delete;

  // A block of at least `size` bytes; 0 when no pool has room and no new pool can hold it.
  uint32_t allocate(size_t size);
  // Handles and pointers that lie in no pool are ignored.
  void deallocate(uint32_t handle);
  void deallocate(void* pointer);
  // Adds a pool of `size` bytes at the next index; returns its TLSF control (the pool's start), null when the table is
  // full or the heap refuses the block.
  void* newpool(size_t size);

  void* pointer(uint32_t handle) const { return static_cast<char*>(pools_[handle >> 24]) + (handle & 0xFFFFFFu); }

  uint32_t pool_size() const { return n_; }
  uint32_t pool_count() const { return count_.load(std::memory_order_acquire); }
  // Bytes spanned by pool `index` (0 for a pool that does not exist).
  uint32_t pool_span(uint32_t index) const;
  threading::owner_lock& owner() { return owner_; }

 private:
  uint32_t handle_of(uint32_t pool, const void* block) const;

  threading::owner_lock owner_;  // guards pools_, spans_, count_ and every pool's TLSF control
  uint32_t n_;
  std::atomic<uint32_t> count_{0};  // pools made; written under owner_, read anywhere
  void** pools_;
  uint32_t spans_[suballocator_max_pools] = {};
};

// The interned strings' allocator: pool 0 of 12 MiB, later pools of 512 KiB.
class str_allocator : public suballocator {
 public:
  static constexpr uint32_t pool_bytes = 0x80000;
  str_allocator() : suballocator(pool_bytes) {}
};

// The one `str_allocator`, made on first use.
str_allocator& smem();
