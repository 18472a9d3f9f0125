#include "uCore/gtl/intrusive_ptr.h"

#include "uCore/gtl/shared_parts.h"
#include "uCore/memory/u_memory.h"

namespace gtl {

static_assert(shared_part_pool::block_bytes == 0x20000);

// Never destroyed: weak references held by static objects may be released after this file's statics are gone.
shared_part_pool& shared_part_allocator() {
  alignas(shared_part_pool) static unsigned char storage[sizeof(shared_part_pool)];
  static shared_part_pool* pool = ::new (storage) shared_part_pool();
  return *pool;
}

intrusive_base::shared_part_mt* intrusive_base::get_shared_part_mt_cold() {
  threading::owner_lock_guard guard(m_owner);
  shared_part_mt* part = m_shared.load(std::memory_order_acquire);
  if (part) return part;
  void* slot = shared_part_allocator().allocate();
  if (!slot) return nullptr;
  part = ::new (slot) shared_part_mt();
  part->object.store(this, std::memory_order_relaxed);
  part->count.store(1, std::memory_order_relaxed);  // the living object's own reference
  m_shared.store(part, std::memory_order_release);
  return part;
}

void intrusive_base::release_shared_parts_cold() {
  shared_part_mt* part;
  {
    threading::owner_lock_guard guard(m_owner);
    part = m_shared.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (!part) return;
  {
    threading::scoped_lock<part_lock> guard(part->lock);  // waits out a promotion in progress
    part->object.store(nullptr, std::memory_order_release);
  }
  shared_part_release(part);
}

void shared_part_release(intrusive_base::shared_part_mt* part) {
  if (part->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  int32_t expected = 0;
  if (part->count.compare_exchange_strong(expected, dying_mark, std::memory_order_acq_rel, std::memory_order_relaxed))
    shared_part_dealloc(part);
}

void shared_part_dealloc(intrusive_base::shared_part_mt* part) {
  part->~shared_part_mt();
  shared_part_allocator().deallocate(part);
}

uint32_t shared_part_count() { return shared_part_allocator().count(); }

void* intrusive_base::operator new(size_t size) noexcept {
  return memory()->main_realloc(nullptr, size, alignof(std::max_align_t), "intrusive", false);
}
void* intrusive_base::operator new(size_t size, std::align_val_t alignment) noexcept {
  return memory()->main_realloc(nullptr, size, static_cast<size_t>(alignment), "intrusive", false);
}
void intrusive_base::operator delete(void* pointer) noexcept {
  if (pointer) memory()->main_realloc(pointer, 0, alignof(std::max_align_t), "intrusive", false);
}
void intrusive_base::operator delete(void* pointer, std::align_val_t) noexcept { operator delete(pointer); }

}  // namespace gtl
