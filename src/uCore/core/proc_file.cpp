#include "uCore/core/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "uCore/memory/u_memory.h"

char* read_proc_file(const char* path, size_t& size, size_t first_capacity, const char* name) {
  size = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  size_t capacity = first_capacity;
  char* data = static_cast<char*>(memory()->main_realloc(nullptr, capacity + 1, 1, name, false));
  while (data) {
    if (size == capacity) {
      char* grown = static_cast<char*>(memory()->main_realloc(data, capacity * 2 + 1, 1, name, false));
      if (!grown) break;
      data = grown;
      capacity *= 2;
    }
    const ssize_t n = ::read(fd, data + size, capacity - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  if (data) data[size] = 0;  // also ends a last line or argument that the kernel left unterminated
  return data;
}
