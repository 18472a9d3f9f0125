#include "uCore/vfs/os_file.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "uCore/containers/u_vector.h"
#include "uCore/log/log.h"
#include "uCore/strings/sz_helpers.h"

namespace {

constexpr size_t os_path_capacity = 4096;

// The OS path of an engine path: "@bundle/" paths inside the content folder, backslashes as slashes. False for a
// refused bundle path or one that does not fit.
bool os_path_of(const char* path, char* out, size_t size) {
  out[0] = 0;
  if (!path) return false;
  if (vfs::is_bundle_path(path)) return vfs::map_bundle_path(path, out, size);
  const size_t length = std::strlen(path);
  if (length >= size) return false;
  for (size_t i = 0; i <= length; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  return true;
}

bool stat_os(const char* path, struct stat& info) {
  char os[os_path_capacity];
  return os_path_of(path, os, sizeof(os)) && ::stat(os, &info) == 0;
}

// One wildcard search: the matches of one glob call and the next entry to hand out.
struct find_state {
  glob_t matches{};
  size_t next = 0;
};

// Open searches by handle (the slot index); a null slot is free. g_find_lock guards the table, not the states: a
// search is used by one thread at a time.
std::mutex g_find_lock;
u_vector32<find_state*> g_find_slots;

find_state* find_slot(intptr_t handle) {
  std::lock_guard<std::mutex> guard(g_find_lock);
  if (handle < 0 || static_cast<size_t>(handle) >= g_find_slots.size()) return nullptr;
  return g_find_slots[static_cast<size_t>(handle)];
}

void free_state(find_state* state) {
  globfree(&state->matches);
  delete state;
}

// Fills an entry from the matched path (a folder carries the trailing slash that GLOB_MARK added).
bool get_file_data(_finddata_t* data, const char* matched) {
  struct stat info {};
  if (::stat(matched, &info) != 0) return false;
  char path[os_path_capacity];
  sz_printf(path, sizeof(path), "%s", matched);
  data->attrib = 0;
  if (S_ISDIR(info.st_mode)) {
    data->attrib = _A_SUBDIR;
    size_t length = std::strlen(path);
    if (length > 1 && path[length - 1] == '/') path[length - 1] = 0;
  }
  data->time_create = info.st_mtime;
  data->time_access = info.st_atime;
  data->time_write = info.st_mtime;
  data->size = info.st_size;
  const char* slash = std::strrchr(path, '/');
  sz_printf(data->name, sizeof(data->name), "%s", slash && slash[1] ? slash + 1 : path);
  return true;
}

}  // namespace

// ---- Win32-style layer ----

int _open(const char* path, int flags, ...) {
  char os[os_path_capacity];
  if (!os_path_of(path, os, sizeof(os))) return -1;
  return ::open(os, flags | O_CLOEXEC, 0600);
}

int _get_fname_in_bundle(const char* path, char* out, int size) {
  if (!path || !out || size <= 0) return 0;
  out[0] = 0;
  if (!vfs::is_bundle_path(path)) {
    sz_printf(out, static_cast<size_t>(size), "%s", path);
    return 1;
  }
  struct stat info {};
  if (!vfs::map_bundle_path(path, out, static_cast<size_t>(size)) || ::stat(out, &info) != 0) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int64_t _filelength(int fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  ::lseek(fd, at, SEEK_SET);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

int64_t _tell(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

int _unlink(const char* path) {
  char os[os_path_capacity];
  if (!os_path_of(path, os, sizeof(os))) return -1;
  return ::unlink(os) == 0 ? 0 : -1;
}

int _mkdir(const char* path) {
  char os[os_path_capacity];
  if (!os_path_of(path, os, sizeof(os))) return 0;
  return ::mkdir(os, 0755) == 0 ? 1 : 0;
}

intptr_t _findfirst(const char* pattern, _finddata_t* data) {
  char os[os_path_capacity];
  if (!data || !os_path_of(pattern, os, sizeof(os))) return -1;
  find_state* state = new (std::nothrow) find_state();
  if (!state) return -1;
  const int flags = GLOB_MARK | GLOB_NOSORT | GLOB_TILDE | GLOB_NOESCAPE | GLOB_ERR;
  if (::glob(os, flags, nullptr, &state->matches) != 0 || state->matches.gl_pathc == 0 ||
      !get_file_data(data, state->matches.gl_pathv[0])) {
    free_state(state);
    return -1;
  }
  state->next = 1;
  std::lock_guard<std::mutex> guard(g_find_lock);
  for (size_t i = 0; i < g_find_slots.size(); ++i) {
    if (!g_find_slots[i]) {
      g_find_slots[i] = state;
      return static_cast<intptr_t>(i);
    }
  }
  if (!g_find_slots.push_back(state)) {
    free_state(state);
    return -1;
  }
  return static_cast<intptr_t>(g_find_slots.size() - 1);
}

int _findnext(intptr_t handle, _finddata_t* data) {
  find_state* state = find_slot(handle);
  if (!state || !data) return -1;
  // Entries that vanished since the search was made are skipped.
  while (state->next < state->matches.gl_pathc)
    if (get_file_data(data, state->matches.gl_pathv[state->next++])) return 0;
  return -1;
}

int _findclose(intptr_t handle) {
  find_state* state = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_find_lock);
    if (handle >= 0 && static_cast<size_t>(handle) < g_find_slots.size()) {
      state = g_find_slots[static_cast<size_t>(handle)];
      g_find_slots[static_cast<size_t>(handle)] = nullptr;
    }
  }
  if (state) free_state(state);
  return 0;
}

int _read(int, void*, unsigned) { return 0; }
int _write(int, const void*, unsigned) { return 0; }
int _close(int) { return 0; }
int64_t _lseek(int, int64_t, int) { return 0; }

namespace vfs {

std::atomic<uint32_t> rtime{0};

// ---- x_reader ----

bool x_reader::open(const char* path, int, int) {
  close();
  const int fd = _open(path, O_RDONLY);
  if (fd < 0) return false;
  const int64_t length = _filelength(fd);
  if (length < 0 || length > static_cast<int64_t>(UINT32_MAX)) {
    ::close(fd);
    return false;
  }
  m_descriptor = fd;
  m_position = 0;
  m_length = static_cast<uint32_t>(length);
  return true;
}

void x_reader::close() {
  if (m_descriptor >= 0) ::close(m_descriptor);
  m_descriptor = -1;
  m_position = 0;
  m_length = 0;
}

bool x_reader::seek(uint32_t offset) {
  if (m_descriptor < 0 || ::lseek(m_descriptor, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset))
    return false;
  m_position = offset;
  return true;
}

bool x_reader::read(void* buffer, uint32_t size) {
  if (m_descriptor < 0) return size == 0;
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(m_descriptor, static_cast<uint8_t*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  m_position += done;
  return done == size;
}

// ---- file_writer ----

file_writer::file_writer(const char* path) {
  if (!path || !path[0]) return;
  m_path = str_shared(path);
  path_build_os(path);
  m_descriptor = _open(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (m_descriptor >= 0) ::fchmod(m_descriptor, 0600);
}

file_writer::~file_writer() {
  if (m_descriptor >= 0) ::close(m_descriptor);
}

void file_writer::seek(uint32_t offset) {
  if (m_descriptor >= 0) ::lseek(m_descriptor, static_cast<off_t>(offset), SEEK_SET);
}

uint32_t file_writer::tell() {
  if (m_descriptor < 0) return 0;
  const off_t at = ::lseek(m_descriptor, 0, SEEK_CUR);
  return at < 0 ? 0 : (at > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(at));
}

void file_writer::w(const void* data, uint32_t size) {
  if (m_descriptor < 0 || m_failed) return;
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(m_descriptor, static_cast<const uint8_t*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_failed = true;
      return;
    }
    done += static_cast<uint32_t>(n);
  }
}

// ---- queries ----

void path_build_os(const char* path) {
  char os[os_path_capacity];
  if (!os_path_of(path, os, sizeof(os))) return;
  for (size_t i = 1; os[i]; ++i) {
    if (os[i] != '/') continue;
    os[i] = 0;
    ::mkdir(os, 0755);
    os[i] = '/';
  }
}

uint64_t exists_os_impl(path_string& os_path, const char* path, int want_file, uint32_t* size) {
  patch_os_name(os_path, path);
  struct stat info {};
  if (!stat_os(path, info)) return 0;
  if (S_ISDIR(info.st_mode) != (want_file == 0)) return 0;
  if (size)
    *size = info.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(info.st_size);
  return info.st_mtime > 0 ? static_cast<uint64_t>(info.st_mtime) : 0;
}

bool exists_os(const char* path) {
  path_string os_path;
  return exists_os_impl(os_path, path, 1, nullptr) != 0;
}

bool exists_os(const char* path, path_string& os_path) { return exists_os_impl(os_path, path, 1, nullptr) != 0; }

bool folder_exists_os(const char* path) {
  path_string os_path;
  return exists_os_impl(os_path, path, 0, nullptr) != 0;
}

bool folder_exists_os_net(const char*) { return false; }

uint32_t file_size_os(const char* path) {
  struct stat info {};
  if (!stat_os(path, info) || S_ISDIR(info.st_mode)) return 0;
  return info.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(info.st_size);
}

bool file_delete_os(const char* path) { return _unlink(path) == 0; }

bool file_rename_os(const char* from, const char* to, bool overwrite, int, int) {
  char os_from[os_path_capacity];
  char os_to[os_path_capacity];
  if (!os_path_of(from, os_from, sizeof(os_from)) || !os_path_of(to, os_to, sizeof(os_to))) return false;
  path_build_os(to);
  // rename() replaces the target in one step, so a failed move never loses the old file.
  if (overwrite) return ::rename(os_from, os_to) == 0;
  if (::renameat2(AT_FDCWD, os_from, AT_FDCWD, os_to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace move.
  struct stat info {};
  if (::lstat(os_to, &info) == 0) return false;
  return ::rename(os_from, os_to) == 0;
}

iwriter_ptr wopen_os(const char* path) {
  iwriter_ptr writer(new file_writer(path));
  if (!writer || !writer->valid()) return nullptr;
  return writer;
}

void critical_io_error(const char* name, const char* text0, const char* text1, const char* text2, int code) {
  char line[512];
  sz_printf(line, sizeof(line), "! vfs: cannot read '%s'%s%s%s%s%s%s (code %d)", name ? name : "",
            text0 && text0[0] ? ": " : "", text0 ? text0 : "", text1 && text1[0] ? " " : "", text1 ? text1 : "",
            text2 && text2[0] ? " " : "", text2 ? text2 : "", code);
  slog(line);
}

}  // namespace vfs
