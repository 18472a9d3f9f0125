// Stand-in of the game library's start: it registers the one class that start-up cannot do without, the game object
// under "G_PERSIS". Nothing is registered under "UPGRADE_TAGS"; start-up goes on without an upgrade-tag manager.
#include <algorithm>

#include "dErazud/object/obj_factory.h"
#include "dErazud/standins/standins.h"
#include "uCore/compression/crc32.h"
#include "uGame/interface/game_factory.h"

// The stand-in game object's manager (game_object_standin.cpp).
obj_manager_base* make_standin_game_manager();

namespace {

// Index of the first entry whose class id is not below `class_id`.
size_t lower_bound(const obj_factory_table& table, uint32_t class_id) {
  const auto at = std::lower_bound(table.begin(), table.end(), class_id,
                                   [](const obj_factory_entry_rec& e, uint32_t key) { return e.class_id < key; });
  return static_cast<size_t>(at - table.begin());
}

void register_class(const char* name, obj_manager_base* manager) {
  obj_factory_table& table = obj_factory();
  const uint32_t id = u_identifier(name);
  const size_t at = lower_bound(table, id);
  if (at < table.size() && table[at].class_id == id) {
    delete table[at].manager;
    table[at].manager = manager;
    return;
  }
  if (!table.insert(at, obj_factory_entry_rec{id, manager})) delete manager;
}

}  // namespace

void ugame_libinit() {
  standins::called("ugame_libinit");
  register_class("G_PERSIS", make_standin_game_manager());
}

void* factory_create(uint32_t class_id, const int* args) {
  standins::called("factory_create");
  const obj_factory_table& table = obj_factory();
  const size_t at = lower_bound(table, class_id);
  if (at == table.size() || table[at].class_id != class_id || !table[at].manager) return nullptr;
  return table[at].manager->create(args);
}

void factory_destroy(void*) { standins::called("factory_destroy"); }
