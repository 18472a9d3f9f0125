// Vectors with inline storage for their first N elements.
//
// `u_hvector<T, N>` keeps up to N elements inside the object and moves them to one heap block (always the main heap)
// when a growth needs more; clearing frees that block and returns to the inline buffer with capacity N. Everything
// else behaves as u_vector (u_vector.h). Because the element pointer may point into the object itself, an hvector is
// not relocatable by bytes: containers move it through its move constructor.
#pragma once

#include "uCore/containers/u_vector.h"

template <class T, size_t N, class alloc = allocator_t, class count_t = uint16_t>
class u_hvector : public uvec::vector_impl<T, alloc, count_t, std::numeric_limits<count_t>::max(), N> {
  static_assert(N > 0, "an inline-storage vector has at least one inline element");
  using impl = uvec::vector_impl<T, alloc, count_t, std::numeric_limits<count_t>::max(), N>;

 public:
  u_hvector() = default;
  u_hvector(std::initializer_list<T> items) { this->assign(items.begin(), items.end()); }

  using impl::push_back;
  // Reserves one more and returns the new last element, default-constructed; when there is no room, returns the
  // current last element.
  T& push_back() {
    if (T* made = this->emplace_back()) return *made;
    return this->back();
  }
};
