#include "uCore/vfs/buffered_readers.h"

#include <algorithm>
#include <cstring>

#include "uCore/compression/lz4_stream.h"
#include "uCore/memory/u_memory.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/vfs/content_path.h"
#include "uCore/vfs/os_file.h"

namespace vfs {

namespace {

constexpr const char* buffer_name = "file-buffer";
constexpr size_t buffer_alignment = 128;

uint8_t* alloc_buffer(uint32_t size) {
  const size_t rounded = (size_t(size) + buffer_alignment - 1) & ~(buffer_alignment - 1);
  return static_cast<uint8_t*>(xmem_realloc(nullptr, rounded ? rounded : buffer_alignment, buffer_alignment,
                                            buffer_name));
}

void free_buffer(void* buffer) {
  if (buffer) xmem_realloc(buffer, 0, buffer_alignment, buffer_name);
}

// The aligned absolute start of the window that holds `position`.
uint64_t window_of(uint32_t base, uint32_t position) {
  return (uint64_t(base) + position) & ~uint64_t(rblock_alignment - 1);
}

// Copies what a read beyond the window's data cannot give as zeros.
void zero_rest(void* dst, uint32_t done, uint32_t n) {
  if (dst && done < n) std::memset(static_cast<uint8_t*>(dst) + done, 0, n - done);
}

}  // namespace

// ---- sources ----

void rblock_init(const char* name, rblock_source& source, uint32_t& base, uint32_t& length, bool os) {
  source = {};
  base = 0;
  length = 0;
  if (!name || !*name) return;
  if (os) {
    path_string path;
    patch_os_name(path, name);
    auto* reader = new (std::nothrow) x_reader();
    if (!reader) return;
    if (!reader->open(path.c_str())) {
      delete reader;
      return;
    }
    source.os = reader;
    length = reader->length();
    return;
  }
  const package_registry::file* record = registry()->find(name, true);
  if (!record || record->is_folder()) return;
  source.record = record;
  base = record->offset;
  length = record->stored_bytes();
}

void rblock_close(rblock_source& source) {
  if (source.os) {
    source.os->close();
    delete source.os;
  }
  source = {};
}

uint32_t rblock(const rblock_source& source, uint32_t length, void* buffer, uint32_t buffer_size, uint64_t offset,
                uint64_t end, uint32_t base, bool os, const char* name) {
  const uint64_t stop = std::min<uint64_t>(end, uint64_t(base) + length);
  if (!source.found() || !buffer || offset >= stop) return 0;
  const uint32_t count = uint32_t(std::min<uint64_t>(stop - offset, buffer_size));
  threading::scoped_lock<threading::mutex> guard(vfs_lock());
  x_reader* reader = nullptr;
  if (os) {
    reader = source.os;
  } else if (source.record) {
    package_registry::package* p = registry()->package_at(source.record->package);
    reader = p ? p->checked_handle() : nullptr;
  }
  if (!reader || !reader->seek(uint32_t(offset))) {
    critical_io_error(name ? name : "", "", "", "", 0);
    return 0;
  }
  if (!reader->read(buffer, count)) {
    critical_io_error(name ? name : "", "", "", "", 0);
    return reader->position() > offset ? uint32_t(reader->position() - offset) : 0;
  }
  return count;
}

// ---- sb_file ----

sb_file::sb_file(const char* name, uint32_t buffer_size, void* buffer, bool os)
    : name_(name),
      buffer_size_(buffer_size),
      buffer_(static_cast<uint8_t*>(buffer)),
      owns_buffer_(buffer == nullptr),
      os_(os) {
  if (owns_buffer_) buffer_ = alloc_buffer(buffer_size_);
  if (!buffer_) buffer_size_ = 0;
  rblock_init(name, source_, base_, length_, os);
  if (buffer_size_ < rblock_alignment) buffer_size_ = 0;  // a window must hold the bytes before an aligned position
  if (length_ && buffer_size_) IO();
}

sb_file::~sb_file() {
  if (owns_buffer_) free_buffer(buffer_);
  rblock_close(source_);
}

void sb_file::IO() {
  const uint64_t start = window_of(base_, position_);
  buffer_start_ = uint32_t(start - base_);  // wraps below 0 for a window that begins before the file
  filled_ = rblock(source_, length_, buffer_, buffer_size_, start, start + buffer_size_, base_, os_, name_.c_str());
}

uint32_t sb_file::read(void* dst, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    if (position_ >= length_) {
      failed_ = true;
      break;
    }
    uint32_t offset = position_ - buffer_start_;
    if (offset >= filled_) {
      IO();
      offset = position_ - buffer_start_;
      if (offset >= filled_) {
        failed_ = true;
        break;
      }
    }
    const uint32_t take = std::min({filled_ - offset, n - done, length_ - position_});
    std::memcpy(static_cast<uint8_t*>(dst) + done, buffer_ + offset, take);
    done += take;
    position_ += take;
  }
  zero_rest(dst, done, n);
  return done;
}

// ---- db_file ----

// Fills a db_file's back buffer on "IO-download" and releases its pending counter on "IO-decompress".
class db_prefetch_streamer : public streaming::wi {
 public:
  db_prefetch_streamer(db_file* owner, uint64_t start)
      : owner_(owner),
        source_(owner->source_),
        length_(owner->length_),
        back_(owner->back_),
        buffer_size_(owner->buffer_size_),
        start_(start),
        base_(owner->base_),
        os_(owner->os_),
        file_name_(owner->name_) {}

  void _download() override {
    owner_->back_filled_ = rblock(source_, length_, back_, buffer_size_, start_, start_ + buffer_size_, base_, os_,
                                  file_name_.c_str());
  }
  // The owner may be destroyed as soon as the counter drops: nothing of it is touched after that.
  void _decompress() override { owner_->pending_.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  db_file* owner_;
  rblock_source source_;
  uint32_t length_;
  uint8_t* back_;
  uint32_t buffer_size_;
  uint64_t start_;
  uint32_t base_;
  bool os_;
  str_shared file_name_;
};

db_file::db_file(const char* name, uint32_t buffer_size, bool os)
    : name_(name), buffer_size_(buffer_size), os_(os) {
  if (buffer_size_ < rblock_alignment) buffer_size_ = 0;
  front_ = buffer_size_ ? alloc_buffer(buffer_size_) : nullptr;
  back_ = buffer_size_ ? alloc_buffer(buffer_size_) : nullptr;
  if (!front_ || !back_) buffer_size_ = 0;
  rblock_init(name, source_, base_, length_, os);
  if (length_ && buffer_size_) IO();
}

db_file::~db_file() {
  wait_prefetch();
  free_buffer(front_);
  free_buffer(back_);
  rblock_close(source_);
}

void db_file::wait_prefetch() const {
  while (pending_.load(std::memory_order_acquire) != 0) threading::yield(1);
}

void db_file::IO() {
  if (!buffer_size_) return;  // no buffers: nothing can be read
  const uint64_t d = window_of(base_, position_);
  wait_prefetch();
  if (back_start_ == int64_t(d) && back_end_ == int64_t(d + buffer_size_)) {
    std::swap(front_, back_);
    front_filled_ = back_filled_;
    ++exchanges_;
  } else {
    front_filled_ = rblock(source_, length_, front_, buffer_size_, d, d + buffer_size_, base_, os_, name_.c_str());
    ++sync_reads_;
  }
  front_start_ = uint32_t(d - base_);
  back_start_ = back_end_ = -1;

  const uint64_t e = d + buffer_size_;
  streaming::server* server = g_streamer;
  // A reader used on a stage thread reads synchronously: waiting there for its own prefetch would never end.
  if (e < uint64_t(base_) + length_ && server && server->running() && !streaming::server::on_io_thread()) {
    auto* item = new db_prefetch_streamer(this, e);
    if (!item) return;
    pending_.fetch_add(1, std::memory_order_acq_rel);
    back_start_ = int64_t(e);
    back_end_ = int64_t(e + buffer_size_);
    server->add_hi(item);
  }
}

uint32_t db_file::read(void* dst, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    if (position_ >= length_) {
      failed_ = true;
      break;
    }
    uint32_t offset = position_ - front_start_;
    if (offset >= front_filled_) {
      IO();
      offset = position_ - front_start_;
      if (offset >= front_filled_) {
        failed_ = true;
        break;
      }
    }
    const uint32_t take = std::min({front_filled_ - offset, n - done, length_ - position_});
    std::memcpy(static_cast<uint8_t*>(dst) + done, front_ + offset, take);
    done += take;
    position_ += take;
  }
  zero_rest(dst, done, n);
  return position_;
}

// ---- lz4_file ----

lz4_file::lz4_file(const char* name, bool os) : name_(name), raw_(name, raw_buffer_size, nullptr, os), os_(os) {
  const package_registry::file* record = raw_.source().record;
  stored_size_ = raw_.length();
  unpacked_size_ = stored_size_;
  if (os || !record || record->is_stored()) return;
  unpacked_size_ = record->unpacked_size;
  stored_ = false;
  window_size_ = unpacked_size_ <= packet_size ? packet_size : 2 * packet_size;
  if (!alloc_packets()) {
    failed_ = true;
    unpacked_size_ = 0;  // nothing can be unpacked without the buffers
  }
}

lz4_file::~lz4_file() { free_packets(); }

bool lz4_file::alloc_packets() {
  free_packets();
  packed_capacity_ = std::min<uint32_t>(stored_size_, uint32_t(compression::lz4_output_packet_size()));
  packed_ = alloc_buffer(packed_capacity_);
  current_ = alloc_buffer(packet_size);
  previous_ = window_size_ > packet_size ? alloc_buffer(packet_size) : current_;
  if (packed_ && current_ && previous_) return true;
  free_packets();
  return false;
}

void lz4_file::free_packets() {
  if (previous_ != current_) free_buffer(previous_);
  free_buffer(current_);
  free_buffer(packed_);
  previous_ = current_ = packed_ = nullptr;
  packed_capacity_ = 0;
  previous_bytes_ = current_bytes_ = 0;
  window_start_ = rblock_nothing;
}

void lz4_file::swap_packets() { std::swap(previous_, current_); }

const uint8_t* lz4_file::z_IO(uint32_t n) {
  const uint32_t at = raw_.tell();
  if (at > stored_size_ || n > stored_size_ - at || n > packed_capacity_) return nullptr;
  // Bytes that lie in the raw reader's window are used where they are.
  const uint32_t offset = at - raw_.window_start();
  if (offset < raw_.buffered() && n <= raw_.buffered() - offset) return raw_.buffer() + offset;
  const uint32_t got = raw_.read(packed_, n);
  raw_.seek(at);
  return got == n ? packed_ : nullptr;
}

bool lz4_file::read_packet(int) {
  const uint8_t* header = z_IO(compression::lz4_packet_header_size);
  if (!header) return false;
  const uint32_t size = uint32_t(compression::decompress::lz4_src_packet_size(header));
  const uint32_t bytes = uint32_t(compression::decompress::lz4_dst_packet_size(header));
  if (size <= uint32_t(compression::lz4_packet_header_size) || bytes == 0 || bytes > packet_size ||
      bytes > unpacked_size_ - decoded_end_)
    return false;
  const uint8_t* packet = z_IO(size);
  if (!packet) return false;
  const bool first = decoded_end_ == 0;
  const int got = compression::decompress::lz4_usingDict(packet, current_, int(size), int(bytes),
                                                         first ? nullptr : previous_,
                                                         first ? 0 : int(previous_bytes_));
  if (got < 0 || uint32_t(got) != bytes) return false;
  raw_.seek(raw_.tell() + size);
  current_bytes_ = bytes;
  decoded_end_ += bytes;
  ++packets_decoded_;
  return true;
}

bool lz4_file::rewind() {
  window_start_ = rblock_nothing;
  previous_bytes_ = current_bytes_ = 0;
  decoded_end_ = 0;
  raw_.seek(0);
  if (!read_packet(1)) return false;
  swap_packets();
  previous_bytes_ = current_bytes_;
  current_bytes_ = 0;
  window_start_ = 0;
  // The second packet is optional here: a failure shows when the position needs it.
  if (previous_ != current_ && decoded_end_ < unpacked_size_ && !read_packet(2)) current_bytes_ = 0;
  return true;
}

bool lz4_file::IO() {
  if (!current_) return false;
  if (window_start_ == rblock_nothing || position_ < window_start_) {
    if (!rewind()) return false;
  }
  while (position_ - window_start_ >= previous_bytes_ + current_bytes_) {
    if (decoded_end_ >= unpacked_size_) return false;
    if (current_bytes_) {
      // One buffer holds one packet: a file that needs a second one does not match its record.
      if (previous_ == current_) return false;
      window_start_ += previous_bytes_;
      swap_packets();
      previous_bytes_ = current_bytes_;
      current_bytes_ = 0;
    } else if (previous_ == current_) {
      return false;
    }
    if (!read_packet(0)) return false;
  }
  return true;
}

uint32_t lz4_file::read(void* dst, uint32_t n) {
  if (stored_) {
    raw_.seek(position_);
    const uint32_t got = raw_.read(dst, n);
    position_ += got;
    if (got < n) failed_ = true;
    return got;
  }
  const uint32_t from_position = position_;
  uint32_t done = 0;
  while (done < n) {
    if (position_ >= unpacked_size_) break;
    uint32_t offset = position_ - window_start_;
    if (window_start_ == rblock_nothing || position_ < window_start_ || offset >= previous_bytes_ + current_bytes_) {
      if (!IO()) {
        failed_ = true;
        position_ = from_position;
        zero_rest(dst, 0, n);
        return 0;
      }
      offset = position_ - window_start_;
    }
    const uint8_t* from = offset < previous_bytes_ ? previous_ + offset : current_ + (offset - previous_bytes_);
    const uint32_t left = offset < previous_bytes_ ? previous_bytes_ - offset : previous_bytes_ + current_bytes_ - offset;
    const uint32_t take = std::min({left, n - done, unpacked_size_ - position_});
    std::memcpy(static_cast<uint8_t*>(dst) + done, from, take);
    done += take;
    position_ += take;
  }
  if (done < n) failed_ = true;
  zero_rest(dst, done, n);
  return done;
}

}  // namespace vfs
