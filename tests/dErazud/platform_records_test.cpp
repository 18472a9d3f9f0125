// Platform state records in the configuration scripts: lines written by "config_save_exit" into a temporary user
// folder and read back by "config_load", the user/profile split, the 1,000-position limit and damaged lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "dErazud/commands/platform_records.h"
#include "dErazud/console/console.h"
#include "dErazud/game/igame.h"
#include "dErazud/null_doubles.h"
#include "dErazud/session/game_session.h"
#include "dErazud/session/save_data_manager.h"
#include "uCore/vfs/storage.h"
#include "dErazud/isolated_registry.h"
#include "support/user_data_home.h"

namespace {

// Ids from 0x1000 on belong to the player's profile.
class local_props_game final : public null_game {
 public:
  bool net_prop_local(uint32_t id) const override { return id >= 0x1000; }
};

class set_achievements final : public game_achievements {
 public:
  void set_unlocked(uint16_t id) override { unlocked.insert(id); }
  void save_unlocked(const gtl::intrusive_ptr<vfs::istorage>& storage) override {
    storage->w_string(" (");
    bool first = true;
    for (uint16_t id : unlocked) {
      storage->w_printf(first ? "%x" : ",%x", id);
      first = false;
    }
  }
  std::set<uint16_t> unlocked;
};

using props = std::vector<std::pair<uint32_t, int32_t>>;

props to_vector(const prop_table& table) {
  props out;
  for (const prop_rec& p : table) out.emplace_back(p.id, p.value);
  return out;
}

void fill(prop_table& table, const props& values) {
  table.clear();
  for (const auto& [id, value] : values) table.push_back(prop_rec{id, value});
}

class PlatformRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.made());
    game_service::create();
    game_service::instance()->set_user(nullptr, create_desktop_save_data_manager());
    game_service::instance()->achievements = &achievements;
    xbox_state::init();
    state = xbox_state::instance();
    ASSERT_NE(state, nullptr);
    uconsole::server_impl* con = console();
    std::snprintf(con->user_config_name, sizeof(con->user_config_name), "%s", "user.cfg");
    std::snprintf(con->profile_config_name, sizeof(con->profile_config_name), "%s", "profile.cfg");
    g_game = &game;
  }
  void TearDown() override {
    g_game = nullptr;
    game_service::instance()->achievements = nullptr;
    game_service::instance()->set_user(nullptr, nullptr);
    xbox_state::destroy();
    game_service::destroy();
  }

  std::string read(const std::string& name) const { return data_.read(name); }
  void write(const std::string& name, const std::string& bytes) const { data_.write(name, bytes); }

  // Other tests replace some of the standard commands with doubles, and a double that goes unregisters the name: the
  // table comes back as start-up registers it before the registry is narrowed to the commands these tests use.
  struct standard_table {
    standard_table() { cmd_register(); }
  } table_;
  isolated_registry only_{{"config_save_exit", "config_load", "xbox_state_data", "xbox_net_data", "xbox_net_data0",
                           "xbox_net_data1", "xbox_net_data2", "xbox_net_data3", "xbox_net_data0s",
                           "xbox_net_data1s", "xbox_net_data2s", "xbox_net_data3s"}};
  local_props_game game;
  set_achievements achievements;
  xbox_state* state = nullptr;
  test_support::user_data_home data_{"platform_records"};
};

TEST_F(PlatformRecordsTest, ScriptsCarryTheRecordsAndReadThemBack) {
  achievements.unlocked = {1, 0x1f};
  fill(state->properties, {{2, 0x10}, {5, 0}, {0x1001, 7}});
  fill(state->net_properties, {{3, 1}, {0x20, -1}, {0x1002, 0}, {0x1003, 9}});

  console()->execute_text("config_save_exit");
  EXPECT_EQ(read("user.cfg"),
            "xbox_net_data ()\r\n"
            "xbox_net_data0 (3=1,20=ffffffff,)\r\n"
            "xbox_net_data1 ()\r\n"
            "xbox_net_data2 ()\r\n"
            "xbox_net_data3 ()\r\n"
            "xbox_state_data (1,1f)(2=10,5,)\r\n");
  EXPECT_EQ(read("profile.cfg"),
            "xbox_net_data0s (1002,1003=9)\r\n"
            "xbox_net_data1s ()\r\n"
            "xbox_net_data2s ()\r\n"
            "xbox_net_data3s ()\r\n");

  // The user script replaces both tables; the profile script adds the local ones; achievements are only added.
  fill(state->properties, {{0x77, 1}});
  fill(state->net_properties, {{0x88, 1}});
  achievements.unlocked = {0x40};
  console()->execute_text("config_load user.cfg");
  EXPECT_EQ(to_vector(state->properties), (props{{2, 0x10}, {5, 0}}));
  EXPECT_EQ(to_vector(state->net_properties), (props{{3, 1}, {0x20, -1}}));
  console()->execute_text("config_load profile.cfg");
  EXPECT_EQ(to_vector(state->net_properties), (props{{3, 1}, {0x20, -1}, {0x1002, 0}, {0x1003, 9}}));
  EXPECT_EQ(achievements.unlocked, (std::set<uint16_t>{1, 0x1f, 0x40}));
}

TEST_F(PlatformRecordsTest, OnlyTheFirstThousandPositionsAreSaved) {
  prop_table& table = state->net_properties;
  for (uint32_t i = 0; i < 1200; ++i) table.push_back(prop_rec{i + 1, static_cast<int32_t>(i)});
  console()->execute_text("config_save_exit");
  table.clear();
  console()->execute_text("config_load user.cfg");
  ASSERT_EQ(table.size(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) {
    EXPECT_EQ(table[i].id, i + 1);
    EXPECT_EQ(table[i].value, static_cast<int32_t>(i));
  }
}

TEST_F(PlatformRecordsTest, ProfileSliceMergesIntoTheSavedNetworkProperties) {
  fill(state->net_properties, {{1, 1}, {0x1005, 3}});
  console()->execute_text("xbox_net_data0s (1005=4,1006)");
  EXPECT_EQ(to_vector(state->net_properties), (props{{1, 1}, {0x1005, 4}, {0x1006, 0}}));
  // An empty list leaves the table as it is.
  console()->execute_text("xbox_net_data2 ()");
  EXPECT_EQ(state->net_properties.size(), 3u);
}

TEST_F(PlatformRecordsTest, NetDataLineReplacesTheTable) {
  fill(state->net_properties, {{1, 1}});
  console()->execute_text("xbox_net_data (7=2)");
  EXPECT_EQ(to_vector(state->net_properties), (props{{7, 2}}));
  console()->execute_text("xbox_net_data ()");
  EXPECT_TRUE(state->net_properties.empty());
}

TEST_F(PlatformRecordsTest, StateDataLinesAreReadWithinTheirText) {
  struct row {
    const char* line;
    std::set<uint16_t> unlocked;
    props properties;
  };
  const row rows[] = {
      {"xbox_state_data", {}, {}},
      {"xbox_state_data no brackets", {}, {}},
      {"xbox_state_data (1,2", {1}, {}},  // the text ends inside the list: the open item and the properties go
      {"xbox_state_data (3,4)(a=5,b)", {3, 4}, {{0xa, 5}, {0xb, 0}}},
      {"xbox_state_data ()(3)", {}, {{3, 0}}},
      {"xbox_state_data (,9)(4=1)", {}, {{4, 1}}},    // an empty item ends the list
      {"xbox_state_data (zz,6)(4=1)", {6}, {{4, 1}}},  // an item that is no number is skipped
      {"xbox_state_data (12345)(1=2", {0x2345}, {{1, 2}}},
      {"xbox_state_data )(8)", {}, {{8, 0}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    achievements.unlocked.clear();
    fill(state->properties, {{0x99, 1}});
    console()->execute_text(r.line);
    EXPECT_EQ(achievements.unlocked, r.unlocked);
    EXPECT_EQ(to_vector(state->properties), r.properties);
  }
}

TEST_F(PlatformRecordsTest, WithoutAchievementsThePropertiesStillTravel) {
  game_service::instance()->achievements = nullptr;
  fill(state->properties, {{4, 2}});
  console()->execute_text("config_save_exit");
  EXPECT_NE(read("user.cfg").find("xbox_state_data ()(4=2)\r\n"), std::string::npos);
  state->properties.clear();
  console()->execute_text("config_load user.cfg");
  EXPECT_EQ(to_vector(state->properties), (props{{4, 2}}));
}

TEST_F(PlatformRecordsTest, NothingHappensWithoutThePlatformState) {
  xbox_state::destroy();
  write("user.cfg", "xbox_state_data (1)(2=3)\r\nxbox_net_data0 (4)\r\n");
  console()->execute_text("config_load user.cfg");
  EXPECT_TRUE(achievements.unlocked.empty());
  console()->execute_text("config_save_exit");
  EXPECT_EQ(read("user.cfg"),
            "xbox_net_data ()\r\n");
}

}  // namespace
