// The string table of an archive: every text of an archive with the string-table flag is stored once and referred to
// by a u32 index.
//
// Writing, texts get indices 0, 1, 2 ... in order of first use; `write` finds a text again through 61 buckets keyed
// by the CRC of its interned entry, each found entry moving one place toward its bucket's front. At the end of an
// archive that owns its table, `write_end` closes the body chunk and writes the table chunk: u32 count, then the texts
// zero-terminated in index order (a null string as an empty text). Reading, `read_begin` finds the table chunk behind
// the body chunk and fills the index table. A table holds at most 65,535 texts; a write past that is refused with
// `invalid_index`, which the archive turns into its error flag.
//
// A table may be shared by archives used one after another (cloning): its count is atomic, nothing else is guarded,
// so one thread at a time uses it.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"

namespace vfs {
class reader_base;
class storage_base;
}  // namespace vfs

// The characters of a table text, kept beside its handle so that reading a text costs one lookup.
struct archive_text_rec {
  const char* text;
  uint32_t length;
};

// A text of the write side and the index it was given.
struct archive_stable_entry_rec {
  str_shared text;  // holds a reference; the null string for a null text
  uint32_t index;
};
template <>
struct u_relocatable<archive_stable_entry_rec> : std::true_type {};

class archive_stable : public gtl::intrusive_base {
 public:
  static constexpr uint32_t bucket_count = 61;
  static constexpr uint32_t max_texts = 0xFFFF;
  static constexpr uint32_t invalid_index = 0xFFFFFFFFu;
  // Bytes a stream needs after the position to hold a body chunk header and a table chunk with its count.
  static constexpr uint32_t min_stream_size = 20;

  using entry_rec = archive_stable_entry_rec;

  archive_stable() = default;
  archive_stable(const archive_stable&) = delete;
  archive_stable& operator=(const archive_stable&) = delete;

  // The index of the text, given on its first write (writing); invalid_index once the table is full or out of
  // memory.
  uint32_t write(const str_shared& text);
  // Reads the table behind the body chunk at the reader's position and leaves the position at the first byte of the
  // body. 1 when a table was found (`body_size` then holds the body's length), 0 when none could be (the position is
  // unchanged). `damaged` is set when the table chunk passes the range, its count is above 65,535 or a text has no
  // terminator: what could be read is kept.
  int read_begin(vfs::reader_base& reader, uint32_t* body_size = nullptr, bool* damaged = nullptr);
  // Closes the body chunk, writes the table chunk and empties the table for the next archive. False when the storage
  // had no open chunk or failed.
  bool write_end(vfs::storage_base& storage);
  // Builds the index table from what was written, so the same bytes can be read back with this table.
  void reset_for_reading();
  // Empties the index table (the end of a reading archive).
  void clear_index() {
    m_index.clear(true);
    m_views.clear(true);
  }

  // Reading: the text at an index, null beyond the table (an entry may itself be the null string).
  const str_shared* at(uint32_t index) const { return index < m_index.size() ? &m_index[index] : nullptr; }
  // Reading: the characters of the text at an index ("" for a null string), null beyond the table.
  const archive_text_rec* view(uint32_t index) const { return index < m_views.size() ? &m_views[index] : nullptr; }
  uint32_t size() const { return static_cast<uint32_t>(m_index.size()); }
  // Writing: texts written so far.
  uint32_t written() const { return m_next; }

 private:
  static uint32_t bucket_of(const str_shared& text);
  // Fills m_views from m_index (false when there was no memory: the table is then empty).
  bool build_views();

  uint32_t m_next = 0;                            // next index to give
  u_vector16<entry_rec> m_buckets[bucket_count];  // write side
  u_vector16<str_shared> m_index;                 // read side
  u_vector16<archive_text_rec> m_views;           // read side: the texts of m_index, one load away
};

using archive_stable_ptr = gtl::intrusive_ptr<archive_stable>;
