// Display-mode list and the full-screen mode choice: pure functions over a list of system modes.
#include <cstdint>

#include "launcher/host/host_shell.h"

namespace launcher {

namespace {

constexpr uint64_t min_mode_width = 1024;
constexpr uint64_t min_mode_height = 768;

bool large_enough(const display_mode_rec& m) { return m.width >= min_mode_width && m.height >= min_mode_height; }

}  // namespace

display_mode_list list_display_modes(std::span<const display_mode_rec> system_modes, display_mode_rec display_size,
                                     display_mode_rec fallback) {
  display_mode_list list;
  for (size_t i = 0; i < system_modes.size(); ++i) {
    const display_mode_rec& m = system_modes[i];
    if (!large_enough(m)) continue;
    bool listed = false;
    for (uint64_t k = 0; k < list.count && !listed; ++k)
      listed = list.modes[k].width == m.width && list.modes[k].height == m.height;
    if (listed) continue;
    if (list.current < 0 && m.width == display_size.width && m.height == display_size.height)
      list.current = static_cast<int>(i);
    if (list.count == launcher_window_rec::max_display_modes) continue;  // further sizes are not listed
    if (list.count == 0 || m.width < list.smallest_width) list.smallest_width = m.width;
    if (list.count == 0 || m.width > list.largest_width) list.largest_width = m.width;
    list.modes[list.count++] = m;
  }
  if (list.count == 0) {
    list.modes[0] = fallback;
    list.count = 1;
  }
  return list;
}

int choose_fullscreen_mode(std::span<const display_mode_rec> system_modes, uint64_t smallest_width,
                           uint64_t largest_width) {
  const uint64_t middle = (smallest_width + largest_width) / 2;
  int best = -1;
  uint64_t best_distance = UINT64_MAX;
  for (size_t i = 0; i < system_modes.size(); ++i) {
    const display_mode_rec& m = system_modes[i];
    if (!large_enough(m) || m.width >= 3 * m.height || m.width < middle) continue;
    const uint64_t distance = m.width - middle;
    if (distance < best_distance) {  // strict: the first of equal widths wins
      best_distance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace launcher
