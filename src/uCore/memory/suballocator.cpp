#include "uCore/memory/suballocator.h"

#include "uCore/memory/tlsf.h"
#include "uCore/memory/u_memory.h"

void* g_suballocator_pools[suballocator_max_pools];

namespace {

// Offsets are 24 bits wide: no pool may span more.
constexpr size_t max_pool_bytes = 0x1000000;
// Room a fresh pool loses to its control and block headers, beyond tlsf_size().
constexpr size_t pool_slack = 256;

}  // namespace

suballocator::suballocator(uint32_t n, void** pools) : n_(n), pools_(pools) {
  for (unsigned i = 0; i < suballocator_max_pools; ++i) pools_[i] = nullptr;
  newpool(size_t(n) * 24);
}

void* suballocator::newpool(size_t size) {
  threading::owner_lock_guard guard(owner_);
  const uint32_t index = count_.load(std::memory_order_relaxed);
  if (index >= suballocator_max_pools) return nullptr;
  if (size > max_pool_bytes) size = max_pool_bytes;
  size &= ~size_t(15);
  if (size <= tlsf_size() + pool_slack) return nullptr;
  // Quiet: a failure here must not collect interned strings while a string group may be held by this thread.
  void* block = memory()->main_realloc(nullptr, size, 128, "suballocator", true);
  if (!block) return nullptr;
  void* control = tlsf_create_with_pool(block, size);
  pools_[index] = control;
  spans_[index] = uint32_t(size);
  count_.store(index + 1, std::memory_order_release);
  return control;
}

uint32_t suballocator::handle_of(uint32_t pool, const void* block) const {
  return (pool << 24) | uint32_t(static_cast<const char*>(block) - static_cast<const char*>(pools_[pool]));
}

uint32_t suballocator::allocate(size_t size) {
  threading::owner_lock_guard guard(owner_);
  const uint32_t count = count_.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) {
    if (void* block = tlsf_malloc(pools_[i], size)) return handle_of(i, block);
  }
  // A request that a fresh pool could not hold makes no pool.
  if (size_t(size) + tlsf_size() + pool_slack > n_) return 0;
  void* control = newpool(n_);
  if (!control) return 0;
  void* block = tlsf_malloc(control, size);
  return block ? handle_of(count, block) : 0;
}

void suballocator::deallocate(uint32_t handle) {
  threading::owner_lock_guard guard(owner_);
  const uint32_t pool = handle >> 24, offset = handle & 0xFFFFFFu;
  if (offset == 0 || pool >= count_.load(std::memory_order_relaxed) || offset >= spans_[pool]) return;
  tlsf_free(pools_[pool], static_cast<char*>(pools_[pool]) + offset);
}

void suballocator::deallocate(void* pointer) {
  threading::owner_lock_guard guard(owner_);
  const uint32_t count = count_.load(std::memory_order_relaxed);
  const char* p = static_cast<const char*>(pointer);
  for (uint32_t i = 0; i < count; ++i) {
    const char* start = static_cast<const char*>(pools_[i]);
    if (p > start && p < start + spans_[i]) {
      tlsf_free(pools_[i], pointer);
      return;
    }
  }
}

uint32_t suballocator::pool_span(uint32_t index) const {
  return index < count_.load(std::memory_order_acquire) ? spans_[index] : 0;
}

str_allocator& smem() {
  static str_allocator alloc;
  return alloc;
}
