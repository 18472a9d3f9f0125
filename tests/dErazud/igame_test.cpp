// The game object's property lists: sorted entries read from text, and where the reader stops.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "dErazud/game/igame.h"

namespace {

TEST(PropertyListTest, ReadsSortedEntriesAndStopsAtTheEndOfTheText) {
  struct row {
    const char* text;
    std::vector<prop_rec> before;
    std::vector<std::pair<uint32_t, int32_t>> after;
    const char* rest;
  };
  const row rows[] = {
      {"(1=2,a)", {}, {{1, 2}, {0xa, 0}}, ""},
      {"xx (10=ff) tail", {}, {{0x10, 0xff}}, " tail"},
      {"(1=2", {}, {{1, 2}}, ""},
      {"no list", {}, {}, ""},
      {"(,5)", {}, {}, ""},
      {"(3=1,3=2)", {}, {{3, 2}}, ""},
      {"(123456789=1)", {}, {{0x12345678, 1}}, ""},
      {"(ffffffff=ffffffff)", {}, {{0xffffffffu, -1}}, ""},
      {"(1=1,9=9)(2)", {{5, 5}}, {{1, 1}, {5, 5}, {9, 9}}, "(2)"},
      {"(1=zz,2)", {}, {{1, 0}}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    prop_table table;
    for (const prop_rec& p : r.before) table.push_back(p);
    const char* cursor = r.text;
    igame::read_prop_map(cursor, table);
    std::vector<std::pair<uint32_t, int32_t>> got;
    for (const prop_rec& p : table) got.emplace_back(p.id, p.value);
    EXPECT_EQ(got, r.after);
    EXPECT_STREQ(cursor, r.rest);
  }
}

}  // namespace
