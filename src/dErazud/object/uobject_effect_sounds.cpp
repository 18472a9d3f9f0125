// The effect entity's script sounds: arbitration by importance, the waiting queue, the paused record, the timed
// check, the default sound and their save-game state.
#include <algorithm>
#include <cmath>

#include "dErazud/archive/u_archive.h"
#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_sound.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/vs/vs_actions.h"
#include "rIduraz/interface/render_server.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

constexpr uint8_t importance_none = vs::iaction_play_sound::additional_params::importance_none;
constexpr uint32_t no_ref = 0xFFFFFFFFu;

// Saved record flag bits.
constexpr uint8_t sf_live = 0x01;
constexpr uint8_t sf_fx = 0x02;
constexpr uint8_t sf_looped = 0x04;
constexpr uint8_t sf_slowmo = 0x08;
constexpr uint8_t sf_music = 0x10;
constexpr uint8_t sf_end_callback = 0x20;

uint32_t game_time_ms() { return engine.timing.game_time_ms; }

bool instance_live(const usound::sound* s) { return s && s->emitter && !s->emitter->finished(); }

uint8_t importance_of(const vs::iaction_play_sound* action) {
  return action ? action->additional().importance : importance_none;
}

// Whole milliseconds of `seconds`, truncated; values the sound system cannot mean (not finite, out of range) give 0.
int64_t whole_ms(float seconds) {
  const double ms = double(seconds) * 1000.0;
  return std::isfinite(ms) && std::fabs(ms) < 4.0e12 ? int64_t(ms) : 0;
}

// Whether the handle is of that sound: handles without a definition match nothing.
bool same_sound(const usound::sound* s, const usound::sound& other) {
  return s && s->definition.lock() && s->definition == other.definition;
}

void clear_end_callback(usound::play_feedback& instance) {
  threading::scoped_lock<threading::spin_lock> guard(instance.lock);
  instance.end_callback.clear();
  instance.end_time_us = -1;
}

void free_record(uobject_effect::vs_sound& record) {
  delete record.sound;
  record.sound = nullptr;
}

}  // namespace

// ---- records ----

void uobject_effect::vs_queue::load(u_archive& a, const char* action_key, const char* on_start_key,
                                    const char* on_end_key) {
  (void)action_key;
  vs::block* target = nullptr;
  vs::block::deserialize(a, target, 0);
  action = target ? target->dcast_iaction_play_sound() : nullptr;
  if (on_start_key) serializable_callback::deserialize(a, on_start_key, on_start);
  serializable_callback::deserialize(a, on_end_key, on_end);
}

void uobject_effect::vs_queue::save(u_archive& a, const char* action_key, const char* on_start_key,
                                    const char* on_end_key) const {
  (void)action_key;
  vs::block::serialize(a, action);
  if (on_start_key) serializable_callback::serialize(a, on_start_key, action ? on_start : serializable_callback(), 1);
  serializable_callback::serialize(a, on_end_key, action ? on_end : serializable_callback(), 1);
}

bool uobject_effect::vs_sound::fx_playing(const uskeleton::facial_control* control) const {
  if (!control || !control->is_blend_playing()) return false;
  const usound::sound* current = control->current_sound();
  return !current || !current->emitter || (sound && current->definition == sound->definition);
}

uskeleton::facial_control* uobject_effect::fx_control() const {
  uskeleton::skeleton* skel = model ? model->skeleton() : nullptr;
  return skel ? skel->is_fx() : nullptr;
}

bool uobject_effect::vs_sound_live(const vs_sound& record) const {
  if (instance_live(record.sound)) return true;
  return record.fx && record.fx_playing(fx_control());
}

// ---- requests ----

void uobject_effect::vs_play_sound(const vs::iaction_play_sound* const_action, const serializable_callback& on_start,
                                   const serializable_callback& on_end) {
  if (!const_action) return;
  // The action's own sound moves into the record it starts.
  vs::iaction_play_sound* action = const_cast<vs::iaction_play_sound*>(const_action);
  if (action->looped)
    for (const vs_sound& r : vs_sounds)
      if (instance_live(r.sound) && (r.sound->emitter->params.flags & usound::play_params::f_looped) &&
          same_sound(r.sound, action->sound))
        return;
  const vs::iaction_play_sound::additional_params extra = action->additional();
  if (extra.importance == importance_none) return play_sound(action, on_start, on_end, 0);
  if (paused.hold_new) {
    paused.action = action;
    paused.on_start = on_start;
    paused.on_end = on_end;
    return;
  }
  paused.clear();
  if (action->looped)
    for (const vs_sound& r : vs_sounds) {
      if (!same_sound(r.sound, action->sound)) continue;
      if (!instance_live(r.sound) || (r.sound->emitter->params.flags & usound::play_params::f_looped)) return;
    }
  const uint8_t n = extra.importance;
  const uint8_t f = extra.queue_flags;
  const bool fade = extra.falloff > 10;
  const float fade_time = float(extra.falloff) / 1000.f;
  for (size_t i = 0; i < vs_sounds.size();) {
    const vs_sound& r = vs_sounds[i];
    if (!r.action || !instance_live(r.sound)) {
      ++i;
      continue;
    }
    const uint8_t e = importance_of(r.action);
    if (e == importance_none) {
      ++i;
      continue;
    }
    const bool blocked = e > n || (e == n && (f & 4));
    if (blocked || (e == n && (f & 1))) {
      if (f & 1) queue_sound(action, on_start, on_end, 0);
      return;
    }
    // A less important sound, or an equal one that may be interrupted: stopped, and the scan starts again.
    stop_vs_sounds(r.action, fade, fade_time);
    i = 0;
  }
  queue_sound(action, on_start, on_end, 1);
}

void uobject_effect::queue_sound(vs::iaction_play_sound* action, const serializable_callback& on_start,
                                 const serializable_callback& on_end, int play_now) {
  const vs::iaction_play_sound::additional_params extra = action->additional();
  const bool drop_equal = (extra.queue_flags & 2) && !(extra.queue_flags & 4);
  for (size_t i = 0; i < queue.size();) {
    const vs::iaction_play_sound* queued = queue[i].action;
    const uint8_t e = queued ? queued->additional().importance : importance_none;
    if (queued && (e < extra.importance || (e == extra.importance && drop_equal)))
      queue.erase(i);
    else
      ++i;
  }
  if (play_now && queue.size() == 0) return play_sound(action, on_start, on_end, 0);
  vs_queue entry;
  entry.action = action;
  entry.on_start = on_start;
  entry.on_end = on_end;
  queue.push_back(entry);
}

void uobject_effect::dequeue_sound(const vs::iaction_play_sound* action) {
  for (size_t i = 0; i < queue.size();)
    if (queue[i].action == action)
      queue.erase(i);
    else
      ++i;
}

void uobject_effect::set_base_sound_params(const vs::iaction_play_sound* action, play_sound_params& params) {
  params.looped = action->looped;
  params.slowmo = action->enable_slowmo;
  params.music = action->music;
  params.filter = action->sound_filter;
  params.bus = action->sound_bus;
  params.pad_out = action->pad_out;
  params.start_interval = action->start_interval;
  params.player = dcast_cplayer() && g_level && g_level->player_entity() == this;
}

void uobject_effect::play_sound(usound::sound& sound, const play_sound_params& params) {
  if (!g_sound) return;
  if (!sound.emitter) {
    // A handle read from a save or left by an earlier start holds the definition only: a new instance is made.
    const gtl::intrusive_ptr<usound::sound_def> def = sound.definition.lock();
    if (!def) return;
    g_sound->create(sound, def->name);
  }
  usound::play_params p;
  using pp = usound::play_params;
  p.flags = (params.looped ? pp::f_looped : 0) | (params.player ? pp::f_player : 0) | pp::f_always |
            (params.music ? pp::f_music : 0) | (params.slowmo ? pp::f_slow_motion : 0) | pp::f_position |
            (params.pad_out ? pp::f_gamepad : 0) | (params.third_person ? 0 : 0x10000u) |
            (deaf_subtitles_allowed() ? pp::f_deaf_subtitles : 0);
  p.volume = 1.f;
  p.delay = params.delay > 0 ? uint32_t(params.delay) : 0u;
  p.start_interval = params.start_interval > 0.f ? uint32_t(params.start_interval * 1000.f) : 0u;
  const double offset_us = double(params.start_offset) * 1000000.0;
  p.time_us = offset_us > 0.0 ? (offset_us >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(offset_us)) : 0u;
  p.voice = voice();
  p.position = center();
  p.source = this;
  p.filter[0] = params.filter;
  p.bus = params.bus;
  p.weapon_tags = reinterpret_cast<uintptr_t>(params.tags);
  p.subsequent = params.subsequent;
  g_sound->play(sound, p);
  if (sound.emitter && sound.emitter->finished()) sound.emitter = nullptr;
}

void uobject_effect::play_sound(vs::iaction_play_sound* action, const serializable_callback& on_start,
                                const serializable_callback& on_end, uint32_t delay) {
  if (!action) return;
  const vs::iaction_play_sound::additional_params extra = action->additional();
  const bool end_at_natural_end = std::fabs(action->end_cb_offset) < 1e-7f;
  serializable_callback start = on_start;
  serializable_callback end = on_end;
  uint8_t fx = 0;
  uskeleton::facial_control* control = nullptr;
  if (action->fx && !(dcast_cplayer() && g_level && g_level->player_entity() == this) && try_create_fx())
    control = fx_control();
  if (control) {
    play_sound_params params;
    set_base_sound_params(action, params);
    uskeleton::facial_control::play_args args;
    args.voice = voice();
    args.volume = action->volume;
    args.start_interval = action->start_interval;
    args.delay = delay;
    args.filter = params.filter;
    args.bus = params.bus;
    args.slowmo = params.slowmo;
    if (control->play(action->sound, args, on_start, end_at_natural_end ? on_end : serializable_callback())) {
      fx = 1;
      start.clear();
      if (end_at_natural_end) end.clear();
      update_once();
    }
  }
  if (!fx) {
    play_sound_params params;
    set_base_sound_params(action, params);
    params.delay = int32_t(std::min<uint32_t>(delay, 0x7FFFFFFFu));
    params.start_offset = action->start_offset;
    params.third_person = extra.new_flags & 1;
    params.subsequent = extra.subsequent;
    params.tags = extra.tags;
    play_sound(action->sound, params);
    if (!instance_live(&action->sound)) return;
  }
  // The instance moves into the record; the action keeps the id and definition to start the sound again.
  vs_sound record;
  record.action = action;
  record.on_start = start;
  record.on_end = end;
  record.sound = new usound::sound();
  record.sound->id = action->sound.id;
  record.sound->definition = action->sound.definition;
  record.sound->emitter = std::move(action->sound.emitter);
  record.fx = fx;
  if (!vs_sounds.push_back(record)) {
    record.sound->destroy();
    free_record(record);
    return;
  }
  usound::play_feedback* instance = record.sound->emitter.get();
  if (instance) instance->volume(action->volume, 0.f);
  if (instance && !instance->finished())
    instance->set_game_data(create_game_data(this, instance->params.position, nullptr, action->ai_sound_type,
                                             "uobject_effect::vs_play_sound", 0, 0xFFFFFFFFu));
  if (!action->looped) {
    if (instance) {
      {
        threading::scoped_lock<threading::spin_lock> guard(instance->lock);
        instance->end_callback = end;
        const double at = double(instance->end_us()) - double(action->end_cb_offset) * 1000000.0;
        instance->end_time_us = end_at_natural_end ? -1 : at > 0.0 ? int64_t(at) : 0;
      }
      add_check_sounds(uint32_t(std::clamp<int64_t>(whole_ms(instance->time_total()), 0, 0x7FFFFFFF)) + 100u);
    } else {
      add_check_sounds(100);
    }
  }
  if (start.empty()) return;
  if (delay != 0)
    engine.timing.timers.add(start, game_time_ms() + delay);
  else
    start();
}

int uobject_effect::stop_vs_sounds(const vs::iaction_play_sound* action, bool fade, float fade_time) {
  uskeleton::facial_control* control = fx_control();
  if (action) {
    dequeue_sound(action);
    if (control) control->stop(int64_t{action->sound.id});
  } else {
    queue.clear();
    if (control) control->stop(uskeleton::facial_control::stop_all);
  }
  int stopped = 0;
  for (size_t i = 0; i < vs_sounds.size();) {
    vs_sound& r = vs_sounds[i];
    if (action && r.action != action) {
      ++i;
      continue;
    }
    if (!r.on_start.empty()) engine.timing.timers.remove(r.on_start);
    if (r.sound && r.sound->emitter) {
      clear_end_callback(*r.sound->emitter);
      if (fade) {
        r.sound->emitter->stop_deferred(fade_time);
        r.sound->emitter = nullptr;
      } else {
        r.sound->destroy();
      }
    }
    free_record(r);
    vs_sounds.erase_fast(i);
    ++stopped;
  }
  return stopped;
}

void uobject_effect::vs_stop_sound(const vs::iaction_play_sound* action) {
  if (!action) return;
  dequeue_sound(action);
  stop_vs_sounds(action, action->stop_interval > 0.01f, action->stop_interval);
}

void uobject_effect::vs_unlink_sound(const vs::iaction_play_sound* action) {
  if (!action) return;
  if (paused.action == action) paused.clear();
  dequeue_sound(action);
  for (vs_sound& r : vs_sounds) {
    if (r.action != action) continue;
    r.action = nullptr;
    if (!r.on_start.empty()) engine.timing.timers.remove(r.on_start);
  }
}

void uobject_effect::destroy_vs_sounds() {
  for (vs_sound& r : vs_sounds) {
    if (r.sound) r.sound->destroy();
    free_record(r);
  }
  vs_sounds.clear(true);
  paused.clear();
}

// ---- the timed check ----

serializable_callback uobject_effect::check_sounds_cb() {
  // Not saved for an entity left out of quick saves that is not a copy.
  if (props_test(props_disable_qsave) && !props_test(props_copy))
    return serializable_callback::transient(this, &uobject_effect::check_vs_sounds);
  return serializable_callback::entity(this, &uobject_effect::check_vs_sounds);
}

void uobject_effect::remove_check_sounds() {
  engine.timing.timers.remove(serializable_callback::entity(this, &uobject_effect::check_vs_sounds));
  engine.timing.timers.remove(serializable_callback::transient(this, &uobject_effect::check_vs_sounds));
  check_due = no_due;
}

void uobject_effect::add_check_sounds(uint32_t ms) {
  const uint32_t due = game_time_ms() + ms;
  if (check_due != no_due && check_due <= due) return;
  remove_check_sounds();
  engine.timing.timers.add(check_sounds_cb(), due);
  check_due = due;
}

void uobject_effect::check_vs_sounds() {
  check_due = no_due;
  for (size_t i = 0; i < vs_sounds.size();)
    if (!vs_sound_live(vs_sounds[i])) {
      free_record(vs_sounds[i]);
      vs_sounds.erase(i);
    } else {
      ++i;
    }
  bool important_live = false;
  bool has_important = false;
  uint32_t important_min = 0xFFFFFFFFu;
  uint32_t other_max = 0;
  for (const vs_sound& r : vs_sounds) {
    int64_t remaining = 0;
    if (r.sound && r.sound->emitter) {
      const usound::play_feedback& instance = *r.sound->emitter;
      remaining = whole_ms(instance.time_total()) - whole_ms(instance.elapsed_time());
    }
    const bool important = r.action && importance_of(r.action) != importance_none;
    important_live = important_live || important;
    if (remaining < 0) continue;
    const uint32_t due = uint32_t(std::min<int64_t>(remaining + 100, 0xFFFFFFF0));
    if (important) {
      has_important = true;
      important_min = std::min(important_min, due);
    } else {
      other_max = std::max(other_max, std::max<uint32_t>(due, 1));
    }
  }
  if (!important_live && queue.size() != 0) {
    const vs_queue next = queue[0];
    queue.erase(0);
    // An entry restored without its block is only discarded.
    if (next.action) play_sound(next.action, next.on_start, next.on_end, next.action->additional().delay);
  }
  if (has_important)
    add_check_sounds(important_min);
  else if (other_max != 0)
    add_check_sounds(other_max);
}

uobject_effect::vs_sound* uobject_effect::find_vse() {
  for (size_t i = 0; i < vs_sounds.size();) {
    if (!vs_sound_live(vs_sounds[i])) {
      free_record(vs_sounds[i]);
      vs_sounds.erase(i);
      continue;
    }
    if (vs_sounds[i].action && importance_of(vs_sounds[i].action) != importance_none) return &vs_sounds[i];
    ++i;
  }
  return nullptr;
}

// ---- pause and resume ----

void uobject_effect::vs_sound_control_pause(int stop, int restart_on_resume, int hold_new) {
  paused.clear();
  pause_flags = 0;
  vs_sound* r = find_vse();
  if (!r) return;
  paused.action = r->action;
  paused.on_start = r->on_start;
  paused.on_end = r->on_end;
  paused.restart_on_resume = restart_on_resume ? 1 : 0;
  paused.hold_new = hold_new ? 1 : 0;
  pause_flags = static_cast<uint8_t>(paused.restart_on_resume | (paused.hold_new << 1));
  usound::play_feedback* instance = r->sound ? r->sound->emitter.get() : nullptr;
  if (instance) clear_end_callback(*instance);
  uskeleton::facial_control* control = r->fx ? fx_control() : nullptr;
  if (control) control->remove_callbacks();
  if (!instance || instance->finished()) {
    if (!r->on_end.empty() && g_game) g_game->frame_callbacks.remove(r->on_end);
    if (!r->on_end.empty() && g_sound) g_sound->remove_end_callback(r->on_end);
    return;
  }
  if (!stop) return;
  if (control)
    control->stop(int64_t{r->sound->id});
  else if (r->action->stop_interval > 0.01f)
    instance->stop_deferred(r->action->stop_interval);
  else
    instance->stop();
  r->sound->emitter = nullptr;
}

void uobject_effect::vs_sound_control_resume() {
  if (!paused.action) return;
  const vs_sound_paused p = paused;
  paused.clear();
  pause_flags = 0;
  vs_sound* r = find_vse();
  if (r && r->action == p.action && instance_live(r->sound)) {
    uskeleton::facial_control* control = fx_control();
    const usound::sound* current = control ? control->current_sound() : nullptr;
    if (r->fx && current && current->emitter == r->sound->emitter) {
      control->assign_callbacks(p.on_start, p.on_end);
    } else {
      threading::scoped_lock<threading::spin_lock> guard(r->sound->emitter->lock);
      r->sound->emitter->end_callback = p.on_end;
      r->sound->emitter->end_time_us = -1;
    }
    return;
  }
  if (p.restart_on_resume)
    play_sound(p.action, p.on_start, p.on_end, 0);
  else
    p.on_end();
}

// ---- the default sound ----

void uobject_effect::play_default_sound(uint8_t filter) {
  if (!g_sound) return;
  const gtl::intrusive_ptr<usound::sound_def> def = default_sound.definition.lock();
  if (!def) return;
  if (!default_sound.emitter) g_sound->create(default_sound, def->name);
  usound::play_params p;
  p.flags = usound::play_params::f_looped | usound::play_params::f_always | usound::play_params::f_slow_motion |
            usound::play_params::f_position | usound::play_params::f_deaf_subtitles;
  p.volume = 1.f;
  p.voice = voice();
  p.position = _vec3<float>{transform.row[3].x, transform.row[3].y, transform.row[3].z};
  p.source = this;
  p.filter[0] = filter;
  g_sound->play(default_sound, p);
  if (default_sound.emitter) default_sound.emitter->volume(default_volume, 0.f);
}

void uobject_effect::stop_default_sound() {
  if (instance_live(&default_sound)) default_sound.emitter->stop();
  default_sound.emitter = nullptr;
}

void uobject_effect::restart_default_sound() {
  const uint8_t filter = instance_live(&default_sound) ? default_sound.emitter->params.filter[0] : uint8_t{0};
  stop_default_sound();
  play_default_sound(filter);
}

// ---- save-game state ----

void uobject_effect::save_vs_sound_state(u_archive& a) const {
  uint32_t live = 0;
  for (const vs_sound& r : vs_sounds) live += vs_sound_live(r) ? 1u : 0u;
  a.w_u32(0, "vs_sounds", live);
  uint32_t index = 0;
  uint32_t sp_index = no_ref;
  for (const vs_sound& r : vs_sounds) {
    if (!vs_sound_live(r)) continue;
    vs::block::serialize(a, r.action);
    serializable_callback::serialize(a, "on_end", r.action ? r.on_end : serializable_callback(), 1);
    a.w_sound(0, "sound", "", *r.sound);
    usound::play_feedback* instance = instance_live(r.sound) ? r.sound->emitter.get() : nullptr;
    uint8_t flags = r.fx ? sf_fx : 0;
    if (instance) {
      const uint32_t pf = instance->params.flags;
      flags |= sf_live | ((pf & usound::play_params::f_looped) ? sf_looped : 0) |
               ((pf & usound::play_params::f_slow_motion) ? sf_slowmo : 0) |
               ((pf & usound::play_params::f_music) ? sf_music : 0);
      threading::scoped_lock<threading::spin_lock> guard(instance->lock);
      if (!instance->end_callback.empty()) flags |= sf_end_callback;
    }
    a.w_flags8(0, "flags", flags);
    if (instance && !(flags & sf_fx)) {
      a.w_fp32(0, "time", instance->elapsed_time());
      a.w_u8(0, "sound_filter", instance->params.filter[0]);
      a.w_u8(0, "sound_bus", instance->params.bus);
      a.w_fp32(0, "volume", instance->current_volume);
    }
    if (instance && (flags & sf_end_callback)) instance->serialize_callback(a);
    if (paused.action && r.action == paused.action) sp_index = index;
    ++index;
  }
  a.w_u32(0, "sp_index", sp_index);
  if (sp_index == no_ref) paused.save(a, "sp_action", "sp_on_start", "sp_on_end");
  a.w_u32(0, "vs_queue", uint32_t(queue.size()));
  for (const vs_queue& e : queue) e.save(a, "action", "on_start", "on_end");
}

bool uobject_effect::load_vs_sound_state(u_archive& a, uint16_t version) {
  (void)version;
  destroy_vs_sounds();
  queue.clear(true);
  const auto fail = [&] {
    a.set_error();
    destroy_vs_sounds();
    queue.clear(true);
    return false;
  };
  uint32_t count = 0;
  a.r_u32(0, "vs_sounds", count);
  // Every saved record takes bytes of the stream: a count past what is left is not believed.
  if (a.error() || count > a.elapsed(0)) return fail();
  for (uint32_t i = 0; i < count; ++i) {
    vs_sound r;
    vs::block* target = nullptr;
    vs::block::deserialize(a, target, 0);
    r.action = target ? target->dcast_iaction_play_sound() : nullptr;
    serializable_callback::deserialize(a, "on_end", r.on_end);
    usound::sound handle = a.r_sound(0, "sound");
    uint8_t flags = 0;
    a.r_bool8(0, "flags", flags);
    if (a.error()) return fail();
    r.sound = new usound::sound(handle);
    if (!vs_sounds.push_back(r)) {
      free_record(r);
      return fail();
    }
    vs_sound& rec = vs_sounds[vs_sounds.size() - 1];
    play_sound_params params;
    params.looped = (flags & sf_looped) ? 1 : 0;
    params.slowmo = (flags & sf_slowmo) ? 1 : 0;
    params.music = (flags & sf_music) ? 1 : 0;
    uskeleton::facial_control* control = fx_control();
    if (flags & sf_fx) rec.fx = control ? 1 : 0;
    if ((flags & (sf_live | sf_fx)) == (sf_live | sf_fx)) {
      const usound::sound* current = control ? control->current_sound() : nullptr;
      if (current) *rec.sound = *current;
    } else if (flags & sf_live) {
      params.player = dcast_cplayer() && g_level && g_level->player_entity() == this;
      float t = 0.f;
      float volume = 1.f;
      a.r_fp32(0, "time", t);
      a.r_u8(0, "sound_filter", params.filter);
      a.r_u8(0, "sound_bus", params.bus);
      a.r_fp32(0, "volume", volume);
      if (a.error()) return fail();
      if (!std::isfinite(t)) t = 0.f;
      if (t <= 0.f)
        params.delay = int32_t(std::min(-double(t) * 1000.0, 2147483647.0));
      else
        params.start_offset = t;
      play_sound(*rec.sound, params);
      if (rec.sound->emitter && std::isfinite(volume)) rec.sound->emitter->volume(std::clamp(volume, 0.f, 2.f), 0.f);
    }
    if ((flags & sf_live) && (flags & sf_end_callback)) {
      // The saved state is read even when the restarted instance is not live, so the values after it stay in step.
      usound::play_feedback scratch;
      usound::play_feedback* instance = instance_live(rec.sound) ? rec.sound->emitter.get() : &scratch;
      instance->deserialize_callback(a);
      if (a.error()) return fail();
    }
  }
  uint32_t sp_index = no_ref;
  a.r_u32(0, "sp_index", sp_index);
  if (a.error()) return fail();
  paused.clear();
  if (sp_index == no_ref) {
    paused.load(a, "sp_action", "sp_on_start", "sp_on_end");
  } else if (sp_index < vs_sounds.size()) {
    paused.action = vs_sounds[sp_index].action;
    paused.on_end = vs_sounds[sp_index].on_end;
  } else {
    return fail();
  }
  paused.restart_on_resume = pause_flags & 1;
  paused.hold_new = (pause_flags >> 1) & 1;
  uint32_t queued = 0;
  a.r_u32(0, "vs_queue", queued);
  if (a.error() || queued > a.elapsed(0)) return fail();
  for (uint32_t i = 0; i < queued; ++i) {
    vs_queue e;
    e.load(a, "action", "on_start", "on_end");
    if (a.error() || !queue.push_back(e)) return fail();
  }
  if (vs_sounds.size() != 0 || queue.size() != 0) add_check_sounds(100);
  return true;
}

// ---- the sound-control action ----

void vs::action_sound_control_ex::pause(bool stop, bool restart_on_resume) {
  const gtl::intrusive_ptr<uobject> up = target.lock();
  uobject_effect* effect = up ? up->dcast_uobject_effect() : nullptr;
  if (effect) effect->vs_sound_control_pause(stop, restart_on_resume, interrupt_ovewrite);
}

void vs::action_sound_control_ex::interrupt_restart() { pause(true, true); }
void vs::action_sound_control_ex::play_finish() { pause(false, false); }
void vs::action_sound_control_ex::interrupt_finish() { pause(true, false); }
void vs::action_sound_control_ex::play_restart() { pause(false, true); }

void vs::action_sound_control_ex::resume() {
  const gtl::intrusive_ptr<uobject> up = target.lock();
  uobject_effect* effect = up ? up->dcast_uobject_effect() : nullptr;
  if (effect) effect->vs_sound_control_resume();
}
