// Stand-in of multiplayer networking: a lobby server that finds no sessions and a network core that never connects.
#include "dErazud/network/network.h"

#include <cstdio>

#include "dErazud/standins/standins.h"

namespace {

class standin_net_server final : public net_server {
 public:
  void update() override { standins::called("net_server.update"); }
};

standin_net_server g_lobby;
// Whether net_server::create ran; main thread at start-up, read by the serial part afterwards.
bool g_lobby_created = false;

}  // namespace

void net_server::create() {
  standins::called("net_server.create");
  g_lobby_created = true;
}

net_server* net_server::instance() { return g_lobby_created ? &g_lobby : nullptr; }

void net_core::update_serial() { standins::called("net_core.update_serial"); }
void net_core::update_net_input() { standins::called("net_core.update_net_input"); }

std::atomic<uint32_t> net_core::session{0};

void net_core::connect(const char* address) {
  char call[300];
  std::snprintf(call, sizeof(call), "net_core.connect %s", address ? address : "(null)");
  standins::called(call);
}

void net_core::disconnect(int mode) {
  char call[48];
  std::snprintf(call, sizeof(call), "net_core.disconnect %d", mode);
  standins::called(call);
}
