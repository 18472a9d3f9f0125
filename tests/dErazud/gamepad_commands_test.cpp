// Gamepad, popup, layout and vibration commands over a real input manager and a test game holding sample presets;
// the sensitivity presets checked through the console texts they execute.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dErazud/standins/hud_standin.h"
#include "dErazud/commands/gamepad_commands.h"
#include "dErazud/commands/sensitivity_presets.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/timing/engine_timing.h"
#include "null_doubles.h"
#include "presets_fixture.h"
#include "uInput/manager/input_manager.h"
#include "uInput/manager/input_manager_core.h"

namespace {

class recording_hud final : public standins::hud_manager {
 public:
  void on_change_gamepad_preset() override { ++changes; }
  int changes = 0;
};

class preset_game final : public null_game {
 public:
  void notify_gamepad_custom_mode(int mode) override { modes.push_back(mode); }
  std::vector<int> modes;
};

class GamepadCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_game_ = g_game;
    old_input_ = g_input;
    old_streamer_ = g_streamer;
    g_streamer = nullptr;
    game_.hud = &hud_;
    game_.data.presets = presets_test::sample(presets_);
    g_game = &game_;
    uinput::configuration config = {{1, 1, 1, 1}};
    input_ = uinput::create(&config);
    ASSERT_NE(input_, nullptr);
    g_input = input_;
    input_->action_names(game_actions);
    input_->unbind_all();
    // Fresh command states: re-made in place of the registered ones for the test's duration.
    console()->command_add(&preset_);
    console()->command_add(&popup_);
    console()->command_add(&custom_);
    console()->command_add(&vibration_);
  }
  void TearDown() override {
    commands_.reset();  // unregisters the names
    g_input = old_input_;
    uinput::destroy();
    g_game = old_game_;
    g_streamer = old_streamer_;
    cmd_register();  // the standard table's own objects again
  }

  int key(const char* name) const { return input_->key_to_id(name); }
  int action(const char* name) const { return input_->action_to_id(name); }
  // The action of a key's direct entry.
  int bound(const char* key_name) const {
    unsigned int count = 0;
    const uinput::bind* table = input_->bindings(count);
    const int k = key(key_name);
    return k > 0 && static_cast<unsigned int>(k) < count ? table[k].action : -1;
  }
  static std::string status(const char* name) {
    const char* s = console()->get_token(name);
    return s ? s : "<absent>";
  }
  void run(const char* text) { console()->execute_text(text); }

  uint32_t presets_ = 4;
  recording_hud hud_;
  preset_game game_;
  uinput::manager* input_ = nullptr;
  struct commands {
    cmd_gamepad_preset preset;
    cmd_popup_preset popup;
    cmd_gamepad_custom custom;
    cmd_vibration vibration;
  };
  std::unique_ptr<commands> commands_ = std::make_unique<commands>();
  cmd_gamepad_preset& preset_ = commands_->preset;
  cmd_popup_preset& popup_ = commands_->popup;
  cmd_gamepad_custom& custom_ = commands_->custom;
  cmd_vibration& vibration_ = commands_->vibration;

 private:
  igame* old_game_ = nullptr;
  uinput::manager* old_input_ = nullptr;
  streaming::server* old_streamer_ = nullptr;
};

TEST_F(GamepadCommandsTest, GamepadPresetSelectsARow) {
  struct case_rec {
    const char* text;
    const char* row;
    const char* pad_a;
    const char* name;
  } const cases[] = {
      {"gamepad_preset 0", "0", "jump", "preset1"},   {"gamepad_preset 2", "2", "use", "preset3"},
      {"gamepad_preset 7", "3", "pause", "preset4"},  {"gamepad_preset -1", "3", "pause", "preset4"},
      {"gamepad_preset x", "3", "pause", "preset4"},  {"gamepad_preset 1", "1", "crouch", "preset2"},
  };
  for (const case_rec& c : cases) {
    input_->bind_action(key("padY"), 0, action("wpn_fire"), false);
    const int before = hud_.changes;
    run(c.text);
    EXPECT_EQ(status("gamepad_preset"), c.row) << c.text;
    EXPECT_EQ(bound("padA"), action(c.pad_a)) << c.text;
    EXPECT_EQ(bound("padY"), 0) << c.text;  // the previous pad bindings are gone
    EXPECT_EQ(std::string(game_.gamepad_preset_name.c_str()), c.name) << c.text;
    EXPECT_EQ(hud_.changes, before + 1) << c.text;
  }
}

TEST_F(GamepadCommandsTest, GamepadPresetWithoutArgumentsReappliesTheStoredRow) {
  run("gamepad_preset 0");
  EXPECT_EQ(bound("padB"), action("wpn_reload"));
  EXPECT_GE(input_->find_action_bind(action("time"), uinput::id_pad_mask), uinput::key_count);  // the two-key one
  input_->unbind_gamepad();
  run("gamepad_preset");
  EXPECT_EQ(status("gamepad_preset"), "0");
  EXPECT_EQ(bound("padA"), action("jump"));
  EXPECT_EQ(bound("padB"), action("wpn_reload"));
}

TEST_F(GamepadCommandsTest, GamepadPresetWhileCustomChangesOnlyTheName) {
  game_.gamepad_custom = game_.data.presets.gamepad_custom_default();
  run("gamepad_custom 1");
  ASSERT_FALSE(game_.gamepad_preset_layout);
  const int pad_a = bound("padA");
  run("gamepad_preset 1");
  EXPECT_EQ(status("gamepad_preset"), "1");
  EXPECT_EQ(std::string(game_.gamepad_preset_name.c_str()), "preset2");
  EXPECT_EQ(bound("padA"), pad_a);
  EXPECT_EQ(bound("padY"), action("wpn_next"));
}

TEST_F(GamepadCommandsTest, EnumValuesNameTheRows) {
  uconsole::enum_values_t values;
  preset_.enum_values(values);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_STREQ(values[0].first.c_str(), "0");
  EXPECT_STREQ(values[0].second.c_str(), "$1");
  values.clear();
  popup_.enum_values(values);
  ASSERT_EQ(values.size(), 5u);
  EXPECT_STREQ(values[4].second.c_str(), "$5");
}

class GamepadThreePresetsTest : public GamepadCommandsTest {
 protected:
  GamepadThreePresetsTest() { presets_ = 3; }
};

TEST_F(GamepadThreePresetsTest, ARowWithoutRecordsChangesNothing) {
  run("gamepad_preset 1");
  const int changes = hud_.changes;
  run("gamepad_preset 3");
  EXPECT_EQ(status("gamepad_preset"), "1");
  EXPECT_EQ(bound("padA"), action("crouch"));
  EXPECT_EQ(hud_.changes, changes);
  uconsole::enum_values_t values;
  preset_.enum_values(values);
  EXPECT_EQ(values.size(), 3u);
}

TEST_F(GamepadCommandsTest, PopupPresetStoresTheRow) {
  struct case_rec {
    const char* text;
    const char* row;
  } const cases[] = {{"popup_preset 3", "3"}, {"popup_preset", "3"}, {"popup_preset x", "4"},
                     {"popup_preset", "4"},   {"popup_preset 0", "0"}, {"popup_preset 9", "4"}};
  for (const case_rec& c : cases) {
    run(c.text);
    EXPECT_EQ(status("popup_preset"), c.row) << c.text;
  }
}

TEST_F(GamepadCommandsTest, GamepadCustomSwitchesLayouts) {
  game_.gamepad_custom = game_.data.presets.gamepad_custom_default();
  run("gamepad_custom 5");
  EXPECT_EQ(status("gamepad_custom"), "1");
  EXPECT_FALSE(game_.gamepad_preset_layout);
  EXPECT_EQ(bound("padY"), action("wpn_next"));
  EXPECT_EQ(bound("padA"), 0);
  EXPECT_EQ(bound("padB"), 0);
  EXPECT_GE(input_->find_action_bind(action("use"), uinput::id_pad_mask), uinput::key_count);
  EXPECT_EQ(input_->find_action_bind(action("wpn_fire"), uinput::id_none), -1);  // the unknown key is skipped

  run("gamepad_preset 2");  // remembered, not bound
  run("gamepad_custom 0");
  EXPECT_EQ(status("gamepad_custom"), "0");
  EXPECT_TRUE(game_.gamepad_preset_layout);
  EXPECT_EQ(bound("padA"), action("jump"));  // the default layout is always preset 0
  EXPECT_EQ(bound("padY"), 0);
  EXPECT_EQ(game_.modes, (std::vector<int>{1, 0}));

  run("gamepad_custom");  // keeps the value
  EXPECT_EQ(status("gamepad_custom"), "0");
}

TEST_F(GamepadCommandsTest, KeyboardDefaultsReplaceKeyboardBindingsOnly) {
  input_->bind_action(key("kUP"), 0, action("forward"), false);
  input_->bind_action(key("padDPAD_UP"), 0, action("forward"), false);
  run("keyboard_defaults");
  EXPECT_EQ(bound("kW"), action("forward"));
  EXPECT_EQ(bound("kUP"), 0);
  EXPECT_EQ(bound("padDPAD_UP"), action("forward"));
  EXPECT_EQ(bound("kSPACE"), action("jump"));  // the second key of the record is not used
  EXPECT_GE(input_->find_action_bind(action("wpn_aim"), uinput::id_none), uinput::key_count);  // a hold binding
}

TEST_F(GamepadCommandsTest, GamepadCustomDefaultsFillTheLiveLayout) {
  for (bool custom : {false, true}) {
    input_->unbind_all();
    game_.gamepad_preset_layout = !custom;
    game_.gamepad_custom.clear();
    game_.gamepad_custom.push_back(presets_test::make_bind({"padB", "", "jump", false}));
    input_->bind_action(key("padB"), 0, action("wpn_next"), false);
    run("gamepad_custom_defaults");
    ASSERT_EQ(game_.gamepad_custom.size(), 3u) << custom;
    EXPECT_STREQ(game_.gamepad_custom[0].key.c_str(), "padY");
    EXPECT_EQ(bound("padY"), custom ? action("wpn_next") : 0) << custom;
    EXPECT_EQ(bound("padB"), custom ? 0 : action("wpn_next")) << custom;  // the action moved to padY
  }
}

TEST_F(GamepadCommandsTest, CommandsWithoutInputManagerDoNothing) {
  g_input = nullptr;
  run("gamepad_preset 2");
  run("gamepad_custom 1");
  EXPECT_EQ(status("gamepad_preset"), "0");
  EXPECT_EQ(status("gamepad_custom"), "0");
  EXPECT_TRUE(game_.gamepad_preset_layout);
  run("vibration 1");
  EXPECT_EQ(status("vibration"), "1");  // stored, shown from the stored value
  g_input = input_;
}

TEST_F(GamepadCommandsTest, VibrationStoresTheValueAndSetsTheFactor) {
  struct case_rec {
    const char* text;
    int stored;
    float factor;
  } const cases[] = {{"vibration 12", 2, 0.5f}, {"vibration 3", 3, 1.0f}, {"vibration 0", 0, 0.0f},
                     {"vibration 2", 2, 0.75f}, {"vibration", 0, 0.75f},  {"vibration x", 0, 0.75f}};
  for (const case_rec& c : cases) {
    run(c.text);
    EXPECT_EQ(vibration_.get_value(), c.stored) << c.text;
    EXPECT_FLOAT_EQ(input_->vibration_koef(), c.factor) << c.text;
    // With no streaming server nothing would end a preview, so none is started.
    EXPECT_FALSE(static_cast<uinput::cinput_manager_core*>(input_)->option_vibration()) << c.text;
  }
}

TEST_F(GamepadCommandsTest, VibrationStatusFollowsTheFactor) {
  struct case_rec {
    float factor;
    const char* shown;
  } const cases[] = {{0.0f, "0"}, {0.01f, "1"}, {0.5f, "1"}, {0.6f, "2"}, {0.75f, "2"}, {0.76f, "3"}, {1.0f, "3"}};
  for (const case_rec& c : cases) {
    input_->vibration_koef(c.factor);
    EXPECT_EQ(status("vibration"), c.shown) << c.factor;
  }
}

uint64_t read_test_clock(void* context) { return *static_cast<uint64_t*>(context); }

TEST_F(GamepadCommandsTest, VibrationPreviewEndsOnTheProcessStage) {
  uint64_t now_ms = 5000;
  engine.timing.set_tick_source(&read_test_clock, &now_ms, 1000);
  const uint64_t old_start = engine.timing.start_ticks;
  engine.timing.start_ticks = 0;

  input_->option_vibration(true);
  vibration_wi item;
  EXPECT_STREQ(item.name.c_str(), "$");
  EXPECT_EQ(item.due_ms, 6000u);
  EXPECT_TRUE(item.need_ooo_process());  // decompression goes on while it waits
  now_ms = 6000;
  item.process();  // due: returns at once
  item.commit();
  EXPECT_FALSE(static_cast<uinput::cinput_manager_core*>(input_)->option_vibration());

  engine.timing.start_ticks = old_start;
  engine.timing.set_tick_source(nullptr, nullptr, 0);
}

// ---- sensitivity presets ----

// A command that records the texts it receives in place of an aiming variable.
struct recorder final : uconsole::command {
  recorder(const char* name, std::vector<std::string>& log) : command(name, 0x0C), log(log) {}
  void execute(const char* args) override { log.push_back(std::string(name) + " " + args); }
  std::vector<std::string>& log;
};

class SensitivityPresetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_input_ = g_input;
    uinput::configuration config = {{1, 1, 1, 1}};
    input_ = uinput::create(&config);
    g_input = input_;
  }
  void TearDown() override {
    sens_holder_.reset();  // unregisters its name when it was registered
    g_input = old_input_;
    uinput::destroy();
    cmd_register();
  }
  static float value(const char* name) { return console()->get_float_value(name); }

  std::unique_ptr<uconsole::cmd_gamepad_sens_preset> sens_holder_ =
      std::make_unique<uconsole::cmd_gamepad_sens_preset>();
  uconsole::cmd_gamepad_sens_preset& sens_ = *sens_holder_;
  uinput::manager* input_ = nullptr;

 private:
  uinput::manager* old_input_ = nullptr;
};

TEST_F(SensitivityPresetsTest, PresetOneExecutesItsSequence) {
  const char* const targets[] = {"aim_assist", "auto_aim_border", "joy_sens_x", "joy_sens_aiming_x",
                                 "auto_aim_time", "auto_aim_speed", "joy_boost_max", "joy_boost_speed",
                                 "joy_sens_adhersion_", "joy_sens_frict_", "joy_sens_linear_", "joy_sens_y_scale_",
                                 "joy_slowdown", "joy_zone_boost", "joy_zone_peak", "joy_zone_slow"};
  console()->execute_text("preset1_aim_assist 0.25");
  std::vector<std::string> log;
  std::vector<uconsole::command*> originals;
  std::vector<std::unique_ptr<recorder>> recorders;
  for (const char* name : targets) {
    originals.push_back(console()->command_find(name));
    recorders.push_back(std::make_unique<recorder>(name, log));
    console()->command_add(recorders.back().get());
  }
  sens_.execute("1");
  recorders.clear();  // their destructors unregister the names
  for (uconsole::command* c : originals) console()->command_add(c);

  const std::vector<std::string> expected = {
      "aim_assist 0.250000", "auto_aim_border 0.300000", "joy_sens_x 1.000000", "joy_sens_aiming_x 0.500000",
      "auto_aim_time 500", "auto_aim_speed 15", "joy_boost_max 2.7", "joy_boost_speed 2",
      "joy_sens_adhersion_ 0.7", "joy_sens_frict_ 0.8", "joy_sens_linear_ 1", "joy_sens_y_scale_ 0.9",
      "joy_slowdown 0.3", "joy_zone_boost 0.9", "joy_zone_peak 0.9", "joy_zone_slow 0.17", "joy_boost_speed 0.99",
      "joy_boost_max 1.5"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(input_->gamepad_sensitivity_preset(), 1);
  console()->execute_text("preset1_aim_assist 1");
}

TEST_F(SensitivityPresetsTest, SelectingSetsTheVariables) {
  struct case_rec {
    const char* args;
    unsigned preset;
    bool applied;  // numbers outside the token table change nothing
    float boost_max;
    float boost_speed;
  } const cases[] = {{"1", 1, true, 1.5f, 0.99f},  {"2", 2, true, 1.725f, 1.2f}, {"0", 0, true, 1.5f, 0.99f},
                     {"7", 0, false, 9.0f, 0.99f}, {"-1", 0, false, 9.0f, 0.99f}, {"3", 3, true, 1.725f, 1.2f}};
  for (const case_rec& c : cases) {
    console()->execute_text("joy_boost_max 9");
    sens_.execute(c.args);
    EXPECT_EQ(sens_.preset(), c.preset) << c.args;
    EXPECT_FLOAT_EQ(value("joy_boost_max"), c.boost_max) << c.args;
    EXPECT_FLOAT_EQ(value("joy_boost_speed"), c.boost_speed) << c.args;
    EXPECT_EQ(input_->gamepad_sensitivity_preset(), c.preset) << c.args;
  }
}

TEST_F(SensitivityPresetsTest, StatusIsThePresetNumberAndTheNameAloneReapplies) {
  uconsole::status_text s;
  sens_.status(s);
  EXPECT_STREQ(s, "3");
  console()->command_add(&sens_);
  console()->execute_text("joy_zone_slow 0.9");
  console()->execute_text("_gamepad_preset_sens");
  EXPECT_FLOAT_EQ(value("joy_zone_slow"), 0.3f);
  EXPECT_EQ(sens_.preset(), 3);
  EXPECT_TRUE(sens_.test_value(3));
  EXPECT_EQ(input_->gamepad_sensitivity_preset(), 3);
}

TEST_F(SensitivityPresetsTest, SavedPresetRestoresTheTunedValues) {
  const float preset0_aim = value("preset0_aim_assist");
  sens_.execute("2");
  console()->execute_text("aim_assist 0.125");
  console()->execute_text("joy_sens_x 2.5");
  sens_.save_preset();
  EXPECT_FLOAT_EQ(value("preset2_aim_assist"), 0.125f);
  sens_.execute("0");
  EXPECT_FLOAT_EQ(value("aim_assist"), preset0_aim);
  sens_.execute("2");
  EXPECT_FLOAT_EQ(value("aim_assist"), 0.125f);
  EXPECT_FLOAT_EQ(value("joy_sens_x"), 2.5f);
  console()->execute_text("preset2_aim_assist 1");
  console()->execute_text("preset2_joy_sens_x 1");
}

}  // namespace
