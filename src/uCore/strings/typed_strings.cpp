#include "uCore/strings/typed_strings.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "uCore/memory/u_memory.h"
#include "uCore/strings/str_container.h"

u_vector16<str_shared> typed_stable;

namespace {

constexpr const char* file_name = "typed_strings.bin";
constexpr uint32_t max_entries = 0xFFFF;  // the list's count is 16 bits wide

const char* empty_command_line() { return ""; }
void log_to_stderr(const char* line) { std::fprintf(stderr, "%s\n", line); }

std::atomic<typed_strings_text_fn> g_command_line{empty_command_line};  // the command-line hook
std::atomic<typed_strings_log_fn> g_log{log_to_stderr};                 // the log hook
std::mutex g_stable_mutex;  // guards typed_stable while it loads, and g_content_root
std::string g_content_root;

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  g_log.load(std::memory_order_acquire)(line);
}

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

size_t image_size(const typed_string_rec* entries, size_t count) {
  size_t size = 8;
  for (size_t i = 0; i < count; ++i) size += 2 + (entries[i].name ? std::strlen(entries[i].name) : 0) + 1;
  return size;
}

void write_image(const typed_string_rec* entries, size_t count, uint8_t* out) {
  put_u32(out, 0);
  put_u32(out + 4, uint32_t(count));
  out += 8;
  for (size_t i = 0; i < count; ++i) {
    put_u16(out, entries[i].type);
    const char* name = entries[i].name ? entries[i].name : "";
    const size_t length = std::strlen(name) + 1;
    std::memcpy(out + 2, name, length);
    out += 2 + length;
  }
}

}  // namespace

void typed_strings_write(const typed_string_rec* entries, size_t count, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.resize(start + image_size(entries, count));
  write_image(entries, count, out.data() + start);
}

size_t typed_strings_write(const typed_string_rec* entries, size_t count, void* buffer, size_t capacity) {
  const size_t size = image_size(entries, count);
  if (buffer && size <= capacity) write_image(entries, count, static_cast<uint8_t*>(buffer));
  return size;
}

const char* typed_strings_read(const void* data, size_t size, u_vector16<str_shared>& out) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || size < 8) return "shorter than its 8-byte header";
  const uint32_t announced = get_u32(bytes + 4);
  const uint32_t count = announced > max_entries ? max_entries : announced;
  size_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 2) return "fewer entries than its count";
    const auto type = str_shared::str_type(bytes[at]);  // the high byte is ignored
    at += 2;
    const void* end = std::memchr(bytes + at, 0, size - at);
    if (!end) return "a name without terminator";
    str_shared name(reinterpret_cast<const char*>(bytes + at), type);
    if (name.is_null()) return "out of string memory";
    if (!out.push_back(name)) return "more names than the list holds";
    at = static_cast<const uint8_t*>(end) - bytes + 1;
  }
  return announced > max_entries ? "more than 65,535 entries" : nullptr;
}

bool typed_strings_load(const char* path, u_vector16<str_shared>& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log_line("%s: cannot open \"%s\" (%s); no typed names loaded", file_name, path, std::strerror(errno));
    return false;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    log_line("%s: \"%s\" is not a readable file; no typed names loaded", file_name, path);
    return false;
  }
  const size_t size = size_t(info.st_size);
  uint8_t* image = size ? static_cast<uint8_t*>(memory()->main_realloc(nullptr, size, 8, file_name, true)) : nullptr;
  if (size && !image) {
    ::close(fd);
    log_line("%s: no memory for %zu bytes; no typed names loaded", file_name, size);
    return false;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, image + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);

  const uint16_t before = out.size();
  const char* problem = typed_strings_read(image, got, out);
  if (image) memory()->main_realloc(image, 0, 8, file_name, true);
  if (problem) log_line("%s: %s; %u names loaded", file_name, problem, unsigned(out.size() - before));
  return problem == nullptr;
}

void typed_strings_set_command_line(typed_strings_text_fn source) {
  g_command_line.store(source ? source : empty_command_line, std::memory_order_release);
}

void typed_strings_set_content_root(const char* folder) {
  std::lock_guard<std::mutex> lock(g_stable_mutex);
  g_content_root = folder ? folder : "";
}

void typed_strings_set_log(typed_strings_log_fn sink) {
  g_log.store(sink ? sink : log_to_stderr, std::memory_order_release);
}

void str_container::load_stable(bool force) {
  std::lock_guard<std::mutex> lock(g_stable_mutex);
  if (typed_stable.size() != 0) return;
  if (!force) {
    const char* command_line = g_command_line.load(std::memory_order_acquire)();
    if (!command_line || !std::strstr(command_line, "-identifiers")) return;
  }
  std::string path = g_content_root;
  if (!path.empty() && path.back() != '/') path += '/';
  path += file_name;
  typed_strings_load(path.c_str(), typed_stable);
}
