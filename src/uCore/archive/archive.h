// Keyed archives: the positional binary form of almost every data file and every part of a save game.
//
// A persistent object walks its fields in a fixed order with `r_*` calls when loading and the matching `w_*` calls
// when saving; each field comes with a 64-bit key, a name and (writing) a caption, but the bytes hold only the values,
// little-endian, one after another. A reader must make exactly the calls the writer made, in the same order, with the
// same kinds and containers. Layout of a stream:
//   flags byte (archive_core::flag_*; absent when the creator presets it)
//   with the string-table flag and a table owned by this archive: chunk {id 0: body}, then chunk {id 0: u32 count,
//     count zero-terminated texts}; texts in the body are u32 indices into that table. A table shared with other
//     archives lives with its owner and neither chunk is written.
//   with the two-stream flag the body begins with the sub-stream chunk (id CRC-32 of "arch_chunk_0") holding
//     sub-stream 0; the rest of the body is sub-stream 1 (always empty in written archives).
// Sections group values and may be absent: flat archives (flag 0x10, what every writer makes) have no section bytes
// and a section opened on an exhausted sub-stream is null; otherwise a section is a chunk holding its own flags byte
// and values. Arrays are a u32 count and then the elements, each a section. Debug-named streams (flag 0x01) carry a
// (name, tag) text pair before every value; they are read and the pairs dropped, and never written.
//
// Archives are short-lived pooled objects held by `archive_ptr` (a plain, single-thread count): one is made over a
// reader or a storage, handed to the load/save functions, and returned to its pool with the last pointer. Releasing a
// writer closes its chunks and writes its string table into the storage, so the storage's owner saves it afterwards.
// `archive_storage_stream<T>` is an archive over a storage of its own that can be rewound from writing to reading.
//
// Damaged input never leaves the bytes given: what is missing reads as zero or empty, arrays end early and the
// archive's `error()` is set (one log line per archive). Writes that cannot be represented (a 65,536th table text, a
// count its field cannot hold) set the writer's `error()` instead of wrapping.
//
// A storage given to an archive is held by its reference count, so it must be a heap storage (istorage::create).
//
// Threads: an archive and its array handles are used by one thread at a time; archives may be made and released on
// any thread (the pools lock), array handles only on the thread that made them. String tables count atomically.
#pragma once

#include "uCore/archive/archive_stream.h"

class archive : public archive_stream<archive, intrusive_base_pool> {};

using archive_ptr = pool_ptr<archive>;
using archive_array_handle = archive_array_ptr<archive>;

// The create functions of archive_stream, returned as a pointer holding one count (null when no object could be had).
archive_ptr create_archive_stream(vfs::ireader* reader, const vfs::reader_base& range, archive_stable* table = nullptr);
archive_ptr create_archive_stream(vfs::istorage* storage, uint8_t flags, archive_stable* table = nullptr);
archive_ptr create_archive_stream(uint32_t index, const vfs::reader_base& chunk, archive& parent, uint64_t key,
                                  const char* name);
archive_ptr create_archive_stream(uint32_t index, vfs::istorage* storage, archive& parent, uint64_t key,
                                  const char* name);

// An archive of class T over a storage of its own, made on the heap. Writing always uses flat sections and never
// debug names; `reset_for_reading` ends the writing (chunks closed, table written) and reads back what was written,
// `reset_for_writing` empties the storage and writes anew.
template <class T>
class archive_storage_stream : public T {
 public:
  static constexpr int mode_reading = 0;
  static constexpr int mode_writing = 1;

  // Keeps `storage` (an empty storage is made when null). Writing: flags without the debug bit, with the flat bit.
  // Reading: the flags are preset and the stream covers the storage's content from its first byte; the flags byte is
  // read unless the preset flags hold the preset bit.
  void init(vfs::istorage* storage, int mode, uint8_t flags, archive_stable_ptr table) {
    m_own = storage;
    if (!m_own) m_own = vfs::istorage::create();
    if (mode == mode_writing) {
      this->set_flags(static_cast<uint8_t>((flags & ~(archive_core::flag_debug_names | archive_core::flag_flat)) |
                                           archive_core::flag_flat));
      this->write_begin(m_own.get(), std::move(table));
      return;
    }
    this->set_flags(flags);
    const vfs::reader_base range = m_own ? vfs::reader_base(m_own->data(), m_own->size()) : vfs::reader_base();
    this->read_begin(nullptr, range, std::move(table));
  }

  // Ends the current mode and reads back the storage, with the table handed back by that end (or `table`).
  void reset_for_reading(archive_stable* table) override {
    archive_stable_ptr kept = this->end_mode();
    if (table) kept = table;
    init(m_own.get(), mode_reading, this->flags(), std::move(kept));
  }
  // Ends the current mode, empties the storage and writes anew.
  void reset_for_writing(archive_stable* table) override {
    archive_stable_ptr kept = this->end_mode();
    if (table) kept = table;
    if (m_own) m_own->clear();
    init(m_own.get(), mode_writing, this->flags(), std::move(kept));
  }

  void destroy_me() override { delete this; }
  vfs::istorage* own_storage() const { return m_own.get(); }

 private:
  vfs::istorage_ptr m_own;
};

template <class T>
pool_ptr<archive_storage_stream<T>> create_archive_storage_stream(vfs::istorage* storage, int mode, uint8_t flags,
                                                                  archive_stable* table = nullptr) {
  auto* a = new archive_storage_stream<T>();
  if (!a) return nullptr;
  pool_ptr<archive_storage_stream<T>> held(a);
  a->init(storage, mode, flags, archive_stable_ptr(table));
  return held;
}
