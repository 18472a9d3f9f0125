// Opening files: a path in, its bytes in memory out.
//
// Content paths (backslash-separated, relative to the content root) are resolved in the package registry; the winning
// file's bytes are read from its data file under `vfs_lock()` and unpacked when they are stored as an LZ4 stream. OS
// paths (user files, caches, the package indexes themselves) are read whole through the OS layer. The caller gets a
// reader that owns its buffer (`autofree_reader`): buffers of 64 bytes and more come from the xmem heap as
// "file-buffer", 64-byte aligned and rounded up to a multiple of 64.
//
// The block readers hand a file to a delegate in blocks of at most `block_size` bytes (one LZ4 packet of package
// data) so that a large file is consumed without holding it whole; the delegate's 0 stops the reading.
//
// Failure: an unknown path or an OS file that does not open gives null (block readers: no block). A data file that
// does not open, a failed seek or read, a file that lies past the end of its data file, or a packet that does not
// decode to its size is reported through `critical_io_error` and fails that open (null, or no further block): a
// damaged file is never handed over as good bytes.
//
// Threads: any thread may open files. Lookups take no lock; from the seek to the end of the read (block readers:
// through every delegate call) the recursive "vfs" mutex is held, so a delegate may open packaged files itself.
#pragma once

#include <cstdint>
#include <utility>

#include "uCore/gtl/fast_delegate.h"
#include "uCore/vfs/reader.h"

namespace vfs {

class package_registry;
struct revision_data;

// Unpacked bytes of one packet of package data, and the most a block reader hands over at once.
inline constexpr uint32_t block_size = 0x30000;

// Receives one block: a reference to the block pointer, its byte count and the path; 0 stops the reading.
using block_delegate = fastdelegate::FastDelegate<int(void*& block, unsigned long size, const char* name)>;

// The block delegate that copies a file into a caller's buffer.
struct file_read {
  file_read(void* destination, unsigned long room) : destination(destination), room(room) {}
  // Copies the block when it fits the room left (1), else copies nothing and stops the reading (0).
  int execute(void*& block, unsigned long size, const char* name);

  void* destination;
  unsigned long room;  // bytes left at destination
};

// Packaged files, the process's registry, default descriptor (the integer plays no part).
ireader_ptr ropen(const char* path, int = 0);
ireader_ptr ropen_revision(const char* path, const revision_data& rev);
ireader_ptr ropen_revision(const char* path, int, const revision_data& rev);
// A packaged file of a given registry. With `raw` the stored bytes as they are; `unpacked` (optional) receives the
// unpacked size, 0 when the file is stored as is.
ireader_ptr ropen_package(package_registry* registry, const char* path, bool raw, uint32_t* unpacked);
ireader_ptr ropen_package_revision(package_registry* registry, const char* path, bool raw, uint32_t* unpacked,
                                   const revision_data& rev);
// The stored bytes and the unpacked size (0 when stored as is).
std::pair<ireader_ptr, uint32_t> ropen_raw(const char* path);
std::pair<ireader_ptr, uint32_t> ropen_raw_revision(const char* path, const revision_data& rev);

// A whole OS file (backslashes become slashes, "@bundle/" names the content folder); an empty file gives a reader of
// size 0. With `mtime` the file's modification time in seconds. Descriptors play no part.
ireader_ptr ropen_os(const char* path, int = 0, long* mtime = nullptr);
ireader_ptr ropen_os_revision(const char* path, int, long* mtime, const revision_data& rev);

// Block readers: packaged files of the process's registry (nearest copy), of a given registry (stored bytes when
// `raw`), into a caller's buffer, and OS files (as stored).
void rbuffered(const char* path, block_delegate fn);
void rbuffered_package(package_registry* registry, const char* path, block_delegate fn, bool raw);
void rbuffered(const char* path, void* buffer, unsigned long size);
void rbuffered_os(const char* path, block_delegate fn);

// True when the path resolves in the process's registry (default descriptor).
bool exists(const char* path);
// The file's unpacked size; 0 when absent.
uint32_t file_size(const char* path);

}  // namespace vfs
