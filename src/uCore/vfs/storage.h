// Writers and storages: where the engine's files and archives are written to.
//
// `iwriter` is a sequential sink with a virtual write (the OS file writer, the save-game writers), held by
// `iwriter_ptr`. `istorage` is a growable block of memory that a caller fills and later saves, compresses or reads
// back; it is made on the heap and held by `istorage_ptr`, or made as a local object for one operation. Writes append
// at the write cursor; `open_chunk`/`close_chunk` frame chunks (u32 id, u32 size) in it, closing in reverse order of
// opening and patching each size when it closes.
//
// The block always holds the capacity plus 16 bytes and the write offset never passes the capacity, so a short write
// (at most 16 bytes) is stored first and the storage grows afterwards. The content of a storage is its first
// max(write offset, filled length) bytes: code that fills the block directly records the length with `set_filled`.
// A growth that gets no memory, even after the heap's collection, drops the write and marks the storage failed; from
// then on every write is dropped, and whoever saves the storage must check `failed()` and report the failure rather
// than store a short file.
//
// Threads: a storage or writer is used by one thread at a time; the count of an `istorage` is atomic.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "uCore/containers/allocators.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"

namespace vfs {

// Plain-value and text writes shared by every sink; `sink` provides `w(const void*, uint32_t)`.
template <class sink>
class value_writes {
 public:
  static constexpr uint32_t printf_buffer_size = 1024;

  template <class T>
  void w_value(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "plain values only");
    self().w(&value, sizeof(T));
  }
  void w_u8(uint8_t v) { w_value(v); }
  void w_u16(uint16_t v) { w_value(v); }
  void w_u32(uint32_t v) { w_value(v); }
  void w_u64(uint64_t v) { w_value(v); }
  void w_s8(int8_t v) { w_value(v); }
  void w_s16(int16_t v) { w_value(v); }
  void w_s32(int32_t v) { w_value(v); }
  void w_s64(int64_t v) { w_value(v); }
  void w_float(float v) { w_value(v); }
  void w_fp32(float v) { w_value(v); }
  void w_double(double v) { w_value(v); }
  // The text and its terminator (a null text is written as the empty text).
  void w_stringz(const char* text) {
    if (!text) text = "";
    self().w(text, static_cast<uint32_t>(std::strlen(text) + 1));
  }
  void w_stringz(const str_shared& text) { w_stringz(text.c_str()); }
  // The text without its terminator.
  void w_string(const char* text) {
    if (text) self().w(text, static_cast<uint32_t>(std::strlen(text)));
  }
  // Formats into a 1,024-byte buffer (the text is cut at 1,023 characters) and writes it without its terminator.
  void w_printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    w_vprintf(format, args);
    va_end(args);
  }
  void w_vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

 private:
  sink& self() { return static_cast<sink&>(*this); }
};

// A sequential sink. `valid()` is true while the sink can take data.
class iwriter : public gtl::intrusive_base, public value_writes<iwriter> {
 public:
  iwriter() = default;
  iwriter(const iwriter&) = delete;
  iwriter& operator=(const iwriter&) = delete;
  virtual ~iwriter();

  virtual bool valid() const = 0;
  virtual void seek(uint32_t offset) = 0;
  virtual uint32_t tell() = 0;
  virtual void w(const void* data, uint32_t size) = 0;
  // Reserves room for that many further bytes.
  virtual void space(uint32_t) {}
};
using iwriter_ptr = gtl::intrusive_ptr<iwriter>;

// The data part of a storage: the block pointer lives in the owner (`block` points at it), so the owner must not
// move while the storage lives.
template <class alloc>
struct storage_data_t {
  static constexpr uint32_t slack = 16;       // bytes past the capacity that every block holds
  static constexpr uint32_t block_round = 128;
  static constexpr size_t block_alignment = 128;

  uint8_t** block = nullptr;   // the owner's block pointer
  uint8_t* cursor = nullptr;   // write position inside the block
  uint32_t capacity = 0;       // block size - slack
  uint32_t filled = 0;         // length recorded by code that fills the block directly
  bool failed = false;         // a growth got no memory and a write was dropped

  uint32_t tell() const { return *block ? static_cast<uint32_t>(cursor - *block) : 0; }
  uint32_t size() const {
    const uint32_t offset = tell();
    return offset > filled ? offset : filled;
  }

  // Grows the block so that the capacity reaches at least `c` (exactly `c` with `exact`); false when no block could
  // be had. With `quiet` the heap's collection is not run.
  bool reserve_cold(uint32_t c, bool exact, bool quiet);
  // Grows only when `c` passes the capacity (or there is no block yet).
  bool reserve(uint32_t c, bool exact) { return (*block && c <= capacity) || reserve_cold(c, exact, false); }

  void w(const void* data, uint32_t size);
  // Frees the block (the owner's destructor).
  void release() {
    if (*block) alloc::realloc(*block, 0, block_alignment);
    *block = nullptr;
    cursor = nullptr;
    capacity = 0;
  }
};

// The writing side of a storage: the data part and the stack of open chunks.
class storage_base : public value_writes<storage_base> {
 public:
  explicit storage_base(uint8_t** block) { m_data.block = block; }
  storage_base(const storage_base&) = delete;
  storage_base& operator=(const storage_base&) = delete;

  void w(const void* data, uint32_t size) { m_data.w(data, size); }
  // Overwrites bytes already in the content (placeholders); false when the range is not inside it.
  bool w_at(uint32_t offset, const void* data, uint32_t size);

  // The block and its content length.
  uint8_t* data() const { return *m_data.block; }
  uint32_t size() const { return m_data.size(); }
  uint32_t capacity() const { return m_data.capacity; }
  uint32_t tell() const { return m_data.tell(); }
  // Moves the cursor (clamped to the capacity).
  void seek(uint32_t offset);
  // Records the length of data written into the block directly.
  void set_filled(uint32_t length) { m_data.filled = length < m_data.capacity ? length : m_data.capacity; }
  // Room for `capacity` bytes in total; `exact` gives exactly that capacity when growing.
  bool reserve(uint32_t capacity, bool exact = false) { return m_data.reserve(capacity, exact); }
  // True once a write was dropped for want of memory.
  bool failed() const { return m_data.failed; }
  // Empties the content (the block is kept), forgets open chunks and the failure mark.
  void clear();

  // Pushes the offset of the size field and writes the id and a zero size.
  bool open_chunk(uint32_t id);
  // Pops the innermost chunk and writes its size (bytes after its size field); false when none is open.
  bool close_chunk();
  uint32_t open_chunks() const { return static_cast<uint32_t>(m_chunks.size()); }

 protected:
  storage_data_t<xmem_allocator> m_data;
  u_hvector<uint32_t, 1> m_chunks;  // offsets of the size fields of open chunks
};

class istorage : public gtl::intrusive_base, public storage_base {
 public:
  // A storage with its first block (128 bytes, capacity 112).
  istorage();
  // A storage for data of known length: capacity exactly `known_length`.
  explicit istorage(uint32_t known_length);
  ~istorage();

  static gtl::intrusive_ptr<istorage> create();
  static gtl::intrusive_ptr<istorage> create(uint32_t known_length);

  const str_shared& name() const { return m_name; }
  void set_name(const str_shared& name) { m_name = name; }

 private:
  str_shared m_name;
  uint8_t* m_block = nullptr;
};
using istorage_ptr = gtl::intrusive_ptr<istorage>;

// ---- implementation ----

template <class sink>
void value_writes<sink>::w_vprintf(const char* format, va_list args) {
  char buffer[printf_buffer_size];
  const int n = std::vsnprintf(buffer, sizeof(buffer), format ? format : "", args);
  if (n <= 0) return;
  const uint32_t length = static_cast<uint32_t>(n) < sizeof(buffer) ? static_cast<uint32_t>(n) : sizeof(buffer) - 1;
  self().w(buffer, length);
}

template <class alloc>
bool storage_data_t<alloc>::reserve_cold(uint32_t c, bool exact, bool quiet) {
  const uint64_t need = static_cast<uint64_t>(c) + slack;
  if (need > UINT32_MAX) return false;  // the capacity would not fit its 32 bits
  const auto round = [](uint64_t f) { return (f + block_round - 1) / block_round * block_round; };
  const auto take = [](uint64_t bytes) -> uint8_t* {
    if (bytes > UINT32_MAX) return nullptr;
    return static_cast<uint8_t*>(alloc::realloc(nullptr, static_cast<size_t>(bytes), block_alignment));
  };
  uint8_t* fresh = nullptr;
  uint64_t bytes = 0;
  if (!exact) {
    uint64_t f = capacity <= 128 ? 128 : capacity;
    while (f <= need) f = f * 3 / 2;
    bytes = round(f);
    fresh = take(bytes);
    if (!fresh) {
      f = capacity <= 128 ? 128 : capacity;
      while (f <= need) f = f * 11 / 10;
      bytes = round(f);
      fresh = take(bytes);
    }
  }
  if (!fresh) {
    bytes = need;
    fresh = take(bytes);
  }
  if (!fresh) {
    if (quiet) return false;
    memory()->_dump();
    fresh = take(bytes);
    if (!fresh) return false;
  }
  const uint32_t offset = tell();
  if (uint8_t* old = *block) {
    const uint64_t keep = static_cast<uint64_t>(capacity) + slack;
    std::memcpy(fresh, old, static_cast<size_t>(keep < bytes ? keep : bytes));
    alloc::realloc(old, 0, block_alignment);
  }
  *block = fresh;
  capacity = static_cast<uint32_t>(bytes - slack);
  cursor = fresh + (offset < capacity ? offset : capacity);
  return true;
}

template <class alloc>
void storage_data_t<alloc>::w(const void* data, uint32_t size) {
  if (size == 0 || failed) return;
  const uint64_t offset = tell();
  if (size <= slack && *block) {
    // The slack behind the capacity takes the bytes; the storage grows afterwards.
    std::memcpy(cursor, data, size);
    cursor += size;
    if (offset + size + size > capacity) {
      const uint64_t want = offset + size + size;
      if (want > UINT32_MAX || !reserve_cold(static_cast<uint32_t>(want), false, false)) {
        cursor -= size;
        failed = true;
      }
    }
    return;
  }
  if (!*block || offset + size > capacity) {
    const uint64_t want = offset + size;
    if (want > UINT32_MAX || !reserve_cold(static_cast<uint32_t>(want), false, false)) {
      failed = true;
      return;
    }
  }
  std::memcpy(cursor, data, size);
  cursor += size;
}

}  // namespace vfs
