// Shared read-only data blocks: equal blocks (skin data, level patch data) are stored once.
//
// Holders find a block again by a key (the CRC-32 of the data), its length and its bytes. Every `dock` takes one
// reference for its caller, who drops it with `release` when done; unreferenced blocks stay in the table until
// `clean` frees them, which the heap also does when an allocation fails. Blocks live in the main pool.
//
// Threads: one recursive mutex "memory::shared::block" guards the bucket lists for every operation; reference counts
// are atomic and holders change them outside it. A block with a count above 0 is never freed, so a holder may read
// its data without a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "uCore/threading/threading.h"

// Header of a shared block; the data follows at byte 32.
class smem_block {
 public:
  static constexpr size_t data_offset = 32;

  const void* data() const { return reinterpret_cast<const char*>(this) + data_offset; }
  uint32_t key() const { return key_; }
  uint32_t length() const { return length_; }

  // A further holder of a block it already holds a reference to.
  void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; at 0 the block waits for the next clean.
  void release() { refs_.fetch_sub(1, std::memory_order_acq_rel); }
  uint32_t refs() const { return refs_.load(std::memory_order_acquire); }

 private:
  friend class smem_container;
  smem_block* next_;             // bucket list; guarded by the container's mutex
  std::atomic<uint32_t> refs_;   // holders
  uint32_t key_;
  uint32_t length_;
};

class smem_container {
 public:
  static constexpr uint16_t bucket_count = 4001;

  smem_container();
  ~smem_container();
  smem_container(const smem_container&) = delete;
  smem_container& operator=(const smem_container&) = delete;

  // The block holding `count` x `element_size` bytes equal to `data`, made when none is known, with one reference
  // taken for the caller. Null when the length exceeds 32 bits or no memory is left.
  smem_block* dock(uint32_t key, uint32_t count, uint32_t element_size, const void* data, const char* name);
  // Frees every block nobody holds; the others keep their order.
  void clean();
  void integrity() {}
  // Blocks in the table, held or not.
  size_t block_count() const;

 private:
  mutable threading::mutex mutex_;  // "memory::shared::block": guards the bucket lists
  smem_block** buckets_ = nullptr;
  uint16_t count_ = 0;
};

// The process's table, made by the first memory() call.
extern smem_container* g_shared_memory_container;
