#include "uCore/core/build_info.h"

#include <gtest/gtest.h>

TEST(build_info, build_number_for_dates) {
  struct row {
    int month, day, year, expected;
  };
  const row rows[] = {
      {4, 26, 2021, 5866},           // January to July add nothing
      {1, 1, 2021, 5841},            //
      {7, 31, 2021, 5871},           // July itself adds nothing yet
      {8, 1, 2021, 5841 + 31},       // August adds July
      {12, 31, 2021, 5871 + 153},    // July to November
      {4, 26, 2022, 5866 + 365},     // a year later
  };
  for (const row& r : rows) {
    EXPECT_EQ(u_core_build::build_number_for(r.month, r.day, r.year), r.expected)
        << r.year << "-" << r.month << "-" << r.day;
  }
}

TEST(build_info, build_number_is_from_a_recent_date) { EXPECT_GT(build_number(), 5866); }

TEST(build_info, clamp_ternary_bool_table) {
  const unsigned in[] = {0, 1, 2, 3, 255, 0xFFFFFFFFu};
  const unsigned out[] = {0, 1, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(clamp_ternary_bool(in[i]), out[i]);
}

TEST(build_info, sse2_on_x86_64) {
#if defined(__x86_64__)
  EXPECT_EQ(is_sse2_supported(), 1);
#else
  EXPECT_EQ(is_sse2_supported(), 0);
#endif
}
