// Object pools: fixed-size objects of one type handed out from blocks of N.
//
// `segregated_storage<T, N, lock, counting>` takes one block of N objects from the main heap whenever its free list is
// empty and never returns a block before the pool dies. A free object's first 8 bytes hold the next free object.
// The lock policy (threading::spin_lock, threading::empty_lock or threading::mutex) guards the free list, the block
// list and the count, so every call may come from any thread when the lock is a real one; objects are constructed and
// destroyed outside the lock. The pool's destructor frees the blocks without destroying objects still handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "uCore/containers/u_hvector.h"
#include "uCore/threading/threading.h"

template <class T, size_t N, class lock_t = threading::spin_lock, bool counting = false>
class segregated_storage {
  static_assert(N > 0, "a block holds at least one object");

 public:
  static constexpr size_t slot_alignment = alignof(T) > alignof(void*) ? alignof(T) : alignof(void*);
  static constexpr size_t slot_size =
      ((sizeof(T) > sizeof(void*) ? sizeof(T) : sizeof(void*)) + slot_alignment - 1) / slot_alignment * slot_alignment;
  static constexpr size_t block_bytes = slot_size * N;

  segregated_storage() = default;
  segregated_storage(const segregated_storage&) = delete;
  segregated_storage& operator=(const segregated_storage&) = delete;
  ~segregated_storage() {
    threading::scoped_lock<lock_t> guard(m_lock);
    for (void* block : m_blocks) allocator_t::realloc(block, 0, slot_alignment);
    m_blocks.release();
    m_free = nullptr;
  }

  // Storage for one object (not constructed); null when no block could be had.
  void* allocate() {
    threading::scoped_lock<lock_t> guard(m_lock);
    if (!m_free && !add_block()) return nullptr;
    void* slot = m_free;
    std::memcpy(&m_free, slot, sizeof(void*));
    if constexpr (counting) ++m_count;
    return slot;
  }
  // Gives storage back (the object is already destroyed).
  void deallocate(void* slot) {
    if (!slot) return;
    threading::scoped_lock<lock_t> guard(m_lock);
    std::memcpy(slot, &m_free, sizeof(void*));
    m_free = slot;
    if constexpr (counting) --m_count;
  }

  template <class... A>
  T* create(A&&... args) {
    void* slot = allocate();
    return slot ? ::new (slot) T(std::forward<A>(args)...) : nullptr;
  }
  template <class P>
  T* create_by_single_param(P&& param) {
    return create(std::forward<P>(param));
  }
  void destroy(T* object) {
    if (!object) return;
    object->~T();
    deallocate(object);
  }

  // Objects handed out and not returned (counting pools only).
  uint32_t count() const
    requires counting
  {
    threading::scoped_lock<lock_t> guard(m_lock);
    return m_count;
  }
  size_t block_count() const {
    threading::scoped_lock<lock_t> guard(m_lock);
    return m_blocks.size();
  }

 private:
  // Takes a new block and links its objects into the free list in address order. Called under the lock.
  bool add_block() {
    char* block = static_cast<char*>(allocator_t::realloc(nullptr, block_bytes, slot_alignment));
    if (!block) return false;
    if (!m_blocks.push_back(block)) {
      allocator_t::realloc(block, 0, slot_alignment);
      return false;
    }
    for (size_t i = 0; i < N; ++i) {
      void* next = i + 1 < N ? block + (i + 1) * slot_size : m_free;
      std::memcpy(block + i * slot_size, &next, sizeof(void*));
    }
    m_free = block;
    return true;
  }

  struct no_count {};
  mutable lock_t m_lock;  // guards m_free, m_blocks and m_count
  void* m_free = nullptr;
  u_hvector<void*, 16, allocator_t, uint32_t> m_blocks;
  [[no_unique_address]] std::conditional_t<counting, uint32_t, no_count> m_count{};
};
