// The class factories: the tables through which the engine creates game objects and script blocks by class id.
//
// Each table is a vector of {class id, manager} sorted by class id; the game library fills them at start-up and the
// engine empties them at shutdown, deleting every manager. A manager creates objects of its class. Both tables are
// used on the main thread only (start-up, object creation during the frame's serial part and loading, shutdown).
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"

class obj_manager_base {
 public:
  virtual ~obj_manager_base() = default;
  // A new object of the manager's class, made with the creation arguments; null when none can be made.
  virtual void* create(const int* args) = 0;
};

struct obj_factory_entry_rec {
  uint32_t class_id;  // u_identifier of the class name
  obj_manager_base* manager;
};

using obj_factory_table = u_vector32<obj_factory_entry_rec>;

// The object factory and the script block factory.
obj_factory_table& obj_factory();
obj_factory_table& vs_object_factory();
