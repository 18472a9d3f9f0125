// Frame timing: the engine's clock, and the timer queue that runs callbacks against game time.
//
// One `engine_timing` is a member of the engine object. Start-up calls `initialize` once; the primary's serial part
// calls `update` once per frame (except while a video plays on its own thread); the secondary runs the timer queue at
// the start of its game frame with the game time in milliseconds. Game time starts at 1,000,000,000 µs so that 0 and
// small values stay free to mean never or at once. Fields are written on the primary in the serial part and read by
// the secondary and the workers after the frame's hand-over; `paused` is written by the pause stack on either frame
// thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/core/math_types.h"

// Callbacks parked against a due time in game milliseconds.
class timer_queue {
 public:
  // Runs every callback due at or before `now_ms`.
  void execute(uint32_t now_ms);
};

class engine_timing {
 public:
  static constexpr uint64_t game_time_start_us = 1000000000ull;

  void initialize();
  void update();  // one frame

  timer_queue timers;
  std::atomic<bool> paused{false};  // time stands still; written only by cengine::pause

  uint64_t game_time_us = game_time_start_us;
  uint32_t game_time_ms = static_cast<uint32_t>(game_time_start_us / 1000);
  time_span game_time{static_cast<int64_t>(game_time_start_us)};
  time_span step{0};
  uint32_t wall_time_ms = 0;  // since initialize, whatever the pause and slow motion
  uint64_t raw_step_us = 0;   // the measured interval since the previous update
  uint64_t last_ticks = 0;
  uint64_t start_ticks = 0;
};
