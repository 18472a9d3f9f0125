// The input manager's receivers, key dispatch, device rule, system key combinations, muting, release-all and
// vibration mixing, driven through the platform manager without a host.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>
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

// The quit request the engine installs, counted.
class quit_recorder {
 public:
  void request() { ++runs; }
  fastdelegate::FastDelegate<void()> hook() {
    return fastdelegate::FastDelegate<void()>(this, &quit_recorder::request);
  }
  int runs = 0;
};

const uinput::key_code_row k_rows[] = {{100, kA}, {101, kLSHIFT}};

class InputManager : public ::testing::Test {
 public:
  void SetUp() override {
    m_.reset(new uinput::cinput_manager_posix(k_rows, 2));
    m_->_initialize(&config_);
    m_->bind_action(kA, 0, 29, false);
    m_->bind_action(kS, 0, 30, false);
  }
  void TearDown() override {
    m_.reset();
    g_osx_window.key_callback = nullptr;
    g_osx_window.mouse_callback = nullptr;
    g_osx_window.gamepad_buttons = 0;
  }
  void press(int key) { m_->process_kbd(key, true, 0); }
  void lift(int key) { m_->process_kbd(key, false, 0); }

  uinput::configuration config_ = {{1, 1, 1, 1}};
  std::unique_ptr<uinput::cinput_manager_posix> m_;
  recording_receiver a_{"A"}, b_{"B"};
};

const std::string k_zero_pad_a = "A:pad 0 0 0 0 0 0 -1 -1";

TEST_F(InputManager, CaptureAndReleaseTable) {
  struct scenario {
    const char* name;
    std::function<void(InputManager&)> run;
    strings a, b;
    const char* top;  // "A", "B" or "dummy"
  };
  auto& A = a_;
  auto& B = b_;
  const scenario cases[] = {
      {"higher priority takes focus; A keeps its key until the physical release",
       [&](InputManager& t) {
         t.m_->capture(&A, 10);
         t.press(kA);
         A.calls.clear();
         t.m_->capture(&B, 20);
         t.lift(kA);  // clears silently
         EXPECT_FALSE(t.m_->async_key_state(kA, &A));
       },
       {call("release", 29, kA, 1 | 8, 0, "A"), k_zero_pad_a, call("release", 29, kA, 0, 0, "A"), "A:lose"},
       {"B:capture"},
       "B"},
      {"capture below the top makes no focus calls",
       [&](InputManager& t) {
         t.m_->capture(&A, 20);
         A.calls.clear();
         t.m_->capture(&B, 10);
       },
       {k_zero_pad_a},
       {},
       "A"},
      {"equal priorities: the later capture is on top",
       [&](InputManager& t) {
         t.m_->capture(&A, 10);
         A.calls.clear();
         t.m_->capture(&B, 10);
       },
       {k_zero_pad_a, "A:lose"},
       {"B:capture"},
       "B"},
      {"releasing the top hands focus back and releases its keys",
       [&](InputManager& t) {
         t.m_->capture(&A, 10);
         t.m_->capture(&B, 20);
         t.press(kS);
         A.calls.clear();
         B.calls.clear();
         t.m_->release(&B);
       },
       {"A:capture"},
       {call("release", 30, kS, 0, 0, "B"), "B:lose"},
       "A"},
      {"releasing a receiver below the top is quiet",
       [&](InputManager& t) {
         t.m_->capture(&A, 10);
         t.m_->capture(&B, 20);
         A.calls.clear();
         B.calls.clear();
         t.m_->release(&A);
         t.m_->release(&B);
       },
       {},
       {"B:lose"},
       "dummy"},
      {"the dummy receiver stays at the bottom",
       [&](InputManager& t) {
         t.m_->release(&uinput::dummy_controller);
         t.m_->release(&A);  // not on the stack
       },
       {},
       {},
       "dummy"},
  };
  for (const scenario& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    a_.calls.clear();
    b_.calls.clear();
    c.run(*this);
    EXPECT_EQ(a_.calls, c.a);
    EXPECT_EQ(b_.calls, c.b);
    uinput::receiver* top = std::string(c.top) == "A" ? static_cast<uinput::receiver*>(&a_)
                            : std::string(c.top) == "B" ? static_cast<uinput::receiver*>(&b_)
                                                         : &uinput::dummy_controller;
    EXPECT_TRUE(m_->captured(top));
    TearDown();
  }
}

TEST_F(InputManager, DispatchTable) {
  enum holder { none, by_top, by_other };
  struct dispatch_case {
    bool down;
    holder before;
    int resend;
    strings top_calls;  // calls on the top (B) caused by the event
    bool held_after;
  };
  const dispatch_case cases[] = {
      {true, none, 0, {call("press", 29, kA, 0, 0, "B")}, true},
      {true, by_top, 0, {}, true},
      {true, by_top, 2, {call("release", 29, kA, 0, 2, "B"), call("press", 29, kA, 0, 2, "B")}, true},
      {true, by_other, 0, {}, true},
      {false, none, 0, {}, false},
      {false, by_top, 0, {call("release", 29, kA, 0, 0, "B")}, false},
      {false, by_other, 0, {}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const dispatch_case& c = cases[i];
    SCOPED_TRACE(i);
    SetUp();
    if (c.before == by_other) {
      m_->capture(&a_, 10);
      press(kA);
      m_->capture(&b_, 20);
    } else {
      m_->capture(&b_, 20);
      if (c.before == by_top) press(kA);
    }
    b_.calls.clear();
    a_.calls.clear();
    m_->process_kbd(kA, c.down, c.resend);
    EXPECT_EQ(b_.calls, c.top_calls);
    EXPECT_TRUE(a_.calls.empty());
    EXPECT_EQ(m_->async_key_state(kA, c.before == by_other ? &a_ : &b_), c.held_after);
    TearDown();
  }
}

TEST_F(InputManager, DeviceRuleTable) {
  struct device_case {
    int held;  // 0: nothing held
    int pressed;
    bool accepted;
  };
  const device_case cases[] = {
      {0, padA, true},         {kA, padA, false},    {padA, kA, false},  {kA, mouse0, true},
      {mouse0, kA, true},      {padA, padB, true},   {padA, kLCOMMAND, false}, {kLCOMMAND, padA, true},
      {padDPAD_UP, mouse1, false}, {kA, kS, true},
  };
  for (const device_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " then " << c.pressed);
    SetUp();
    m_->capture(&a_, 10);
    if (c.held) m_->process_pad(c.held, true, 0, uinput::id_gamepad);
    a_.calls.clear();
    m_->process_pad(c.pressed, true, 0, uinput::id_gamepad);
    EXPECT_EQ(a_.only("press").size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(m_->async_key_state(c.pressed, &a_), c.accepted);
    TearDown();
  }
}

TEST_F(InputManager, DeliveryChoosesTheDeviceAndVibration) {
  m_->capture(&a_, 10);
  m_->process_pad(padA, true, 0, uinput::id_gamepad);
  EXPECT_EQ(m_->current_device(), uinput::id_gamepad);
  EXPECT_TRUE(m_->vibration_active());
  EXPECT_EQ(a_.mode_changes, 1);
  m_->process_pad(padA, false, 0, uinput::id_gamepad);
  press(kA);
  EXPECT_EQ(m_->current_device(), uinput::id_keyboard);
  EXPECT_FALSE(m_->vibration_active());
  press(kA);  // refused: no device change
  EXPECT_EQ(a_.mode_changes, 3);
}

TEST_F(InputManager, SystemKeyCombinations) {
  struct combo_case {
    std::vector<int> modifiers;
    int key;
    bool delivered;
    int quits;
  };
  const combo_case cases[] = {
      {{kLWIN}, kTAB, false, 0},         {{kRCOMMAND}, kTAB, false, 0}, {{kLWIN, kLSHIFT}, kTAB, true, 0},
      {{}, kTAB, true, 0},               {{kLWIN}, kQ, true, 1},        {{kRWIN}, kQ, true, 1},
      {{kLCOMMAND}, kQ, true, 1},        {{kLCONTROL}, kQ, true, 0},    {{kLWIN}, kW, true, 0},
  };
  for (const combo_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " with " << c.modifiers.size() << " modifiers");
    SetUp();
    quit_recorder quit;
    m_->init_quit_request(quit.hook());
    m_->capture(&a_, 10);
    for (int mod : c.modifiers) press(mod);
    a_.calls.clear();
    press(c.key);
    EXPECT_EQ(a_.only("press").size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(a_.only("press")[0], call("press", 0, c.key, m_->shift_state(), 0, "A"));
    }
    EXPECT_TRUE(m_->async_key_state(c.key, &a_));  // recorded as held either way
    EXPECT_EQ(quit.runs, c.quits);
    TearDown();
  }
}

TEST_F(InputManager, QuitKeysWithoutAQuitRequestAreAPressLikeAnyOther) {
  m_->capture(&a_, 10);
  press(kLWIN);
  a_.calls.clear();
  press(kQ);
  EXPECT_EQ(a_.only("press"), strings{call("press", 0, kQ, m_->shift_state(), 0, "A")});
}

TEST_F(InputManager, MuteSkipsFramesAndKeepsQueuedEvents) {
  m_->capture(&a_, 10);
  m_->mute(3);
  const key_event down = {100, 1, {}};
  uinput::add_key_event(&down);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m_->update(nullptr), 0) << i;
  EXPECT_TRUE(a_.only("press").empty());
  EXPECT_EQ(m_->update(nullptr), 1);
  EXPECT_EQ(a_.only("press"), strings{call("press", 29, kA, 0, 0, "A")});
}

TEST_F(InputManager, ReleaseAllAppliesAtTheNextUpdate) {
  for (uinput::release_type type : {uinput::rt_keep, uinput::rt_clear}) {
    SCOPED_TRACE(int(type));
    SetUp();
    m_->capture(&a_, 10);
    press(kA);
    a_.calls.clear();
    m_->release_all(type);
    EXPECT_TRUE(a_.calls.empty());
    m_->update(nullptr);
    ASSERT_GE(a_.calls.size(), 2u);
    EXPECT_EQ(a_.calls[0], call("release", 29, kA, 9, 0, "A"));
    EXPECT_EQ(a_.calls[1], k_zero_pad_a);
    EXPECT_EQ(m_->async_key_state(kA, &a_), type == uinput::rt_keep);
    EXPECT_EQ(a_.only("hold").size(), type == uinput::rt_keep ? 1u : 0u);
    TearDown();
  }
}

TEST_F(InputManager, KeyIdsOutsideTheTableAreNeverDispatched) {
  m_->capture(&a_, 10);
  a_.calls.clear();
  for (int key : {-1, 304, 1000}) {
    m_->process_kbd(key, true, 0);
    m_->process_pad(key, true, 1, uinput::id_gamepad);
    EXPECT_FALSE(m_->async_key_state(key, &a_));
  }
  EXPECT_TRUE(a_.calls.empty());
}

TEST_F(InputManager, UpdateReportsInputOfThePreviousFrame) {
  m_->capture(&a_, 10);
  int result = -1;
  m_->update(&result);
  EXPECT_EQ(result, 0);
  press(kA);  // last input time = this frame's time
  m_->update(&result);
  EXPECT_EQ(result, 1);
}

TEST_F(InputManager, RestoreActiveStateReleasesActionsNotHeld) {
  m_->capture(&a_, 10);
  press(kA);  // action 29
  a_.calls.clear();
  const int actions[] = {29, 31};
  m_->restore_active_state(2, 4, actions);
  EXPECT_EQ(a_.calls, (strings{"A:pad 0 0 0 0 0 0 0 0", call("release", 31, 0, 4, 0, "A")}));
}

TEST_F(InputManager, SwapsAndSimpleSwitches) {
  m_->swap_trigger_shoulder(0);
  EXPECT_TRUE(m_->swap_trigger_shoulder());
  m_->swap_trigger_shoulder(5);
  EXPECT_FALSE(m_->swap_trigger_shoulder());
  m_->swap_left_right_thumbs(2);
  EXPECT_TRUE(m_->swap_left_right_thumbs());
  m_->pause(1);
  EXPECT_FALSE(m_->vibration_active());
  m_->pause(0);
  EXPECT_TRUE(m_->vibration_active());
  EXPECT_EQ(m_->config()->switches[3], 1);
  EXPECT_EQ(m_->active_user(), ~0ull);
  EXPECT_EQ(m_->input_device(-1), m_->current_device());
}

// ---- vibration ----

struct vib {
  unsigned char channel;
  float m0, m1;
  bool off0, off1;
  int owner;  // index into the owners, -1 for none
};

TEST_F(InputManager, VibrationMixTable) {
  struct mix_case {
    const char* name;
    std::vector<vib> adds;
    unsigned char channel;
    float m0, m1;
  };
  const mix_case cases[] = {
      {"channel 0 takes the strongest", {{0, 0.3f, 0.1f, false, false, 0}, {0, 0.7f, 0.05f, false, false, 1}}, 0,
       0.7f, 0.1f},
      {"channel 0 skips off motors", {{0, 0.3f, 0.5f, false, true, 0}, {0, 0.7f, 0.2f, true, false, 1}}, 0, 0.3f,
       0.2f},
      {"channel 0 never picks zero", {{0, 0.0f, -1.0f, false, false, -1}}, 0, 0.0f, 0.0f},
      {"channel 1 takes the newest", {{1, 0.9f, 0.9f, false, false, 0}, {1, 0.2f, 0.1f, false, false, 1}}, 1,
       0.2f, 0.1f},
      {"channel 1 newest per motor", {{1, 0.9f, 0.8f, false, false, 0}, {1, 0.2f, 0.1f, false, true, 1}}, 1, 0.2f,
       0.8f},
      {"an owner's second add overwrites", {{1, 0.9f, 0.9f, false, false, 0}, {1, 0.1f, 0.1f, false, false, 0}},
       1, 0.1f, 0.1f},
      {"255 is the larger of both",
       {{0, 0.3f, 0.6f, false, false, 0}, {0, 0.7f, 0.2f, false, false, 1}, {1, 0.5f, 0.9f, false, false, 2}}, 255,
       0.7f, 0.9f},
  };
  const unsigned int owners[3] = {};
  for (const mix_case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const vib& v : c.adds)
      m_->vibration_add(v.channel, {v.m0, 1.0f}, v.off0, {v.m1, 2.0f}, v.off1,
                        v.owner < 0 ? nullptr : &owners[v.owner], "test");
    _vec2<float> m0, m1;
    m_->vibration_get(m0, m1, c.channel, nullptr);
    EXPECT_FLOAT_EQ(m0.x, c.m0);
    EXPECT_FLOAT_EQ(m1.x, c.m1);
    TearDown();
  }
}

TEST_F(InputManager, VibrationRemoveTable) {
  const unsigned int owners[3] = {};
  struct remove_case {
    const char* name;
    int owner;  // -1: none
    unsigned char channel;
    size_t left0, left1;
  };
  // Channel 0 holds owners 0 and 1, channel 1 holds owner 2.
  const remove_case cases[] = {
      {"an owner's record goes", 0, 0, 1, 1},
      {"an owner without a record empties the channel", 0, 1, 2, 0},
      {"no owner empties the channel", -1, 0, 0, 1},
      {"255 removes from channel 0 first", 1, 255, 1, 1},
      {"255 finds the owner in channel 1", 2, 255, 2, 0},
      {"255 without an owner does nothing", -1, 255, 2, 1},
  };
  for (const remove_case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    m_->vibration_add(0, {0.3f, 1}, false, {0.3f, 1}, false, &owners[0], nullptr);
    m_->vibration_add(0, {0.4f, 1}, false, {0.4f, 1}, false, &owners[1], nullptr);
    m_->vibration_add(1, {0.5f, 1}, false, {0.5f, 1}, false, &owners[2], nullptr);
    m_->vibration_remove(c.owner < 0 ? nullptr : &owners[c.owner], c.channel);
    EXPECT_EQ(m_->vibration_record_count(0), c.left0);
    EXPECT_EQ(m_->vibration_record_count(1), c.left1);
    TearDown();
  }
}

TEST_F(InputManager, VibrationGetByOwner) {
  const unsigned int owners[2] = {};
  m_->vibration_add(1, {0.5f, 3}, false, {0.25f, 4}, false, &owners[1], nullptr);
  _vec2<float> m0, m1;
  m_->vibration_get(m0, m1, 255, &owners[1]);
  EXPECT_FLOAT_EQ(m0.x, 0.5f);
  EXPECT_FLOAT_EQ(m1.y, 4.0f);
  m_->vibration_get(m0, m1, 255, &owners[0]);
  EXPECT_EQ(m0.x, 0.0f);
  EXPECT_EQ(m1.x, 0.0f);
}

TEST_F(InputManager, FinalStrengthsFollowPreviewActiveAndFactor) {
  struct final_case {
    bool preview, active;
    float factor;
    float m0, m1;
  };
  const final_case cases[] = {
      {true, false, 0.5f, 0.5f, 0.5f},
      {false, true, 0.5f, 0.35f, 0.1f},
      {false, false, 0.5f, 0.0f, 0.0f},
  };
  for (const final_case& c : cases) {
    SetUp();
    m_->vibration_add(0, {0.7f, 1}, false, {0.2f, 1}, false, nullptr, nullptr);
    m_->option_vibration(c.preview);
    m_->vibration_koef(c.factor);
    if (c.active)
      m_->activate_vibration();
    else
      m_->deactivate_vibration();
    m_->update(nullptr);
    float m0 = -1, m1 = -1;
    m_->vibration_final(m0, m1);
    EXPECT_FLOAT_EQ(m0, c.m0);
    EXPECT_FLOAT_EQ(m1, c.m1);
    TearDown();
  }
}

TEST_F(InputManager, VibrationRecordsMayBeChangedFromOtherThreads) {
  const unsigned int owners[2] = {};
  std::latch start(3);
  auto writer = [&](const unsigned int* owner) {
    start.arrive_and_wait();
    for (int i = 0; i < 500; ++i) {
      m_->vibration_add(i & 1, {0.5f, 1}, false, {0.25f, 1}, false, owner, nullptr);
      if (i % 7 == 0) m_->vibration_remove(owner, 255);
    }
  };
  std::thread t0(writer, &owners[0]), t1(writer, &owners[1]);
  start.arrive_and_wait();
  for (int i = 0; i < 200; ++i) m_->update(nullptr);
  t0.join();
  t1.join();
  EXPECT_LE(m_->vibration_record_count(0), 2u);
  EXPECT_LE(m_->vibration_record_count(1), 2u);
}

}  // namespace
