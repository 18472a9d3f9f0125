// Stand-in of the AI library.
#include "dErazud/standins/standins.h"
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "uAI/interface/ai_box_update_manager.h"
#include "uAI/interface/engine_singleton.h"

uai::server* g_uai_server = nullptr;

uai::engine_singleton* uai::engine_singleton::instance() {
  static engine_singleton singleton;
  standins::called("uai::engine_singleton.instance");
  return &singleton;
}

void uai::engine_singleton::on_object_unload(uobject* entity) {
  (void)entity;
  standins::called("uai::engine_singleton.on_object_unload");
}
void uai::engine_singleton::register_os_destroy(void* obstacle_set) {
  (void)obstacle_set;
  standins::called("uai::engine_singleton.register_os_destroy");
}
void uai::engine_singleton::register_agent_destroy(void* agent) {
  (void)agent;
  standins::called("uai::engine_singleton.register_agent_destroy");
}

// No shapes: the shape of any index is null.
iShape* uai::engine_singleton::get_shape(unsigned index) {
  char call[64];
  std::snprintf(call, sizeof(call), "uai::engine_singleton.get_shape %u", index);
  standins::called(call);
  return nullptr;
}

// The obstacle sets hold nothing: each is a cell of a static ring, distinct from the sets made just before it.
iObstacleSet* uai::engine_singleton::create_os() {
  static char cells[64];
  static std::atomic<uint32_t> next{0};  // the next cell handed out
  standins::called("uai::engine_singleton.create_os");
  return reinterpret_cast<iObstacleSet*>(&cells[next.fetch_add(1, std::memory_order_relaxed) % 64]);
}

void uai::engine_singleton::register_agent_create(iAgent* agent) {
  (void)agent;
  standins::called("uai::engine_singleton.register_agent_create");
}

ai_box_update_manager::ai_box_update_manager() { standins::called("ai_box_update_manager.create"); }
ai_box_update_manager::~ai_box_update_manager() { standins::called("ai_box_update_manager.delete"); }
void ai_box_update_manager::add(const fastdelegate::FastDelegate<void()>&) {
  standins::called("ai_box_update_manager.add");
}
