// The console overlay: the console drawn over the game, with an input line at the bottom, a completion list of
// command names above it (the finder) and a scrolling view of the log above that.
//
// The overlay belongs to the one console (`uconsole::server_impl`), which is also the overlay's input receiver: while
// the overlay is shown it holds the input capture at priority 1000 and gamepad vibration is off. Typed lines go to
// `execute_user`; up and down browse its history. The font and the background material are made through the renderer
// at the first opening and dropped by `uconsole::release_render_resources()` before the renderer goes away.
//
// Threads: key handling runs where the input manager dispatches; `on_frame` (key repeat) on the secondary thread;
// `render`, `render_finder` and `finder_coords` in the renderer's console pass. The finder is guarded by its
// re-entrant owner lock, the repeat state and the render resources by spin locks of their own, the input line by the
// console's history lock, and the scroll offset is an atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "rIduraz/interface/font.h"
#include "rIduraz/interface/shader.h"
#include "uCore/containers/u_vector.h"
#include "uCore/threading/threading.h"

namespace uconsole {

class command;

// The overlay's clock: milliseconds since engine start. Tests install their own (null restores the engine's).
using overlay_clock = uint32_t (*)(void* context);
void set_overlay_clock(overlay_clock clock, void* context);
uint32_t overlay_milliseconds();

struct finder_entry {
  const char* name;
  command* cmd;
};

// The overlay's part of the console object.
struct overlay_rec {
  static constexpr uint16_t window_size = 15;        // rows of the completion list at most
  static constexpr size_t finder_reserve = 1000;     // matches held without allocating
  static constexpr float repeat_period = 0.2f;       // seconds between repeats of a held key at rate 1.0
  static constexpr float repeat_speed_up = 0.2f;     // added to the rate at every repeat
  static constexpr float max_frame_seconds = 0.06666f;

  overlay_rec() { finder.reserve(finder_reserve); }

  threading::owner_lock finder_lock;  // guards every finder_* field below
  u_vector<finder_entry> finder;      // the matches, in name order
  int32_t finder_selected = -1;       // index into finder, -1 none
  int32_t finder_first = 0;           // the visible window: first and last index
  int32_t finder_last = -1;
  uint16_t finder_count = 0;
  bool finder_shown = false;

  std::atomic<uint32_t> scroll{0};  // newest log lines skipped when the log is drawn

  threading::spin_lock repeat_lock;  // guards the four repeat fields
  uint32_t last_ms = 0;
  float repeat_accumulator = 0.0f;
  float repeat_rate = 1.0f;
  bool repeat_due = false;

  threading::spin_lock resources_lock;  // guards font and background
  riduraz::font_ptr font;
  riduraz::shader_ptr background;
};

}  // namespace uconsole
