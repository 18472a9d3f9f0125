#include "dErazud/localization/save_time.h"

#include "dErazud/engine/engine.h"
#include "dErazud/timing/engine_timing.h"
#include "uCore/archive/archive_core.h"

namespace {
constexpr uint32_t saved_none = 0xFFFFFFFFu;  // -1
constexpr uint32_t saved_zero = 0xFFFFFFFEu;  // -2
}  // namespace

void save_time(archive_core& archive, const char* key, uint32_t time) {
  uint32_t value;
  if (time == 0xFFFFFFFFu)
    value = saved_none;
  else if (time == 0)
    value = saved_zero;
  else
    value = engine.timing.game_time_ms - time;
  archive.w_u32(0, key, value);
}

uint32_t load_time(archive_core& archive, const char* key) {
  uint32_t value = saved_none;
  archive.r_u32(0, key, value);
  if (value == saved_none) return 0xFFFFFFFFu;
  if (value == saved_zero) return 0;
  return engine.timing.game_time_ms - value;
}
