#include "uCore/strings/u_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "uCore/containers/u_vector.h"

TEST(u_string, assignment_capacity_table) {
  struct row {
    size_t length;
    uint32_t capacity;
    bool on_heap;
  };
  const row rows[] = {
      {0, 32, false}, {31, 32, false}, {32, 48, true}, {47, 48, true}, {48, 49, true}, {100, 101, true},
  };
  for (const row& r : rows) {
    const std::string text(r.length, 'x');
    u_string s;
    ASSERT_TRUE(s.assign(text.c_str()));
    EXPECT_EQ(s.capacity(), r.capacity) << r.length;
    EXPECT_EQ(s.on_heap(), r.on_heap) << r.length;
    EXPECT_EQ(s.size(), r.length);
    EXPECT_EQ(std::string(s.c_str()), text);
  }
}

TEST(u_string, never_moves_back_inline) {
  u_string s(std::string(40, 'a').c_str());
  EXPECT_EQ(s.capacity(), 48u);
  s = "b";
  EXPECT_TRUE(s.on_heap());
  EXPECT_EQ(s.capacity(), 48u);
  EXPECT_STREQ(s.c_str(), "b");
  s = std::string(60, 'c').c_str();  // not below the capacity: a new block of n + 1
  EXPECT_EQ(s.capacity(), 61u);
  s = nullptr;
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_TRUE(s.empty());
}

TEST(u_string, append_grows_by_half) {
  struct row {
    size_t add;
    uint32_t capacity;  // after the append
  };
  // 20 + 20 = 40 reaches 32: max(48, 41); + 30 = 70 reaches 48: max(72, 71); + 1 = 71 stays;
  // + 100 = 171 reaches 72: max(108, 172).
  const row rows[] = {{20, 32}, {20, 48}, {30, 72}, {1, 72}, {100, 172}};
  u_string s;
  std::string reference;
  for (const row& r : rows) {
    const std::string part(r.add, static_cast<char>('a' + reference.size() % 26));
    ASSERT_TRUE(s.append(part.c_str()));
    reference += part;
    EXPECT_EQ(s.capacity(), r.capacity) << reference.size();
    EXPECT_EQ(std::string(s.c_str()), reference);
  }
}

TEST(u_string, append_and_assign_from_itself) {
  u_string s("abcdefghijklmnopqrstu");  // 21 characters
  ASSERT_TRUE(s.append(s));             // moves to the heap while reading its own text
  EXPECT_STREQ(s.c_str(), "abcdefghijklmnopqrstuabcdefghijklmnopqrstu");
  ASSERT_TRUE(s.append(s.c_str(), 3));
  EXPECT_EQ(std::string(s.c_str()).substr(42), "abc");
  ASSERT_TRUE(s.assign(s.c_str() + 40));
  EXPECT_STREQ(s.c_str(), "tuabc");
}

TEST(u_string, set_formats) {
  u_string s;
  ASSERT_TRUE(s.set("%d-%s", 42, "x"));
  EXPECT_STREQ(s.c_str(), "42-x");
  EXPECT_EQ(s.size(), 4u);
  EXPECT_FALSE(s.on_heap());
  ASSERT_TRUE(s.set("%040d", 7));
  EXPECT_EQ(s.size(), 40u);
  EXPECT_EQ(s.capacity(), 48u);
  EXPECT_EQ(std::string(s.c_str()), std::string(39, '0') + "7");
}

TEST(u_string, trim_removes_only_its_delimiters) {
  struct row {
    const char* text;
    const char* expected;
  };
  const row rows[] = {
      {"  a b \t\r\n", "a b"}, {"", ""}, {" \t ", ""}, {"\va\v", "\va\v"}, {"\x01 x", "\x01 x"}, {"x", "x"},
  };
  for (const row& r : rows) {
    u_string s(r.text);
    s.trim();
    EXPECT_STREQ(s.c_str(), r.expected);
    EXPECT_EQ(s.size(), std::strlen(r.expected));
  }
}

TEST(u_string, copies_moves_and_compares) {
  u_string a("short");
  u_string b(std::string(50, 'h').c_str());
  u_string c(a), d(b);
  EXPECT_TRUE(c == a);
  EXPECT_TRUE(d == b);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == "short");

  u_string moved(std::move(d));
  EXPECT_TRUE(moved == b);
  EXPECT_TRUE(d.empty());  // NOLINT: the moved-from string is empty and usable
  d = "again";
  EXPECT_STREQ(d.c_str(), "again");

  u_string target(std::string(40, 't').c_str());
  target = std::move(c);  // an inline source is copied; the heap block stays
  EXPECT_STREQ(target.c_str(), "short");
  EXPECT_TRUE(target.on_heap());
}

TEST(u_string, lives_in_vectors) {
  u_vector32<u_string> list;
  std::vector<std::string> reference;
  for (int i = 0; i < 100; ++i) {
    const std::string text = std::string(static_cast<size_t>(i), 'a' + i % 26);
    ASSERT_TRUE(list.push_back(u_string(text.c_str())));
    reference.push_back(text);
  }
  list.erase(3);
  reference.erase(reference.begin() + 3);
  ASSERT_EQ(list.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) EXPECT_EQ(std::string(list[i].c_str()), reference[i]);
}
