#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "uCore/memory/u_memory.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/storage.h"

namespace {

using bytes = std::vector<uint8_t>;

// Little-endian byte builder for fixtures.
struct fixture {
  bytes data;
  fixture& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  fixture& raw(std::initializer_list<uint8_t> list) {
    data.insert(data.end(), list);
    return *this;
  }
  fixture& text(const char* t) {
    data.insert(data.end(), t, t + std::strlen(t));
    return *this;
  }
  fixture& chunk(uint32_t id, std::initializer_list<uint8_t> list) {
    u32(id).u32(static_cast<uint32_t>(list.size()));
    return raw(list);
  }
};

// [7, size 0][7, size 4]
const bytes empty_then_full = fixture().chunk(7, {}).chunk(7, {1, 2, 3, 4}).data;
// [1, size 2][2, size 3][3, size 100 but only 2 bytes follow]
const bytes with_truncated = fixture().chunk(1, {0xAA, 0xBB}).chunk(2, {0xCC, 0xDD, 0xEE}).u32(3).u32(100).raw({9, 9}).data;

struct chunk_case {
  const char* name;
  const bytes* data;
  uint32_t start;  // position before the operation
  std::function<int64_t(vfs::reader_base&, vfs::reader_base&)> op;  // result; may set the child
  int64_t result;
  uint32_t position;     // after the operation
  int64_t child_size;    // -1: no child expected
  int64_t child_first;   // first byte of the child's data (-1: not checked)
  uint32_t child_end;    // child's end in parent
};

class chunk_ops : public ::testing::TestWithParam<chunk_case> {};

TEST_P(chunk_ops, result_position_and_child) {
  const chunk_case& c = GetParam();
  vfs::reader_base reader(c.data->data(), static_cast<uint32_t>(c.data->size()));
  reader.seek(c.start);
  vfs::reader_base child;
  EXPECT_EQ(c.op(reader, child), c.result);
  EXPECT_EQ(reader.tell(), c.position);
  if (c.child_size >= 0) {
    EXPECT_EQ(child.length(), c.child_size);
    EXPECT_EQ(child.tell(), 0u);
    EXPECT_EQ(child.end_in_parent(), c.child_end);
    if (c.child_first >= 0) {
      EXPECT_EQ(child.data()[0], c.child_first);
    }
  } else {
    EXPECT_EQ(child.data(), nullptr);
  }
}

// A counted reader as a result: its size, or -1 for null (the child slot receives it for checking).
int64_t as_child(vfs::ireader_ptr r, vfs::reader_base& child) {
  if (!r) return -1;
  child = *r;
  return r->length();
}

const chunk_case chunk_cases[] = {
    {"find_first_match_empty", &empty_then_full, 0, [](auto& r, auto&) { return int64_t{r.chunk_find(7)}; }, 0, 8, -1,
     -1, 0},
    {"find_in_middle", &with_truncated, 5, [](auto& r, auto&) { return int64_t{r.chunk_find(2)}; }, 3, 18, -1, -1, 0},
    {"find_truncated_is_absent", &with_truncated, 0, [](auto& r, auto&) { return int64_t{r.chunk_find(3)}; }, 0, 31,
     -1, -1, 0},
    {"find_missing", &with_truncated, 0, [](auto& r, auto&) { return int64_t{r.chunk_find(9)}; }, 0, 31, -1, -1, 0},
    {"open_first_match_empty", &empty_then_full, 0, [](auto& r, auto& c) { return as_child(r.chunk_open(7), c); },
     -1, 8, -1, -1, 0},
    {"open", &with_truncated, 0, [](auto& r, auto& c) { return as_child(r.chunk_open(2), c); }, 3, 18, 3, 0xCC, 21},
    {"open_truncated", &with_truncated, 0, [](auto& r, auto& c) { return as_child(r.chunk_open(3), c); }, -1, 29, -1,
     -1, 0},
    {"try_current_any_id", &with_truncated, 0,
     [](auto& r, auto& c) { return int64_t{r.chunk_try_open_at_current_position(0, c)}; }, 1, 10, 2, 0xAA, 10},
    {"try_current_other_id_keeps_position", &with_truncated, 0,
     [](auto& r, auto& c) { return int64_t{r.chunk_try_open_at_current_position(2, c)}; }, 0, 0, -1, -1, 0},
    {"try_current_truncated_stops_after_header", &with_truncated, 21,
     [](auto& r, auto& c) { return int64_t{r.chunk_try_open_at_current_position(0, c)}; }, 0, 29, -1, -1, 0},
    {"try_current_empty_chunk_opens", &empty_then_full, 0,
     [](auto& r, auto& c) { return int64_t{r.chunk_try_open_at_current_position(7, c)}; }, 1, 8, 0, -1, 8},
    {"try_current_size_form", &with_truncated, 10,
     [](auto& r, auto&) {
       uint32_t size = 0;
       return r.chunk_try_open_at_current_position(2, size) ? int64_t{size} : -1;
     },
     3, 18, -1, -1, 0},
    {"try_current_counted_empty_is_null", &empty_then_full, 0,
     [](auto& r, auto& c) { return as_child(r.chunk_try_open_at_current_position(0), c); }, -1, 8, -1, -1, 0},
    {"at_current_empty", &empty_then_full, 0,
     [](auto& r, auto& c) { return int64_t{r.chunk_open_at_current_position(99, c)}; }, 0, 8, -1, -1, 0},
    {"at_current_ignores_id", &empty_then_full, 8,
     [](auto& r, auto& c) { return int64_t{r.chunk_open_at_current_position(99, c)}; }, 4, 20, 4, 1, 20},
    {"at_current_counted", &with_truncated, 10,
     [](auto& r, auto& c) { return as_child(r.chunk_open_at_current_position(0), c); }, 3, 21, 3, 0xCC, 21},
    {"at_current_past_end", &with_truncated, 31,
     [](auto& r, auto& c) { return int64_t{r.chunk_open_at_current_position(0, c)}; }, 0, 31, -1, -1, 0},
    {"skip", &with_truncated, 0, [](auto& r, auto&) { return int64_t{r.chunk_skip_at_current_position(0)}; }, 2, 10,
     -1, -1, 0},
    {"skip_truncated", &with_truncated, 21, [](auto& r, auto&) { return int64_t{r.chunk_skip_at_current_position(0)}; },
     0, 29, -1, -1, 0},
    {"try_current_then_scan", &with_truncated, 0,
     [](auto& r, auto& c) { return int64_t{r.chunk_open_try_current(2, c)}; }, 1, 21, 3, 0xCC, 21},
    {"try_current_hit", &with_truncated, 10, [](auto& r, auto& c) { return int64_t{r.chunk_open_try_current(2, c)}; },
     1, 21, 3, 0xCC, 21},
    {"read_fits", &with_truncated, 0,
     [](auto& r, auto&) {
       uint8_t buffer[3] = {};
       const int got = r.chunk_read(2, buffer, 3);
       return got && buffer[0] == 0xCC && buffer[2] == 0xEE ? int64_t{got} : -1;
     },
     1, 21, -1, -1, 0},
    {"read_too_large_copies_nothing", &with_truncated, 0,
     [](auto& r, auto&) {
       uint8_t buffer[2] = {0x55, 0x55};
       const int got = r.chunk_read(2, buffer, 2);
       return buffer[0] == 0x55 && buffer[1] == 0x55 ? int64_t{got} : -1;
     },
     0, 18, -1, -1, 0},
    {"read_empty", &empty_then_full, 0,
     [](auto& r, auto&) {
       uint8_t buffer[8];
       return int64_t{r.chunk_read(7, buffer, 8)};
     },
     0, 8, -1, -1, 0},
};

INSTANTIATE_TEST_SUITE_P(vfs_reader, chunk_ops, ::testing::ValuesIn(chunk_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every chunk of a list in order, as (id, size).
std::vector<std::pair<uint32_t, uint32_t>> iterate(vfs::reader_base& reader) {
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  uint32_t id = 0;
  vfs::ireader_ptr previous;
  while (vfs::ireader_ptr next = reader.chunk_open_iterator(id, previous.get())) {
    seen.emplace_back(id, next->length());
    EXPECT_EQ(reader.tell(), next->end_in_parent() - next->length());  // position at the data
    previous = next;
  }
  return seen;
}

TEST(vfs_reader, iterator_returns_empty_chunks_and_stops_at_a_truncated_one) {
  vfs::reader_base a(empty_then_full.data(), static_cast<uint32_t>(empty_then_full.size()));
  EXPECT_EQ(iterate(a), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 0}, {7, 4}}));
  vfs::reader_base b(with_truncated.data(), static_cast<uint32_t>(with_truncated.size()));
  EXPECT_EQ(iterate(b), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {2, 3}}));
  vfs::reader_base none;
  EXPECT_TRUE(iterate(none).empty());
}

TEST(vfs_reader, nested_chunk_whose_size_passes_its_parent_is_absent) {
  // [5, size 12: [6, size 4: 1 2 3 4] ] followed by [8, size 2], and a broken inner list [6, size 20] in chunk 9.
  const bytes data = fixture()
                         .u32(5)
                         .u32(12)
                         .chunk(6, {1, 2, 3, 4})
                         .chunk(8, {0, 0})
                         .u32(9)
                         .u32(8)
                         .u32(6)
                         .u32(20)
                         .data;
  vfs::reader_base reader(data.data(), static_cast<uint32_t>(data.size()));
  vfs::ireader_ptr outer = reader.chunk_open(5);
  ASSERT_TRUE(outer);
  vfs::ireader_ptr inner = outer->chunk_open(6);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->r_u32(), 0x04030201u);
  EXPECT_FALSE(outer->chunk_open(8));  // lives beside the parent, not inside it
  vfs::ireader_ptr broken = reader.chunk_open(9);
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->chunk_open(6));
  EXPECT_EQ(broken->chunk_find(6), 0u);
}

TEST(vfs_reader, damaged_chunk_lists_stay_inside_their_range) {
  // Random chunk lists with sizes near the end of the data: every operation keeps the position and every child inside.
  std::mt19937 random(42);
  for (int round = 0; round < 2000; ++round) {
    bytes data(random() % 48);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 3);
    if (data.size() >= 8 && random() % 2) {
      const uint32_t size = random() % 2 ? static_cast<uint32_t>(data.size()) : 0xFFFFFFF8u + random() % 8;
      std::memcpy(data.data() + 4, &size, 4);
    }
    vfs::reader_base reader(data.data(), static_cast<uint32_t>(data.size()));
    const uint8_t* begin = data.data();
    const uint8_t* end = data.data() + data.size();
    auto inside = [&](const vfs::reader_base& child) {
      if (!child.data()) return;
      EXPECT_GE(child.data(), begin);
      EXPECT_LE(child.data() + child.length(), end);
    };
    for (int step = 0; step < 12; ++step) {
      reader.seek(static_cast<uint32_t>(random() % (data.size() + 1)));
      const uint32_t id = random() % 3;
      vfs::reader_base child;
      uint32_t size = 0;
      uint8_t buffer[64];
      switch (random() % 9) {
        case 0: reader.chunk_find(id); break;
        case 1: reader.chunk_read(id, buffer, sizeof(buffer)); break;
        case 2: if (vfs::ireader_ptr r = reader.chunk_open(id)) inside(*r); break;
        case 3: reader.chunk_open_try_current(id, child); break;
        case 4: reader.chunk_open_at_current_position(id, child); break;
        case 5: reader.chunk_skip_at_current_position(id); break;
        case 6: reader.chunk_try_open_at_current_position(id, size); EXPECT_LE(size, data.size()); break;
        case 7: reader.chunk_try_open_at_current_position(id, child); break;
        default: {
          uint32_t found = 0;
          vfs::ireader_ptr previous;
          while (vfs::ireader_ptr next = reader.chunk_open_iterator(found, previous.get())) {
            inside(*next);
            previous = next;
          }
        }
      }
      inside(child);
      EXPECT_LE(reader.tell(), reader.length());
      char text[8];
      reader.r_stringz(text, sizeof(text));
      reader.r_string(text, sizeof(text));
      EXPECT_LE(reader.tell(), reader.length());
    }
  }
}

TEST(vfs_reader, values_never_read_past_the_end) {
  const bytes data = fixture().u32(0x11223344).raw({0xAB, 0xCD}).data;
  vfs::reader_base reader(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(reader.r_u32(), 0x11223344u);
  EXPECT_EQ(reader.r_u32(), 0u);  // two bytes left
  EXPECT_TRUE(reader.eof());
  reader.seek(4);
  EXPECT_EQ(reader.r_u16(), 0xCDABu);
  reader.seek(2);
  uint8_t out[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(reader.r(out, 6));
  EXPECT_EQ(out[3], 0xCD);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(reader.tell(), 6u);
  reader.seek(100);
  EXPECT_EQ(reader.tell(), 6u);
  reader.advance(-100);
  EXPECT_EQ(reader.tell(), 0u);
}

struct line_case {
  const char* name;
  const char* text;
  uint32_t capacity;
  std::vector<std::string> lines;
};

class lines : public ::testing::TestWithParam<line_case> {};

TEST_P(lines, r_string_reads_each_line_once) {
  const line_case& c = GetParam();
  vfs::reader_base reader(c.text, static_cast<uint32_t>(std::strlen(c.text)));
  std::vector<std::string> got;
  std::vector<std::string> got_u;
  vfs::reader_base again = reader;
  while (!reader.eof()) {
    char buffer[64];
    reader.r_string(buffer, c.capacity);
    got.emplace_back(buffer);
  }
  while (!again.eof()) {
    u_string text;
    const uint32_t length = again.r_string(text);
    EXPECT_EQ(length, text.length());
    got_u.emplace_back(text.c_str());
  }
  EXPECT_EQ(got, c.lines);
  if (c.capacity == 64) {
    EXPECT_EQ(got_u, c.lines);
  }
}

const line_case line_cases[] = {
    {"crlf_runs_vanish", "line one\r\n\r\nline two", 64, {"line one", "line two"}},
    {"trailing_end", "a\nb\n", 64, {"a", "b"}},
    {"first_character_never_ends_a_line", "\nabc\rdef", 64, {"\nabc", "def"}},
    {"cut_to_capacity", "abcdef\nxy", 4, {"abc", "xy"}},
};

INSTANTIATE_TEST_SUITE_P(vfs_reader, lines, ::testing::ValuesIn(line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(vfs_reader, stringz_forms) {
  const bytes data = fixture().raw({0}).text("abcdef").raw({0}).text("tail").data;
  vfs::reader_base reader(data.data(), static_cast<uint32_t>(data.size()));
  char buffer[4];
  reader.r_stringz(buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(reader.tell(), 1u);
  reader.r_stringz(buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "abc");  // cut, but the position passes the whole text
  EXPECT_EQ(reader.tell(), 8u);
  u_string text;
  reader.r_stringz(text);  // no terminator before the end
  EXPECT_STREQ(text.c_str(), "tail");
  EXPECT_TRUE(reader.eof());

  reader.seek(0);
  str_shared name("previous");
  reader.r_stringz(name, str_shared::st_string);
  EXPECT_FALSE(name.is_null());
  EXPECT_EQ(name.size(), 0u);  // the shared empty text
  reader.r_stringz(name, str_shared::st_string);
  EXPECT_STREQ(name.c_str(), "abcdef");
  EXPECT_EQ(name, str_shared("abcdef"));

  vfs::reader_base nothing;
  nothing.r_stringz(name, str_shared::st_string);
  EXPECT_TRUE(name.is_null());

  reader.seek(1);
  reader.skip_stringz();
  EXPECT_EQ(reader.tell(), 8u);
  reader.skip_stringz();
  EXPECT_EQ(reader.tell(), reader.length());
}

TEST(vfs_reader, autofree_reader_owns_its_buffer) {
  void* buffer = xmem_realloc(nullptr, 256, 64, "file-buffer");
  ASSERT_NE(buffer, nullptr);
  std::memset(buffer, 0x5A, 256);
  vfs::ireader_ptr reader = vfs::autofree_reader::create(buffer, 256);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->dcast_autofree_reader(), reader.get());
  EXPECT_EQ(reader->r_u8(), 0x5A);
  vfs::ireader_ptr view = vfs::ireader::create(reader->data(), 16);
  EXPECT_EQ(view->dcast_autofree_reader(), nullptr);
}

// ---- storages ----

TEST(vfs_storage, growth_follows_the_block_rule) {
  struct step {
    uint32_t reserve;
    uint32_t capacity;
  };
  const step steps[] = {{116, 240}, {200, 240}, {300, 368}, {369, 624}};
  vfs::istorage_ptr storage = vfs::istorage::create();
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->capacity(), 112u);  // a 128-byte block
  EXPECT_NE(storage->data(), nullptr);
  for (const step& s : steps) {
    ASSERT_TRUE(storage->reserve(s.reserve));
    EXPECT_EQ(storage->capacity(), s.capacity) << "reserve " << s.reserve;
  }
  vfs::istorage exact(1000);
  EXPECT_EQ(exact.capacity(), 1000u);
  vfs::istorage none(0);
  EXPECT_EQ(none.capacity(), 0u);
  none.w_u32(7);
  EXPECT_EQ(none.size(), 4u);
  EXPECT_GE(none.capacity(), 4u);
}

TEST(vfs_storage, short_writes_land_first_and_grow_after) {
  vfs::istorage storage;
  const bytes head(100, 1);
  storage.w(head.data(), 100);  // 100 <= 112: no growth
  storage.w_u32(2);             // 104 + 4 <= 112
  storage.w_u32(3);             // 108 + 4 <= 112
  EXPECT_EQ(storage.capacity(), 112u);
  storage.w_u32(4);  // offset 112 + 4 passes the capacity: grows to hold 116
  EXPECT_EQ(storage.capacity(), 240u);
  EXPECT_EQ(storage.tell(), 112u);
  uint32_t last = 0;
  std::memcpy(&last, storage.data() + 108, 4);
  EXPECT_EQ(last, 4u);
}

TEST(vfs_storage, random_writes_match_a_vector) {
  std::mt19937 random(1234);
  vfs::istorage storage;
  bytes reference;
  for (int i = 0; i < 3000; ++i) {
    const uint32_t size = random() % 8 == 0 ? random() % 700 : random() % 20;
    bytes chunk(size);
    for (uint8_t& b : chunk) b = static_cast<uint8_t>(random());
    storage.w(chunk.data(), size);
    reference.insert(reference.end(), chunk.begin(), chunk.end());
    ASSERT_LE(storage.tell(), storage.capacity());
  }
  ASSERT_EQ(storage.size(), reference.size());
  EXPECT_EQ(std::memcmp(storage.data(), reference.data(), reference.size()), 0);
  EXPECT_FALSE(storage.failed());
}

TEST(vfs_storage, content_is_the_larger_of_cursor_and_filled_length) {
  vfs::istorage storage(64);
  std::memset(storage.data(), 'x', 40);
  storage.set_filled(40);
  EXPECT_EQ(storage.size(), 40u);
  storage.w_u32(0x01020304);
  EXPECT_EQ(storage.size(), 40u);
  storage.seek(48);
  storage.w_u8(1);
  EXPECT_EQ(storage.size(), 49u);
  uint32_t patch = 0xFFFFFFFF;
  EXPECT_TRUE(storage.w_at(0, &patch, 4));
  EXPECT_FALSE(storage.w_at(47, &patch, 4));
}

TEST(vfs_storage, nested_chunks_close_in_reverse_order_with_sizes) {
  vfs::istorage storage;
  storage.open_chunk(1);
  storage.w_u32(0xAABBCCDD);
  storage.open_chunk(2);
  storage.w_stringz("abc");
  storage.open_chunk(3);
  EXPECT_EQ(storage.open_chunks(), 3u);
  EXPECT_TRUE(storage.close_chunk());  // 3: empty
  EXPECT_TRUE(storage.close_chunk());  // 2: "abc\0" + chunk 3
  EXPECT_TRUE(storage.close_chunk());  // 1
  EXPECT_FALSE(storage.close_chunk());
  const bytes expected = fixture()
                             .u32(1)
                             .u32(4 + 8 + 4 + 8)
                             .u32(0xAABBCCDD)
                             .u32(2)
                             .u32(4 + 8)
                             .text("abc")
                             .raw({0})
                             .u32(3)
                             .u32(0)
                             .data;
  ASSERT_EQ(storage.size(), expected.size());
  EXPECT_EQ(std::memcmp(storage.data(), expected.data(), expected.size()), 0);

  vfs::reader_base reader(storage.data(), storage.size());
  vfs::ireader_ptr one = reader.chunk_open(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->r_u32(), 0xAABBCCDDu);
  vfs::reader_base two;
  ASSERT_EQ(one->chunk_try_open_at_current_position(2, two), 1);
  char text[8];
  two.r_stringz(text, sizeof(text));
  EXPECT_STREQ(text, "abc");
  vfs::reader_base three;
  EXPECT_EQ(two.chunk_try_open_at_current_position(3, three), 1);
  EXPECT_EQ(three.length(), 0u);
}

// An allocator that gives a set number of blocks and then none.
struct rationed {
  static inline int left = 0;
  static void* realloc(void* pointer, size_t size, size_t alignment) {
    if (size && !pointer) {
      if (left <= 0) return nullptr;
      --left;
    }
    return allocator_t::realloc(pointer, size, alignment);
  }
};

TEST(vfs_storage, failed_growth_drops_the_write_and_marks_the_storage) {
  rationed::left = 2;  // the first block and one growth
  uint8_t* block = nullptr;
  vfs::storage_data_t<rationed> data;
  data.block = &block;
  ASSERT_TRUE(data.reserve_cold(0, false, true));
  bytes reference;
  std::mt19937 random(7);
  while (!data.failed) {
    const uint32_t size = random() % 24;
    bytes chunk(size, static_cast<uint8_t>(random()));
    const uint32_t before = data.tell();
    data.w(chunk.data(), size);
    if (!data.failed) {
      reference.insert(reference.end(), chunk.begin(), chunk.end());
    } else {
      EXPECT_EQ(data.tell(), before);
    }
    ASSERT_LE(data.tell(), data.capacity);
  }
  const uint32_t kept = data.tell();
  data.w(reference.data(), 4);  // every later write is dropped
  EXPECT_EQ(data.tell(), kept);
  ASSERT_EQ(kept, reference.size());
  EXPECT_EQ(std::memcmp(block, reference.data(), kept), 0);
  data.release();

  vfs::istorage storage;
  const uint8_t small[4] = {};
  storage.w(small, UINT32_MAX);  // no capacity can hold it: nothing is read or written
  EXPECT_TRUE(storage.failed());
  EXPECT_EQ(storage.size(), 0u);
  storage.clear();
  EXPECT_FALSE(storage.failed());
  EXPECT_FALSE(storage.reserve(UINT32_MAX - 8));
}

// A writer that collects into a vector.
class collecting_writer : public vfs::iwriter {
 public:
  bool valid() const override { return true; }
  void seek(uint32_t offset) override { m_at = offset; }
  uint32_t tell() override { return m_at; }
  void w(const void* data, uint32_t size) override {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    if (m_out.size() < m_at + size) m_out.resize(m_at + size);
    std::memcpy(m_out.data() + m_at, b, size);
    m_at += size;
  }
  std::string text() const { return std::string(m_out.begin(), m_out.end()); }

 private:
  bytes m_out;
  uint32_t m_at = 0;
};

TEST(vfs_storage, formatted_writes_are_cut_at_1023_characters) {
  const std::string long_text(2000, 'q');
  collecting_writer writer;
  writer.w_printf("%d-%s", 12, "ab");
  EXPECT_EQ(writer.text(), "12-ab");
  writer.seek(0);
  writer.w_printf("%s", long_text.c_str());
  EXPECT_EQ(writer.text(), long_text.substr(0, 1023));

  vfs::istorage storage;
  storage.w_printf("%s", long_text.c_str());
  EXPECT_EQ(storage.size(), 1023u);
  storage.w_printf("%s", "");
  EXPECT_EQ(storage.size(), 1023u);
}

}  // namespace
