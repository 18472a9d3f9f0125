// A game object for tests: every pure operation of `igame` answers with an inert default (nothing done, false, 0,
// null or the empty name). Test doubles derive from it and override only what a test watches; the base class's own
// operations (the frame, the queues, persistence, the application events) keep their bodies.
#pragma once

#include "dErazud/game/igame.h"
#include "dErazud/standins/inert_game.h"

namespace test_fakes {

class test_game : public standins::inert_game {
 public:
  void _construct() override {}
  void _destruct() override {}
  void on_frame_end(const char*) override {}
  void on_draw_end() override {}
  void perform_save() override {}
};

}  // namespace test_fakes
