#include "dErazud/object/obj_factory.h"

#include <algorithm>
#include <cstdio>

#include "dErazud/engine/engine.h"
#include "uCore/strings/sz_helpers.h"

namespace {

size_t lower_bound(const obj_factory_table& table, uint32_t class_id) {
  const auto at = std::lower_bound(table.begin(), table.end(), class_id,
                                   [](const obj_factory_entry_rec& e, uint32_t key) { return e.class_id < key; });
  return static_cast<size_t>(at - table.begin());
}

}  // namespace

obj_factory_table& obj_factory() {
  static obj_factory_table table;
  return table;
}

obj_factory_table& vs_object_factory() {
  static obj_factory_table table;
  return table;
}

bool obj_factory_insert(obj_factory_table& table, uint32_t class_id, obj_manager_base* manager) {
  const size_t at = lower_bound(table, class_id);
  if (at < table.size() && table[at].class_id == class_id) {
    if (table[at].manager != manager) delete table[at].manager;
    table[at].manager = manager;
    return true;
  }
  if (table.insert(at, obj_factory_entry_rec{class_id, manager})) return true;
  delete manager;
  return false;
}

obj_manager_base* obj_factory_find(const obj_factory_table& table, uint32_t class_id) {
  constexpr unsigned shift = 32 - obj_factory_table::index_bits;
  constexpr unsigned buckets = 1u << obj_factory_table::index_bits;
  const obj_factory_entry_rec* entries = table.data();
  const size_t count = table.size();
  if (entries != table.m_indexed_data || count != table.m_indexed_size) {
    size_t at = 0;
    for (unsigned b = 0; b < buckets; ++b) {
      while (at < count && (entries[at].class_id >> shift) < b) ++at;
      table.m_bucket_start[b] = static_cast<uint16_t>(at);
    }
    table.m_bucket_start[buckets] = static_cast<uint16_t>(count);
    table.m_indexed_data = entries;
    table.m_indexed_size = count;
  }
  const unsigned b = class_id >> shift;
  for (size_t i = table.m_bucket_start[b], end = table.m_bucket_start[b + 1]; i < end; ++i)
    if (entries[i].class_id == class_id) return entries[i].manager;
  return nullptr;
}

void static_data_path(char (&out)[1024], uint32_t manager, uint32_t class_id, uint32_t key) {
  std::snprintf(out, sizeof(out), "%s%s%08X_%08X_%08X%s", "content\\scripts\\", "static_data\\", manager, class_id,
                key, ".bin");
  sz_lower_ascii(out);
}

u_archive_ptr load_sdata(uint32_t manager, uint32_t class_id, uint32_t key) {
  char path[1024];
  static_data_path(path, manager, class_id, key);
  vfs::ireader_ptr reader = engine.load_config(path);
  if (!reader) return nullptr;
  return create_u_archive_stream(reader);
}
