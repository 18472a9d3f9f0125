#include "dErazud/taskpool/taskpool.h"

#include <cstdio>

#include "uCore/log/log.h"

namespace threading {

uint32_t taskpool_worker_count(uint32_t online_processors) {
  const uint32_t n = online_processors > 4 ? online_processors - 4 : 0;
  return n - n / 4;
}

void taskpool_report_spawn_failure(uint32_t started, uint32_t requested) {
  char line[128];
  std::snprintf(line, sizeof(line), "taskpool: could not start worker thread %u of %u; continuing with %u", started + 1,
                requested, started);
  add_one(line);
}

}  // namespace threading
