// Colour blends of the world environment: a colour of N channels moving from its current value to the value a
// script's colour-blend action asks for, each channel over its own time.
//
// The record carries one channel per colour component; a channel whose marker word is `channel_disabled` does not
// blend. `setup_color_blend` starts the channels the action names from the current value, `color_blend_onframe`
// advances them once per frame (disabling each channel that has arrived) and `color_blend_calculate` answers the
// value at a time without changing the record. The owner of a record keeps it and decides when it goes; records come
// from the pool of their channel count (`color_blend_take`) and go back to it through `destroy_me`. Three channels
// (an entity's auxiliary value) and four (a particle colour) are used.
//
// Threads: a record is used by the thread that updates or scripts its owner, under the owner's lock; `calculate` runs
// while the owner's render state is committed, which does not overlap the owner's update.
#pragma once

#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "uCore/containers/segregated_storage.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/threading/threading.h"

namespace vs {
template <class V, class I, unsigned N>
struct iaction_set_color_blend;
}  // namespace vs

// The value and time vectors of an N-channel blend.
template <unsigned N>
struct color_blend_vectors;
template <>
struct color_blend_vectors<3> {
  using value = _vec3<float>;
  using time = _vec3<int>;
};
template <>
struct color_blend_vectors<4> {
  using value = _vec4<float>;
  using time = _vec4<int>;
};
template <unsigned N>
using color_blend_value = typename color_blend_vectors<N>::value;
template <unsigned N>
using color_blend_action = vs::iaction_set_color_blend<color_blend_value<N>, typename color_blend_vectors<N>::time, N>;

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
  // Gives the record back to the pool of its channel count.
  void destroy_me();
};

// Records per block of the pools: an entity's auxiliary blend is common, a particle-colour blend rare.
template <unsigned N>
inline constexpr size_t color_blend_block_records = N == 3 ? 256 : 51;
// The shared pool of N-channel records: a free list under one spin word, blocks never returned to the heap.
template <unsigned N>
using color_blend_pool = segregated_storage<color_blend<N>, color_blend_block_records<N>, threading::spin_lock>;
// The pools of three and four channels (defined for those counts).
template <unsigned N>
color_blend_pool<N>& color_blend_records();

// A cleared record from the pool; null when no block could be had.
template <unsigned N>
color_blend<N>* color_blend_take() {
  color_blend<N>* blend = color_blend_records<N>().create();
  if (blend) blend->clear();
  return blend;
}

template <unsigned N>
void color_blend<N>::destroy_me() {
  color_blend_records<N>().destroy(this);
}

// Starts a blend from `value`: each channel the action names blends from its current component to the action's one
// over the action's time for it (0: at once); the other channels are left as they were. `value` receives the colour
// at `game_time`; the callback goes to the record, and `on_setup` is called once the record is ready.
template <unsigned N>
void setup_color_blend(color_blend<N>* blend, color_blend_value<N>& value, uint32_t game_time,
                       const color_blend_action<N>* action, const serializable_callback& callback,
                       const fastdelegate::FastDelegate0<void>& on_setup);
// The colour at `game_time` written into `value`; non-zero when it differs from what `value` held.
template <unsigned N>
int color_blend_calculate(color_blend<N>* blend, uint32_t game_time, color_blend_value<N>& value);
// Advances the blend to `game_time`, disabling the channels that arrived (the record's callback runs when the last one
// does); non-zero when `value` changed.
template <unsigned N>
int color_blend_onframe(color_blend<N>* blend, uint32_t game_time, color_blend_value<N>& value);
// Whether no channel blends.
template <unsigned N>
bool color_blend_channels_disabled(const color_blend<N>* blend);
