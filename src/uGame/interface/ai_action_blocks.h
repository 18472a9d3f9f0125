// The game's NPC, monster and AI script blocks, as the object model reaches them: the counter trigger that a text
// counter tells when its countdown reaches zero, and the counter-control action.
#pragma once

#include <cstdint>

class text_helper_counter;

namespace vs {

// A script block linked to a counter: it appends itself to the counter's listeners on link and removes itself on
// unlink; `trigger` fires its script output.
class counter_entity_trigger {
 public:
  virtual ~counter_entity_trigger() = default;
  // The counter reached `value` (0) while counting down.
  virtual void trigger(text_helper_counter* counter, unsigned value) = 0;
};

// The script action that starts, stops, restarts or sets a counter.
class action_counter_entity_control {
 public:
  enum class op : uint8_t { start, stop, restart, set };
  op operation = op::start;
  uint32_t time_ms = 0;  // the value `restart` and `set` give

  // Applies the operation to the counter (sets time, countdown and running).
  void apply(text_helper_counter& counter) const;
};

}  // namespace vs
