// The class factories: the tables through which the engine creates game objects and script blocks by class id, and
// the loading of a class's static data (its class parameters).
//
// Each table is a vector of {class id, manager} kept sorted by class id (the CRC-32 identifier of the class name); the
// game library fills them at start-up and the engine empties them at shutdown, deleting every manager. A manager
// creates objects of its class and owns the class parameters it loaded for them. Both tables are used on the main
// thread only (start-up, object creation during the frame's serial part and loading, shutdown).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dErazud/archive/u_archive.h"
#include "uCore/containers/u_vector.h"

class obj_manager_base {
 public:
  virtual ~obj_manager_base() = default;
  // A new object of the manager's class, made with the creation arguments; null when none can be made.
  virtual void* create(const int* args) = 0;
  // Drops what the manager caches between levels (the registry calls it when it disconnects).
  virtual void clear_cache() {}
};

struct obj_factory_entry_rec {
  uint32_t class_id;  // u_identifier of the class name
  obj_manager_base* manager;
};

// The sorted entries, and an index of where each 1/1024 of the id range begins (class ids are CRC-32 values, so
// spread evenly), which a lookup rebuilds when the table's storage or size changed since the last lookup. Change the
// entries only by `obj_factory_insert` or by clearing the table.
class obj_factory_table : public u_vector16<obj_factory_entry_rec> {
 public:
  static constexpr unsigned index_bits = 10;

 private:
  friend obj_manager_base* obj_factory_find(const obj_factory_table& table, uint32_t class_id);
  mutable uint16_t m_bucket_start[(1u << index_bits) + 1] = {};
  mutable const obj_factory_entry_rec* m_indexed_data = nullptr;
  mutable size_t m_indexed_size = ~size_t{0};
};

// The object factory and the script block factory; made on first use.
obj_factory_table& obj_factory();
obj_factory_table& vs_object_factory();

// Adds the manager under the class id keeping the table sorted; a manager already there is deleted and replaced.
// False (and the manager deleted) when the table cannot grow.
bool obj_factory_insert(obj_factory_table& table, uint32_t class_id, obj_manager_base* manager);
// The manager of the class id; null for an id no entry holds.
obj_manager_base* obj_factory_find(const obj_factory_table& table, uint32_t class_id);

// The path of a static-data record: "content\scripts\static_data\MMMMMMMM_CCCCCCCC_KKKKKKKK.bin", lower-cased.
void static_data_path(char (&out)[1024], uint32_t manager, uint32_t class_id, uint32_t key);
// An archive over the static-data record in the configuration package; null when the package lacks it.
u_archive_ptr load_sdata(uint32_t manager, uint32_t class_id, uint32_t key);
