// The benchmark runner: command-line parsing, options, and the run state machine driven frame by frame over a test
// clock, a camera manager whose tracks the test ends, and recording console commands.
#include "dErazud/benchmark/benchmark_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "null_doubles.h"
#include "support/command_table_keeper.h"
#include "uCore/debug/debug.h"

namespace {

using calls_t = std::vector<std::string>;
calls_t g_calls;  // console commands and renderer calls, in order

class recording_command final : public uconsole::command {
 public:
  explicit recording_command(const char* name) : command(name, 0x1C) {}
  void execute(const char* args) override {
    g_calls.push_back(args && *args ? std::string(name) + " " + args : std::string(name));
  }
};

uint64_t g_ticks = 0;
uint64_t test_ticks() { return g_ticks; }
constexpr uint64_t ticks_per_second = 1000;

class test_track final : public ccamera_track {
 public:
  void on_end_cb(const serializable_callback& callback) override { end = callback; }
  serializable_callback end;
};

// Plays every track asked for (unless `refuse`); the gate track plays while `gate_playing`.
class test_cameras final : public camera_manager {
 public:
  ccamera_track* find_track(const str_shared& name) override {
    return gate_playing && name == benchmark::gate_track() ? &gate : nullptr;
  }
  ccamera_track* play_track(const str_shared& name, bool, float, const gtl::weak_ptr<uobject>&, unsigned int, float,
                            int, int) override {
    played.emplace_back(name.c_str());
    return refuse ? nullptr : &current;
  }
  bool gate_playing = false;
  bool refuse = false;
  test_track gate;
  test_track current;
  std::vector<std::string> played;
};

class test_game final : public null_game {
 public:
  camera_manager* cameras() override { return &cameras_; }
  test_cameras cameras_;
};

class test_level final : public igame_level {
 public:
  void sound_wait() override {}
  bool input_enabled() const override { return input; }
  void disable_input() override { input = false; }
  bool input = true;
};

class test_renderer final : public null_renderer {
 public:
  bool is_video_playing() override { return video; }
  void mega_uber_update_deffered() override { g_calls.emplace_back("render.update_deferred"); }
  bool video = false;
};

class BenchmarkRunnerTest : public ::testing::Test {
 protected:
  test_support::command_table_keeper kept_commands_;  // first: outlives the doubles

  void SetUp() override {
    benchmark::reset();
    g_calls.clear();
    g_ticks = 0;
    benchmark::set_clock(&test_ticks, ticks_per_second);
    g_game = &game_;
    g_level = nullptr;
    g_render = &renderer_;
    for (const char* name :
         {"quit", "map", "change_map", "disconnect", "r_enable_rapi_change", "r_enable_res_change"}) {
      recorders_.push_back(std::make_unique<recording_command>(name));
      console()->command_add(recorders_.back().get());
    }
  }
  void TearDown() override {
    g_game = nullptr;
    g_level = nullptr;
    g_render = nullptr;
    benchmark::set_clock(nullptr, 0);
    benchmark::reset();
  }

  // One frame: the runner, then the console's commit of queued text; `ms` of clock pass before it.
  void frame(uint64_t ms = 16) {
    g_ticks += ms;
    benchmark::advance(params_.c_str());
    console()->execute_commit();
  }
  void start(const std::string& params) {
    params_ = params;
    benchmark::prepare();
    frame();
  }
  // Lets the map load (the level appears) and the gate track play.
  void load_level() {
    g_level = &level_;
    cameras().gate_playing = true;
  }
  // Ends the playing benchmark track as the camera manager would.
  void end_track() { cameras().current.end(); }
  // One whole run with `frames` sampled frames: waits for the gate, samples, ends the track, takes the run's end.
  void run_once(int frames) {
    load_level();
    frame();  // the gate plays: the benchmark track starts
    ASSERT_EQ(benchmark::state(), 5);
    for (int i = 0; i < frames; ++i) frame();
    end_track();
    cameras().gate_playing = false;
  }
  test_cameras& cameras() { return game_.cameras_; }

  test_game game_;
  test_level level_;
  test_renderer renderer_;
  std::string params_;
  std::vector<std::unique_ptr<recording_command>> recorders_;
};

// ---- parsing ----

struct parse_case {
  const char* name;
  const char* params;
  const char* map;
  const char* track;
  std::vector<std::string> tracks;
  int runs;
  int output;
  const char* preset;
};

TEST(benchmark_parse, command_line_table) {
  const std::string long_name(260, 'x');
  const std::string long_line = "/bin/kf -benchmark " + long_name + " -bench_track " + long_name + " ";
  const parse_case cases[] = {
      {"map_only", "/bin/kf -benchmark zorq\\a  -bench_runs 2", "zorq\\a", "", {}, 2, 0, ""},
      {"runs", "/bin/kf -benchmark m -bench_runs 5 ", "m", "", {}, 5, 0, ""},
      {"quoted_runs", "/bin/kf -benchmark m \"-bench_runs 7 ", "m", "", {}, 7, 0, ""},
      {"runs_clamped", "/bin/kf -benchmark m -bench_runs 300 ", "m", "", {}, 255, 0, ""},
      {"runs_negative", "/bin/kf -benchmark m -bench_runs -4 ", "m", "", {}, 0, 0, ""},
      {"track", "/bin/kf -benchmark m -bench_track flyby ", "m", "flyby_benchmark", {}, 0, 0, ""},
      {"two_tracks",
       "/bin/kf -benchmark m -bench_track_count a,b ",
       "m",
       "a_benchmark, b_benchmark",
       {"a_benchmark", "b_benchmark"},
       0,
       0,
       ""},
      {"output_on", "/bin/kf -bench_output 1 ", "", "", {}, 0, 1, ""},
      {"output_wraps_to_zero", "/bin/kf -bench_output 256 ", "", "", {}, 0, 0, ""},
      {"preset", "/bin/kf -bench_preset_name ultra ", "", "", {}, 0, 0, "ultra"},
      {"no_map", "/bin/kf -benchmark  -bench_runs 2", "", "", {}, 2, 0, ""},
      {"switch_last", "/bin/kf -bench_track", "", "", {}, 0, 0, ""},
      {"ui_and_unknown_ignored", "/bin/kf -bench_ui 1 -benchmarks x -benchmark m ", "m", "", {}, 0, 0, ""},
      {"names_too_long_skipped", long_line.c_str(), "", "", {}, 0, 0, ""},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.name);
    benchmark::command_line_rec rec;
    benchmark::parse_command_line(c.params, rec);
    EXPECT_STREQ(rec.map_name, c.map);
    EXPECT_STREQ(rec.bench_track, c.track);
    std::vector<std::string> tracks;
    for (const str_shared& t : rec.bench_tracks) tracks.emplace_back(t.c_str());
    EXPECT_EQ(tracks, c.tracks);
    EXPECT_EQ(rec.runs_cnt, c.runs);
    EXPECT_EQ(rec.is_output, c.output);
    EXPECT_STREQ(rec.preset_name, c.preset);
  }
}

TEST(benchmark_parse, options_are_the_comma_separated_rest_of_the_line) {
  benchmark::command_line_rec rec;
  benchmark::parse_command_line("/bin/kf -benchmark m -bench_options r_vsync 0 0,r_af_level 4 0 ", rec);
  ASSERT_TRUE(rec.has_options);
  ASSERT_EQ(rec.options.size(), 2u);
  EXPECT_STREQ(rec.options[0].c_str(), "r_vsync 0 0");
  EXPECT_STREQ(rec.options[1].c_str(), "r_af_level 4 0 ");
}

// ---- options ----

TEST_F(BenchmarkRunnerTest, options_set_registered_variables_by_kind) {
  static uconsole::c_int r_vsync("bt_vsync", 1, 0, 1);
  static uconsole::c_int r_af("bt_af_level", 1, 0, 16);
  static uconsole::c_fp r_scale("bt_scale", 1.0f, 0.5f, 2.0f);
  static uconsole::c_int r_untouched("bt_untouched", 3, 0, 16);
  benchmark::name_list options;
  for (const char* o : {"bt_vsync 0 0", "bt_af_level 4 0 ", "bt_scale 1.5 1", "bt_untouched 9 2", "bt_untouched 8 1",
                        "bt_untouched 7", "bt_untouched 6 ", "no_such_var 1 0", "quit 1 0"})
    options.push_back(str_shared(o));
  benchmark::bench_options_proc(options, benchmark::bom_apply);
  EXPECT_EQ(r_vsync.get_value(), 0);
  EXPECT_EQ(r_af.get_value(), 4);
  EXPECT_FLOAT_EQ(r_scale.get_value(), 1.5f);
  EXPECT_EQ(r_untouched.get_value(),
            3);  // unknown kind, float kind on an integer, too few parts, empty kind
  EXPECT_EQ(g_calls, (calls_t{"r_enable_rapi_change 1", "r_enable_res_change 1", "render.update_deferred"}));
}

// ---- runs ----

TEST_F(BenchmarkRunnerTest, outside_benchmark_mode_nothing_happens) {
  params_ = "/bin/kf -benchmark m ";
  frame();
  EXPECT_EQ(benchmark::state(), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(BenchmarkRunnerTest, prepare_only_in_benchmark_mode) {
  g_benchmark.store(0);
  engine.automated_run = 0;
  engine.prepare_oa_tests();
  EXPECT_EQ(benchmark::state(), 0);
  EXPECT_EQ(engine.automated_run, 0);
  g_benchmark.store(1);
  engine.prepare_oa_tests();
  g_benchmark.store(0);
  EXPECT_EQ(benchmark::state(), 1);
  EXPECT_EQ(engine.automated_run, 1);
}

TEST_F(BenchmarkRunnerTest, two_runs_of_the_default_track_then_quit) {
  start("/bin/kf -benchmark zorq\\a  -bench_runs 2");
  EXPECT_EQ(g_calls, (calls_t{"map zorq\\a"}));
  EXPECT_EQ(g_bench_run.load(), 1);
  EXPECT_EQ(g_bench_runs_cnt.load(), 2);
  EXPECT_EQ(benchmark::state(), 4);

  frame();  // no level yet: still waiting
  EXPECT_EQ(benchmark::state(), 4);
  run_once(12);
  EXPECT_FALSE(level_.input);  // the level's input was switched off while waiting
  EXPECT_EQ(cameras().played, (std::vector<std::string>{"levels_tracks\\zorq\\a\\default_benchmark"}));
  EXPECT_EQ(cameras().current.end.kind(), serializable_callback::kind_both_tags);
  EXPECT_EQ(benchmark::state(), 6);
  g_calls.clear();
  frame();  // the run's end: disconnect, next run
  EXPECT_EQ(g_calls, (calls_t{"disconnect"}));
  EXPECT_EQ(g_bench_run.load(), 2);
  EXPECT_EQ(benchmark::state(), 3);

  g_calls.clear();
  frame();  // the level still exists: change_map
  EXPECT_EQ(g_calls, (calls_t{"change_map zorq\\a"}));
  run_once(12);
  g_calls.clear();
  frame();  // last run ended
  EXPECT_EQ(benchmark::state(), 7);
  EXPECT_EQ(g_bench_run.load(),
            4);  // two above the count: the HUD shows the results
  frame();
  EXPECT_EQ(benchmark::state(), 8);
  EXPECT_TRUE(g_calls.empty());
  frame();
  EXPECT_EQ(g_calls, (calls_t{"quit"}));
  EXPECT_EQ(benchmark::state(), 0);
  EXPECT_EQ(benchmark::exit_status(), 0);
}

TEST_F(BenchmarkRunnerTest, samples_are_frame_times_in_seconds) {
  start("/bin/kf -benchmark m -bench_runs 1 ");
  load_level();
  frame();
  ASSERT_EQ(benchmark::state(), 5);
  for (uint64_t ms : {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}) frame(ms);
  const u_vector32<float> s = benchmark::samples();
  ASSERT_EQ(s.size(), 11u);
  EXPECT_FLOAT_EQ(s[0], 0.0f);
  EXPECT_FLOAT_EQ(s[1], 0.010f);
  EXPECT_FLOAT_EQ(s[10], 0.100f);
  end_track();
  EXPECT_EQ(benchmark::samples().size(), 0u);
  frame(25);  // the run's end takes one more sample into the emptied list
  ASSERT_EQ(benchmark::samples().size(), 1u);
  EXPECT_FLOAT_EQ(benchmark::samples()[0], 0.025f);
}

TEST_F(BenchmarkRunnerTest, two_tracks_each_wait_for_the_gate) {
  start("/bin/kf -benchmark m -bench_track_count a,b -bench_runs 1 ");
  load_level();
  frame();
  for (int i = 0; i < 12; ++i) frame();
  cameras().gate_playing = false;
  end_track();
  EXPECT_EQ(benchmark::state(), 4);
  frame();
  EXPECT_EQ(benchmark::state(), 4);
  cameras().gate_playing = true;
  frame();
  EXPECT_EQ(benchmark::state(), 5);
  EXPECT_EQ(cameras().played,
            (std::vector<std::string>{"levels_tracks\\m\\a_benchmark", "levels_tracks\\m\\b_benchmark"}));
  end_track();
  EXPECT_EQ(benchmark::state(), 6);
  frame();
  EXPECT_EQ(benchmark::state(), 7);
  EXPECT_EQ(g_bench_run.load(), 3);
}

TEST_F(BenchmarkRunnerTest, close_on_finish_quits_a_frame_earlier) {
  start("/bin/kf -benchmark m -bench_runs 1 -close_on_finish ");
  run_once(12);
  frame();
  EXPECT_EQ(benchmark::state(), 8);
  g_calls.clear();
  frame();
  EXPECT_EQ(g_calls, (calls_t{"quit"}));
}

TEST_F(BenchmarkRunnerTest, a_playing_video_delays_the_quit) {
  start("/bin/kf -benchmark m -bench_runs 1 -close_on_finish ");
  run_once(12);
  frame();
  renderer_.video = true;
  g_calls.clear();
  frame();
  frame();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(benchmark::state(), 8);
  renderer_.video = false;
  frame();
  EXPECT_EQ(g_calls, (calls_t{"quit"}));
}

TEST_F(BenchmarkRunnerTest, a_run_count_of_300_makes_255_runs) {
  start("/bin/kf -benchmark m -bench_runs 300 ");
  EXPECT_EQ(g_bench_runs_cnt.load(), 255);
  for (int run = 1; run <= 255; ++run) {
    if (benchmark::state() == 3) frame();  // the next run's map request
    ASSERT_EQ(g_bench_run.load(), run);
    run_once(10);
    frame();
  }
  EXPECT_EQ(benchmark::state(), 7);
  EXPECT_EQ(g_bench_run.load(),
            255);  // the counter stops at 255 instead of wrapping back to run 1
}

TEST_F(BenchmarkRunnerTest, a_run_with_nine_samples_or_fewer_quits) {
  start("/bin/kf -benchmark m ");
  load_level();
  frame();
  for (int i = 0; i < 8; ++i) frame();  // 0.0 + 8 samples
  g_calls.clear();
  end_track();
  console()->execute_commit();
  EXPECT_EQ(g_calls, (calls_t{"disconnect", "quit"}));
  EXPECT_EQ(benchmark::state(), 0);
}

TEST_F(BenchmarkRunnerTest, no_map_quits_at_once) {
  start("/bin/kf -benchmark  -bench_runs 2");
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.front(), "quit");
}

TEST_F(BenchmarkRunnerTest, a_gate_track_that_never_plays_hits_the_time_limit) {
  start("/bin/kf -benchmark m ");
  g_level = &level_;
  g_calls.clear();
  frame(299000);
  EXPECT_EQ(benchmark::state(), 4);
  frame(1000);  // exactly the limit
  EXPECT_EQ(benchmark::state(), 4);
  frame(1);
  EXPECT_EQ(benchmark::state(), 0);
  EXPECT_EQ(g_calls, (calls_t{"quit"}));
  EXPECT_EQ(benchmark::exit_status(), debug::failure_exit_status);
}

TEST_F(BenchmarkRunnerTest, a_track_that_cannot_play_ends_the_benchmark) {
  start("/bin/kf -benchmark m ");
  cameras().refuse = true;
  load_level();
  g_calls.clear();
  frame();
  EXPECT_EQ(benchmark::state(), 0);
  EXPECT_EQ(g_calls, (calls_t{"quit"}));
  EXPECT_EQ(benchmark::exit_status(), debug::failure_exit_status);
}

TEST(benchmark_callbacks, the_track_end_is_registered) {
  EXPECT_NE(
      serializable_calltarget_registry_instance().find(callback_registry::code_of("camera_track_box:stop_benchmark")),
      nullptr);
}

}  // namespace
