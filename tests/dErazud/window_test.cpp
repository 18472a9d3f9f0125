// The main window over a recording host: sizes, render size under a shading rate, aspects, resize and activation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/window/window.h"
#include "rIduraz/interface/render_server.h"
#include "uInput/host/host_window.h"
#include "dErazud/null_doubles.h"

namespace {

// ---- a recording host ----

struct create_call {
  std::string title;
  int x, y, width, height;
  bool windowed;
};
struct resize_call {
  int width, height;
  bool fullscreen;
};

std::vector<create_call> g_creates;
std::vector<resize_call> g_resizes;
std::vector<std::pair<int, int>> g_cursor_moves;
int g_actual_width = 0;  // the size the host reports for a window (0: the requested one)
int g_actual_height = 0;
bool g_host_fails = false;

void report_size(int* w, int* h) {
  *w = g_osx_window.width;
  *h = g_osx_window.height;
}

launcher_window_rec* record_create(const char* title, int x, int y, int width, int height, bool windowed) {
  g_creates.push_back({title, x, y, width, height, windowed});
  if (g_host_fails) return nullptr;
  g_osx_window.width = g_actual_width ? g_actual_width : width;
  g_osx_window.height = g_actual_height ? g_actual_height : height;
  g_osx_window.get_window_size = report_size;
  g_osx_window.view = &g_creates;
  g_osx_window.window = &g_resizes;
  return &g_osx_window;
}
void record_resize(int width, int height, bool fullscreen) { g_resizes.push_back({width, height, fullscreen}); }
void record_cursor(int x, int y) { g_cursor_moves.emplace_back(x, y); }

class recording_renderer : public null_renderer {
 public:
  void capture_context() override { ++captures; }
  int captures = 0;
};

std::vector<bool> g_backend_hook_calls;
void record_backend_hook(bool active) { g_backend_hook_calls.push_back(active); }

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_shell_ = g_host_shell;
    g_host_shell = {};
    g_host_shell.create_window = record_create;
    g_host_shell.resize_window = record_resize;
    g_host_shell.set_cursor_position = record_cursor;
    g_osx_window = {};
    g_creates.clear();
    g_resizes.clear();
    g_cursor_moves.clear();
    g_actual_width = g_actual_height = 0;
    g_host_fails = false;
    console()->execute("r_shading_rate 1");
  }
  void TearDown() override {
    g_host_shell = saved_shell_;
    g_osx_window = {};
    g_benchmark.store(0);
    console()->execute("r_shading_rate 1");
  }

  host_shell_rec saved_shell_ = {};
};

TEST_F(MainWindow, StartUpOpensFullScreenAt1280x720) {
  cwindow w;
  ASSERT_TRUE(w.initialize(0, 0, false, nullptr, nullptr));
  ASSERT_EQ(g_creates.size(), 1u);
  EXPECT_EQ(g_creates[0].title, "Kovex: Fendra");
  EXPECT_EQ(g_creates[0].x, 0);
  EXPECT_EQ(g_creates[0].y, 0);
  EXPECT_EQ(g_creates[0].width, 1280);
  EXPECT_EQ(g_creates[0].height, 720);
  EXPECT_FALSE(g_creates[0].windowed);

  EXPECT_EQ(w.window_width, 1280u);
  EXPECT_EQ(w.window_height, 720u);
  EXPECT_EQ(w.render_width, 1280u);
  EXPECT_EQ(w.render_height, 720u);
  EXPECT_FLOAT_EQ(w.initial_aspect, 1280.0f / 720.0f);
  EXPECT_FLOAT_EQ(w.view_aspect, w.initial_aspect);
  EXPECT_FLOAT_EQ(w.pixel_aspect, 1.0f);
  EXPECT_FLOAT_EQ(w.width_ratio, 1.0f);
  EXPECT_FLOAT_EQ(w.height_ratio, 1.0f);
  EXPECT_FLOAT_EQ(w.requested_shading_rate, 1.0f);
  EXPECT_FLOAT_EQ(w.current_shading_rate, 1.0f);
  EXPECT_FLOAT_EQ(w.applied_shading_rate, 1.0f);
  EXPECT_EQ(w.windowed, 0);
  EXPECT_EQ(w.owns_window, 1);
  EXPECT_EQ(w.initialized, 1);
  EXPECT_EQ(w.ready, 1);
  EXPECT_EQ(w.host_view, g_osx_window.view);
  EXPECT_EQ(w.host_layer, g_osx_window.view);
  EXPECT_EQ(w.native_window, g_osx_window.window);
  ASSERT_EQ(g_cursor_moves.size(), 1u);
  EXPECT_EQ(g_cursor_moves[0], std::make_pair(640, 360));

  // Once only.
  EXPECT_TRUE(w.initialize(800, 600, true, nullptr, nullptr));
  EXPECT_EQ(g_creates.size(), 1u);
  EXPECT_EQ(w.window_width, 1280u);
}

TEST_F(MainWindow, WindowedTakesTheHostsSize) {
  g_actual_width = 1000;
  g_actual_height = 700;
  cwindow w;
  ASSERT_TRUE(w.initialize(1600, 900, true, nullptr, nullptr));
  ASSERT_EQ(g_creates.size(), 1u);
  EXPECT_TRUE(g_creates[0].windowed);
  EXPECT_EQ(w.windowed, 1);
  EXPECT_FLOAT_EQ(w.initial_aspect, 1600.0f / 900.0f);
  EXPECT_EQ(w.window_width, 1000u);
  EXPECT_EQ(w.window_height, 700u);
  EXPECT_EQ(w.render_width, 1000u);
  EXPECT_EQ(w.render_height, 700u);
  EXPECT_FLOAT_EQ(w.view_aspect, 1000.0f / 700.0f);
  EXPECT_FLOAT_EQ(w.pixel_aspect, 1.0f);
}

TEST_F(MainWindow, HostViewIsKeptAndNoWindowIsOpened) {
  int view = 0, layer = 0;
  cwindow w;
  ASSERT_TRUE(w.initialize(800, 600, false, &view, &layer));
  EXPECT_TRUE(g_creates.empty());
  EXPECT_EQ(w.windowed, 1);
  EXPECT_EQ(w.owns_window, 0);
  EXPECT_EQ(w.host_view, &view);
  EXPECT_EQ(w.host_layer, &layer);
  EXPECT_EQ(w.render_width, 800u);
  EXPECT_EQ(w.render_height, 600u);
  EXPECT_FLOAT_EQ(w.view_aspect, 800.0f / 600.0f);
}

TEST_F(MainWindow, HostFailureIsReported) {
  g_host_fails = true;
  cwindow w;
  EXPECT_FALSE(w.initialize(0, 0, false, nullptr, nullptr));
  EXPECT_EQ(w.initialized, 0);
  EXPECT_EQ(w.ready, 0);
}

TEST_F(MainWindow, WithoutAHostTheWindowIsDescribedAsAsked) {
  g_host_shell = {};
  cwindow w;
  ASSERT_TRUE(w.initialize(0, 0, false, nullptr, nullptr));
  EXPECT_EQ(w.window_width, 1280u);
  EXPECT_EQ(w.render_height, 720u);
  EXPECT_EQ(g_osx_window.requested_width, 1280);
  EXPECT_EQ(g_osx_window.active, 1);
}

namespace {
int g_fullscreen_runs = 0;
std::string g_fullscreen_args;
class recording_fullscreen : public uconsole::command {
 public:
  recording_fullscreen() : command("r_fullscreen", uconsole::cf_enabled) {}
  void execute(const char* args) override {
    ++g_fullscreen_runs;
    g_fullscreen_args = args;
  }
};
}  // namespace

TEST_F(MainWindow, BenchmarkModeOpensFullScreen) {
  recording_fullscreen fullscreen;
  console()->command_add(&fullscreen);
  g_fullscreen_runs = 0;
  g_benchmark.store(1);
  cwindow w;
  ASSERT_TRUE(w.initialize(0, 0, true, nullptr, nullptr));
  EXPECT_EQ(g_fullscreen_runs, 1);
  EXPECT_EQ(g_fullscreen_args, "1");
  ASSERT_EQ(g_creates.size(), 1u);
  EXPECT_FALSE(g_creates[0].windowed);
  EXPECT_EQ(w.windowed, 0);
}

// ---- the size computation ----

struct sr_case {
  const char* name;
  uint32_t window_w, window_h;
  uint32_t base_w, base_h;
  bool windowed;
  float rate;
  uint32_t render_w, render_h;
};

TEST(MainWindowSizes, ShadingRateTable) {
  const sr_case cases[] = {
      {"rate 0.5 on 1920 x 1080", 1920, 1080, 1920, 1080, false, 0.5f, 1358, 764},
      {"rate 0.5 windowed", 1920, 1080, 1920, 1080, true, 0.5f, 1358, 764},
      {"rate 2 keeps the window size", 1920, 1080, 1920, 1080, false, 2.0f, 1920, 1080},
      {"rate 1 keeps the window size", 1280, 720, 640, 360, false, 1.0f, 1280, 720},
      {"rate 0.25 halves", 1280, 720, 1280, 720, false, 0.25f, 640, 360},
      {"rate 0.4: odd sizes made even", 1280, 720, 1280, 720, false, 0.4f, 810, 456},
      {"windowed 1280 x 720 rendered at 1358 x 764 is clamped", 1280, 720, 1920, 1080, true, 0.5f, 1280, 720},
      {"only the larger side clamped", 1280, 1080, 1920, 1080, false, 0.5f, 1280, 764},
  };
  for (const sr_case& c : cases) {
    SCOPED_TRACE(c.name);
    cwindow w;
    w.window_width = c.window_w;
    w.window_height = c.window_h;
    w.base_width = c.base_w;
    w.base_height = c.base_h;
    w.windowed = c.windowed ? 1 : 0;
    w.initial_aspect = 16.0f / 9.0f;
    w.sr_update(c.rate);
    EXPECT_EQ(w.render_width, c.render_w);
    EXPECT_EQ(w.render_height, c.render_h);
    EXPECT_FLOAT_EQ(w.applied_shading_rate, c.rate);
    EXPECT_FLOAT_EQ(w.width_ratio, float(c.render_w) / float(c.window_w));
    EXPECT_FLOAT_EQ(w.height_ratio, float(c.render_h) / float(c.window_h));
    const float render_aspect = float(c.render_w) / float(c.render_h);
    if (c.windowed) {
      EXPECT_FLOAT_EQ(w.view_aspect, render_aspect);
      EXPECT_FLOAT_EQ(w.pixel_aspect, 1.0f);
    } else {
      EXPECT_FLOAT_EQ(w.view_aspect, 16.0f / 9.0f);
      EXPECT_FLOAT_EQ(w.pixel_aspect, render_aspect / (16.0f / 9.0f));
    }
  }
}

TEST(MainWindowSizes, RatesNotAboveZeroChangeNothing) {
  for (float rate : {0.0f, -1.0f, std::nanf("")}) {
    cwindow w;
    w.window_width = w.base_width = 1920;
    w.window_height = w.base_height = 1080;
    w.render_width = 1000;
    w.render_height = 500;
    w.applied_shading_rate = 0.7f;
    w.sr_update(rate);
    EXPECT_EQ(w.render_width, 1000u);
    EXPECT_EQ(w.render_height, 500u);
    EXPECT_FLOAT_EQ(w.applied_shading_rate, 0.7f);
  }
}

TEST(MainWindowSizes, AlignToEven) {
  const struct {
    uint32_t size;
    float scale;
    uint32_t result;
  } cases[] = {
      {1279, 1.0f, 1279},          // scale 1: unchanged
      {1280, 0.99968750f, 1280},   // 1279.6 -> 1279 -> 1280
      {1280, 1.00070313f, 1280},   // 1280.9 -> 1280
      {1920, 0.70710677f, 1358},   // 1357.6 -> 1357 -> 1358
      {1080, 0.70710677f, 764},    // 763.7 -> 763 -> 764
      {0, 0.5f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(align_res2nearest(c.size, c.scale), c.result) << c.size << " " << c.scale;
}

TEST(MainWindowSizes, Supersampling) {
  const struct {
    float factor;
    float factor_after;
    uint32_t window_w, window_h, render_w, render_h;
  } cases[] = {
      {1.0f, 1.0f, 1000, 500, 1000, 500},
      {0.0f, 1.0f, 1000, 500, 1000, 500},  // too small to mean anything: reset to 1
      {2.0f, 2.0f, 2000, 1000, 2000, 1000},
      {1.5f, 1.5f, 1500, 750, 1500, 750},
      {0.7f, 0.7f, 700, 350, 700, 350},   // 700 and 350 (349.99...) made even
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    cwindow w;
    w.window_width = 1920;
    w.window_height = 1080;
    w.render_width = 1000;
    w.render_height = 500;
    w.windowed = 1;
    w.supersampling = c.factor;
    w.update_supersampling();
    EXPECT_EQ(w.base_width, 1000u);
    EXPECT_EQ(w.base_height, 500u);
    EXPECT_FLOAT_EQ(w.supersampling, c.factor_after);
    EXPECT_EQ(w.window_width, c.window_w);
    EXPECT_EQ(w.window_height, c.window_h);
    EXPECT_EQ(w.render_width, c.render_w);
    EXPECT_EQ(w.render_height, c.render_h);
    EXPECT_FLOAT_EQ(w.view_aspect, 2.0f);
  }
}

TEST_F(MainWindow, AdjustNativeSize) {
  cwindow w;
  w.base_width = 1920;
  w.base_height = 1080;
  console()->execute("r_shading_rate 0.5");
  w.sr_adjust_native_size();
  EXPECT_EQ(w.window_width, 1358u);
  EXPECT_EQ(w.render_height, 764u);
  console()->execute("r_shading_rate 1");
  w.sr_adjust_native_size();
  EXPECT_EQ(w.window_width, 1920u);
  EXPECT_EQ(w.render_height, 1080u);
}

// ---- resize ----

TEST_F(MainWindow, ResizeToTheBaseSizeDoesNothing) {
  cwindow w;
  ASSERT_TRUE(w.initialize(0, 0, false, nullptr, nullptr));
  w.resize(1920, 1080, false);
  ASSERT_EQ(g_resizes.size(), 1u);
  EXPECT_EQ(g_resizes[0].width, 1920);
  EXPECT_EQ(g_resizes[0].height, 1080);
  EXPECT_TRUE(g_resizes[0].fullscreen);  // the opposite of windowed
  EXPECT_EQ(w.base_width, 1920u);
  EXPECT_EQ(w.window_width, 1920u);
  EXPECT_EQ(w.render_height, 1080u);

  w.render_width = 17;  // marks that nothing is recomputed
  w.resize(1920, 1080, true);
  EXPECT_EQ(g_resizes.size(), 1u);
  EXPECT_EQ(w.render_width, 17u);
}

TEST_F(MainWindow, ResizeAppliesTheShadingRate) {
  cwindow w;
  ASSERT_TRUE(w.initialize(0, 0, false, nullptr, nullptr));
  console()->execute("r_shading_rate 0.5");
  EXPECT_FLOAT_EQ(get_shading_rate(), 0.5f);
  w.resize(1920, 1080, true);
  ASSERT_EQ(g_resizes.size(), 1u);
  EXPECT_FALSE(g_resizes[0].fullscreen);
  EXPECT_EQ(w.window_width, 1920u);
  EXPECT_EQ(w.render_width, 1358u);
  EXPECT_EQ(w.render_height, 764u);
  EXPECT_FLOAT_EQ(w.requested_shading_rate, 0.5f);
  EXPECT_FLOAT_EQ(w.current_shading_rate, 0.5f);
}

TEST_F(MainWindow, ShadingRateVariables) {
  for (const char* name : {"r_shading_rate", "r_shading_rate_dlisp"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(console()->command_find(name), nullptr);
    console()->execute("%s 5", name);  // outside [0.4, 4]: ignored
    EXPECT_FLOAT_EQ(console()->get_float_value(name), 1.0f);
    console()->execute("%s 4", name);
    EXPECT_FLOAT_EQ(console()->get_float_value(name), 4.0f);
    console()->execute("%s 1", name);
  }
}

// ---- activation ----

TEST_F(MainWindow, ActivationRetakesTheContextInFullScreenOnly) {
  recording_renderer renderer;
  riduraz::server* saved_render = g_render;
  g_render = &renderer;
  g_backend_hook_calls.clear();
  g_render_window_hook = record_backend_hook;

  cwindow w;
  ASSERT_TRUE(w.initialize(0, 0, false, nullptr, nullptr));
  w.on_render_window_activate();  // the first activation only counts
  EXPECT_EQ(renderer.captures, 0);
  w.on_render_window_deactivate();
  w.on_render_window_activate();
  EXPECT_EQ(renderer.captures, 1);
  w.windowed = 1;
  w.on_render_window_activate();
  EXPECT_EQ(renderer.captures, 1);
  EXPECT_EQ(g_backend_hook_calls, (std::vector<bool>{true, false, true, true}));

  g_render_window_hook = nullptr;
  g_render = saved_render;
}

}  // namespace
