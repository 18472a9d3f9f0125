// Stand-in of the world environment's colour blends of three and four channels: each named channel moves linearly from its value to the action's
// over the action's time and is disabled when it arrives.
#include <algorithm>

#include "dErazud/environment/color_blend.h"
#include "dErazud/standins/standins.h"
#include "dErazud/vs/vs_actions.h"

namespace {

template <class V>
auto& component(V& v, unsigned i) {
  if constexpr (requires { v.w; })
    if (i == 3) return v.w;
  return i == 0 ? v.x : i == 1 ? v.y : v.z;
}

template <unsigned N>
float channel_value(const typename color_blend<N>::channel& c, uint32_t game_time, bool& arrived) {
  const uint32_t elapsed = game_time - c.start;
  arrived = elapsed >= c.duration;
  if (arrived) return c.to;
  return c.from + (c.to - c.from) * (static_cast<float>(elapsed) / static_cast<float>(c.duration));
}

// Writes the channels' values at `game_time` into `value`; with `advance`, disables the channels that arrived and
// calls the record's callback when the last one did. Non-zero when `value` changed.
template <unsigned N>
int step(color_blend<N>* blend, uint32_t game_time, color_blend_value<N>& value, bool advance) {
  if (!blend) return 0;
  int changed = 0;
  bool any_arrived = false;
  for (unsigned i = 0; i < N; ++i) {
    typename color_blend<N>::channel& c = blend->channels[i];
    if (c.marker == color_blend<N>::channel_disabled) continue;
    bool arrived = false;
    const float v = channel_value<N>(c, game_time, arrived);
    if (component(value, i) != v) changed = 1;
    component(value, i) = v;
    if (advance && arrived) {
      c.marker = color_blend<N>::channel_disabled;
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

template <unsigned N>
void setup_color_blend(color_blend<N>* blend, color_blend_value<N>& value, uint32_t game_time,
                       const color_blend_action<N>* action, const serializable_callback& callback,
                       const fastdelegate::FastDelegate0<void>& on_setup) {
  standins::called("color_blend.setup");
  if (!blend || !action) return;
  for (unsigned i = 0; i < N; ++i) {
    if (!(action->mask & (1u << i))) continue;
    typename color_blend<N>::channel& c = blend->channels[i];
    c.marker = i;
    c.from = component(value, i);
    c.to = component(action->value, i);
    c.start = game_time;
    c.duration = static_cast<uint32_t>(std::max(component(action->time, i), 0));
  }
  blend->on_done = callback;
  step(blend, game_time, value, false);
  if (on_setup) on_setup();
}

template <unsigned N>
int color_blend_calculate(color_blend<N>* blend, uint32_t game_time, color_blend_value<N>& value) {
  return step(blend, game_time, value, false);
}

template <unsigned N>
int color_blend_onframe(color_blend<N>* blend, uint32_t game_time, color_blend_value<N>& value) {
  return step(blend, game_time, value, true);
}

template <unsigned N>
bool color_blend_channels_disabled(const color_blend<N>* blend) {
  if (!blend) return true;
  for (const typename color_blend<N>::channel& c : blend->channels)
    if (c.marker != color_blend<N>::channel_disabled) return false;
  return true;
}

#define COLOR_BLEND_CHANNELS(N)                                                                                    \
  template void setup_color_blend<N>(color_blend<N>*, color_blend_value<N>&, uint32_t, const color_blend_action<N>*, \
                                     const serializable_callback&, const fastdelegate::FastDelegate0<void>&);      \
  template int color_blend_calculate<N>(color_blend<N>*, uint32_t, color_blend_value<N>&);                         \
  template int color_blend_onframe<N>(color_blend<N>*, uint32_t, color_blend_value<N>&);                           \
  template bool color_blend_channels_disabled<N>(const color_blend<N>*);
COLOR_BLEND_CHANNELS(3)
COLOR_BLEND_CHANNELS(4)
#undef COLOR_BLEND_CHANNELS
