// Buffered and compressed readers: sequential readers of large files that keep only a window of the file in memory.
//
// `sb_file` has one buffer, refilled synchronously. `db_file` has two: while the caller consumes the front window the
// next one is read into the back buffer by a prefetch item on the streaming server (`g_streamer`); a reader reading
// forward waits for a synchronous read only for its first window. `lz4_file` reads a packaged file stored as an LZ4
// stream and unpacks it packet by packet, keeping the previous packet as the next one's dictionary; it holds at most
// two unpacked packets and one packed packet whatever the file's size.
//
// Each reader reads one file: a packaged file (its bytes inside a data file of the package registry; the copy nearest
// to the last read is chosen) or, with the OS flag, an OS file. Reads of data files start on 2 KiB boundaries of the
// data file and run under `vfs_lock()`. A name that is not found gives a reader of length 0.
//
// Reads never pass the file: a read that asks for bytes beyond the length (or whose data cannot be read or decoded)
// copies what there is, zero-fills the rest of the caller's buffer and sets the reader's failed flag. A caller
// repositions a reader with `seek`; the next read fetches or decodes what it needs.
//
// Threads: a reader belongs to one thread. A `db_file` shares its back buffer with "IO-download" from the moment a
// prefetch is queued until its pending counter returns to 0; every use of the back buffer, and the destructor, first
// waits for that.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/vfs/package_registry.h"

namespace vfs {

class x_reader;

inline constexpr uint32_t rblock_alignment = 0x800;  // reads of data files start on these boundaries
inline constexpr uint32_t rblock_nothing = 0x7FFFFFFF;  // window start of a reader that holds nothing yet

// Where a buffered reader's bytes come from: a packaged file's record, or an OS file the reader opened.
struct rblock_source {
  const package_registry::file* record = nullptr;
  x_reader* os = nullptr;  // owned by the reader that set it up

  bool found() const { return record || os; }
};

// Looks the file up: `base` is its offset in the data file (0 for an OS file) and `length` the bytes it takes there
// (its stored bytes; an OS file's length). A name that is not found leaves the source empty and the length 0.
void rblock_init(const char* name, rblock_source& source, uint32_t& base, uint32_t& length, bool os);
// Closes and frees an OS source.
void rblock_close(rblock_source& source);
// Reads [offset, min(end, base + length)) of the data file (or OS file), at most `buffer_size` bytes, under
// `vfs_lock()`; returns the bytes read. A failed seek or short read is reported through `critical_io_error` and gives
// what was read before it.
uint32_t rblock(const rblock_source& source, uint32_t length, void* buffer, uint32_t buffer_size, uint64_t offset,
                uint64_t end, uint32_t base, bool os, const char* name);

// One buffer, filled synchronously.
class sb_file {
 public:
  // A null buffer makes the reader allocate (and own) one of `buffer_size` bytes. The first window is read at once.
  // A buffer under 2 KiB cannot hold a window: such a reader reads nothing.
  sb_file(const char* name, uint32_t buffer_size, void* buffer, bool os);
  ~sb_file();
  sb_file(const sb_file&) = delete;
  sb_file& operator=(const sb_file&) = delete;

  // Copies n bytes from the position and advances it; the bytes copied (fewer only past the end or on a failure).
  uint32_t read(void* dst, uint32_t n);
  // Refills the buffer at the position.
  void IO();

  void seek(uint32_t position) { position_ = position; }
  uint32_t tell() const { return position_; }
  uint32_t length() const { return length_; }
  bool failed() const { return failed_; }
  bool found() const { return source_.found(); }
  // Offset in the file of the buffer's first byte (as an unsigned value: it may lie before the file).
  uint32_t window_start() const { return buffer_start_; }
  const uint8_t* buffer() const { return buffer_; }
  // Bytes of the buffer that hold data of the current window.
  uint32_t buffered() const { return filled_; }
  const rblock_source& source() const { return source_; }

 private:
  str_shared name_;
  rblock_source source_;
  uint32_t buffer_size_;
  uint8_t* buffer_;
  uint32_t position_ = 0;
  uint32_t buffer_start_ = rblock_nothing;
  uint32_t base_ = 0;
  uint32_t length_ = 0;
  uint32_t filled_ = 0;
  bool owns_buffer_;
  bool os_;
  bool failed_ = false;
};

// Two buffers: the front window is consumed while the next one is prefetched on the streaming server.
class db_file : public gtl::intrusive_base {
 public:
  db_file(const char* name, uint32_t buffer_size, bool os);
  ~db_file();
  db_file(const db_file&) = delete;
  db_file& operator=(const db_file&) = delete;

  // Copies n bytes from the position; returns the new position (it advances only by what was copied).
  uint32_t read(void* dst, uint32_t n);
  // Makes the front window cover the position (taking the prefetched window when it is the right one) and queues
  // the prefetch of the window after it.
  void IO();

  void seek(uint32_t position) { position_ = position; }
  uint32_t tell() const { return position_; }
  uint32_t length() const { return length_; }
  bool failed() const { return failed_; }
  bool found() const { return source_.found(); }
  // Prefetches queued and not yet read.
  int pending() const { return pending_.load(std::memory_order_acquire); }
  // How windows were obtained: read on the caller's thread, or taken from the back buffer.
  uint32_t sync_reads() const { return sync_reads_; }
  uint32_t exchanges() const { return exchanges_; }

 private:
  friend class db_prefetch_streamer;

  // Waits until no prefetch is pending.
  void wait_prefetch() const;

  str_shared name_;
  rblock_source source_;
  uint32_t buffer_size_;
  uint8_t* front_;
  uint32_t position_ = 0;
  uint32_t front_start_ = rblock_nothing;  // offset in the file of the front buffer's first byte
  uint32_t base_ = 0;
  uint32_t length_ = 0;
  bool os_;
  uint8_t* back_;
  // Absolute range of the data file the back buffer holds or is being filled with; -1 when empty. Written by the
  // owner only while no prefetch is pending.
  int64_t back_start_ = -1;
  int64_t back_end_ = -1;
  uint32_t front_filled_ = 0;
  // Bytes the last prefetch read: written on "IO-download" before the pending counter is released, read by the owner
  // after it saw the counter at 0.
  uint32_t back_filled_ = 0;
  std::atomic<int> pending_{0};  // prefetches queued; guards back_ and back_filled_ while above 0
  uint32_t sync_reads_ = 0;
  uint32_t exchanges_ = 0;
  bool failed_ = false;
};

using db_file_ptr = gtl::intrusive_ptr<db_file>;

// A packaged file stored as an LZ4 stream, unpacked packet by packet; a file stored as is (or an OS file) is read
// straight through the raw reader.
class lz4_file {
 public:
  static constexpr uint32_t raw_buffer_size = 0x20000;
  static constexpr uint32_t packet_size = 0x30000;  // unpacked bytes a packet buffer holds

  lz4_file(const char* name, bool os);
  ~lz4_file();
  lz4_file(const lz4_file&) = delete;
  lz4_file& operator=(const lz4_file&) = delete;

  // Copies n unpacked bytes from the position; returns the bytes copied. When a packet cannot be read or decoded it
  // returns 0, zero-fills dst and leaves the position where it was.
  uint32_t read(void* dst, uint32_t n);
  // Makes the window cover the position; false when a packet needed for it cannot be read or decoded.
  bool IO();
  // Reads and decodes the next packet into the current-packet buffer; false on failure.
  bool read_packet(int);
  // Exchanges the current and previous packet buffers.
  void swap_packets();
  bool alloc_packets();
  void free_packets();
  // The next n stored bytes at the raw reader's position, without consuming them; null when fewer remain.
  const uint8_t* z_IO(uint32_t n);

  void seek(uint32_t position) { position_ = position; }
  uint32_t tell() const { return position_; }
  // The unpacked length.
  uint32_t length() const { return unpacked_size_; }
  bool failed() const { return failed_; }
  bool found() const { return raw_.found(); }
  // True when the bytes are read as stored (no stream to unpack).
  bool stored() const { return stored_; }
  // 0x30000 for a file of at most one packet, else 0x60000 (two packet buffers).
  uint32_t window_size() const { return window_size_; }
  uint32_t packet_buffers() const { return !current_ ? 0 : current_ == previous_ ? 1 : 2; }
  // Packets decoded since the reader was made.
  uint32_t packets_decoded() const { return packets_decoded_; }

 private:
  // Decodes from the first packet: the window then starts at 0.
  bool rewind();

  str_shared name_;
  sb_file raw_;
  uint32_t window_size_ = 0;
  uint8_t* current_ = nullptr;
  uint32_t position_ = 0;
  uint32_t window_start_ = rblock_nothing;  // unpacked offset of the previous packet's first byte
  uint32_t unpacked_size_ = 0;
  uint8_t* previous_ = nullptr;
  uint8_t* packed_ = nullptr;
  uint32_t packed_capacity_ = 0;
  uint32_t stored_size_ = 0;
  bool os_;
  bool stored_ = true;
  bool failed_ = false;
  uint32_t previous_bytes_ = 0;  // unpacked bytes in the previous-packet buffer
  uint32_t current_bytes_ = 0;   // unpacked bytes in the current-packet buffer (0: none decoded there)
  uint32_t decoded_end_ = 0;     // unpacked offset after the last packet decoded
  uint32_t packets_decoded_ = 0;
};

}  // namespace vfs
