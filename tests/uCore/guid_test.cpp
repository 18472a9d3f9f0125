#include "uCore/guid/guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const guid sample{0x01234567u, 0x89ABu, 0xCDEFu, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFE, 0xFF}};
const char* const sample_text = "01234567-89ab-cdef-0001-02030405feff";
const char* const null_text = "00000000-0000-0000-0000-000000000000";

// A heap copy of exactly the text and its terminator, so that the address sanitizer reports a read past it.
std::unique_ptr<char[]> exact_copy(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

std::string text_of(const guid& id) {
  char text[37];
  return u_guid_to_string(id, text);
}

guid random_guid(std::mt19937& rng) {
  guid id;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&id);
  for (size_t i = 0; i < sizeof(id); ++i) bytes[i] = static_cast<uint8_t>(rng());
  return id;
}

}  // namespace

TEST(guid, text_form) {
  EXPECT_EQ(text_of(guid::zero()), null_text);
  EXPECT_EQ(text_of(sample), sample_text);
  std::mt19937 rng(5);
  for (int i = 0; i < 100; ++i) {
    const std::string text = text_of(random_guid(rng));
    ASSERT_EQ(text.size(), 36u);
    for (size_t k = 0; k < text.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(text[k], '-');
      else
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[k])) &&
                    !std::isupper(static_cast<unsigned char>(text[k])))
            << text;
    }
  }
}

TEST(guid, parse_table) {
  struct row {
    std::string text;
    bool whole;
    bool ok;
    size_t consumed;  // when ok
    guid expected;
  };
  const std::string upper = "01234567-89AB-CDEF-0001-02030405FEFF";
  const row rows[] = {
      {null_text, true, true, 36, guid::zero()},
      {std::string("{") + null_text + "}", true, true, 38, guid::zero()},
      {sample_text, true, true, 36, sample},
      {upper, true, true, 36, sample},
      {std::string(sample_text) + ",next", false, true, 36, sample},
      {std::string(sample_text) + ",next", true, false, 0, {}},
      {"00000000-0000-0000-0000-00000000000", true, false, 0, {}},  // last group one digit short
      {"00000000-0000-0000-0000-00000000000", false, false, 0, {}},
      {"0000000-00000-0000-0000-000000000000", true, false, 0, {}},  // separator in the wrong place
      {"00000000-0000-0000-0000+000000000000", true, false, 0, {}},
      {"0000000g-0000-0000-0000-000000000000", true, false, 0, {}},
      {std::string("{") + null_text, true, false, 0, {}},  // a brace opened and not closed
      {std::string(null_text) + "}", true, false, 0, {}},
      {std::string(null_text) + "}", false, true, 36, guid::zero()},
      {"", true, false, 0, {}},
      {"00000000-0000-0000-00-00-000000000000", true, false, 0, {}},
  };
  for (const row& r : rows) {
    std::unique_ptr<char[]> text = exact_copy(r.text);
    const char* cursor = text.get();
    guid id = sample;
    EXPECT_EQ(u_guid_from_string(cursor, id, r.whole), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(id, r.expected) << r.text;
      EXPECT_EQ(cursor, text.get() + r.consumed) << r.text;
    } else {
      EXPECT_EQ(cursor, text.get()) << r.text;
      EXPECT_EQ(id, sample) << r.text;
    }
  }
}

TEST(guid, every_cut_text_fails_without_reading_past_it) {
  const std::string full = std::string("{") + sample_text + "}";
  for (size_t n = 0; n < full.size(); ++n) {
    std::unique_ptr<char[]> text = exact_copy(full.substr(0, n));
    const char* cursor = text.get();
    guid id{};
    EXPECT_FALSE(u_guid_from_string(cursor, id, false)) << n;
    EXPECT_EQ(cursor, text.get());
  }
  const char* null_cursor = nullptr;
  guid id{};
  EXPECT_FALSE(u_guid_from_string(null_cursor, id, false));
  EXPECT_FALSE(str2guid(nullptr, id));
}

TEST(guid, round_trips) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    const guid id = random_guid(rng);
    u_string text;
    guid back{};
    ASSERT_TRUE(str2guid(guid2str(id, text), back));
    EXPECT_EQ(back, id);
  }
}

TEST(guid, guid2str_stays_in_its_buffer) {
  for (size_t size = 0; size < 40; ++size) {
    std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
    guid2str(sample, size ? buffer.get() : nullptr, size);
    if (size) {
      EXPECT_EQ(std::string(buffer.get()), std::string(sample_text).substr(0, size - 1));
    }
  }
}

TEST(guid, list_to_text) {
  const guid other{0xFFFFFFFFu, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const std::string other_text = text_of(other);
  struct row {
    std::vector<guid> ids;
    size_t size;
    std::string expected;
  };
  const std::string both = std::string(sample_text) + "," + other_text;
  const row rows[] = {
      {{}, 64, "0"},
      {{guid::zero()}, 64, "0"},
      {{sample}, 64, sample_text},
      {{sample, other}, 128, both},
      {{guid::zero(), guid::zero()}, 128, std::string(null_text) + "," + null_text},
      {{sample, other}, 74, both},                            // exactly room for both
      {{sample, other}, 73, std::string(sample_text) + ","},  // the last text needs 37 bytes
      {{sample, other}, 37, sample_text},                     // no room for the separator
      {{sample}, 36, ""},
      {{}, 1, ""},
  };
  for (const row& r : rows) {
    guid_list list;
    for (const guid& id : r.ids) list.push_back(id);
    std::unique_ptr<char[]> buffer(new char[r.size]);
    EXPECT_EQ(std::string(guids2str(list, buffer.get(), r.size)), r.expected) << r.size;
  }
}

TEST(guid, text_to_list) {
  const guid other{0xFFFFFFFFu, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const std::string other_text = text_of(other);
  struct row {
    const char* text;  // null: a null text
    std::string built;
    size_t added;
  };
  const row rows[] = {
      {"", "0", 0},
      {"", std::string(sample_text) + "," + other_text, 2},
      {"", std::string(sample_text) + ",", 1},
      {"", std::string(sample_text) + ";" + other_text, 1},
      {"", std::string(sample_text) + ",bad", 1},
      {"", std::string("{") + sample_text + "}," + other_text, 2},
      {nullptr, "", 0},
  };
  for (const row& r : rows) {
    guid_list list;
    list.push_back(guid::zero());  // the list is not cleared
    std::unique_ptr<char[]> text = exact_copy(r.built);
    EXPECT_EQ(str2guids(r.text ? text.get() : nullptr, list), 1 + r.added) << r.built;
    if (r.added >= 1) {
      EXPECT_EQ(list[1], sample);
    }
    if (r.added >= 2) {
      EXPECT_EQ(list[2], other);
    }
  }
}

TEST(guid, list_round_trip) {
  std::mt19937 rng(3);
  guid_list list;
  for (int i = 0; i < 20; ++i) list.push_back(random_guid(rng));
  char text[20 * 37];
  guid_list back;
  EXPECT_EQ(str2guids(guids2str(list, text, sizeof(text)), back), 20u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(back[i], list[i]);
}

TEST(guid, generated_guids_differ) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const guid id = generate_guid();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&id);
    for (size_t k = 0; k < sizeof(id); ++k) ASSERT_LT(bytes[k], 255) << "bytes are draws mod 255";
    EXPECT_TRUE(seen.insert(text_of(id)).second) << "repeated GUID after " << i;
  }
}

TEST(guid, generated_guids_differ_across_threads) {
  const int threads = 4, per_thread = 2000;
  std::vector<std::vector<guid>> made(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&made, t] {
      for (int i = 0; i < per_thread; ++i) made[static_cast<size_t>(t)].push_back(generate_guid());
    });
  for (std::thread& t : pool) t.join();
  std::set<std::string> seen;
  for (const auto& list : made)
    for (const guid& id : list) seen.insert(text_of(id));
  EXPECT_EQ(seen.size(), static_cast<size_t>(threads * per_thread));
}
