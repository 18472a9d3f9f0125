#include "uCore/strings/sz_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "uCore/memory/u_memory.h"
#include "uCore/strings/sz_string.h"

namespace {

// A heap buffer of exactly n bytes, so that the address sanitizer reports any write past it.
struct exact_buffer {
  explicit exact_buffer(size_t n) : bytes(new char[n ? n : 1]), size(n) { std::memset(bytes.get(), '#', n ? n : 1); }
  char* get() { return bytes.get(); }
  std::string text() const { return std::string(bytes.get()); }
  std::unique_ptr<char[]> bytes;
  size_t size;
};

// A heap copy of exactly the text and its terminator.
std::unique_ptr<char[]> exact_copy(const char* text) {
  const size_t n = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[n]);
  std::memcpy(copy.get(), text, n);
  return copy;
}

std::string str(const char* text) { return text ? std::string(text) : std::string("<null>"); }

}  // namespace

// ---- items ----

TEST(sz_helpers, item_count) {
  struct row {
    const char* text;
    char sep;
    int expected;
  };
  const row rows[] = {
      {nullptr, ',', 0}, {"", ',', 0},  {"a", ',', 1},    {"a,b", ',', 2},   {"a,b,", ',', 2},
      {",,", ',', 2},    {",", ',', 1}, {"a,,c", ',', 3}, {"a b c", ' ', 3}, {"a,b", ' ', 1},
  };
  for (const row& r : rows) EXPECT_EQ(sz_item_count(r.text, r.sep), r.expected) << str(r.text);
}

TEST(sz_helpers, item_copies_item_or_default) {
  struct row {
    const char* text;
    int index;
    bool trim;
    const char* expected;
  };
  const row rows[] = {
      {"a,,c", 1, false, ""},         {"a,,c", 5, false, "default"},
      {"a,,c", 2, false, "c"},        {"a,b,", 2, false, "default"},
      {nullptr, 0, false, "default"}, {"", 0, false, "default"},
      {"a,b", -1, false, "default"},  {" a , b ", 1, true, "b"},
      {" a , b ", 1, false, " b "},   {"x,\xA0y\xA0", 1, true, "\xA0y\xA0"},
  };
  for (const row& r : rows) {
    char out[32];
    EXPECT_STREQ(sz_item(r.text, r.index, out, sizeof(out), ',', "default", r.trim), r.expected)
        << str(r.text) << " [" << r.index << "]";
  }
  char first[8];
  EXPECT_STREQ(sz_copy_first("one,two", first, sizeof(first), ','), "one");
}

TEST(sz_helpers, item_pos_points_into_text) {
  const char* text = "ab,,cd";
  EXPECT_EQ(sz_item_pos(text, 0, ','), text);
  EXPECT_EQ(sz_item_pos(text, 1, ','), text + 3);
  EXPECT_EQ(sz_item_pos(text, 2, ','), text + 4);
  EXPECT_EQ(sz_item_pos(text, 3, ','), nullptr);
  EXPECT_EQ(sz_item_pos("a,", 1, ','), nullptr);
  EXPECT_EQ(sz_item_pos(nullptr, 0, ','), nullptr);
}

TEST(sz_helpers, items_copies_a_run_of_items) {
  struct row {
    int first, count;
    const char* expected;  // null: the call returns null and leaves the empty text
  };
  const row rows[] = {
      {1, 2, "b,c"}, {0, 1, "a"}, {2, 5, "c,d"}, {0, 4, "a,b,c,d"}, {1, 0, nullptr}, {9, 1, nullptr}, {-1, 2, nullptr},
  };
  for (const row& r : rows) {
    char out[16];
    u_string s("stale");
    const char* got = sz_items("a,b,c,d", r.first, r.count, out, sizeof(out), ',');
    const char* got_string = sz_items("a,b,c,d", r.first, r.count, s, ',');
    if (r.expected) {
      EXPECT_STREQ(got, r.expected);
      EXPECT_STREQ(got_string, r.expected);
    } else {
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(got_string, nullptr);
      EXPECT_STREQ(out, "");
      EXPECT_TRUE(s.empty());
    }
  }
  char out[8];
  EXPECT_STREQ(sz_items("a,b,", 1, 2, out, sizeof(out), ','), "b");  // the empty rest is not an item
}

TEST(sz_helpers, replace_item_and_items) {
  struct row {
    const char* text;
    int first, last;  // last < 0: sz_replace_item of `first`
    const char* expected;
  };
  const row rows[] = {
      {"a,b,c,d", 1, 2, "a,X,d"},
      {"a,b,c,d", 0, 0, "X,b,c,d"},
      {"a,b,c,d", 3, 3, "a,b,c,X"},
      {"a,b,c,d", 2, 9, "a,b,X"},
      {"a,b,c,d", 5, 6, "a,b,c,d"},
      {"a,b,c,d", 2, 1, "a,b,c,d"},
      {"a,b,", 1, 5, "a,X,"},
      {"a,b,c", 1, -1, "a,X,c"},
      {"a,,c", 1, -1, "a,X,c"},
      {"a,b,c", 7, -1, "a,b,c"},
      {"", 0, -1, ""},
  };
  for (const row& r : rows) {
    char out[32];
    const char* got = r.last < 0 ? sz_replace_item(r.text, r.first, "X", out, sizeof(out), ',')
                                 : sz_replace_items(r.text, r.first, r.last, "X", out, sizeof(out), ',');
    EXPECT_STREQ(got, r.expected) << r.text << " " << r.first << ".." << r.last;
  }
}

TEST(sz_helpers, item_iteration_skips_the_empty_rest) {
  struct row {
    const char* text;
    bool trim;
    std::vector<std::string> items;
  };
  const row rows[] = {
      {"a,b,", false, {"a", "b"}},
      {"a,,b", false, {"a", "", "b"}},
      {",", false, {""}},
      {"", false, {}},
      {nullptr, false, {}},
      {" a , b", true, {"a", "b"}},
      {" a , b", false, {" a ", " b"}},
  };
  for (const row& r : rows) {
    std::vector<std::string> plain, strings, shared;
    char out[16];
    for (const char* c = r.text; sz_item_it(c, ',', out, sizeof(out), r.trim);) plain.emplace_back(out);
    u_string s;
    for (const char* c = r.text; sz_item_it(c, ',', s, r.trim);) strings.emplace_back(s.c_str());
    str_shared item;
    for (const char* c = r.text; sz_item_it(c, ',', item, r.trim);) {
      ASSERT_FALSE(item.is_null());
      shared.emplace_back(item.c_str());
    }
    EXPECT_EQ(plain, r.items) << str(r.text);
    EXPECT_EQ(strings, r.items) << str(r.text);
    EXPECT_EQ(shared, r.items) << str(r.text);
  }
}

TEST(sz_helpers, item_iteration_moves_past_cut_items) {
  const char* cursor = "abcdefgh,xy";
  char out[4];
  EXPECT_STREQ(sz_item_it(cursor, ',', out, sizeof(out), false), "abc");
  EXPECT_STREQ(cursor, "xy");
  EXPECT_STREQ(sz_item_it(cursor, ',', out, sizeof(out), false), "xy");
  EXPECT_EQ(sz_item_it(cursor, ',', out, sizeof(out), false), nullptr);
}

TEST(sz_helpers, split_in_place_keeps_a_final_empty_item) {
  struct row {
    const char* text;
    std::vector<std::string> items;
  };
  const row rows[] = {
      {"a,b,", {"a", "b", ""}}, {"a", {"a"}}, {",a", {"", "a"}}, {"", {}}, {"a,,b", {"a", "", "b"}},
  };
  for (const row& r : rows) {
    std::unique_ptr<char[]> text = exact_copy(r.text);
    u_vector16<char*> list;
    list.push_back(nullptr);  // emptied first
    sz_stream_to_list(list, text.get(), ',');
    std::vector<std::string> got;
    for (char* item : list) got.emplace_back(item);
    EXPECT_EQ(got, r.items) << r.text;
  }
}

TEST(sz_helpers, stream_to_list_variants) {
  u_vector32<str_shared> shared;
  shared.push_back(str_shared("old"));
  sz_stream_to_list(shared, " a ,b,", ',');
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_STREQ(shared[0].c_str(), " a ");
  EXPECT_STREQ(shared[1].c_str(), "b");

  u_vector_cap<str_shared, 131072> capped;
  sz_stream_to_list(capped, " a ,,b ", ',', true);
  ASSERT_EQ(capped.size(), 3u);
  EXPECT_STREQ(capped[0].c_str(), "a");
  EXPECT_EQ(capped[1], str_shared(""));
  EXPECT_STREQ(capped[2].c_str(), "b");

  // u_string lists are trimmed by u_string::trim (blanks, tabs and line ends only).
  u_vector32<u_string> strings;
  sz_stream_to_list(strings, " a\t,\x01 b ,c,", ',');
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_STREQ(strings[0].c_str(), "a");
  EXPECT_STREQ(strings[1].c_str(), "\x01 b");
  EXPECT_STREQ(strings[2].c_str(), "c");
  sz_stream_to_list(strings, "", ',');
  EXPECT_EQ(strings.size(), 0u);
}

TEST(sz_helpers, list_to_stream_joins_and_stays_in_the_buffer) {
  u_vector32<str_shared> shared;
  shared.push_back(str_shared("alpha"));
  shared.push_back(str_shared());  // null: no text, the separator stays
  shared.push_back(str_shared("beta"));
  char out[32];
  EXPECT_STREQ(sz_list_to_stream(shared, out, sizeof(out), ','), "alpha,,beta");

  u_vector32<u_string> strings;
  strings.push_back(u_string("x"));
  strings.push_back(u_string("yz"));
  EXPECT_STREQ(sz_list_to_stream(strings, out, sizeof(out), ' '), "x yz");

  for (size_t size = 0; size < 14; ++size) {
    exact_buffer b(size);
    sz_list_to_stream(shared, b.get(), size, ',');
    if (size) {
      EXPECT_EQ(b.text(), std::string("alpha,,beta").substr(0, size - 1));
    }
  }

  u_vector_cap<str_shared, 131072> capped;
  sz_stream_to_list(capped, "p,q", ',', false);
  EXPECT_STREQ(sz_list_to_stream(capped, ';').c_str(), "p;q");
}

TEST(sz_helpers, parse_item_finds_exact_names) {
  const u_token tokens[] = {{"alpha", 1}, {"beta", 2}, {"alphabet", 3}, {nullptr, 0}};
  struct row {
    const char* text;
    int index;  // < 0: the whole text
    int expected;
  };
  const row rows[] = {
      {"beta", -1, 2},     {"gamma", -1, -1},    {nullptr, -1, -1},      {"alp", -1, -1},
      {"alphabet", -1, 3}, {"beta,alpha", 1, 1}, {"beta,alpha", 0, 2},   {"beta,alpha", 2, -1},
      {"beta,alp", 1, -1}, {"x,alphabet", 1, 3}, {"beta,alpha,", 2, -1},
  };
  for (const row& r : rows) {
    const int got = r.index < 0 ? sz_parse_item(r.text, tokens) : sz_parse_item(r.text, r.index, tokens);
    EXPECT_EQ(got, r.expected) << str(r.text) << " " << r.index;
  }
}

// ---- appending, trimming, replacing ----

TEST(sz_helpers, append_counts_down_the_remaining_room) {
  struct row {
    size_t remaining;
    const char* text;
    const char* written;
    size_t left;
  };
  const row rows[] = {
      {5, "abc", "abc", 2}, {2, "abc", "a", 0}, {4, "abc", "abc", 1},
      {3, "abc", "ab", 0},  {1, "abc", "", 0},  {5, "", "", 5},
  };
  for (const row& r : rows) {
    exact_buffer b(r.remaining);
    char* cursor = b.get();
    size_t remaining = r.remaining;
    sz_append(cursor, remaining, r.text);
    EXPECT_EQ(b.text(), r.written) << r.remaining << " " << r.text;
    EXPECT_EQ(remaining, r.left);
    EXPECT_EQ(cursor, b.get() + std::strlen(r.written));
  }
  char untouched[2] = {'#', 0};
  char* cursor = untouched;
  size_t remaining = 0;
  sz_append(cursor, remaining, "abc");
  EXPECT_STREQ(untouched, "#");

  exact_buffer chain(8);
  cursor = chain.get();
  remaining = 8;
  for (const char* part : {"ab", "cd", "ef", "gh"}) sz_append(cursor, remaining, part);
  EXPECT_EQ(chain.text(), "abcdefg");
  EXPECT_EQ(remaining, 0u);
}

TEST(sz_helpers, trimming) {
  struct row {
    const char* text;
    const char* both;
    const char* left;
    const char* right;
  };
  const row rows[] = {
      {"  a b \t\n", "a b", "a b \t\n", "  a b"},           {"", "", "", ""},     {" \x01 ", "", "", ""},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"}, {"x", "x", "x", "x"},
  };
  for (const row& r : rows) {
    std::unique_ptr<char[]> a = exact_copy(r.text), b = exact_copy(r.text), c = exact_copy(r.text);
    EXPECT_STREQ(sz_trim(a.get()), r.both);
    EXPECT_STREQ(sz_trim_left(b.get()), r.left);
    EXPECT_STREQ(sz_trim_right(c.get()), r.right);
  }
  struct trimmed_row {
    const char* text;
    bool expected;
  };
  const trimmed_row trimmed[] = {{"", true}, {"a", true}, {"a b", true}, {" a", false}, {"a\t", false}, {"\xA0", true}};
  for (const trimmed_row& r : trimmed) EXPECT_EQ(sz_is_trimmed(r.text), r.expected) << r.text;
}

TEST(sz_helpers, change_symbol_and_strstr_rev) {
  char path[] = "a/b/c";
  EXPECT_STREQ(sz_change_symbol(path, '/', '\\'), "a\\b\\c");

  const char* text = "abcabc";
  EXPECT_EQ(sz_strstr_rev(text, "bc"), text + 4);
  EXPECT_EQ(sz_strstr_rev(text, "abcabc"), text);
  EXPECT_EQ(sz_strstr_rev(text, "x"), nullptr);
  EXPECT_EQ(sz_strstr_rev(text, ""), nullptr);
  EXPECT_EQ(sz_strstr_rev("", "a"), nullptr);
  EXPECT_EQ(sz_strstr_rev("ab", "abc"), nullptr);
}

TEST(sz_helpers, lower_ascii_changes_only_a_to_z) {
  struct row {
    const char* text;
    const char* lowered;
  };
  const row rows[] = {
      {"", ""},
      {"ABC xyz", "abc xyz"},
      {"@AZ[`az{", "@az[`az{"},  // the neighbours of both letter ranges stay
      {"C:\\Path\\File.BIN", "c:\\path\\file.bin"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // UTF-8 bytes stay
  };
  for (const row& r : rows) {
    std::string in_place = r.text;
    EXPECT_STREQ(sz_lower_ascii(in_place.data()), r.lowered) << r.text;
    char copy[32];
    std::memset(copy, '#', sizeof(copy));
    const size_t length = std::strlen(r.text);
    sz_lower_ascii(copy, r.text, length);
    EXPECT_EQ(std::string(copy, length), r.lowered) << r.text;
    EXPECT_EQ(copy[length], '#') << "no terminator is added";
  }
  EXPECT_EQ(sz_lower_ascii(static_cast<char*>(nullptr)), nullptr);
}

TEST(sz_helpers, hex_digit_table) {
  struct row {
    char c;
    int value;
  };
  const row rows[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1},
                      {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {0, -1}, {'\xB0', -1}};
  for (const row& r : rows) EXPECT_EQ(sz_hex_digit(r.c), r.value) << int(r.c);
}

// The reference: the plain recursive definition of the wildcards.
static bool naive_wildcard(const char* pattern, const char* text) {
  if (!*pattern) return !*text;
  if (*pattern == '*') return naive_wildcard(pattern + 1, text) || (*text && naive_wildcard(pattern, text + 1));
  return *text && (*pattern == '?' || *pattern == *text) && naive_wildcard(pattern + 1, text + 1);
}

TEST(sz_helpers, wildcard_match_table) {
  struct row {
    const char* pattern;
    const char* text;
    bool match;
  };
  const row rows[] = {
      {"*", "", true},         {"**", "", true},          {"*?", "", false},         {"", "", true},
      {"", "a", false},        {"a*b", "a\\x\\b", true},  {"a?c", "abc", true},      {"a?c", "ac", false},
      {"*.h", "x.h.h", true},  {"*.h", "x.hh", false},    {"*a*b*", "xaxbx", true},  {"*a*b", "ba", false},
      {"*fov*", "r_base_fov", true}, {"*Fov*", "r_base_fov", false},  // case counts
      {"*_sounds_*", "en_sounds_1", true}, {"*_sounds_*", "en_sounds", false},
  };
  for (const row& r : rows) EXPECT_EQ(sz_wildcard_match(r.pattern, r.text), r.match) << r.pattern << " / " << r.text;
}

TEST(sz_helpers, wildcard_match_agrees_with_the_naive_reference) {
  std::mt19937 rng(23);
  const char pattern_letters[] = "ab*?";
  const char text_letters[] = "ab";
  for (int i = 0; i < 20000; ++i) {
    std::string pattern, text;
    for (size_t n = rng() % 7; n > 0; --n) pattern += pattern_letters[rng() % 4];
    for (size_t n = rng() % 9; n > 0; --n) text += text_letters[rng() % 2];
    ASSERT_EQ(sz_wildcard_match(pattern.c_str(), text.c_str()), naive_wildcard(pattern.c_str(), text.c_str()))
        << pattern << " / " << text;
  }
}

TEST(sz_helpers, replace_in_place) {
  enum kind { first, last, n3 };
  struct row {
    kind k;
    const char* text;
    size_t size;  // of the buffer holding the text
    const char* pattern;
    const char* replacement;
    const char* expected;
    bool null_result;
  };
  const row rows[] = {
      {first, "a-b-c", 8, "-", "+++", "a+++b-c", false},
      {first, "a-b-c", 6, "-", "+++", "a+++b", false},  // cut to the buffer
      {first, "a-b", 4, "-", "+++", "a++", false},
      {first, "a-b-c", 6, "x", "+", "a-b-c", true},
      {first, "a-b-c", 6, "", "+", "a-b-c", true},
      {first, "abcdef", 7, "bcd", "", "aef", false},
      {last, "a-b-c", 6, "-", "_", "a-b_c", false},
      {last, "a-b-c", 6, "-", "<=>", "a-b<=", false},
      {last, "a-b-c", 6, "x", "_", "a-b-c", false},
      {last, "a-b-c", 6, "", "_", "a-b-c", false},
      {n3, "abcdef", 7, nullptr, "XY", "XYdef", false},
      {n3, "abcdef", 8, nullptr, "WXYZ", "WXYZdef", false},
      {n3, "abcdef", 7, nullptr, "WXYZ", "WXYZde", false},
      {n3, "abcdef", 7, nullptr, "WXYZ!", "WXYZ!d", false},
      {n3, "ab", 7, nullptr, "XYZ", "XYZ", false},
  };
  for (const row& r : rows) {
    exact_buffer b(r.size);
    std::strcpy(b.get(), r.text);
    char* got = r.k == first  ? sz_replace_first(b.get(), r.size, r.pattern, r.replacement)
                : r.k == last ? sz_replace_last(b.get(), r.size, r.pattern, r.replacement)
                              : sz_replace_n(b.get(), r.size, 3, r.replacement);
    EXPECT_EQ(got, r.null_result ? nullptr : b.get()) << r.text << " " << r.replacement;
    EXPECT_EQ(b.text(), r.expected) << r.text << " " << r.replacement;
  }
}

TEST(sz_helpers, replace_str_copies_with_every_match_replaced) {
  struct row {
    const char* text;
    const char* pattern;
    const char* replacement;
    size_t size;
    const char* expected;
  };
  const row rows[] = {
      {"aaa", "a", "b", 16, "bbb"}, {"aaa", "aa", "b", 16, "ba"},
      {"abc", "", "x", 16, "abc"},  {"hello world", "o", "0", 16, "hell0 w0rld"},
      {"abab", "ab", "", 16, ""},   {"aaa", "a", "bb", 4, "bbb"},
      {"aaa", "a", "b", 1, ""},     {"x-y", "-", "--", 4, "x--"},
  };
  for (const row& r : rows) {
    exact_buffer b(r.size);
    EXPECT_STREQ(sz_replace_str(b.get(), r.size, r.text, r.pattern, r.replacement), r.expected) << r.text;
  }

  wchar_t wide[16];
  EXPECT_STREQ(wsz_replace(L"a<dist>b<dist>", wide, 16, L"<dist>", L"42"), L"a42b42");
  std::unique_ptr<wchar_t[]> tiny(new wchar_t[4]);
  EXPECT_STREQ(wsz_replace(L"a<dist>b", tiny.get(), 4, L"<dist>", L"42"), L"a42");
}

// ---- formatting ----

TEST(sz_helpers, printf_keeps_two_bytes_of_room) {
  struct row {
    size_t size;
    const char* expected;
  };
  const row rows[] = {{8, "abcdef"}, {3, "a"}, {2, ""}, {1, ""}, {16, "abcdefghij"}};
  for (const row& r : rows) {
    exact_buffer b(r.size);
    EXPECT_STREQ(sz_printf(b.get(), r.size, "%s", "abcdefghij"), r.expected);
  }
  sz_string<8> fixed;
  EXPECT_STREQ(fixed.printf("%d-%s", 12, "abcdefgh"), "12-abc");
  EXPECT_EQ(fixed.length(), 6u);
  wsz_string<4> wide;
  EXPECT_TRUE(wide.empty());
}

TEST(sz_helpers, ftoa_table) {
  struct row {
    float value;
    float precision;
    const char* expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const row rows[] = {
      {1.5f, 0.01f, "1.5"},
      {2.0f, 0.01f, "2"},
      {1e20f, 0.01f, "1e+20"},
      {1.5e20f, 0.01f, "1.5e+20"},
      {std::numeric_limits<float>::quiet_NaN(), 0.01f, "nan"},
      {-inf, 0.01f, "-inf"},
      {inf, 0.01f, "+inf"},
      {0.0f, 0.01f, "0"},
      {-0.0f, 0.01f, "0"},
      {-2.5f, 0.01f, "-2.5"},
      {1234.5f, 0.01f, "1234.5"},
      {0.25f, 0.001f, "0.25"},
      {0.3f, 0.01f, "0.3"},
      {123.456f, 0.001f, "123.456"},
      {0.001f, 0.0001f, "0.001"},
      {1e9f, 0.01f, "1000000000"},
      {-1e9f, 0.01f, "-1e+9"},  // negative values switch above 10^8
      {-1.5e9f, 0.01f, "-1.5e+9"},
      {1e14f, 0.01f, "1e+14"},
      {2e-10f, 0.01f, "2e-10"},
      {123456.0f, 0.01f, "123456"},
  };
  for (const row& r : rows) {
    char out[48];
    EXPECT_STREQ(sz_ftoa(out, sizeof(out), r.value, r.precision), r.expected) << r.value;
  }
  for (size_t size = 0; size < 8; ++size) {
    exact_buffer b(size);
    sz_ftoa(b.get(), size, -1.5e20f, 0.01f);
    if (size) {
      EXPECT_EQ(b.text(), std::string("-1.5e+20").substr(0, size - 1));
    }
  }
  char out[64];
  EXPECT_LE(std::strlen(sz_ftoa(out, sizeof(out), 0.1f, 0.0f)), 63u);  // a zero precision still ends
}

TEST(sz_helpers, num_commas_table) {
  struct row {
    int64_t value;
    const char* expected;
  };
  const row rows[] = {
      {1234567, "1,234,567"},
      {-1500, "-1,500"},
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-7, "-7"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const row& r : rows) {
    char out[32];
    EXPECT_STREQ(sz_num_commas(r.value, out, sizeof(out)), r.expected);
  }
  exact_buffer b(4);
  EXPECT_STREQ(sz_num_commas(1234567, b.get(), 4), "1,2");
}

TEST(sz_helpers, wide_and_multibyte_conversion) {
  char narrow[8];
  EXPECT_STREQ(sz_wc2mb(narrow, sizeof(narrow), L"abc", 100, 0), "abc");
  exact_buffer small(3);
  EXPECT_STREQ(sz_wc2mb(small.get(), 3, L"abcdef", 100, 0), "ab");
  EXPECT_STREQ(sz_wc2mb(narrow, sizeof(narrow), L"abcdef", 4, 0), "abcd");

  wchar_t wide[8];
  EXPECT_EQ(sz_mb2wc(wide, 8, "hello", 100, 0), 5u);
  EXPECT_STREQ(wide, L"hello");
  std::unique_ptr<wchar_t[]> tiny(new wchar_t[3]);
  EXPECT_EQ(sz_mb2wc(tiny.get(), 3, "hello", 100, 0), 2u);
  EXPECT_STREQ(tiny.get(), L"he");
  EXPECT_EQ(sz_mb2wc(wide, 8, "hello", 3, 0), 3u);  // at most `length` bytes of input
  EXPECT_STREQ(wide, L"hel");
  EXPECT_EQ(sz_mb2wc(wide, 8, nullptr, 3, 0), 0u);
}

TEST(sz_helpers, time_and_timestamp) {
  const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  const uint64_t now = timing::system_time();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<uint64_t>(std::time(nullptr)));

  tm fields{};
  fields.tm_year = 77;
  timing::to_local(now, fields);
  EXPECT_EQ(fields.tm_year, 77);  // left untouched

  char stamp[32];
  sz_timestamp(stamp, sizeof(stamp));
  ASSERT_EQ(std::strlen(stamp), 19u);
  for (int i = 0; i < 19; ++i) {
    const char c = stamp[i];
    if (i == 4 || i == 7 || i == 13 || i == 16)
      EXPECT_EQ(c, '-');
    else if (i == 10)
      EXPECT_EQ(c, '_');
    else
      EXPECT_TRUE(c >= '0' && c <= '9') << stamp;
  }
  exact_buffer tiny(5);
  sz_timestamp(tiny.get(), 5);
  EXPECT_EQ(tiny.text(), std::string(stamp, 4));
}

TEST(sz_helpers, dup_copies_to_the_heap) {
  char* copy = sz_dup("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  memory()->main_realloc(copy, 0, 1, "test", false);
  EXPECT_EQ(sz_dup(nullptr), nullptr);
}

// ---- paths ----

TEST(sz_helpers, splitpath_table) {
  struct row {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const row rows[] = {
      {"c:\\data\\file.tar.gz", "c:", "\\data\\", "file.tar", ".gz"},
      {"file", "", "", "file", ""},
      {"/a/b/", "", "/a/b/", "", ""},
      {"c:name.ext", "c:", "", "name", ".ext"},
      {"dir.x\\file", "", "dir.x\\", "file", ""},
      {"a/b\\c.d", "", "a/b\\", "c", ".d"},
      {"", "", "", "", ""},
  };
  for (const row& r : rows) {
    char drive[3], dir[16], name[16], ext[8];
    sz_splitpath(r.path, drive, sizeof(drive), dir, sizeof(dir), name, sizeof(name), ext, sizeof(ext));
    EXPECT_STREQ(drive, r.drive) << r.path;
    EXPECT_STREQ(dir, r.dir) << r.path;
    EXPECT_STREQ(name, r.name) << r.path;
    EXPECT_STREQ(ext, r.ext) << r.path;
  }
}

TEST(sz_helpers, splitpath_failures_empty_every_output) {
  struct row {
    const char* path;
    size_t drive_size, dir_size, name_size, ext_size;
    bool null_dir;
  };
  const row rows[] = {
      {"c:\\data\\file.tar.gz", 2, 16, 16, 8, false},  // a drive needs 3 bytes
      {"c:\\data\\file.tar.gz", 3, 6, 16, 8, false},   // the folder does not fit
      {"c:\\data\\file.tar.gz", 3, 16, 8, 8, false},   // the name does not fit
      {"c:\\data\\file.tar.gz", 3, 16, 16, 3, false},  // the extension does not fit
      {"c:\\data\\file.tar.gz", 3, 0, 16, 8, false},   // a buffer with size 0
      {"c:\\data\\file.tar.gz", 3, 16, 16, 8, true},   // a null buffer with a size
      {nullptr, 3, 16, 16, 8, false},
  };
  for (const row& r : rows) {
    exact_buffer drive(r.drive_size), dir(r.dir_size), name(r.name_size), ext(r.ext_size);
    sz_splitpath(r.path, drive.get(), r.drive_size, r.null_dir ? nullptr : dir.get(), r.dir_size, name.get(),
                 r.name_size, ext.get(), r.ext_size);
    for (exact_buffer* b : {&drive, &dir, &name, &ext}) {
      if (b->size && !(b == &dir && r.null_dir)) {
        EXPECT_EQ(b->bytes[0], 0) << str(r.path) << " " << b->size;
      }
    }
  }
  // Skipped outputs (null and 0) are simply not written.
  char name[16];
  sz_splitpath("c:\\data\\file.tar.gz", nullptr, 0, nullptr, 0, name, sizeof(name), nullptr, 0);
  EXPECT_STREQ(name, "file.tar");
}

TEST(sz_helpers, display_path_keeps_the_end) {
  struct row {
    const char* path;
    size_t max;
    const char* expected;
  };
  const row rows[] = {
      {"c:\\very\\long\\folder\\file.txt", 20, "c:\\very\\...\\file.txt"},
      {"c:\\short\\a.txt", 20, "c:\\short\\a.txt"},
      {"abcdefghijklmnop", 10, "abcdefg..."},     // no separator: the end is empty
      {"a\\abcdefghijklmnop", 10, "...jklmnop"},  // the end alone is too long: its last characters
      {"abcdef", 2, ".."},
  };
  for (const row& r : rows) {
    char out[64];
    sz_display_path(out, sizeof(out), r.path, r.max, '\\');
    if (std::strlen(r.path) > r.max) {
      EXPECT_EQ(std::strlen(out), r.max) << r.path;
    }
    EXPECT_STREQ(out, r.expected) << r.path;
  }
  exact_buffer tiny(6);
  EXPECT_STREQ(sz_display_path(tiny.get(), 6, "c:\\very\\long\\folder\\file.txt", 20, '\\'), "c:\\ve");
}

TEST(sz_helpers, replace_file_ext) {
  EXPECT_STREQ(sz_replace_file_ext("a/b.txt", ".dds").c_str(), "a/b.dds");
  EXPECT_STREQ(sz_replace_file_ext("noext", ".dds").c_str(), "noext.dds");
  EXPECT_STREQ(sz_replace_file_ext("a.b.c", "").c_str(), "a.b");
}
