// Stand-in of the AI library.
#include "dErazud/standins/standins.h"
#include "uAI/interface/engine_singleton.h"

uai::server* g_uai_server = nullptr;

uai::engine_singleton* uai::engine_singleton::instance() {
  static engine_singleton singleton;
  standins::called("uai::engine_singleton.instance");
  return &singleton;
}
