// The frame loop over the stand-ins, driven frame by frame from the test with real worker, primary and secondary
// threads: lock step, the engine states, the pause stack, activation and the inactive frame.
#include "dErazud/engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "dErazud/console/console.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject.h"
#include "dErazud/session/game_session.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/window/window.h"
#include "engine_fixture.h"
#include "uCore/streaming/streaming_server.h"
#include "uInput/host/host_window.h"

using engine_test::call_log;
using engine_test::recording_command;
using engine_test::recording_scope;

namespace {

// A level with a control entity and a recorded sound wait.
class test_level final : public igame_level {
 public:
  void sound_wait() override { call_log::instance().add("level.sound_wait"); }
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_application_must_quit.store(0);
    ASSERT_TRUE(derazud_initialize());
    engine.window.ready = 1;
    // The text start-up queued (the menu level) runs in the first frame; start counting after it.
    engine.run_primary();
    // The frames below see the recording input manager and spatial database; the engine's own come back before
    // shutdown, which removes them.
    ASSERT_NE(g_input, nullptr);
    ASSERT_NE(g_spatial_space, nullptr);
    spatial_ = new engine_test::recording_spatial();
    ASSERT_NE(spatial_, nullptr);
    engine_input_ = std::exchange(g_input, &input_);
    engine_spatial_ = std::exchange(g_spatial_space, spatial_);
    call_log::instance().clear();
  }
  void TearDown() override {
    g_level = nullptr;
    engine.engine_state.store(es_startup);
    if (engine_input_) g_input = engine_input_;
    if (engine_spatial_) g_spatial_space = engine_spatial_;
    delete spatial_;
    derazud_destroy();
    g_application_must_quit.store(0);
    kept_.restore();
  }

  // The calls of `frames` frames.
  std::vector<std::string> run_frames(unsigned frames) {
    call_log::instance().clear();
    for (unsigned i = 0; i < frames; ++i) engine.run_primary();
    return call_log::instance().calls();
  }

  engine_test::global_state_keeper kept_;
  recording_scope recording_;
  engine_test::recording_input input_;
  engine_test::recording_spatial* spatial_ = nullptr;
  uinput::manager* engine_input_ = nullptr;
  uSpatialDB* engine_spatial_ = nullptr;
};

size_t count_of(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

TEST_F(FrameTest, PrimaryAndSecondaryRunInLockStep) {
  const uint32_t first = engine.frame_number.load();
  const std::vector<std::string> calls = run_frames(64);
  EXPECT_EQ(engine.frame_number.load(), first + 64);
  // on_serial ends the primary's serial part, on_frame runs on the secondary, on_draw_end after the primary waited.
  const std::vector<std::string> marks = {"game.on_serial", "game.on_frame", "game.on_draw_end"};
  std::vector<std::string> seen;
  for (const std::string& c : calls)
    if (std::find(marks.begin(), marks.end(), c) != marks.end()) seen.push_back(c);
  ASSERT_EQ(seen.size(), 64u * 3);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], marks[i % 3]) << "call " << i;
  EXPECT_EQ(count_of(calls, "particles.update"), 64u);
  EXPECT_EQ(count_of(calls, "spatial.commit"), 2u * 64);  // the serial part's task and the secondary's commit
  EXPECT_EQ(count_of(calls, "render.render"), 64u);
}

TEST_F(FrameTest, EngineStateSelectsTheSecondarysWork) {
  struct state_case {
    uint32_t state;
    const char* runs;  // loader_secondary, loader_secondary_QL, or the game frame (its prepare_cb_queues)
  };
  const state_case cases[] = {{es_loading, "loader_secondary"},          {es_loaded_wait, "game.prepare_cb_queues"},
                              {es_quick_loading, "loader_secondary_QL"}, {es_running, "game.prepare_cb_queues"},
                              {es_startup, "game.prepare_cb_queues"},    {es_load_ended, "game.prepare_cb_queues"}};
  const std::vector<std::string> works = {"loader_secondary", "loader_secondary_QL", "game.prepare_cb_queues"};
  for (const state_case& c : cases) {
    engine.engine_state.store(c.state);
    run_frames(1);
    EXPECT_EQ(call_log::instance().only(works), std::vector<std::string>{c.runs}) << "state " << c.state;
    EXPECT_EQ(engine.engine_state.load(), c.state);
  }
}

TEST_F(FrameTest, RunStateRequestEntersPlay) {
  engine.engine_state.store(es_loading);
  engine.load_kind.store(2);
  engine.run_state_request.store(1);
  run_frames(1);
  EXPECT_EQ(engine.engine_state.load(), static_cast<uint32_t>(es_running));
  EXPECT_EQ(engine.load_kind.load(), 0);
  EXPECT_EQ(engine.run_state_request.load(), 0);
  EXPECT_EQ(call_log::instance().count("loader_secondary"), 0u);
  EXPECT_EQ(call_log::instance().count("game.prepare_cb_queues"), 1u);
}

TEST_F(FrameTest, InputIsUpdatedInTheSerialPartOnlyOutsidePlay) {
  test_level level;
  struct input_case {
    uint32_t state;
    bool level;
    bool by_game;  // in play the game's frame queues the update; else the serial part runs it
  };
  const input_case cases[] = {
      {es_startup, false, false}, {es_running, false, false}, {es_loaded_wait, true, false}, {es_running, true, true}};
  for (const input_case& c : cases) {
    engine.engine_state.store(c.state);
    g_level = c.level ? &level : nullptr;
    const std::vector<std::string> calls = run_frames(1);
    EXPECT_EQ(count_of(calls, "input.update"), 1u) << c.state << " " << c.level;
    EXPECT_EQ(count_of(calls, "game.update_input_and_related"), c.by_game ? 1u : 0u) << c.state << " " << c.level;
    // The serial part's update comes before the secondary's frame; the game's task is queued by that frame.
    const auto update = std::find(calls.begin(), calls.end(), "input.update");
    const auto frame = std::find(calls.begin(), calls.end(), "game.on_frame");
    EXPECT_EQ(update < frame, !c.by_game) << c.state << " " << c.level;
    EXPECT_EQ(count_of(calls, "level.sound_wait"), c.level ? 1u : 0u);
  }
  g_level = nullptr;
}

class recording_user final : public game_user {};

TEST_F(FrameTest, PauseStack) {
  game_service::instance()->set_user(gtl::intrusive_ptr<game_user>(new recording_user()), nullptr);
  const str_shared a("menu"), b("loading"), c("video");
  enum op_kind { push, pop };
  struct op {
    op_kind kind;
    const str_shared* reason;
  };
  struct pause_case {
    std::vector<op> ops;
    uint32_t depth;
    bool paused;
    size_t pauses;   // pause(true) calls, seen at the sound manager
    size_t resumes;  // pause(false) calls
  };
  const pause_case cases[] = {
      {{{push, &a}}, 1, true, 1, 0},
      {{{push, &a}, {pop, &a}}, 0, false, 1, 1},
      {{{push, &a}, {push, &a}, {pop, &a}}, 1, true, 2, 0},  // the same reason twice needs two pops
      {{{push, &a}, {push, &a}, {pop, &a}, {pop, &a}}, 0, false, 2, 1},
      {{{push, &a}, {push, &b}, {pop, &a}}, 1, true, 2, 0},  // below the top: removed, no resume
      {{{push, &a}, {push, &b}, {pop, &a}, {pop, &b}}, 0, false, 2, 1},
      {{{push, &a}, {push, &b}, {pop, &b}}, 1, true, 2, 0},
      {{{push, &a}, {pop, &c}}, 1, true, 1, 0},  // an unknown reason changes nothing
      {{{pop, &c}}, 0, false, 0, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const pause_case& pc = cases[i];
    for (const str_shared* r : {&a, &b, &c}) engine.pop_pause(*r, 0), engine.pop_pause(*r, 0);
    ASSERT_EQ(engine.pause_depth(), 0u);
    engine.pause(false);
    call_log::instance().clear();
    for (const op& o : pc.ops) {
      if (o.kind == push)
        engine.push_pause(*o.reason);
      else
        engine.pop_pause(*o.reason, 0);
    }
    EXPECT_EQ(engine.pause_depth(), pc.depth) << "case " << i;
    EXPECT_EQ(engine.timing.paused.load(), pc.paused) << "case " << i;
    const call_log& log = call_log::instance();
    EXPECT_EQ(log.count("sound.pause(true)"), pc.pauses) << "case " << i;
    EXPECT_EQ(log.count("sound.pause(false)"), pc.resumes) << "case " << i;
    // pause(p) reaches the input manager and the session's user as often as the sound manager.
    EXPECT_EQ(log.count("input.pause(1)"), pc.pauses) << "case " << i;
    EXPECT_EQ(log.count("input.pause(0)"), pc.resumes) << "case " << i;
    // The manager's vibration follows: off while paused, back on after the resume.
    EXPECT_EQ(input_.vibration_active(), !pc.paused) << "case " << i;
    EXPECT_EQ(log.count("game_user.session_pause"), pc.pauses) << "case " << i;
    EXPECT_EQ(log.count("game_user.session_resume"), pc.resumes) << "case " << i;
  }
  // Clear the stack for the next test.
  for (const str_shared* r : {&a, &b, &c}) engine.pop_pause(*r, 0), engine.pop_pause(*r, 0);
  game_service::instance()->set_user(nullptr, nullptr);
}

std::atomic<int> g_cursor_shown{-1};  // the last show_cursor argument (primary thread), -1 before any
void record_cursor(bool show) { g_cursor_shown.store(show ? 1 : 0); }

TEST_F(FrameTest, ActivationWithTheGame) {
  void (*saved)(bool) = g_osx_window.show_cursor;
  g_osx_window.show_cursor = &record_cursor;

  call_log::instance().clear();
  on_app_deactivate();
  EXPECT_EQ(engine.window.ready, 0);
  EXPECT_EQ(g_osx_window.active, 0);
  EXPECT_EQ(g_cursor_shown.load(), 1);
  EXPECT_EQ(call_log::instance().only({"input.on_app_deactivate", "game.on_app_deactivate"}),
            (std::vector<std::string>{"input.on_app_deactivate", "game.on_app_deactivate"}));

  call_log::instance().clear();
  on_app_activate();
  EXPECT_EQ(engine.window.ready, 1);
  EXPECT_EQ(g_osx_window.active, 1);
  EXPECT_EQ(g_cursor_shown.load(), 0);
  EXPECT_EQ(call_log::instance().only({"input.on_app_activate", "game.on_app_activate"}),
            (std::vector<std::string>{"input.on_app_activate", "game.on_app_activate"}));

  // Without a game object neither does anything.
  igame* game = g_game;
  g_game = nullptr;
  on_app_deactivate();
  EXPECT_EQ(engine.window.ready, 1);
  g_game = game;
  g_osx_window.show_cursor = saved;
}

// A streaming item that records the thread that commits it.
class commit_probe final : public streaming::wi {
 public:
  explicit commit_probe(std::atomic<pthread_t>* committer) : committer_(committer) {}
  void _download() override {}
  void _decompress() override {}
  void commit() override { committer_->store(pthread_self()); }

 private:
  std::atomic<pthread_t>* committer_;
};

TEST_F(FrameTest, InactiveFrameRendersNothingAndCommitsStreaming) {
  test_level level;
  uobject controlled;
  level.control_entity(&controlled);
  g_level = &level;
  engine.engine_state.store(es_loaded_wait);

  // Active: the item is never committed (only the inactive frame commits streaming here).
  std::atomic<pthread_t> committer{pthread_t{}};
  ASSERT_NE(g_streamer, nullptr);
  g_streamer->add_hi(new commit_probe(&committer));
  std::vector<std::string> calls = run_frames(3);
  EXPECT_EQ(count_of(calls, "render.render"), 3u);

  engine.window.ready = 0;
  call_log::instance().clear();
  unsigned frames = 0;
  for (; frames < 20000 && committer.load() == pthread_t{}; ++frames) engine.run_primary();
  engine.run_primary();
  ++frames;
  calls = call_log::instance().calls();
  EXPECT_EQ(committer.load(), pthread_self()) << "committed by the primary in an inactive frame";
  EXPECT_EQ(count_of(calls, "render.render"), 0u);
  // The serial part and the secondary's frame go on.
  EXPECT_EQ(count_of(calls, "game.on_serial"), frames);
  EXPECT_EQ(count_of(calls, "game.on_frame"), frames);
  EXPECT_EQ(controlled.analyzed_frame, engine.frame_number.load());
  EXPECT_EQ(controlled.analyzed_frame_prev, engine.frame_number.load() - 1);

  engine.window.ready = 1;
  g_level = nullptr;
}

TEST_F(FrameTest, QuitAfterFramesEndsTheLoop) {
  bool quit_seen = false;
  class quit_command final : public uconsole::command {
   public:
    explicit quit_command(bool* seen) : command("quit", uconsole::cf_enabled | uconsole::cf_no_args), seen_(seen) {}
    void execute(const char*) override {
      *seen_ = true;
      g_application_must_quit.store(1);
    }
    bool* seen_;
  } quit(&quit_seen);
  console()->command_add(&quit);

  const uint32_t first = engine.frame_number.load();
  engine.quit_after_frames = first + 3;
  engine.run();
  engine.quit_after_frames = 0;
  EXPECT_TRUE(quit_seen);
  // "quit" is queued after frame first + 3 and runs in the next frame's console commit; that frame ends the loop.
  EXPECT_EQ(engine.frame_number.load(), first + 4);
  console()->command_remove(&quit);
}

TEST_F(FrameTest, ShaderCompilationProgressShowsAndHidesItsMessage) {
  cengine::shader_compilation_progress& p = engine.shader_progress;
  struct progress_case {
    uint32_t done, total;
    uint32_t percent;
  };
  const progress_case cases[] = {{0, 0, 0}, {0, 7, 0}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {999, 1000, 99}};
  for (const progress_case& c : cases) {
    p.done.store(c.done);
    p.total.store(c.total);
    EXPECT_EQ(p.progress(), c.percent) << c.done << "/" << c.total;
  }

  p.done.store(3);
  p.total.store(10);
  p.active.store(true);
  run_frames(2);
  EXPECT_EQ(call_log::instance().count("mainmenu.show_message"), 1u);  // shown once, not again while showing
  EXPECT_EQ(call_log::instance().count("mainmenu.hide_message"), 0u);
  p.done.store(10);
  run_frames(2);
  EXPECT_FALSE(p.active.load());
  EXPECT_EQ(call_log::instance().count("mainmenu.hide_message"), 1u);
  EXPECT_EQ(call_log::instance().count("mainmenu.show_message"), 0u);  // inactive: nothing more
}

TEST_F(FrameTest, Queries) {
  EXPECT_STREQ(engine.final_save_name().c_str(), "zorq\\000_final");
  igame* game = g_game;
  g_game = nullptr;
  EXPECT_STREQ(engine.final_save_name().c_str(), "");
  g_game = game;
  EXPECT_FALSE(engine.use_minimum_input_latency());
  engine.warmup_rendering(5);
  EXPECT_EQ(engine.warmup_frames_total, 5u);
  EXPECT_EQ(engine.warmup_frames_left.load(), 5u);
  engine.update_window_data_cache();
  EXPECT_EQ(engine.render_width_cache, engine.window.render_width);
  EXPECT_EQ(engine.render_height_cache, engine.window.render_height);
  EXPECT_FLOAT_EQ(engine.view_aspect_cache, engine.window.view_aspect);
}

TEST(FrameLoop, OnlyYieldsWhileTheEngineIsNotInitialised) {
  engine_test::global_state_keeper kept;
  recording_scope recording;
  ASSERT_EQ(engine.initialized.load(), 0);
  const uint32_t before = engine.frame_number.load();
  engine.run_primary();
  EXPECT_EQ(engine.frame_number.load(), before);
  EXPECT_TRUE(call_log::instance().calls().empty());

  // The same after a start-up and shutdown.
  ASSERT_TRUE(derazud_initialize());
  derazud_destroy();
  call_log::instance().clear();
  const uint32_t after = engine.frame_number.load();
  engine.run_primary();
  EXPECT_EQ(engine.frame_number.load(), after);
  EXPECT_TRUE(call_log::instance().calls().empty());
  kept.restore();
}

}  // namespace
