#include "uCore/log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lines seen by the sinks of a test, tagged by sink; touched only by the test's own thread.
std::vector<std::string> g_seen;

void sink_a(const char* text) { g_seen.push_back(std::string("a:") + text); }
void sink_b(const char* text) { g_seen.push_back(std::string("b:") + text); }
void sink_c(const char* text) { g_seen.push_back(std::string("c:") + text); }

class log_fixture : public ::testing::Test {
 protected:
  void SetUp() override { g_seen.clear(); }
  void TearDown() override {
    log_rem_callback(&sink_a);
    log_rem_callback(&sink_b);
    log_rem_callback(&sink_c);
  }

  // The newest n lines of the history, oldest first.
  static std::vector<std::string> newest(size_t n) {
    log_lock();
    const u_vector32<str_shared>& history = log_file();
    std::vector<std::string> lines;
    for (size_t i = history.size() > n ? history.size() - n : 0; i < history.size(); ++i)
      lines.emplace_back(history[i].c_str() ? history[i].c_str() : "<null>");
    log_unlock();
    return lines;
  }

  // What sink a saw, without its tag.
  static std::vector<std::string> seen_by_a() {
    std::vector<std::string> lines;
    for (const std::string& s : g_seen)
      if (s.rfind("a:", 0) == 0) lines.push_back(s.substr(2));
    return lines;
  }
};

TEST_F(log_fixture, a_repeated_line_is_kept_once_but_every_sink_sees_it) {
  add_one("log_test marker");
  log_add_callback(&sink_a);
  log_add_callback(&sink_b);
  for (const char* line : {"log_test a", "log_test a", "log_test b", "log_test a"}) add_one(line);

  EXPECT_EQ(newest(4), (std::vector<std::string>{"log_test marker", "log_test a", "log_test b", "log_test a"}));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a:log_test a", "b:log_test a", "a:log_test a", "b:log_test a",
                                              "a:log_test b", "b:log_test b", "a:log_test a", "b:log_test a"}));
}

TEST_F(log_fixture, history_keeps_the_last_256_lines_oldest_first) {
  for (int i = 0; i < 300; ++i) add_one(("log_test history " + std::to_string(i)).c_str());
  const std::vector<std::string> lines = newest(1000);
  ASSERT_EQ(lines.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lines[i], "log_test history " + std::to_string(i + 44));
}

TEST_F(log_fixture, slog_cuts_text_into_lines) {
  struct row {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string long_x(5000, 'x');
  const std::string exact(slog_line_max, 'y');
  const row rows[] = {
      {long_x, {std::string(4074, 'x'), std::string(926, 'x')}},
      {"x\r\ny\n", {"x", "y", ""}},
      {"\n\n", {" ", " ", ""}},
      {"\r\r\n", {" ", " ", ""}},
      {"a\rb", {"a", "b"}},
      {"one line", {"one line"}},
      {"", {""}},
      {exact, {exact, ""}},
      {exact + "z", {exact, "z"}},
  };
  log_add_callback(&sink_a);
  for (const row& r : rows) {
    g_seen.clear();
    slog(r.text.c_str());
    EXPECT_EQ(seen_by_a(), r.lines) << "text of " << r.text.size() << " characters: " << r.text.substr(0, 16);
  }
}

TEST_F(log_fixture, slog_flush_adds_the_buffer_and_empties_it) {
  log_add_callback(&sink_a);
  char buffer[16] = "abcdef";
  uint32_t length = 3;
  slog_flush(buffer, length);
  EXPECT_EQ(length, 0u);
  slog_flush(buffer, length);
  EXPECT_EQ(seen_by_a(), (std::vector<std::string>{"abc", " "}));
}

TEST_F(log_fixture, removing_sinks_keeps_the_order_of_the_others) {
  log_add_callback(&sink_a);
  log_add_callback(&sink_b);
  log_rem_callback(&sink_c);  // never added: nothing changes
  add_one("log_test one");
  log_add_callback(&sink_c);
  log_rem_callback(&sink_a);
  add_one("log_test two");
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a:log_test one", "b:log_test one", "b:log_test two",
                                              "c:log_test two"}));
}

TEST_F(log_fixture, a_sink_may_log_itself) {
  static auto echo = [](const char* text) {
    if (std::strcmp(text, "log_test echo") == 0) add_one("log_test echoed");
  };
  log_add_callback(echo);
  add_one("log_test echo");
  log_rem_callback(echo);
  EXPECT_EQ(newest(2), (std::vector<std::string>{"log_test echo", "log_test echoed"}));
}

TEST(log, file_name_from_the_command_line) {
  struct row {
    std::string command_line, expected;
  };
  const std::string long_path(300, 'p');
  const row rows[] = {
      {"/bin/game ", "logs/kovexfendra_user.log"},
      {"/bin/game -logpath /tmp/mine.log -x ", "/tmp/mine.log"},
      {"/bin/game -logpath ", "logs/kovexfendra_user.log"},  // no word: the default name
      {"/bin/game -logpath " + long_path + " ", long_path.substr(0, 259)},
  };
  for (const row& r : rows) {
    char out[logger::file_name_size];
    std::memset(out, '#', sizeof(out));
    EXPECT_EQ(std::string(log_file_name_for(r.command_line.c_str(), "kovexfendra", "user", out, sizeof(out))),
              r.expected)
        << r.command_line;
  }
}

// Sinks come and go while other threads log: every line still reaches the sink that stays registered.
std::atomic<int> g_steady_count{0};  // lines seen by steady_sink
void steady_sink(const char*) { g_steady_count.fetch_add(1, std::memory_order_relaxed); }
void passing_sink(const char*) {}

TEST(log, sinks_may_change_while_other_threads_log) {
  g_steady_count = 0;
  log_add_callback(&steady_sink);
  constexpr int threads = 4, lines = 2000;
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    while (!stop.load()) {
      for (int i = 0; i < 20; ++i) log_add_callback(&passing_sink);
      for (int i = 0; i < 20; ++i) log_rem_callback(&passing_sink);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < lines; ++i)
        add_one(("log_test thread " + std::to_string(t) + " " + std::to_string(i)).c_str());
    });
  for (std::thread& w : writers) w.join();
  stop = true;
  changer.join();
  log_rem_callback(&steady_sink);
  EXPECT_EQ(g_steady_count.load(), threads * lines);
}

}  // namespace
