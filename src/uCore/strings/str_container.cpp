#include "uCore/strings/str_container.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "uCore/compression/crc32.h"
#include "uCore/memory/u_memory.h"
#include "uCore/threading/threading.h"

std::atomic<str_container*> g_string_container{nullptr};

namespace {

std::mutex g_create_mutex;  // serialises the making of g_string_container

uint32_t handle_of(const str_entry_rec* e) {
  return (uint32_t(e->pool) << 24) |
         uint32_t(reinterpret_cast<const char*>(e) - static_cast<const char*>(g_suballocator_pools[e->pool]));
}

}  // namespace

void str_container_create_global() {
  if (g_string_container.load(std::memory_order_acquire)) return;
  // A heap that is made by this call makes the table itself before it returns; the check below then finds it.
  u_memory* heap = memory();
  std::lock_guard<std::mutex> lock(g_create_mutex);
  if (g_string_container.load(std::memory_order_relaxed)) return;
  void* block = heap->main_realloc(nullptr, sizeof(str_container), 8, "str_container", false);
  if (!block) return;
  g_string_container.store(new (block) str_container(), std::memory_order_release);
}

void str_container_clean_global() {
  if (str_container* table = g_string_container.load(std::memory_order_acquire)) table->clean();
}

str_container::str_container() {
  const uint32_t handle = smem().allocate(str_entry_rec::header_size + 1);
  if (handle) {
    str_entry_rec* e = new (smem().pointer(handle)) str_entry_rec{nullptr, {1}, 0, 0, 0, uint8_t(handle >> 24)};
    e->text()[0] = 0;
    empty_ = handle;
  }
  groups_[0].entries = 1;
}

str_container::~str_container() { clean(); }

void str_container::lock_group(uint32_t group, bool yielding) {
  uint32_t expected = 0;
  while (!group_locks_[group].compare_exchange_weak(expected, 0xFFFFFFFFu, std::memory_order_acquire,
                                                    std::memory_order_relaxed)) {
    if (yielding && expected != 0) threading::yield(0);
    expected = 0;
  }
}

str_shared str_container::empty_string() const {
  if (!empty_) return {};
  str_shared::entry_of(empty_)->count.fetch_add(1, std::memory_order_relaxed);
  return str_shared::adopt(empty_);
}

str_shared str_container::do_dock(const char* text, size_t length, str_shared::str_type type) {
  if (length == 0) return empty_string();
  if (length > max_length) length = max_length;
  const uint32_t crc = compression::crc32(text, length);
  const uint32_t bucket = crc % bucket_count, group = bucket / group_size;
  const uint8_t kind = uint8_t(type);

  lock_group(group, true);
  gc_step(group);
  str_entry_rec* prev = nullptr;
  for (str_entry_rec* e = buckets_[bucket]; e; prev = e, e = e->next) {
    if (e->crc != crc || e->length != length || e->type != kind || std::memcmp(e->text(), text, length) != 0) continue;
    if (prev) {
      prev->next = e->next;
      e->next = buckets_[bucket];
      buckets_[bucket] = e;
    }
    e->count.fetch_add(1, std::memory_order_relaxed);
    unlock_group(group);
    return str_shared::adopt(handle_of(e));
  }

  const uint32_t handle = smem().allocate(str_entry_rec::header_size + length + 1);
  if (!handle) {
    unlock_group(group);
    return {};
  }
  str_entry_rec* e = new (smem().pointer(handle))
      str_entry_rec{buckets_[bucket], {1}, crc, uint16_t(length), kind, uint8_t(handle >> 24)};
  std::memcpy(e->text(), text, length);
  e->text()[length] = 0;
  buckets_[bucket] = e;
  ++groups_[group].entries;
  unlock_group(group);
  return str_shared::adopt(handle);
}

str_shared str_container::dock_crc(uint32_t crc, str_shared::str_type type) {
  const uint32_t bucket = crc % bucket_count, group = bucket / group_size;
  const uint8_t kind = uint8_t(type);

  lock_group(group, false);
  gc_step(group);
  str_entry_rec* prev = nullptr;
  for (str_entry_rec* e = buckets_[bucket]; e; prev = e, e = e->next) {
    if (e->crc != crc || e->type != kind) continue;
    if (prev) {
      prev->next = e->next;
      e->next = buckets_[bucket];
      buckets_[bucket] = e;
    }
    e->count.fetch_add(1, std::memory_order_relaxed);
    unlock_group(group);
    return str_shared::adopt(handle_of(e));
  }
  unlock_group(group);
  return {};
}

void str_container::gc_step(uint32_t group) {
  group_rec& g = groups_[group];
  if (!g.cursor) {
    ++g.cursor_bucket;
    g.cursor = buckets_[group * group_size + g.cursor_bucket % buckets_in_group(group)];
    if (!g.cursor) return;
  }
  str_entry_rec* e = g.cursor;
  int32_t unreferenced = 0;
  // The claim synchronises with the last holder's release, so its reads of the text are over.
  if (e->type != 0 ||
      !e->count.compare_exchange_strong(unreferenced, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
    g.cursor = e->next;
    return;
  }
  g.cursor = e->next;
  str_entry_rec** link = &buckets_[e->crc % bucket_count];
  while (*link && *link != e) link = &(*link)->next;
  if (!*link) return;  // not linked: leave it claimed rather than free a block the table does not own
  *link = e->next;
  --g.entries;
  smem().deallocate(static_cast<void*>(e));
}

void str_container::clean() {
  for (uint32_t group = 0; group < group_count; ++group) {
    lock_group(group, false);
    for (int32_t steps = groups_[group].entries; steps > 0; --steps) gc_step(group);
    unlock_group(group);
  }
}

int32_t str_container::group_entries(uint32_t group) {
  lock_group(group, true);
  const int32_t entries = groups_[group].entries;
  unlock_group(group);
  return entries;
}

const char* str_container::caption(const char* text, str_shared::str_type type) {
  if (!text) return nullptr;
  if (type == str_shared::st_class_id) return text;
  if (type != str_shared::st_name) return nullptr;
  const char* dot = std::strrchr(text, '.');
  return dot ? dot + 1 : text;
}

str_shared::str_shared(const char* text, str_type type) {
  if (!text) return;
  str_container* table = string_container();
  if (!table) return;
  str_shared docked = table->do_dock(text, std::strlen(text), type);
  handle_ = std::exchange(docked.handle_, 0);
}

str_shared& str_shared::sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length > 0) {
    char local[256];
    char* buffer = size_t(length) < sizeof(local)
                       ? local
                       : static_cast<char*>(memory()->main_realloc(nullptr, size_t(length) + 1, 8, "str_shared", false));
    if (buffer) {
      std::vsnprintf(buffer, size_t(length) + 1, format, args);
      *this = str_shared(buffer, type());
      if (buffer != local) memory()->main_realloc(buffer, 0, 8, "str_shared", false);
    }
  }
  va_end(args);
  return *this;
}
