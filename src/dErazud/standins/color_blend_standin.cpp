// Stand-in of the world environment's colour blends: each named channel moves linearly from its value to the action's
// over the action's time and is disabled when it arrives.
#include <algorithm>

#include "dErazud/environment/color_blend.h"
#include "dErazud/standins/standins.h"
#include "dErazud/vs/vs_actions.h"

namespace {

using blend3 = color_blend<3>;

float& component(_vec3<float>& v, unsigned i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
int component(const _vec3<int>& v, unsigned i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

float channel_value(const blend3::channel& c, uint32_t game_time, bool& arrived) {
  const uint32_t elapsed = game_time - c.start;
  arrived = elapsed >= c.duration;
  if (arrived) return c.to;
  return c.from + (c.to - c.from) * (static_cast<float>(elapsed) / static_cast<float>(c.duration));
}

// Writes the channels' values at `game_time` into `value`; with `advance`, disables the channels that arrived and
// calls the record's callback when the last one did. Non-zero when `value` changed.
int step(blend3* blend, uint32_t game_time, _vec3<float>& value, bool advance) {
  if (!blend) return 0;
  int changed = 0;
  bool any_arrived = false;
  for (unsigned i = 0; i < 3; ++i) {
    blend3::channel& c = blend->channels[i];
    if (c.marker == blend3::channel_disabled) continue;
    bool arrived = false;
    const float v = channel_value(c, game_time, arrived);
    if (component(value, i) != v) changed = 1;
    component(value, i) = v;
    if (advance && arrived) {
      c.marker = blend3::channel_disabled;
      any_arrived = true;
    }
  }
  if (any_arrived && color_blend_channels_disabled(blend) && !blend->on_done.empty()) {
    const serializable_callback done = blend->on_done;
    blend->on_done.clear();
    done();
  }
  return changed;
}

}  // namespace

void setup_color_blend(blend3* blend, _vec3<float>& value, uint32_t game_time,
                       const vs::iaction_set_color_blend<_vec3<float>, _vec3<int>, 3>* action,
                       const serializable_callback& callback, const fastdelegate::FastDelegate0<void>& on_setup) {
  standins::called("color_blend.setup");
  if (!blend || !action) return;
  for (unsigned i = 0; i < 3; ++i) {
    if (!(action->mask & (1u << i))) continue;
    blend3::channel& c = blend->channels[i];
    c.marker = i;
    c.from = component(value, i);
    c.to = component(const_cast<_vec3<float>&>(action->value), i);
    c.start = game_time;
    c.duration = static_cast<uint32_t>(std::max(component(action->time, i), 0));
  }
  blend->on_done = callback;
  step(blend, game_time, value, false);
  if (on_setup) on_setup();
}

int color_blend_calculate(blend3* blend, uint32_t game_time, _vec3<float>& value) {
  return step(blend, game_time, value, false);
}

int color_blend_onframe(blend3* blend, uint32_t game_time, _vec3<float>& value) {
  return step(blend, game_time, value, true);
}

bool color_blend_channels_disabled(const blend3* blend) {
  if (!blend) return true;
  for (const blend3::channel& c : blend->channels)
    if (c.marker != blend3::channel_disabled) return false;
  return true;
}
