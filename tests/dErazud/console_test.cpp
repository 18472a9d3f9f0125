#include "dErazud/console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/console/console_vars.h"

namespace {

using uconsole::cf_enabled;
using uconsole::cf_lower_args;
using uconsole::cf_no_args;

// A command that records every call.
struct recorder : uconsole::command {
  recorder(const char* name_, uint8_t flags_) : command(name_, flags_) {}
  void execute(const char* args) override {
    calls.emplace_back(args);
    if (hook) hook(args);
  }
  void status(uconsole::status_text& out) override {
    ++status_calls;
    command::status(out);
  }
  void reset() {
    calls.clear();
    status_calls = 0;
  }
  std::vector<std::string> calls;
  int status_calls = 0;
  std::function<void(const char*)> hook;
};

// A console of its own for each test; the process-wide one is left to the code that registers statically.
class console_fixture : public ::testing::Test {
 protected:
  std::unique_ptr<uconsole::server_impl> con = std::make_unique<uconsole::server_impl>();
};

std::string history_text(const uconsole::server::history_t& history) {
  std::string joined;
  for (const str_shared& entry : history) joined += std::string(entry.c_str()) + "|";
  return joined;
}

// Registered before main runs.
uconsole::c_int g_static_int("t_static_int", 7, 0, 10);

}  // namespace

TEST_F(console_fixture, texts_reach_the_named_command_with_their_arguments) {
  recorder plain("t_map", cf_enabled);
  recorder lower("t_low", cf_enabled | cf_lower_args);
  recorder runs("t_run", cf_enabled | cf_no_args);
  recorder off("t_off", cf_no_args);  // not enabled
  recorder* all[] = {&plain, &lower, &runs, &off};
  for (recorder* r : all) con->command_add(r);

  struct row {
    const char* text;
    recorder* called;  // null: no command runs
    const char* args;
    int status_calls;  // of t_map: a bare name computes the status
  };
  const row rows[] = {
      {"t_map  level_a ; more words", &plain, "level_a", 0},
      {"t_map\tlevel_a\nnext", &plain, "level_a next", 0},
      {" t_map   a   b  ", &plain, "a b", 0},
      {"t_map a\r", &plain, "a", 0},
      {"t_map MiXeD", &plain, "MiXeD", 0},
      {"t_map \xff\x01z", &plain, "\xff\x01z", 0},
      {"t_map %s%n", &plain, "%s%n", 0},
      {"; t_map level_a", nullptr, "", 0},
      {"   ", nullptr, "", 0},
      {"", nullptr, "", 0},
      {"\t\n", nullptr, "", 0},
      {"T_MAP a", nullptr, "", 0},
      {"unknown a", nullptr, "", 0},
      {"t_off a", nullptr, "", 0},
      {"t_off", nullptr, "", 0},
      {"t_low MiXeD Case", &lower, "mixed case", 0},
      {"t_run", &runs, "", 0},
      {"t_run   ;x", &runs, "", 0},
      {"t_map", nullptr, "", 1},
      {"t_map ;level_a", nullptr, "", 1},
  };
  for (const row& r : rows) {
    for (recorder* c : all) c->reset();
    con->execute_text(r.text);
    for (recorder* c : all) {
      if (c == r.called) {
        ASSERT_EQ(c->calls.size(), 1u) << r.text;
        EXPECT_EQ(c->calls[0], r.args) << r.text;
      } else {
        EXPECT_TRUE(c->calls.empty()) << r.text << " ran " << c->name;
      }
    }
    EXPECT_EQ(plain.status_calls, r.status_calls) << r.text;
  }

  plain.reset();
  con->execute("%s %d", "t_map", 5);
  EXPECT_EQ(plain.calls, std::vector<std::string>{"5"});
}

TEST_F(console_fixture, a_command_may_execute_text) {
  recorder outer("t_outer", cf_enabled);
  recorder inner("t_inner", cf_enabled);
  con->command_add(&outer);
  con->command_add(&inner);
  outer.hook = [&](const char* args) { con->execute("t_inner %s", args); };
  con->execute_text("t_outer x");
  EXPECT_EQ(inner.calls, std::vector<std::string>{"x"});
}

TEST_F(console_fixture, texts_are_cut_at_the_formatting_limits) {
  recorder rec("t_map", cf_enabled);
  con->command_add(&rec);
  enum way { now, deferred, deferred2, typed };
  struct row {
    way how;
    size_t total;  // characters of the whole text
    size_t kept;   // characters the interpreter sees
  };
  const row rows[] = {
      {now, 4094, 4094},     {now, 4095, 4094},      {now, 10000, 4094},  {deferred, 510, 510}, {deferred, 511, 510},
      {deferred, 5000, 510}, {deferred2, 5000, 510}, {typed, 4094, 4094}, {typed, 4095, 4094},  {typed, 10000, 4094},
  };
  for (const row& r : rows) {
    rec.reset();
    const std::string text = "t_map " + std::string(r.total - 6, 'a');
    switch (r.how) {
      case now:
        con->execute_text(text.c_str());
        break;
      case deferred:
        con->execute_deferred_text(text.c_str());
        break;
      case deferred2:
        con->execute_deferred2_text(text.c_str());
        break;
      case typed:
        con->execute_user(text.c_str());
        break;
    }
    con->execute_commit();
    ASSERT_EQ(rec.calls.size(), 1u) << r.total;
    EXPECT_EQ(rec.calls[0], std::string(r.kept - 6, 'a')) << r.how << " " << r.total;
  }
}

TEST_F(console_fixture, deferred_text_runs_at_the_commit_and_deferred2_at_the_next) {
  recorder first("t_first", cf_enabled | cf_no_args);
  recorder same("t_same", cf_enabled | cf_no_args);
  recorder next("t_next", cf_enabled | cf_no_args);
  recorder order("t_order", cf_enabled);
  for (recorder* r : {&first, &same, &next, &order}) con->command_add(r);
  first.hook = [&](const char*) {
    con->execute_deferred2_text("t_next");
    con->execute_deferred_text("t_same");
  };

  con->execute_deferred_text("t_first");
  EXPECT_TRUE(first.calls.empty()) << "deferred text waits for the commit";
  con->execute_commit();
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(same.calls.size(), 1u) << "queued while the commit runs: same commit";
  EXPECT_TRUE(next.calls.empty()) << "queued with deferred2 while the commit runs: next commit";
  con->execute_commit();
  EXPECT_EQ(next.calls.size(), 1u);
  EXPECT_EQ(same.calls.size(), 1u);
  con->execute_commit();
  EXPECT_EQ(next.calls.size(), 1u);

  // Between commits, the next-frame queue joins behind the pending texts.
  con->execute_deferred_text("t_order 1");
  con->execute_deferred2_text("t_order 2");
  con->execute_deferred_text("t_order 3");
  con->execute_deferred("t_order %d", 4);
  con->execute_deferred_text("");
  con->execute_commit();
  EXPECT_EQ(order.calls, (std::vector<std::string>{"1", "3", "4", "2"}));
}

TEST_F(console_fixture, typed_text_is_recorded_once_and_browsed) {
  recorder rec("t_typed", cf_enabled | cf_no_args);
  con->command_add(&rec);
  // Steps: "u:<text>" typed, "o" older, "n" newer, "r:<a,b,...>" the history replaced.
  struct row {
    std::vector<std::string> steps;
    const char* history;
    uint32_t position;
    const char* last_selected;  // what the last browse step returned (also left in the input line)
  };
  const row rows[] = {
      {{"u:a", "u:a"}, "a|", 0, ""},
      {{"u:a", "u:b", "u:a"}, "a|b|a|", 0, ""},
      {{"u:", "u:a"}, "a|", 0, ""},
      {{"u:a", "u:b", "u:c", "o"}, "a|b|c|", 1, "c"},
      {{"u:a", "u:b", "u:c", "o", "o", "o", "o"}, "a|b|c|", 3, "a"},
      {{"u:a", "u:b", "u:c", "o", "o", "n"}, "a|b|c|", 1, "c"},
      {{"u:a", "u:b", "u:c", "o", "n"}, "a|b|c|", 0, ""},
      {{"u:a", "n"}, "a|", 0, ""},
      {{"o"}, "", 0, ""},
      {{"u:a", "u:b", "u:c", "o", "u:c"}, "a|b|c|", 0, "c"},
      {{"u:a", "u:b", "u:c", "o", "o", "u:b"}, "a|b|c|b|", 2, "b"},
      {{"u:a", "u:b", "u:c", "o", "o", "u:z"}, "a|b|c|z|", 0, "b"},
      {{"u:a", "u:b", "o", "o", "r:x"}, "x|", 0, "a"},
      {{"u:a", "u:b", "o", "o", "r:x", "o"}, "x|", 1, "x"},
  };
  for (const row& r : rows) {
    con = std::make_unique<uconsole::server_impl>();
    con->command_add(&rec);
    std::string selected;
    for (const std::string& step : r.steps) {
      if (step.rfind("u:", 0) == 0) {
        con->execute_user(step.c_str() + 2);
      } else if (step == "o" || step == "n") {
        selected = con->select_command(step == "o").c_str();
      } else if (step.rfind("r:", 0) == 0) {
        uconsole::server::history_t replacement;
        replacement.push_back(str_shared(step.c_str() + 2));
        con->user_log(replacement);
      }
    }
    const std::string where = std::string("steps ending ") + r.steps.back() + " history " + r.history;
    EXPECT_EQ(history_text(con->user_log()), r.history) << where;
    EXPECT_EQ(con->history_position(), r.position) << where;
    EXPECT_EQ(selected, r.last_selected) << where;
    if (*r.last_selected) {
      EXPECT_STREQ(con->input_line(), r.last_selected) << where;
    }
  }

  con = std::make_unique<uconsole::server_impl>();
  con->command_add(&rec);
  rec.reset();
  con->execute_user("t_typed one");
  con->execute_user("t_typed one");
  con->execute_user(nullptr);
  EXPECT_TRUE(rec.calls.empty()) << "typed text runs at the commit";
  con->execute_commit();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"one", "one"}));
}

TEST_F(console_fixture, a_second_command_under_a_name_replaces_the_first) {
  recorder a("t_same", cf_enabled);
  recorder b("t_same", cf_enabled);
  recorder other("t_other", cf_enabled);
  con->command_add(&a);
  con->command_add(&other);
  con->command_add(&b);
  EXPECT_EQ(con->command_count(), 2u);
  EXPECT_EQ(con->command_find("t_same"), &b);
  con->execute_text("t_same x");
  EXPECT_TRUE(a.calls.empty());
  EXPECT_EQ(b.calls.size(), 1u);

  con->command_remove(&a);  // the entry goes, whichever command it holds
  EXPECT_EQ(con->command_find("t_same"), nullptr);
  EXPECT_EQ(con->command_find("t_other"), &other);
  con->command_remove(&a);
  con->command_remove(nullptr);
  EXPECT_EQ(con->command_count(), 1u);
  EXPECT_EQ(con->command_find(nullptr), nullptr);
}

TEST(console_registry, destroying_either_command_of_a_name_unregisters_it) {
  auto a = std::make_unique<recorder>("t_reg_pair", cf_enabled);
  auto b = std::make_unique<recorder>("t_reg_pair", cf_enabled);
  console()->command_add(a.get());
  console()->command_add(b.get());
  EXPECT_EQ(console()->command_find("t_reg_pair"), b.get());
  a.reset();
  EXPECT_EQ(console()->command_find("t_reg_pair"), nullptr);
}

TEST(console_registry, registry_matches_a_map_on_random_operations) {
  uconsole::server_impl con;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("c" + std::to_string(i * 7919 % 1000));
  std::vector<std::unique_ptr<recorder>> commands;
  for (const std::string& n : names) commands.push_back(std::make_unique<recorder>(n.c_str(), cf_enabled));

  std::map<std::string, uconsole::command*> reference;
  std::mt19937 rng(20240601);
  for (int step = 0; step < 5000; ++step) {
    recorder* c = commands[rng() % commands.size()].get();
    if (rng() % 3) {
      con.command_add(c);
      reference[c->name] = c;
    } else {
      con.command_remove(c);
      reference.erase(c->name);
    }
  }
  ASSERT_EQ(con.command_count(), reference.size());
  for (const auto& [name, cmd] : reference) EXPECT_EQ(con.command_find(name.c_str()), cmd) << name;

  std::vector<uconsole::command*> walked;
  struct walker {
    std::vector<uconsole::command*>* out;
    void visit(uconsole::command* c) { out->push_back(c); }
  } w{&walked};
  con.enumerate(fastdelegate::MakeDelegate(&w, &walker::visit));
  std::vector<uconsole::command*> expected;
  for (const auto& [name, cmd] : reference) expected.push_back(cmd);
  EXPECT_EQ(walked, expected);
}

TEST(console_registry, enumerate_survives_removal_by_the_visitor) {
  uconsole::server_impl con;
  recorder a("t_a", cf_enabled), b("t_b", cf_enabled), c("t_c", cf_enabled);
  for (recorder* r : {&a, &b, &c}) con.command_add(r);
  struct remover {
    uconsole::server_impl* con;
    int visits = 0;
    void visit(uconsole::command* cmd) {
      ++visits;
      con->command_remove(cmd);
    }
  } r{&con};
  con.enumerate(fastdelegate::MakeDelegate(&r, &remover::visit));
  EXPECT_GE(r.visits, 1);
  EXPECT_LE(r.visits, 3);
}

TEST_F(console_fixture, lookups_by_name) {
  int number = 4;
  float real = 2.5f;
  bool flag = true;
  uconsole::cmd_integer i("t_int", &number, 0, 10, cf_enabled);
  uconsole::cmd_float f("t_float", &real, 0.0f, 10.0f, cf_enabled);
  uconsole::cmd_bool b("t_bool", &flag, cf_enabled);
  for (uconsole::command* c : std::initializer_list<uconsole::command*>{&i, &f, &b}) con->command_add(c);

  EXPECT_STREQ(con->get_token("t_int"), "4");
  EXPECT_STREQ(con->get_string("t_bool"), "on");
  EXPECT_EQ(con->get_token("t_none"), nullptr);
  EXPECT_EQ(con->get_float("t_float"), &f);
  EXPECT_EQ(con->get_integer("t_int"), &i);
  EXPECT_EQ(con->get_integer("t_none"), nullptr);
  EXPECT_EQ(con->get_float_value("t_float"), 2.5f);
  EXPECT_EQ(con->get_integer_value("t_int"), 4);
  EXPECT_EQ(con->get_float_value("t_int"), 0.0f) << "not a float variable";
  EXPECT_EQ(con->get_integer_value("t_bool"), 0) << "not an integer variable";
  EXPECT_EQ(con->get_integer_value("t_none"), 0);
}

TEST(console_registry, static_initialisers_register_with_the_console) {
  ASSERT_EQ(console()->command_find("t_static_int"), &g_static_int);
  console()->execute_text("t_static_int 9");
  EXPECT_EQ(g_static_int.get_value(), 9);
  console()->execute_text("t_static_int 11");
  EXPECT_EQ(g_static_int.get_value(), 9);
  console()->execute_text("t_static_int 7");
}

TEST(console_registry, flags_keep_only_the_kind_bits) {
  recorder r("t_flags", 0xFF);
  EXPECT_EQ(r.flags, 0x1F);
  uconsole::status_text text;
  r.info(text);
  EXPECT_STREQ(text, "no arguments");
  r.status(text);
  EXPECT_STREQ(text, "");
}

TEST(console_registry_death, commands_outliving_the_console_unregister_nothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* doomed = new uconsole::c_int("t_doomed", 1, 0, 5);
        uconsole::destroy();
        delete doomed;  // must not make a new console
        const bool rebuilt = uconsole::existing_console() != nullptr;
        const bool fresh =
            console()->command_find("t_doomed") == nullptr && console()->command_find("t_static_int") == nullptr;
        uconsole::destroy();
        uconsole::destroy();
        std::exit(!rebuilt && fresh ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(console_threads, texts_from_many_threads_all_run) {
  uconsole::server_impl con;
  std::atomic<int> ran{0};
  struct counter : uconsole::command {
    std::atomic<int>* ran;
    counter(std::atomic<int>* r) : command("t_count", cf_enabled | cf_no_args), ran(r) {}
    void execute(const char*) override { ran->fetch_add(1, std::memory_order_relaxed); }
  } count(&ran);
  int shared_value = 0;
  uconsole::cmd_integer variable("t_shared", &shared_value, 0, 1000, cf_enabled);
  con.command_add(&count);
  con.command_add(&variable);

  constexpr int threads = 4;
  constexpr int per_thread = 500;
  std::latch start(threads + 1);
  std::atomic<int> finished{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < per_thread; ++i) {
        con.execute_deferred_text("t_count");
        con.execute_deferred2("t_count");
        con.execute_text("t_count");
        con.execute("t_shared %d", i);
        if (i % 50 == 0) con.execute_user(t % 2 ? "t_count" : "t_count ;typed");
        (void)con.select_command(true);
      }
      finished.fetch_add(1);
    });
  start.arrive_and_wait();
  int observed = 0;
  while (finished.load() < threads) {
    con.execute_commit();
    observed = std::max(observed, variable.get_value());
  }
  for (std::thread& th : pool) th.join();
  con.execute_commit();
  con.execute_commit();
  EXPECT_EQ(ran.load(), threads * per_thread * 3 + threads * (per_thread / 50));
  EXPECT_LE(observed, per_thread - 1);
}
