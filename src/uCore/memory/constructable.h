// Base of objects that are built in place in heap memory and destroyed through a pointer to the base.
#pragma once

class _constructable {
 public:
  virtual ~_constructable() = 0;
};

inline _constructable::~_constructable() {}
