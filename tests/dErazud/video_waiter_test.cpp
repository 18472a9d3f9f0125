// The video waiter and the two-press skip rule, driven through the input manager with a renderer double and a clock
// the test sets.
#include "dErazud/video/video_waiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dErazud/engine/engine.h"
#include "dErazud/timing/engine_timing.h"
#include "null_doubles.h"
#include "uInput/backend/input_manager_posix.h"
#include "uInput/bindings/key_names.h"
#include "uInput/host/host_window.h"

using namespace uinput::keys;

namespace {

// A renderer that plays a video until the test ends it, and counts skips.
class video_renderer final : public null_renderer {
 public:
  bool is_video_playing() override { return playing; }
  bool can_skip_video() override { return skippable; }
  void skip_video() override { ++skips; }

  bool playing = true;
  bool skippable = true;
  int skips = 0;
};

// A waiter that records its start and stop calls.
class recording_waiter final : public iwaiter {
 public:
  void start() override { ++starts; }
  void on_frame() override {}
  void stop() override { ++stops; }
  int starts = 0;
  int stops = 0;
};

// A receiver that takes the input above the video waiter.
class idle_receiver final : public uinput::receiver {
 public:
  void r_on_key_press(int, int, int, int) override { ++presses; }
  void r_on_key_release(int, int, int, int) override {}
  void r_on_key_hold(int, int, int) override {}
  void r_on_mouse_move(float, float, int, int) override {}
  void r_on_pad(float, float, float, float, float, float, float, float) override {}
  int presses = 0;
};

uint64_t read_clock(void* context) { return *static_cast<uint64_t*>(context); }

class VideoWaiter : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_render_ = g_render;
    saved_input_ = g_input;
    saved_start_ticks_ = engine.timing.start_ticks;
    g_render = &render_;
    // The clock counts milliseconds from 0.
    engine.timing.set_tick_source(&read_clock, &now_ms_, 1000);
    engine.timing.start_ticks = 0;
    input_.reset(new uinput::cinput_manager_posix(nullptr, 0));
    input_->_initialize(&config_);
    g_input = input_.get();
    engine.current_waiter = nullptr;
    skip_video::skip_video_time.store(0);
  }
  void TearDown() override {
    engine.current_waiter = nullptr;
    skip_video::skip_video_time.store(0);
    g_input = saved_input_;
    input_.reset();
    g_osx_window.key_callback = nullptr;
    g_osx_window.mouse_callback = nullptr;
    engine.timing.set_tick_source(nullptr, nullptr, 0);
    engine.timing.start_ticks = saved_start_ticks_;
    g_render = saved_render_;
  }

  // A full press and release of a key, as the input manager delivers it.
  void tap(int key) {
    if (key >= padDPAD_UP) {
      input_->process_pad(key, true, 0, uinput::id_gamepad);
      input_->process_pad(key, false, 0, uinput::id_gamepad);
    } else {
      input_->process_kbd(key, true, 0);
      input_->process_kbd(key, false, 0);
    }
  }
  bool video_receiver_on_top() const { return input_->captured(g_video_waiter.input_receiver()); }

  video_renderer render_;
  uint64_t now_ms_ = 0;
  uinput::configuration config_ = {{1, 1, 1, 1}};
  std::unique_ptr<uinput::cinput_manager_posix> input_;
  riduraz::server* saved_render_ = nullptr;
  uinput::manager* saved_input_ = nullptr;
  uint64_t saved_start_ticks_ = 0;
};

TEST_F(VideoWaiter, PressSequencesDuringAVideo) {
  struct press {
    uint64_t at_ms;  // after the case's base time
    int key;
  };
  struct scenario {
    const char* name;
    uint64_t base_ms;
    std::vector<press> presses;
    int skips;
    uint64_t window_end_ms;  // after the base time; the hint shows until then
  };
  const uint64_t late = 0xFFFFF000ull;  // the 32-bit millisecond clock wraps 4,096 ms later
  const scenario cases[] = {
      {"one E only opens the window", 0, {{0, kE}}, 0, 5000},
      {"E then E at 4.9 s skips", 0, {{0, kE}, {4900, kE}}, 1, 5000},
      {"E then pad X at 4.9 s skips", 0, {{0, kE}, {4900, padX}}, 1, 5000},
      {"pad X then E skips", 1000, {{0, padX}, {100, kE}}, 1, 5000},
      {"E then E at 6 s reopens", 0, {{0, kE}, {6000, kE}}, 0, 11000},
      {"E then E at exactly 5 s reopens", 0, {{0, kE}, {5000, kE}}, 0, 10000},
      {"another key twice never skips", 0, {{0, kA}, {1000, kA}}, 0, 6000},
      {"another key inside the window reopens it", 0, {{0, kE}, {1000, kSPACE}}, 0, 6000},
      {"a skip key after another key skips", 0, {{0, kA}, {1000, kE}}, 1, 5000},
      {"a mouse button only opens the window", 0, {{0, mouse0}, {100, mouse0}}, 0, 5100},
      {"three presses of E: open, skip, skip", 0, {{0, kE}, {1000, kE}, {2000, kE}}, 2, 5000},
      {"the window works across the clock's wrap", late, {{0, kE}, {4900, kE}}, 1, 5000},
      {"a first E across the clock's wrap does not skip", late, {{0, kE}}, 0, 5000},
  };
  for (const scenario& c : cases) {
    SCOPED_TRACE(c.name);
    render_ = video_renderer();
    now_ms_ = c.base_ms;
    engine.wait_video();
    ASSERT_EQ(engine.current_waiter, &g_video_waiter);
    ASSERT_TRUE(video_receiver_on_top());
    for (const press& p : c.presses) {
      now_ms_ = c.base_ms + p.at_ms;
      tap(p.key);
    }
    EXPECT_EQ(render_.skips, c.skips);
    now_ms_ = c.base_ms + c.window_end_ms - 1;
    EXPECT_TRUE(skip_video::skip_hint());
    now_ms_ = c.base_ms + c.window_end_ms;
    EXPECT_FALSE(skip_video::skip_hint());
    EXPECT_EQ(engine.current_waiter, &g_video_waiter);  // the video still plays
    engine.waiter(nullptr, "test");
    EXPECT_FALSE(video_receiver_on_top());
  }
}

TEST_F(VideoWaiter, HintNeedsASkippableVideo) {
  engine.wait_video();
  EXPECT_FALSE(skip_video::skip_hint());  // no window yet
  render_.skippable = false;
  tap(kE);
  EXPECT_FALSE(skip_video::skip_hint());
  render_.skippable = true;
  EXPECT_TRUE(skip_video::skip_hint());
}

TEST_F(VideoWaiter, StartClosesAWindowLeftOpen) {
  skip_video::start_skip();
  ASSERT_TRUE(skip_video::skip_hint());
  engine.wait_video();
  EXPECT_FALSE(skip_video::skip_hint());
  tap(kE);  // opens the window again rather than skipping
  EXPECT_EQ(render_.skips, 0);
}

TEST_F(VideoWaiter, EndsWhenTheVideoIsOver) {
  recording_waiter previous;
  engine.waiter(&previous, "test");
  engine.wait_video();
  EXPECT_EQ(previous.stops, 1);
  EXPECT_EQ(engine.current_waiter, &g_video_waiter);

  g_video_waiter.on_frame();
  EXPECT_EQ(engine.current_waiter, &g_video_waiter);
  render_.playing = false;
  g_video_waiter.on_frame();
  EXPECT_EQ(engine.current_waiter, nullptr);
  EXPECT_FALSE(video_receiver_on_top());
}

TEST_F(VideoWaiter, APressWithNoVideoEndsTheWaiter) {
  engine.wait_video();
  render_.playing = false;
  EXPECT_FALSE(skip_video::on_key(0, kE));
  EXPECT_EQ(skip_video::skip_video_time.load(), 0);  // nothing opened
  tap(kE);
  EXPECT_EQ(render_.skips, 0);
  EXPECT_EQ(engine.current_waiter, nullptr);
  EXPECT_FALSE(video_receiver_on_top());
  EXPECT_TRUE(skip_video::should_stop());
}

TEST_F(VideoWaiter, ASkipThatEndsTheVideoEndsTheWaiter) {
  class stopping_renderer final : public null_renderer {
   public:
    bool is_video_playing() override { return playing; }
    void skip_video() override { playing = false; }
    bool playing = true;
  } renderer;
  g_render = &renderer;
  engine.wait_video();
  tap(kE);
  tap(padX);
  EXPECT_FALSE(renderer.playing);
  EXPECT_EQ(engine.current_waiter, nullptr);
  g_render = &render_;
}

// Something above the waiter holds the input when the video ends: the waiter's receiver must not come back to the
// top afterwards and end the next waiter.
TEST_F(VideoWaiter, EndingUnderAnotherReceiverLeavesNoStaleCapture) {
  engine.wait_video();
  idle_receiver console;
  input_->capture(&console, 1000);
  render_.playing = false;
  g_video_waiter.on_frame();
  ASSERT_EQ(engine.current_waiter, nullptr);

  recording_waiter next;
  engine.waiter(&next, "test");
  input_->release(&console);
  EXPECT_FALSE(video_receiver_on_top());
  tap(kA);
  EXPECT_EQ(next.stops, 0);
  EXPECT_EQ(engine.current_waiter, &next);

  // A second video captures once and gives it back once.
  render_.playing = true;
  engine.wait_video();
  EXPECT_EQ(next.stops, 1);
  EXPECT_TRUE(video_receiver_on_top());
  engine.waiter(nullptr, "test");
  EXPECT_FALSE(video_receiver_on_top());
  input_->capture(&console, 1000);
  input_->release(&console);
  EXPECT_FALSE(video_receiver_on_top());
}

TEST(VideoWaiterSkipKeys, OnlyEAndPadX) {
  for (int key = 0; key < uinput::key_count; ++key)
    EXPECT_EQ(skip_video::skip_key(0, key), key == kE || key == padX) << key;
}

}  // namespace
