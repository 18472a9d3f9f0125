#include "uCore/vfs/content_path.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "uCore/core/command_line.h"
#include "uCore/core/u_core.h"

namespace vfs {

namespace {

constexpr size_t folder_capacity = 4096;

// The content folder, found on first use. g_folder_lock guards both fields.
std::mutex g_folder_lock;
char g_folder[folder_capacity] = {};
bool g_folder_known = false;

// Copies `text` into `out` when it fits.
bool copy_fitting(char* out, size_t size, const char* text) {
  const size_t length = std::strlen(text);
  if (!out || length >= size) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

// Drops trailing slashes (keeping a lone "/").
void trim_trailing_slashes(char* text) {
  size_t length = std::strlen(text);
  while (length > 1 && text[length - 1] == '/') text[--length] = 0;
}

// The content folder from this process's raw arguments and executable.
void find_content_folder(char* out, size_t size) {
  out[0] = 0;
  char exe[folder_capacity] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) {
    exe[n] = 0;
    if (char* slash = std::strrchr(exe, '/')) *slash = 0;
  } else {
    std::strcpy(exe, ".");
  }
  const u_command_line::process_arguments raw;
  if (!content_folder_for(raw.args(), raw.count(), exe, out, size)) out[0] = 0;
}

}  // namespace

void make_content_path(path_string& out, const char* path) { out.printf("%s%s", _path_content_root, path ? path : ""); }

void patch_os_name(path_string& out, const char* path) {
  char* to = out.data();
  size_t i = 0;
  if (path)
    for (; path[i] && i < path_string::capacity() - 1; ++i) to[i] = path[i] == '\\' ? '/' : path[i];
  to[i] = 0;
}

bool is_bundle_path(const char* path) {
  return path && std::strncmp(path, bundle_prefix, bundle_prefix_length) == 0;
}

bool map_bundle_path(const char* path, char* out, size_t size) {
  if (out && size) out[0] = 0;
  if (!out || !size || !is_bundle_path(path)) return false;
  const char* rest = path + bundle_prefix_length;
  // Absolute parts and ".." components would lead out of the content folder.
  if (rest[0] == '/' || rest[0] == '\\') return false;
  for (const char* part = rest; *part;) {
    const char* end = part;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
    part = *end ? end + 1 : end;
  }
  char folder[folder_capacity];
  if (!content_folder(folder, sizeof(folder)) || !folder[0]) return false;
  const size_t folder_length = std::strlen(folder);
  const size_t rest_length = std::strlen(rest);
  const bool root = folder_length == 1 && folder[0] == '/';
  const size_t total = folder_length + (root ? 0 : 1) + rest_length;
  if (total >= size) return false;
  std::memcpy(out, folder, folder_length);
  size_t at = folder_length;
  if (!root) out[at++] = '/';
  for (size_t i = 0; i < rest_length; ++i) out[at++] = rest[i] == '\\' ? '/' : rest[i];
  out[at] = 0;
  return true;
}

bool content_folder(char* out, size_t size) {
  std::lock_guard<std::mutex> guard(g_folder_lock);
  if (!g_folder_known) {
    find_content_folder(g_folder, sizeof(g_folder));
    g_folder_known = true;
  }
  return copy_fitting(out, size, g_folder);
}

void set_content_folder(const char* folder) {
  std::lock_guard<std::mutex> guard(g_folder_lock);
  if (folder && folder[0] && copy_fitting(g_folder, sizeof(g_folder), folder)) {
    trim_trailing_slashes(g_folder);
    g_folder_known = true;
  } else {
    g_folder[0] = 0;
    g_folder_known = false;
  }
}

bool content_folder_for(const char* const* args, size_t count, const char* exe_dir, char* out, size_t size) {
  for (size_t i = 1; i + 1 < count; ++i) {
    if (args[i] && strcasecmp(args[i], "-content") == 0 && args[i + 1] && args[i + 1][0]) {
      if (!copy_fitting(out, size, args[i + 1])) return false;
      trim_trailing_slashes(out);
      return true;
    }
  }
  const char* dir = exe_dir && exe_dir[0] ? exe_dir : ".";
  const size_t length = std::strlen(dir);
  const bool root = length == 1 && dir[0] == '/';
  if (length + (root ? 0 : 1) + 7 >= size) return false;
  std::memcpy(out, dir, length);
  std::strcpy(out + length, root ? "content" : "/content");
  return true;
}

bool user_data_folder(char* out, size_t size) {
  if (!out || !size) return false;
  out[0] = 0;
  char base[folder_capacity] = {};
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {  // relative values are ignored, as the base directory rules say
    if (!copy_fitting(base, sizeof(base), xdg)) return false;
  } else {
    const char* home = std::getenv("HOME");
    char record_buffer[1024];
    passwd record{};
    passwd* found = nullptr;
    if ((!home || !home[0]) && getpwuid_r(getuid(), &record, record_buffer, sizeof(record_buffer), &found) == 0 &&
        found)
      home = found->pw_dir;
    if (!home || !home[0]) return false;
    if (std::strlen(home) + 14 >= sizeof(base)) return false;
    std::strcpy(base, home);
    trim_trailing_slashes(base);
    std::strcat(base, base[1] || base[0] != '/' ? "/.local/share" : ".local/share");
  }
  trim_trailing_slashes(base);
  const size_t length = std::strlen(base);
  const bool root = length == 1 && base[0] == '/';
  const size_t total = length + (root ? 0 : 1) + sizeof(user_data_folder_name) - 1;
  if (total >= size) return false;
  std::memcpy(out, base, length);
  out[length] = 0;
  if (!root) std::strcat(out, "/");
  std::strcat(out, user_data_folder_name);
  return true;
}

}  // namespace vfs
