// INTERIM heap over the system allocator, replaced by the pooled heap. Same contract as u_memory.h.
#include "uCore/memory/u_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

u_memory::u_memory() : mutex_("global-heap") {
  pools_[0] = {this, nullptr, 0x8BC00000ull, "global", true};
  count_ = 1;
}
u_memory::~u_memory() { count_ = 0; }

void* u_memory::main_realloc(void* p, size_t size, size_t alignment, const char* name, bool quiet) {
  calls_.fetch_add(1, std::memory_order_relaxed);
  threading::scoped_lock<threading::mutex> lock(mutex_);
  return pool_realloc(pools_[0].control, p, size, alignment, name, quiet);
}

void* u_memory::pool_realloc(pool_handle, void* p, size_t size, size_t alignment, const char*, bool) {
  if (size == 0) {
    std::free(p);
    return nullptr;
  }
  if (p && malloc_usable_size(p) >= size) return p;
  void* n = (size % 16 == 0 && alignment >= 16) ? std::aligned_alloc(alignment, size) : std::malloc(size);
  if (!n) return nullptr;
  if (p) {
    std::memcpy(n, p, malloc_usable_size(p));
    std::free(p);
  }
  return n;
}

u_memory::pool_handle u_memory::pool_create(const char*, size_t, void*) { return nullptr; }
void u_memory::pool_destroy(pool_handle) {}
void* u_memory::pool_memory(pool_handle) { return nullptr; }
void u_memory::pool_validate(pool_handle) {}
size_t u_memory::pool_block_size(const void* p) const { return p ? malloc_usable_size(const_cast<void*>(p)) : 0; }
size_t u_memory::mblock_size(const void* p, int) const { return pool_block_size(p); }
const char* u_memory::pool_name(unsigned slot) const { return slot < count_ ? pools_[slot].name : nullptr; }
u_memory::pool_handle u_memory::pool_at(unsigned slot) const { return slot < count_ ? pools_[slot].control : nullptr; }
void u_memory::_compact(int) {}
void u_memory::_dump() {}
void u_memory::_dump_refs(int) {}
void u_memory::_dump_dups(int) {}
void u_memory::_loss(int) {}
void u_memory::_state_diff(int) {}
uint32_t u_memory::_state_pointer() { return 0xFFFFFFFFu; }
void u_memory::collect_unreferenced() {}

u_memory* memory() {
  static u_memory* heap = new u_memory();
  return heap;
}
void memory_init() { memory(); }
void xmem_enable() {}
void* xmem_realloc(void* p, size_t size, size_t alignment, const char* name) {
  return memory()->main_realloc(p, size, alignment, name, false);
}
void xmem_check() {}
