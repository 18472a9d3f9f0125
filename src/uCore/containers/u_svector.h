// Fixed-capacity vectors: N elements inside the object and a count; they never allocate.
//
// N is a hard limit: an operation that would pass it returns false (or null) and changes nothing. Single-threaded
// like every vector.
#pragma once

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "uCore/containers/vector_core.h"

template <class T, size_t N, class count_t = uint16_t>
class u_svector {
  static_assert(N > 0 && N <= std::numeric_limits<count_t>::max(), "N must fit the count type");
  using ops = uvec::elements<T>;

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  u_svector() = default;
  u_svector(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  u_svector(const u_svector& other) { assign(other.begin(), other.end()); }
  u_svector(u_svector&& other) noexcept { take(other); }
  u_svector& operator=(const u_svector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  u_svector& operator=(u_svector&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~u_svector() { clear(); }

  size_t size() const { return m_count; }
  static constexpr size_t capacity() { return N; }
  bool empty() const { return m_count == 0; }
  bool full() const { return m_count == N; }
  T* data() { return reinterpret_cast<T*>(m_items); }
  const T* data() const { return reinterpret_cast<const T*>(m_items); }
  T* begin() { return data(); }
  T* end() { return data() + m_count; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + m_count; }
  T& operator[](size_t i) {
    assert(i < m_count);
    return data()[i];
  }
  const T& operator[](size_t i) const {
    assert(i < m_count);
    return data()[i];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[m_count - 1u]; }
  const T& back() const { return (*this)[m_count - 1u]; }

  bool push_back(const T& x) {
    if (full()) return false;
    ::new (static_cast<void*>(end())) T(x);
    ++m_count;
    return true;
  }
  bool push_back(T&& x) {
    if (full()) return false;
    ::new (static_cast<void*>(end())) T(std::move(x));
    ++m_count;
    return true;
  }
  template <class... A>
  T* emplace_back(A&&... args) {
    if (full()) return nullptr;
    T* slot = ::new (static_cast<void*>(end())) T(std::forward<A>(args)...);
    ++m_count;
    return slot;
  }
  void pop_back() {
    assert(m_count > 0);
    --m_count;
    data()[m_count].~T();
  }
  bool insert(size_t i, const T& x) {
    assert(i <= m_count);
    if (full()) return false;
    T copy(x);
    if (ops::open_gap(data(), m_count, i))
      ::new (static_cast<void*>(data() + i)) T(std::move(copy));
    else
      data()[i] = std::move(copy);
    ++m_count;
    return true;
  }
  void erase(size_t i) {
    assert(i < m_count);
    ops::close_gap(data(), m_count, i);
    --m_count;
  }
  void erase_fast(size_t i) {
    assert(i < m_count);
    const size_t last = m_count - 1u;
    if (i != last) data()[i] = std::move(data()[last]);
    data()[last].~T();
    --m_count;
  }
  void erase_swap(size_t i) {
    assert(i < m_count);
    const size_t last = m_count - 1u;
    if (i != last) {
      using std::swap;
      swap(data()[i], data()[last]);
    }
    data()[last].~T();
    --m_count;
  }
  bool resize(size_t n) {
    if (n > N) return false;
    if (n > m_count)
      ops::construct(data() + m_count, n - m_count);
    else
      ops::destroy(data() + n, m_count - n);
    m_count = static_cast<count_t>(n);
    return true;
  }
  template <class It>
  bool assign(It first, It last) {
    const size_t n = uvec::range_count(first, last);
    if (n > N) return false;
    u_svector copy_of_range;  // the range may lie inside this vector
    const bool inside = n && uvec::address_within(&*first, data(), N * sizeof(T));
    if (inside) {
      ops::copy_construct(copy_of_range.data(), first, n);
      copy_of_range.m_count = static_cast<count_t>(n);
      *this = std::move(copy_of_range);
      return true;
    }
    clear();
    ops::copy_construct(data(), first, n);
    m_count = static_cast<count_t>(n);
    return true;
  }
  template <class It>
  bool append(It first, It last) {
    const size_t n = uvec::range_count(first, last);
    if (n > N - m_count) return false;
    ops::copy_construct(end(), first, n);  // a range inside this vector lies before end() and stays put
    m_count = static_cast<count_t>(m_count + n);
    return true;
  }
  void clear(bool = false) {
    ops::destroy(data(), m_count);
    m_count = 0;
  }

 private:
  void take(u_svector& other) {
    ops::relocate_or_copy(data(), other.data(), other.m_count);
    m_count = other.m_count;
    other.m_count = 0;
  }

  alignas(T) unsigned char m_items[N * sizeof(T)];
  count_t m_count = 0;
};

template <class T, size_t N, class count_t>
struct u_relocatable<u_svector<T, N, count_t>> : u_relocatable<T> {};
