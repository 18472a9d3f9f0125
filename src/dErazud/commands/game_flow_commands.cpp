#include "dErazud/commands/game_flow_commands.h"

#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "uCore/log/log.h"

namespace {

class cmd_quit final : public uconsole::command {
 public:
  cmd_quit() : command("quit", 0x1F) {}
  void execute(const char*) override {
    log_flush(0);
    g_application_must_quit.store(1, std::memory_order_release);
  }
};

}  // namespace

void game_flow_commands_register() {
  static cmd_quit quit;
  console()->command_add(&quit);
}
