// The storage icon, the system message and the popup message, driven by a wall clock and game time the test sets and
// by a game double that supplies the icon.
#include "dErazud/system_ui/system_ui.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/standins/ui_standin.h"
#include "dErazud/timing/engine_timing.h"
#include "null_doubles.h"

namespace {

class icon_game final : public null_game {
 public:
  ui_item* disk_writing_icon() override { return has_icon ? &icon : nullptr; }
  uint32_t disk_writing_icon_type() override { return type; }
  str_shared disk_writing_icon_texture() override { return str_shared("ui_storage_icon"); }
  str_shared disk_writing_icon_argument() override { return str_shared(argument.c_str()); }
  mapldr_data_rec mapldr_data() override { return {odometer}; }

  ui_item icon{str_shared("placeholder"), {100.f, 50.f, 120.f, 20.f}};
  bool has_icon = true;
  uint32_t type = storage_icon_base::mode_odometer;
  std::string argument;
  uint32_t odometer = 123456;
};

struct render_rec {
  ui_rect rect;
  uint32_t colour;
};

uint64_t read_clock(void* context) { return *static_cast<uint64_t*>(context); }

void record_render(const ui_item& item, uint32_t colour, void* context) {
  static_cast<std::vector<render_rec>*>(context)->push_back({item.rect(), colour});
}

uint8_t red(uint32_t colour) { return static_cast<uint8_t>(colour >> 16); }
uint8_t green(uint32_t colour) { return static_cast<uint8_t>(colour >> 8); }

class SystemUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_game_ = g_game;
    g_game = &game;
    engine.timing.set_tick_source(&read_clock, &ticks_, 1000);  // one tick per millisecond
    engine.timing.start_ticks = 0;
    at(1000);
    urandom::primary.set_state(77);
    console()->execute_text("storage_icon_step_time 200");
    standins::set_ui_render_observer(&record_render, &renders);
    engine.popup.wait_for_icon.store(0);
  }
  void TearDown() override {
    standins::set_ui_render_observer(nullptr, nullptr);
    engine.timing.set_tick_source(nullptr, nullptr, 0);
    g_game = saved_game_;
  }
  void at(uint64_t ms) { ticks_ = ms; }

  icon_game game;
  storage_icon icon;
  std::vector<render_rec> renders;

 private:
  igame* saved_game_ = nullptr;
  uint64_t ticks_ = 0;
};

// ---- storage icon: show, lock and hide timing ----

struct icon_op {
  enum kind_e { show, lock, hide, update } kind;
  uint32_t at_ms;
  int64_t arg;
};

struct icon_timing_case {
  const char* name;
  std::vector<icon_op> ops;
  uint32_t end;         // the end time after the ops
  uint32_t last_shown;  // the last wall time at which an update keeps the icon
};

TEST_F(SystemUiTest, StorageIconEndsWhenShowLockAndHideSay) {
  const std::vector<icon_timing_case> cases = {
      {"shown for its duration", {{icon_op::show, 1000, 2000}}, 3000, 3000},
      {"an unlock ends it three seconds after the show",
       {{icon_op::show, 1000, 10000}, {icon_op::lock, 1000, 1}, {icon_op::lock, 1500, -1}},
       4000,
       4000},
      {"a second show keeps the first start and the later end",
       {{icon_op::show, 1000, 5000}, {icon_op::show, 2000, 1000}},
       6000,
       6000},
      {"a longer second show extends the end", {{icon_op::show, 1000, 1000}, {icon_op::show, 1500, 3000}}, 4500, 4500},
      {"an unlock of a nested lock leaves the end",
       {{icon_op::show, 1000, 10000}, {icon_op::lock, 1000, 1}, {icon_op::lock, 1000, 1}, {icon_op::lock, 1200, -1}},
       11000,
       11000},
      {"hide ends it at the next update after its start",
       {{icon_op::show, 1000, 10000}, {icon_op::update, 1400, 0}, {icon_op::hide, 1500, 1}},
       1000,
       1000},
      {"hide(false) leaves it", {{icon_op::show, 1000, 2000}, {icon_op::hide, 1500, 0}}, 3000, 3000},
  };
  for (const icon_timing_case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_icon fresh;
    for (const icon_op& op : c.ops) {
      at(op.at_ms);
      switch (op.kind) {
        case icon_op::show: fresh.show(true, static_cast<uint32_t>(op.arg)); break;
        case icon_op::lock: fresh.lock(static_cast<int>(op.arg)); break;
        case icon_op::hide: fresh.hide(op.arg != 0); break;
        case icon_op::update: fresh.update(); break;
      }
    }
    EXPECT_EQ(fresh.state().end, c.end);
    at(c.last_shown);
    fresh.update();
    EXPECT_TRUE(fresh.state().shown);
    at(static_cast<uint64_t>(c.last_shown) + 1);
    fresh.update();
    const storage_icon::state_rec gone = fresh.state();
    EXPECT_FALSE(gone.shown);
    EXPECT_EQ(gone.start, storage_icon::hidden_start);
    EXPECT_EQ(gone.end, 0u);
  }
}

TEST_F(SystemUiTest, DurationPastTheClocksRangeIsHeldAtItsEnd) {
  icon.show(true, 0xFFFFFFFFu);
  EXPECT_EQ(icon.state().end, 0xFFFFFFFFu);
  at(0xFFFFFFF0u);
  icon.update();
  EXPECT_TRUE(icon.state().shown);
}

TEST_F(SystemUiTest, UnlockReturnsTheNewEndOnlyWhileShown) {
  EXPECT_EQ(icon.lock(1), 0u);
  EXPECT_EQ(icon.lock(-1), 0u);  // hidden: nothing to end
  icon.show(true, 10000);
  EXPECT_EQ(icon.lock(1), 0u);
  at(1500);
  EXPECT_EQ(icon.lock(-1), 4000u);
  EXPECT_EQ(icon.lock_count(), 0);
}

TEST_F(SystemUiTest, IconIsNotShownWithoutEnableOrGameIcon) {
  icon.show(false, 5000);
  EXPECT_FALSE(icon.state().shown);
  game.has_icon = false;
  icon.show(true, 5000);
  EXPECT_FALSE(icon.state().shown);
  g_game = nullptr;
  icon.show(true, 5000);
  EXPECT_FALSE(icon.state().shown);
  g_game = &game;
}

TEST_F(SystemUiTest, NewModeTakesTheGameTextureKeepingTheRectangle) {
  game.type = storage_icon_base::mode_argument;
  game.argument = "12.34.56";
  icon.show(true, 1000);
  EXPECT_EQ(icon.state().mode, storage_icon_base::mode_argument);
  EXPECT_STREQ(game.icon.texture().c_str(), "ui_storage_icon");
  EXPECT_FLOAT_EQ(game.icon.rect().x, 100.f);
  EXPECT_FLOAT_EQ(game.icon.rect().w, 120.f);
}

TEST_F(SystemUiTest, HidingTheIconStartsAWaitingPopup) {
  icon.show(true, 1000);
  engine.popup.wait_for_icon.store(1);
  at(2100);
  icon.update();
  EXPECT_FALSE(icon.state().shown);
  EXPECT_EQ(engine.popup.wait_for_icon.load(), 0);
  EXPECT_EQ(engine.popup.start(), 2100u);

  icon.show(true, 1000);
  engine.popup.wait_for_icon.store(1);
  at(2200);
  icon.clear();
  EXPECT_FALSE(icon.state().shown);
  EXPECT_EQ(engine.popup.start(), 2200u);
}

TEST_F(SystemUiTest, DrawAfterTheEndHidesInsteadOfDrawing) {
  icon.show(true, 1000);
  at(2001);
  icon.draw();
  EXPECT_TRUE(renders.empty());
  EXPECT_FALSE(icon.state().shown);
}

TEST_F(SystemUiTest, SaveThreadAndFrameShareTheIcon) {
  // A save thread shows, locks and hides the icon while the frame updates and draws it.
  std::thread save([this] {
    for (int i = 0; i < 2000; ++i) {
      icon.show(true, 5000);
      icon.lock(1);
      icon.lock(-1);
      icon.hide(true);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    icon.update();
    icon.draw();
  }
  save.join();
  EXPECT_EQ(icon.lock_count(), 0);
  EXPECT_EQ(renders.size() % 6, 0u);
}

// ---- storage icon: targets ----

struct target_case {
  uint32_t mode;
  const char* argument;
  uint32_t odometer;
  uint8_t targets[6];
};

TEST_F(SystemUiTest, TargetsComeFromTheModesSource) {
  const target_case cases[] = {
      {storage_icon_base::mode_odometer, "", 123456, {2, 3, 4, 5, 6, 7}},
      {storage_icon_base::mode_odometer, "", 7, {1, 1, 1, 1, 1, 8}},
      {storage_icon_base::mode_odometer, "", 1234567, {3, 4, 5, 6, 7, 8}},  // six digits only
      {storage_icon_base::mode_argument, "12.34.56", 0, {2, 3, 4, 5, 6, 7}},
      {storage_icon_base::mode_argument, "90.00.01", 0, {10, 1, 1, 1, 1, 2}},
      {storage_icon_base::mode_argument, "12.34.5", 0, {1, 1, 1, 1, 1, 1}},
      {storage_icon_base::mode_argument, "save", 0, {1, 1, 1, 1, 1, 1}},
      {storage_icon_base::mode_argument, "", 0, {1, 1, 1, 1, 1, 1}},
      {storage_icon_base::mode_progress, "", 0, {1, 1, 1, 1, 1, 1}},  // the stand-in loader shows no progress
  };
  for (const target_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " '" + c.argument + "' " + std::to_string(c.odometer));
    storage_icon fresh;
    game.type = c.mode;
    game.argument = c.argument;
    game.odometer = c.odometer;
    fresh.show(true, 1000);
    const storage_icon::state_rec s = fresh.state();
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(s.slots[i].target, c.targets[i]) << i;
      // With no digit changed, the load progress marks its last cell changed anyway.
      const bool forced = c.mode == storage_icon_base::mode_progress && i == 5;
      EXPECT_EQ(s.slots[i].changed, c.targets[i] != 1 || forced) << i;
      EXPECT_EQ(s.slots[i].current, 1) << i;
    }
  }
}

TEST_F(SystemUiTest, LoadProgressMarksTheLastCellChangedWhenNoDigitChanged) {
  game.type = storage_icon_base::mode_progress;
  icon.show(true, 100000);
  EXPECT_EQ(icon.state().slots[5].changed, 1);
  // Phase 0: the changed cell rolls, the others show their targets.
  at(1100);
  icon.update();
  const storage_icon::state_rec s = icon.state();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.slots[i].current, 1) << i;
  EXPECT_GE(s.slots[5].current, 11);
  EXPECT_LE(s.slots[5].current, 16);
}

TEST_F(SystemUiTest, VisitingOrderIsAPermutationDrawnFromThePrimaryGenerator) {
  icon.show(true, 1000);
  const storage_icon::state_rec s = icon.state();
  // The same shuffle by hand: swap element i with element draw mod (i + 1).
  urandom::simple r(77);
  uint8_t expected[6] = {0, 1, 2, 3, 4, 5};
  for (int i = 1; i < 6; ++i) std::swap(expected[i], expected[r.draw() % (i + 1)]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.order[i], expected[i]) << i;
}

// ---- storage icon: the animation of modes 1 and 2 ----

enum cell_look { rolling, on_target, blank, unchanged };

struct phase_case {
  uint32_t elapsed_ms;
  int first;               // how many cells of the visiting order look like `first_look`
  cell_look first_look;
  cell_look rest_look;
};

void expect_look(const storage_icon::slot_desc& now, const storage_icon::slot_desc& before, cell_look look,
                 uint8_t roll_low, uint8_t roll_high) {
  switch (look) {
    case rolling:
      EXPECT_GE(now.current, roll_low);
      EXPECT_LE(now.current, roll_high);
      EXPECT_EQ(now.previous, before.current);
      break;
    case on_target:
      EXPECT_EQ(now.current, now.target);
      EXPECT_EQ(now.previous, now.target);
      break;
    case blank:
      EXPECT_EQ(now.current, 0);
      EXPECT_EQ(now.previous, 0);
      break;
    case unchanged:
      EXPECT_EQ(now.current, before.current);
      EXPECT_EQ(now.previous, before.previous);
      break;
  }
}

TEST_F(SystemUiTest, OdometerAndArgumentModesFollowTheirPhases) {
  // Step time 200 ms: step = t / 200, k = step mod 6, phase = step / 6 mod 5.
  const phase_case cases[] = {
      {0, 1, rolling, unchanged},        // phase 0, k 0
      {1000, 6, rolling, unchanged},     // phase 0, k 5
      {1300, 1, on_target, rolling},     // phase 1, k 0
      {1900, 4, on_target, rolling},     // phase 1, k 3
      {2500, 6, unchanged, unchanged},   // phase 2
      {3800, 2, rolling, unchanged},     // phase 3, k 1
      {4800, 1, blank, rolling},         // phase 4, k 0
      {5900, 6, blank, rolling},         // phase 4, k 5
      {6000, 1, rolling, unchanged},     // the next cycle, phase 0
  };
  for (uint32_t mode : {storage_icon_base::mode_odometer, storage_icon_base::mode_argument}) {
    game.type = mode;
    game.argument = "12.34.56";
    const uint8_t low = mode == storage_icon_base::mode_argument ? 12 : 11;
    const uint8_t high = mode == storage_icon_base::mode_argument ? 16 : 16;
    for (const phase_case& c : cases) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " t " + std::to_string(c.elapsed_ms));
      storage_icon fresh;
      at(1000);
      fresh.show(true, 100000);
      const storage_icon::state_rec before = fresh.state();
      at(1000 + c.elapsed_ms);
      fresh.update();
      const storage_icon::state_rec after = fresh.state();
      for (int j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const int cell = after.order[j];
        expect_look(after.slots[cell], before.slots[cell], j < c.first ? c.first_look : c.rest_look, low, high);
      }
    }
  }
}

// ---- storage icon: the intro sequence ----

TEST_F(SystemUiTest, IntroSequenceFollowsItsTable) {
  game.type = storage_icon_base::mode_intro;
  icon.show(true, 100000);
  struct intro_case {
    uint32_t f;
    uint8_t frames[6];
  };
  const intro_case cases[] = {
      {20, {2, 0, 0, 0, 0, 0}},   {25, {10, 3, 0, 0, 0, 0}},    {47, {0, 0, 0, 15, 14, 7}},
      {68, {11, 10, 0, 0, 0, 0}}, {95, {0, 0, 0, 0, 8, 15}},    {127, {0, 0, 0, 0, 8, 9}},
  };
  uint8_t previous[6] = {1, 1, 1, 1, 1, 1};
  for (const intro_case& c : cases) {
    SCOPED_TRACE(c.f);
    at(1000 + (c.f * 50 + 2) / 3);  // the first millisecond of frame f at 60 frames per second
    icon.update();
    const storage_icon::state_rec s = icon.state();
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(s.slots[i].current, c.frames[i]) << i;
      EXPECT_EQ(s.slots[i].previous, previous[i]) << i;
      previous[i] = c.frames[i];
    }
  }
  // After frame 127 the cells stay as they are.
  const storage_icon::state_rec before = icon.state();
  at(1000 + 128 * 50 / 3 + 1);
  icon.update();
  const storage_icon::state_rec after = icon.state();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(after.slots[i].current, before.slots[i].current) << i;
    EXPECT_EQ(after.slots[i].previous, before.slots[i].previous) << i;
  }
}

// ---- storage icon: drawing ----

TEST_F(SystemUiTest, CellsDrawLeftToRightWithTheirFramesInTheColour) {
  icon.show(true, 100000);
  at(1300);
  icon.update();
  const storage_icon::state_rec s = icon.state();
  icon.draw();
  ASSERT_EQ(renders.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(renders[i].colour >> 24, 0xFFu);
    EXPECT_EQ(renders[i].colour & 0xFF, 0xFFu);
    EXPECT_EQ(red(renders[i].colour), s.slots[i].current);
    EXPECT_EQ(green(renders[i].colour), s.slots[i].previous);
    EXPECT_FLOAT_EQ(renders[i].rect.x, 100.f + 20.f * static_cast<float>(i));
    EXPECT_FLOAT_EQ(renders[i].rect.y, 50.f);
    EXPECT_FLOAT_EQ(renders[i].rect.w, 20.f);
    EXPECT_FLOAT_EQ(renders[i].rect.h, 20.f);
  }
}

TEST_F(SystemUiTest, ArgumentModeDrawsSeparatorsBetweenThePairs) {
  game.type = storage_icon_base::mode_argument;
  game.argument = "12.34.56";
  icon.show(true, 100000);
  at(1000 + 1300 + 200 * 5);  // phase 1, k 5: every cell on its digit
  icon.update();
  icon.draw();
  ASSERT_EQ(renders.size(), 8u);
  const uint8_t expected_red[8] = {2, 3, 11, 4, 5, 11, 6, 7};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(red(renders[i].colour), expected_red[i]) << i;
    EXPECT_EQ(green(renders[i].colour), expected_red[i]) << i;
  }
  // Half a cell to the left of the next cell and 0.4 of a cell's height down, with the cell's size.
  EXPECT_FLOAT_EQ(renders[2].rect.x, 100.f + 40.f - 10.f);
  EXPECT_FLOAT_EQ(renders[2].rect.y, 50.f + 8.f);
  EXPECT_FLOAT_EQ(renders[5].rect.x, 100.f + 80.f - 10.f);
  EXPECT_FLOAT_EQ(renders[5].rect.w, 20.f);
}

TEST_F(SystemUiTest, UnparsableArgumentShowsZeros) {
  game.type = storage_icon_base::mode_argument;
  game.argument = "1a.34.56";
  icon.show(true, 100000);
  at(1000 + 1300 + 200 * 5);
  icon.update();
  icon.draw();
  ASSERT_EQ(renders.size(), 8u);
  for (int i : {0, 1, 3, 4, 6, 7}) EXPECT_EQ(red(renders[i].colour), 1) << i;
}

// ---- system message ----

TEST_F(SystemUiTest, SystemMessageHideTimeAndKeys) {
  system_message m;
  engine.timing.game_time_ms = 1000000;
  m.show(nullptr, 10.f, 20.f, 1.5f, 0xFF00FF00u, umainmenu::locale{str_shared("save_done"), 3}, 2500);
  EXPECT_EQ(m.hide_time(), 1002500u);
  EXPECT_FLOAT_EQ(m.x(), 10.f);
  EXPECT_EQ(m.colour(), 0xFF00FF00u);

  m.hide(str_shared("other_text"));
  EXPECT_EQ(m.text().text, str_shared("save_done"));
  EXPECT_EQ(m.hide_time(), 1002500u);

  m.hide(str_shared("save_done"));
  EXPECT_EQ(m.text().text.size(), 0u);
  EXPECT_EQ(m.text().kind, 0u);
  EXPECT_EQ(m.hide_time(), 0u);
  EXPECT_FLOAT_EQ(m.size(), -1.f);

  m.show(nullptr, 0.f, 0.f, 1.f, 0, umainmenu::locale{str_shared("forever"), 0}, 0xFFFFFFFFu);
  EXPECT_EQ(m.hide_time(), 0xFFFFFFFFu);
  m.hide(str_shared());  // an empty key hides whatever is shown
  EXPECT_EQ(m.text().text.size(), 0u);
}

// ---- popup message ----

struct popup_case {
  const char* name;
  uint32_t duration;
  uint32_t hide_after_ms;  // 0: not hidden
  const char* hide_key;
  uint32_t start;          // expected start and duration fields afterwards (start + duration is the end)
  uint32_t stored_duration;
};

TEST_F(SystemUiTest, PopupTiming) {
  // Shown at wall time 1000.
  const popup_case cases[] = {
      {"a short popup stays a second", 200, 0, nullptr, 1000, 1000},
      {"hidden early leaves as fast as it came", 2000, 300, "busy", 0, 1600},
      {"hidden late leaves in half a second", 2000, 1500, "busy", 0, 3000},
      {"hidden near its end keeps its end", 2000, 1700, "busy", 0, 3000},
      {"hidden after its end leaves in half a second", 2000, 2500, "busy", 0, 4000},
      {"shown until hidden leaves by start + 500", popup_message::until_hidden, 100, "busy", 0, 1500},
      {"shown until hidden, hidden late", popup_message::until_hidden, 4000, "busy", 0, 5500},
      {"another key leaves it", 2000, 300, "other", 1000, 2000},
  };
  for (const popup_case& c : cases) {
    SCOPED_TRACE(c.name);
    popup_message p;
    at(1000);
    p.show(umainmenu::locale{str_shared("busy"), 0}, popup_message::emode{}, c.duration, nullptr);
    if (c.hide_after_ms) {
      at(1000 + c.hide_after_ms);
      p.hide(str_shared(c.hide_key));
    }
    EXPECT_EQ(p.start(), c.start);
    EXPECT_EQ(p.duration(), c.stored_duration);
  }
}

}  // namespace
