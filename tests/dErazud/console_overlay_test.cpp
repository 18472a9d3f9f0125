#include "dErazud/console/console_overlay.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/null_doubles.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/window/window.h"
#include "rIduraz/interface/console_pass.h"
#include "support/command_table_keeper.h"
#include "uCore/log/log.h"
#include "uInput/backend/input_manager_posix.h"
#include "uInput/bindings/key_names.h"

namespace {

using namespace uinput::keys;

// A font that records what is printed, one line of text per call; `room` lines fit above the cursor.
class recording_font final : public riduraz::font {
 public:
  void reset_size() override { ops.push_back("reset_size"); }
  void set_h_alignment(urender::h_alignment a) override { ops.push_back("align " + std::to_string(int(a))); }
  float current_height() const override { return 16.0f; }
  void out_set(float x, float y) override { ops.push_back(fmt("set %g %g", x, y)); }
  bool out_prev(const char* format, ...) override {
    if (room == 0) return false;
    --room;
    va_list args;
    va_start(args, format);
    ops.push_back("prev " + vfmt(format, args));
    va_end(args);
    return true;
  }
  void out_next(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    ops.push_back("next " + vfmt(format, args));
    va_end(args);
  }
  void set_color(unsigned color) override { ops.push_back(fmt("color %08X", color)); }
  void draw(urender::font::rendermode mode, int a, unsigned b, int c, int d) override {
    ops.push_back(fmt("draw %d %d %u %d %d", int(mode), a, b, c, d));
  }

  // The printed lines only, each with the colour set before it.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string color;
    for (const std::string& op : ops) {
      if (op.rfind("color ", 0) == 0) color = op.substr(6);
      if (op.rfind("prev ", 0) == 0 || op.rfind("next ", 0) == 0) out.push_back(color + " " + op.substr(5));
    }
    return out;
  }

  std::vector<std::string> ops;
  int room = 1000;

 private:
  static std::string vfmt(const char* format, va_list args) {
    char text[4200];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
  }
  static std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2))) {
    va_list args;
    va_start(args, format);
    std::string s = vfmt(format, args);
    va_end(args);
    return s;
  }
};

class font_renderer final : public null_renderer {
 public:
  riduraz::font_ptr create_font(const str_shared& name) override {
    calls.push_back(std::string("font ") + name.c_str());
    return font;
  }
  riduraz::shader_ptr create_shader(const char* shader, const char* texture, const char* constant, unsigned color,
                                    const char* link) override {
    char text[160];
    std::snprintf(text, sizeof text, "shader %s %s %s %08X %s", shader, texture, constant ? constant : "null", color,
                  link);
    calls.push_back(text);
    return riduraz::shader_ptr(new riduraz::shader());
  }
  gtl::intrusive_ptr<recording_font> font{new recording_font()};
  std::vector<std::string> calls;
};

struct recorder : uconsole::command {
  explicit recorder(const char* name_) : command(name_, uconsole::cf_enabled) {}
  void execute(const char* args) override { calls.emplace_back(args); }
  void status(uconsole::status_text& out) override { std::snprintf(out, sizeof out, "v_%s", name); }
  std::vector<std::string> calls;
};

struct test_level final : igame_level {
  void sound_wait() override {}
};

uint32_t test_clock(void* context) { return *static_cast<uint32_t*>(context); }

const uinput::key_code_row k_rows[] = {{1, kA}};

class ConsoleOverlay : public ::testing::Test {
 protected:
  test_support::command_table_keeper kept_commands_;  // first: outlives the doubles

  void SetUp() override {
    input_.reset(new uinput::cinput_manager_posix(k_rows, 1));
    input_->_initialize(&config_);
    g_input = input_.get();
    g_render = &renderer_;
    // The shared console keeps the font and background of the renderer that first drew it, perhaps an earlier test's:
    // it makes them again from this test's renderer.
    uconsole::release_render_resources();
    engine.window.window_height = 720;
    uconsole::set_overlay_clock(test_clock, &now_);
  }
  void TearDown() override {
    con_->hide();
    con_.reset();
    commands_.clear();
    g_level = nullptr;
    g_render = nullptr;
    g_input = nullptr;
    input_.reset();
    uconsole::set_overlay_clock(nullptr, nullptr);
  }

  void add(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      names_.push_back(std::make_unique<std::string>(n));
      commands_.push_back(std::make_unique<recorder>(names_.back()->c_str()));
      con_->command_add(commands_.back().get());
    }
  }
  void press(int key, int modifiers = 0) { con_->r_on_key_press(0, key, modifiers, 0); }
  void type(const char* text) {
    for (const char* p = text; *p; ++p) {
      if (*p == '_') press(kMINUS, uinput::mod_shift);
      else if (*p == ' ') press(kSPACE);
      else if (*p >= '1' && *p <= '9') press(k1 + (*p - '1'));
      else if (*p == '0') press(k0);
      else press(key_of_letter(*p));
    }
  }
  static int key_of_letter(char c) {
    static const char rows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    for (int i = 0; i < int(sizeof rows); ++i)
      if (rows[i] == c) return kQ + i;
    return 0;
  }
  std::string line() const { return con_->input_line(); }
  // The rows render_finder prints, each with its colour.
  std::vector<std::string> finder_names() {
    recording_font& f = *renderer_.font;
    f.ops.clear();
    con_->render_finder();
    return f.lines();
  }

  uinput::configuration config_ = {{1, 1, 1, 1}};
  std::unique_ptr<uinput::cinput_manager_posix> input_;
  font_renderer renderer_;
  uint32_t now_ = 100000;
  std::vector<std::unique_ptr<std::string>> names_;
  std::vector<std::unique_ptr<recorder>> commands_;
  std::unique_ptr<uconsole::server_impl> con_ = std::make_unique<uconsole::server_impl>();
  test_level level_;
};

TEST_F(ConsoleOverlay, FinderMatchesAnywhereAndSelectsTheFirstThatBeginsWithTheInput) {
  add({"ai_st_x", "r_base_fov", "st_b", "st_a", "xst_y", "s_t"});
  struct {
    const char* input;
    std::vector<std::string> matches;
    int selected;
  } cases[] = {
      {"st_", {"ai_st_x", "st_a", "st_b", "xst_y"}, 1},
      // '?' and '*' typed by the user are wildcards; no name begins with them literally
      {"s?_", {"ai_st_x", "r_base_fov", "st_a", "st_b", "xst_y"}, 0},
      {"fov", {"r_base_fov"}, 0},
      {"s*t", {"ai_st_x", "s_t", "st_a", "st_b", "xst_y"}, 0},
      {"qq", {}, -1},
      {"", {}, -1},
  };
  con_->show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    press(kESCAPE);  // no level: stays open
    while (!line().empty()) press(kBACK);
    for (const char* p = c.input; *p; ++p) {
      if (*p == '?') press(kSLASH, uinput::mod_shift);
      else if (*p == '*') press(kMULTIPLY);
      else type(std::string(1, *p).c_str());
    }
    EXPECT_EQ(line(), c.input);
    EXPECT_EQ(con_->finder_active(), !c.matches.empty());
    if (c.matches.empty()) continue;
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.matches.size(); ++i) {
      char row[128];
      std::snprintf(row, sizeof row, "%s   %-40sv_%s", int(i) == c.selected ? "FF00FFFF" : "FFFFFFFF",
                    c.matches[i].c_str(), c.matches[i].c_str());
      expected.push_back(row);
    }
    EXPECT_EQ(finder_names(), expected);
  }
}

// Names that contain "zq" without beginning with it sort before those that begin with it.
std::vector<std::string> zq_names(int before, int after) {
  std::vector<std::string> names;
  for (int i = 1; i <= before; ++i) names.push_back("a_zq" + std::string(1, char('a' + i - 1)));
  for (int i = 1; i <= after; ++i) names.push_back("zq" + std::string(1, char('a' + i - 1)));
  return names;
}

TEST_F(ConsoleOverlay, FinderWindowOverTwelveAndTwentyMatches) {
  struct {
    int before, after;
    int selected, first, last;
    std::vector<std::string> more_rows;  // the "more" rows, in order
    size_t rows;
    int first_entry_row;  // match number (1-based) of the first printed entry
  } cases[] = {
      {3, 9, 3, 0, 11, {}, 12, 1},
      {9, 11, 9, 5, 19, {"  ... (6 more)"}, 15, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + c.after);
    con_.reset(new uconsole::server_impl());
    commands_.clear();
    const std::vector<std::string> names = zq_names(c.before, c.after);
    add(names);
    con_->show();
    type("zq");
    int32_t selected, first, last;
    uint16_t count;
    con_->finder_state(selected, first, last, count);
    EXPECT_EQ(count, c.before + c.after);
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    const std::vector<std::string> rows = finder_names();
    ASSERT_EQ(rows.size(), c.rows);
    std::vector<std::string> more;
    for (const std::string& r : rows)
      if (r.find("more)") != std::string::npos) more.push_back(r.substr(9));
    EXPECT_EQ(more, c.more_rows);
    const size_t entry_row = c.more_rows.empty() ? 0 : 1;
    EXPECT_NE(rows[entry_row].find(names[c.first_entry_row - 1]), std::string::npos) << rows[entry_row];
    EXPECT_NE(rows.back().find(names.back()), std::string::npos);
    EXPECT_EQ(renderer_.font->ops.front(), "set 0 " + std::to_string(int(720 + (-3.5 - (c.rows)) * 16)));
    float top, bottom, h;
    con_->finder_coords(top, bottom, h);
    EXPECT_EQ(h, 16.0f);
    EXPECT_EQ(bottom, 720.0f - 48.0f);
    EXPECT_EQ(top, bottom - (c.rows + 1) * 16.0f);
    con_->hide();
  }
}

TEST_F(ConsoleOverlay, FinderSelectionMovesAndWraps) {
  add(zq_names(9, 11));
  con_->show();
  type("zq");  // 20 matches, the 10th selected, window 5..19
  struct step {
    int key;
    int selected, first, last;
  } steps[] = {
      {kDOWN, 10, 5, 19}, {kUP, 9, 5, 19},  {kUP, 8, 5, 19},  {kUP, 7, 5, 19}, {kUP, 6, 5, 19},
      {kUP, 5, 4, 18},  // onto the first row: recomputed, the selection on the second row
      {kUP, 4, 3, 17},  {kUP, 3, 2, 16},  {kUP, 2, 1, 15},  {kUP, 1, 0, 14}, {kUP, 0, 0, 14},
      {kUP, 19, 5, 19},  // wraps to the last match
      {kDOWN, 0, 0, 14},  // and back to the first
      {kDOWN, 1, 0, 14},
  };
  for (const step& s : steps) {
    press(s.key);
    int32_t selected, first, last;
    uint16_t count;
    con_->finder_state(selected, first, last, count);
    EXPECT_EQ(selected, s.selected);
    EXPECT_EQ(first, s.first);
    EXPECT_EQ(last, s.last);
  }
  for (int i = 0; i < 12; ++i) press(kDOWN);  // selection 13: onto the last row the window shifts down
  int32_t selected, first, last;
  uint16_t count;
  con_->finder_state(selected, first, last, count);
  EXPECT_EQ(selected, 13);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 14);
  press(kDOWN);
  con_->finder_state(selected, first, last, count);
  EXPECT_EQ(selected, 14);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 15);
}

TEST_F(ConsoleOverlay, TabFillsTheSelectedNameThenCycles) {
  add({"ai_st_x", "st_a", "st_b", "r_base_fov"});
  con_->show();
  type("st_");
  EXPECT_TRUE(con_->finder_active());
  press(kTAB);
  EXPECT_EQ(line(), "st_a ");
  EXPECT_FALSE(con_->finder_active());
  press(kTAB);
  EXPECT_EQ(line(), "st_b ");
  press(kTAB);
  EXPECT_EQ(line(), "ai_st_x ");  // wraps past the last match
  press(kTAB, uinput::mod_shift);
  EXPECT_EQ(line(), "st_b ");
  press(padB);
  EXPECT_EQ(line(), "ai_st_x ");
  type("1");  // typing matches again: no name holds the line with its argument
  EXPECT_EQ(line(), "ai_st_x 1");
  EXPECT_FALSE(con_->finder_active());
}

TEST_F(ConsoleOverlay, EnterRunsTheLineAndUpDownBrowseTheHistory) {
  add({"zz"});
  con_->show();
  type("zz 1");
  press(kRETURN);
  EXPECT_EQ(line(), "");
  EXPECT_FALSE(con_->finder_active());
  con_->execute_commit();
  EXPECT_EQ(commands_[0]->calls, std::vector<std::string>{"1"});
  type("zz 2");
  press(kNUMPADENTER);
  type("zz 3");
  press(padA);
  con_->execute_commit();
  EXPECT_EQ(commands_[0]->calls, (std::vector<std::string>{"1", "2", "3"}));

  struct {
    int key;
    const char* line;
  } steps[] = {{kUP, "zz 3"}, {kUP, "zz 2"}, {kUP, "zz 1"}, {kUP, "zz 1"},
               {kDOWN, "zz 2"}, {kDOWN, "zz 3"}, {kDOWN, "zz 3"},  // never steps back to an empty line
               {padDPAD_LEFT, "zz 2"}, {padDPAD_RIGHT, "zz 3"}};
  for (const auto& s : steps) {
    press(s.key);
    EXPECT_EQ(line(), s.line);
  }
}

TEST_F(ConsoleOverlay, CharacterTableTypesNoCapitals) {
  con_->show();
  struct {
    int key, modifiers;
    const char* typed;
  } cases[] = {
      {kA, 0, "a"},          {kA, uinput::mod_shift, "a"}, {kM, uinput::mod_shift, "m"}, {k1, 0, "1"},
      {k1, uinput::mod_shift, "!"}, {k0, uinput::mod_shift, ")"}, {kMINUS, uinput::mod_shift, "_"},
      {kAPOSTROPHE, uinput::mod_shift, "\""}, {kBACKSLASH, 0, "\\"}, {kSLASH, uinput::mod_shift, "?"},
      {kGRAVE, 0, ""},       {kGRAVE, uinput::mod_shift, "~"}, {kNUMPAD1, 0, "1"}, {kNUMPAD0, uinput::mod_shift, "0"},
      {kMULTIPLY, uinput::mod_shift, "*"}, {kDECIMAL, 0, "."}, {kSPACE, 0, " "}, {kDIVIDE, 0, "/"},
      {kA, uinput::mod_control, ""}, {kF1, 0, ""}, {kCAPITAL, 0, ""}, {kLSHIFT, 0, ""}, {kTAB, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    press(c.key, c.modifiers);
    EXPECT_EQ(line(), c.typed);
    EXPECT_TRUE(con_->shown());
    while (!line().empty()) press(kBACK);
  }
}

TEST_F(ConsoleOverlay, InputLineIsKeptTo4094Characters) {
  con_->show();
  for (int i = 0; i < 4100; ++i) press(kA);
  EXPECT_EQ(line().size(), 4094u);
  press(kBACK);
  EXPECT_EQ(line().size(), 4093u);
}

TEST_F(ConsoleOverlay, EscapeAndGraveCloseOnlyWithALevel) {
  struct {
    int key;
    bool level;
    bool shown_after;
  } cases[] = {{kESCAPE, false, true}, {kGRAVE, false, true}, {kESCAPE, true, false}, {kGRAVE, true, false}};
  for (const auto& c : cases) {
    g_level = c.level ? &level_ : nullptr;
    con_->show();
    press(c.key);
    EXPECT_EQ(con_->shown(), c.shown_after);
    con_->hide();
  }
}

TEST_F(ConsoleOverlay, ShowCapturesInputAndTurnsVibrationOff) {
  uinput::dummy_receiver other;
  input_->capture(&other, 10);
  con_->show();
  EXPECT_EQ(input_->top(), con_.get());
  EXPECT_FALSE(input_->vibration_active());
  input_->capture(&other, 999);
  EXPECT_EQ(input_->top(), con_.get());  // priority 1000
  input_->release(&other);
  con_->show();  // already shown: nothing again
  EXPECT_EQ(renderer_.calls,
            (std::vector<std::string>{"font console", "shader ui_base console null FFFFFFFF unknown"}));
  EXPECT_TRUE(con_->has_background());
  con_->hide();
  EXPECT_EQ(input_->top(), &other);
  EXPECT_TRUE(input_->vibration_active());

  engine.timing.paused = true;  // paused without a single step: vibration stays off
  con_->show();
  con_->hide();
  EXPECT_FALSE(input_->vibration_active());
  engine.timing.paused_step = true;
  con_->show();
  con_->hide();
  EXPECT_TRUE(input_->vibration_active());
  engine.timing.paused = false;
  engine.timing.paused_step = false;
  EXPECT_EQ(renderer_.calls.size(), 2u);  // made at the first opening only
  input_->release(&other);
}

TEST_F(ConsoleOverlay, PageKeysAndWheelRepeatOncePerPeriodAndAccelerate) {
  for (int i = 0; i < 40; ++i) log_printf("repeat line %d", i);
  // 60 ms frames: repeats are due at frames 4, 7, 9, 11, 13, 15 and 16 (the rate grows by 0.2 each time).
  const std::vector<uint32_t> expected = {1, 1, 1, 2, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8};
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    con_->show();
    con_->on_frame();
    press(kLSHIFT);  // any key press starts the repeat over
    if (mode == 0) press(kPRIOR);  // the press itself scrolls once
    if (mode == 1) press(padDPAD_UP);
    std::vector<uint32_t> seen;
    for (int frame = 1; frame <= 16; ++frame) {
      now_ += 60;
      con_->on_frame();
      if (mode == 2) con_->r_on_mouse_move(0, 0, 3, 0);
      else con_->r_on_key_hold(0, mode == 0 ? kPRIOR : padDPAD_UP, 0);
      seen.push_back(con_->scroll_offset());
    }
    std::vector<uint32_t> want = expected;
    if (mode == 2)  // the wheel has no first press
      for (uint32_t& w : want) --w;
    EXPECT_EQ(seen, want);
    // Releasing the key starts over at rate 1.0: the next repeat is four frames away.
    con_->r_on_key_release(0, kPRIOR, 0, 0);
    const uint32_t before = con_->scroll_offset();
    for (int frame = 1; frame <= 4; ++frame) {
      now_ += 60;
      con_->on_frame();
      con_->r_on_mouse_move(0, 0, -1, 0);
      EXPECT_EQ(con_->scroll_offset(), frame < 4 ? before : before - 1);
    }
    con_->hide();
  }
}

TEST_F(ConsoleOverlay, ScrollStaysInsideTheLog) {
  con_->show();
  log_lock();
  const uint32_t lines = log_file().size();
  log_unlock();
  for (uint32_t i = 0; i < lines + 5; ++i) press(kPRIOR);
  EXPECT_EQ(con_->scroll_offset(), lines == 0 ? 0 : lines - 1);
  for (uint32_t i = 0; i < lines + 5; ++i) press(kNEXT);
  EXPECT_EQ(con_->scroll_offset(), 0u);
}

TEST_F(ConsoleOverlay, RenderPrintsTheInputLineAndColouredLog) {
  for (const char* text : {"plain one", "!bad", "*grey", "-green", "^cyan", "~yellow", "plain two"}) add_one(text);
  con_->show();
  type("ab");
  recording_font& f = *renderer_.font;
  struct {
    uint32_t ms;
    int scroll;
    int room;  // lines that fit, the input line included
    std::vector<std::string> lines;
  } cases[] = {
      {1000, 0, 4, {"FF8080FF : ab", "FFFFFFFF plain two", "FFFFFF00 yellow", "FF00FFFF cyan"}},
      {1500, 0, 3, {"FF8080FF : ab_", "FFFFFFFF plain two", "FFFFFF00 yellow"}},
      {1999, 2, 6,
       {"FF8080FF : ab_", "FF00FFFF cyan", "FF00FF00 green", "FF777777 grey", "FFFF7F7F bad", "FFFFFFFF plain one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    now_ = c.ms;
    while (con_->scroll_offset() < uint32_t(c.scroll)) press(kPRIOR);
    while (con_->scroll_offset() > uint32_t(c.scroll)) press(kNEXT);
    f.ops.clear();
    f.room = c.room;
    con_->render();
    EXPECT_EQ(f.lines(), c.lines);
    ASSERT_GE(f.ops.size(), 4u);
    EXPECT_EQ(f.ops[0], "reset_size");
    EXPECT_EQ(f.ops[1], "align 0");
    EXPECT_EQ(f.ops[2], "set 0 672");  // trunc(720 - 16) - 2 * 16
    EXPECT_EQ(f.ops.back(), "draw 3 0 0 1 0");
  }

  f.ops.clear();
  g_benchmark = 1;
  con_->render();
  g_benchmark = 0;
  con_->hide();
  con_->render();
  EXPECT_TRUE(f.ops.empty());
}

TEST_F(ConsoleOverlay, ACommandLeavingTheRegistryLeavesTheList) {
  add({"zq_keep"});
  auto going = std::make_unique<recorder>("zq_going");
  con_->command_add(going.get());
  con_->show();
  type("zq");
  EXPECT_EQ(finder_names().size(), 2u);
  con_->command_remove(going.get());  // what the command's destructor does with the live console
  going.reset();
  const std::vector<std::string> rows = finder_names();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("zq_keep"), std::string::npos);
}

TEST_F(ConsoleOverlay, EscapeAnswersTheEngineKeyWait) {
  con_->show();
  engine.key_wait = 1;
  engine.engine_state = es_loading;
  engine.key_pressed = 0;
  press(kA);
  EXPECT_EQ(engine.key_pressed.load(), 0);
  press(kESCAPE);
  EXPECT_EQ(engine.key_pressed.load(), 1);
  engine.key_pressed = 0;
  press(padB);
  EXPECT_EQ(engine.key_pressed.load(), 1);
  engine.key_wait = 0;
  engine.engine_state = es_running;
  engine.key_pressed = 0;
}

TEST_F(ConsoleOverlay, ConsolePassDrawsTheSharedConsole) {
  g_input = nullptr;
  uconsole::server_impl* shared = console();
  shared->show();
  recording_font& f = *renderer_.font;
  f.ops.clear();
  riduraz::rpass_console(true);
  ASSERT_FALSE(f.lines().empty());
  EXPECT_EQ(f.lines().front(), "FF8080FF : ");
  shared->hide();
  uconsole::release_render_resources();
  EXPECT_FALSE(shared->has_background());
  f.ops.clear();
  shared->show();  // made again at the next opening
  EXPECT_TRUE(shared->has_background());
  shared->hide();
  uconsole::release_render_resources();
}

}  // namespace
