// Heap helpers of the collision mesh code: raw blocks and objects built in place in the engine heap.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "uCore/memory/u_memory.h"

namespace mesh_memory {

// The heap gives 16-byte alignment only to sizes that are multiples of 16, so such requests are rounded up.
inline void* alloc(size_t size, size_t alignment, const char* name) {
  if (!size) return nullptr;
  if (alignment >= 16) size = (size + 15) & ~size_t{15};
  return memory()->main_realloc(nullptr, size, alignment, name, false);
}
inline void release(void* p) {
  if (p) memory()->main_realloc(p, 0, 0, nullptr, true);
}

// Null when the heap has no room.
template <class T, class... A>
T* make(const char* name, A&&... args) {
  void* p = alloc(sizeof(T), alignof(T) < 16 ? 16 : alignof(T), name);
  return p ? ::new (p) T(std::forward<A>(args)...) : nullptr;
}
template <class T>
void unmake(T* object) {
  if (!object) return;
  object->~T();
  release(object);
}

}  // namespace mesh_memory
