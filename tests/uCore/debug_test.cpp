#include "uCore/debug/debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "uCore/log/log.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// A device that writes its name to stderr when the process is about to stop.
struct device {
  const char* name;
  void restore() { std::fprintf(stderr, "restored %s\n", name); }
};

device screen{"screen"};
device pad{"pad"};
device audio{"audio"};

// Run in the child: the stop report reaches stderr through the log's stderr sink.
void report_to_stderr() { log_add_callback(&flusher); }

class debug_death : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(debug_death, fail_without_messages_uses_the_long_stop_form) {
  EXPECT_EXIT(
      {
        report_to_stderr();
        debug::fail("x > 0", "engine.cpp", "tick", 42);
      },
      ExitedWithCode(debug::failure_exit_status),
      HasSubstr("! [STOP] level '' file 'engine.cpp', function 'tick', line 42.\n"
                "***Reason***: *** Assertion failed ***\n"
                "Expression: x > 0\n"));
}

TEST_F(debug_death, fail_with_two_messages_puts_each_on_its_own_line) {
  EXPECT_EXIT(
      {
        report_to_stderr();
        std::strcpy(g_levelname, "zorq\\007");
        debug::fail("count < 16", "first message", "second message", "pool.cpp", "create", 7);
      },
      ExitedWithCode(debug::failure_exit_status),
      HasSubstr("! [STOP] level 'zorq\\007' file 'pool.cpp', function 'create', line 7.\n"
                "***Reason***: *** Assertion failed ***\n"
                "Expression: count < 16\n"
                "first message\n"
                "second message\n"));
}

TEST_F(debug_death, error_reports_the_platform_call) {
  EXPECT_EXIT(
      {
        report_to_stderr();
        debug::error(5, "open(path)", "file.cpp", "open_file", 99);
      },
      ExitedWithCode(debug::failure_exit_status),
      // The empty error text makes an empty line, which the log keeps as a single blank.
      HasSubstr("! [STOP] level '' file 'file.cpp', function 'open_file', line 99.\n"
                "***Reason***: *** API-failure ***\n"
                " \n"
                "Expression: open(path)\n"));
}

TEST_F(debug_death, a_report_without_a_place_uses_the_short_stop_form) {
  EXPECT_EXIT(
      {
        report_to_stderr();
        debug::backend("device lost", nullptr, nullptr, 0);
      },
      ExitedWithCode(debug::failure_exit_status), HasSubstr("! [STOP] level ''.\n***Reason***: device lost\n"));
}

TEST_F(debug_death, before_break_callbacks_run_in_order_before_the_report) {
  EXPECT_EXIT(
      {
        report_to_stderr();
        debug::add_on_before_break_cb(debug::before_break_cb(&screen, &device::restore));
        debug::add_on_before_break_cb(debug::before_break_cb(&pad, &device::restore));
        debug::add_on_before_break_cb(debug::before_break_cb(&audio, &device::restore));
        debug::remove_on_before_break_cb(debug::before_break_cb(&screen, &device::restore));  // audio takes its place
        debug::remove_on_before_break_cb(debug::before_break_cb(&screen, &device::restore));  // absent: no change
        debug::fail("false", "main.cpp", "run", 1);
      },
      ExitedWithCode(debug::failure_exit_status),
      HasSubstr("restored audio\nrestored pad\n! [STOP] level '' file 'main.cpp', function 'run', line 1.\n"));
}

TEST_F(debug_death, a_callback_that_fails_still_ends_with_a_report) {
  struct failing {
    void restore() { debug::fail("restore()", "device.cpp", "restore", 3); }
  };
  EXPECT_EXIT(
      {
        static failing f;
        report_to_stderr();
        debug::add_on_before_break_cb(debug::before_break_cb(&f, &failing::restore));
        debug::fail("first", "main.cpp", "run", 1);
      },
      ExitedWithCode(debug::failure_exit_status), HasSubstr("Expression: restore()\n"));
}

TEST_F(debug_death, assertion_macro_names_the_place) {
  EXPECT_EXIT(
      {
        report_to_stderr();
        const int pools = 9;
        R_ASSERT2(pools <= 8, "too many pools");
      },
      ExitedWithCode(debug::failure_exit_status),
      HasSubstr(std::string("file '") + __FILE__ + "', function 'TestBody', line "));
}

TEST(debug, stop_report_forms) {
  struct row {
    const char *level, *reason, *file, *function;
    int line;
    const char* expected;
  };
  const row rows[] = {
      {"", "why", "a.cpp", "f", 3, "! [STOP] level '' file 'a.cpp', function 'f', line 3.\n***Reason***: why"},
      {"zorq\\000", "why", "a.cpp", "f", 3,
       "! [STOP] level 'zorq\\000' file 'a.cpp', function 'f', line 3.\n***Reason***: why"},
      {"", "why", nullptr, "f", 3, "! [STOP] level ''.\n***Reason***: why"},
      {"", "why", "a.cpp", nullptr, 3, "! [STOP] level ''.\n***Reason***: why"},
      {"", "why", "a.cpp", "f", 0, "! [STOP] level ''.\n***Reason***: why"},
      {nullptr, nullptr, nullptr, nullptr, 0, "! [STOP] level ''.\n***Reason***: "},
  };
  for (const row& r : rows) {
    char out[debug::stop_size];
    EXPECT_STREQ(debug::format_stop(out, r.level, r.reason, r.file, r.function, r.line), r.expected);
  }
  const std::string long_reason(10000, 'r');
  char out[debug::stop_size];
  EXPECT_EQ(std::strlen(debug::format_stop(out, "", long_reason.c_str(), "a.cpp", "f", 1)), 4095u);
}

TEST(debug, error_text_is_empty_on_this_platform) { EXPECT_TRUE(debug::error2string(-1).empty()); }

}  // namespace
