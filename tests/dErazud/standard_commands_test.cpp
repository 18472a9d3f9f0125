// The standard command table: every name with its flags, the statistics switches and the ranged variables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dErazud/commands/standard_commands.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"

namespace {

struct named_flags {
  const char* name;
  uint8_t flags;
};

const named_flags k_table[] = {
    {"quit", 0x1F},
    {"quit_menu", 0x1F},
    {"mainmenu", 0x1F},
    {"showmenu", 0x1F},
    {"hidemenu", 0x1F},
    {"hidemenu_all", 0x1F},
    {"hidemenu_attached", 0x1F},
    {"notification", 0x1F},
    {"server", 0x1F},
    {"connect", 0x1F},
    {"disconnect", 0x1F},
    {"stop_video", 0x1F},
    {"skip_video", 0x1F},
    {"weather", 0x0F},
    {"map", 0x0F},
    {"add_save_cb", 0x1F},
    {"gamesave", 0x1F},
    {"gameload", 0x1F},
    {"gameload_slot", 0x1F},
    {"continue", 0x1F},
    {"new_game", 0x1F},
    {"change_map", 0x0F},
    {"change_map_cl", 0x0F},
    {"change_map_nl", 0x0F},
    {"restart", 0x1F},
    {"return_to_main_menu", 0x1F},
    {"host", 0x0F},
    {"join", 0x0F},
    {"join_xbox", 0x0F},
    {"weapon_count", 0x1F},
    {"gamepad_preset", 0x1D},
    {"popup_preset", 0x1D},
    {"gamepad_custom", 0x1D},
    {"_gamepad_preset_sens", 0x1D},
    {"keyboard_defaults", 0x1C},
    {"gamepad_custom_defaults", 0x1C},
    {"vibration", 0x1D},
    {"change_storage", 0x1C},
    {"xbox_state_data", 0x1D},
    {"ps3_profiler_graph", 0x1C},
    {"config_reset", 0x1C},
    {"setting_defaults", 0x1C},
    {"xbox_net_data", 0x1D},
    {"xbox_net_data0", 0x1D},
    {"xbox_net_data1", 0x1D},
    {"xbox_net_data2", 0x1D},
    {"xbox_net_data3", 0x1D},
    {"xbox_net_data0s", 0x1D},
    {"xbox_net_data1s", 0x1D},
    {"xbox_net_data2s", 0x1D},
    {"xbox_net_data3s", 0x1D},
    {"new_game_plus_allowed", 0x1C},
    {"store_game_difficulty", 0x0C},
    {"check_dowloaded_sounds", 0x1C},
    {"config_save", 0x1F},
    {"config_save_exit", 0x1F},
    {"config_load", 0x0F},
    {"help", 0x1F},
    {"stats", 0x0D},
    {"st_sounds", 0x0C},
    {"st_particles", 0x0C},
    {"st_particle_systems", 0x0C},
    {"st_particles_visible", 0x0C},
    {"st_particles_sort_exec", 0x0C},
    {"st_hud_particles", 0x0C},
    {"st_physics", 0x0C},
    {"st_profiler", 0x0C},
    {"st_tracks", 0x0C},
    {"st_hud", 0x0C},
    {"st_civil", 0x0C},
    {"st_net_props", 0x0C},
    {"st_game", 0x0C},
    {"st_luminosity", 0x0C},
    {"st_entity_stats", 0x0C},
    {"st_ai_types", 0x0C},
    {"st_common", 0x0C},
    {"st_menus", 0x0C},
    {"st_weather", 0x0C},
    {"st_as_perf_stats", 0x0C},
    {"st_memory", 0x0C},
    {"net_stats", 0x0D},
    {"r_texnostreaming", 0x0C},
    {"fps", 0x0D},
    {"invert_y_axis", 0x0D},
    {"r_forcehudmode", 0x0C},
    {"r_base_fov", 0x0D},
    {"r_reset", 0x1F},
    {"pause", 0x1C},
    {"ai_dbg_feel_vision", 0x0C},
    {"ai_dbg_feel_vision_ex", 0x0C},
    {"veteran_mode_game", 0x0D},
    {"ik_mode", 0x0C}};

// Keeps the flag words and plain variables the tests change.
class StandardCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other tests replace some of the standard commands with doubles, and a double that goes unregisters the name:
    // the table comes back as start-up registers it.
    cmd_register();
    stats_ = g_statsflags;
    common_ = g_commonflags;
    fov_ = r_base_fov;
    hud_ = r_forcehudmode;
  }
  void TearDown() override {
    g_statsflags = stats_;
    g_commonflags = common_;
    r_base_fov = fov_;
    r_forcehudmode = hud_;
    console()->execute_text("ik_mode 1");
  }
  static std::string status(const char* name) {
    const char* text = console()->get_token(name);
    return text ? text : "<none>";
  }

 private:
  int stats_ = 0;
  int common_ = 0;
  float fov_ = 0;
  int hud_ = 0;
};

TEST_F(StandardCommandsTest, EveryNameResolvesWithItsFlags) {
  ASSERT_EQ(sizeof(k_table) / sizeof(k_table[0]), 92u);
  for (const named_flags& row : k_table) {
    SCOPED_TRACE(row.name);
    uconsole::command* c = console()->command_find(row.name);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, row.name);
    EXPECT_EQ(c->flags, row.flags);
    // "change_storage" follows the session service, which these tests do not make.
    if (std::strcmp(row.name, "change_storage") != 0) {
      EXPECT_TRUE(c->enabled());
    }
  }
}

TEST_F(StandardCommandsTest, RegisteringAgainChangesNothing) {
  const size_t before = console()->command_count();
  uconsole::command* quit = console()->command_find("quit");
  cmd_register();
  EXPECT_EQ(console()->command_count(), before);
  EXPECT_EQ(console()->command_find("quit"), quit);
}

TEST_F(StandardCommandsTest, StatisticsSwitchesSetTheStatsBitAndClearOnlyTheirOwn) {
  struct row {
    const char* name;
    int* word;
    uint32_t bit;
    bool sets_stats;
  };
  const row rows[] = {
      {"stats", &g_statsflags, 0x1, false},          {"st_sounds", &g_statsflags, 0x2, true},
      {"st_physics", &g_statsflags, 0x4, true},      {"st_profiler", &g_statsflags, 0x8, true},
      {"st_tracks", &g_statsflags, 0x10, true},      {"st_hud", &g_statsflags, 0x20, true},
      {"st_net_props", &g_statsflags, 0x40, true},   {"st_game", &g_statsflags, 0x80, true},
      {"st_common", &g_statsflags, 0x100, true},     {"st_particles", &g_statsflags, 0x200, true},
      {"st_particle_systems", &g_statsflags, 0x400, true},
      {"st_particles_visible", &g_statsflags, 0x800, true},
      {"st_particles_sort_exec", &g_statsflags, 0x1000, true},
      {"st_hud_particles", &g_statsflags, 0x2000, true},
      {"st_civil", &g_statsflags, 0x4000, true},     {"st_luminosity", &g_statsflags, 0x8000, true},
      {"st_entity_stats", &g_statsflags, 0x10000, true},
      {"net_stats", &g_statsflags, 0x20000, false},  {"st_ai_types", &g_statsflags, 0x40000, true},
      {"st_menus", &g_statsflags, 0x80000, true},    {"st_weather", &g_statsflags, 0x100000, true},
      {"st_as_perf_stats", &g_statsflags, 0x200000, true},
      {"st_memory", &g_statsflags, 0x400000, true},
      {"veteran_mode_game", &g_commonflags, 0x1, false},
      {"r_texnostreaming", &g_commonflags, 0x400000, false},
      {"invert_y_axis", &g_commonflags, 0x4000000, false},
      {"fps", &g_commonflags, 0x10000000, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    g_statsflags = 0;
    g_commonflags = 0;
    console()->execute("%s ON", r.name);  // arguments are lower-cased
    const uint32_t expected_on = r.bit | (r.sets_stats ? 0x1u : 0u);
    EXPECT_EQ(static_cast<uint32_t>(*r.word), expected_on);
    EXPECT_EQ(status(r.name), "on");
    console()->execute("%s off", r.name);
    EXPECT_EQ(static_cast<uint32_t>(*r.word), expected_on & ~r.bit);  // the stats bit stays
    EXPECT_EQ(status(r.name), "off");
    // Turning the switch off keeps the other bits of its word.
    *r.word = static_cast<int>(0xFFFFFFFFu);
    console()->execute("%s 0", r.name);
    EXPECT_EQ(static_cast<uint32_t>(*r.word), ~r.bit);
  }
}

TEST_F(StandardCommandsTest, StartValuesOfTheFlagWordsShowThroughTheSwitches) {
  g_statsflags = 0x20000;
  g_commonflags = 0x300000;
  EXPECT_EQ(status("net_stats"), "on");
  EXPECT_EQ(status("stats"), "off");
  EXPECT_EQ(status("r_texnostreaming"), "off");
  EXPECT_EQ(status("fps"), "off");
}

TEST_F(StandardCommandsTest, RangedVariablesKeepTheirValueOutsideTheRange) {
  struct row {
    const char* text;
    float fov_after;  // r_base_fov starts at 60
  };
  const row fov_rows[] = {{"r_base_fov 100", 60.0f},    {"r_base_fov 90.0005", 90.0005f}, {"r_base_fov 0.5", 60.0f},
                          {"r_base_fov 1", 1.0f},       {"r_base_fov 45.5", 45.5f},       {"r_base_fov abc", 60.0f},
                          {"r_base_fov 90.002", 60.0f}, {"r_base_fov 0.9995", 0.9995f}};
  for (const row& r : fov_rows) {
    SCOPED_TRACE(r.text);
    r_base_fov = 60.0f;
    console()->execute_text(r.text);
    EXPECT_EQ(r_base_fov, r.fov_after);
  }

  struct int_row {
    const char* text;
    const char* name;
    int after;
  };
  const int_row int_rows[] = {{"ik_mode 11", "ik_mode", 1}, {"ik_mode 0", "ik_mode", 0},
                              {"ik_mode 10", "ik_mode", 10}, {"ik_mode -1", "ik_mode", 1},
                              {"r_forcehudmode 2", "r_forcehudmode", 1}, {"r_forcehudmode 0", "r_forcehudmode", 0}};
  for (const int_row& r : int_rows) {
    SCOPED_TRACE(r.text);
    console()->execute_text("ik_mode 1");
    r_forcehudmode = 1;
    console()->execute_text(r.text);
    EXPECT_EQ(console()->get_integer_value(r.name), r.after);
  }
  EXPECT_EQ(ik_mode_value(), console()->get_integer_value("ik_mode"));
}

}  // namespace
