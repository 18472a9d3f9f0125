// The game's frame and serial step: the order of their work, the callback-commit byte around the frame-side queues,
// and the save-state step with its countdown.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/environment/environment.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/standins/standins.h"
#include "null_doubles.h"
#include "rIduraz/interface/render_server.h"

namespace {

std::vector<std::string> g_calls;  // the test's thread only

void note(const char* call) { g_calls.emplace_back(call); }

void observe(const char* call) {
  const std::string name(call);
  if (name.rfind("weather.on_", 0) == 0 || name == "move_manager.on_frame") note(call);
}

// The game base's frame and serial step, with the hooks of the save and load flow recorded.
class frame_game : public null_game {
 public:
  void on_serial() override { igame::on_serial(); }
  void on_frame() override { igame::on_frame(); }
  void on_frame_level() override { igame::on_frame_level(); }
  void prepare_cb_queues() override { igame::prepare_cb_queues(); }
  void serial_for_upgrades() override { note("serial_for_upgrades"); }
  void serial_gamesave_complete(const char* name) override { note(("gamesave_complete " + std::string(name)).c_str()); }
  void serial_gameload(const char* name, int flag) override {
    note(("gameload " + std::string(name) + " " + std::to_string(flag)).c_str());
  }
  void serial_gameload_active() override { note("gameload_active"); }
};

class recording_level final : public igame_level {
 public:
  void sound_wait() override {}
  void on_frame() override { note("level.on_frame"); }
  void on_before_serial() override { note("level.on_before_serial"); }
  void on_serial() override { note("level.on_serial"); }
};

class recording_renderer final : public null_renderer {
 public:
  void update_sync() override { note("render.update_sync"); }
  void update_aux_params() override { note("render.update_aux_params"); }
};

// Targets of the queued callbacks: each notes its name and whether the callback-commit byte was up.
struct queue_probe {
  const char* name;
  void fire() {
    note((std::string(name) + (engine.callback_commit.load() ? " (commit)" : "")).c_str());
  }
  serializable_callback cb() { return serializable_callback::transient(this, &queue_probe::fire); }
};

class GameFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    saved_game_ = g_game;
    saved_level_ = g_level;
    saved_render_ = g_render;
    saved_entities_ = g_entities;
    g_game = &game_;
    g_level = &level_;
    g_render = &render_;
    g_entities = nullptr;
    standins::set_observer(&observe);
  }
  void TearDown() override {
    standins::set_observer(nullptr);
    g_game = saved_game_;
    g_level = saved_level_;
    g_render = saved_render_;
    g_entities = saved_entities_;
  }

  frame_game game_;
  recording_level level_;
  recording_renderer render_;
  queue_probe locker_{"locker_callbacks"}, frame_{"frame_callbacks"}, serial_{"serial_callbacks"},
      late_{"serial_late_callbacks"};

 private:
  igame* saved_game_ = nullptr;
  igame_level* saved_level_ = nullptr;
  riduraz::server* saved_render_ = nullptr;
  entities_core* saved_entities_ = nullptr;
};

void link_probe(void*) { note(engine.callback_commit.load() ? "link_callbacks (commit)" : "link_callbacks"); }

TEST_F(GameFrameTest, the_frame_runs_its_work_in_order_and_raises_the_commit_byte_around_the_queues) {
  // Queued in the opposite order of their runs.
  game_.link_callbacks.add(igame::tmp_callback{nullptr, &link_probe});
  game_.frame_callbacks.add(frame_.cb());
  game_.locker_callbacks.add(locker_.cb());
  game_.prepare_cb_queues();
  game_.on_frame();
  game_.on_frame_level();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"weather.on_frame", "move_manager.on_frame", "render.update_sync",
                                               "render.update_aux_params", "locker_callbacks (commit)",
                                               "frame_callbacks (commit)", "link_callbacks (commit)",
                                               "level.on_frame"}));
  EXPECT_EQ(engine.callback_commit.load(), 0);
}

TEST_F(GameFrameTest, records_queued_after_the_preparation_wait_for_the_next_frame) {
  game_.prepare_cb_queues();
  game_.frame_callbacks.add(frame_.cb());
  game_.on_frame();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"weather.on_frame", "move_manager.on_frame", "render.update_sync",
                                               "render.update_aux_params"}));
  g_calls.clear();
  game_.prepare_cb_queues();
  game_.on_frame();
  EXPECT_EQ(g_calls.back(), "frame_callbacks (commit)");
}

TEST_F(GameFrameTest, the_serial_step_runs_its_work_in_order) {
  game_.serial_late_callbacks.add(late_.cb());
  game_.serial_callbacks.add(serial_.cb());
  game_.pending_save_name = "quick_save";
  game_.save_state = 4;
  game_.on_serial();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"gamesave_complete quick_save", "weather.on_serial",
                                               "level.on_before_serial", "serial_callbacks", "serial_for_upgrades",
                                               "serial_late_callbacks", "level.on_serial"}));
}

TEST_F(GameFrameTest, a_serial_callback_queued_by_a_serial_callback_runs_in_the_next_step) {
  struct requeue {
    igame* game;
    void fire() {
      note("requeue");
      game->serial_callbacks.add(serializable_callback::transient(this, &requeue::fire));
    }
  } r{&game_};
  game_.serial_callbacks.add(serializable_callback::transient(&r, &requeue::fire));
  game_.on_serial();
  game_.on_serial();
  int runs = 0;
  for (const std::string& call : g_calls) runs += call == "requeue";
  EXPECT_EQ(runs, 2);
  game_.serial_callbacks.remove_all(&r);
}

TEST_F(GameFrameTest, settling_the_deferred_work_runs_the_frame_side_queues_at_once) {
  game_.frame_callbacks.add(frame_.cb());
  game_.link_callbacks.add(igame::tmp_callback{nullptr, &link_probe});
  game_.e_perform_defs(0, 0);
  EXPECT_TRUE(g_calls.empty());
  game_.e_perform_defs(1, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"frame_callbacks", "link_callbacks"}));
}

// ---- the save state in the serial step ----

struct save_state_case {
  const char* name;
  uint32_t state;
  std::vector<uint32_t> level_frames;  // the level's frame counter at each serial step
  int handled_at;                      // the 1-based step whose save-state work ran; 0 for none
  const char* expected;                // what that step did
};

const save_state_case save_state_cases[] = {
    {"active_load_before_the_level_started_waits", 7, {0, 1, 2, 3, 4, 4, 4, 4}, 0, ""},
    // The last step below the start frame sets the countdown to 3: it and the next two wait, the fourth acts.
    {"active_load_is_handled_on_the_fourth_step_from_the_last_below_the_start", 7, {3, 4, 5, 6, 7, 8}, 5,
     "gameload_active"},
    {"active_load_after_the_start_is_handled_at_once", 7, {5, 6}, 1, "gameload_active"},
    {"save_completes_at_once", 4, {0}, 1, "gamesave_complete auto_save"},
    {"load_runs_at_once", 6, {0}, 1, "gameload quick_save 0"},
    {"load_end_pops_the_gameload_pause", 8, {0}, 0, ""},
};

class SaveStateCases : public GameFrameTest, public ::testing::WithParamInterface<save_state_case> {};

TEST_P(SaveStateCases, the_serial_step_waits_then_acts_on_the_state) {
  const save_state_case& c = GetParam();
  const uint32_t saved_trigger = std::exchange(igame_level::startgame_trigger_frame, 5u);  // a level's start frame
  game_.save_state = c.state;
  game_.pending_save_name = "auto_save";
  game_.pending_load_name = "quick_save";
  const uint32_t depth = engine.pause_depth();
  if (c.state == 8) {
    game_.load_pause_name = igame::gameload_pause;
    engine.push_pause(game_.load_pause_name);
  }
  int handled_at = 0;
  std::string did;
  for (size_t step = 0; step < c.level_frames.size(); ++step) {
    level_.frame_count = c.level_frames[step];
    g_calls.clear();
    game_.on_serial();
    if (g_calls.front() != "weather.on_serial" && handled_at == 0) {
      handled_at = static_cast<int>(step) + 1;
      did = g_calls.front();
    }
  }
  EXPECT_EQ(handled_at, c.handled_at);
  EXPECT_EQ(did, c.expected);
  if (c.state == 8) {
    EXPECT_EQ(game_.save_state.load(), 0u);
    EXPECT_EQ(engine.pause_depth(), depth) << "the gameload pause was popped";
    EXPECT_EQ(game_.load_pause_name.size(), 0u);
  } else {
    EXPECT_EQ(game_.save_state.load(), c.state) << "the save and load flow clears its own states";
  }
  igame_level::startgame_trigger_frame = saved_trigger;
}

INSTANTIATE_TEST_SUITE_P(serial, SaveStateCases, ::testing::ValuesIn(save_state_cases),
                         [](const ::testing::TestParamInfo<save_state_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
