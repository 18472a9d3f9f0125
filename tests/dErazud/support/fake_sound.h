// A sound manager that plays into a null sink on a clock the test moves: sounds have the length the test gives their
// name (1 s by default, 0 for a sound that ends as it starts), finish when the clock passes their end, and then deliver
// their end callback. Every `play` is kept with its parameters.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "uSkeleton/interface/skeleton.h"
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
    const std::string key = name.c_str() ? name.c_str() : "";
    names[handle.emitter.get()] = key;
    // One definition per name, so that handles of the same sound compare equal.
    gtl::intrusive_ptr<usound::sound_def>& def = definitions[key];
    if (!def) {
      def = gtl::intrusive_ptr<usound::sound_def>(new usound::sound_def());
      def->name = name;
    }
    handle.definition = def;
  }

  // The instance's own clock and state: sets its elapsed time, or finishes it, without moving the others.
  static void set_elapsed(usound::play_feedback& instance, float seconds) { instance.elapsed = seconds; }
  static void finish(usound::play_feedback& instance) { instance.stop(); }
  // The latest play of that name, null for none.
  const play_record* last_play(const std::string& name) const {
    for (size_t i = plays.size(); i-- > 0;)
      if (plays[i].name == name) return &plays[i];
    return nullptr;
  }
  size_t plays_of(const std::string& name) const {
    size_t n = 0;
    for (const play_record& p : plays) n += p.name == name ? 1 : 0;
    return n;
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
  std::map<std::string, gtl::intrusive_ptr<usound::sound_def>> definitions;
};

// A facial control that accepts sounds (filling the handle through the manager and keeping its own reference) or
// refuses them, as the test sets; its blend plays while the test says so.
class fake_facial_control final : public uskeleton::facial_control {
 public:
  bool play(usound::sound& sound, const play_args& args, const serializable_callback& on_start,
            const serializable_callback& on_end) override {
    ++play_calls;
    last_args = args;
    if (!accept) return false;
    if (!sound.emitter && manager) {
      const gtl::intrusive_ptr<usound::sound_def> def = sound.definition.lock();
      if (def) manager->create(sound, def->name);
    }
    if (manager) manager->play(sound, usound::play_params());
    current = sound;
    start = on_start;
    end = on_end;
    blend_playing = true;
    return true;
  }
  void stop(int64_t sound_id) override { stops.push_back(sound_id); }
  bool is_blend_playing() const override { return blend_playing; }
  const usound::sound* current_sound() const override { return blend_playing ? &current : nullptr; }
  void remove_callbacks() override {
    ++callbacks_removed;
    start.clear();
    end.clear();
  }
  void assign_callbacks(const serializable_callback& on_start, const serializable_callback& on_end) override {
    start = on_start;
    end = on_end;
  }

  fake_sound_manager* manager = nullptr;
  bool accept = true;
  bool blend_playing = false;
  int play_calls = 0;
  int callbacks_removed = 0;
  play_args last_args;
  usound::sound current;
  serializable_callback start;
  serializable_callback end;
  std::vector<int64_t> stops;
};

}  // namespace test_fakes
