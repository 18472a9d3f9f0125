#include "uCore/archive/archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "archive_sample.h"
#include "uCore/compression/crc32.h"
#include "uCore/strings/str_container.h"

namespace {

using namespace archive_test;
using namespace archive_sample;

bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Golden bytes: u32 7, bool true, stringz "ab" under each writer flag set.

struct golden_case {
  uint8_t flags;
  bytes expected;
};

std::vector<golden_case> golden_cases() {
  const uint32_t sub = compression::crc32_stringz("arch_chunk_0");
  const bytes body_inline = {0x07, 0, 0, 0, 0x01, 'a', 'b', 0};
  const bytes body_indexed = {0x07, 0, 0, 0, 0x01, 0, 0, 0, 0};
  const bytes table = cat({le32(0), le32(7), le32(1), {'a', 'b', 0}});
  return {
      {0x10, cat({{0x10}, body_inline})},
      {0x14, cat({{0x14}, le32(0), le32(9), body_indexed, table})},
      {0x30, cat({{0x30}, le32(sub), le32(8), body_inline})},
      {0x34, cat({{0x34}, le32(0), le32(17), le32(sub), le32(9), body_indexed, table})},
  };
}

TEST(archive_format, golden_bytes_and_read_back) {
  for (const golden_case& c : golden_cases()) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(c.flags));
    vfs::istorage_ptr storage = vfs::istorage::create();
    {
      archive_ptr w = create_archive_stream(storage.get(), c.flags);
      w->w_u32(0, "value", 7);
      w->w_bool(0, "flag", true);
      w->w_stringz(0, "text", "ab");
      EXPECT_FALSE(w->error());
    }
    const bytes written = storage_bytes(*storage);
    EXPECT_EQ(written, c.expected);

    archive_ptr r = read_archive(written);
    uint32_t value = 0;
    bool flag = false;
    u_string text;
    r->r_u32(0, "value", value);
    r->r_bool(0, "flag", flag);
    r->r_stringz(0, "text", text);
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(flag);
    EXPECT_STREQ(text.c_str(), "ab");
    EXPECT_EQ(r->flags(), c.flags);
    EXPECT_FALSE(r->error());
    // The table chunk is not part of the body: the stream is exhausted after the last value.
    EXPECT_EQ(r->elapsed(0), 0u);
    EXPECT_EQ(r->do_r_section_s(0, "more"), nullptr);
  }
}

TEST(archive_format, any_nonzero_bool_byte_is_true_and_texts_stop_at_buffer_capacity) {
  const bytes b = {0x10, 0x7F, 'h', 'e', 'l', 'l', 'o', 0, 'x', 0};
  archive_ptr r = read_archive(b);
  bool flag = false;
  char small[4] = {'?', '?', '?', '?'};
  char none[1] = {'?'};
  r->r_bool(0, "b", flag);
  r->r_stringz(0, "t", small, sizeof(small));
  r->r_stringz(0, "t", none, 0);  // no room at all: the text is skipped, nothing written
  EXPECT_TRUE(flag);
  EXPECT_STREQ(small, "hel");
  EXPECT_EQ(none[0], '?');
  EXPECT_FALSE(r->error());
}

// ---------------------------------------------------------------------------------------------------------------
// Every value kind round-trips under every flag set a writer may use, chunk sections included.

template <class V>
std::vector<typename V::value_type> items(const V& v) {
  return std::vector<typename V::value_type>(v.begin(), v.end());
}

void expect_same(const sample& a, const sample& b) {
  EXPECT_EQ(a.u8, b.u8);
  EXPECT_EQ(a.u16, b.u16);
  EXPECT_EQ(a.u32, b.u32);
  EXPECT_EQ(a.u64, b.u64);
  EXPECT_EQ(a.s32, b.s32);
  EXPECT_EQ(a.s64, b.s64);
  EXPECT_EQ(a.fp32, b.fp32);
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(0, std::memcmp(a.bits, b.bits, sizeof(a.bits)));
  EXPECT_EQ(a.flags64, b.flags64);
  EXPECT_EQ(0, std::memcmp(&a.v2, &b.v2, sizeof(a.v2)));
  EXPECT_EQ(0, std::memcmp(&a.v3, &b.v3, sizeof(a.v3)));
  EXPECT_EQ(0, std::memcmp(&a.v4, &b.v4, sizeof(a.v4)));
  EXPECT_EQ(0, std::memcmp(&a.v3i, &b.v3i, sizeof(a.v3i)));
  EXPECT_EQ(0, std::memcmp(&a.v4s, &b.v4s, sizeof(a.v4s)));
  EXPECT_EQ(a.angle, b.angle);
  EXPECT_EQ(a.color, b.color);
  EXPECT_EQ(0, std::memcmp(&a.colorf, &b.colorf, sizeof(a.colorf)));
  EXPECT_EQ(0, std::memcmp(&a.pose, &b.pose, sizeof(a.pose)));
  EXPECT_EQ(0, std::memcmp(&a.pose43, &b.pose43, sizeof(a.pose43)));
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.span.value, b.span.value);
  EXPECT_NEAR(a.q8, b.q8, 2.0f / 255);
  EXPECT_EQ(a.link, b.link);
  ASSERT_EQ(a.guids.size(), b.guids.size());
  for (size_t i = 0; i < a.guids.size(); ++i) EXPECT_TRUE(a.guids[i] == b.guids[i]);
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.empty, b.empty);
  EXPECT_EQ(b.null_plain, "");
  EXPECT_EQ(a.shared, b.shared);
  // A null string reads back as the null string through a table and as the empty text inline.
  EXPECT_STREQ(b.null_text.c_str() ? b.null_text.c_str() : "", "");
  EXPECT_EQ(items(a.bytes8), items(b.bytes8));
  EXPECT_EQ(items(a.words), items(b.words));
  EXPECT_EQ(items(a.dwords), items(b.dwords));
  EXPECT_EQ(items(a.floats), items(b.floats));
  EXPECT_EQ(items(a.ids), items(b.ids));
  EXPECT_EQ(items(a.ints), items(b.ints));
  EXPECT_EQ(items(a.frames), items(b.frames));
  EXPECT_EQ(items(a.chosen), items(b.chosen));
  EXPECT_EQ(items(a.names), items(b.names));
  EXPECT_EQ(a.section_value, b.section_value);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.plain_records, b.plain_records);
  EXPECT_EQ(a.tail, b.tail);
}

bytes write_sample(uint8_t flags, const sample& s) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    archive_ptr w = create_archive_stream(storage.get(), flags);
    EXPECT_TRUE(save(*w, s));
    EXPECT_FALSE(w->error());
  }
  return storage_bytes(*storage);
}

const uint8_t writer_flags[] = {0x10, 0x14, 0x30, 0x34, 0x00, 0x04};

TEST(archive_format, every_kind_round_trips_under_every_writer_flag_set) {
  const sample original = make_sample();
  for (uint8_t flags : writer_flags) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(flags));
    const bytes written = write_sample(flags, original);
    archive_ptr r = read_archive(written);
    sample back;
    load(*r, back);
    expect_same(original, back);
    EXPECT_FALSE(r->error());
  }
}

TEST(archive_format, texts_in_a_table_are_stored_once) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  archive_ptr w = create_archive_stream(storage.get(), 0x14);
  w->w_stringz(0, "a", "ab");
  w->w_stringz(0, "b", str_shared("other"));
  w->w_stringz(0, "c", "ab");
  ASSERT_NE(w->table(), nullptr);
  EXPECT_EQ(w->table()->written(), 2u);
  w = nullptr;
  const bytes b = storage_bytes(*storage);
  // body: indices 0, 1, 0
  EXPECT_EQ(bytes(b.begin() + 9, b.begin() + 21), cat({le32(0), le32(1), le32(0)}));
}

TEST(archive_format, two_sub_streams_are_picked_by_the_keys_high_half) {
  byte_writer w;
  w.u8(0x20);
  w.chunk(compression::crc32_stringz("arch_chunk_0"), [&] { w.u32(1); });
  w.u32(2);  // sub-stream 1
  archive_ptr r = read_archive(w.out);
  uint32_t a = 0, b = 0, c = 9;
  r->r_u32(0, "s0", a);
  r->r_u32(uint64_t{2} << 32, "s1", b);  // lowest set bit of the high half is bit 1
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_FALSE(r->error());
  r->r_u32(uint64_t{4} << 32, "s2", c);  // no such sub-stream
  EXPECT_EQ(c, 0u);
  EXPECT_TRUE(r->error());
}

TEST(archive_format, r_str_with_the_crc_key_stores_the_crc_and_finds_the_typed_name) {
  const str_shared name("actor_crc_test", str_shared::st_name);
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    archive_ptr w = create_archive_stream(storage.get(), 0x10);
    w->w_str(archive_core::key_crc, "ref", name);
    w->w_str(0, "ref", name);
  }
  const bytes b = storage_bytes(*storage);
  EXPECT_EQ(bytes(b.begin() + 1, b.begin() + 5), le32(compression::crc32_stringz("actor_crc_test")));
  archive_ptr r = read_archive(b);
  EXPECT_EQ(r->r_str(archive_core::key_crc, "ref", str_shared::st_name), name);
  EXPECT_EQ(r->r_str(0, "ref", str_shared::st_name), name);
  EXPECT_FALSE(r->error());
}

TEST(archive_format, a_table_entry_of_another_type_is_interned_again) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    archive_ptr w = create_archive_stream(storage.get(), 0x14);
    w->w_stringz(0, "n", "typed_again_text");
  }
  archive_ptr r = read_archive(*storage);
  str_shared text;
  r->r_stringz(0, "n", text, str_shared::st_name);
  EXPECT_EQ(text.type(), str_shared::st_name);
  EXPECT_STREQ(text.c_str(), "typed_again_text");
}

// ---------------------------------------------------------------------------------------------------------------
// Debug-named streams read like plain ones; the pairs are skipped.

bytes debug_stream(bool with_table) {
  debug_writer d(with_table);
  d.value("speed", "fp32", 2.5f);
  d.wrapped("delay", "time", "u32", uint32_t{250});
  d.pair("title", "stringz");
  d.text("ab");
  d.pair("choice", "choose");
  d.pair("choice", "stringz");
  d.text("picked");
  d.wrapped("ref", "stringcrc", "u32", compression::crc32_stringz("debug_ref_name"));
  d.value("target", "entity_link, uobject_link", uint16_t{12});
  d.pair("section", "section");
  d.value("inner", "u32", uint32_t{5});
  d.pair("items", "array");
  d.pair("items", "section");
  d.value("count", "u32", uint32_t{2});
  for (uint32_t i = 0; i < 2; ++i) {
    d.pair(i == 0 ? "rec_0000" : "rec_0001", "section");
    d.value("v", "u32", 10 + i);
  }
  d.pair("array with no key", "array");
  d.value("count", "u32", uint32_t{1});
  d.pair("rec_0000", "section");
  d.value("w", "u16", uint16_t{77});
  d.pair("list", "u32_array");
  d.body().u32(2);
  d.body().u32(3);
  d.body().u32(4);
  return d.finish();
}

TEST(archive_format, debug_named_streams_read_the_same_values) {
  const str_shared typed("debug_ref_name", str_shared::st_name);
  for (bool with_table : {false, true}) {
    SCOPED_TRACE(with_table ? "with table" : "inline");
    const bytes b = debug_stream(with_table);
    archive_ptr r = read_archive(b);
    float speed = 0;
    uint32_t delay = 0, inner = 0;
    u_string title;
    str_shared choice;
    uint16_t target = 0;
    r->r_fp32(0, "speed", speed);
    r->r_time(0, "delay", delay);
    r->r_stringz(0, "title", title);
    r->r_choose(0, "choice", choice);
    const str_shared ref = r->r_str(archive_core::key_crc, "ref", str_shared::st_name);
    r->r_entity_link(0, "target", target);
    if (archive_ptr s = r->do_r_section_s(0, "section")) s->r_u32(0, "inner", inner);
    std::vector<uint32_t> values;
    if (archive_array_handle arr = r->r_array_s(0, "items")) {
      EXPECT_EQ(arr->need_value_key_caption(), 1);
      while (archive* e = arr->next()) {
        uint32_t v = 0;
        e->r_u32(0, "v", v);
        values.push_back(v);
      }
    }
    uint16_t w = 0;
    if (archive_array_handle arr = r->r_array_i_s(0))
      while (archive* e = arr->next()) e->r_u16(0, "w", w);
    u_vector32<uint32_t> list;
    r->r_u32_array(0, "list", list);

    EXPECT_EQ(speed, 2.5f);
    EXPECT_EQ(delay, 250u);
    EXPECT_STREQ(title.c_str(), "ab");
    EXPECT_STREQ(choice.c_str(), "picked");
    EXPECT_EQ(ref, typed);
    EXPECT_EQ(target, 12);
    EXPECT_EQ(inner, 5u);
    EXPECT_EQ(values, (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(w, 77);
    EXPECT_EQ(items(list), (std::vector<uint32_t>{3, 4}));
    EXPECT_FALSE(r->error());
    EXPECT_EQ(r->elapsed(0), 0u);
  }
}

TEST(archive_format, debug_names_are_never_written) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    archive_ptr w = create_archive_stream(storage.get(), 0x13);
    w->w_u32(0, "value", 7);
  }
  EXPECT_EQ(storage_bytes(*storage), (bytes{0x10, 7, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------------------------
// Sections and element names

TEST(archive_format, a_flat_section_on_an_exhausted_stream_is_null_and_defaults_stay) {
  const bytes b = {0x10, 5, 0, 0, 0};
  archive_ptr r = read_archive(b);
  uint32_t first = 0, later = 99;
  if (archive_ptr s = r->do_r_section_s(0, "first")) s->r_u32(0, "v", first);
  if (archive_ptr s = r->do_r_section_s(0, "later")) s->r_u32(0, "v", later);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(later, 99u);
  EXPECT_EQ(r->r_array_s(0, "missing"), nullptr);
  EXPECT_FALSE(r->error());
}

TEST(archive_format, chunk_sections_hold_their_own_flags_and_end_at_their_chunk) {
  byte_writer w;
  w.u8(0x00);
  w.chunk(0, [&] {
    w.u8(0x00);
    w.u32(3);
  });
  w.chunk(0, [] {});  // size 0: absent
  archive_ptr r = read_archive(w.out);
  uint32_t v = 0, past = 0;
  archive_ptr s = r->do_r_section_s(0, "s");
  ASSERT_TRUE(s);
  s->r_u32(0, "v", v);
  EXPECT_EQ(v, 3u);
  s->r_u32(0, "past", past);  // the chunk ends here; the parent's bytes are not read
  EXPECT_EQ(past, 0u);
  EXPECT_TRUE(s->error());
  EXPECT_TRUE(r->error());  // a child's fault is its parents' too
  EXPECT_EQ(r->do_r_section_s(0, "empty"), nullptr);
  EXPECT_EQ(r->do_r_section_s(0, "end"), nullptr);
}

TEST(archive_format, element_names) {
  struct {
    const char* format;
    int64_t index;
    const char* expected;
  } cases[] = {
      {"rec_%04d", 12, "rec_0012"}, {"rec_%04d", 12345, "rec_12345"},
      {"item%d", 12, "item12"},     {"item%u", 7, "item7"},
      {"plain", 12, "plain"},       {"r%.3d", 5, "r005"},
      {"%6d", 12, "000012"},        {"", 3, ""},
      {"x_%2d", 0, "x_00"},
  };
  for (const auto& c : cases) {
    u_string prefix;
    uint32_t width = 0;
    parse_format(c.format, prefix, width);
    char buffer[512];
    EXPECT_STREQ(create_key_string(buffer, sizeof(buffer), prefix.c_str(), width, c.index), c.expected) << c.format;
  }
  char tiny[4];
  EXPECT_STREQ(create_key_string(tiny, sizeof(tiny), "rec_", 4, 1), "rec");
}

// ---------------------------------------------------------------------------------------------------------------
// Writes the format cannot represent

TEST(archive_format, a_full_string_table_sets_the_writer_error_instead_of_wrapping) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  archive_ptr w = create_archive_stream(storage.get(), 0x14);
  char text[32];
  for (uint32_t i = 0; i < archive_stable::max_texts; ++i) {
    std::snprintf(text, sizeof(text), "full_table_%u", i);
    w->w_stringz(0, "t", text);
  }
  EXPECT_FALSE(w->error());
  w->w_stringz(0, "t", "one too many");
  w->w_stringz(0, "t", "full_table_0");  // known texts still have their index
  EXPECT_TRUE(w->error());
  w->w_u32(0, "tail", 77);
  w = nullptr;

  archive_ptr r = read_archive(*storage);
  u_string back;
  for (uint32_t i = 0; i < archive_stable::max_texts; ++i) r->r_stringz(0, "t", back);
  EXPECT_STREQ(back.c_str(), "full_table_65534");
  EXPECT_FALSE(r->error());
  r->r_stringz(0, "t", back);
  EXPECT_STREQ(back.c_str(), "");
  EXPECT_TRUE(r->error());
  r->r_stringz(0, "t", back);
  EXPECT_STREQ(back.c_str(), "full_table_0");
  uint32_t tail = 0;
  r->r_u32(0, "tail", tail);
  EXPECT_EQ(tail, 77u);
}

TEST(archive_format, counts_their_field_cannot_hold_set_the_writer_error_and_keep_the_stream_aligned) {
  std::vector<uint16_t> many(70000, 1);
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    archive_ptr w = create_archive_stream(storage.get(), 0x10);
    w->w_packed<uint16_t>(0, "words", many.data(), many.size());
    EXPECT_TRUE(w->error());
    w->w_u32(0, "after", 5);
  }
  archive_ptr r = read_archive(*storage);
  u_vector16<uint16_t> words;
  uint32_t after = 0;
  r->r_u16_array(0, "words", words);
  r->r_u32(0, "after", after);
  EXPECT_TRUE(words.empty());
  EXPECT_EQ(after, 5u);
  EXPECT_FALSE(r->error());
}

// ---------------------------------------------------------------------------------------------------------------
// Damaged input: every case reads zero or empty, sets the error flag and stays inside the bytes (ASan builds check
// the last part).

struct damage_case {
  const char* name;
  bytes data;
  // Reads the stream and reports whether what it got is the zero/empty answer.
  bool (*read)(archive& a);
  // The damage lies in the framing that opening reads (flags, table, sub-stream chunk): error() is set before any
  // value is read.
  bool flagged_at_open = false;
};

bool read_u32_zero(archive& a) {
  uint32_t v = 1;
  a.r_u32(0, "v", v);
  return v == 0;
}
bool read_text_empty(archive& a) {
  u_string t("x");
  a.r_stringz(0, "t", t);
  char buffer[8] = "x";
  a.r_stringz(0, "t", buffer, sizeof(buffer));
  return t.empty() && buffer[0] == 0;
}
bool read_text_any(archive& a) {
  u_string t;
  a.r_stringz(0, "t", t);
  return true;
}
bool read_packed_empty(archive& a) {
  u_vector32<uint32_t> v;
  v.push_back(1);
  a.r_u32_array(0, "v", v);
  return v.empty();
}
bool read_section_null(archive& a) { return a.do_r_section_s(0, "s") == nullptr; }
bool read_array_short(archive& a) {
  archive_array_handle arr = a.r_array_s(0, "a");
  if (!arr) return false;
  int n = 0;
  while (archive* e = arr->next()) {
    uint32_t v;
    e->r_u32(0, "v", v);
    ++n;
  }
  return n <= 1;
}
// However large its stored count, the array hands out no more elements than its data holds.
bool read_array_bounded(archive& a) {
  archive_array_handle arr = a.r_array_s(0, "a");
  uint32_t n = 0;
  while (archive* e = arr ? arr->next() : nullptr) {
    uint32_t v;
    e->r_u32(0, "v", v);
    if (++n > 4) return false;
  }
  return true;
}
bool read_str_array_empty(archive& a) {
  u_vector32<str_shared> list;
  a.do_r_str_array(0, "l", str_shared::st_string, list);
  return list.empty();
}
bool read_link(archive& a) {
  uint16_t id = 0;
  a.r_entity_link(0, "l", id);
  uint32_t after = 1;
  a.r_u32(0, "after", after);
  return id == 5 && after == 0;
}
bool read_guids_empty(archive& a) {
  guid_list list;
  a.r_guids(0, list);
  return list.empty();
}

std::vector<damage_case> damage_cases() {
  const uint32_t sub = compression::crc32_stringz("arch_chunk_0");
  return {
      {"empty stream", {}, read_u32_zero, true},
      {"value cut short", {0x10, 7, 0}, read_u32_zero},
      {"text without terminator", {0x10, 'a', 'b'}, read_text_empty},
      {"table index beyond the table",
       cat({{0x14}, le32(0), le32(4), le32(3), le32(0), le32(7), le32(1), {'a', 'b', 0}}), read_text_empty},
      {"table count above 65535",
       cat({{0x14}, le32(0), le32(4), le32(0), le32(0), le32(7), le32(0x10000), {'a', 'b', 0}}), read_text_empty, true},
      {"table text without terminator", cat({{0x14}, le32(0), le32(4), le32(1), le32(0), le32(6), le32(2), {'a', 0}}),
       read_text_empty, true},
      {"table chunk past the end", cat({{0x14}, le32(0), le32(4), le32(0), le32(0), le32(900), le32(1), {'a', 0}}),
       read_text_any, true},
      {"sub-stream chunk past the body", cat({{0x30}, le32(sub), le32(64), le32(7)}), read_u32_zero, true},
      {"section chunk past its parent", cat({{0x00}, le32(0), le32(64), {0x00}, le32(7)}), read_section_null},
      {"section header cut short", cat({{0x00}, le32(0), {1}}), read_section_null},
      {"packed count above the bytes", cat({{0x10}, le32(1000), le32(1)}), read_packed_empty},
      {"packed count above the container", cat({{0x10}, le32(0xFFFFFFFF)}), read_packed_empty},
      {"array count above its elements", cat({{0x10}, le32(50), le32(1)}), read_array_short},
      {"string list count above the bytes", cat({{0x10}, le32(100000), {'a', 0}}), read_str_array_empty},
      {"guid list past the end", cat({{0x10}, {3}, bytes(20, 1)}), read_guids_empty},
      {"link extras past the end", cat({{0x12}, {5, 0}, {2}, bytes(8, 0)}), read_link},
      // Flags no writer makes: the preset bit is the creator's alone (with it a section would be the archive itself
      // and never end), and 0x40 and 0x80 mean nothing. The archive reads as empty.
      {"preset bit in the flags byte", cat({{0x18}, le32(0xFFFFFFFF), le32(7)}), read_array_bounded, true},
      {"preset bit alone", cat({{0x08}, le32(0xFFFFFFFF)}), read_u32_zero, true},
      {"flag 0x40", cat({{0x50}, le32(7)}), read_u32_zero, true},
      {"flag 0x80", cat({{0x90}, le32(7)}), read_u32_zero, true},
      {"preset bit in a section's flags byte", cat({{0x00}, le32(0), le32(9), {0x18}, le32(0xFFFFFFFF), le32(7)}),
       read_array_bounded},
      {"array count 2^32-2 over two elements", cat({{0x10}, le32(0xFFFFFFFE), le32(1), le32(2)}), read_array_bounded},
  };
}

TEST(archive_format, damaged_streams_read_zero_or_empty_and_set_the_error_flag) {
  for (const damage_case& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the case's size, so a read past it is an ASan report.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size()]);
    if (!c.data.empty()) std::memcpy(exact.get(), c.data.data(), c.data.size());
    archive_ptr r = create_archive_stream(nullptr, vfs::reader_base(exact.get(), uint32_t(c.data.size())));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error(), c.flagged_at_open);
    EXPECT_TRUE(c.read(*r));
    EXPECT_TRUE(r->error());
  }
}

TEST(archive_format, every_truncation_and_random_corruption_stays_in_bounds) {
  const sample original = make_sample();
  std::mt19937 rng(20240611);
  for (uint8_t flags : writer_flags) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(flags));
    const bytes full = write_sample(flags, original);
    const bool has_table = flags & archive_core::flag_string_table;
    for (size_t cut = 0; cut < full.size(); ++cut) {
      std::vector<uint8_t> exact(full.begin(), full.begin() + cut);
      exact.shrink_to_fit();
      archive_ptr r = create_archive_stream(nullptr, vfs::reader_base(exact.data(), uint32_t(cut)));
      sample back;
      load(*r, back);
      // Without a table every cut loses values; a table cut off leaves the body to be read as plain texts, which
      // need not fail.
      if (!has_table) {
        EXPECT_TRUE(r->error()) << "cut at " << cut;
      }
    }
    for (int round = 0; round < 300; ++round) {
      bytes damaged = full;
      const int hits = 1 + int(rng() % 4);
      for (int h = 0; h < hits; ++h) damaged[rng() % damaged.size()] = uint8_t(rng());
      damaged.shrink_to_fit();
      archive_ptr r = read_archive(damaged);
      sample back;
      load(*r, back);
    }
  }
}

}  // namespace

namespace {

// A debug-named stream whose pair names another value or another type is out of step with its reader: the read sets
// the error flag, as a value that is not there does.
struct debug_pair_case {
  const char* label;
  const char* stored_name;
  const char* stored_tag;
  bool error;
};

class debug_pair_check : public ::testing::TestWithParam<debug_pair_case> {};

TEST_P(debug_pair_check, a_pair_of_another_name_or_type_sets_the_error_flag) {
  const debug_pair_case& c = GetParam();
  for (const bool with_table : {false, true}) {
    debug_writer w(with_table);
    w.value(c.stored_name, c.stored_tag, uint16_t{0x1234});
    w.wrapped("aux", "color", "vec4f", _vec4<float>{1.f, 2.f, 3.f, 4.f});
    const bytes b = w.finish();
    archive_ptr a = read_archive(b);
    uint16_t v = 0;
    a->r_u16(0, "dao_val", v);
    EXPECT_EQ(a->error(), c.error) << c.label << (with_table ? " (table)" : "");
    EXPECT_EQ(v, 0x1234) << "the value stays in place";
    _vec4<float> aux{};
    a->r_color(0, "aux", aux);
    EXPECT_EQ(aux.w, 4.f);
    EXPECT_EQ(a->error(), c.error);
  }
}

const debug_pair_case debug_pair_cases[] = {
    {"same_name_and_type", "dao_val", "u16", false},
    {"other_name", "dao_value", "u16", true},
    {"other_type", "dao_val", "u32", true},
};

INSTANTIATE_TEST_SUITE_P(archive_format, debug_pair_check, ::testing::ValuesIn(debug_pair_cases),
                         [](const ::testing::TestParamInfo<debug_pair_case>& info) { return info.param.label; });

TEST(archive_format, a_wrapped_value_checks_both_pairs) {
  debug_writer w(false);
  w.wrapped("aux", "color", "vec3f", _vec4<float>{1.f, 2.f, 3.f, 4.f});
  const bytes b = w.finish();
  archive_ptr a = read_archive(b);
  _vec4<float> aux{};
  a->r_color(0, "aux", aux);
  EXPECT_TRUE(a->error());
}

}  // namespace
