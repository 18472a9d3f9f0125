#include "uCore/strings/str_container.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "uCore/compression/crc32.h"
#include "uCore/strings/typed_strings.h"

namespace {

int32_t count_of(const str_shared& s) { return s.entry()->count.load(); }

// `count` texts "<prefix><i>" whose CRC falls in `group`.
std::vector<std::string> texts_in_group(uint32_t group, size_t count, const char* prefix) {
  std::vector<std::string> out;
  for (unsigned i = 0; out.size() < count; ++i) {
    std::string text = prefix + std::to_string(i);
    if (str_container::group_of(compression::crc32_stringz(text.c_str())) == group) out.push_back(text);
  }
  return out;
}

str_shared dock(str_container& table, const std::string& text, str_shared::str_type type = str_shared::st_string) {
  return table.do_dock(text.c_str(), text.size(), type);
}

TEST(str_shared, equal_text_and_type_share_one_entry) {
  str_shared a("str_test_equal_abc"), b("str_test_equal_abc");
  ASSERT_FALSE(a.is_null());
  EXPECT_EQ(a, b);
  EXPECT_EQ(count_of(a), 2);
  EXPECT_STREQ(a.c_str(), "str_test_equal_abc");
  EXPECT_EQ(a.size(), 18u);
  EXPECT_EQ(a.crc(), compression::crc32_stringz("str_test_equal_abc"));
  {
    str_shared c = a;
    EXPECT_EQ(count_of(a), 3);
    c = str_shared("str_test_equal_other");
    EXPECT_EQ(count_of(a), 2);
  }
  b.release();
  EXPECT_TRUE(b.is_null());
  EXPECT_EQ(count_of(a), 1);
}

TEST(str_shared, the_same_text_of_two_types_is_two_entries) {
  str_shared plain("abc"), typed("abc", str_shared::st_class_id);
  EXPECT_NE(plain, typed);
  EXPECT_EQ(plain.type(), str_shared::st_string);
  EXPECT_EQ(typed.type(), str_shared::st_class_id);
  EXPECT_STREQ(plain.c_str(), typed.c_str());
}

TEST(str_shared, null_and_empty_texts) {
  str_shared null_text(nullptr);
  EXPECT_EQ(null_text.handle(), 0u);
  EXPECT_EQ(null_text.c_str(), nullptr);
  EXPECT_EQ(null_text.size(), 0u);
  EXPECT_EQ(null_text, str_shared::empty);

  str_shared e1(""), e2("", str_shared::st_name);
  ASSERT_NE(e1.handle(), 0u);
  EXPECT_EQ(e1, e2);
  EXPECT_STREQ(e1.c_str(), "");
  EXPECT_EQ(e1.size(), 0u);
  EXPECT_EQ(e1.crc(), 0u);
  const int32_t before = count_of(e1);
  {
    str_shared e3("");
    EXPECT_EQ(count_of(e1), before + 1);
  }
  EXPECT_EQ(count_of(e1), before);
  EXPECT_EQ(string_container()->do_dock("ignored", 0, str_shared::st_string), e1);
}

TEST(str_shared, sprintf) {
  str_shared s("str_test_sprintf_before", str_shared::st_name);
  const uint32_t handle = s.handle();
  EXPECT_EQ(s.sprintf("%s", "").handle(), handle);

  s.sprintf("%s.%d", "item", 7);
  EXPECT_STREQ(s.c_str(), "item.7");
  EXPECT_EQ(s.type(), str_shared::st_name);

  const std::string long_text(1000, 'q');
  s.sprintf("%s!", long_text.c_str());
  EXPECT_EQ(s.size(), 1001u);
  EXPECT_EQ(s, str_shared((long_text + "!").c_str(), str_shared::st_name));

  s.sprintf("%c", 0);  // an embedded zero first: the empty entry
  EXPECT_EQ(s, str_shared(""));

  str_shared n;
  n.sprintf("%d", 42);
  EXPECT_STREQ(n.c_str(), "42");
  EXPECT_EQ(n.type(), str_shared::st_string);
}

TEST(str_container, caption) {
  struct case_rec {
    const char* text;
    uint16_t type;
    const char* caption;
  } cases[] = {
      {"weapons.rifle.ak", 4, "ak"}, {"ak", 4, "ak"},      {"weapons.", 4, ""},  {"cplayer", 1, "cplayer"},
      {"a.b", 1, "a.b"},             {"a.b", 2, nullptr},  {"a.b", 0, nullptr}, {nullptr, 1, nullptr},
      {nullptr, 4, nullptr},
  };
  for (const case_rec& c : cases) {
    const char* got = str_container::caption(c.text, str_shared::str_type(c.type));
    if (c.caption)
      EXPECT_STREQ(got, c.caption) << c.text << " type " << c.type;
    else
      EXPECT_EQ(got, nullptr) << (c.text ? c.text : "(null)") << " type " << c.type;
  }
}

TEST(str_container, an_unreferenced_untyped_entry_is_freed_within_one_sweep) {
  auto table = std::make_unique<str_container>();
  constexpr uint32_t group = 17;
  const auto texts = texts_in_group(group, 4, "sweep_");
  const std::string &victim = texts[0], &driver = texts[1], &kept = texts[2], &typed = texts[3];

  str_shared held_driver = dock(*table, driver);
  str_shared held_kept = dock(*table, kept);
  str_shared held_typed = dock(*table, typed, str_shared::st_class_id);
  {
    str_shared v = dock(*table, victim);
    str_shared v2 = dock(*table, victim);
    EXPECT_EQ(v, v2);
    EXPECT_EQ(count_of(v), 2);
  }
  held_typed.release();
  ASSERT_EQ(table->group_entries(group), 4);

  // A sweep visits each bucket of the group once and each entry once.
  for (uint32_t step = 0; step < str_container::group_size + 2 * 4; ++step) dock(*table, driver);
  EXPECT_EQ(table->group_entries(group), 3) << "only the unreferenced untyped entry goes";
  EXPECT_EQ(count_of(held_kept), 1);
  EXPECT_STREQ(held_kept.c_str(), kept.c_str());
  str_shared typed_again = table->dock_crc(compression::crc32_stringz(typed.c_str()), str_shared::st_class_id);
  EXPECT_STREQ(typed_again.c_str(), typed.c_str());

  // Docked again, the text gets a fresh entry.
  str_shared v = dock(*table, victim);
  EXPECT_EQ(count_of(v), 1);
  EXPECT_EQ(table->group_entries(group), 4);

  // Other groups are not touched by this group's sweep.
  const auto elsewhere = texts_in_group(group + 1, 1, "sweep_other_");
  dock(*table, elsewhere[0]);
  EXPECT_EQ(table->group_entries(group + 1), 1);
}

TEST(str_container, the_last_group_holds_21_buckets) {
  auto table = std::make_unique<str_container>();
  constexpr uint32_t last = str_container::group_count - 1;
  EXPECT_EQ(str_container::bucket_count - last * str_container::group_size, 21u);
  const auto texts = texts_in_group(last, 2, "last_");
  str_shared held = dock(*table, texts[0]);
  dock(*table, texts[1]);
  EXPECT_EQ(table->group_entries(last), 2);
  for (uint32_t step = 0; step < 21 + 2 * 2; ++step) dock(*table, texts[0]);
  EXPECT_EQ(table->group_entries(last), 1);
}

TEST(str_container, dock_crc_finds_a_name_of_that_type_only) {
  auto table = std::make_unique<str_container>();
  const char* name = "cvehicle_tracked";
  const uint32_t crc = compression::crc32_stringz(name);
  str_shared plain = table->do_dock(name, std::strlen(name), str_shared::st_string);
  EXPECT_TRUE(table->dock_crc(crc, str_shared::st_class_id).is_null());

  str_shared typed = table->do_dock(name, std::strlen(name), str_shared::st_class_id);
  str_shared found = table->dock_crc(crc, str_shared::st_class_id);
  EXPECT_EQ(found, typed);
  EXPECT_NE(found, plain);
  EXPECT_EQ(count_of(typed), 2);
  EXPECT_TRUE(table->dock_crc(crc, str_shared::st_name).is_null());
  EXPECT_TRUE(table->dock_crc(crc ^ 1, str_shared::st_class_id).is_null());
}

TEST(str_container, clean_keeps_referenced_and_typed_entries) {
  auto table = std::make_unique<str_container>();
  const auto texts = texts_in_group(3, 3, "clean_");
  str_shared held = dock(*table, texts[0]);
  dock(*table, texts[1], str_shared::st_block_class_id);
  dock(*table, texts[2]);
  for (int round = 0; round < 200; ++round) table->clean();
  EXPECT_EQ(table->group_entries(3), 2);
  EXPECT_EQ(count_of(held), 1);
}

TEST(str_container, texts_are_cut_to_65535_bytes) {
  const std::string text(70000, 'x');
  str_shared s(text.c_str());
  EXPECT_EQ(s.size(), 65535u);
  EXPECT_EQ(std::strlen(s.c_str()), 65535u);
  EXPECT_EQ(s, str_shared(text.substr(0, 65535).c_str()));
}

TEST(str_container, eight_threads_intern_overlapping_words) {
  constexpr int threads = 8, words = 3000, per_thread = 1000, stride = 250;
  std::vector<std::string> text;
  for (int i = 0; i < words; ++i) text.push_back("mt_word_" + std::to_string(i));
  // One reference of the test's own, so every entry outlives the threads' releases.
  std::vector<str_shared> own;
  for (const auto& t : text) own.emplace_back(t.c_str());

  std::vector<std::vector<str_shared>> got(threads);
  std::latch start(threads), docked(threads + 1), checked(1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < per_thread; ++i) {
        const int w = (t * stride + i) % words;
        got[t].emplace_back(text[w].c_str());
        // Garbage for the collector to sweep while the others dock.
        str_shared scratch((text[w] + "_tmp_" + std::to_string(t)).c_str());
        str_shared copy = got[t].back();
      }
      docked.count_down();
      checked.wait();
      got[t].clear();
    });
  }
  docked.arrive_and_wait();
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < per_thread; ++i) ASSERT_EQ(got[t][i], own[(t * stride + i) % words]);
  for (int w = 0; w < words; ++w) {
    int holders = 0;
    for (int t = 0; t < threads; ++t) holders += (w - t * stride + words) % words < per_thread;
    ASSERT_EQ(count_of(own[w]), 1 + holders) << text[w];
  }
  checked.count_down();
  for (auto& th : pool) th.join();
  for (int w = 0; w < words; ++w) ASSERT_EQ(count_of(own[w]), 1) << text[w];
}

// ---- "typed_strings.bin" ----

std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;
void record_log(const char* line) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_lines.emplace_back(line);
}

struct typed_strings_files : ::testing::Test {
  test_support::temp_folder dir{"typed_strings"};
  const std::string folder = dir.path;
  void SetUp() override {
    ASSERT_TRUE(dir.made());
    typed_strings_set_log(record_log);
    g_log_lines.clear();
    typed_stable.clear();  // the table loads once a process; each test starts before that load
  }
  void TearDown() override {
    typed_stable.clear();
    typed_strings_set_log(nullptr);
    typed_strings_set_command_line(nullptr);
    typed_strings_set_content_root(nullptr);
  }
  std::string path() const { return folder + "/typed_strings.bin"; }
  void write(const std::vector<uint8_t>& image) const {
    std::ofstream(path(), std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  }
};

TEST_F(typed_strings_files, load_stable_fills_typed_stable_once) {
  ASSERT_EQ(typed_stable.size(), 0u);
  typed_strings_set_content_root(folder.c_str());

  // Missing file: one line, nothing loaded.
  str_container::load_stable(true);
  EXPECT_EQ(typed_stable.size(), 0u);
  ASSERT_EQ(g_log_lines.size(), 1u);
  EXPECT_NE(g_log_lines[0].find("typed_strings.bin"), std::string::npos);

  const typed_string_rec names[] = {{"weapons.rifle.ak", 4}, {"cplayer", 1}, {"", 1}, {"vs_block_delay", 2}};
  std::vector<uint8_t> image;
  typed_strings_write(names, std::size(names), image);
  image[8 + 2 + std::strlen(names[0].name) + 1 + 1] = 0x7F;  // the high byte of a type word is ignored
  write(image);

  // Without "-identifiers" and without force: nothing.
  typed_strings_set_command_line([] { return "kovexfendra -nosound "; });
  str_container::load_stable(false);
  EXPECT_EQ(typed_stable.size(), 0u);

  typed_strings_set_command_line([] { return "kovexfendra -identifiers "; });
  str_container::load_stable(false);
  ASSERT_EQ(typed_stable.size(), std::size(names));
  EXPECT_EQ(g_log_lines.size(), 1u);
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_STREQ(typed_stable[i].c_str(), names[i].name);
    if (*names[i].name) {
      EXPECT_EQ(typed_stable[i].type(), names[i].type);
    }
  }
  EXPECT_EQ(typed_stable[2], str_shared(""));
  EXPECT_EQ(string_container()->dock_crc(compression::crc32_stringz("cplayer"), str_shared::st_class_id),
            typed_stable[1]);

  // A second load does nothing, whatever the file now holds.
  const uint32_t first = typed_stable[0].handle();
  const typed_string_rec other[] = {{"other", 1}};
  image.clear();
  typed_strings_write(other, 1, image);
  write(image);
  str_container::load_stable(true);
  ASSERT_EQ(typed_stable.size(), std::size(names));
  EXPECT_EQ(typed_stable[0].handle(), first);
}

TEST_F(typed_strings_files, damaged_images_keep_what_fits) {
  const typed_string_rec three[] = {{"alpha", 1}, {"beta", 4}, {"gamma", 0}};
  std::vector<uint8_t> sound;
  typed_strings_write(three, 3, sound);

  std::vector<std::string> many_names;
  for (int i = 0; i < 65537; ++i) many_names.push_back("many_" + std::to_string(i));
  std::vector<typed_string_rec> many;
  for (const auto& n : many_names) many.push_back({n.c_str(), 0});
  std::vector<uint8_t> too_many;
  typed_strings_write(many.data(), many.size(), too_many);

  auto with_count = [&](uint32_t n) {
    std::vector<uint8_t> image = sound;
    for (int i = 0; i < 4; ++i) image[4 + i] = uint8_t(n >> (8 * i));
    return image;
  };
  auto cut = [&](size_t bytes) { return std::vector<uint8_t>(sound.begin(), sound.begin() + bytes); };
  std::vector<uint8_t> half_type = with_count(4);
  half_type.push_back(1);

  struct case_rec {
    const char* what;
    std::vector<uint8_t> image;
    size_t names;
    bool damaged;
  } cases[] = {
      {"sound", sound, 3, false},
      {"empty file", {}, 0, true},
      {"shorter than the header", cut(7), 0, true},
      {"header only, no entries", with_count(0), 0, false},
      {"count above the data", with_count(10), 3, true},
      {"type word cut", half_type, 3, true},
      {"last name unterminated", cut(sound.size() - 1), 2, true},
      {"name cut after its type", cut(8 + 2 + 6 + 2), 1, true},
      {"more than 65,535 entries", too_many, 65535, true},
  };
  for (const case_rec& c : cases) {
    SCOPED_TRACE(c.what);
    // From an exact-size buffer, so that any read past the end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.image.size()]);
    if (!c.image.empty()) std::memcpy(exact.get(), c.image.data(), c.image.size());
    u_vector16<str_shared> names;
    const char* problem = typed_strings_read(exact.get(), c.image.size(), names);
    EXPECT_EQ(problem != nullptr, c.damaged);
    EXPECT_EQ(names.size(), c.names);
    for (size_t i = 0; i < names.size() && i < 3; ++i) {
      const char* want = c.names == 65535 ? many_names[i].c_str() : three[i].name;
      EXPECT_STREQ(names[i].c_str(), want);
    }

    // Through the file: one log line for a damaged file, none for a sound one.
    write(c.image);
    g_log_lines.clear();
    u_vector16<str_shared> loaded;
    EXPECT_EQ(typed_strings_load(path().c_str(), loaded), !c.damaged);
    EXPECT_EQ(loaded.size(), c.names);
    EXPECT_EQ(g_log_lines.size(), c.damaged ? 1u : 0u);
  }
}

TEST(typed_strings, the_writer_fills_a_caller_buffer_only_when_it_fits) {
  const typed_string_rec names[] = {{"ab", 1}, {nullptr, 2}};
  std::vector<uint8_t> image;
  typed_strings_write(names, 2, image);
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 'a', 'b', 0, 2, 0, 0};
  EXPECT_EQ(image, expected);

  uint8_t buffer[32];
  std::memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_EQ(typed_strings_write(names, 2, buffer, 15), expected.size());
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(typed_strings_write(names, 2, buffer, sizeof(buffer)), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + expected.size()), expected);
  EXPECT_EQ(buffer[expected.size()], 0xEE);
}

}  // namespace
