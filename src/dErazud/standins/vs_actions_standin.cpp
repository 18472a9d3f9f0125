// Stand-in of the script engine's actions: the clone action labels its copies and keeps them; the counter control
// sets a counter's time, countdown and running flag; the AI-vision action sets a restrictor's vision blocking.
#include "dErazud/object/text_helper.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_restrictor.h"
#include "dErazud/standins/standins.h"
#include "dErazud/vs/vs_actions.h"
#include "uGame/interface/ai_action_blocks.h"
#include "uGame/interface/player_action_blocks.h"

void vs::action_clone::net_clone(const gtl::weak_ptr<uobject>& source, const gtl::weak_ptr<uobject>& copy) {
  (void)source;
  standins::called("vs.action_clone.net_clone");
  const gtl::intrusive_ptr<uobject> live = copy.lock();
  if (!live) return;
  if (label.size() != 0) live->add_label(label);
  recent.push_back(copy);
}

// ---- counter control ----

void vs::action_counter_entity_control::apply(text_helper_counter& counter) const {
  standins::called("vs.action_counter_entity_control.apply");
  switch (operation) {
    case op::start: counter.running = 1; break;
    case op::stop: counter.running = 0; break;
    case op::restart:
      counter.start_time = time_ms;
      counter.countdown = time_ms;
      counter.running = 1;
      break;
    case op::set:
      counter.start_time = time_ms;
      counter.countdown = time_ms;
      break;
  }
}

// ---- AI-vision blocking ----

void vs::action_restrictor_block_ai_vision::activate(uobject_restrictor& target) const {
  standins::called("vs.action_restrictor_block_ai_vision.activate");
  target.block_ai_vision(static_cast<uobject_restrictor::ai_vision>(mode & 3));
}

void vs::action_restrictor_block_ai_vision::deactivate(uobject_restrictor& target) const {
  standins::called("vs.action_restrictor_block_ai_vision.deactivate");
  target.block_ai_vision(uobject_restrictor::ai_vision_none);
}
