// The typeless core under every vector of the engine, and the relocation trait of element types.
//
// One growth routine does the memory work for all vectors: it knows the element size and alignment, the block it may
// not free (inline storage), the allocator's realloc entry and, for element types that may not be moved by copying
// bytes, a typed relocation function. The typed layers above (u_vector, u_hvector, u_svector) only construct and
// destroy. Nothing here throws: a growth that gets no memory returns false and leaves the vector as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// True when a T may be moved to another address by copying its bytes (and then not destroyed at the old address).
// Defaults to trivially copyable types; containers and smart pointers of the engine specialise it.
template <class T>
struct u_relocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};

template <class T>
inline constexpr bool u_relocatable_v = u_relocatable<T>::value;

namespace uvec {

// realloc-style allocator entry: null allocates, size 0 frees, failure returns null and leaves the old block intact.
using realloc_fn = void* (*)(void* pointer, size_t size, size_t alignment);
// Moves n elements from src to dst (construct at dst, destroy at src). Null for relocatable element types.
using relocate_fn = void (*)(void* dst, void* src, size_t n);

// Makes room for at least n elements. `exact` asks for a capacity of exactly n; otherwise the capacity grows to
// max(n, capacity + capacity / 2), clamped to n when that passes `maximum`. When the grown block cannot be had, one
// more try is made with exactly n. `inline_storage` is a block that is never reallocated or freed (null for none).
// On failure nothing changes.
bool grow(void*& data, uint64_t& capacity, uint64_t count, uint64_t n, uint64_t maximum, size_t element_size,
          size_t alignment, bool exact, const void* inline_storage, realloc_fn allocate, relocate_fn relocate);

// Number of elements in [first, last): a subtraction for random-access iterators, a walk for the others.
template <class It>
size_t range_count(It first, It last) {
  if constexpr (requires { last - first; }) {
    return static_cast<size_t>(last - first);
  } else {
    size_t n = 0;
    for (; first != last; ++first) ++n;
    return n;
  }
}

// True when p lies in the `bytes` bytes from `first`; compares addresses as integers, so p may belong to any object.
inline bool address_within(const void* p, const void* first, size_t bytes) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(first);
  return at >= begin && at - begin < bytes;
}

// Frees a heap block (not the inline one).
inline void free_block(void* data, const void* inline_storage, realloc_fn allocate) {
  if (data && data != inline_storage) allocate(data, 0, 0);
}

// Typed element helpers shared by the vector layers.
template <class T>
struct elements {
  static constexpr bool relocatable = u_relocatable_v<T>;

  static void relocate(void* dst, void* src, size_t n) {
    T* d = static_cast<T*>(dst);
    T* s = static_cast<T*>(src);
    for (size_t i = 0; i < n; ++i) {
      ::new (static_cast<void*>(d + i)) T(std::move(s[i]));
      s[i].~T();
    }
  }
  static relocate_fn relocator() { return relocatable ? nullptr : &relocate; }
  static void relocate_or_copy(T* dst, T* src, size_t n) {
    if constexpr (relocatable)
      std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
    else
      relocate(dst, src, n);
  }

  static void destroy(T* first, size_t n) {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (size_t i = 0; i < n; ++i) first[i].~T();
  }
  // Value-initialises n elements: plain data is zero-filled.
  static void construct(T* first, size_t n) {
    if constexpr (std::is_trivially_default_constructible_v<T>)
      std::memset(static_cast<void*>(first), 0, n * sizeof(T));
    else
      for (size_t i = 0; i < n; ++i) ::new (static_cast<void*>(first + i)) T();
  }
  template <class It>
  static void copy_construct(T* dst, It first, size_t n) {
    for (size_t i = 0; i < n; ++i, ++first) ::new (static_cast<void*>(dst + i)) T(*first);
  }
  // Opens a gap of one element at index i of [data, data + count): element count is left unconstructed storage
  // at i afterwards (relocatable) or a moved-from element that the caller assigns (others, returned false).
  static bool open_gap(T* data, size_t count, size_t i) {
    if constexpr (relocatable) {
      std::memmove(static_cast<void*>(data + i + 1), static_cast<const void*>(data + i), (count - i) * sizeof(T));
      return true;
    } else {
      if (i == count) return true;
      ::new (static_cast<void*>(data + count)) T(std::move(data[count - 1]));
      for (size_t j = count - 1; j > i; --j) data[j] = std::move(data[j - 1]);
      return false;
    }
  }
  // Removes element i of [data, data + count) keeping the order of the others.
  static void close_gap(T* data, size_t count, size_t i) {
    if constexpr (relocatable) {
      data[i].~T();
      std::memmove(static_cast<void*>(data + i), static_cast<const void*>(data + i + 1), (count - i - 1) * sizeof(T));
    } else {
      for (size_t j = i; j + 1 < count; ++j) data[j] = std::move(data[j + 1]);
      data[count - 1].~T();
    }
  }
};

}  // namespace uvec
