// The platform backend without a host: its queues and the gamepad record filled directly, a fake caption source.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "input_test_support.h"
#include "uInput/backend/input_manager_posix.h"
#include "uInput/bindings/key_names.h"

using input_test::call;
using input_test::recording_receiver;
using namespace uinput::keys;
using strings = std::vector<std::string>;

namespace {

// Host codes of the test map: code = 1000 + key id, plus a duplicate code and rows that are not key ids.
const uinput::key_code_row k_rows[] = {
    {1000 + kA, kA},           {1000 + kLSHIFT, kLSHIFT}, {1000 + kRSHIFT, kRSHIFT}, {1000 + kLMENU, kLMENU},
    {1000 + kRMENU, kRMENU},   {1000 + kLCONTROL, kLCONTROL}, {1000 + kRCONTROL, kRCONTROL},
    {1000 + kLWIN, kLWIN},     {1000 + kRWIN, kRWIN},     {1000 + kLCOMMAND, kLCOMMAND},
    {1000 + kRCOMMAND, kRCOMMAND}, {1000 + kPRIOR, kPRIOR}, {1000 + kTAB, kTAB},
    {1000 + kA, kB},  // a second row for a code: the first stays
    {5, 0},           // not a key id
    {6, 304},         // outside the table
    {7, -3},
};
constexpr size_t k_row_count = sizeof(k_rows) / sizeof(k_rows[0]);

// A caption source that names code c "C<c>" for language "us" and "L<c>" otherwise, and counts its calls.
int g_caption_calls = 0;
void fake_name_of_key(int code, const char* language, wchar_t* text, unsigned& count) {
  ++g_caption_calls;
  const bool us = language && std::string(language) == "us";
  count = static_cast<unsigned>(std::swprintf(text, count, us ? L"C%d" : L"L%d", code));
}

class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_shell_ = g_host_shell;
    g_host_shell.get_name_of_key = fake_name_of_key;
    clear_pad();
    m_.reset(new uinput::cinput_manager_posix(k_rows, k_row_count));
    m_->_initialize(nullptr);
    m_->capture(&r_, 10);
    m_->bind_action(kA, 0, 29, false);
    m_->bind_action(padA, 0, 11, false);
    m_->update(nullptr);  // the capture's pending release-all
    r_.calls.clear();
  }
  void TearDown() override {
    m_.reset();
    g_host_shell = saved_shell_;
    g_osx_window.key_callback = nullptr;
    g_osx_window.mouse_callback = nullptr;
    clear_pad();
  }
  static void clear_pad() {
    g_osx_window.gamepad_buttons = 0;
    g_osx_window.left_stick_x = g_osx_window.left_stick_y = 0;
    g_osx_window.right_stick_x = g_osx_window.right_stick_y = 0;
    g_osx_window.left_trigger = g_osx_window.right_trigger = 0;
  }
  // Through the host's callbacks, as the event pump delivers them.
  static void key(int key_id, bool down) {
    const key_event e = {static_cast<uint32_t>(1000 + key_id), static_cast<uint8_t>(down ? 1 : 0), {}};
    g_osx_window.key_callback(&e);
  }
  static void mouse(uint8_t button, uint8_t down, int16_t dx, int16_t dy, int16_t wheel) {
    const mouse_event e = {button, down, dx, dy, wheel};
    g_osx_window.mouse_callback(&e);
  }

  host_shell_rec saved_shell_ = {};
  std::unique_ptr<uinput::cinput_manager_posix> m_;
  recording_receiver r_;
};

TEST_F(Backend, KeyMapKeepsFirstRowsAndDropsWhatIsNoKey) {
  EXPECT_EQ(m_->key_map_size(), 13u);
  EXPECT_EQ(m_->key_of_code(1000 + kA), kA);
  for (int code : {5, 6, 7, 0, 999, -1}) EXPECT_EQ(m_->key_of_code(code), 0) << code;
  key(kA, true);
  const key_event unknown = {4242, 1, {}};
  g_osx_window.key_callback(&unknown);
  m_->update(nullptr);
  EXPECT_EQ(r_.only("press"), strings{call("press", 29, kA, 0)});
}

TEST_F(Backend, ModifierWordTable) {
  struct modifier_case {
    std::vector<int> held;
    int word;
  };
  const modifier_case cases[] = {
      {{}, 0},
      {{kLSHIFT}, 1},
      {{kRSHIFT}, 1},
      {{kLMENU}, 2},
      {{kRMENU}, 2},
      {{kLCONTROL}, 4},
      {{kRCONTROL}, 4},
      {{kLWIN}, 0x80},
      {{kRWIN}, 0x80},
      {{kLCOMMAND}, 0x80},
      {{kRCOMMAND}, 0x80},
      {{mouse0}, 0x10},
      {{mouse1}, 0x20},
      {{mouse2}, 0x40},
      {{mouse3}, 0},
      {{kLSHIFT, kLCONTROL, mouse0}, 0x15},
  };
  for (const modifier_case& c : cases) {
    SCOPED_TRACE(c.word);
    SetUp();
    for (int k : c.held) m_->process_kbd(k, true, 0);
    EXPECT_EQ(m_->shift_state(), c.word);
    EXPECT_EQ(m_->get_shift_state(), c.word);
    TearDown();
  }
}

TEST_F(Backend, ShiftPressCarriesItsOwnBit) {
  key(kLSHIFT, true);
  key(kA, true);
  m_->update(nullptr);
  EXPECT_EQ(r_.only("press"), (strings{call("press", 0, kLSHIFT, 1), call("press", 29, kA, 1)}));
}

TEST_F(Backend, PollRunsGamepadKeyboardMouseInOrder) {
  mouse(0, 0, 3, -4, 0);
  key(kA, true);
  g_osx_window.left_stick_x = 0.5f;
  m_->update(nullptr);
  EXPECT_EQ(r_.calls, (strings{"pad 0.5 0 0 0 0 0 -1 -1", call("press", 29, kA, 0), "move 3 -4 0 0"}));
  EXPECT_EQ(m_->current_device(), uinput::id_mouse);
}

TEST_F(Backend, PadButtonsMapWithBothSwaps) {
  struct button_case {
    uint32_t bit;
    bool swap_thumbs, swap_triggers;
    int key;
  };
  const button_case cases[] = {
      {gp_dpad_left, false, false, padDPAD_LEFT},   {gp_dpad_down, false, false, padDPAD_DOWN},
      {gp_dpad_right, false, false, padDPAD_RIGHT}, {gp_dpad_up, false, false, padDPAD_UP},
      {gp_menu, false, false, padSTART},            {gp_options, false, false, padBACK},
      {gp_right_stick, false, false, padRIGHT_THUMB}, {gp_left_stick, false, false, padLEFT_THUMB},
      {gp_x, false, false, padX},                   {gp_a, false, false, padA},
      {gp_b, false, false, padB},                   {gp_y, false, false, padY},
      {gp_right_trigger, false, false, padRIGHT_TRIGGER}, {gp_left_trigger, false, false, padLEFT_TRIGGER},
      {gp_right_shoulder, false, false, padRIGHT_SHOULDER}, {gp_left_shoulder, false, false, padLEFT_SHOULDER},
      {gp_right_stick, true, false, padLEFT_THUMB}, {gp_left_stick, true, false, padRIGHT_THUMB},
      {gp_right_trigger, false, true, padRIGHT_SHOULDER}, {gp_left_trigger, false, true, padLEFT_SHOULDER},
      {gp_right_shoulder, false, true, padRIGHT_TRIGGER}, {gp_left_shoulder, false, true, padLEFT_TRIGGER},
      {gp_a, true, true, padA},
      {gp_home, false, false, 0},  // not read
  };
  for (const button_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bit << " " << c.swap_thumbs << c.swap_triggers);
    SetUp();
    m_->swap_left_right_thumbs(c.swap_thumbs);
    m_->swap_trigger_shoulder(c.swap_triggers);
    g_osx_window.gamepad_buttons = c.bit;
    m_->update(nullptr);
    if (c.key) {
      const int action = c.key == padA ? 11 : 0;
      EXPECT_EQ(r_.only("press"), strings{call("press", action, c.key, 0)});
      EXPECT_EQ(m_->current_device(), uinput::id_gamepad);
      g_osx_window.gamepad_buttons = 0;
      r_.calls.clear();
      m_->update(nullptr);
      EXPECT_EQ(r_.only("release"), strings{call("release", action, c.key, 0)});
    } else {
      EXPECT_TRUE(r_.only("press").empty());
    }
    TearDown();
  }
}

TEST_F(Backend, ButtonsPressedTogetherArriveInPollOrder) {
  g_osx_window.gamepad_buttons = gp_a | gp_x | gp_dpad_left | gp_left_shoulder;
  m_->update(nullptr);
  EXPECT_EQ(r_.only("press"), (strings{call("press", 0, padDPAD_LEFT, 0), call("press", 0, padX, 0),
                                       call("press", 11, padA, 0), call("press", 0, padLEFT_SHOULDER, 0)}));
}

TEST_F(Backend, SticksPassUnchangedAndSwapWithThumbs) {
  struct stick_case {
    float lx, ly, rx, ry, lt, rt;
    bool swap;
    const char* pad;  // null: no reading
  };
  const stick_case cases[] = {
      {0.01f, 0, 0, 0, 0, 0, false, "pad 0.01 0 0 0 0 0 -1 -1"},  // no dead zone
      {0.25f, -0.5f, 0.75f, 1, 0.5f, 0.125f, false, "pad 0.25 -0.5 0.75 1 0.5 0.125 -1 -1"},
      {0.25f, -0.5f, 0.75f, 1, 0.5f, 0.125f, true, "pad 0.75 1 0.25 -0.5 0.5 0.125 -1 -1"},
      {0, 0, 0, 0, 0, 0, false, nullptr},
  };
  for (const stick_case& c : cases) {
    SCOPED_TRACE(c.pad ? c.pad : "rest");
    SetUp();
    m_->swap_left_right_thumbs(c.swap);
    g_osx_window.left_stick_x = c.lx;
    g_osx_window.left_stick_y = c.ly;
    g_osx_window.right_stick_x = c.rx;
    g_osx_window.right_stick_y = c.ry;
    g_osx_window.left_trigger = c.lt;
    g_osx_window.right_trigger = c.rt;
    m_->update(nullptr);
    EXPECT_EQ(r_.only("pad"), c.pad ? strings{c.pad} : strings{});
    EXPECT_EQ(m_->current_device(), c.pad ? uinput::id_gamepad : uinput::id_none);
    EXPECT_EQ(m_->vibration_active(), c.pad != nullptr);
    TearDown();
  }
}

TEST_F(Backend, ZeroReadingEveryFrameOnceTheGamepadIsCurrent) {
  g_osx_window.right_trigger = 1.0f;
  m_->update(nullptr);
  g_osx_window.right_trigger = 0.0f;
  r_.calls.clear();
  m_->update(nullptr);
  m_->update(nullptr);
  EXPECT_EQ(r_.only("pad"), (strings{"pad 0 0 0 0 0 0 -1 -1", "pad 0 0 0 0 0 0 -1 -1"}));
}

TEST_F(Backend, MouseMovementAndWheelSwitchToMouseAndStopVibration) {
  for (const bool wheel : {false, true}) {
    SCOPED_TRACE(wheel);
    SetUp();
    const unsigned int owner = 0;
    m_->vibration_add(0, {0.5f, 1}, false, {0.5f, 1}, false, &owner, nullptr);
    m_->vibration_add(1, {0.5f, 1}, false, {0.5f, 1}, false, nullptr, nullptr);
    m_->activate_vibration();
    const int modes = r_.mode_changes;
    if (wheel)
      mouse(0, 0, 0, 0, -2);
    else
      mouse(0, 0, 7, 1, 0);
    m_->update(nullptr);
    EXPECT_EQ(r_.only("move"), strings{wheel ? "move 0 0 -2 0" : "move 7 1 0 0"});
    EXPECT_EQ(m_->current_device(), uinput::id_mouse);
    EXPECT_EQ(r_.mode_changes, modes + 1);
    EXPECT_FALSE(m_->vibration_active());
    EXPECT_EQ(m_->vibration_record_count(0), 0u);
    EXPECT_EQ(m_->vibration_record_count(1), 0u);
    TearDown();
  }
}

TEST_F(Backend, HeldLeftButtonGetsTwoHoldsPerFrame) {
  mouse(0xF0, 1, 0, 0, 0);
  m_->update(nullptr);
  EXPECT_EQ(r_.only("press"), strings{call("press", 0, mouse0, 0x10)});
  r_.calls.clear();
  m_->update(nullptr);
  EXPECT_EQ(r_.only("hold"), (strings{call("hold", 0, mouse0, 0x10), call("hold", 0, mouse0, 0x10)}));
  mouse(0xF0, 0, 0, 0, 0);
  r_.calls.clear();
  m_->update(nullptr);
  EXPECT_EQ(r_.only("release"), strings{call("release", 0, mouse0, 0)});
}

TEST_F(Backend, ResendTurnsHeldKeysIntoReleaseAndPress) {
  key(kA, true);
  m_->update(nullptr);
  r_.calls.clear();
  m_->resend_key_press();
  m_->update(nullptr);
  EXPECT_EQ(r_.only("press"), strings{call("press", 29, kA, 0, 1)});
  EXPECT_EQ(r_.only("release"), strings{call("release", 29, kA, 0, 1)});
  r_.calls.clear();
  m_->update(nullptr);  // the flag is spent
  EXPECT_TRUE(r_.only("press").empty());
}

TEST_F(Backend, OptionQQuitsLikeCommandQ) {
  key(kLWIN, true);
  key(kTAB, true);
  m_->update(nullptr);
  EXPECT_EQ(r_.only("press"), strings{call("press", 0, kLWIN, 0x80)});  // Tab swallowed
  EXPECT_TRUE(m_->async_key_state(kTAB, &r_));
}

TEST_F(Backend, CaptionsTable) {
  struct caption_case {
    int key;
    const wchar_t* text;
  };
  const caption_case cases[] = {
      {kA, L"C1030"},          // from the caption source, asked with the host code
      {kPRIOR, L""},           // fixed: no caption
      {kLWIN, L"Option"},      {kRWIN, L"Right Option"}, {kLCOMMAND, L"Command"}, {kRCOMMAND, L"Right Command"},
      {kRCONTROL, L"Right Control"}, {kLCONTROL, L"Control"}, {kLSHIFT, L"Shift"}, {kBACKSLASH, L"\\"},
      {kTAB, L"Tab"},          {kF10, L"F10"}, {kEQUALS, L"="},
  };
  const str_shared languages[] = {str_shared(), str_shared(""), str_shared("us")};
  for (const str_shared& language : languages) {
    for (const caption_case& c : cases) {
      wsz_string<1024> out;
      m_->key_name(c.key, language, out);
      EXPECT_EQ(std::wstring(out.c_str()), std::wstring(c.text)) << c.key;
    }
  }
  wsz_string<1024> out;
  std::swprintf(out.data(), out.capacity(), L"kept");
  m_->key_name(mouse0, str_shared("us"), out);
  EXPECT_EQ(std::wstring(out.c_str()), L"kept");  // mouse and pad captions come from elsewhere
}

TEST_F(Backend, AnotherLanguageRebuildsTheCurrentTableOnce) {
  g_caption_calls = 0;
  wsz_string<1024> out;
  m_->key_name(kA, str_shared("de"), out);
  EXPECT_EQ(std::wstring(out.c_str()), L"L1030");
  const int built = g_caption_calls;
  EXPECT_EQ(built, static_cast<int>(m_->key_map_size()));
  m_->key_name(kLWIN, str_shared("de"), out);
  EXPECT_EQ(std::wstring(out.c_str()), L"L1219");  // no fixed captions in other languages
  EXPECT_EQ(g_caption_calls, built);
  m_->key_name(kLWIN, str_shared("us"), out);
  EXPECT_EQ(std::wstring(out.c_str()), L"Option");
  EXPECT_EQ(g_caption_calls, built);
}

TEST_F(Backend, CallbacksDoNothingOnceTheManagerIsGone) {
  auto* callback = g_osx_window.key_callback;
  ASSERT_EQ(callback, &uinput::add_key_event);
  m_.reset();
  EXPECT_EQ(uinput::input_mgr, nullptr);
  const key_event e = {1000 + kA, 1, {}};
  callback(&e);  // no manager: ignored
  const mouse_event me = {0, 0, 1, 1, 0};
  g_osx_window.mouse_callback(&me);
}

}  // namespace
