// Stand-in of multiplayer networking: a lobby server that finds no sessions and a network core that never connects.
#include "dErazud/network/network.h"

#include <cstdio>

#include "dErazud/engine/engine.h"
#include "dErazud/object/uobject.h"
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

// Without the network layer no game is a network game, except when a test raises the engine's flag: then a root joins
// the set by its bit alone.
void net_core::relevant_register(const gtl::weak_ptr<uobject>& entity) {
  standins::called("net_core.relevant_register");
  uobject* o = entity.get();
  if (!o || !engine.multiplayer.load(std::memory_order_relaxed) || o->parent_ref.get()) return;
  o->props_set(uobject::props_net_relevant, true);
}

void net_core::relevant_unregister(const gtl::weak_ptr<uobject>& entity) {
  standins::called("net_core.relevant_unregister");
  uobject* o = entity.get();
  if (!o || !engine.multiplayer.load(std::memory_order_relaxed)) return;
  o->props_set(uobject::props_net_relevant, false);
}
