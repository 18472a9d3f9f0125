// The game-flow console commands, registered by the standard command table. For now only "quit", which ends the frame
// loop after the frame in progress.
#pragma once

#include "dErazud/console/console.h"

class cmd_quit final : public uconsole::command {
 public:
  cmd_quit() : command("quit", 0x1F) {}
  void execute(const char* args) override;
};
