// Array handles: how a caller walks the elements of an archive array.
//
// `r_array_s`/`w_array_s` (archive_stream.h) return a handle whose `next` yields each element's section in turn and
// null after the last; the handle keeps the array's archive and the current element alive. A writer that passes the
// count `archive_core::unknown_count` gets a placeholder, overwritten with the number of elements visited when the
// handle is released. Reading debug-named streams uses the variant that builds element names ("rec_%04d" gives
// rec_0000, rec_0001 ...), whose debug pairs are read and dropped.
//
// Handles come from a pool of the creating thread (no lock) and must be released on that thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uCore/archive/archive_core.h"
#include "uCore/strings/u_string.h"

// Memory for one handle from the calling thread's pool (blocks of 64, made on first use, freed when the thread ends).
// Every handle type fits the one slot size; `size` is only checked against it.
void* create_archive_array_stream(size_t size);
void destroy_archive_array_stream(void* pointer, size_t size);
// Bytes of one slot of that pool.
inline constexpr size_t archive_array_slot_size = 256;

// Splits an element name format at its first "%" into the prefix and a width: after the "%" an optional "." or "0" is
// skipped and the digits give the width (1 without digits); a format without "%" has width 0.
void parse_format(const char* format, u_string& prefix, uint32_t& width);
// prefix, then as many "0" as the width exceeds the digits of the index, then the index; width 0 gives the prefix.
// Cut to the buffer (a 512-byte buffer is the rule).
const char* create_key_string(char* buffer, size_t size, const char* prefix, uint32_t width, int64_t index);

template <class T>
class archive_array_base : public intrusive_base_pool {
 public:
  using section_ptr = pool_ptr<T>;
  static constexpr size_t name_buffer_size = 512;

  archive_array_base() = default;
  archive_array_base(const archive_array_base&) = delete;
  archive_array_base& operator=(const archive_array_base&) = delete;
  // A writer's count placeholder receives the number of elements visited.
  ~archive_array_base() override { finish(); }

  // 1 when reading builds element names (debug-named streams).
  virtual int need_value_key_caption() const = 0;
  // The next element of a writer: a section of the array's archive (the archive itself when flat).
  virtual section_ptr create_section_for_writing(const char* name, const char* caption) {
    return m_archive->do_w_section_s(m_key, name, caption);
  }
  // The next element of a reader, opened under `name` (null when names are not built).
  virtual section_ptr create_section_for_reading(const char* name, const char* caption) {
    (void)caption;
    return m_archive->do_r_section_s(m_key, name);
  }

  // The next element's section, or null after the last (or when an element cannot be opened or the array's data is
  // exhausted: the array ends there and, when the count was stored, the archive's error flag is set). With `release` the end also drops the array's
  // archive. `name` and `caption` serve tools and do not reach the bytes.
  T* next(int release = 1, const char* name = nullptr, const char* caption = nullptr);

  void init(section_ptr owner, uint64_t key, const char* name_format, const char* caption_format, uint32_t count,
            int64_t placeholder) {
    m_archive = std::move(owner);
    m_key = key;
    parse_format(name_format, m_name_prefix, m_name_width);
    parse_format(caption_format, m_caption_prefix, m_caption_width);
    m_count = count;
    m_placeholder = placeholder;
  }

  // The stored count (archive_core::unknown_count when not known).
  uint32_t count() const { return m_count; }
  // Elements visited so far.
  uint32_t counter() const { return m_counter; }
  T* owner() const { return m_archive.get(); }

 protected:
  // Drops the element, fills a pending placeholder and drops the archive.
  void finish() {
    m_element = nullptr;
    if (m_archive && m_placeholder >= 0) m_archive->patch_u32(static_cast<uint32_t>(m_placeholder), m_counter);
    m_placeholder = -1;
    m_archive = nullptr;
  }

  uint64_t m_key = 0;
  u_string m_name_prefix;
  uint32_t m_name_width = 0;
  u_string m_caption_prefix;
  uint32_t m_caption_width = 0;
  section_ptr m_archive;
  section_ptr m_element;
  uint32_t m_counter = 0;
  uint32_t m_count = archive_core::unknown_count;
  int64_t m_placeholder = -1;  // offset of a writer's count placeholder
};

template <class T>
using archive_array_ptr = pool_ptr<archive_array_base<T>>;

// The handle kinds: `debug` 1 builds element names when reading.
template <class T, int debug>
class archive_array_stream final : public archive_array_base<T> {
 public:
  void destroy_me() override {
    this->~archive_array_stream();
    destroy_archive_array_stream(this, sizeof(archive_array_stream));
  }
  int need_value_key_caption() const override { return debug; }

  // A handle from the thread's pool, or null.
  static archive_array_stream* create() {
    static_assert(sizeof(archive_array_stream) <= archive_array_slot_size, "a handle must fit the pool's slot");
    void* slot = create_archive_array_stream(sizeof(archive_array_stream));
    return slot ? ::new (slot) archive_array_stream() : nullptr;
  }
};

// ---- implementation ----

template <class T>
T* archive_array_base<T>::next(int release, const char* name, const char* caption) {
  m_element = nullptr;
  if (!m_archive) return nullptr;
  if (m_counter < m_count) {
    if (!m_archive->is_reading()) {
      m_element = create_section_for_writing(name, caption);
    } else if (m_archive->stream(m_key).eof()) {
      // Every element takes bytes: a stored count beyond the data ends here, however large it is.
    } else {
      char element_name[name_buffer_size];
      char element_caption[name_buffer_size];
      const char* element = nullptr;
      const char* shown = nullptr;
      if (need_value_key_caption()) {
        element = create_key_string(element_name, sizeof(element_name), m_name_prefix.c_str(), m_name_width, m_counter);
        shown = m_name_prefix.empty() ? "__default"
                                      : create_key_string(element_caption, sizeof(element_caption),
                                                          m_caption_prefix.c_str(), m_caption_width, m_counter);
      }
      m_element = create_section_for_reading(element, shown);
    }
    ++m_counter;
    if (m_element) return m_element.get();
    if (m_archive->is_reading() && m_count != archive_core::unknown_count) m_archive->set_error();
  }
  if (release) finish();
  return nullptr;
}
