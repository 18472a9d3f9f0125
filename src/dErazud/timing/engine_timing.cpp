// The clock keeps wall time only for now: game time stands at its start value and every step is 0.
#include "dErazud/timing/engine_timing.h"

#include "dErazud/standins/standins.h"
#include "uCore/core/u_platform.h"

void timer_queue::execute(uint32_t) { standins::called("timer_queue.execute"); }

void engine_timing::initialize() {
  game_time_us = game_time_start_us;
  game_time_ms = static_cast<uint32_t>(game_time_start_us / 1000);
  game_time = time_span{static_cast<int64_t>(game_time_start_us)};
  step = time_span{0};
  wall_time_ms = 0;
  raw_step_us = 0;
  paused.store(false, std::memory_order_relaxed);
  start_ticks = last_ticks = u_platform::tick_count();
  standins::called("engine_timing.initialize");
}

void engine_timing::update() {
  const uint64_t now = u_platform::tick_count();
  const uint64_t per_ms = platform.ticks_per_ms ? platform.ticks_per_ms : 1000000;
  const uint64_t per_us = platform.ticks_per_us ? platform.ticks_per_us : 1000;
  raw_step_us = (now - last_ticks) / per_us;
  last_ticks = now;
  wall_time_ms = static_cast<uint32_t>((now - start_ticks) / per_ms);
  standins::called("engine_timing.update");
}
