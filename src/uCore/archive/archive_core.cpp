#include "uCore/archive/archive_core.h"

#include <cmath>
#include <utility>

#include "uCore/compression/crc32.h"
#include "uCore/log/log.h"
#include "uCore/strings/str_container.h"
#include "uCore/strings/sz_helpers.h"

namespace {

// A view of `size` bytes at `at`, position 0.
archive_cursor view(const uint8_t* at, uint32_t size) { return archive_cursor(vfs::reader_base(at, size)); }

}  // namespace

str_shared archive_intern(const char* text, uint32_t length, str_shared::str_type type) {
  return string_container()->do_dock(text, length, type);
}

uint32_t archive_core::substream_chunk_id() {
  static const uint32_t id = compression::crc32_stringz("arch_chunk_0");
  return id;
}

archive_core::~archive_core() {
  if (m_child && m_out)
    for (bool& open : m_section_open)
      if (std::exchange(open, false)) m_out->close_chunk();
  end_mode();  // a table handed back is released here
}

// ---- framing ----

void archive_core::read_begin(vfs::ireader* owner, const vfs::reader_base& range, archive_stable_ptr table) {
  m_mode = mode_reading;
  m_active = true;
  m_child = false;
  m_out = nullptr;
  m_storage = nullptr;
  archive_cursor r(range);
  if (!(m_flags & flag_preset)) {
    uint8_t flags = 0;
    if (!r.take(flags)) set_error();
    m_flags = flags;
    if (!flags_readable(flags)) {
      refuse_flags();
      return;
    }
  }
  m_two_stream_mask = (m_flags & flag_two_streams) ? 0xFFFFFFFFu : 0;

  m_table = std::move(table);
  if (!(m_flags & flag_string_table))
    m_table = nullptr;
  else if (!m_table)
    m_table = new archive_stable();
  archive_cursor body = view(r.pointer(), r.elapsed());
  if ((m_flags & flag_string_table) && m_table && m_table->ref_count() == 1) {
    uint32_t body_size = 0;
    bool damaged = false;
    if (m_table->read_begin(r, &body_size, &damaged)) {
      body = view(r.pointer(), body_size);  // the table chunk behind the body is not part of any sub-stream
      if (damaged) set_error();
    } else {
      m_flags &= static_cast<uint8_t>(~flag_string_table);
      m_table = nullptr;
    }
  }
  // A table also held elsewhere was filled by its owner.

  m_reader_owners[0] = owner;
  m_reader_owners[1] = owner;
  m_readers[0] = archive_cursor();
  m_readers[1] = archive_cursor();
  m_readers[2] = archive_cursor();
  if (!(m_flags & flag_two_streams)) {
    m_readers[0] = body;
    return;
  }
  uint32_t id = 0;
  uint32_t size = 0;
  if (body.elapsed() < vfs::reader_base::chunk_header_size) {
    m_readers[1] = body;
    return;
  }
  std::memcpy(&id, body.pointer(), 4);
  std::memcpy(&size, body.pointer() + 4, 4);
  if (id != substream_chunk_id()) {
    m_readers[1] = body;  // no sub-stream chunk: sub-stream 0 stays empty
    return;
  }
  body.take_bytes(vfs::reader_base::chunk_header_size);
  const uint8_t* data = body.take_bytes(size);
  if (!data) {
    set_error();  // the chunk passes the end of the body
    return;
  }
  m_readers[0] = view(data, size);
  m_readers[1] = view(body.pointer(), body.elapsed());
}

void archive_core::write_begin(vfs::istorage* storage, archive_stable_ptr table) {
  m_mode = mode_writing;
  m_active = true;
  m_child = false;
  m_flags &= static_cast<uint8_t>(~(flag_debug_names | flag_link_extras));
  m_storage = storage;
  if (!m_storage) {
    set_error();  // nowhere to write: a scratch storage takes the bytes
    m_storage = vfs::istorage::create();
  }
  m_out = m_storage.get();
  m_two_stream_mask = (m_flags & flag_two_streams) ? 0xFFFFFFFFu : 0;

  m_table = std::move(table);
  if (!(m_flags & flag_string_table))
    m_table = nullptr;
  else if (!m_table)
    m_table = new archive_stable();
  if (!m_table) m_flags &= static_cast<uint8_t>(~flag_string_table);
  if (!m_out) return;

  if (!(m_flags & flag_preset)) m_out->w_u8(m_flags);
  if (m_table && m_table->ref_count() == 1) m_out->open_chunk(0);  // the body, closed by the table's write_end
  if (m_flags & flag_two_streams) m_out->open_chunk(substream_chunk_id());
}

void archive_core::read_begin(uint32_t index, const vfs::reader_base& chunk, archive_core& parent, uint64_t key,
                              const char* name) {
  (void)key;
  (void)name;
  m_mode = mode_reading;
  m_active = true;
  m_child = true;
  m_out = nullptr;
  m_parent = &parent;
  m_table = parent.m_table;
  m_two_stream_mask = parent.m_two_stream_mask;
  m_flags = parent.m_flags;
  m_reader_owners[0] = parent.m_reader_owners[0];
  m_reader_owners[1] = parent.m_reader_owners[1];
  m_readers[0] = archive_cursor();
  m_readers[1] = archive_cursor();
  m_readers[2] = archive_cursor();
  if (index == 0) {
    m_readers[0] = parent.m_readers[0];
    m_readers[1] = parent.m_readers[1];
  }
  if (index > 1) return;  // no such sub-stream: the section reads as empty
  archive_cursor& r = m_readers[index];
  r = view(chunk.pointer(), chunk.elapsed());
  if (!parent.m_two_stream_mask) {
    uint8_t flags = 0;
    if (!r.take(flags)) set_error();
    m_flags = flags;
    if (!flags_readable(flags)) return refuse_flags();
  }
  if (m_flags & flag_debug_names) {  // the section's name, dropped
    const char* text;
    uint32_t length;
    read_text(r, text, length, nullptr);
  }
}

void archive_core::write_begin(uint32_t index, vfs::istorage* storage, archive_core& parent, uint64_t key,
                               const char* name) {
  (void)key;
  (void)name;
  m_mode = mode_writing;
  m_active = true;
  m_child = true;
  m_parent = &parent;
  m_table = parent.m_table;
  m_two_stream_mask = parent.m_two_stream_mask;
  m_flags = parent.m_flags;
  m_storage = storage ? storage : parent.m_storage.get();
  m_out = m_storage.get();
  if (!m_out) return write_refused();
  if (m_out->open_chunk(0)) m_section_open[index ? 1 : 0] = true;
  if (!m_two_stream_mask) m_out->w_u8(m_flags);
}

archive_stable_ptr archive_core::write_end() {
  if (!m_active || m_mode != mode_writing) return nullptr;
  m_active = false;
  archive_stable_ptr handed;
  if (m_out && !m_child) {
    if (m_flags & flag_two_streams) m_out->close_chunk();
    if (m_table && m_table->ref_count() == 1) {
      if (!m_table->write_end(*m_out)) set_error();
      handed = std::move(m_table);
    }
  }
  m_out = nullptr;  // the storage stays referenced until the archive dies
  return handed;
}

archive_stable_ptr archive_core::read_end() {
  if (!m_active || m_mode != mode_reading) return nullptr;
  m_active = false;
  archive_stable_ptr handed;
  if (!m_child && m_table && m_table->ref_count() == 1) {
    m_table->clear_index();
    handed = std::move(m_table);
  }
  return handed;
}

// ---- errors ----

void archive_core::set_error() {
  for (archive_core* a = this; a; a = a->m_parent.get()) {
    if (!a->m_error && !a->m_parent) {
      char line[160];
      sz_printf(line, sizeof(line),
                a->m_mode == mode_writing
                    ? "archive: a value could not be written (flags 0x%02X); the stream is marked failed"
                    : "archive: damaged or truncated data (flags 0x%02X); what is missing reads as zero or empty",
                a->m_flags);
      add_one(line);
    }
    a->m_error = true;
  }
}

void archive_core::write_refused() { set_error(); }

void archive_core::refuse_flags() {
  set_error();  // logged with the refused flags
  m_flags = flag_flat;
  m_two_stream_mask = 0;
  m_table = nullptr;
  for (archive_cursor& r : m_readers) r = archive_cursor();
}

// ---- values ----

void archive_core::w_bytes(const void* data, uint64_t size) {
  if (!m_out) return write_refused();
  if (size > 0xFFFFFFFFu - m_out->tell()) return set_error();
  m_out->w(data, static_cast<uint32_t>(size));
}

void archive_core::patch_u32(uint32_t offset, uint32_t value) {
  if (!m_storage || !m_storage->w_at(offset, &value, 4)) set_error();
}

void archive_core::r_bool8(uint64_t key, const char* name, bool* values, uint32_t count) {
  uint8_t bits;
  r_plain(key, name, "bool8", bits);
  for (uint32_t i = 0; i < count && i < 8; ++i) values[i] = (bits >> i) & 1;
}

void archive_core::w_bool8(uint64_t key, const bool8_item* items, uint32_t count) {
  uint8_t bits = 0;
  for (uint32_t i = 0; i < count && i < 8; ++i)
    if (items[i].value) bits = static_cast<uint8_t>(bits | (1u << i));
  w_plain(key, nullptr, nullptr, bits);
}

void archive_core::r_pose(uint64_t key, const char* name, _matrix<float>& m) {
  float rows[4][3];
  r_wrapped(key, name, "pose", "matrix", rows);
  for (int i = 0; i < 4; ++i) m.row[i] = {rows[i][0], rows[i][1], rows[i][2], i == 3 ? 1.0f : 0.0f};
}

void archive_core::w_pose(uint64_t key, const char* name, const _matrix<float>& m, const char* caption) {
  float rows[4][3];
  for (int i = 0; i < 4; ++i) {
    rows[i][0] = m.row[i].x;
    rows[i][1] = m.row[i].y;
    rows[i][2] = m.row[i].z;
  }
  w_plain(key, name, caption, rows);
}

void archive_core::w_fp32_q8(uint64_t key, const char* name, float v, float range, const char* caption) {
  float unit = range > 0.0f ? v / range : 0.0f;
  if (!(unit > 0.0f)) unit = 0.0f;  // NaN too
  if (unit > 1.0f) unit = 1.0f;
  w_plain(key, name, caption, static_cast<uint8_t>(std::lround(unit * 255.0f)));
}

void archive_core::r_link(uint64_t key, const char* name, const char* tag, uint16_t& id) {
  r_plain(key, name, tag, id);
  if (!(m_flags & flag_link_extras)) return;
  archive_cursor& r = stream(key);
  uint8_t count;
  if (!r.take(count) || !r.take_bytes(uint64_t{count} * sizeof(guid))) set_error();
}

void archive_core::r_guids(uint64_t key, guid_list& list) {
  archive_cursor& r = stream(key);
  list.clear();
  uint8_t count;
  if (!r.take(count)) return set_error();
  const uint8_t* data = r.take_bytes(uint64_t{count} * sizeof(guid));
  if (!data) return set_error();
  if (!list.resize(count)) return set_error();
  if (count) std::memcpy(static_cast<void*>(list.data()), data, count * sizeof(guid));
}

void archive_core::w_guids(uint64_t key, const guid_list& list) {
  size_t count = list.size();
  if (count > 0xFF) {
    set_error();
    count = 0;
  }
  w_plain(key, nullptr, nullptr, static_cast<uint8_t>(count));
  if (count) w_bytes(list.data(), count * sizeof(guid));
}

// ---- texts ----

bool archive_core::text_missing(archive_cursor& r, const char*& text, uint32_t& length, const str_shared** entry) {
  text = "";
  length = 0;
  if (entry) *entry = nullptr;
  if (!(m_flags & flag_string_table)) r.to_end();  // no terminator: the rest is one broken text
  set_error();
  return false;
}

void archive_core::skip_pair(uint64_t key) {
  archive_cursor& r = stream(key);
  const char* text;
  uint32_t length;
  read_text(r, text, length, nullptr);
  read_text(r, text, length, nullptr);
}

void archive_core::check_pair(uint64_t key, const char* name, const char* tag) {
  archive_cursor& r = stream(key);
  const char* found_name;
  const char* found_tag;
  uint32_t name_length;
  uint32_t tag_length;
  if (!read_text(r, found_name, name_length, nullptr) || !read_text(r, found_tag, tag_length, nullptr)) return;
  const bool name_ok = !name || (std::strlen(name) == name_length && std::memcmp(name, found_name, name_length) == 0);
  const bool tag_ok = !tag || (std::strlen(tag) == tag_length && std::memcmp(tag, found_tag, tag_length) == 0);
  if (name_ok && tag_ok) [[likely]]
    return;
  bool logged = false;
  for (archive_core* a = this; a; a = a->m_parent.get()) logged |= a->m_error;
  if (!logged) {
    char line[256];
    sz_printf(line, sizeof(line), "archive: expected value '%s' of type '%s', the stream holds '%.*s' of type '%.*s'",
              name ? name : "?", tag ? tag : "?", int(name_length < 64 ? name_length : 64), found_name,
              int(tag_length < 64 ? tag_length : 64), found_tag);
    add_one(line);
  }
  set_error();
}

void archive_core::r_stringz(uint64_t key, const char* name, str_shared& out, str_shared::str_type type) {
  r_debug_info_impl(key, name, "stringz");
  const char* text;
  uint32_t length;
  const str_shared* entry;
  if (!read_text(stream(key), text, length, &entry)) {
    out = archive_intern("", 0, type);
    return;
  }
  if (entry && (entry->is_null() || entry->type() == type))
    out = *entry;
  else
    out = archive_intern(text, length, type);
}

void archive_core::r_choose(uint64_t key, const char* name, str_shared& text, str_shared::str_type type) {
  r_debug_info_impl(key, name, "choose");
  r_stringz(key, name, text, type);
}

void archive_core::r_name(uint64_t key, const char* name, str_shared& text, str_shared::str_type type) {
  r_debug_info_impl(key, name, "name");
  r_stringz(key, name, text, type);
}

str_shared archive_core::r_str(uint64_t key, const char* name, str_shared::str_type type) {
  if (key & key_crc) {
    if (m_flags & flag_debug_names) {
      skip_pair(key);  // (name, "stringcrc")
      skip_pair(key);  // (name, "u32")
    }
    uint32_t crc;
    if (!stream(key).take(crc)) {
      set_error();
      return str_shared();
    }
    return string_container()->dock_crc(crc, type);
  }
  str_shared text;
  r_stringz(key, name, text, type);
  return text;
}

uint32_t archive_core::table_index(const str_shared& text) {
  const uint32_t index = m_table ? m_table->write(text) : archive_stable::invalid_index;
  if (index == archive_stable::invalid_index) set_error();  // full: the value reads back as a damaged index
  return index;
}

void archive_core::w_stringz(uint64_t key, const char* name, const char* text, const char* caption) {
  if (!text) text = "";
  if (m_flags & flag_string_table) {
    if (!m_out) return write_refused();
    w_plain(key, name, caption, table_index(str_shared(text)));
    return;
  }
  w_bytes(text, std::strlen(text) + 1);
}

void archive_core::w_stringz(uint64_t key, const char* name, const str_shared& text, const char* caption) {
  if (m_flags & flag_string_table) {
    if (!m_out) return write_refused();
    w_plain(key, name, caption, table_index(text));
    return;
  }
  if (text.is_null())
    w_bytes("", 1);
  else
    w_bytes(text.c_str(), uint64_t{text.size()} + 1);
}

void archive_core::w_str(uint64_t key, const char* name, const str_shared& text, const char* caption) {
  if (key & key_crc)
    w_plain(key, name, caption, text.crc());
  else
    w_stringz(key, name, text, caption);
}
