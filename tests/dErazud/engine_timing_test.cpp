#include "dErazud/timing/engine_timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "uSound/interface/sound_manager.h"

namespace {

// A sound manager that remembers what frame timing told it.
class sound_double final : public usound::sound_manager {
 public:
  void _initialize(usound::configuration*) override {}
  void load() override {}
  void _destroy() override {}
  void pause(bool) override {}
  void logical_freq(float factor) override { freqs.push_back(factor); }
  std::vector<float> freqs;
};

float console_float(const char* name) {
  return static_cast<uconsole::cmd_float*>(console()->command_find(name))->get_value();
}

// A clock driven by the test: ticks are microseconds.
class TimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved_sound = g_sound;
    g_sound = &m_sound;
    console()->execute_text("time_filter_power 80");
    console()->execute_text("time_filter_payback 50");
    console()->execute_text("sick_slowmo 0");
    console()->execute_text("engine_step 0");
    timing.set_tick_source(&read_clock, &m_now, 1000000);
    m_now = 5000000;
    timing.initialize();
  }
  void TearDown() override {
    g_sound = m_saved_sound;
    g_benchmark.store(0);
    engine.multiplayer.store(0);
    console()->execute_text("time_filter_power 80");
    console()->execute_text("time_filter_payback 50");
    console()->execute_text("sick_slowmo 0");
    console()->execute_text("engine_step 0");
  }

  static uint64_t read_clock(void* context) { return *static_cast<uint64_t*>(context); }
  // One frame that lasted `us` microseconds of wall time.
  void frame(uint64_t us) {
    m_now += us;
    timing.update();
  }

  engine_timing timing;
  sound_double m_sound;
  uint64_t m_now = 0;

 private:
  usound::sound_manager* m_saved_sound = nullptr;
};

TEST_F(TimingTest, StartsAtOneThousandSeconds) {
  EXPECT_EQ(timing.game_time_us, 1000000000u);
  EXPECT_EQ(timing.unscaled_time_us, 1000000000u);
  EXPECT_EQ(timing.filtered_time_us, 1000000000);
  EXPECT_EQ(timing.game_time.value, 1000000000);
  EXPECT_EQ(timing.game_time_ms, 1000000u);
  EXPECT_EQ(timing.unscaled_time_ms, 1000000u);
  EXPECT_DOUBLE_EQ(timing.game_time_s, 1000.0);
  EXPECT_EQ(timing.step_ms, 0u);
  EXPECT_EQ(timing.step_s, 0.f);
  EXPECT_EQ(timing.fps, 30.f);
  EXPECT_EQ(timing.calc_slowmo(), 1.f);
  EXPECT_EQ(timing.start_ticks, m_now);
  EXPECT_FALSE(timing.paused.load());

  frame(16000);
  EXPECT_EQ(timing.game_time_us, 1000016000u);
  EXPECT_EQ(timing.step.value, 16000);
  EXPECT_EQ(timing.step_ms, 16u);
  EXPECT_FLOAT_EQ(timing.step_s, 0.016f);
  EXPECT_EQ(timing.raw_step_us, 16000u);
  EXPECT_EQ(timing.raw_step_ms, 16u);
  EXPECT_EQ(timing.wall_time_ms, 16u);
  EXPECT_FLOAT_EQ(timing.fps, 0.01f / 0.016f + 0.99f * 30.f);
}

TEST_F(TimingTest, MillisecondStepsAddUpToGameTime) {
  uint32_t total = 0;
  for (uint64_t us : {16700u, 16700u, 16700u, 333u, 999u, 1001u}) {
    frame(us);
    total += timing.step_ms;
  }
  EXPECT_EQ(timing.game_time_ms, 1000000u + total);
}

TEST_F(TimingTest, StallIsClampedAndResetsTheFilter) {
  struct stall_case {
    uint32_t benchmark;
    uint64_t stall_us, expected_game_us;
  } cases[] = {{0, 300000, 200000}, {1, 300000, 300000}, {1, 7000000, 5000000}};
  for (const stall_case& c : cases) {
    SCOPED_TRACE(c.stall_us);
    g_benchmark.store(c.benchmark);
    timing.initialize();
    for (int i = 0; i < 20; ++i) frame(16000);  // the filter is warm
    const uint64_t game = timing.game_time_us, unscaled = timing.unscaled_time_us;
    frame(c.stall_us);
    EXPECT_EQ(timing.game_time_us - game, c.expected_game_us);
    EXPECT_EQ(timing.unscaled_time_us - unscaled, c.stall_us);
    EXPECT_EQ(timing.filter.count, 1u);
    // Ten more frames pass through unfiltered, whatever their lengths; the one after is filtered again.
    for (int i = 0; i < 10; ++i) {
      const uint64_t raw = i % 2 ? 10000 : 30000;
      const uint64_t before = timing.unscaled_time_us;
      frame(raw);
      EXPECT_EQ(timing.unscaled_time_us - before, raw) << i;
    }
    const uint64_t before = timing.unscaled_time_us;
    frame(30000);
    EXPECT_NE(timing.unscaled_time_us - before, 30000u);
  }
}

TEST_F(TimingTest, FilterFollowsTheHandComputedSequence) {
  time_filter f;
  int64_t clock = 0;
  for (int i = 0; i < 11; ++i) {
    const int64_t a = clock + 10;
    clock = f.filter(a, clock, 80, 50);
    EXPECT_EQ(clock, a);  // unfiltered while the window fills
  }
  struct step_case {
    int64_t raw;
    uint32_t power, payback;
    int64_t expected;
  } steps[] = {
      // All eleven intervals equal: lo = hi, one trimmed, / 10: avg 10, latest 40, blend 16, payback (24) / 2.
      {40, 80, 50, 138},
      // Intervals 10 x 10 and 40: the 40 is trimmed with the first 10, / 9: avg 10, latest -2, blend 7, (3) / 2.
      {10, 80, 50, 146},
      // lo is the -2, hi the 40: avg 10, latest 28, blend 19, (11) / 1.
      {30, 50, 100, 176},
      // avg (8 x 10 + 28) / 9 = 12, latest 0, blend 12, (-12) / (100 / 30 = 3) = -4.
      {0, 100, 30, 184},
  };
  for (const step_case& s : steps) {
    clock = f.filter(clock + s.raw, clock, s.power, s.payback);
    EXPECT_EQ(clock, s.expected) << s.raw;
  }

  // Through update: after a reset the first sample is 0, and its huge interval is the one trimmed as the largest.
  for (int i = 0; i < 11; ++i) frame(10000);
  EXPECT_EQ(timing.unscaled_time_us, 1000110000u);
  frame(40000);
  EXPECT_EQ(timing.unscaled_time_us, 1000138000u);
  EXPECT_EQ(timing.game_time_us, 1000138000u);
  EXPECT_EQ(timing.step.value, 28000);
}

TEST_F(TimingTest, PauseAndSingleSteps) {
  frame(16000);
  timing.paused.store(true);
  const uint64_t game = timing.game_time_us, unscaled = timing.unscaled_time_us;
  for (int i = 0; i < 3; ++i) frame(16000);
  EXPECT_EQ(timing.game_time_us, game);
  EXPECT_EQ(timing.unscaled_time_us, unscaled);
  EXPECT_EQ(timing.step.value, 0);
  EXPECT_FALSE(timing.paused_step);

  console()->execute_text("engine_step 16");
  frame(16000);
  EXPECT_TRUE(timing.paused_step);
  EXPECT_EQ(timing.game_time_us, game + 16000);
  EXPECT_EQ(timing.unscaled_time_us, unscaled + 16000);
  EXPECT_EQ(timing.step.value, 16000);
  EXPECT_EQ(console_float("engine_step"), 0.f);

  frame(16000);
  EXPECT_FALSE(timing.paused_step);
  EXPECT_EQ(timing.game_time_us, game + 16000);

  // The filter kept running: resuming is not a jump.
  timing.paused.store(false);
  frame(16000);
  EXPECT_EQ(timing.step.value, 16000);
}

TEST_F(TimingTest, PauseRequestPausesAtTheNextUpdate) {
  timing.pause_request.store(true);
  frame(16000);
  EXPECT_TRUE(timing.paused.load());
  EXPECT_FALSE(timing.pause_request.load());
  EXPECT_EQ(timing.step.value, 0);
}

TEST_F(TimingTest, SlowMotionFactorAndStep) {
  struct slowmo_case {
    float player, outer, debug, sick;
    uint8_t multiplayer;
    float expected;
    int64_t step_us;  // of a 16 ms first frame: (trunc(expected * 1024) * 16000) >> 10
  } cases[] = {
      {1.f, 1.f, 1.f, 0.f, 0, 1.f, 16000},
      {0.5f, 1.f, 1.f, 0.f, 0, 0.5f, 8000},
      {0.5f, 0.5f, 1.f, 0.f, 0, 0.25f, 4000},
      {0.5f, 1.f, 1.f, 0.5f, 0, 0.75f, 12000},
      {0.1f, 0.2f, 0.3f, 1.f, 0, 1.f, 16000},  // "sick_slowmo" 1 removes slow motion
      {0.3f, 1.f, 1.f, 0.f, 0, 0.3f, 4796},    // Q = 307
      {2.f, 1.f, 2.f, 0.f, 0, 4.f, 64000},
      {0.2f, 1.f, 1.f, 0.f, 1, 1.f, 16000},    // multiplayer
  };
  for (const slowmo_case& c : cases) {
    SCOPED_TRACE(c.expected);
    timing.initialize();
    engine.multiplayer.store(c.multiplayer);
    console()->execute("sick_slowmo %f", c.sick);
    m_sound.freqs.clear();
    timing.slowmo(c.player);
    timing.slowmo_outer(c.outer);
    timing.slowmo_debug(c.debug);
    ASSERT_EQ(m_sound.freqs.size(), 3u);
    EXPECT_FLOAT_EQ(m_sound.freqs.back(), c.expected);
    if (c.multiplayer) {
      for (float f : m_sound.freqs) EXPECT_EQ(f, 1.f);
    }
    EXPECT_FLOAT_EQ(timing.calc_slowmo(), c.expected);
    frame(16000);
    EXPECT_EQ(timing.step.value, c.step_us);
    EXPECT_EQ(timing.unscaled_time_us, 1000016000u);
  }
  engine.multiplayer.store(0);
  console()->execute_text("sick_slowmo 0");

  timing.slowmo_debug(2.f);
  m_sound.freqs.clear();
  timing.reset_slowmo(0);
  EXPECT_EQ(timing.slowmo_factor_value(), 1.f);
  EXPECT_EQ(timing.slowmo_outer_value(), 1.f);
  EXPECT_EQ(timing.slowmo_debug_value(), 2.f);
  timing.reset_slowmo(1);
  EXPECT_EQ(timing.slowmo_debug_value(), 1.f);
  timing.apply_slowmo();
  EXPECT_EQ(m_sound.freqs, (std::vector<float>{2.f, 1.f, 1.f}));
}

TEST_F(TimingTest, DebugFactorSteps) {
  struct step_case {
    float from, up, down;
  } cases[] = {
      {0.005f, 0.03f, 0.01f}, {0.01f, 0.03f, 0.01f}, {0.02f, 0.06f, 0.01f}, {0.03f, 0.06f, 0.01f},
      {0.05f, 0.12f, 0.03f},  {0.06f, 0.12f, 0.03f}, {0.1f, 0.25f, 0.06f},  {0.12f, 0.25f, 0.06f},
      {0.2f, 0.45f, 0.12f},   {0.25f, 0.5f, 0.12f},  {0.4f, 0.65f, 0.25f},  {0.5f, 0.75f, 0.25f},
      {0.6f, 0.85f, 0.35f},   {1.f, 1.25f, 0.75f},   {3.f, 3.25f, 1.f},     {9.9f, 10.f, 1.f},
      {10.f, 10.f, 1.f},
  };
  for (const step_case& c : cases) {
    timing.slowmo_debug(c.from);
    timing.slowmo_debug_increase();
    EXPECT_FLOAT_EQ(timing.slowmo_debug_value(), c.up) << c.from;
    timing.slowmo_debug(c.from);
    timing.slowmo_debug_decrease();
    EXPECT_FLOAT_EQ(timing.slowmo_debug_value(), c.down) << c.from;
  }
  m_sound.freqs.clear();
  timing.slowmo_debug_set_max();
  EXPECT_EQ(timing.slowmo_debug_value(), 10.f);
  timing.slowmo_debug_set_min();
  EXPECT_EQ(timing.slowmo_debug_value(), 0.01f);
  EXPECT_EQ(m_sound.freqs.size(), 2u);
}

struct changer {
  float factor;
  std::vector<float> seen;
  float call(float x) {
    seen.push_back(x);
    return factor;
  }
};

TEST_F(TimingTest, SlowMotionChangers) {
  changer a{0.5f, {}}, b{0.25f, {}};
  const auto da = fastdelegate::MakeDelegate(&a, &changer::call);
  const auto db = fastdelegate::MakeDelegate(&b, &changer::call);
  EXPECT_EQ(timing.update_slowmo_changers(0.1f), 1.f);

  timing.register_slowmo_changer(da);
  timing.register_slowmo_changer(db);
  frame(16000);  // the changers' factor takes effect in the next frame
  EXPECT_EQ(timing.step.value, 16000);
  EXPECT_EQ(a.seen, std::vector<float>{0.016f});
  EXPECT_EQ(b.seen, std::vector<float>{0.016f});  // not a's result
  EXPECT_EQ(timing.slowmo_changer_value(), 0.25f);
  frame(16000);
  EXPECT_EQ(timing.step.value, 4000);

  // A stall: the changers see at most the per-frame cap.
  frame(500000);
  EXPECT_FLOAT_EQ(a.seen.back(), 0.2f);

  timing.unregister_slowmo_changer(db);
  EXPECT_EQ(timing.update_slowmo_changers(0.05f), 0.5f);
  EXPECT_EQ(timing.slowmo_changer_value(), 0.5f);
  timing.unregister_slowmo_changer(da);
  EXPECT_EQ(timing.update_slowmo_changers(0.05f), 1.f);
  EXPECT_EQ(timing.slowmo_changer_value(), 0.5f);  // with none, nothing is stored
  frame(16000);
  EXPECT_EQ(timing.slowmo_changer_value(), 1.f);  // but a frame without changers resets it
}

TEST(TimingLimits, MaxDelta) {
  EXPECT_EQ(max_delta_ms(), 200u);
  EXPECT_FLOAT_EQ(max_delta_f(), 0.2f);
  g_benchmark.store(1);
  EXPECT_EQ(max_delta_ms(), 5000u);
  EXPECT_FLOAT_EQ(max_delta_f(), 5.f);
  g_benchmark.store(0);
}

}  // namespace
