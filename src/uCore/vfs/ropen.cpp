#include "uCore/vfs/ropen.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "uCore/compression/lz4_stream.h"
#include "uCore/memory/u_memory.h"
#include "uCore/vfs/os_file.h"
#include "uCore/vfs/package_registry.h"

namespace vfs {

namespace {

using file_rec = package_registry::file;
constexpr uint32_t dictionary_size = compression::lz4_stream_dictionary;
constexpr uint32_t header_size = compression::lz4_packet_header_size;
constexpr const char buffer_name[] = "file-buffer";

// A buffer for file bytes: the xmem heap, 64-byte aligned and rounded up to 64, from 64 bytes on; the main heap
// below. Either kind is freed through xmem_realloc.
void* alloc_buffer(uint32_t size) {
  if (size == 0) return nullptr;
  if (size >= 64) return xmem_realloc(nullptr, (size_t(size) + 63) & ~size_t(63), 64, buffer_name);
  return memory()->main_realloc(nullptr, size, 8, buffer_name, false);
}

void free_buffer(void* buffer) {
  if (buffer) xmem_realloc(buffer, 0, 64, buffer_name);
}

// Frees a buffer at the end of a scope unless released.
struct buffer_guard {
  explicit buffer_guard(void* b) : buffer(b) {}
  ~buffer_guard() { free_buffer(buffer); }
  void* release() { return std::exchange(buffer, nullptr); }
  void* buffer;
};

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The packets of one packaged file, read from its data file one packet per read: each read also takes the header of
// the next packet. Every header is checked against the bytes left and the buffer before its body is read.
class packet_source {
 public:
  packet_source(x_reader& in, uint32_t stored) : in_(in), left_(stored) {
    capacity_ = std::min<uint32_t>(stored, uint32_t(compression::lz4_output_packet_size())) + header_size;
    buffer_ = static_cast<uint8_t*>(alloc_buffer(capacity_));
  }
  ~packet_source() { free_buffer(buffer_); }
  packet_source(const packet_source&) = delete;
  packet_source& operator=(const packet_source&) = delete;

  // The next packet (header included) and whether it is the last; false when the stream is damaged or unreadable.
  bool next(const uint8_t*& packet, uint32_t& size, bool& last) {
    if (!buffer_) return false;
    if (pending_) {
      std::memmove(buffer_, buffer_ + pending_, header_size);
      pending_ = 0;
    } else if (!started_) {
      started_ = true;
      if (left_ < header_size || !in_.read(buffer_, header_size)) return false;
    } else {
      return false;  // the previous packet was the last
    }
    size = read_u32(buffer_);
    if (size < header_size || size > left_ || size > capacity_ - header_size) return false;
    last = size == left_;
    const uint32_t ahead = last ? 0 : header_size;
    if (!last && left_ - size < header_size) return false;
    if (!in_.read(buffer_ + header_size, size - header_size + ahead)) return false;
    left_ -= size;
    if (!last) pending_ = size;
    packet = buffer_;
    return true;
  }

 private:
  x_reader& in_;
  uint32_t left_;       // stored bytes not yet taken as packets
  uint32_t capacity_;   // largest packet this file can have, plus a lookahead header
  uint8_t* buffer_;
  uint32_t pending_ = 0;  // offset of a next header already read
  bool started_ = false;
};

// True when the file's bytes lie inside its data file.
bool fits(const file_rec& f, const x_reader& in) {
  return uint64_t(f.offset) + f.stored_bytes() <= in.length();
}

// Unpacks a stream of packets straight into `out` (the file's unpacked size): every packet but the last unpacks to
// exactly one block, with the output in front of it as dictionary.
bool unpack_into(x_reader& in, const file_rec& f, uint8_t* out) {
  packet_source source(in, f.stored_size);
  const uint32_t total = f.unpacked_size;
  uint32_t done = 0;
  for (;;) {
    const uint8_t* packet = nullptr;
    uint32_t size = 0;
    bool last = false;
    if (!source.next(packet, size, last)) return false;
    const uint32_t room = std::min(total - done, block_size);
    if (room == 0) return false;
    const int got = compression::decompress::lz4_packet(packet, out + done, int(size), int(room),
                                                        int(std::min(done, dictionary_size)));
    if (got <= 0) return false;
    if (last) return done + uint32_t(got) == total;
    if (uint32_t(got) != block_size) return false;
    done += block_size;
  }
}

// A stream claiming more than LZ4 can unpack from its stored bytes is damaged (LZ4 packs at most about 255:1).
bool plausible_stream(const file_rec& f) { return uint64_t(f.unpacked_size) <= uint64_t(f.stored_size) * 256; }

// The stored bytes in blocks of at most block_size.
void blocks_stored(x_reader& in, uint32_t total, block_delegate fn, const char* name) {
  if (total == 0) return;
  const uint32_t capacity = std::min(total, block_size);
  buffer_guard buffer(alloc_buffer(capacity));
  if (!buffer.buffer) return;
  for (uint32_t left = total; left > 0;) {
    const uint32_t n = std::min(left, block_size);
    if (!in.read(buffer.buffer, n)) {
      critical_io_error(name, "", "", "", 0);
      return;
    }
    void* block = buffer.buffer;
    if (!fn(block, n, name)) return;
    left -= n;
  }
}

// The unpacked blocks of a stream. A file of more than one block decodes each block behind a copy of the previous
// block's last 64 KiB, its dictionary.
void blocks_unpacked(x_reader& in, const file_rec& f, block_delegate fn, const char* name) {
  const uint32_t total = f.unpacked_size;
  const bool several = total > block_size;
  buffer_guard work(alloc_buffer(several ? dictionary_size + block_size : total));
  if (!work.buffer) return;
  uint8_t* const block = static_cast<uint8_t*>(work.buffer) + (several ? dictionary_size : 0);
  packet_source source(in, f.stored_size);
  for (uint32_t left = total, first = 1;; first = 0) {
    const uint8_t* packet = nullptr;
    uint32_t size = 0;
    bool last = false;
    const uint32_t room = std::min(left, block_size);
    const int got = source.next(packet, size, last) && room
                        ? compression::decompress::lz4_packet(packet, block, int(size), int(room),
                                                              first ? 0 : int(dictionary_size))
                        : 0;
    if (got <= 0 || (last ? uint32_t(got) != left : uint32_t(got) != block_size)) {
      critical_io_error(name, "", "", "", 0);
      return;
    }
    void* handed = block;
    if (!fn(handed, static_cast<unsigned long>(got), name) || last) return;
    std::memcpy(work.buffer, block + block_size - dictionary_size, dictionary_size);
    left -= block_size;
  }
}

// Resolves a packaged path for reading: the record and its package, or null (unknown, or a ".2048" file of an
// incomplete package).
const file_rec* lookup(package_registry* registry, const char* path, const revision_data& rev,
                       package_registry::package*& owner) {
  owner = nullptr;
  if (!registry || !path) return nullptr;
  const file_rec* f = registry->find_revision(path, true, nullptr, rev);
  if (!f || f->is_folder()) return nullptr;
  owner = registry->package_at(f->package);
  const char* dot = std::strrchr(path, '.');
  if (dot && std::strcmp(dot, ".2048") == 0 && (!owner || owner->percent() < 100)) return nullptr;
  return f;
}

// The data file of a package positioned at the file's bytes; null (reported) when it cannot be. Under vfs_lock().
x_reader* seek_to(package_registry::package* owner, const file_rec& f, const char* path) {
  x_reader* in = owner ? owner->checked_handle() : nullptr;
  if (!in || !fits(f, *in) || !in->seek(f.offset)) {
    if (!owner || in) critical_io_error(path, "", "", "", 0);
    return nullptr;
  }
  return in;
}

}  // namespace

int file_read::execute(void*& block, unsigned long size, const char*) {
  if (size > room) return 0;
  if (size) std::memcpy(destination, block, size);
  destination = static_cast<uint8_t*>(destination) + size;
  room -= size;
  return 1;
}

ireader_ptr ropen_package_revision(package_registry* registry, const char* path, bool raw, uint32_t* unpacked,
                                   const revision_data& rev) {
  package_registry::package* owner = nullptr;
  const file_rec* f = lookup(registry, path, rev, owner);
  if (!f) return nullptr;
  std::lock_guard<threading::mutex> guard(vfs_lock());
  if (unpacked) *unpacked = f->is_stored() ? 0 : f->unpacked_size;
  x_reader* in = seek_to(owner, *f, path);
  if (!in) return nullptr;
  const bool as_stored = raw || f->is_stored();
  const uint32_t size = raw ? f->stored_bytes() : f->unpacked_size;
  if (!as_stored && !plausible_stream(*f)) {
    critical_io_error(path, "", "", "", 0);
    return nullptr;
  }
  buffer_guard buffer(alloc_buffer(size));
  if (size && !buffer.buffer) return nullptr;
  const bool ok = as_stored ? (size == 0 || in->read(buffer.buffer, size))
                            : unpack_into(*in, *f, static_cast<uint8_t*>(buffer.buffer));
  if (!ok) {
    critical_io_error(path, "", "", "", 0);
    return nullptr;
  }
  return autofree_reader::create(buffer.release(), size);
}

ireader_ptr ropen_package(package_registry* registry, const char* path, bool raw, uint32_t* unpacked) {
  return ropen_package_revision(registry, path, raw, unpacked, revision_data());
}

ireader_ptr ropen(const char* path, int) { return ropen_package(registry(), path, false, nullptr); }

ireader_ptr ropen_revision(const char* path, const revision_data& rev) {
  return ropen_package_revision(registry(), path, false, nullptr, rev);
}

ireader_ptr ropen_revision(const char* path, int, const revision_data& rev) { return ropen_revision(path, rev); }

std::pair<ireader_ptr, uint32_t> ropen_raw_revision(const char* path, const revision_data& rev) {
  uint32_t unpacked = 0;
  ireader_ptr reader = ropen_package_revision(registry(), path, true, &unpacked, rev);
  return {reader, reader ? unpacked : 0};
}

std::pair<ireader_ptr, uint32_t> ropen_raw(const char* path) { return ropen_raw_revision(path, revision_data()); }

ireader_ptr ropen_os(const char* path, int, long* mtime) {
  x_reader in;
  if (!path || !in.open(path)) return nullptr;
  const uint32_t size = in.length();
  buffer_guard buffer(alloc_buffer(size));
  if (size && !buffer.buffer) return nullptr;
  if (size && !in.read(buffer.buffer, size)) {
    critical_io_error(path, "", "", "", 0);
    return nullptr;
  }
  if (mtime) {
    struct stat st {};
    *mtime = fstat(in.descriptor(), &st) == 0 ? long(st.st_mtime) : 0;
  }
  return autofree_reader::create(buffer.release(), size);
}

ireader_ptr ropen_os_revision(const char* path, int flags, long* mtime, const revision_data&) {
  return ropen_os(path, flags, mtime);
}

void rbuffered_package(package_registry* registry, const char* path, block_delegate fn, bool raw) {
  package_registry::package* owner = nullptr;
  const file_rec* f = lookup(registry, path, revision_data(), owner);
  if (!f || !fn) return;
  std::lock_guard<threading::mutex> guard(vfs_lock());
  x_reader* in = seek_to(owner, *f, path);
  if (!in) return;
  if (raw || f->is_stored()) {
    blocks_stored(*in, raw ? f->stored_bytes() : f->unpacked_size, fn, path);
  } else if (!plausible_stream(*f)) {
    critical_io_error(path, "", "", "", 0);
  } else {
    blocks_unpacked(*in, *f, fn, path);
  }
}

void rbuffered(const char* path, block_delegate fn) { rbuffered_package(registry(), path, fn, false); }

void rbuffered(const char* path, void* buffer, unsigned long size) {
  file_read target(buffer, size);
  rbuffered(path, block_delegate(&target, &file_read::execute));
}

void rbuffered_os(const char* path, block_delegate fn) {
  x_reader in;
  if (!path || !fn || !in.open(path)) return;
  blocks_stored(in, in.length(), fn, path);
}

bool exists(const char* path) {
  const package_registry* r = registry();
  return r && r->find(path, false) != nullptr;
}

uint32_t file_size(const char* path) {
  const package_registry* r = registry();
  const package_registry::file* f = r ? r->find(path, false) : nullptr;
  return f && !f->is_folder() ? f->unpacked_size : 0;
}

}  // namespace vfs
