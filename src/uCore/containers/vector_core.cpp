#include "uCore/containers/vector_core.h"

#include <algorithm>

namespace uvec {

namespace {

// A new block of `k` elements holding the first `count` elements, or null (nothing changed).
void* move_to_block(void* data, uint64_t count, uint64_t k, size_t element_size, size_t alignment,
                    const void* inline_storage, realloc_fn allocate, relocate_fn relocate) {
  const size_t bytes = static_cast<size_t>(k) * element_size;
  const bool heap_block = data && data != inline_storage;
  if (!relocate && heap_block) return allocate(data, bytes, alignment);  // the heap keeps or copies the bytes

  void* block = allocate(nullptr, bytes, alignment);
  if (!block) return nullptr;
  if (count) {
    if (relocate)
      relocate(block, data, static_cast<size_t>(count));
    else
      std::memcpy(block, data, static_cast<size_t>(count) * element_size);
  }
  if (heap_block) allocate(data, 0, alignment);
  return block;
}

}  // namespace

bool grow(void*& data, uint64_t& capacity, uint64_t count, uint64_t n, uint64_t maximum, size_t element_size,
          size_t alignment, bool exact, const void* inline_storage, realloc_fn allocate, relocate_fn relocate) {
  if (capacity >= n) return true;
  if (n > maximum || element_size == 0 || n > SIZE_MAX / element_size) return false;

  uint64_t wanted = exact ? n : std::max(n, capacity + capacity / 2);
  if (wanted > maximum || wanted > SIZE_MAX / element_size) wanted = n;

  void* block = move_to_block(data, count, wanted, element_size, alignment, inline_storage, allocate, relocate);
  if (!block && wanted > n) {
    wanted = n;
    block = move_to_block(data, count, wanted, element_size, alignment, inline_storage, allocate, relocate);
  }
  if (!block) return false;
  data = block;
  capacity = wanted;
  return true;
}

}  // namespace uvec
