#include "uCore/archive/archive_array.h"

#include <cstring>

#include "uCore/containers/segregated_storage.h"

namespace {

struct alignas(16) array_slot {
  unsigned char bytes[archive_array_slot_size];
};
using array_pool = segregated_storage<array_slot, 64, threading::empty_lock>;

// Each thread's own handles; the blocks go back to the heap when the thread ends.
thread_local array_pool t_array_pool;

}  // namespace

void* create_archive_array_stream(size_t size) {
  if (size > archive_array_slot_size) return nullptr;
  return t_array_pool.allocate();
}

void destroy_archive_array_stream(void* pointer, size_t size) {
  (void)size;
  t_array_pool.deallocate(pointer);
}

void parse_format(const char* format, u_string& prefix, uint32_t& width) {
  width = 0;
  if (!format) {
    prefix.clear();
    return;
  }
  const char* percent = std::strchr(format, '%');
  if (!percent) {
    prefix.assign(format);
    return;
  }
  prefix.assign(format, static_cast<size_t>(percent - format));
  const char* p = percent + 1;
  if (*p == '.' || *p == '0') ++p;
  if (*p < '0' || *p > '9') {
    width = 1;
    return;
  }
  while (*p >= '0' && *p <= '9' && width < 1000) width = width * 10 + static_cast<uint32_t>(*p++ - '0');
}

const char* create_key_string(char* buffer, size_t size, const char* prefix, uint32_t width, int64_t index) {
  if (!buffer || size == 0) return buffer;
  size_t used = 0;
  const auto put = [&](char c) {
    if (used + 1 < size) buffer[used++] = c;
  };
  for (const char* p = prefix ? prefix : ""; *p; ++p) put(*p);
  if (width > 0) {
    char digits[24];
    int n = 0;
    const bool negative = index < 0;
    uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(index) : static_cast<uint64_t>(index);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
    for (uint32_t zeros = width > static_cast<uint32_t>(n) ? width - static_cast<uint32_t>(n) : 0; zeros; --zeros)
      put('0');
    if (negative) put('-');
    while (n) put(digits[--n]);
  }
  buffer[used] = 0;
  return buffer;
}
