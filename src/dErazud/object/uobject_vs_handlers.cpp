// The entity's script action handlers: motions and motion channels, moves, destruction, model tracks, visibility,
// scheduling, network properties and the colour blend of the auxiliary render value.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <new>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/camera/model_track_player.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/color_blend.h"
#include "dErazud/game/igame.h"
#include "dErazud/network/network.h"
#include "dErazud/object/hierarchy.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_motion.h"
#include "dErazud/object/uobject_sound.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/vs/vs_actions.h"
#include "uCore/compression/normal_packing.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/threading/threading.h"
#include "uGame/interface/hit_info.h"
#include "uSkeleton/interface/animated_control.h"
#include "uSkeleton/interface/motion.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;
using blend3 = color_blend<3>;
constexpr uint16_t none = 0xFFFF;
constexpr float no_tag_time = FLT_MAX;

const callback_registration g_aux_clear_registration("uobject:aux_clear_data_serial",
                                                     &uobject::aux_clear_data_serial);

uint32_t game_time_ms() { return engine.timing.game_time_ms; }

blend3* take_blend() { return color_blend_take<3>(); }

_vec3<float> aux_rgb(const half4& value) {
  return {half_to_float(value.x), half_to_float(value.y), half_to_float(value.z)};
}

void store_rgb(half4& out, const _vec3<float>& rgb) {
  out.x = float_to_half(rgb.x);
  out.y = float_to_half(rgb.y);
  out.z = float_to_half(rgb.z);
}

// ---- motion channels ----

uskeleton::skeleton* skeleton_of(const uobject& entity) { return entity.model ? entity.skeleton() : nullptr; }

// The motion name after the instance's and the model's substitution lists; empty when the model forbids it.
str_shared substituted(const uskeleton::skeleton& skel, const uskeleton::model_value& value, const str_shared& name) {
  const uskeleton::motion_substitution* own = uskeleton::find_substitution(skel.substitutions, name);
  if (own && own->replacement.size() != 0) return own->replacement;
  if (const uskeleton::motion_substitution* sub = uskeleton::find_substitution(value.substitutions, name))
    return sub->replacement;
  return name;
}

// The bone part of that name; 0xFFFF when the definition has none.
uint16_t find_part(const uskeleton::skeleton_value& def, const str_shared& part) {
  for (uint32_t i = 0; i < def.parts.size() && i < none; ++i)
    if (def.parts[i].name == part) return static_cast<uint16_t>(i);
  return none;
}

// The clip of a motion id, loading it when it was not prefetched; null when it cannot be had.
const uskeleton::motion* clip_of(const uskeleton::skeleton_value& def, uskeleton::motion_id id, bool load) {
  uint16_t local = 0;
  uskeleton::motion_set* set = def.set_of(id, local);
  if (!set) return nullptr;
  if (const uskeleton::motion* clip = set->loaded_motion(local)) return clip;
  if (!load || !g_skeleton) return nullptr;
  g_skeleton->load_unexpected_motion(set, local, &def, 0);
  return set->loaded_motion(local);
}

// Sets the record's reverse/last-tag mark with the clip's last time tag and the time from it to the clip's end (no
// tags: index 0 and no time), or clears it.
void mark_last_tag(uskeleton::blend& record, const uskeleton::motion* clip, bool on) {
  if (!on) {
    record.flags &= static_cast<uint8_t>(~uskeleton::blend::f_reverse);
    return;
  }
  record.flags |= uskeleton::blend::f_reverse;
  if (clip && !clip->tags.empty()) {
    record.last_tag = static_cast<uint16_t>(clip->tags.size() - 1);
    record.last_tag_time = clip->length() - clip->tags[clip->tags.size() - 1].time;
  } else {
    record.last_tag = 0;
    record.last_tag_time = no_tag_time;
  }
}

// Mirrors a time on a clip of `length`: length - t, raised by twice the length while negative.
float mirrored(float time, float length) {
  float t = length - time;
  if (length > 0.f)
    while (t < 0.f) t += 2.f * length;
  return t;
}

// The next time tag after the record's time: the first later than time + 0.001, or in reverse the one before it
// measured from the clip's end; none: index 0 and no time.
void find_next_tag(uskeleton::blend& record, const uskeleton::motion* clip, bool reverse) {
  record.last_tag = 0;
  record.last_tag_time = no_tag_time;
  if (!clip) return;
  const uint32_t count = clip->tags.size();
  if (!reverse) {
    for (uint32_t i = 0; i < count; ++i)
      if (clip->tags[i].time > record.current_time + 0.001f) {
        record.last_tag = static_cast<uint16_t>(i);
        record.last_tag_time = clip->tags[i].time;
        return;
      }
    return;
  }
  const float length = clip->length();
  for (uint32_t i = count; i-- > 0;)
    if (length - clip->tags[i].time > record.current_time + 0.001f) {
      record.last_tag = static_cast<uint16_t>(i);
      record.last_tag_time = length - clip->tags[i].time;
      return;
    }
}

// The rate of a record: at once for no rate change, else a ramp towards max(rate, 0) by |rate_change| per second.
void ramp_rate(uskeleton::blend& record, float rate, float rate_change, bool from_zero) {
  if (rate_change == 0.f) {
    record.rate = rate;
    record.target_rate = rate;
    record.rate_step = 0.f;
    return;
  }
  if (from_zero) record.rate = 0.f;
  record.target_rate = std::max(rate, 0.f);
  const float step = std::fabs(rate_change);
  const bool down = from_zero ? rate < 0.f : record.target_rate < record.rate;
  record.rate_step = down ? -step : step;
}

}  // namespace

// ---- simple handlers ----

void uobject::vs_cull_distance(const vs::iaction_cull_distance* block) {
  if (block) cull_distance = block->cull_distance;
}

void uobject::vs_skeleton_smooth(uint8_t value) {
  if (uskeleton::skeleton* skel = skeleton_of(*this)) skel->post_smooth(static_cast<uint8_t>(~value));
}

void uobject::vs_unlink(const serializable_callback& callback) {
  if (uskeleton::skeleton* skel = skeleton_of(*this)) skel->remove_callbacks(callback);
}

void uobject::vs_make_ghost(bool on) {
  constexpr uint32_t ghost = 0x10;
  if (on)
    spatial_flags().fetch_or(ghost, std::memory_order_relaxed);
  else
    spatial_flags().fetch_and(~ghost, std::memory_order_relaxed);
  update_impostor_flag();
}

void uobject::vs_set_shadowcast(bool on) {
  constexpr uint32_t no_shadow = 0x20;
  if (on)
    spatial_flags().fetch_and(~no_shadow, std::memory_order_relaxed);
  else
    spatial_flags().fetch_or(no_shadow, std::memory_order_relaxed);
}

void uobject::vs_set_never_sleeps(bool on) { props_set(props_never_sleeps, on); }

// ---- sounds and particles ----

void uobject::vs_play_sound(const vs::iaction_play_sound* block, const serializable_callback& begin,
                            const serializable_callback& end) {
  if (!block || !g_sound) return;
  const _vec3<float> centre = this->center();
  usound::play_params params = obj_play_params(this, 0, 0, 0.f);
  params.bus = block->sound_bus;
  if (!block->enable_slowmo) params.flags &= ~(usound::play_params::f_slow_motion | usound::play_params::f_position);
  params.flags |= usound::play_params::f_position;
  params.position = centre;
  params.source = nullptr;
  const double offset_us = double(block->start_offset) * 1000000.0;
  params.time_us = offset_us <= 0.0 ? 0u : offset_us >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(offset_us);

  // The block's handle is its own; the handler only hands it to the sound system.
  usound::sound& handle = const_cast<vs::iaction_play_sound*>(block)->sound;
  g_sound->play(handle, params);

  gtl::intrusive_ptr<usound::play_feedback> source = handle.emitter;
  if (!source || source->finished()) return;
  source->volume(block->volume, 0.f);
  source->set_game_data(create_game_data(this, centre, nullptr, block->ai_sound_type, block->name.c_str(), 0,
                                         0xFFFFFFFFu));
  if (!block->looped && !end.empty()) {
    threading::scoped_lock<threading::spin_lock> guard(source->lock);
    source->end_callback = end;
    source->end_time_us = -1;
  }
  source = nullptr;
  begin();
}

void uobject::vs_stop_sound(const vs::iaction_play_sound* block) {
  if (!block) return;
  usound::sound& handle = const_cast<vs::iaction_play_sound*>(block)->sound;
  if (handle.emitter && !handle.emitter->finished()) handle.emitter->stop();
  handle.emitter = nullptr;
}

void uobject::vs_play_particles(const vs::iaction_play_particles* block, const vs::iaction_play_particles_ex* ex,
                                const serializable_callback& callback) {
  (void)callback;
  if (!block || !(block->flags & vs::iaction_play_particles::f_free)) return;
  play_free_particles(block->effect, ex ? ex->attach_point : str_shared(), ex ? ex->offset : m43f_identity,
                      ex ? 1 : 0, (block->flags & vs::iaction_play_particles::f_world_aligned) ? 1 : 0, 0,
                      (block->flags & vs::iaction_play_particles::f_unscaled) ? 1 : 0,
                      block->flags & vs::iaction_play_particles::f_mesh_source);
}

// ---- moves ----

void uobject::vs_move(const _matrix<float>& target, const vs_move_params& params, const serializable_callback& on_end,
                      const serializable_callback& on_failed) {
  uint32_t duration = 0;
  if (params.flags & vs_move_params::f_speed) {
    // A speed of 0 or less cannot get anywhere in time: it places the entity at once. The factor is the one content
    // was timed with.
    if (params.interp_value > 0.f) {
      const _vec4<float>& to = target.row[3];
      const _vec4<float>& at = transform.row[3];
      const double dx = double(to.x) - at.x, dy = double(to.y) - at.y, dz = double(to.z) - at.z;
      const double ms = std::sqrt(dx * dx + dy * dy + dz * dz) * 1000000.0 / params.interp_value;
      duration = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
    }
  } else if (params.interp_value > 0.f) {
    duration = params.interp_value >= 4294967295.f ? 0xFFFFFFFFu : static_cast<uint32_t>(params.interp_value);
  }

  if (duration != 0) {
    delete_rootmover();
    create_rootmover(target, duration, params.smooth, on_end, on_failed);
    update_once();
    return;
  }
  force_transform(target, 0);
  update_once();
  delete_rootmover();
}

void uobject::vs_move_project(const _matrix<float>& from, const _matrix<float>& to) {
  create_project_rootmover(from, to);
}

void uobject::vs_stop_move() {
  if (root_mover) delete_rootmover();
}

void uobject::vs_unlink_move(const serializable_callback& on_end, const serializable_callback& on_failed) {
  if (root_mover) root_mover->vs_unlink(on_end, on_failed);
}

// ---- destruction ----

void uobject::vs_destroy(const vs::action_destroy* block, const serializable_callback& callback, int kill) {
  (void)block, (void)callback;
  const entity_ref self(this);  // the hit may end the registry's hold on the entity
  if (kill) {
    hit_info killing;
    killing.power = 1000.f;
    killing.impulse = 1000.f;
    killing.position = v3f_invalid;
    killing.bone = 0xFFFF;
    killing.direction = compression::compress::normal(0.f, 1.f, 0.f);
    killing.direction2 = killing.direction;
    killing.type = 255;
    killing.factor = 2621;  // 1.0 on the 0-to-25 scale of 65535
    killing.flags = 0x106;
    hit(killing);
  }
  destroy_physics();

  bool detached = false;
  for (const gtl::weak_ptr<uobject>& link : children) {
    const entity_ref child = link.lock();
    if (!child || !child->follows_parent() || !child->dcast_missile_weapon()) continue;
    detached = ::detach(link) != 0 || detached;
  }
  if (detached || parent_ref.get()) {
    detach_destroy(this);
  } else if (g_entities) {
    g_entities->e_destroy(this, 0);
  }
}

// ---- model tracks ----

void uobject::vs_play_track(const vs::iaction_model_track* block, const str_shared& name,
                            const serializable_callback& callback) {
  const track_manager* tracks = g_game ? g_game->tracks() : nullptr;
  if (!block || !tracks || !tracks->find_model_track(block->track, name)) return;
  model_track_player* player = model_track_player::create(this);
  if (!player) return;
  delete track_player;
  track_player = player;
  player->init(block, name, callback);
  update_once();
}

void uobject::vs_play_track_detach() {
  delete track_player;
  track_player = nullptr;
}

// ---- scheduling ----

void uobject::register_scheduler(bool on) {
  if (parent_ref.get()) return;
  const bool registered = wanted.load(std::memory_order_relaxed) != 0;
  if (!registered && on) {
    add_to_scheduler();
    // Queued directly: the entity still counts as inactive until its property bit changes below.
    engine.scheduler.run_once(this);
    if (uskeleton::skeleton* skel = skeleton_of(*this)) skel->on_scheduler_reg();
  } else if (registered && !on) {
    remove_from_scheduler();
    on_deactivate();
  }
  props_set(props_inactive, !on);
  update_use_flags();
}

void uobject::on_deactivate() {
  uskeleton::skeleton* skel = skeleton_of(*this);
  if (skel) skel->on_scheduler_unreg();
  delete_rootmover();
  if (skel) skel->commit_renderstate();
  {
    // No motion vectors on the next appearance.
    threading::owner_lock_guard guard(owner_thread);
    if (entity_renderstate* state = render_state) {
      state->flags |= entity_renderstate::rs_reset;
      for (rmatrix& record : state->xforms) record.previous = record.current;
    }
  }
  for (const gtl::weak_ptr<uobject>& link : children)
    if (const entity_ref child = link.lock()) child->on_deactivate();
}

void uobject::vs_scheduler_reg(const vs::iaction_scheduler_register* block) {
  if (block) register_scheduler(block->answer());
}

void uobject::vs_action_toggle(int mode) {
  if (mode == 0)
    register_scheduler(true);
  else if (mode == 2)
    register_scheduler(props_test(props_inactive));
  else
    register_scheduler(false);
}

void uobject::vs_relink() {
  vs::core* core = script_core;
  if (!core) return;
  core->linked = 0;
  // Linked again on the game's deferred-call list, outside the script's own run.
  if (g_game)
    g_game->link_callbacks.add({core, [](void* object) { static_cast<vs::core*>(object)->link(0); }});
  else
    core->link(0);
}

// ---- network properties ----

void uobject::net_prop(const char* caller, unsigned id, unsigned bit, int value, const str_shared& name, int change) {
  (void)caller;
  const gtl::weak_ptr<uobject> self(this);
  if (change)
    net_core::net_prop_change(self, id, value);
  else if (bit == 0xFFFFFFFFu)
    net_core::net_prop(self, id, value);
  else
    net_core::net_prop_bit(self, id, bit, value != 0, name.c_str());
}

void uobject::vs_net_prop(const vs::action* block, unsigned id, unsigned bit, int value, const str_shared& name,
                          int change) {
  (void)name;
  if (id > 0xFFFE || id == 999 || id == 1000) return;
  net_prop("uobject::vs_net_prop", id, bit, value, block ? block->name : str_shared(), change);
}

// ---- motions ----

void uobject::vs_play_motion(const vs::iaction_play_motion* block, const serializable_callback& end,
                             const serializable_callback& other) {
  (void)other;
  if (!block) return;
  play_motion_params params;
  params.on_end = end;
  params.mi.flags = 0x40;
  block->move_ideal(params.target, params.mi, params.second);
  const play_motion_data data(block->info, block->flag != 0);
  uskeleton::blend* record = play_motion(data, params);
  if (!record) return;

  if (data.speed > -0.001f) record->rate = data.option_a ? data.speed : data.speed * record->rate;
  const uskeleton::skeleton* skel = skeleton_of(*this);
  const uskeleton::skeleton_value* def = skel ? skel->definition() : nullptr;
  const bool mark = (block->info.words[1] >> vs::iaction_play_motion::mark_last_tag_bit) & 1u;
  if (record->motion != none && mark)
    mark_last_tag(*record, def ? clip_of(*def, record->motion, false) : nullptr, true);
  else
    mark_last_tag(*record, nullptr, false);
}

void uobject::vs_play_motion_detach(const vs::iaction_play_motion* block) {
  if (block) fade_motion(block->info.motion, block->info.bone_part);
}

uskeleton::blend* uobject::vs_mcontrol_play(const str_shared& motion, const str_shared& crossfade_from,
                                            const str_shared& part, const serializable_callback& callback,
                                            float rate_change, float speed, bool looped, bool reverse,
                                            uint16_t start_frame, uint16_t end_frame) {
  uskeleton::skeleton* skel = skeleton_of(*this);
  const uskeleton::model_value* value = skel ? skel->value() : nullptr;
  const uskeleton::skeleton_value* def = value ? value->skeleton : nullptr;
  animated_control* control = skel ? skel->is_animated() : nullptr;
  if (!def || !control || value->motion_count == 0 || def->motion_sets.empty() || def->parts.empty()) return nullptr;

  const str_shared name = substituted(*skel, *value, motion);
  if (name.size() == 0) return nullptr;
  const uskeleton::motion_id id = def->motion_id_by_name(name, &skel->used_items);
  const uint16_t part_index = find_part(*def, part);
  if (id == none || part_index == none) return nullptr;
  const uskeleton::motion* clip = clip_of(*def, id, true);
  if (!clip) return nullptr;
  const float rate = speed * clip->speed;
  const float length = clip->length();
  const uskeleton::motion_id from_id =
      crossfade_from.size() != 0 ? def->motion_id_by_name(crossfade_from, &skel->used_items) : none;

  float phase = 0.f;
  if (uskeleton::blend* playing = control->find_motion(1, part_index)) {
    if (playing->motion == id) {
      playing->end_time = length;
      ramp_rate(*playing, rate, rate_change, false);
      const bool was_reverse = (playing->flags & uskeleton::blend::f_reverse) != 0;
      if (reverse != was_reverse) {
        mark_last_tag(*playing, clip, reverse);
        playing->current_time = mirrored(playing->current_time, length) + start_frame / 30.f;
        playing->end_time = std::min(length, playing->current_time + end_frame / 30.f);
        find_next_tag(*playing, clip, reverse);
        playing->root_rotation = {0.f, 0.f, 0.f, 1.f};
        playing->root_translation = {0.f, 0.f, 0.f, 0.f};
      }
      playing->on_end = callback;
      if (!(playing->flags & uskeleton::blend::f_started)) {
        control->reset_prev_time();
        update_once();
        playing->flags |= uskeleton::blend::f_started;
      }
      return playing;
    }
    if (playing->motion == from_id && from_id != none) {
      const uskeleton::motion* from_clip = clip_of(*def, from_id, false);
      const float from_length = from_clip ? from_clip->length() : 0.f;
      // A record that has no end time left gives no phase to carry over.
      if (playing->end_time > 0.f) phase = mirrored(playing->current_time, from_length) / playing->end_time;
    }
    control->fade_motion(1, part_index, 1000.f, 0, 0);
  }

  play_motion_params params;
  params.mi.flags = 0x40;
  uskeleton::blend* record = play_motion_ex(id, part_index, 0.f, 0xFFFF, looped ? vs::fl_looped : vs::fl_not_looped,
                                            params, 1, 0, name.c_str());
  if (!record) return nullptr;
  record->end_time = length;
  record->current_time = start_frame / 30.f + phase * length;
  mark_last_tag(*record, clip, reverse);
  record->end_time = std::min(length, end_frame / 30.f);
  ramp_rate(*record, rate, rate_change, true);
  record->on_end = callback;
  return record;
}

uskeleton::blend* uobject::vs_mcontrol_pause(const str_shared& part, const serializable_callback& callback,
                                             uint32_t time_ms) {
  uskeleton::skeleton* skel = skeleton_of(*this);
  const uskeleton::skeleton_value* def = skel ? skel->definition() : nullptr;
  animated_control* control = skel ? skel->is_animated() : nullptr;
  if (!def || def->motion_sets.empty() || !control) return nullptr;
  uskeleton::blend* record = control->find_motion(1, find_part(*def, part));
  if (!record) return nullptr;
  record->target_rate = 0.f;
  if (time_ms == 0) {
    record->rate = 0.f;
    record->rate_step = 0.f;
    return record;
  }
  record->rate_step = -1000.f * record->rate / static_cast<float>(time_ms);
  record->on_second = callback;
  return record;
}

// ---- the colour blend of the auxiliary value ----

void uobject::vs_aux_value(const aux_blend_action* block, const serializable_callback& callback) {
  if (!color_blend) color_blend = take_blend();
  vs_aux_value_main(block, callback);
}

void uobject::vs_aux_value_main(const aux_blend_action* block, const serializable_callback& callback) {
  if (!color_blend) return;
  _vec3<float> rgb = aux_rgb(aux_value);
  setup_color_blend(color_blend, rgb, game_time_ms(), block, callback,
                    fastdelegate::FastDelegate0<void>(this, &uobject::setup_aux_calc_del));
  store_rgb(aux_value, rgb);
  update_once();
}

int uobject::aux_calculate(half4& out) {
  if (!color_blend) return 0;
  _vec3<float> rgb = aux_rgb(aux_value);
  if (!color_blend_calculate(color_blend, game_time_ms(), rgb)) return 0;
  store_rgb(out, rgb);
  return 1;
}

void uobject::setup_aux_calc_cb() { aux_calc = fastdelegate::FastDelegate<int(half4&)>(this, &uobject::aux_calculate); }

void uobject::aux_clear_data_serial() {
  if (color_blend && color_blend_channels_disabled(color_blend)) aux_data_clear();
}

void uobject::aux_data_clear() {
  if (color_blend) {
    color_blend->destroy_me();
    color_blend = nullptr;
  }
  aux_calc.clear();
}
