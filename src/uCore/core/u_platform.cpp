#include "uCore/core/u_platform.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "uCore/core/proc_file.h"
#include "uCore/memory/u_memory.h"

constinit u_platform platform;

namespace u_platform_detail {

uint64_t cpu_hz_from_cpuinfo(const char* text) {
  if (!text) return 0;
  for (const char* line = text; *line;) {
    const char* end = std::strchr(line, '\n');
    if (!end) end = line + std::strlen(line);
    if (std::strncmp(line, "cpu MHz", 7) == 0) {
      const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(end - line)));
      if (!colon) return 0;
      char* parsed_end = nullptr;
      const double mhz = std::strtod(colon + 1, &parsed_end);
      if (parsed_end == colon + 1 || !(mhz > 0.0) || mhz > 1.0e7) return 0;
      return static_cast<uint64_t>(mhz * 1.0e6 + 0.5);
    }
    line = *end ? end + 1 : end;
  }
  return 0;
}

uint16_t processor_flags(long count) {
  if (count < 0) count = 0;
  if (count > 255) count = 255;
  return static_cast<uint16_t>(6u | (static_cast<uint32_t>(count) << 5));
}

}  // namespace u_platform_detail

uint64_t u_platform::tick_count() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void u_platform::initialize_begin() {
  started = 1;
  tick_numerator = 1;  // the monotonic clock counts nanoseconds
  tick_denominator = 1;
  start_tick = tick_count();
  flags = u_platform_detail::processor_flags(sysconf(_SC_NPROCESSORS_ONLN));
}

void u_platform::initialize_end() {
  size_t cpuinfo_size = 0;
  char* cpuinfo = read_proc_file("/proc/cpuinfo", cpuinfo_size, 1 << 16, "cpuinfo");
  cpu_hz = u_platform_detail::cpu_hz_from_cpuinfo(cpuinfo);
  memory()->main_realloc(cpuinfo, 0, 1, "cpuinfo", false);
  cpu_khz = cpu_hz / 1000;
  cpu_mhz = cpu_hz / 1000000;
  ticks_per_second = 1000000000ull * tick_denominator / (tick_numerator ? tick_numerator : 1);
  ticks_per_ms = ticks_per_second / 1000;
  ticks_per_us = ticks_per_second / 1000000;
}
