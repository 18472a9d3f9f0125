// Stand-in of the AI library.
#include "dErazud/standins/standins.h"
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
void uai::engine_singleton::register_agent_create(void* agent) {
  (void)agent;
  standins::called("uai::engine_singleton.register_agent_create");
}
