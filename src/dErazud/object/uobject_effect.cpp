// The effect entity: spawn image, save-game state, startup animation, life time, labels, use flags, shared scripts
// and the forwarding of hierarchy and animation events to script triggers.
#include "dErazud/object/uobject_effect.h"

#include <algorithm>
#include <cmath>

#include "dErazud/archive/u_archive.h"
#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/icform.h"
#include "dErazud/object/uobject_motion.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/timing/engine_timing.h"
#include "rIduraz/interface/render_server.h"
#include "uPhysics/interface/physics_shell.h"
#include "uSkeleton/interface/animated_control.h"
#include "uSkeleton/interface/motion.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

const callback_registration r_check_vs_sounds("uobject_effect:check_vs_sounds", &uobject_effect::check_vs_sounds);
const callback_registration r_play_startup_animation("uobject_effect:play_startup_animation",
                                                     &uobject_effect::play_startup_animation);
const callback_registration r_play_startup_particles("uobject_effect:play_startup_particles",
                                                     &uobject_effect::play_startup_particles);
const callback_registration r_play_startup_particles_editor("uobject_effect:play_startup_particles_editor",
                                                            &uobject_effect::play_startup_particles_editor);
const callback_registration r_on_life_time("uobject_effect:on_life_time", &uobject_effect::on_life_time);
const callback_registration r_particles_stop_serial("uobject_effect:particles_stop_serial",
                                                    &uobject_effect::particles_stop_serial);

constexpr double speed_max = 500.0;
constexpr double speed_steps = 1048575.0;  // 20 bits
constexpr uint32_t startup_absolute_speed = 1u << play_motion_info::option_a_bit;
constexpr uint32_t startup_frozen = 1u << play_motion_info::frozen_bit;

// The "particle_flags" bits.
constexpr uint8_t pf_active = 0x01;
constexpr uint8_t pf_constrained = 0x02;
constexpr uint8_t pf_ignore_parent_rotation = 0x04;
constexpr uint8_t pf_mesh_source = 0x08;

// Render flag bits of the use state.
constexpr uint16_t rf_use_shown = 0x04;
constexpr uint16_t rf_use_aux = 0x08;
constexpr uint16_t rf_use_on = 0x10;
constexpr uint16_t rf_use_off = 0x20;

uint32_t game_time_ms() { return engine.timing.game_time_ms; }

const str_shared& default_part() {
  static const str_shared name("default");
  return name;
}

// The life callback: never saved (a loaded game arms it again from "life_time").
serializable_callback life_callback(uobject_effect* e) {
  return serializable_callback::transient(e, &uobject_effect::on_life_time);
}

uint32_t quantise_speed(float v) {
  const double clamped = std::clamp(static_cast<double>(v), 0.0, speed_max);  // NaN gives 0 below
  if (!(clamped > 0.0)) return 0;
  return static_cast<uint32_t>(clamped * speed_steps / speed_max + 0.5);
}

float speed_of(uint32_t word0) {
  const uint32_t q = (word0 >> play_motion_info::speed_shift) & play_motion_info::speed_bits;
  return static_cast<float>(q * speed_max / speed_steps);
}

}  // namespace

// ---- life ----

uobject_effect::uobject_effect(int unused) : uobject(unused) { startup.bone_part = default_part(); }

uobject_effect::~uobject_effect() {
  default_sound.destroy();
  destroy_vs_sounds();
  particle_model = nullptr;
  delete std::exchange(common_vs, nullptr);
}

void uobject_effect::on_life_time_changed() {
  const uint32_t now = game_time_ms();
  const uint32_t due = life_time > 0 ? now + static_cast<uint32_t>(life_time) : no_due;
  const uint32_t old = life_due;
  if (due == old) return;
  if (old > due || old == no_due || due == no_due) {
    if (old != no_due) engine.timing.timers.remove(life_callback(this));
    life_due = due;
    if (due != no_due) engine.timing.timers.add(life_callback(this), due);
    return;
  }
  // A later end: the callback armed for the earlier one re-arms itself.
  life_due = due;
}

void uobject_effect::on_life_time() {
  const uint32_t now = game_time_ms();
  if (life_due == no_due) return;
  if (life_due > now) {
    engine.timing.timers.add(life_callback(this), life_due);
    return;
  }
  life_due = no_due;
  if (!g_entities) return;
  const gtl::weak_ptr<uobject> self(this);
  if (life_soft)
    g_entities->e_destroy_soft(self);
  else
    g_entities->e_destroy(self, 0);
}

void uobject_effect::on_visibility() {
  life_time = soft_destroy_ms;
  life_soft = 0;
  on_life_time_changed();
}

void uobject_effect::on_soft_destroy() {
  on_visibility();
  render_callback = fastdelegate::MakeDelegate(this, &uobject_effect::on_visibility);
}

// ---- spawn image ----

bool uobject_effect::load_dynamic(const archive_ref& archive_ptr, uint16_t version) {
  delete std::exchange(common_vs, nullptr);
  use_stamp = -1;
  life_time = -1;
  life_due = no_due;
  life_soft = 0;
  check_due = no_due;
  pause_flags = 0;
  if (!uobject::load_dynamic(archive_ptr, version)) return false;
  u_archive& a = *archive_ptr;

  startup.bone_part = default_part();
  startup.words[0] = startup.words[1] = 0;
  const str_shared self_name = name();
  startup.motion = a.r_anim_str(0, "startup_animation", model.get(), self_name.c_str());
  const str_shared part = a.r_part_str(0, "bone_part");
  startup.bone_part = part;
  uint16_t frame = 0;
  a.r_u16(0, "start_frame", frame);
  float speed = 0.f;
  a.r_fp32(0, "speed", speed);
  uint8_t anim_flags = 0;
  a.r_bool8(0, "startup_animation_flags", anim_flags);
  uint8_t looped = 0;
  a.r_u8(0, "force_looped", looped);
  startup.words[0] = quantise_speed(speed) << play_motion_info::speed_shift;
  startup.words[1] = uint32_t{frame} | (uint32_t{looped & 3u} << play_motion_info::loop_shift) |
                     ((anim_flags & 2) ? startup_frozen : 0) | ((anim_flags & 1) ? startup_absolute_speed : 0);
  engine.timing.timers.add(serializable_callback::entity(this, &uobject_effect::play_startup_animation),
                           game_time_ms() + 1);

  default_sound.destroy();
  default_sound = a.r_sound(0, "sound");
  a.r_fp32_q8(0, "sound_volume", default_volume, 2.f);
  uint8_t filter = 0;
  a.r_u8(0, "sound_filter", filter);
  uint8_t pflags = 0;
  a.r_bool8(0, "particle_flags", pflags);
  str_shared particles_name;
  a.r_choose(0, "particles", particles_name);

  interest_info info = interest_info::defaults();
  if (!a.error()) info.load_dynamic(a, version);
  if (!a.error()) interest(info);

  u_vector<str_shared> read_labels;
  if (!a.error()) a.do_r_str_array(0, "labels", str_shared::st_string, read_labels);
  if (a.error()) return false;
  labels = std::move(read_labels);

  play_default_sound(filter);
  particles = particles_name;
  props_set(props_particles_constrained, pflags & pf_constrained);
  props_set(props_particles_ignore_parent_rotation, pflags & pf_ignore_parent_rotation);
  props_set(props_particles_mesh_source, pflags & pf_mesh_source);
  if ((pflags & pf_active) && particles.size() != 0 && g_game)
    g_game->frame_callbacks.add(serializable_callback::entity(this, &uobject_effect::play_startup_particles));
  props_set(props_shown, model || particle_model);
  cphysics_shell* shell = slow_physics_shell();
  collidable(shell != nullptr && shell->type() != 2);
  update_impostor_flag();
  return true;
}

void uobject_effect::save_dynamic(const archive_ref& archive_ptr) const {
  uobject::save_dynamic(archive_ptr);
  u_archive& a = *archive_ptr;
  a.w_anim_str(0, "startup_animation", "Model\\Startup Animation", model.get(), startup.motion);
  a.w_part_str(0, "bone_part", "Model\\Startup Animation\\Bone part", model.get(), startup.bone_part);
  a.w_u16(0, "start_frame", static_cast<uint16_t>(startup.words[1] & play_motion_info::start_frame_bits));
  a.w_fp32(0, "speed", speed_of(startup.words[0]));
  const uint8_t anim_flags = static_cast<uint8_t>(((startup.words[1] & startup_absolute_speed) ? 1 : 0) |
                                                  ((startup.words[1] & startup_frozen) ? 2 : 0));
  a.w_flags8(0, "startup_animation_flags", anim_flags);
  a.w_u8(0, "force_looped", static_cast<uint8_t>((startup.words[1] >> play_motion_info::loop_shift) & 3u));
  a.w_sound(0, "sound", "Sound", default_sound);
  const float volume = std::min(std::max(default_volume, 0.f), 2.f);  // NaN gives 0 below
  a.w_u8(0, "sound_volume", static_cast<uint8_t>(volume >= 0.f ? volume * 127.5f + 0.5f : 0.f));
  a.w_u8(0, "sound_filter", default_sound.emitter ? default_sound.emitter->params.filter[0] : uint8_t{0});

  // An entity without particles saves them as active; with particles, only while they play and do not stop.
  const bool active = particles.size() == 0 || particles_playing();
  const bool8_item items[4] = {
      {0, "particles_active", "Particles\\Active", active},
      {0, "particles_constrained", "Particles\\Constrained", props_test(props_particles_constrained)},
      {0, "particles_ignore_parent_rotation", "Particles\\Ignore Parent Rotation",
       props_test(props_particles_ignore_parent_rotation)},
      {0, "particles_mesh_source", "Particles\\Mesh Source (Experimental)", props_test(props_particles_mesh_source)}};
  a.w_bool8(0, items, 4);
  a.w_stringz(0, "particles", particles);
  m_interest.save_dynamic(a);
  a.w_str_array(0, "labels", labels);
}

void uobject_effect::unload_dynamic() {
  remove_check_sounds();
  engine.timing.timers.remove(life_callback(this));
  engine.timing.timers.remove(serializable_callback::entity(this, &uobject_effect::play_startup_animation));
  if (g_game) {
    g_game->frame_callbacks.remove(serializable_callback::entity(this, &uobject_effect::play_startup_particles));
    g_game->frame_callbacks.remove(
        serializable_callback::entity(this, &uobject_effect::play_startup_particles_editor));
    g_game->serial_callbacks.remove(serializable_callback::entity(this, &uobject_effect::particles_stop_serial));
  }
  default_sound.destroy();
  destroy_vs_sounds();
  stop_particles_hook();
  particle_model = nullptr;
  uobject::unload_dynamic();
}

// ---- save-game state ----

bool uobject_effect::load_active(const archive_ref& archive_ptr, uint16_t version) {
  if (!uobject::load_active(archive_ptr, version)) return false;
  u_archive& a = *archive_ptr;
  life_due = no_due;
  int32_t life = -1;
  a.r_s32(0, "life_time", life);
  uint8_t flags = 0;
  a.r_bool8(0, "flags", flags);
  if (a.error()) return false;
  life_time = life;
  life_soft = flags & 1;
  pause_flags = static_cast<uint8_t>((flags >> 1) & 3u);
  on_life_time_changed();
  remove_check_sounds();
  return load_vs_sound_state(a, version);
}

void uobject_effect::save_active(const archive_ref& archive_ptr) const {
  uobject::save_active(archive_ptr);
  u_archive& a = *archive_ptr;
  a.w_s32(0, "life_time", life_time);
  const uint8_t pause = static_cast<uint8_t>((paused.restart_on_resume ? 1 : 0) | (paused.hold_new ? 2 : 0));
  a.w_flags8(0, "flags", static_cast<uint8_t>((life_soft ? 1 : 0) | (pause << 1)));
  save_vs_sound_state(a);
}


// ---- startup animation ----

void uobject_effect::play_startup_animation() {
  if (startup.motion.size() == 0 || !model) return;
  uskeleton::skeleton* skeleton = model->skeleton();
  if (!skeleton) return;
  if (startup.bone_part.size() == 0) startup.bone_part = default_part();
  const play_motion_data data(startup, false);
  play_motion_params params;
  params.mi.flags = 0x40;
  uskeleton::blend* record = play_motion(data, params);
  if (!record) return;
  if (!(startup.words[1] & startup_frozen)) {
    const float speed = speed_of(startup.words[0]);
    if (speed > 0.001f) record->rate = (startup.words[1] & startup_absolute_speed) ? speed : speed * record->rate;
    return;
  }
  record->rate = 0.f;
  record->current_time = static_cast<float>(startup.words[1] & play_motion_info::start_frame_bits) / 30.f;
  if ((skeleton->mode & 7u) == 2) {
    skeleton->reset_last_update_time();
    skeleton->mode = static_cast<uint8_t>(skeleton->mode & ~7u);
  }
  engine.scheduler.run_twice(gtl::weak_ptr<uobject>(this));
}

// ---- labels, use, interest, queries ----

void uobject_effect::add_label(const str_shared& label) { labels.push_back(label); }

bool uobject_effect::check_label(const str_shared& label) const {
  for (const str_shared& l : labels)
    if (l == label) return true;
  return false;
}

void uobject_effect::update_use_flags() {
  use_stamp = static_cast<int32_t>(engine.frame_number.load(std::memory_order_relaxed));
  props_set(props_usable, false);
  uint16_t rf = render_flags;
  rf = static_cast<uint16_t>(rf & ~(rf_use_shown | rf_use_aux));
  if ((rf & rf_use_on) && !(rf & rf_use_off)) rf |= rf_use_shown;
  render_flags = rf;
  if (!g_level) return;
  uobject* player = g_level->player_entity();
  player = player ? player->dcast_cplayer() : nullptr;
  int reason = 0;
  const int answer = can_be_taken(player, 1, reason, 0, 0);
  if (answer || reason) props_set(props_usable, true);
  if (answer && reason == 0) triggered_use(player, 0);
}

void uobject_effect::try_update_use_flags(int32_t stamp) {
  if (stamp != -1 && use_stamp != -1 && use_stamp >= stamp) return;
  update_use_flags();
  use_stamp = stamp;
}

bool uobject_effect::is_dynamic() const {
  if (id() == 0xFFFF) return true;
  const gtl::intrusive_ptr<uobject> up = parent_ref.lock();
  return up ? up->is_dynamic() : false;
}

void uobject_effect::interest(const interest_info& info) {
  uobject::interest(info);
  m_interest = info;
}

bool uobject_effect::vs_check_vis() const {
  _aabb3 box{};
  if (!spatial_bounding_box(box)) return false;
  if (box.max.x < box.min.x || box.max.y < box.min.y || box.max.z < box.min.z) return false;
  return g_render && g_render->check_aabb_visible(box);
}

// ---- shared scripts ----

void uobject_effect::attach_common_vs(const str_shared& name, const str_shared& file, vs::block_id_pair_vec* exposed,
                                      int flag) {
  if (common_vs)
    for (const named_vs& entry : common_vs->common)
      if (entry.name == name) return;
  vs::core* core = nullptr;
  create_vs(core, this);
  if (!core) return;
  const int owner_index = 0;
  if (!core->load_ref(file.c_str() ? file.c_str() : "", exposed, owner_index, true, false)) {
    clear_vs_vs(core);
    return;
  }
  if (!common_vs) common_vs = new common_vss();
  named_vs entry;
  entry.name = name;
  entry.reference = file;
  entry.core = core;
  entry.no_quick_save = static_cast<uint8_t>(flag ? 1 : 0);
  entry.save_on_next_level = 0;
  if (!common_vs->common.push_back(entry)) {
    clear_vs_vs(core);
    return;
  }
  if (core->on_attach) core->on_attach(core);
}

void uobject_effect::detach_common_vs(const str_shared& name, const str_shared& file, vs::core* core) {
  (void)file;
  if (!common_vs) return;
  named_vs_list& list = common_vs->common;
  for (size_t i = 0; i < list.size(); ++i) {
    const bool match = name.size() != 0 ? list[i].name == name : list[i].core == core;
    if (!match) continue;
    if (!common_vs->removed.push_back(list[i])) return;
    list.erase(i);
    update_once();
    return;
  }
}

// ---- hierarchy and event forwarding ----

void uobject_effect::on_after_attach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) {
  uobject::on_after_attach(other, ctx);
  if (!other.lock()) return;
  for (effect_attach_listener* l : attach_listeners) l->first(this);
}

void uobject_effect::on_before_detach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) {
  uobject::on_before_detach(other, ctx);
  for (effect_attach_listener* l : attach_listeners) l->second(this);
}

void uobject_effect::on_after_detach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) {
  uobject::on_after_detach(other, ctx);
  on_independent(other);
}

void uobject_effect::on_after_child(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) {
  uobject::on_after_child(other, ctx);
  for (effect_attach_listener* l : child_listeners) l->first(this);
}

void uobject_effect::on_before_independent(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) {
  uobject::on_before_independent(other, ctx);
  for (effect_attach_listener* l : child_listeners) l->second(this);
}

void uobject_effect::on_independent(const gtl::weak_ptr<uobject>& former_parent) {
  if (engine.multiplayer_mode.load(std::memory_order_relaxed) < 2) return;
  for (gtl::intrusive_ptr<uobject> up = former_parent.lock(); up; up = up->parent_ref.lock()) {
    if (up->dcast_inventory_item()) return;
    if (up->dcast_cplayer()) {
      if (!dcast_inventory_item() && g_entities) g_entities->e_destroy_soft(gtl::weak_ptr<uobject>(this));
      return;
    }
  }
}

void uobject_effect::on_event(const uskeleton::time_tag& tag, float a, float b) {
  threading::owner_lock_guard guard(owner_thread);
  const u_vector<effect_event_listener*> copy = event_listeners;
  // A listener runs under this entity's lock: it must not block, nor take another entity's lock.
  ++threading::owner_lock_forbid_depth;
  for (effect_event_listener* l : copy) l->on_event(tag, a, b);
  --threading::owner_lock_forbid_depth;
}

void uobject_effect::link_listener(effect_event_listener* listener) {
  threading::owner_lock_guard guard(owner_thread);
  event_listeners.push_back(listener);
}

void uobject_effect::unlink_listener(effect_event_listener* listener) {
  threading::owner_lock_guard guard(owner_thread);
  for (size_t i = 0; i < event_listeners.size(); ++i)
    if (event_listeners[i] == listener) {
      event_listeners.erase(i);
      return;
    }
}

void uobject_effect::link_attach_listener(effect_attach_listener* listener, bool children) {
  threading::owner_lock_guard guard(owner_thread);
  (children ? child_listeners : attach_listeners).push_back(listener);
}

void uobject_effect::unlink_attach_listener(effect_attach_listener* listener) {
  threading::owner_lock_guard guard(owner_thread);
  for (u_vector<effect_attach_listener*>* list : {&attach_listeners, &child_listeners})
    for (size_t i = 0; i < list->size(); ++i)
      if ((*list)[i] == listener) {
        list->erase(i);
        break;
      }
}
