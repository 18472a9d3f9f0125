// The game object's base: the session managers it makes and deletes, the game data it reads from the configuration
// package (written by the project's writers into a temporary content root), the application events and focus changes,
// and its console entries.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/config/config_writer.h"
#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/null_doubles.h"
#include "dErazud/presets_fixture.h"
#include "dErazud/standins/hud_standin.h"
#include "dErazud/standins/menus_standin.h"
#include "dErazud/standins/standins.h"
#include "engine_fixture.h"
#include "support/command_table_keeper.h"
#include "support/fake_sound.h"
#include "support/test_game.h"
#include "uCore/compression/crc32.h"
#include "uCore/core/u_core.h"
#include "uCore/log/log.h"
#include "uCore/packaged_content_fixture.h"
#include "uCore/vfs/storage.h"

using engine_test::call_log;
using engine_test::recording_scope;

namespace {

using bytes = std::vector<uint8_t>;

// The game data file as the content builder writes it, from the given data.
bytes write_game_data(const igame::game_data& data) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr archive = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    data.save(archive);
  }
  return bytes(storage->data(), storage->data() + storage->size());
}

// An archive of another kind: one section, not the game data's.
bytes foreign_archive() {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr archive = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    if (u_archive_ptr section = archive->do_w_section_s(0, "weapons.pistol")) section->w_u32(0, "ammo", 12);
  }
  return bytes(storage->data(), storage->data() + storage->size());
}

bytes sample_game_data() {
  igame::game_data data;
  data.presets = presets_test::sample();
  data.indicator.set_image(str_shared("ui\\ui_kf_save_load_icon512"), ui_rect{});
  return write_game_data(data);
}

// Lines of the game data reader in the log, gathered while the watch lives.
class game_data_log {
 public:
  game_data_log() {
    std::lock_guard<std::mutex> guard(lock());
    lines().clear();
    log_add_callback(&sink);
  }
  ~game_data_log() { log_rem_callback(&sink); }
  static size_t count() {
    std::lock_guard<std::mutex> guard(lock());
    return lines().size();
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;  // guards lines()
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void sink(const char* text) {
    std::lock_guard<std::mutex> guard(lock());
    if (text && std::strstr(text, "game data")) lines().emplace_back(text);
  }
};

// A content root whose configuration package holds "content\scripts\gamedata.bin" with the given bytes (none: the file
// is absent).
class game_content {
 public:
  explicit game_content(const bytes* gamedata) {
    engine.close_config();
    config_package::package_writer config;
    if (gamedata) config.add("content\\scripts\\gamedata.bin", *gamedata);
    config.add("content\\scripts\\weapons.bin", bytes{'w'});
    vfs::package_index_writer index(vfs::package_index_writer::kind::base);
    vfs::package_data_writer data;
    const uint16_t p = index.add_package("d.vfs0");
    const bytes config_bytes = config.bytes();
    index.add_file(config_package::config_path, p, data.add_lz4(config_bytes.data(), uint32_t(config_bytes.size())));
    ok = content.save_data("d.vfs0", data) && content.save_index(0, index);
    content.install();
  }
  ~game_content() { engine.close_config(); }
  bool ok = false;

 private:
  test_content::packaged_content content;
};

// The game whose pointers the observer checks when a manager is deleted.
igame* g_watched = nullptr;
std::mutex g_watch_lock;  // guards g_not_nulled
std::vector<std::string> g_not_nulled;

void observe_with_pointer_check(const char* call) {
  call_log::observe(call);
  if (!g_watched) return;
  const std::string c = call;
  const struct {
    const char* call;
    const void* pointer;
  } owned[] = {{"camera_manager.delete", g_watched->camera_mgr},
               {"track_manager.delete", g_watched->track_mgr},
               {"foliage.delete", g_watched->foliage_mgr},
               {"weather.delete", g_watched->weather_mgr},
               {"diary_manager.delete", g_watched->diary_mgr},
               {"move_manager.delete", g_watched->move_mgr},
               {"ai_box_update_manager.delete", g_watched->ai_box_mgr},
               {"flares.delete", g_watched->flares_mgr},
               {"hud.delete", g_watched->hud}};
  for (const auto& o : owned)
    if (c == o.call && o.pointer) {
      std::lock_guard<std::mutex> guard(g_watch_lock);
      g_not_nulled.push_back(c);
    }
}

const std::vector<std::string> manager_calls = {"camera_manager.create",
                                                "track_manager.create",
                                                "foliage.create",
                                                "weather.create",
                                                "ui_item.load",
                                                "diary_manager.create",
                                                "move_manager.create",
                                                "ai_box_update_manager.create",
                                                "camera_manager.delete",
                                                "track_manager.delete",
                                                "foliage.delete",
                                                "weather.delete",
                                                "diary_manager.delete",
                                                "move_manager.delete",
                                                "ai_box_update_manager.delete"};

class igame_base : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_revision_ = igame_level::level_revision;
    saved_core_revisions_[0] = core.level_revision_number(0);
    saved_core_revisions_[1] = core.level_revision_number(1);
    igame_level::level_revision = 3;
  }
  void TearDown() override {
    igame_level::level_revision = saved_revision_;
    core.set_level_revisions(saved_core_revisions_[0], saved_core_revisions_[1]);
    g_watched = nullptr;
  }

  test_support::command_table_keeper kept_commands_;
  int16_t saved_revision_ = -1;
  int16_t saved_core_revisions_[2] = {-1, -1};
};

TEST_F(igame_base, construction_makes_the_managers_in_order_and_destruction_nulls_each_before_deleting_it) {
  const bytes gamedata = sample_game_data();
  game_content content(&gamedata);
  ASSERT_TRUE(content.ok);
  core.set_level_revisions(-2, -1);
  recording_scope recording;
  standins::set_observer(&observe_with_pointer_check);
  {
    std::lock_guard<std::mutex> guard(g_watch_lock);
    g_not_nulled.clear();
  }
  auto* game = new test_fakes::test_game();
  EXPECT_EQ(game->loaded_save_revision, 3);
  EXPECT_EQ(core.level_revision_number(0), 3);
  EXPECT_EQ(core.level_revision_number(1), 3);
  EXPECT_NE(game->cameras(), nullptr);
  EXPECT_NE(game->tracks(), nullptr);
  EXPECT_EQ(game->hud, nullptr);
  EXPECT_EQ(game->flares_mgr, nullptr);
  g_watched = game;
  delete game;
  g_watched = nullptr;
  standins::set_observer(nullptr);

  EXPECT_EQ(call_log::instance().only(manager_calls), manager_calls);
  std::lock_guard<std::mutex> guard(g_watch_lock);
  EXPECT_TRUE(g_not_nulled.empty()) << "deleted while still reachable: " << g_not_nulled.front();
}

// A missing, cut-short or foreign game data file leaves the defaults (the presets named and empty) and one log line.
TEST_F(igame_base, game_data_reads_whole_files_and_falls_back_to_defaults_with_one_line) {
  const bytes whole = sample_game_data();
  struct data_case {
    const char* name;
    bool present;
    bytes file;
    bool loaded;
  } const cases[] = {
      {"whole", true, whole, true},
      {"missing", false, {}, false},
      {"cut_short", true, bytes(whole.begin(), whole.begin() + whole.size() / 2), false},
      {"empty_file", true, {}, false},
      {"text_file", true, bytes{'[', 'g', 'a', 'm', 'e', ']', '\n', 'x', '=', '1', '\n'}, false},
      {"archive_of_another_kind", true, foreign_archive(), false},
  };
  for (const data_case& c : cases) {
    SCOPED_TRACE(c.name);
    game_content content(c.present ? &c.file : nullptr);
    ASSERT_TRUE(content.ok);
    game_data_log log;
    test_fakes::test_game game;
    if (c.loaded) {
      EXPECT_EQ(game.data.presets.gamepad_.size(), 7u);
      EXPECT_EQ(game.data.indicator.texture(), str_shared("ui\\ui_kf_save_load_icon512"));
      EXPECT_EQ(game_data_log::count(), 0u);
    } else {
      EXPECT_TRUE(game.data.presets.gamepad_.empty());
      EXPECT_EQ(game.data.presets.preset_names_.size(), 4u);
      EXPECT_EQ(game_data_log::count(), 1u);
    }
  }
}

// ---- application start and end ----

uint32_t g_hud_class = 0;
int g_hud_argument = 0;

void* hud_factory(uint32_t class_id, const int* args) {
  g_hud_class = class_id;
  g_hud_argument = args ? args[0] : 0;
  igame_hud* hud = new standins::hud_manager();
  hud->_construct();
  return hud;
}

class igame_app : public igame_base {
 protected:
  void SetUp() override {
    igame_base::SetUp();
    saved_factory_ = std::exchange(engine.factory_create, &hud_factory);
    saved_render_ = std::exchange(g_render, &renderer_);
    saved_sound_ = std::exchange(g_sound, &sound_);
  }
  void TearDown() override {
    engine.factory_create = saved_factory_;
    g_render = saved_render_;
    g_sound = saved_sound_;
    igame_base::TearDown();
  }

  null_renderer renderer_;
  test_fakes::fake_sound_manager sound_;
  cengine::factory_create_fn saved_factory_ = nullptr;
  riduraz::server* saved_render_ = nullptr;
  usound::sound_manager* saved_sound_ = nullptr;
};

TEST_F(igame_app, app_start_makes_the_hud_and_the_environment_and_app_end_releases_them) {
  test_fakes::test_game game;
  const std::vector<std::string> watched = {
      "mainmenu.init", "hud.create",     "hud._construct", "hud+menu",      "render.create_flares_manager",
      "flares.load",   "foliage.load",   "weather.load",   "env+flares",    "hud._destruct",
      "hud.delete",    "foliage.unload", "weather.unload", "flares.unload", "flares.delete"};
  recording_scope recording;
  game.on_app_start();
  EXPECT_EQ(g_hud_class, u_identifier("HUD_MNGR"));
  EXPECT_EQ(g_hud_argument, -1);
  ASSERT_NE(game.hud, nullptr);
  ASSERT_NE(game.flares_mgr, nullptr);

  game.serial_late_callbacks.add(serializable_callback::game(&game, &igame::on_app_inactive_pause));
  standins::set_observer(&observe_with_pointer_check);
  g_watched = &game;
  game.on_app_end();
  g_watched = nullptr;
  standins::set_observer(&call_log::observe);

  EXPECT_EQ(call_log::instance().only(watched), watched);
  EXPECT_EQ(game.hud, nullptr);
  EXPECT_EQ(game.flares_mgr, nullptr);
  EXPECT_EQ(game.serial_late_callbacks.pending_size(), 0u);
  std::lock_guard<std::mutex> guard(g_watch_lock);
  EXPECT_TRUE(g_not_nulled.empty());
}

// ---- focus ----

class focus_level final : public igame_level {
 public:
  void sound_wait() override {}
};

class open_menu final : public umainmenu::ui_menu {
 public:
  bool input_captured() const override { return true; }
};

struct focus_case {
  const char* name;
  bool level;       // a level exists
  bool menu_level;  // ... and it is the menu level
  bool multiplayer;
  bool menu_open;
  bool benchmark;
  bool pauses;  // "mainmenu" is queued and the inactive pause is held after the serial step
  bool mutes;
};

class igame_focus : public igame_app, public ::testing::WithParamInterface<focus_case> {
 protected:
  void SetUp() override {
    igame_app::SetUp();
    saved_level_ = std::exchange(g_level, nullptr);
    saved_state_ = engine.engine_state.exchange(es_running);
    menu_command_ = std::make_unique<engine_test::recording_command>("mainmenu");
    console()->command_add(menu_command_.get());
  }
  void TearDown() override {
    console()->command_remove(menu_command_.get());
    standins::set_active_menu(nullptr);
    g_level = saved_level_;
    engine.engine_state.store(saved_state_);
    engine.multiplayer.store(0);
    g_benchmark.store(0);
    igame_app::TearDown();
  }

  // Runs the serial-late queue as the serial step does.
  static void serial_late_step(igame& game) {
    game.serial_late_callbacks.prepare();
    game.serial_late_callbacks.run();
  }

  igame_level* saved_level_ = nullptr;
  uint32_t saved_state_ = es_running;
  std::unique_ptr<engine_test::recording_command> menu_command_;
  focus_level level_;
  open_menu menu_;
};

TEST_P(igame_focus, losing_focus_pauses_only_a_running_single_player_level_without_a_menu) {
  const focus_case& c = GetParam();
  level_.name = str_shared(c.menu_level ? core.menu_level().c_str() : "zorq\\01_dead_capital");
  if (c.level) g_level = &level_;
  engine.multiplayer.store(c.multiplayer ? 1 : 0);
  g_benchmark.store(c.benchmark ? 1 : 0);
  standins::set_active_menu(c.menu_open ? &menu_ : nullptr);
  console()->execute_commit();  // nothing left over from earlier tests

  test_fakes::test_game game;
  const uint32_t depth = engine.pause_depth();
  recording_scope recording;
  game.on_app_deactivate();
  game.on_app_deactivate();  // a second loss before the serial step queues
                             // nothing more
  console()->execute_commit();
  serial_late_step(game);
  game.on_app_deactivate();  // nor does a loss while the pause is held
  console()->execute_commit();
  serial_late_step(game);

  EXPECT_EQ(call_log::instance().count("cmd:mainmenu"), c.pauses ? 1u : 0u);
  EXPECT_EQ(engine.pause_depth(), depth + (c.pauses ? 1 : 0));
  EXPECT_EQ(game.app_inactive_pause == str_shared("app_inactive"), c.pauses);
  // A loss while the pause is held does nothing at all (sound is muted already).
  EXPECT_EQ(call_log::instance().count("sound.mute(true)"), !c.mutes ? 0u : c.pauses ? 2u : 3u);

  game.on_app_activate();
  game.on_app_activate();  // the pause goes once
  EXPECT_EQ(engine.pause_depth(), depth);
  EXPECT_TRUE(game.app_inactive_pause.is_null());
  EXPECT_EQ(call_log::instance().count("sound.mute(false)"), 2u);
}

// clang-format off
const focus_case focus_cases[] = {
    // name            level  menu_lvl mp     menu   bench  pauses mutes
    {"running_level", true,  false,   false, false, false, true,  true},
    {"menu_level",    true,  true,    false, false, false, false, true},
    {"no_level",      false, false,   false, false, false, false, true},
    {"multiplayer",   true,  false,   true,  false, false, false, true},
    {"menu_open",     true,  false,   false, true,  false, false, true},
    {"benchmark",     true,  false,   false, false, true,  false, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(table, igame_focus, ::testing::ValuesIn(focus_cases),
                         [](const ::testing::TestParamInfo<focus_case>& info) { return info.param.name; });

// ---- console entries ----

TEST_F(igame_base, console_entries_take_their_ranges_and_defaults) {
  struct entry_case {
    const char* text;
    int (*read)();
    int expected;
  } const cases[] = {
      {"g_qte_mode 2", &igame::qte_mode_setting, 2},     {"g_qte_mode 3", &igame::qte_mode_setting, 2},
      {"g_qte_mode 0", &igame::qte_mode_setting, 0},     {"g_extra_saves 0", &igame::extra_saves, 0},
      {"g_extra_saves 2", &igame::extra_saves, 0},       {"g_extra_saves 1", &igame::extra_saves, 1},
      {"g_game_profile 255", &igame::game_profile, 255}, {"g_game_profile 256", &igame::game_profile, 255},
      {"g_game_profile -1", &igame::game_profile, 255},  {"g_game_profile 7", &igame::game_profile, 7},
      {"g_game_profile 0", &igame::game_profile, 0},
  };
  EXPECT_EQ(igame::qte_mode_setting(), 0);
  EXPECT_EQ(igame::extra_saves(), 1);
  for (const entry_case& c : cases) {
    console()->execute_text(c.text);
    EXPECT_EQ(c.read(), c.expected) << c.text;
  }
  // The quick-time modes are offered by their tokens.
  uconsole::command* qte = console()->command_find("g_qte_mode");
  ASSERT_NE(qte, nullptr);
  uconsole::enum_values_t values;
  qte->enum_values(values);
  ASSERT_EQ(values.size(), 3u);
  console()->execute_text("g_qte_mode 0");
}

}  // namespace
