// The OS file layer: a small Win32-style file interface over POSIX files, and the engine's OS file queries, raw
// reader and file writer on top of it.
//
// Every path that reaches the layer is turned into an OS path first: a "@bundle/" path becomes a path inside the
// content folder (content_path.h; a path that would leave it is refused and the call fails), and backslashes become
// slashes. Created files get mode 0600 and created folders 0755. Every function reports failure by its return value
// (-1, 0, false or null) and never stops the process.
//
// Existence and size queries look at the literal path (`stat`): a name holding *, ? or [ names only itself. Wildcard
// searches (`_findfirst`) expand patterns with `glob`; each search handle has its own state, so searches may overlap
// and run on any thread.
//
// Threads: the free functions may be called from any thread. An `x_reader` or `file_writer` belongs to one thread at
// a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/strings/str_shared.h"
#include "uCore/vfs/content_path.h"
#include "uCore/vfs/storage.h"

// ---- Win32-style layer ----

// One entry of a wildcard search.
struct _finddata_t {
  uint32_t attrib;      // 0x10 for a folder, else 0
  int64_t time_create;  // modification time (seconds)
  int64_t time_access;
  int64_t time_write;   // modification time
  int64_t size;
  char name[260];       // base name
};
inline constexpr uint32_t _A_SUBDIR = 0x10;

// Opens the mapped path with the POSIX flags (close-on-exec added); a created file gets mode 0600. The descriptor,
// or -1.
int _open(const char* path, int flags, ...);
// The "@bundle/" mapping: the resource's OS path into `out`; 0 when a bundle path names no resource or is refused.
// Paths without the prefix are copied with slashes.
int _get_fname_in_bundle(const char* path, char* out, int size);
// Length of the open file (the offset is kept), or -1.
int64_t _filelength(int fd);
// Current offset, or -1.
int64_t _tell(int fd);
// Deletes the file: 0 or -1.
int _unlink(const char* path);
// Creates one folder (0755): 1 on success, 0 on failure (it exists, a parent is missing, the path is refused).
int _mkdir(const char* path);
// Expands the pattern and fills the first entry: a search handle (>= 0), or -1 when nothing matches or the entry
// cannot be examined.
intptr_t _findfirst(const char* pattern, _finddata_t* data);
// Fills the next entry: 0, or -1 at the end.
int _findnext(intptr_t handle, _finddata_t* data);
// Ends the search: 0.
int _findclose(intptr_t handle);
// Not provided on this platform (callers use the POSIX calls): they do nothing and return 0.
int _read(int fd, void* buffer, unsigned size);
int _write(int fd, const void* buffer, unsigned size);
int _close(int fd);
int64_t _lseek(int fd, int64_t offset, int origin);

namespace vfs {

// Time spent reading files; nothing adds to it on this platform, the loader's log reads it.
extern std::atomic<uint32_t> rtime;

// The raw reader of one OS file (data files, whole-file reads).
class x_reader {
 public:
  x_reader() = default;
  x_reader(const x_reader&) = delete;
  x_reader& operator=(const x_reader&) = delete;
  ~x_reader() { close(); }

  // Opens the file read-only and takes its length; files of 4 GiB or more are refused. The two integers play no part.
  bool open(const char* path, int = 0, int = 0);
  void close();
  // Absolute seek; the position becomes the offset.
  bool seek(uint32_t offset);
  // Reads `size` bytes at the position; the position advances by what was read; true only when all came.
  bool read(void* buffer, uint32_t size);

  bool is_open() const { return m_descriptor >= 0; }
  int descriptor() const { return m_descriptor; }
  uint32_t position() const { return m_position; }
  uint32_t length() const { return m_length; }

 private:
  int m_descriptor = -1;
  uint32_t m_position = 0;
  uint32_t m_length = 0;
};

// The writer of one OS file: creates the folders along the path and the file (mode 0600, truncated).
class file_writer : public iwriter {
 public:
  // A null or empty path leaves the writer invalid.
  explicit file_writer(const char* path);
  ~file_writer() override;

  // True while the file is open and no write has failed.
  bool valid() const override { return m_descriptor >= 0 && !m_failed; }
  void seek(uint32_t offset) override;
  uint32_t tell() override;
  // Writes all `size` bytes; a failed or short write makes the writer invalid.
  void w(const void* data, uint32_t size) override;

  const str_shared& path() const { return m_path; }

 private:
  int m_descriptor = -1;
  str_shared m_path;
  bool m_failed = false;
};

// Creates every folder along the path: for each slash or backslash after the first character, the text before it.
void path_build_os(const char* path);

// True when the path names a file (not a folder) with a nonzero modification time; the second form also returns
// the OS path it looked at.
bool exists_os(const char* path);
bool exists_os(const char* path, path_string& os_path);
// When the path is a file (want_file nonzero) or a folder (want_file 0) as asked: its modification time and, if
// asked, its size (32 bits, clamped); else 0. `os_path` receives the path with slashes.
uint64_t exists_os_impl(path_string& os_path, const char* path, int want_file, uint32_t* size);
// True when the path names a folder with a nonzero modification time.
bool folder_exists_os(const char* path);
// Network folders are not known on this platform: always false.
bool folder_exists_os_net(const char* path);
// Size of the file (clamped to 32 bits), 0 for a folder or nothing.
uint32_t file_size_os(const char* path);
// Deletes the file.
bool file_delete_os(const char* path);
// Moves `from` to `to`, creating the folders along `to`. With `overwrite` an existing target file is replaced
// (atomically); without it an existing target makes the move fail. The two integers play no part.
bool file_rename_os(const char* from, const char* to, bool overwrite, int = 0, int = 0);
// A writer of the file, or null when it cannot be created.
iwriter_ptr wopen_os(const char* path);
// Reports an unrecoverable read error of content (one log line naming the file); the caller fails the read.
void critical_io_error(const char* name, const char* text0, const char* text1, const char* text2, int code);

}  // namespace vfs
