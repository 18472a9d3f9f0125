// The platform record: the tick clock, the processor count and the processor clock, read once at core start-up.
//
// `platform` is the one process-wide instance. `u_core::_initialize` fills it (initialize_begin, then initialize_end)
// on the main thread before other engine threads start; afterwards its fields are only read. Ticks come from the
// monotonic clock; one tick lasts tick_numerator / tick_denominator nanoseconds (1 / 1 here). Other code reads the
// processor count as (flags >> 5) & 0xFF and turns tick counts into time by dividing by ticks_per_second.
#pragma once

#include <cstdint>

class u_platform {
 public:
  void initialize_begin();  // started, tick base, start tick, processor count
  void initialize_end();    // processor clock and the ticks-per-unit fields

  // The per-thread floating-point set-up: nothing to do on this platform.
  static void fpu_set24r() {}
  static void fpu_set64r() {}

  static uint64_t tick_count();  // the monotonic clock, in ticks

  uint32_t processor_count() const { return (flags >> 5) & 0xFFu; }

  uint32_t started = 0;
  uint16_t flags = 0;  // bits 0..4: 6; bits 5..12: number of online processors
  uint64_t reserved0 = 0;
  uint64_t ticks_per_second = 0;
  uint64_t ticks_per_ms = 0;
  uint64_t ticks_per_us = 0;
  uint64_t reserved1 = 0;
  uint64_t cpu_hz = 0;
  uint64_t cpu_khz = 0;
  uint64_t cpu_mhz = 0;
  uint64_t reserved2 = 0;
  uint64_t start_tick = 0;
  uint32_t tick_numerator = 0;
  uint32_t tick_denominator = 0;
};

extern u_platform platform;

namespace u_platform_detail {

// The processor clock in Hz from the text of /proc/cpuinfo (its first "cpu MHz" line); 0 when there is none.
uint64_t cpu_hz_from_cpuinfo(const char* text);

// The word of processor flags for `count` online processors (clamped to 255).
uint16_t processor_flags(long count);

}  // namespace u_platform_detail
