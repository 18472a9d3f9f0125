// Vectors of the engine: growable arrays with a 16- or 32-bit count and a maximum size.
//
// `u_vector<T, alloc, count_t, max>` owns one heap block from its allocator policy (allocators.h); `u_vector16` and
// `u_vector32` fix the count type, `u_vector_cap` a smaller maximum. The inline-storage form `u_hvector` (u_hvector.h)
// shares this implementation. Growth by one half: from empty the capacities run 1, 2, 3, 4, 6, 9, 13, 19, 28 ...
// Nothing throws: an operation that needs memory it cannot get returns false and leaves the vector unchanged; the
// 65,536th element of a 16-bit vector is refused the same way. Element moves copy bytes for relocatable types
// (u_relocatable) and move-construct and destroy the others.
//
// A vector is not synchronised: one thread at a time may use it, or many may read it while nobody writes.
#pragma once

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "uCore/containers/allocators.h"
#include "uCore/containers/vector_core.h"

namespace uvec {

// N elements of inline storage (none when N is 0).
template <class T, size_t N>
struct inline_buffer {
  alignas(T) unsigned char bytes[N * sizeof(T)];
  T* get() { return reinterpret_cast<T*>(bytes); }
  const T* get() const { return reinterpret_cast<const T*>(bytes); }
};
template <class T>
struct inline_buffer<T, 0> {
  T* get() { return nullptr; }
  const T* get() const { return nullptr; }
};

// The typed layer over the growth core; N > 0 adds inline storage (and then the heap block always comes from the
// main heap, whatever `alloc` says).
template <class T, class alloc, class count_t, uint64_t max_count, size_t N>
class vector_impl {
  static_assert(std::is_unsigned_v<count_t>, "the count type is unsigned");
  static_assert(max_count <= std::numeric_limits<count_t>::max(), "the maximum must fit the count type");
  static_assert(N <= max_count, "inline storage larger than the maximum");
  using ops = elements<T>;
  using block_alloc = std::conditional_t<(N > 0), allocator_t, alloc>;

 public:
  using value_type = T;
  using count_type = count_t;
  using iterator = T*;
  using const_iterator = const T*;
  static constexpr uint64_t maximum = max_count;
  static constexpr size_t inline_count = N;

  vector_impl() { m_data = m_inline.get(); }
  ~vector_impl() { release(); }

  // A copy that cannot get memory is left empty.
  vector_impl(const vector_impl& other) : vector_impl() { assign(other.begin(), other.end()); }
  vector_impl(vector_impl&& other) noexcept : vector_impl() { take(other); }
  vector_impl& operator=(const vector_impl& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  vector_impl& operator=(vector_impl&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }

  size_t size() const { return m_count; }
  size_t capacity() const { return m_capacity; }
  bool empty() const { return m_count == 0; }
  T* data() { return m_data; }
  const T* data() const { return m_data; }
  T* begin() { return m_data; }
  T* end() { return m_data + m_count; }
  const T* begin() const { return m_data; }
  const T* end() const { return m_data + m_count; }
  T& operator[](size_t i) {
    assert(i < m_count);
    return m_data[i];
  }
  const T& operator[](size_t i) const {
    assert(i < m_count);
    return m_data[i];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[m_count - 1u]; }
  const T& back() const { return (*this)[m_count - 1u]; }
  // True when the storage is the inline buffer (always for N > 0 until a growth needs more).
  bool is_inline() const { return N > 0 && m_data == m_inline.get(); }

  // Room for n elements with growth slack (false when n passes the maximum or memory is missing).
  bool try_reserve(size_t n) { return grow(n, false); }
  // Room for exactly n elements, no slack.
  bool reserve(size_t n) { return grow(n, true); }

  // Copies x first, so an element of this vector may be pushed into it.
  bool push_back(const T& x) {
    if (m_count < m_capacity) {
      ::new (static_cast<void*>(m_data + m_count)) T(x);
      ++m_count;
      return true;
    }
    T copy(x);
    if (!grow(size_t{m_count} + 1, false)) return false;
    ::new (static_cast<void*>(m_data + m_count)) T(std::move(copy));
    ++m_count;
    return true;
  }
  bool push_back(T&& x) {
    if (m_count < m_capacity) {
      ::new (static_cast<void*>(m_data + m_count)) T(std::move(x));
      ++m_count;
      return true;
    }
    T moved(std::move(x));
    if (!grow(size_t{m_count} + 1, false)) return false;
    ::new (static_cast<void*>(m_data + m_count)) T(std::move(moved));
    ++m_count;
    return true;
  }
  // Constructs a new last element in place; null when there is no room.
  template <class... A>
  T* emplace_back(A&&... args) {
    if (m_count >= m_capacity) {
      T made(std::forward<A>(args)...);  // the arguments may refer to elements of this vector
      return push_back(std::move(made)) ? &back() : nullptr;
    }
    T* slot = ::new (static_cast<void*>(m_data + m_count)) T(std::forward<A>(args)...);
    ++m_count;
    return slot;
  }
  void pop_back() {
    assert(m_count > 0);
    --m_count;
    m_data[m_count].~T();
  }

  // Inserts x before index i (i == size() appends).
  bool insert(size_t i, const T& x) {
    T copy(x);
    return insert(i, std::move(copy));
  }
  bool insert(size_t i, T&& x) {
    assert(i <= m_count);
    if (m_count == m_capacity) {
      T moved(std::move(x));
      if (!grow(size_t{m_count} + 1, false)) return false;
      return insert_room(i, std::move(moved));
    }
    return insert_room(i, std::move(x));
  }

  // Destroys element i and moves the later ones down (order kept).
  void erase(size_t i) {
    assert(i < m_count);
    ops::close_gap(m_data, m_count, i);
    --m_count;
  }
  // Assigns the last element to element i and destroys the last (order not kept).
  void erase_fast(size_t i) {
    assert(i < m_count);
    const size_t last = m_count - 1u;
    if (i != last) m_data[i] = std::move(m_data[last]);
    m_data[last].~T();
    --m_count;
  }
  // Swaps element i with the last and destroys the last.
  void erase_swap(size_t i) {
    assert(i < m_count);
    const size_t last = m_count - 1u;
    if (i != last) {
      using std::swap;
      swap(m_data[i], m_data[last]);
    }
    m_data[last].~T();
    --m_count;
  }

  // Reserves exactly n, then value-initialises the new elements (plain data is zero-filled) or destroys the surplus.
  bool resize(size_t n) {
    if (n > m_count) {
      if (!grow(n, true)) return false;
      ops::construct(m_data + m_count, n - m_count);
    } else {
      ops::destroy(m_data + n, m_count - n);
    }
    m_count = static_cast<count_t>(n);
    return true;
  }
  bool resizee(size_t n) { return resize(n); }
  // Reserves exactly n and sets the count to n without constructing (plain data only; new elements hold garbage).
  bool reserve_uninit(size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>, "plain data only");
    if (!grow(n, true)) return false;
    m_count = static_cast<count_t>(n);
    return true;
  }

  // Replaces the contents by a copy of [first, last); the range may lie inside this vector.
  template <class It>
  bool assign(It first, It last) {
    const size_t n = uvec::range_count(first, last);
    if (n > max_count) return false;
    if (n <= m_capacity && !overlaps(first, last)) {
      ops::destroy(m_data, m_count);  // keeps the block (clear() would return an hvector to its inline buffer)
      ops::copy_construct(m_data, first, n);
      m_count = static_cast<count_t>(n);
      return true;
    }
    vector_impl fresh;
    if (!fresh.grow(n, true)) return false;
    ops::copy_construct(fresh.m_data, first, n);
    fresh.m_count = static_cast<count_t>(n);
    *this = std::move(fresh);
    return true;
  }
  // Adds a copy of [first, last) at the end; the range may lie inside this vector.
  template <class It>
  bool append(It first, It last) {
    const size_t n = uvec::range_count(first, last);
    if (n == 0) return true;
    if constexpr (std::is_pointer_v<It>) {
      if (overlaps(first, last)) {
        const size_t offset = static_cast<size_t>(&*first - m_data);  // inside the constructed elements
        if (!grow(size_t{m_count} + n, false)) return false;
        ops::copy_construct(m_data + m_count, m_data + offset, n);
        m_count = static_cast<count_t>(m_count + n);
        return true;
      }
    }
    if (!grow(size_t{m_count} + n, false)) return false;
    ops::copy_construct(m_data + m_count, first, n);
    m_count = static_cast<count_t>(m_count + n);
    return true;
  }

  // Destroys the elements; `free` also gives the block back (capacity 0). An inline-storage vector always returns to
  // its inline buffer with capacity N.
  void clear(bool free = false) {
    ops::destroy(m_data, m_count);
    m_count = 0;
    if (free || N > 0) drop_block();
  }
  // Destroys the elements and frees the block.
  void release() { clear(true); }

  void swap(vector_impl& other) noexcept {
    if constexpr (N == 0) {
      std::swap(m_data, other.m_data);
      std::swap(m_capacity, other.m_capacity);
      std::swap(m_count, other.m_count);
    } else {
      vector_impl t(std::move(other));
      other = std::move(*this);
      *this = std::move(t);
    }
  }

 private:
  bool grow(size_t n, bool exact) {
    if (n <= m_capacity) return true;
    void* data = m_data;
    uint64_t capacity = m_capacity;
    if (!uvec::grow(data, capacity, m_count, n, max_count, sizeof(T), alignof(T), exact, m_inline.get(),
                    &block_alloc::realloc, ops::relocator()))
      return false;
    m_data = static_cast<T*>(data);
    m_capacity = static_cast<count_t>(capacity);
    return true;
  }

  bool insert_room(size_t i, T&& x) {
    if (ops::open_gap(m_data, m_count, i))
      ::new (static_cast<void*>(m_data + i)) T(std::move(x));
    else
      m_data[i] = std::move(x);
    ++m_count;
    return true;
  }

  template <class It>
  bool overlaps(It first, It last) const {
    if constexpr (std::is_pointer_v<It>) {
      if (first == last) return false;
      const T* p = &*first;
      return uvec::address_within(p, m_data, size_t{m_capacity} * sizeof(T));
    } else {
      (void)last;
      return false;
    }
  }

  void drop_block() {
    free_block(m_data, m_inline.get(), &block_alloc::realloc);
    m_data = m_inline.get();
    m_capacity = static_cast<count_t>(N);
  }

  // Takes other's elements; other is left empty.
  void take(vector_impl& other) {
    if (other.is_inline()) {
      ops::relocate_or_copy(m_data, other.m_data, other.m_count);
      m_count = other.m_count;
      other.m_count = 0;
      return;
    }
    m_data = other.m_data;
    m_capacity = other.m_capacity;
    m_count = other.m_count;
    other.m_data = other.m_inline.get();
    other.m_capacity = static_cast<count_t>(N);
    other.m_count = 0;
  }

  [[no_unique_address]] inline_buffer<T, N> m_inline;
  T* m_data;
  count_t m_capacity = static_cast<count_t>(N);
  count_t m_count = 0;
};

}  // namespace uvec

template <class T, class alloc = allocator_t, class count_t = uint16_t,
          uint64_t max = std::numeric_limits<count_t>::max()>
class u_vector : public uvec::vector_impl<T, alloc, count_t, max, 0> {
  using impl = uvec::vector_impl<T, alloc, count_t, max, 0>;

 public:
  using impl::impl;
  u_vector() = default;
  u_vector(std::initializer_list<T> items) { this->assign(items.begin(), items.end()); }
};

template <class T>
using u_vector16 = u_vector<T, allocator_t, uint16_t>;
template <class T>
using u_vector32 = u_vector<T, allocator_t, uint32_t>;
template <class T, uint64_t max, class alloc = allocator_t, class count_t = uint32_t>
using u_vector_cap = u_vector<T, alloc, count_t, max>;

// A heap vector is only its block pointer, capacity and count: moving it by bytes is sound.
template <class T, class alloc, class count_t, uint64_t max>
struct u_relocatable<u_vector<T, alloc, count_t, max>> : std::true_type {};
