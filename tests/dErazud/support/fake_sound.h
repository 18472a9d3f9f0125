// A sound manager that plays into a null sink on a clock the test moves: sounds have the length the test gives their
// name (1 s by default, 0 for a sound that ends as it starts), finish when the clock passes their end, and then deliver
// their end callback. Every `play` is kept with its parameters.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "uSound/interface/sound_manager.h"

namespace test_fakes {

class fake_sound_manager final : public usound::sound_manager {
 public:
  struct play_record {
    std::string name;
    usound::play_params params;
    gtl::intrusive_ptr<usound::play_feedback> instance;
    uint64_t started_us;
  };

  void _initialize(usound::configuration*) override {}
  void load() override {}
  void _destroy() override {}
  void pause(bool) override {}

  void create(usound::sound& handle, const str_shared& name) override {
    handle = usound::sound();
    handle.id = ++last_id;
    handle.emitter = gtl::intrusive_ptr<usound::play_feedback>(new usound::play_feedback());
    const auto length = lengths.find(name.c_str() ? name.c_str() : "");
    handle.emitter->total_us = length == lengths.end() ? 1000000u : length->second;
    names[handle.emitter.get()] = name.c_str() ? name.c_str() : "";
  }

  void play(usound::sound& handle, const usound::play_params& params) override {
    if (!handle.emitter) return;
    usound::play_feedback& instance = *handle.emitter;
    instance.params = params;
    instance.elapsed = float(params.time_us) * 1e-6f;
    instance.state.store(instance.total_us > params.time_us ? usound::play_feedback::state_playing
                                                            : usound::play_feedback::state_stopped);
    plays.push_back({names[&instance], params, handle.emitter, now_us - params.time_us});
  }

  void remove_end_callback(const serializable_callback& callback) override {
    for (size_t i = 0; i < posted.size(); ++i)
      if (posted[i] == callback) {
        posted.erase(posted.begin() + long(i));
        return;
      }
  }

  // Moves the clock: sounds that reach their end callback time or their end post the callback; sounds that reach
  // their end finish.
  void advance(uint64_t us) {
    now_us += us;
    for (play_record& p : plays) {
      usound::play_feedback& instance = *p.instance;
      if (instance.finished()) continue;
      const uint64_t at = now_us - p.started_us;
      instance.elapsed = float(at) * 1e-6f;
      instance.lock.lock();
      const bool callback_due = !instance.end_callback.empty() && instance.end_time_us >= 0 &&
                                at >= uint64_t(instance.end_time_us);
      const bool ended = at >= instance.total_us;
      if ((callback_due || ended) && !instance.end_callback.empty()) {
        posted.push_back(instance.end_callback);
        instance.end_callback = serializable_callback();
      }
      instance.lock.unlock();
      if (ended) instance.stop();
    }
  }

  // Calls the posted end callbacks, oldest first (the game's delivery).
  void deliver() {
    std::vector<serializable_callback> due;
    due.swap(posted);
    for (const serializable_callback& c : due) c();
  }

  std::map<std::string, uint64_t> lengths;  // microseconds per sound name
  std::vector<play_record> plays;
  std::vector<serializable_callback> posted;  // end callbacks not yet delivered
  uint64_t now_us = 0;
  uint32_t last_id = 0;

 private:
  std::map<const usound::play_feedback*, std::string> names;
};

}  // namespace test_fakes
