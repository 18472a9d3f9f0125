// Colour blends of the world environment: a colour of N channels moving from its current value to the value a
// script's colour-blend action asks for, each channel over its own time.
//
// The record carries one channel per colour component; a channel whose marker word is `channel_disabled` does not
// blend. `setup_color_blend` starts the channels the action names from the current value, `color_blend_onframe`
// advances them once per frame (disabling each channel that has arrived) and `color_blend_calculate` answers the
// value at a time without changing the record. The owner of a record keeps it and decides when it goes; records of
// three channels come from the entity's cell pool and go back to it through `destroy_me`.
//
// Threads: a record is used by the thread that updates or scripts its owner, under the owner's lock; `calculate` runs
// while the owner's render state is committed, which does not overlap the owner's update.
#pragma once

#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"

namespace vs {
template <class V, class I, unsigned N>
struct iaction_set_color_blend;
}  // namespace vs

template <unsigned N>
struct color_blend {
  static constexpr uint32_t channel_disabled = 256;  // the marker of a channel that does not blend

  struct channel {
    uint32_t marker = channel_disabled;  // the channel's index while it blends
    float from = 0.f;
    float to = 0.f;
    uint32_t start = 0;     // game time (ms) the channel started at
    uint32_t duration = 0;  // ms
  };

  serializable_callback on_done;  // the action's callback: called once when the last channel has arrived
  channel channels[N];

  // Every channel disabled, no callback.
  void clear() {
    for (channel& c : channels) c = channel{};
    on_done.clear();
  }
  // Gives the record back to whoever made it (the entity's cell pool for three channels).
  void destroy_me();
};

// Returns the record to the entity's colour-blend pool (defined with the pool).
template <>
void color_blend<3>::destroy_me();

// Starts a blend from `value`: each channel the action names blends from its current component to the action's one
// over the action's time for it (0: at once); the other channels are left as they were. `value` receives the colour
// at `game_time`; the callback goes to the record, and `on_setup` is called once the record is ready.
void setup_color_blend(color_blend<3>* blend, _vec3<float>& value, uint32_t game_time,
                       const vs::iaction_set_color_blend<_vec3<float>, _vec3<int>, 3>* action,
                       const serializable_callback& callback, const fastdelegate::FastDelegate0<void>& on_setup);
// The colour at `game_time` written into `value`; non-zero when it differs from what `value` held.
int color_blend_calculate(color_blend<3>* blend, uint32_t game_time, _vec3<float>& value);
// Advances the blend to `game_time`, disabling the channels that arrived (the record's callback runs when the last one
// does); non-zero when `value` changed.
int color_blend_onframe(color_blend<3>* blend, uint32_t game_time, _vec3<float>& value);
// Whether no channel blends.
bool color_blend_channels_disabled(const color_blend<3>* blend);
