// The stream behind every archive: the framing of the format, the value encodings and the error state. archive.h
// explains the format; archive_stream.h adds sections and arrays for a concrete archive class.
//
// An archive reads from one or two sub-streams (views into the bytes of the readers it keeps alive) or writes into one
// storage. Plain values are stored bare, one after another; the key word picks the sub-stream when the archive has
// two, and names, tags and captions never reach the bytes (debug-named streams carry names and tags, which reading
// skips). Reads never leave their sub-stream: a value that is not there reads as zero or empty, ends an array, and
// sets the error flag, which a child archive also raises on its parents; the first such fault is logged once.
//
// One thread at a time uses an archive (its count is not atomic).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "uCore/archive/archive_stable.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/guid/guid.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/strings/u_string.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/storage.h"

// Objects that live in pools and hand themselves back when their last reference goes. The count is the plain
// (single-thread) one: see pool_ptr.
class intrusive_base_pool : public gtl::intrusive_base {
 public:
  intrusive_base_pool() = default;
  // Destroys the object and returns its memory to where it came from.
  virtual void destroy_me() = 0;
  virtual ~intrusive_base_pool() = default;

  // Called for the holder that released the last reference.
  static void intrusive_destroy(intrusive_base_pool* object) { object->destroy_me(); }
};

template <class T>
using pool_ptr =
    gtl::intrusive_ptr<T, gtl::intrusive_base, gtl::intrusive_default_functionality, gtl::thread_unsafe_inc_dec>;

// A sub-stream of an archive: a reader view whose reads report whether the bytes were there.
class archive_cursor : public vfs::reader_base {
 public:
  using reader_base::reader_base;
  archive_cursor() = default;
  explicit archive_cursor(const reader_base& range) : reader_base(range) {}

  // The value at the position; false (value zeroed, position at the end) when it is not wholly there.
  template <class V>
  bool take(V& __restrict value) {
    static_assert(std::is_trivially_copyable_v<V>, "plain values only");
    const uint32_t position = m_position;
    if (m_size - position < sizeof(V)) [[unlikely]] {
      std::memset(static_cast<void*>(&value), 0, sizeof(V));
      m_position = m_size;
      return false;
    }
    m_position = position + static_cast<uint32_t>(sizeof(V));
    std::memcpy(static_cast<void*>(&value), m_data + position, sizeof(V));
    return true;
  }
  // The next `size` bytes (never null for 0); null (position at the end) when fewer remain.
  const uint8_t* take_bytes(uint64_t size) {
    if (size == 0) return m_data ? m_data + m_position : reinterpret_cast<const uint8_t*>("");
    if (m_size - m_position < size) {
      m_position = m_size;
      return nullptr;
    }
    const uint8_t* at = m_data + m_position;
    m_position += static_cast<uint32_t>(size);
    return at;
  }
  void to_end() { m_position = m_size; }
};

// One group of w_bool8: the key, name and caption serve tools; only the value is stored.
struct bool8_item {
  uint64_t key = 0;
  const char* name = nullptr;
  const char* caption = nullptr;
  bool value = false;
};

class archive_core : public intrusive_base_pool {
 public:
  // The flags byte.
  static constexpr uint8_t flag_debug_names = 0x01;
  static constexpr uint8_t flag_link_extras = 0x02;
  static constexpr uint8_t flag_string_table = 0x04;
  static constexpr uint8_t flag_preset = 0x08;
  static constexpr uint8_t flag_flat = 0x10;
  static constexpr uint8_t flag_two_streams = 0x20;
  // Bits a flags byte in the data may hold: what writers make, plus the debug names and link extras that reading
  // skips. The preset bit is the creator's alone, and 0x40 and 0x80 mean nothing.
  static constexpr uint8_t flags_from_data = flag_debug_names | flag_link_extras | flag_string_table | flag_flat |
                                             flag_two_streams;
  static constexpr bool flags_readable(uint8_t flags) { return (flags & ~flags_from_data) == 0; }

  static constexpr uint32_t mode_reading = 0;
  static constexpr uint32_t mode_writing = 1;
  // Key bit: texts read with r_str are stored as their CRC-32.
  static constexpr uint64_t key_crc = 0x2;
  // An array count not known in advance (writing) or not stored (reading).
  static constexpr uint32_t unknown_count = 0xFFFFFFFFu;
  // Longest texts list joined by r_choose_array/w_choose_array, terminator included.
  static constexpr uint32_t choose_array_size = 4096;
  static constexpr uint32_t max_str_array = 131072;

  // Id of the sub-stream chunk: the CRC-32 of "arch_chunk_0".
  static uint32_t substream_chunk_id();

  archive_core() = default;
  archive_core(const archive_core&) = delete;
  archive_core& operator=(const archive_core&) = delete;
  // Ends the current mode: a child writer closes its section chunk, a writer closes its chunks and writes its table.
  ~archive_core() override;

  // Rewinding, for archives over storages of their own; nothing here.
  virtual void reset_for_reading(archive_stable* table) { (void)table; }
  virtual void reset_for_writing(archive_stable* table) { (void)table; }
  // Packs up to eight booleans into one byte, the first in bit 0.
  virtual void w_bool8(uint64_t key, const bool8_item* items, uint32_t count);

  // ---- framing (archive_stream.h creates archives and calls these) ----

  // Reading over `range` from its position; `owner` keeps the bytes alive. The flags byte is read unless the preset
  // flags (set_flags) hold the preset bit.
  void read_begin(vfs::ireader* owner, const vfs::reader_base& range, archive_stable_ptr table);
  // Writing into the storage with the flags set by set_flags (the debug-name and link-extra bits are cleared: no
  // writer produces them).
  void write_begin(vfs::istorage* storage, archive_stable_ptr table);
  // A child reading the section chunk `chunk` of the parent's sub-stream `index`.
  void read_begin(uint32_t index, const vfs::reader_base& chunk, archive_core& parent, uint64_t key, const char* name);
  // A child writing a section chunk into the parent's storage.
  void write_begin(uint32_t index, vfs::istorage* storage, archive_core& parent, uint64_t key, const char* name);
  // A table is "owned" when this archive holds the only reference: pass ownership in by moving the pointer.
  // End of the mode: the table is handed back when this archive alone held it (emptied when reading).
  archive_stable_ptr read_end();
  archive_stable_ptr write_end();
  // Ends whichever mode is current (write_end or read_end).
  archive_stable_ptr end_mode() { return m_mode == mode_writing ? write_end() : read_end(); }
  void set_flags(uint8_t flags) { m_flags = flags; }

  // ---- state ----

  uint8_t flags() const { return m_flags; }
  uint32_t mode() const { return m_mode; }
  bool is_reading() const { return m_mode == mode_reading; }
  bool is_child() const { return m_child; }
  // True once a read found damaged or missing data, a write was refused, or the storage ran out of memory.
  bool error() const { return m_error || (m_out && m_out->failed()); }
  // Marks this archive and its parents.
  void set_error();
  // The sub-stream index a key selects: 0, 1, or 2 for the always-empty view.
  uint32_t substream_index(uint64_t key) const {
    const uint32_t high = static_cast<uint32_t>(key >> 32) & m_two_stream_mask;
    if (high == 0) return 0;
    const unsigned n = static_cast<unsigned>(std::countr_zero(high));
    return n < 2 ? n : 2;
  }
  archive_stable* table() const { return m_table.get(); }
  vfs::istorage* storage() const { return m_storage.get(); }
  // A sub-stream (0 or 1), for inspection.
  const archive_cursor& substream(uint32_t index) const { return m_readers[index < 2 ? index : 2]; }
  // Bytes left in the sub-stream the key selects.
  uint32_t elapsed(uint64_t key) { return stream(key).elapsed(); }

  // ---- debug names ----

  // In debug-named archives reads the (name, tag) pair in front of a value and checks it against what the reader
  // asks for (a null name or tag is not checked): a different name or tag is a reader and stream out of step, which
  // sets the error flag (and logs both pairs) like data that is not there.
  void r_debug_info_impl(uint64_t key, const char* name, const char* tag) {
    if (m_flags & flag_debug_names) [[unlikely]]
      check_pair(key, name, tag);
  }

  // ---- scalars (reading) ----

  void r_u8(uint64_t key, const char* name, uint8_t& v) { r_plain(key, name, "u8", v); }
  void r_u16(uint64_t key, const char* name, uint16_t& v) { r_plain(key, name, "u16", v); }
  void r_u32(uint64_t key, const char* name, uint32_t& v) { r_plain(key, name, "u32", v); }
  void r_u64(uint64_t key, const char* name, uint64_t& v) { r_plain(key, name, "u64", v); }
  void r_s32(uint64_t key, const char* name, int32_t& v) { r_plain(key, name, "s32", v); }
  void r_s64(uint64_t key, const char* name, int64_t& v) { r_plain(key, name, "s64", v); }
  void r_fp32(uint64_t key, const char* name, float& v) { r_plain(key, name, "fp32", v); }
  void r_bool(uint64_t key, const char* name, bool& v) {
    uint8_t byte;
    r_plain(key, name, "bool", byte);
    v = byte != 0;
  }
  void r_bool8(uint64_t key, const char* name, uint8_t& bits) { r_plain(key, name, "bool8", bits); }
  // Unpacks `count` (at most 8) booleans.
  void r_bool8(uint64_t key, const char* name, bool* values, uint32_t count);
  void r_flags8(uint64_t key, const char* name, uint8_t& v) { r_wrapped(key, name, "flags8", "u8", v); }
  void r_flags16(uint64_t key, const char* name, uint16_t& v) { r_wrapped(key, name, "flags16", "u16", v); }
  void r_flags32(uint64_t key, const char* name, uint32_t& v) { r_wrapped(key, name, "flags32", "u32", v); }
  void r_flags64(uint64_t key, const char* name, uint64_t& v) { r_wrapped(key, name, "flags64", "u64", v); }
  void r_vec2f(uint64_t key, const char* name, _vec2<float>& v) { r_plain(key, name, "vec2f", v); }
  void r_ang2f(uint64_t key, const char* name, _vec2<float>& v) { r_plain(key, name, "ang2f", v); }
  void r_vec3f(uint64_t key, const char* name, _vec3<float>& v) { r_plain(key, name, "vec3f", v); }
  void r_ang3f(uint64_t key, const char* name, _vec3<float>& v) { r_plain(key, name, "ang3f", v); }
  void r_vec4f(uint64_t key, const char* name, _vec4<float>& v) { r_plain(key, name, "vec4f", v); }
  void r_vec2i(uint64_t key, const char* name, _vec2<int32_t>& v) { r_plain(key, name, "vec2i", v); }
  void r_vec3i(uint64_t key, const char* name, _vec3<int32_t>& v) { r_plain(key, name, "vec3i", v); }
  void r_vec4i(uint64_t key, const char* name, _vec4<int32_t>& v) { r_plain(key, name, "vec4i", v); }
  void r_vec4s16(uint64_t key, const char* name, _vec4<int16_t>& v) { r_plain(key, name, "vec4s16", v); }
  void r_angle(uint64_t key, const char* name, float& v) { r_wrapped(key, name, "angle", "fp32", v); }
  // Packed colour: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
  void r_color(uint64_t key, const char* name, uint32_t& v) { r_wrapped(key, name, "color", "u32", v); }
  void r_color(uint64_t key, const char* name, _vec4<float>& v) { r_wrapped(key, name, "color", "vec4f", v); }
  // Three axis rows and the position, three floats each; the fourth column becomes 0, 0, 0, 1.
  void r_pose(uint64_t key, const char* name, _matrix<float>& m);
  void r_pose(uint64_t key, const char* name, matrix_43T& m) { r_wrapped(key, name, "pose", "matrix_43T", m); }
  void r_time(uint64_t key, const char* name, uint32_t& ms) { r_wrapped(key, name, "time", "u32", ms); }
  void r_time_span(uint64_t key, const char* name, time_span& v) { r_wrapped(key, name, "time_span", "s64", v); }
  // A byte q standing for q * range / 255.
  void r_fp32_q8(uint64_t key, const char* name, float& v, float range) {
    uint8_t q;
    r_plain(key, name, "fp32_q8", q);
    v = static_cast<float>(q) * range / 255.0f;
  }
  // A u16 entity or cover id (0xFFFF for none); archives with link extras follow it with a GUID list, skipped.
  void r_entity_link(uint64_t key, const char* name, uint16_t& id) {
    r_link(key, name, "entity_link, uobject_link", id);
  }
  void r_cover_link(uint64_t key, const char* name, uint16_t& id) { r_link(key, name, "cover_link, ucover_link", id); }
  // u8 count, then 16-byte GUIDs; no debug pair.
  void r_guids(uint64_t key, guid_list& list);

  // ---- scalars (writing) ----

  void w_u8(uint64_t key, const char* name, uint8_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_u16(uint64_t key, const char* name, uint16_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_u32(uint64_t key, const char* name, uint32_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_u64(uint64_t key, const char* name, uint64_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_s32(uint64_t key, const char* name, int32_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_s64(uint64_t key, const char* name, int64_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_fp32(uint64_t key, const char* name, float v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_bool(uint64_t key, const char* name, bool v, const char* caption = nullptr) {
    w_plain(key, name, caption, static_cast<uint8_t>(v ? 1 : 0));
  }
  void w_flags8(uint64_t key, const char* name, uint8_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_flags16(uint64_t key, const char* name, uint16_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_flags32(uint64_t key, const char* name, uint32_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_flags64(uint64_t key, const char* name, uint64_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_vec2f(uint64_t key, const char* name, const _vec2<float>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_ang2f(uint64_t key, const char* name, const _vec2<float>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_vec3f(uint64_t key, const char* name, const _vec3<float>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_ang3f(uint64_t key, const char* name, const _vec3<float>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_vec4f(uint64_t key, const char* name, const _vec4<float>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_vec2i(uint64_t key, const char* name, const _vec2<int32_t>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_vec3i(uint64_t key, const char* name, const _vec3<int32_t>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_vec4i(uint64_t key, const char* name, const _vec4<int32_t>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_vec4s16(uint64_t key, const char* name, const _vec4<int16_t>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_angle(uint64_t key, const char* name, float v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_color(uint64_t key, const char* name, uint32_t v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_color(uint64_t key, const char* name, const _vec4<float>& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  void w_pose(uint64_t key, const char* name, const _matrix<float>& m, const char* caption = nullptr);
  void w_pose(uint64_t key, const char* name, const matrix_43T& m, const char* caption = nullptr) {
    w_plain(key, name, caption, m);
  }
  void w_time(uint64_t key, const char* name, uint32_t ms, const char* caption = nullptr) {
    w_plain(key, name, caption, ms);
  }
  void w_time_span(uint64_t key, const char* name, const time_span& v, const char* caption = nullptr) {
    w_plain(key, name, caption, v);
  }
  // Stores round(clamp(v / range, 0, 1) * 255).
  void w_fp32_q8(uint64_t key, const char* name, float v, float range, const char* caption = nullptr);
  void w_entity_link(uint64_t key, const char* name, uint16_t id, const char* caption = nullptr) {
    w_plain(key, name, caption, id);
  }
  void w_cover_link(uint64_t key, const char* name, uint16_t id, const char* caption = nullptr) {
    w_plain(key, name, caption, id);
  }
  // At most 255 GUIDs; a longer list sets the error flag and is written empty.
  void w_guids(uint64_t key, const guid_list& list);

  // ---- texts ----

  // Inline text and terminator, or with the string-table flag a u32 table index. A text that is not there reads as
  // the empty text.
  void r_stringz(uint64_t key, const char* name, u_string& text) {
    r_debug_info_impl(key, name, "stringz");
    const char* at;
    uint32_t length;
    read_text(stream(key), at, length, nullptr);
    text.assign(at, length);
  }
  // Interns the text under `type`; a table entry of that type is taken as it is.
  void r_stringz(uint64_t key, const char* name, str_shared& text, str_shared::str_type type);
  // Copies at most capacity - 1 characters and a terminator.
  void r_stringz(uint64_t key, const char* name, char* buffer, uint32_t capacity) {
    r_debug_info_impl(key, name, "stringz");
    const char* at;
    uint32_t length;
    read_text(stream(key), at, length, nullptr);
    if (!buffer || capacity == 0) return;
    const uint32_t n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(buffer, at, n);
    buffer[n] = 0;
  }
  // A text picked from a list, or naming an object (wrappers over stringz).
  void r_choose(uint64_t key, const char* name, str_shared& text, str_shared::str_type type = str_shared::st_string);
  void r_name(uint64_t key, const char* name, str_shared& text, str_shared::str_type type = str_shared::st_string);
  // With key bit 1 the u32 CRC-32 of the text (the interned text of that CRC), else a stringz.
  str_shared r_str(uint64_t key, const char* name, str_shared::str_type type = str_shared::st_string);

  // A null text is written as the empty text; a null str_shared as the null string (which reads back empty).
  void w_stringz(uint64_t key, const char* name, const char* text, const char* caption = nullptr);
  void w_stringz(uint64_t key, const char* name, const str_shared& text, const char* caption = nullptr);
  void w_stringz(uint64_t key, const char* name, const u_string& text, const char* caption = nullptr) {
    w_stringz(key, name, text.c_str(), caption);
  }
  // The counterpart of r_str: the CRC-32 of the text with key bit 1, else the text.
  void w_str(uint64_t key, const char* name, const str_shared& text, const char* caption = nullptr);

  // ---- scalar arrays ----

  // A count, then the elements packed. The u8, s32 and identifier arrays always have a u32 count; the u16, u32 and
  // fp32 arrays use the count width of their container. A count that the container cannot hold or the sub-stream
  // cannot supply empties the container and sets the error flag.
  template <class V>
  void r_u8_array(uint64_t key, const char* name, V& out) {
    r_packed<uint32_t>(key, name, "u8_array", out);
  }
  template <class V>
  void r_s32_array(uint64_t key, const char* name, V& out) {
    r_packed<uint32_t>(key, name, "s32_array", out);
  }
  template <class V>
  void r_u16_array(uint64_t key, const char* name, V& out) {
    r_packed<typename V::count_type>(key, name, "u16_array", out);
  }
  template <class V>
  void r_u32_array(uint64_t key, const char* name, V& out) {
    r_packed<typename V::count_type>(key, name, "u32_array", out);
  }
  template <class V>
  void r_fp32_array(uint64_t key, const char* name, V& out) {
    r_packed<typename V::count_type>(key, name, "fp32_array", out);
  }
  // New identifier slots are first set to 0xFFFFFFFF.
  template <class V>
  void r_identifier_array(uint64_t key, const char* name, V& out) {
    r_packed<uint32_t>(key, name, "identifier_array", out, uint8_t{0xFF});
  }
  // u32 count, then 16-bit frame indices.
  template <class V>
  void r_tex_frames(uint64_t key, const char* name, V& out) {
    r_debug_info_impl(key, name, "tex_frame");
    r_packed<uint32_t>(key, name, "u_vector<u16>", out);
  }

  // Writers of the same forms. Pointer forms take the stored count width as `count_t`: more elements than it holds
  // set the error flag and write an empty array, so the stream stays readable.
  template <class count_t, class E>
  void w_packed(uint64_t key, const char* name, const E* items, size_t count, const char* caption = nullptr);
  template <class V>
  void w_u8_array(uint64_t key, const char* name, const V& v) {
    w_packed<uint32_t>(key, name, v.data(), v.size());
  }
  template <class V>
  void w_s32_array(uint64_t key, const char* name, const V& v) {
    w_packed<uint32_t>(key, name, v.data(), v.size());
  }
  template <class V>
  void w_u16_array(uint64_t key, const char* name, const V& v) {
    w_packed<typename V::count_type>(key, name, v.data(), v.size());
  }
  template <class V>
  void w_u32_array(uint64_t key, const char* name, const V& v) {
    w_packed<typename V::count_type>(key, name, v.data(), v.size());
  }
  template <class V>
  void w_fp32_array(uint64_t key, const char* name, const V& v) {
    w_packed<typename V::count_type>(key, name, v.data(), v.size());
  }
  template <class V>
  void w_identifier_array(uint64_t key, const char* name, const V& v) {
    w_packed<uint32_t>(key, name, v.data(), v.size());
  }
  template <class V>
  void w_tex_frames(uint64_t key, const char* name, const V& v) {
    w_packed<uint32_t>(key, name, v.data(), v.size());
  }

  // Texts joined with "," into one stringz (at most 4,095 characters) and split again when read.
  template <class V>
  void r_choose_array(uint64_t key, const char* name, V& list);
  template <class V>
  void w_choose_array(uint64_t key, const char* name, const V& list, const char* caption = nullptr);
  // u32 count (at most 131,072 and the container's maximum), then texts each stored like r_str.
  template <class V>
  void do_r_str_array(uint64_t key, const char* name, str_shared::str_type type, V& list);
  template <class V>
  void w_str_array(uint64_t key, const char* name, const V& list, const char* caption = nullptr);

  // ---- raw access for the section and array layer ----

  // The sub-stream a key selects (the empty third view for sub-streams beyond 1).
  archive_cursor& stream(uint64_t key) {
    if ((static_cast<uint32_t>(key >> 32) & m_two_stream_mask) == 0) [[likely]]
      return m_readers[0];
    return m_readers[substream_index(key)];
  }
  // Offset of the next byte written (the storage's cursor).
  uint32_t write_offset() const { return m_out ? m_out->tell() : 0; }
  // Overwrites a u32 already written (array count placeholders).
  void patch_u32(uint32_t offset, uint32_t value);
  // The archive that holds this child's parent link, null at the top.
  archive_core* parent() const { return m_parent.get(); }

 protected:
  template <class V>
  void r_plain(uint64_t key, const char* name, const char* tag, V& value) {
    r_debug_info_impl(key, name, tag);
    if (!stream(key).take(value)) [[unlikely]]
      set_error();
  }
  template <class V>
  void r_wrapped(uint64_t key, const char* name, const char* outer, const char* inner, V& value) {
    if (m_flags & flag_debug_names) [[unlikely]] {
      check_pair(key, name, outer);
      check_pair(key, name, inner);
    }
    if (!stream(key).take(value)) [[unlikely]]
      set_error();
  }
  template <class V>
  void w_plain(uint64_t key, const char* name, const char* caption, const V& value) {
    (void)key;
    (void)name;
    (void)caption;
    static_assert(std::is_trivially_copyable_v<V>, "plain values only");
    if (!m_out) [[unlikely]]
      return write_refused();
    m_out->w(&value, sizeof(V));
  }
  void w_bytes(const void* data, uint64_t size);
  void r_link(uint64_t key, const char* name, const char* tag, uint16_t& id);

  // The next text of the sub-stream: inline, or an index into the table. `text` is never null; `entry` receives the
  // table's handle when the text came from the table. False (empty text, error flag) when it is not there.
  [[gnu::always_inline]] bool read_text(archive_cursor& r, const char*& text, uint32_t& length,
                                        const str_shared** entry) {
    if (m_flags & flag_string_table) {
      uint32_t index;
      const archive_text_rec* found;
      if (r.take(index) && m_table && (found = m_table->view(index))) [[likely]] {
        if (entry) *entry = m_table->at(index);
        text = found->text;
        length = found->length;
        return true;
      }
    } else {
      const uint8_t* at = r.pointer();
      const void* zero = r.elapsed() ? std::memchr(at, 0, r.elapsed()) : nullptr;
      if (zero) [[likely]] {
        text = reinterpret_cast<const char*>(at);
        length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - at);
        r.take_bytes(uint64_t{length} + 1);
        if (entry) *entry = nullptr;
        return true;
      }
    }
    return text_missing(r, text, length, entry);
  }
  // A text that is not there: the empty text and the error flag (an inline text without terminator also ends the
  // sub-stream; a bad table index does not, the values around it are still in place).
  bool text_missing(archive_cursor& r, const char*& text, uint32_t& length, const str_shared** entry);
  void skip_pair(uint64_t key);
  // Reads a (name, tag) pair and sets the error flag when it differs from the expected one.
  void check_pair(uint64_t key, const char* name, const char* tag);
  // Table index of a text being written (error flag and invalid_index when the table refuses it).
  uint32_t table_index(const str_shared& text);
  void write_refused();
  // A flags byte with bits no writer makes: the error flag, and the archive reads as empty.
  void refuse_flags();
  // Reads a packed count and checks it against the container and the bytes left.
  template <class count_t, class V>
  void r_packed(uint64_t key, const char* name, const char* tag, V& out, uint8_t fill = 0);
  bool fail_count(archive_cursor& r) {
    r.to_end();
    set_error();
    return false;
  }

  // Two sub-streams and an always-empty third one that keys beyond sub-stream 1 select.
  archive_cursor m_readers[3];
  vfs::ireader_ptr m_reader_owners[2];  // keep the bytes of each sub-stream alive
  vfs::istorage_ptr m_storage;          // the storage written to (sub-stream 0)
  vfs::storage_base* m_out = nullptr;   // m_storage while writing, else null
  archive_stable_ptr m_table;
  pool_ptr<archive_core> m_parent;  // the archive a section was opened from (children only)
  uint32_t m_mode = mode_writing;
  uint32_t m_two_stream_mask = 0;  // all ones with two sub-streams
  uint8_t m_flags = 0;
  bool m_child = false;
  bool m_section_open[2] = {false, false};  // a child writer opened its section chunk on that sub-stream
  bool m_active = false;                    // between a begin and its end
  bool m_error = false;
};

// Interns `length` bytes of a text (the empty entry for 0).
str_shared archive_intern(const char* text, uint32_t length, str_shared::str_type type);

// ---- templates ----

template <class count_t, class V>
void archive_core::r_packed(uint64_t key, const char* name, const char* tag, V& out, uint8_t fill) {
  using E = typename V::value_type;
  static_assert(std::is_trivially_copyable_v<E>, "packed arrays hold plain values");
  r_debug_info_impl(key, name, tag);
  archive_cursor& r = stream(key);
  count_t count;
  out.clear();
  if (!r.take(count)) return (void)fail_count(r);
  if (count == 0) return;
  if (uint64_t{count} > V::maximum || uint64_t{count} * sizeof(E) > r.elapsed()) return (void)fail_count(r);
  if (!out.reserve_uninit(count)) return (void)fail_count(r);
  if (fill) std::memset(static_cast<void*>(out.data()), fill, count * sizeof(E));
  std::memcpy(static_cast<void*>(out.data()), r.take_bytes(uint64_t{count} * sizeof(E)), count * sizeof(E));
}

template <class count_t, class E>
void archive_core::w_packed(uint64_t key, const char* name, const E* items, size_t count, const char* caption) {
  static_assert(std::is_trivially_copyable_v<E>, "packed arrays hold plain values");
  if (count > std::numeric_limits<count_t>::max()) {
    set_error();
    count = 0;
  }
  w_plain(key, name, caption, static_cast<count_t>(count));
  if (count) w_bytes(items, uint64_t{count} * sizeof(E));
}

template <class V>
void archive_core::r_choose_array(uint64_t key, const char* name, V& list) {
  if (m_flags & flag_debug_names) [[unlikely]] {
    skip_pair(key);
    skip_pair(key);
  }
  (void)name;
  const char* text;
  uint32_t length;
  read_text(stream(key), text, length, nullptr);
  list.clear();
  if (length == 0) return;
  const char* cursor = text;
  str_shared item;
  while (sz_item_it(cursor, ',', item, false))
    if (!list.push_back(item)) break;
}

template <class V>
void archive_core::w_choose_array(uint64_t key, const char* name, const V& list, const char* caption) {
  char joined[choose_array_size];
  size_t used = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const char* item = list[i].c_str() ? list[i].c_str() : "";
    const size_t length = std::strlen(item) + (i ? 1 : 0);
    if (used + length >= sizeof(joined)) {
      set_error();  // the rest would not fit
      break;
    }
    if (i) joined[used++] = ',';
    std::memcpy(joined + used, item, length - (i ? 1 : 0));
    used += length - (i ? 1 : 0);
  }
  joined[used] = 0;
  w_stringz(key, name, joined, caption);
}

template <class V>
void archive_core::do_r_str_array(uint64_t key, const char* name, str_shared::str_type type, V& list) {
  list.clear();
  uint32_t count;
  r_wrapped(key, name, "str_array32", "u32", count);
  if (count == 0) return;
  archive_cursor& r = stream(key);
  // Every item takes at least one byte (a lone terminator) and at most the container's room.
  if (count > max_str_array || uint64_t{count} > V::maximum || count > r.elapsed() || !list.reserve(count))
    return (void)fail_count(r);
  for (uint32_t i = 0; i < count; ++i) {
    list.push_back(r_str(key, name, type));
    if (m_error && r.eof() && i + 1 < count) break;  // the rest is missing
  }
}

template <class V>
void archive_core::w_str_array(uint64_t key, const char* name, const V& list, const char* caption) {
  size_t count = list.size();
  if (count > max_str_array) {
    set_error();
    count = 0;
  }
  w_plain(key, name, caption, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) w_str(key, name, list[i]);
}
