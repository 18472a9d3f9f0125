// The wrapper through which concrete entity classes are instantiated: `uobject_t<T, a, b>` derives from the class
// and is what an object manager allocates and what the last intrusive reference deletes. The two numeric arguments
// are the registration's choice (0 or 1, then 25 or 0) and change nothing here.
#pragma once

#include <utility>

#include "dErazud/object/uobject.h"

template <class T, int a, unsigned b>
class uobject_t final : public T {
 public:
  template <class... args_t>
  explicit uobject_t(args_t&&... args) : T(std::forward<args_t>(args)...) {}
  ~uobject_t() override = default;
};
