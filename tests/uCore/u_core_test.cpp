#include "uCore/core/u_core.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "uCore/core/build_info.h"
#include "uCore/core/command_line.h"
#include "uCore/log/log.h"
#include "uCore/random/urandom.h"
#include "uCore/vfs/package_registry.h"

namespace {

std::string compose(const std::vector<std::string>& arguments) {
  std::vector<const char*> args;
  for (const std::string& a : arguments) args.push_back(a.c_str());
  char out[u_command_line::max_length + 1];
  std::memset(out, '#', sizeof(out));
  const size_t length = u_command_line::compose(out, sizeof(out), args.data(), args.size());
  EXPECT_EQ(length, std::strlen(out));
  return out;
}

TEST(command_line, rules) {
  struct row {
    std::vector<std::string> args;
    std::string expected;
  };
  const row rows[] = {
      {{}, ""},
      {{"/opt/Game/KovexFendra"}, "/opt/game/kovexfendra "},
      {{"/bin/game", "-LogFlush", "-Map", "Zorq\\007"}, "/bin/game -logflush -map zorq\\007 "},
      {{"/bin/game", "-a", "-psn_0_12345", "-b"}, "/bin/game -a -b "},
      {{"/bin/game", "-NSDocumentRevisionsDebugMode", "YES", "-x"}, "/bin/game yes -x "},
      {{"/bin/game", "x-NSy", "-ns"}, "/bin/game -ns "},  // only the exact spellings are the system's
      {{"/bin/game", "-benchmark"}, "/bin/game -benchmark  -bench_runs 2"},
      {{"/bin/game", "-Benchmark", "-output_file", "out.txt"},
       "/bin/game -benchmark -output_file out.txt  -bench_runs 2"},
      {{"/bin/game", "-benchmark", "-bench_runs", "5"}, "/bin/game -benchmark -bench_runs 5 "},
      {{"/bin/game", "-bench_runs", "3"}, "/bin/game -bench_runs 3 "},
      {{"/bin/game", "", "-x"}, "/bin/game  -x "},
  };
  for (const row& r : rows) EXPECT_EQ(compose(r.args), r.expected) << r.expected;
}

TEST(command_line, a_long_line_is_cut_at_an_argument_boundary) {
  const std::string word(1000, 'w');
  const std::string line = compose({"/bin/game", word, word, word, word, "-tail", std::string(80, 'x'), "-end"});
  // The path and four words take 4,014 characters; "-tail " still fits, the word of 80 does not and ends the line.
  EXPECT_EQ(line.size(), 4020u);
  EXPECT_TRUE(line == "/bin/game " + word + " " + word + " " + word + " " + word + " -tail ");
  EXPECT_EQ(line.find("-end"), std::string::npos);

  const std::string full = compose({"/bin/game", word, word, word, word, std::string(81, 'x')});  // 4,014 + 82 > 4,095
  EXPECT_EQ(full.size(), 4014u);
  EXPECT_EQ(compose({"/bin/game", word, word, word, word, std::string(80, 'x')}).size(), 4095u);  // exactly full
  EXPECT_EQ(compose({"/bin/game", std::string(5000, 'x'), "-a"}), "/bin/game ");
}

TEST(command_line, the_benchmark_runs_still_fit_in_a_full_line) {
  const std::string word(1000, 'w');
  const std::string filler(60, 'f');  // path + benchmark + 4 words + filler = 4,083: no room for " -bench_runs 2"
  const std::string line = compose({"/bin/game", "-benchmark", word, word, word, word, filler});
  EXPECT_LE(line.size(), u_command_line::max_length);
  EXPECT_EQ(line.substr(line.size() - 14), " -bench_runs 2");
  EXPECT_EQ(line.find(filler), std::string::npos);
  EXPECT_EQ(line.rfind("/bin/game -benchmark ", 0), 0u);
}

TEST(command_line, option_words) {
  struct row {
    std::string line, option, expected;
    size_t size;
  };
  const row rows[] = {
      {"/bin/game -build_key zudivi -x ", "-build_key ", "zudivi", 1024},
      {"/bin/game -build_key    zorq ", "-build_key ", "zorq", 1024},
      {"/bin/game -build_key ", "-build_key ", "", 1024},
      {"/bin/game ", "-build_key ", "", 1024},
      {"/bin/game -build_key \tzudivi\t ", "-build_key ", "zudivi", 1024},
      {"/bin/game -build_key " + std::string(2000, 'k') + " ", "-build_key ", std::string(1023, 'k'), 1024},
  };
  for (const row& r : rows) {
    std::vector<char> out(r.size, '#');
    EXPECT_EQ(std::string(u_command_line::option_word(r.line.c_str(), r.option.c_str(), out.data(), out.size())),
              r.expected)
        << r.line.substr(0, 40);
  }
}

TEST(command_line, edition_key_and_menu_level) {
  struct row {
    std::string line, key, menu_level;
  };
  const row rows[] = {
      {"/bin/game ", "zorq", "zorq\\000"},
      {"/bin/game -build_key zorq ", "zorq", "zorq\\000"},
      {"/bin/game -build_key zudivi ", "zudivi", "zudivi\\menu"},
      {"/bin/game -build_key zudivix ", "zorq", "zorq\\000"},
      {"/bin/game -build_key other ", "zorq", "zorq\\000"},
      {"/bin/game -build_key ", "zorq", "zorq\\000"},
      {"/bin/game -build_key zudivi" + std::string(2000, 'z') + " ", "zorq", "zorq\\000"},
  };
  for (const row& r : rows) {
    const char* key = u_core_detail::edition_key_for(r.line.c_str());
    EXPECT_EQ(std::string(key), r.key) << r.line.substr(0, 40);
    char path[64];
    EXPECT_EQ(std::string(u_core_detail::menu_level_for(key, path, sizeof(path))), r.menu_level);
  }
}

TEST(command_line, split_arguments_at_their_zeros) {
  struct row {
    const char* name;
    std::string bytes;  // as the OS keeps them; a zero follows them in memory
    std::vector<std::string> args;
  };
  const row rows[] = {
      {"none", std::string(), {}},
      {"one", std::string("/bin/kf\0", 8), {"/bin/kf"}},
      {"several", std::string("/bin/kf\0-map\0a b\0", 16), {"/bin/kf", "-map", "a b"}},
      {"empty_argument", std::string("/bin/kf\0\0-x\0", 12), {"/bin/kf", "", "-x"}},
      {"last_without_zero", std::string("/bin/kf\0-x", 10), {"/bin/kf", "-x"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string data = r.bytes;  // c_str() supplies the zero after the last byte
    EXPECT_EQ(u_command_line::split_arguments(data.c_str(), data.size(), nullptr, 0), r.args.size());
    const char* args[4] = {};
    const size_t n = u_command_line::split_arguments(data.c_str(), data.size(), args, 4);
    ASSERT_EQ(n, r.args.size());
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(std::string(args[i]), r.args[i]) << i;
    // A short list takes the first arguments and still counts them all.
    const char* first[1] = {};
    EXPECT_EQ(u_command_line::split_arguments(data.c_str(), data.size(), first, 1), r.args.size());
    if (!r.args.empty()) {
      EXPECT_EQ(std::string(first[0]), r.args[0]);
    }
  }
}

TEST(command_line, read_from_this_process) {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(raw.empty());
  std::string program = raw.substr(0, raw.find('\0'));
  for (char& c : program)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  const u_command_line::process_arguments process;
  ASSERT_GE(process.count(), 1u);
  EXPECT_EQ(std::string(process.args()[0]), raw.substr(0, raw.find('\0')));

  const std::string line = u_core::params();
  EXPECT_EQ(line.rfind(program + " ", 0), 0u) << line;
  for (char c : line) EXPECT_FALSE(c >= 'A' && c <= 'Z') << line;
  EXPECT_EQ(u_core::params(), u_core::params());  // read once
}

TEST(platform, cpu_clock_from_cpuinfo) {
  struct row {
    const char* text;
    uint64_t hz;
  };
  const row rows[] = {
      {"processor\t: 0\nvendor_id\t: x\ncpu MHz\t\t: 2600.000\ncache size\t: 1 KB\n", 2600000000ull},
      {"cpu MHz\t\t: 3792.878\ncpu MHz\t\t: 100.0\n", 3792878000ull},
      {"processor\t: 0\nBogoMIPS\t: 50.00\n", 0},
      {"cpu MHz\t\t: fast\n", 0},
      {"cpu MHz", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const row& r : rows) EXPECT_EQ(u_platform_detail::cpu_hz_from_cpuinfo(r.text), r.hz);

  EXPECT_EQ(u_platform_detail::processor_flags(16), 6 | (16 << 5));
  EXPECT_EQ(u_platform_detail::processor_flags(1000), 6 | (255 << 5));
  EXPECT_EQ(u_platform_detail::processor_flags(-1), 6);
}

// Start-up and shutdown of the process-wide core. The first _initialize of the process fills the names, so the test
// brings the count back to 0 before it starts.
TEST(u_core, start_up_fills_the_core_and_later_calls_only_count) {
  while (u_core::_initialized() > 0) core._destroy(0, false);

  urandom::simple expected(urandom::game.state());
  for (int i = 0; i < 100000; ++i) expected.draw();

  core._initialize("KovexFendra_Test", "", 0, 1);
  EXPECT_EQ(u_core::_initialized(), 1);
  EXPECT_EQ(urandom::game.state(), expected.state());
  EXPECT_STREQ(core.application_name.c_str(), "kovexfendra_test");
  EXPECT_STREQ(core.user_name.c_str(), "user");
  EXPECT_STREQ(core.platform_name.c_str(), "linux");
  EXPECT_STREQ(core.platform_name_shared.c_str(), "linux");
  EXPECT_STREQ(core.version.c_str(), "0");
  EXPECT_STREQ(core.content_version.c_str(), "0");
  EXPECT_EQ(core.build, static_cast<uint32_t>(build_number()));
  EXPECT_STREQ(core.title, "Kovex Fendra");
  EXPECT_STREQ(core.edition_key.c_str(), "zorq");  // the test's command line has no -build_key
  EXPECT_STREQ(core.menu_level().c_str(), "zorq\\000");
  EXPECT_STREQ(_path_content_root, "@bundle/");
  EXPECT_STREQ(log_flush(0), "logs/kovexfendra_test_user.log");

  EXPECT_EQ(platform.started, 1u);
  EXPECT_EQ(platform.ticks_per_second, 1000000000ull);
  EXPECT_EQ(platform.ticks_per_ms, 1000000ull);
  EXPECT_EQ(platform.ticks_per_us, 1000ull);
  EXPECT_EQ(platform.flags & 0x1F, 6);
  EXPECT_EQ(platform.processor_count(), static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(platform.cpu_khz, platform.cpu_hz / 1000);
  EXPECT_EQ(platform.cpu_mhz, platform.cpu_hz / 1000000);
  EXPECT_GE(u_platform::tick_count(), platform.start_tick);

  // The empty registry: nothing is downloaded and no level has packages.
  EXPECT_TRUE(vfs::registry_exists());
  EXPECT_EQ(vfs::registry()->find("levels\\zorq\\level.bin", false), nullptr);
  EXPECT_FALSE(core.content_downloaded());
  uint8_t progress = 77;
  EXPECT_EQ(core.level_state(progress, str_shared("zorq\\000")), 255);
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(core.sound_state(progress, str_shared("en")), 255);
  EXPECT_FALSE(core.level_downloaded(str_shared("zorq\\000")));
  EXPECT_FALSE(core.sound_downloaded(str_shared("en")));

  for (int i = 0; i < 100000; ++i) expected.draw();
  core._initialize("Other", "", 0, 1);
  EXPECT_EQ(u_core::_initialized(), 2);
  EXPECT_EQ(urandom::game.state(), expected.state());
  EXPECT_STREQ(core.application_name.c_str(), "kovexfendra_test");
  EXPECT_STREQ(core.edition_key.c_str(), "zorq");

  core._destroy(0, false);
  EXPECT_EQ(u_core::_initialized(), 1);
  EXPECT_TRUE(vfs::registry_exists());
  core._destroy(0, false);
  EXPECT_EQ(u_core::_initialized(), 0);
  EXPECT_FALSE(vfs::registry_exists());
  EXPECT_FALSE(core.content_downloaded());
  core._destroy(0, false);  // unmatched: the count stays at 0
  EXPECT_EQ(u_core::_initialized(), 0);
}

TEST(u_core, information_lines) {
  u_vector32<str_shared> lines;
  core.get_dbg_log_info(0, false, &lines);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::string(lines[0].c_str()).rfind("core: build ", 0), 0u);
  bool has_root = false;
  for (size_t i = 0; i < lines.size(); ++i) has_root = has_root || std::strstr(lines[i].c_str(), "content root");
  EXPECT_TRUE(has_root);

  u_vector32<str_shared> brief;
  core.get_dbg_log_info(0, true, &brief);
  EXPECT_EQ(brief.size(), 1u);
  core.get_dbg_log_info(0, false, nullptr);  // without a list nothing is kept

  dbg_log_write(0, &brief, "%s", std::string(5000, 'l').c_str());
  ASSERT_EQ(brief.size(), 2u);
  EXPECT_EQ(brief[1].size(), 4095u);
}

TEST(u_core, level_revision_numbers) {
  u_core fresh;
  EXPECT_EQ(fresh.level_revision_number(0), -2);
  EXPECT_EQ(fresh.level_revision_number(1), -1);
  fresh.set_level_revisions(7, 3);
  EXPECT_EQ(fresh.level_revision_number(0), 7);
  EXPECT_EQ(fresh.level_revision_number(1), 3);
}

}  // namespace
