// Stand-in of multiplayer networking: a lobby server that finds no sessions and a network core that never connects;
// what the entities send is recorded for the tests.
#include "dErazud/network/network.h"

#include <cstdio>
#include <mutex>

#include "dErazud/standins/network_standin.h"

#include "dErazud/engine/engine.h"
#include "dErazud/object/uobject.h"
#include "dErazud/standins/standins.h"

namespace {

class standin_net_server final : public net_server {
 public:
  void update() override { standins::called("net_server.update"); }
};

standin_net_server g_lobby;

// Guards g_uses, g_hits, g_props and g_send_answer: the sends come from the secondary and the script actions.
std::mutex g_record_lock;
std::vector<standins::net_use_rec> g_uses;
std::vector<standins::net_hit_rec> g_hits;
std::vector<standins::net_prop_rec> g_props;
int g_send_answer = 1;

void record_prop(const char* kind, const gtl::weak_ptr<uobject>& owner, unsigned prop, unsigned bit, int value,
                 const char* name) {
  std::lock_guard<std::mutex> guard(g_record_lock);
  g_props.push_back({kind, owner, prop, bit, value, name ? name : ""});
}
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

std::atomic<int32_t> net_core::local_player_index{0};
std::atomic<uint8_t> net_core::client_mark{0};

int net_core::send_use(const gtl::weak_ptr<uobject>& user, const gtl::weak_ptr<uobject>& used, euse_mode mode, int) {
  standins::called("net_core.send_use");
  std::lock_guard<std::mutex> guard(g_record_lock);
  g_uses.push_back({user, used, int(mode)});
  return g_send_answer;
}

int net_core::send_hit(const gtl::weak_ptr<uobject>& target, hit_info& hit, int from_network) {
  standins::called("net_core.send_hit");
  std::lock_guard<std::mutex> guard(g_record_lock);
  g_hits.push_back({target, hit, from_network});
  return g_send_answer;
}

// Without a network the property is also set on the entity's own table (values past its end are dropped).
void net_core::net_prop(const gtl::weak_ptr<uobject>& owner, unsigned prop, int value) {
  standins::called("net_core.net_prop");
  record_prop("value", owner, prop, 0, value, nullptr);
  const gtl::intrusive_ptr<uobject> entity = owner.lock();
  if (entity && prop < entity->net_props.size()) entity->net_props[prop] = value;
}

void net_core::net_prop_bit(const gtl::weak_ptr<uobject>& owner, unsigned prop, unsigned bit, bool value,
                            const char* name) {
  standins::called("net_core.net_prop_bit");
  record_prop("bit", owner, prop, bit, value ? 1 : 0, name);
  const gtl::intrusive_ptr<uobject> entity = owner.lock();
  if (!entity || prop >= entity->net_props.size() || bit >= 32) return;
  const uint32_t word = static_cast<uint32_t>(entity->net_props[prop]);
  entity->net_props[prop] = static_cast<int32_t>(value ? word | (1u << bit) : word & ~(1u << bit));
}

void net_core::net_prop_change(const gtl::weak_ptr<uobject>& owner, unsigned prop, int value) {
  standins::called("net_core.net_prop_change");
  record_prop("change", owner, prop, 0, value, nullptr);
}

namespace standins {

std::vector<net_use_rec> net_sent_uses() {
  std::lock_guard<std::mutex> guard(g_record_lock);
  return g_uses;
}

std::vector<net_hit_rec> net_sent_hits() {
  std::lock_guard<std::mutex> guard(g_record_lock);
  return g_hits;
}

std::vector<net_prop_rec> net_sent_props() {
  std::lock_guard<std::mutex> guard(g_record_lock);
  return g_props;
}

void net_reset(int answer) {
  std::lock_guard<std::mutex> guard(g_record_lock);
  g_uses.clear();
  g_hits.clear();
  g_props.clear();
  g_send_answer = answer;
}

}  // namespace standins
