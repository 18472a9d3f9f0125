#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.h"
#include "uCore/archive/archive.h"
#include "uCore/memory/u_memory.h"

namespace {

using namespace archive_test;

// ---------------------------------------------------------------------------------------------------------------
// Lifetime

TEST(archive_stream, releasing_the_last_pointer_of_a_writer_closes_its_chunks_and_writes_its_table) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  archive_ptr w = create_archive_stream(storage.get(), 0x34);
  w->w_u32(0, "value", 7);
  w->w_bool(0, "flag", true);
  w->w_stringz(0, "text", "ab");
  archive_ptr second = w;  // a second holder: nothing ends yet
  w = nullptr;
  EXPECT_EQ(storage->open_chunks(), 2u);  // the body and the sub-stream chunk
  EXPECT_EQ(storage->size(), 1u + 8 + 8 + 9);
  second = nullptr;
  EXPECT_EQ(storage->open_chunks(), 0u);
  const bytes b = storage_bytes(*storage);
  ASSERT_EQ(b.size(), 1u + 8 + 8 + 9 + 8 + 7);
  EXPECT_EQ(b[5], 17);  // body size patched
  EXPECT_EQ(b[13], 9);  // sub-stream size patched
  EXPECT_EQ(b[30], 7);  // table chunk
  EXPECT_EQ(b[34], 1);  // one text
}

TEST(archive_stream, a_reader_keeps_its_bytes_alive) {
  void* buffer = memory()->main_realloc(nullptr, 6, 16, "archive test", false);
  const uint8_t data[] = {0x10, 0x2A, 0, 0, 0, 0x01};
  std::memcpy(buffer, data, sizeof(data));
  vfs::ireader_ptr reader = vfs::autofree_reader::create(buffer, sizeof(data));
  archive_ptr r = create_archive_stream(reader.get(), *reader);
  reader = nullptr;  // the archive holds the last reference
  uint32_t v = 0;
  bool flag = false;
  r->r_u32(0, "v", v);
  r->r_bool(0, "b", flag);
  EXPECT_EQ(v, 42u);
  EXPECT_TRUE(flag);
}

// ---------------------------------------------------------------------------------------------------------------
// Pools

TEST(archive_stream, a_65th_live_archive_takes_a_second_block_and_released_objects_are_reused_last_first) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  std::vector<archive_ptr> alive;
  alive.push_back(create_archive_stream(storage.get(), 0x10));  // the pool has at least one block now
  const size_t blocks = archive::pool_block_count();
  const size_t fill = blocks * archive_pool<archive>::block_objects;  // no other archive is alive in this test
  while (alive.size() < fill) alive.push_back(create_archive_stream(storage.get(), 0x10));
  EXPECT_EQ(archive::pool_block_count(), blocks);
  alive.push_back(create_archive_stream(storage.get(), 0x10));
  EXPECT_EQ(archive::pool_block_count(), blocks + 1);

  std::vector<archive*> released;
  for (int i = 0; i < 3; ++i) {
    released.push_back(alive.back().get());
    alive.pop_back();
  }
  for (int i = 2; i >= 0; --i) {
    alive.push_back(create_archive_stream(storage.get(), 0x10));
    EXPECT_EQ(alive.back().get(), released[size_t(i)]);
  }
  EXPECT_EQ(archive::pool_block_count(), blocks + 1);
}

TEST(archive_stream, archives_and_array_handles_are_made_and_released_on_many_threads) {
  constexpr int threads = 4;
  constexpr int rounds = 200;
  std::latch start(threads);
  std::vector<int> failures(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < rounds; ++i) {
        vfs::istorage_ptr storage = vfs::istorage::create();
        {
          archive_ptr w = create_archive_stream(storage.get(), (i & 1) ? 0x34 : 0x10);
          archive_array_handle arr = w->w_array_s(0, "a", "rec_%04d", archive_core::unknown_count);
          for (int k = 0; k < 3; ++k) arr->next()->w_u32(0, "v", uint32_t(t * 1000 + i + k));
        }
        archive_ptr r = read_archive(*storage);
        uint32_t sum = 0;
        if (archive_array_handle arr = r->r_array_s(0, "a"))
          while (archive* e = arr->next()) {
            uint32_t v = 0;
            e->r_u32(0, "v", v);
            sum += v;
          }
        if (sum != uint32_t(3 * (t * 1000 + i) + 3) || r->error()) ++failures[size_t(t)];
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------------------------------------------
// Arrays

// The "v" of each element `array` yields, in order; at most `most`, so that an array that never ends still stops.
std::vector<uint32_t> element_values(archive_array_handle& array, size_t most = 16) {
  std::vector<uint32_t> values;
  while (values.size() < most) {
    archive* element = array->next();
    if (!element) break;
    uint32_t v = 0;
    element->r_u32(0, "v", v);
    values.push_back(v);
  }
  return values;
}

TEST(archive_stream, arrays_of_unknown_count_store_the_number_of_elements_visited) {
  for (uint8_t flags : {0x10, 0x14, 0x34, 0x00}) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(flags));
    vfs::istorage_ptr storage = vfs::istorage::create();
    {
      archive_ptr w = create_archive_stream(storage.get(), flags);
      archive_array_handle keyed = w->w_array_s(0, "keyed", "rec_%04d", archive_core::unknown_count);
      for (uint32_t i = 0; i < 3; ++i) keyed->next()->w_u32(0, "v", 10 + i);
      keyed = nullptr;
      archive_array_handle plain = w->w_array_i_s(0, archive_core::unknown_count);
      w = nullptr;  // the handle keeps the archive until it is released
      for (uint32_t i = 0; i < 2; ++i) plain->next()->w_stringz(0, "s", i ? "y" : "x");
    }
    const bytes b = storage_bytes(*storage);
    if (flags == 0x10) {
      EXPECT_EQ(bytes(b.begin() + 1, b.begin() + 5), (bytes{3, 0, 0, 0}));
    }

    archive_ptr r = read_archive(b);
    archive_array_handle keyed = r->r_array_s(0, "keyed");
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->count(), 3u);
    EXPECT_EQ(element_values(keyed), (std::vector<uint32_t>{10, 11, 12}));
    EXPECT_EQ(keyed->next(), nullptr);
    archive_array_handle plain = r->r_array_i_s(0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->count(), 2u);
    std::string joined;
    while (archive* e = plain->next()) {
      u_string s;
      e->r_stringz(0, "s", s);
      joined += s.c_str();
    }
    EXPECT_EQ(joined, "xy");
    EXPECT_FALSE(r->error());
  }
}

TEST(archive_stream, a_count_written_as_unknown_and_never_filled_reads_until_the_stream_ends) {
  // A placeholder left as 0xFFFFFFFF: elements are read until a section cannot be opened, without an error.
  byte_writer w;
  w.u8(0x10);
  w.u32(archive_core::unknown_count);
  w.u32(1);
  w.u32(2);
  archive_ptr r = read_archive(w.out);
  archive_array_handle arr = r->r_array_s(0, "a");
  ASSERT_TRUE(arr);
  EXPECT_EQ(element_values(arr).size(), 2u);
  EXPECT_FALSE(r->error());
}

TEST(archive_stream, a_released_array_drops_its_archive_only_with_the_release_flag) {
  const bytes b = {0x10, 1, 0, 0, 0, 9, 0, 0, 0};
  archive_ptr r = read_archive(b);
  archive_array_handle arr = r->r_array_i_s(0);
  ASSERT_NE(arr->next(0), nullptr);
  EXPECT_EQ(arr->next(0), nullptr);
  EXPECT_EQ(arr->owner(), r.get());
  EXPECT_EQ(arr->next(1), nullptr);
  EXPECT_EQ(arr->owner(), nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Shared string tables and rewinding

TEST(archive_stream, a_shared_table_reads_its_bytes_back_after_reset_for_reading) {
  archive_stable_ptr table(new archive_stable());
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    archive_ptr w = create_archive_stream(storage.get(), 0x14, table.get());
    w->w_stringz(0, "a", "first");
    w->w_stringz(0, "b", "second");
    w->w_stringz(0, "c", "first");
  }
  // The table stays with its owner: no chunks, the body follows the flags byte.
  const bytes b = storage_bytes(*storage);
  EXPECT_EQ(b, (bytes{0x14, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(table->written(), 2u);
  table->reset_for_reading();

  archive_ptr r = read_archive(b, table.get());
  u_string x, y, z;
  r->r_stringz(0, "a", x);
  r->r_stringz(0, "b", y);
  r->r_stringz(0, "c", z);
  EXPECT_STREQ(x.c_str(), "first");
  EXPECT_STREQ(y.c_str(), "second");
  EXPECT_STREQ(z.c_str(), "first");
  EXPECT_FALSE(r->error());
  r = nullptr;
  EXPECT_EQ(table->size(), 2u);  // a shared table is not emptied by a reader's end
}

void write_values(archive& a, uint32_t seed) {
  for (uint32_t i = 0; i < 100; ++i) {
    if (i % 3 == 0) {
      a.w_stringz(0, "s", ("text_" + std::to_string((seed + i) % 7)).c_str());
    } else {
      a.w_u32(0, "v", seed * 1000 + i);
    }
  }
}

bool read_values(archive& a, uint32_t seed) {
  for (uint32_t i = 0; i < 100; ++i) {
    if (i % 3 == 0) {
      u_string s;
      a.r_stringz(0, "s", s);
      if (s.c_str() != "text_" + std::to_string((seed + i) % 7)) return false;
    } else {
      uint32_t v = 0;
      a.r_u32(0, "v", v);
      if (v != seed * 1000 + i) return false;
    }
  }
  return !a.error() && a.elapsed(0) == 0;
}

TEST(archive_stream, a_storage_stream_rewinds_from_writing_to_reading) {
  for (uint8_t flags : {0x10, 0x14, 0x15, 0x34, 0x00}) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(flags));
    auto a = create_archive_storage_stream<archive>(nullptr, 1, flags);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->flags(), (flags & ~0x11) | 0x10);  // no debug names, flat sections
    write_values(*a, 1);
    a->reset_for_reading(nullptr);
    EXPECT_TRUE(a->is_reading());
    EXPECT_TRUE(read_values(*a, 1));

    a->reset_for_writing(nullptr);
    EXPECT_FALSE(a->is_reading());
    write_values(*a, 2);
    a->reset_for_reading(nullptr);
    EXPECT_TRUE(read_values(*a, 2));
    // Reading again from the start.
    a->reset_for_reading(nullptr);
    EXPECT_TRUE(read_values(*a, 2));
  }
}

TEST(archive_stream, a_storage_stream_over_given_bytes_reads_them) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    archive_ptr w = create_archive_stream(storage.get(), 0x34);
    write_values(*w, 5);
  }
  auto r = create_archive_storage_stream<archive>(storage.get(), 0, 0);
  EXPECT_TRUE(read_values(*r, 5));
  EXPECT_EQ(r->own_storage(), storage.get());
}

// Preset flags come from the creator, so no flags byte is read and sections are the archive itself; an array still
// ends at the end of its data whatever count it stores.
TEST(archive_stream, a_preset_archives_array_ends_at_the_end_of_its_data) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  for (uint32_t word : {0xFFFFFFFEu, 1u, 2u}) storage->w(&word, sizeof(word));
  auto r = create_archive_storage_stream<archive>(storage.get(), 0,
                                                  archive_core::flag_preset | archive_core::flag_flat);
  archive_array_handle array = r->r_array_s(0, "a");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->count(), 0xFFFFFFFEu);
  EXPECT_EQ(element_values(array, 5), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(r->error());
}

}  // namespace
