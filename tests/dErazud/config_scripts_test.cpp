// Configuration scripts in a temporary user folder: golden script text, loading variants, the user/profile split,
// the snapshot and config_reset, refused names, and writing through a temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dErazud/commands/standard_commands.h"
#include "dErazud/config/config_store.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/session/game_session.h"
#include "dErazud/session/save_data_manager.h"
#include "dErazud/system_ui/system_ui.h"
#include "engine_fixture.h"
#include "support/user_data_home.h"
#include "uCore/log/log.h"
#include "uCore/vfs/reader.h"
#include "dErazud/null_doubles.h"
#include "dErazud/isolated_registry.h"

namespace {

namespace fs = std::filesystem;
using engine_test::call_log;
using engine_test::recording_command;

// ---- test variables with a chosen destination ----

class int_var final : public uconsole::cmd_integer {
 public:
  int_var(const char* name, int v, int storage, uint8_t flags = 0x0D)
      : cmd_integer(name, &own, -1000, 1000, flags), own(v), storage_(storage) {
    console()->command_add(this);
  }
  int default_storage() const override { return storage_; }
  int own;

 private:
  int storage_;
};

class float_var final : public uconsole::cmd_float {
 public:
  float_var(const char* name, float v, uint8_t flags = 0x0D) : cmd_float(name, &own, -1000.0f, 1000.0f, flags), own(v) {
    console()->command_add(this);
  }
  float own;
};

class bool_var final : public uconsole::cmd_bool {
 public:
  bool_var(const char* name, bool v) : cmd_bool(name, &own, 0x0D), own(v) { console()->command_add(this); }
  bool own;
};

// Saved, but with nothing to say.
class empty_var final : public uconsole::command {
 public:
  explicit empty_var(const char* name) : command(name, 0x0D) { console()->command_add(this); }
  void execute(const char*) override {}
};

// Counts its runs: a script that begins with "loaded" counts its own load.
class counting_cmd final : public uconsole::command {
 public:
  explicit counting_cmd(const char* name) : command(name, uconsole::cf_enabled | uconsole::cf_no_args) {
    console()->command_add(this);
  }
  void execute(const char*) override { ++runs; }
  int runs = 0;
};

// A game object that only holds pending work.
class test_game final : public null_game {
 public:
  // everything else does nothing
};

// A save storage that records what is read and serves one text.
class recording_saves final : public save_data_manager {
 public:
  int check_file(const str_shared&, int&, str_shared*, long*) const override { return 0; }
  gtl::intrusive_ptr<vfs::ireader> read_file(const char* name, unsigned kind, const char* folder) override {
    reads.push_back(std::string(name) + "|" + std::to_string(kind) + "|" + (folder ? folder : "null"));
    return vfs::ireader::create(text.data(), static_cast<uint32_t>(text.size()));
  }
  bool folder(char*, size_t) const override { return false; }
  std::vector<std::string> reads;
  std::string text = "x 1\r\n";
};

std::mutex g_log_lock;  // guards g_log
std::vector<std::string> g_log;
void log_sink(const char* text) {
  std::lock_guard<std::mutex> guard(g_log_lock);
  g_log.push_back(text);
}

class ConfigScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other tests replace some of the standard commands with doubles, and a double that goes unregisters the name:
    // the table comes back as start-up registers it.
    cmd_register();
    ASSERT_TRUE(data_.made());

    service_existed_ = game_service::instance() != nullptr;
    game_service::create();
    game_service::instance()->set_user(nullptr, create_desktop_save_data_manager());
    ASSERT_TRUE(game_service::instance()->save_manager());

    uconsole::server_impl* con = console();
    old_user_ = con->user_config_name;
    old_profile_ = con->profile_config_name;
    std::snprintf(con->user_config_name, sizeof(con->user_config_name), "%s", "user.cfg");
    std::snprintf(con->profile_config_name, sizeof(con->profile_config_name), "%s", "profile.cfg");
    old_game_ = g_game;
    g_game = nullptr;
    {
      std::lock_guard<std::mutex> guard(g_log_lock);
      g_log.clear();
    }
    log_add_callback(&log_sink);
  }
  void TearDown() override {
    log_rem_callback(&log_sink);
    g_game = old_game_;
    uconsole::server_impl* con = console();
    std::snprintf(con->user_config_name, sizeof(con->user_config_name), "%s", old_user_.c_str());
    std::snprintf(con->profile_config_name, sizeof(con->profile_config_name), "%s", old_profile_.c_str());
    game_service::instance()->set_user(nullptr, nullptr);
    if (!service_existed_) game_service::destroy();
  }

  std::string path(const std::string& name) const { return data_.path(name); }
  std::string read(const std::string& name) const { return data_.read(name); }
  void write(const std::string& name, const std::string& bytes) const { data_.write(name, bytes); }
  static size_t log_lines_starting(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    size_t n = 0;
    for (const std::string& line : g_log) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  test_support::user_data_home data_{"cfg_scripts"};
  const std::string& home_ = data_.home.path;
  const std::string& folder_ = data_.folder;

 private:
  bool service_existed_ = false;
  std::string old_user_;
  std::string old_profile_;
  igame* old_game_ = nullptr;
};

const std::initializer_list<const char*> k_config_commands = {"config_save", "config_save_exit", "config_load",
                                                              "config_reset"};

TEST_F(ConfigScriptsTest, SaveWritesBothScriptsInNameOrder) {
  isolated_registry only(k_config_commands);
  int_var keys("z_keys", 3, 1);
  bool_var on("m_switch", true);
  float_var third("a_float", 0.3f);
  int_var profile("p_profile", 5, 2);
  int_var unsaved("n_unsaved", 4, 0, 0x0C);
  int_var negative("b_negative", -7, 0);
  empty_var empty("e_empty");

  console()->execute_text("config_save_exit");
  EXPECT_EQ(read("user.cfg"), "a_float 0.30000001\r\nb_negative -7\r\nm_switch on\r\nz_keys 3\r\n");
  EXPECT_EQ(read("profile.cfg"), "p_profile 5\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(path("user.cfg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path("user.cfg.tmp")));
  EXPECT_EQ(engine.storage.lock_count(), 0);
}

TEST_F(ConfigScriptsTest, SaveNamesTheFilesExactlyAsGiven) {
  isolated_registry only(k_config_commands);
  int_var user("u", 1, 0);
  int_var profile("p", 2, 2);
  console()->execute_text("config_save_exit   a    b");
  EXPECT_EQ(read("a"), "u 1\r\n");
  EXPECT_EQ(read("b"), "p 2\r\n");
  EXPECT_FALSE(fs::exists(path("user.cfg")));
  EXPECT_FALSE(fs::exists(path("a.cfg")));
  console()->execute_text("config_save_exit mine.txt");
  EXPECT_EQ(read("mine.txt"), "u 1\r\n");
  EXPECT_EQ(read("profile.cfg"), "p 2\r\n");
}

TEST_F(ConfigScriptsTest, QueuedSaveWaitsForTheGamesPendingWork) {
  isolated_registry only(k_config_commands);
  int_var user("u", 1, 0);
  int_var profile("p", 2, 2);
  test_game game;
  g_game = &game;
  console()->execute_text("config_save");
  EXPECT_FALSE(fs::exists(path("user.cfg")));
  EXPECT_EQ(engine.storage.lock_count(), 2);
  user.own = 7;
  console()->execute_text("config_save");  // replaces the two waiting items
  EXPECT_EQ(engine.storage.lock_count(), 2);
  game.process_pending_wi();
  EXPECT_EQ(read("user.cfg"), "u 7\r\n");
  EXPECT_EQ(read("profile.cfg"), "p 2\r\n");
  EXPECT_EQ(engine.storage.lock_count(), 0);
  g_game = nullptr;
}

TEST_F(ConfigScriptsTest, NothingIsSavedWhileTheStorageCannotTakeIt) {
  isolated_registry only(k_config_commands);
  int_var user("u", 1, 0);
  struct row {
    const char* what;
    bool ready;
    bool profile_loading;
    bool manager;
  };
  const row rows[] = {{"not ready", false, false, true},
                      {"profile loading", true, true, true},
                      {"no storage", true, false, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    write("user.cfg", "old\r\n");
    test_game game;
    game.profile_loading.store(r.profile_loading ? 1 : 0);
    g_game = &game;
    gtl::intrusive_ptr<save_data_manager> saves = r.manager ? create_desktop_save_data_manager() : nullptr;
    if (saves) saves->ready.store(r.ready ? 1 : 0);
    game_service::instance()->set_user(nullptr, saves);
    console()->execute_text("config_save_exit");
    EXPECT_EQ(read("user.cfg"), "old\r\n");
    g_game = nullptr;
  }
}

TEST_F(ConfigScriptsTest, ScriptsLoadLineByLineWhateverTheLineEnds) {
  isolated_registry only(k_config_commands);
  int_var x("x", 0, 0);
  int_var y("y", 0, 0);
  const std::string long_name(10000, 'q');
  struct row {
    const char* what;
    std::string bytes;
  };
  const row rows[] = {
      {"CR LF", "x 1\r\ny 2\r\n"},
      {"CR only", "x 1\ry 2\r"},
      {"LF only, no last end", "x 1\ny 2"},
      {"blank lines", "\r\n\r\n\rx 1\r\n\r\n\n\r\ny 2\r\n\r\n"},
      {"a 10,000-character line", "x 1\r\n" + long_name + " 5\r\ny 2\r\n"},
      {"a long line is cut, its start still runs", "y 9\r\nx 1;" + long_name + "\r\ny 2"},
      {"binary bytes", std::string("x 1\r\n\x01\x02\xff\xfe z\0y 7\r\ny 2\r\n", 22)},
      {"format text is data", "unknown %s%s%n%n%x\r\nx 1\r\ny %n\r\ny 2\r\n"},
      {"unknown and out of range", "x 5000\r\nnope 1\r\nx 1\r\ny -5000\r\ny 2\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    x.own = 0;
    y.own = 0;
    write("t.cfg", r.bytes);
    console()->execute_text("config_load t");
    EXPECT_EQ(x.own, 1);
    EXPECT_EQ(y.own, 2);
  }
  EXPECT_FALSE(cmd_load_cfg::load_config("absent.cfg", 2));
}

TEST_F(ConfigScriptsTest, TheNameChoosesTheFileAndItsKind) {
  isolated_registry only(k_config_commands);
  int_var x("x", 0, 0);
  struct row {
    const char* typed;
    const char* read;
  };
  const row rows[] = {{"config_load profile", "profile.cfg|4|null"},  {"config_load PROFILE.txt", "profile.cfg|4|null"},
                      {"config_load user", "user.cfg|2|null"},        {"config_load user.txt", "user.cfg|2|null"},
                      {"config_load other.txt", "other.cfg|2|null"},  {"config_load a.b.c", "a.b.cfg|2|null"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.typed);
    gtl::intrusive_ptr<recording_saves> saves(new recording_saves());
    game_service::instance()->set_user(nullptr, saves);
    x.own = 0;
    console()->execute_text(r.typed);
    ASSERT_EQ(saves->reads.size(), 1u);
    EXPECT_EQ(saves->reads[0], r.read);
    EXPECT_EQ(x.own, 1);
  }
}

TEST_F(ConfigScriptsTest, NamesOutsideTheUserFolderAreRefused) {
  isolated_registry only(k_config_commands);
  int_var x("x", 0, 0);
  const std::string too_long(1100, 'n');
  const std::string load_names[] = {"../x", "..", ".", "a/b", "a\\b", "/etc/passwd", "c:cfg", "..\\up", too_long};
  gtl::intrusive_ptr<recording_saves> saves(new recording_saves());
  game_service::instance()->set_user(nullptr, saves);
  for (const std::string& name : load_names) {
    SCOPED_TRACE(name.substr(0, 20));
    const size_t before = log_lines_starting("! config");
    console()->execute("config_load %s", name.c_str());
    EXPECT_EQ(log_lines_starting("! config"), before + 1);
  }
  EXPECT_TRUE(saves->reads.empty());
  EXPECT_EQ(x.own, 0);

  game_service::instance()->set_user(nullptr, create_desktop_save_data_manager());
  const char* save_names[] = {"../evil", "sub/file", "c:\\x", "..", "/tmp/abs"};
  for (const char* name : save_names) {
    SCOPED_TRACE(name);
    const size_t before = log_lines_starting("! config");
    console()->execute("config_save_exit %s profile.cfg", name);
    EXPECT_EQ(log_lines_starting("! config"), before + 1);
    EXPECT_EQ(read("profile.cfg"), "");  // the other script is still written (empty: nothing goes there)
    fs::remove(path("profile.cfg"));
  }
  EXPECT_FALSE(fs::exists(home_ + "/evil"));
  EXPECT_FALSE(fs::exists(folder_ + "/sub"));

  const size_t before = log_lines_starting("! config");
  console()->execute("config_save_exit %s", std::string(300, 'w').c_str());
  EXPECT_EQ(log_lines_starting("! config"), before + 1);
  EXPECT_FALSE(fs::exists(path("user.cfg")));
}

TEST_F(ConfigScriptsTest, AFailedWriteLeavesTheOldScript) {
  isolated_registry only(k_config_commands);
  int_var x("x", 5, 0);
  write("user.cfg", "x 1\r\n");
  fs::create_directories(path("user.cfg.tmp"));  // the temporary file cannot be made
  const size_t before = log_lines_starting("! save");
  console()->execute_text("config_save_exit");
  EXPECT_EQ(read("user.cfg"), "x 1\r\n");
  EXPECT_EQ(log_lines_starting("! save"), before + 1);
  fs::remove(path("user.cfg.tmp"));
  console()->execute_text("config_save_exit");
  EXPECT_EQ(read("user.cfg"), "x 5\r\n");
}

TEST_F(ConfigScriptsTest, ScriptsThatLoadThemselvesOrAnAncestorAreRefused) {
  isolated_registry only({"config_load", "loaded"});
  counting_cmd loaded("loaded");
  struct row {
    const char* what;
    std::vector<std::pair<const char*, const char*>> scripts;  // file, text
    int loads;
  };
  const row rows[] = {
      {"itself", {{"loop.cfg", "loaded\r\nconfig_load loop\r\n"}}, 1},
      {"itself five times", {{"loop.cfg", "loaded\r\nconfig_load loop\r\nconfig_load loop\r\nconfig_load loop\r\n"}}, 1},
      {"its parent", {{"loop.cfg", "loaded\r\nconfig_load b\r\n"}, {"b.cfg", "loaded\r\nconfig_load loop\r\n"}}, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const auto& [file, text] : r.scripts) write(file, text);
    loaded.runs = 0;
    const size_t before = log_lines_starting("! config");
    console()->execute_text("config_load loop");
    EXPECT_EQ(loaded.runs, r.loads);
    EXPECT_GE(log_lines_starting("! config"), before + 1);
    std::lock_guard<std::mutex> guard(g_log_lock);
    EXPECT_NE(g_log.back().find("already being loaded"), std::string::npos) << g_log.back();
  }
}

// a1 loads a2, which loads a3 ... a12: the outermost script and seven more nested in it run, the ninth is refused.
TEST_F(ConfigScriptsTest, ScriptsNestEightDeep) {
  isolated_registry only({"config_load", "loaded"});
  counting_cmd loaded("loaded");
  for (int i = 1; i <= 12; ++i)
    write("a" + std::to_string(i) + ".cfg", "loaded\r\nconfig_load a" + std::to_string(i + 1) + "\r\n");
  const size_t before = log_lines_starting("! config");
  console()->execute_text("config_load a1");
  EXPECT_EQ(loaded.runs, 8);
  EXPECT_EQ(log_lines_starting("! config"), before + 1);
  std::lock_guard<std::mutex> guard(g_log_lock);
  EXPECT_NE(g_log.back().find("\"a9.cfg\" was not loaded: scripts load each other 8 deep"), std::string::npos)
      << g_log.back();
}

// Seven distinct scripts, each loading the next five times, would run 19,531 scripts: one outermost load runs at
// most 256 of them and says so once.
TEST_F(ConfigScriptsTest, OneLoadRunsABoundedNumberOfScripts) {
  isolated_registry only({"config_load", "loaded"});
  counting_cmd loaded("loaded");
  for (int i = 1; i <= 7; ++i) {
    std::string text = "loaded\r\n";
    for (int k = 0; k < 5; ++k) text += "config_load b" + std::to_string(i + 1) + "\r\n";
    write("b" + std::to_string(i) + ".cfg", text);
  }
  const size_t before = log_lines_starting("! config");
  console()->execute_text("config_load b1");
  EXPECT_EQ(loaded.runs, 256);
  EXPECT_EQ(log_lines_starting("! config"), before + 1);
  {
    std::lock_guard<std::mutex> guard(g_log_lock);
    EXPECT_NE(g_log.back().find("were not loaded: 256 scripts were loaded by one"), std::string::npos)
        << g_log.back();
  }
  // The next outermost load starts a new count.
  loaded.runs = 0;
  write("single.cfg", "loaded\r\n");
  console()->execute_text("config_load single");
  EXPECT_EQ(loaded.runs, 1);
}

TEST_F(ConfigScriptsTest, ResetRestoresTheSnapshotThenTheSharedDefaultsThenTheBindings) {
  isolated_registry only({"config_reset", "config_load", "r_base_fov"});
  const float fov = r_base_fov;
  int_var user("u0", 10, 0);
  int_var keys("u1", 11, 1);
  int_var profile("p2", 12, 2);
  float_var look("look_too_close", 0.0f, 0x0C);
  float_var burner("toggle_burner", 0.0f);
  recording_command keyboard("keyboard_defaults");
  recording_command gamepad("gamepad_custom_defaults");
  console()->command_add(&keyboard);
  console()->command_add(&gamepad);

  console()->execute_text("r_base_fov 75");
  config_default_init();
  EXPECT_EQ(look.own, 2.0f);  // the shared defaults ran
  EXPECT_EQ(burner.own, 1.0f);
  const gtl::intrusive_ptr<vfs::istorage> snapshot = user_config_default.snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(snapshot->data()), snapshot->size()),
            "r_base_fov 75.\r\ntoggle_burner 1.\r\nu0 10\r\n");

  console()->execute_text("r_base_fov 30");
  user.own = 20;
  keys.own = 21;
  profile.own = 22;
  look.own = 9.0f;
  burner.own = 5.0f;
  call_log::instance().clear();
  console()->execute_text("config_reset");
  EXPECT_EQ(r_base_fov, 75.0f);
  EXPECT_EQ(user.own, 10);
  EXPECT_EQ(keys.own, 21);
  EXPECT_EQ(profile.own, 22);
  EXPECT_EQ(look.own, 2.0f);
  EXPECT_EQ(burner.own, 1.0f);
  EXPECT_EQ(engine_test::commands_of(call_log::instance().calls()),
            (std::vector<std::string>{"cmd:keyboard_defaults", "cmd:gamepad_custom_defaults"}));
  r_base_fov = fov;
}

TEST(SharedDefaultsTest, TheBuiltInTextHoldsOneNameAndValuePerLine) {
  std::vector<std::string> lines;
  std::istringstream in(default_derazud_user_config);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 90u);
  EXPECT_EQ(lines.front(), "ambush_enemy_max_dist 25.");
  EXPECT_EQ(lines[16], "auto_interest_speed_coef 0.30000001");
  EXPECT_EQ(lines[73], "r_wmark_zshift 0.0000625");
  EXPECT_EQ(lines.back(), "toggle_burner 1.");
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(line.find(' ', blank + 1), std::string::npos);
    EXPECT_GT(blank, 0u);
    EXPECT_LT(blank + 1, line.size());
  }
}

}  // namespace
