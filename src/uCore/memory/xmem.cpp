#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "uCore/memory/u_memory.h"

namespace {

constexpr size_t xmem_bytes = 0x8000000;

// The xmem pool, published once by xmem_enable and never withdrawn: its memory start is stored before its handle
// (release), so a reader that sees the handle also sees the start.
std::atomic<void*> xmem_ctrl{nullptr};
std::atomic<char*> xmem_mem{nullptr};

// "xmem": serialises the xmem pool. Never destroyed, so buffers can still be freed from late static destructors.
threading::mutex& xmem_lock() {
  alignas(threading::mutex) static unsigned char storage[sizeof(threading::mutex)];
  static threading::mutex* const lock = new (storage) threading::mutex("xmem");
  return *lock;
}

bool in_xmem(const void* pointer) {
  const char* mem = xmem_mem.load(std::memory_order_relaxed);
  const char* p = static_cast<const char*>(pointer);
  return p >= mem && p < mem + xmem_bytes;
}

void* xmem_allocate(void* ctrl, size_t size, size_t alignment, const char* name) {
  void* block;
  {
    threading::scoped_lock<threading::mutex> lock(xmem_lock());
    block = memory()->pool_realloc(ctrl, nullptr, size, alignment, name, true);
  }
  // The fall-back takes the heap mutex only after the xmem mutex is released.
  if (!block) block = memory()->main_realloc(nullptr, size, alignment, name, true);
  return block;
}

void xmem_free(void* ctrl, void* pointer, size_t alignment, const char* name) {
  if (pointer && in_xmem(pointer)) {
    threading::scoped_lock<threading::mutex> lock(xmem_lock());
    memory()->pool_realloc(ctrl, pointer, 0, alignment, name, true);
    return;
  }
  memory()->main_realloc(pointer, 0, alignment, name, false);
}

}  // namespace

void xmem_enable() {
  threading::scoped_lock<threading::mutex> lock(xmem_lock());
  if (xmem_ctrl.load(std::memory_order_relaxed)) return;
  void* pool = memory()->pool_create("xmem", xmem_bytes, nullptr);
  if (!pool) return;
  xmem_mem.store(static_cast<char*>(memory()->pool_memory(pool)), std::memory_order_relaxed);
  xmem_ctrl.store(pool, std::memory_order_release);
}

void* xmem_realloc(void* pointer, size_t size, size_t alignment, const char* name) {
  void* ctrl = xmem_ctrl.load(std::memory_order_acquire);
  if (!ctrl) return memory()->main_realloc(pointer, size, alignment, name, false);
  if (size == 0) {
    xmem_free(ctrl, pointer, alignment, name);
    return nullptr;
  }
  if (!pointer) return xmem_allocate(ctrl, size, alignment, name);
  // Blocks of either pool carry their usable size; reading it needs no lock, as the caller owns the block.
  const size_t usable = memory()->pool_block_size(pointer);
  if (usable >= size) return pointer;
  void* block = xmem_allocate(ctrl, size, alignment, name);
  if (!block) return nullptr;
  std::memcpy(block, pointer, std::min(usable, size));
  xmem_free(ctrl, pointer, alignment, name);
  return block;
}

void xmem_check() {}
