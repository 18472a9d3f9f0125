// Do-nothing implementations of the engine's game and renderer interfaces. Test doubles derive from them and override
// only the calls a test watches.
#pragma once

#include "dErazud/game/igame.h"
#include "support/test_game.h"
#include "rIduraz/interface/render_server.h"

class null_game : public test_fakes::test_game {
 public:
  void on_app_start() override {}
  void on_app_end() override {}
  void on_serial() override {}
  void on_frame() override {}
  void on_frame_level() override {}
  void on_app_activate() override {}
  void on_app_deactivate() override {}
  void prepare_cb_queues() override {}
};

class null_renderer : public riduraz::server {
 public:
  void create() override {}
  void destroy() override {}
  void render(int) override {}
  void update() override {}
  void update_viewentity(bool) override {}
  bool is_video_playing() override { return false; }
  bool is_video_async() override { return false; }
  void stop_video(bool) override {}
  void reload_fonts(const str_shared&) override {}
  void capture_context() override {}
};
