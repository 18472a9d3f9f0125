#include "dErazud/commands/game_flow_commands.h"

#include "dErazud/engine/engine.h"
#include "uCore/log/log.h"

void cmd_quit::execute(const char*) {
  log_flush(0);
  g_application_must_quit.store(1, std::memory_order_release);
}
