// Readers: views of bytes in memory with a read position, and the chunk trees that content files are made of.
//
// `reader_base` is a plain view {data, position, size, end in parent}: it never owns the bytes, whoever made the
// range keeps them alive. `ireader` is the same view as a reference-counted heap object (held by `ireader_ptr`);
// `autofree_reader` also owns its buffer and frees it through `xmem_realloc` when the last reference goes. Readers
// over whole files and decompressed buffers are autofree readers; a chunk reader is a plain `ireader` inside the
// range of the reader it was opened from, so that reader's bytes must outlive it.
//
// Chunk: u32 id, u32 size (data bytes, header excluded), then the data; chunks follow each other without padding and
// a chunk's data may itself be a chunk list. All values are little-endian. A chunk of size 0 counts as absent for the
// opening operations, and so does a chunk whose data would pass the end of its parent.
//
// Every read stays inside the range: a value read with fewer bytes left than its width gives 0 and leaves the
// position at the end; string reads stop at the end of the data; buffer forms cut their copy to capacity - 1
// characters and a terminator.
//
// Threads: a reader is used by one thread at a time (the position is not guarded); the count of an `ireader` is
// atomic, so readers may be handed between threads.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/u_string.h"

namespace vfs {

class ireader;
class autofree_reader;
using ireader_ptr = gtl::intrusive_ptr<ireader>;

class reader_base {
 public:
  static constexpr uint32_t chunk_header_size = 8;

  reader_base() = default;
  reader_base(const void* data, uint32_t size, uint32_t end_in_parent = 0)
      : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0), m_end_in_parent(end_in_parent) {}

  // Points the view at a new range with the position at 0.
  void set(const void* data, uint32_t size, uint32_t end_in_parent = 0) {
    m_data = static_cast<const uint8_t*>(data);
    m_position = 0;
    m_size = data ? size : 0;
    m_end_in_parent = end_in_parent;
  }

  const uint8_t* data() const { return m_data; }
  // The byte at the position.
  const uint8_t* pointer() const { return m_data + m_position; }
  uint32_t length() const { return m_size; }
  uint32_t tell() const { return m_position; }
  // Bytes left after the position.
  uint32_t elapsed() const { return m_size - m_position; }
  bool eof() const { return m_position >= m_size; }
  // Offset, in the reader this chunk was opened from, of the first byte after the chunk (0 for no chunk).
  uint32_t end_in_parent() const { return m_end_in_parent; }

  // Absolute and relative moves, clamped to the range.
  void seek(uint32_t position) { m_position = position < m_size ? position : m_size; }
  void advance(int64_t delta) {
    const int64_t to = static_cast<int64_t>(m_position) + delta;
    m_position = to < 0 ? 0 : (to > m_size ? m_size : static_cast<uint32_t>(to));
  }

  // Copies `size` bytes and advances; with fewer bytes left copies what there is, zero-fills the rest of `out` and
  // returns false.
  bool r(void* out, uint32_t size);

  // Little-endian values; 0 (and the position at the end) when the value would pass the end.
  template <class T>
  T r_value() {
    static_assert(std::is_trivially_copyable_v<T>, "plain values only");
    T value{};
    if (m_size - m_position < sizeof(T)) {
      m_position = m_size;
      return value;
    }
    std::memcpy(&value, m_data + m_position, sizeof(T));
    m_position += sizeof(T);
    return value;
  }
  uint8_t r_u8() { return r_value<uint8_t>(); }
  uint16_t r_u16() { return r_value<uint16_t>(); }
  uint32_t r_u32() { return r_value<uint32_t>(); }
  uint64_t r_u64() { return r_value<uint64_t>(); }
  int8_t r_s8() { return r_value<int8_t>(); }
  int16_t r_s16() { return r_value<int16_t>(); }
  int32_t r_s32() { return r_value<int32_t>(); }
  int64_t r_s64() { return r_value<int64_t>(); }
  float r_float() { return r_value<float>(); }
  float r_fp32() { return r_value<float>(); }
  double r_double() { return r_value<double>(); }

  // ---- chunks (an id of 0 matches any id only where stated) ----

  // Size of the first chunk with the id, position at its data; 0 when none matches (position after the last chunk
  // examined).
  uint32_t chunk_find(uint32_t id);
  // Copies the data of the first chunk with the id when its size is 1..capacity; position after the chunk. 1 or 0.
  int chunk_read(uint32_t id, void* buffer, uint32_t capacity);
  // A reader over the first chunk with the id (position at its data); null when absent or empty.
  ireader_ptr chunk_open(uint32_t id);
  // The chunk at the position when its id matches, else the first one with the id from the start. 1 or 0.
  int chunk_open_try_current(uint32_t id, reader_base& child);
  // The chunk at the position whatever its id: its size (0 when empty or it does not fit: position after the
  // header); the child is set and the position moves past the chunk.
  uint32_t chunk_open_at_current_position(uint32_t id, reader_base& child);
  ireader_ptr chunk_open_at_current_position(uint32_t id);
  // Steps over the chunk at the position; its size (0: position after the header).
  uint32_t chunk_skip_at_current_position(uint32_t id);
  // The chunk at the position when its id matches (0 = any). With another id the position does not move; when the
  // data does not fit, the position is left after the header.
  int chunk_try_open_at_current_position(uint32_t id, reader_base& child);
  // As above, leaving the position at the data and returning its size.
  int chunk_try_open_at_current_position(uint32_t id, uint32_t& size);
  ireader_ptr chunk_try_open_at_current_position(uint32_t id);
  // The chunk after `previous` (the first one when null), whatever its id, zero-size chunks included; null when fewer
  // than 8 bytes remain or the chunk does not fit. Loop passing back the reader it returned.
  ireader_ptr chunk_open_iterator(uint32_t& id, const reader_base* previous);

  // ---- strings ----

  // One text line: the characters up to the first CR or LF after the line's first character (or the end of the
  // data), then the whole run of CR and LF after it is skipped.
  void r_string(char* buffer, uint32_t capacity);
  uint32_t r_string(u_string& text);
  // The text up to the zero byte (or the end of the data); the position moves past the terminator.
  void r_stringz(char* buffer, uint32_t capacity);
  // Interns the text under `type`, releasing the previous handle; a reader with no data leaves the handle empty.
  void r_stringz(str_shared& text, str_shared::str_type type);
  void r_stringz(u_string& text);
  // Moves past the next zero byte, stopping at the end of the data.
  void skip_stringz();

 protected:
  // The header at `offset`: false when fewer than 8 bytes remain there.
  bool header_at(uint32_t offset, uint32_t& id, uint32_t& size) const;
  // True when `size` bytes of data fit after the header at `offset`.
  bool fits(uint32_t offset, uint32_t size) const {
    return static_cast<uint64_t>(offset) + chunk_header_size + size <= m_size;
  }
  // Points `child` at the chunk whose header is at `offset`.
  void set_child(reader_base& child, uint32_t offset, uint32_t size) const {
    child.set(m_data + offset + chunk_header_size, size, offset + chunk_header_size + size);
  }
  // The first chunk with the id from offset 0: its header offset and size, or false (position at the end).
  bool scan(uint32_t id, uint32_t& offset, uint32_t& size);
  // Counted sub-reader over the chunk whose header is at `offset`.
  ireader_ptr make_child(uint32_t offset, uint32_t size) const;
  // Length of the text at the position up to (without) the zero byte or the end.
  uint32_t stringz_length() const;

  const uint8_t* m_data = nullptr;
  uint32_t m_position = 0;
  uint32_t m_size = 0;
  uint32_t m_end_in_parent = 0;
};

// A counted reader on the heap. Plain instances are views over someone else's bytes (chunks).
class ireader : public gtl::intrusive_base, public reader_base {
 public:
  ireader() = default;
  ireader(const void* data, uint32_t size, uint32_t end_in_parent = 0) : reader_base(data, size, end_in_parent) {}
  ireader(const ireader&) = delete;
  ireader& operator=(const ireader&) = delete;
  virtual ~ireader();

  virtual autofree_reader* dcast_autofree_reader() { return nullptr; }

  // A counted view over bytes the caller keeps alive; null when memory is short.
  static ireader_ptr create(const void* data, uint32_t size);
};

// A reader that owns its buffer (from xmem_realloc or the main heap) and frees it through xmem_realloc.
class autofree_reader : public ireader {
 public:
  // Takes the buffer over; a null buffer gives an empty reader.
  autofree_reader(void* buffer, uint32_t size) : ireader(buffer, size) {}
  ~autofree_reader() override;

  autofree_reader* dcast_autofree_reader() override { return this; }
  void* buffer() { return const_cast<uint8_t*>(m_data); }

  // A reader over the buffer; when no reader can be made the buffer is freed and null returned.
  static ireader_ptr create(void* buffer, uint32_t size);
};

}  // namespace vfs
