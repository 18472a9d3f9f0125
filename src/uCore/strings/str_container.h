// The interned-string table behind `str_shared` (str_shared.h).
//
// 16,661 buckets of entries, chained through each entry's `next` and keyed by CRC-32 mod 16,661. Buckets are grouped
// by 130 (group g holds buckets 130g .. 130g + 129; the last of the 129 groups holds 21), and each group has a spin word
// that guards its bucket chains and its collector state. Every dock or lookup advances its group's collector by one
// entry, so an unreferenced untyped entry is freed within one sweep of its group and no pause sweeps the whole table.
//
// The process has one table, `g_string_container`, made when the heap is first reached (`str_container_create_global`,
// also on the first use of a string) and kept until the process ends. The typed names of "typed_strings.bin" are
// preloaded into `typed_stable` by `load_stable` (typed_strings.h holds the file format).
//
// Threads: every operation may be called from any thread. Docks of texts in different groups run in parallel.
// `do_dock` yields while its group is busy; `dock_crc`, `clean` and the destructor spin.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "uCore/strings/str_shared.h"

class str_container {
 public:
  static constexpr uint32_t bucket_count = 16661;
  static constexpr uint32_t group_size = 130;
  static constexpr uint32_t group_count = 129;
  // Longest text an entry holds (its length field is 16 bits); longer texts are cut.
  static constexpr size_t max_length = 0xFFFF;

  str_container();
  ~str_container();
  str_container(const str_container&) = delete;
  str_container& operator=(const str_container&) = delete;

  // The entry of `length` bytes of `text` with that type, made when missing; the null string when the string
  // allocator is out of memory. A length of 0 gives the empty entry.
  str_shared do_dock(const char* text, size_t length, str_shared::str_type type);
  // The entry of that CRC and type (the text is not compared), or the null string.
  str_shared dock_crc(uint32_t crc, str_shared::str_type type);
  // One collector step on a group; the caller holds the group's spin word.
  void gc_step(uint32_t group);
  // Runs, group by group, as many collector steps as the group has entries.
  void clean();

  // Preloads the typed names of "typed_strings.bin" into `typed_stable`; only with `force` or "-identifiers" on the
  // command line, and only while `typed_stable` is empty.
  static void load_stable(bool force);

  // Type 1 gives the text, type 4 the part after its last "." (the whole text without one); other types give null.
  static const char* caption(const char* text, str_shared::str_type type);

  str_shared empty_string() const;
  static uint32_t group_of(uint32_t crc) { return crc % bucket_count / group_size; }
  // Entries a group accounts for (diagnostics).
  int32_t group_entries(uint32_t group);

 private:
  struct group_rec {
    str_entry_rec* cursor;   // entry the next collector step examines; null: go to the next bucket
    uint32_t cursor_bucket;  // counts up without bound; the bucket is this mod the group's bucket count
    int32_t entries;
  };

  void lock_group(uint32_t group, bool yielding);
  void unlock_group(uint32_t group) { group_locks_[group].store(0, std::memory_order_release); }
  static uint32_t buckets_in_group(uint32_t group) {
    return group + 1 == group_count ? bucket_count - group * group_size : group_size;
  }

  str_entry_rec* buckets_[bucket_count] = {};           // each guarded by its group's spin word
  std::atomic<uint32_t> group_locks_[group_count] = {};  // 0 free, 0xFFFFFFFF held; guards the group's buckets
                                                         // and groups_ record
  group_rec groups_[group_count] = {};
  uint32_t empty_ = 0;  // handle of the empty entry; set by the constructor
};

// The process's table; null until made.
extern std::atomic<str_container*> g_string_container;

// Makes the process's table once (idempotent, any thread). It allocates through `memory()`, which may call it again
// while the heap is being made; that inner call makes the table and the outer one finds it.
void str_container_create_global();
// Collects unreferenced strings of the process's table; nothing when it does not exist yet.
void str_container_clean_global();

// The process's table, made on first use.
inline str_container* string_container() {
  str_container* table = g_string_container.load(std::memory_order_acquire);
  if (!table) {
    str_container_create_global();
    table = g_string_container.load(std::memory_order_acquire);
  }
  return table;
}
