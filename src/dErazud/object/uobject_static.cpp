// Static objects: spawn image, collision form, the one update, attachment, physics-change requests, the breakable's
// hit rule and death, the movable's form and the aux-effect position.
#include "dErazud/object/uobject_static.h"

#include <cmath>
#include <cstring>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/icform.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/core/half_float.h"
#include "uCore/log/log.h"
#include "uGame/interface/object_ph_params.h"
#include "uPhysics/interface/collision_forms.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;

// The sleep counter of an entity that counts as asleep at once.
constexpr uint64_t sleep_asleep = 50;
// Spatial flag cleared when a breakable dies.
constexpr uint32_t sf_breakable_alive = 0x400;

const char* text_of(const str_shared& s) { return s.c_str() ? s.c_str() : ""; }

}  // namespace

// ---- spawn image ----

bool uobject_static::load_static_keys(u_archive& a, uint16_t version) {
  uint8_t d = 0;
  a.r_bool8(0, "flags", d);
  uint8_t group = 0;
  a.r_u8(0, "collision_group", group);
  if (a.error()) {
    log_printf("! static object \"%s\": spawn image ends before its flags", text_of(name()));
    return false;
  }

  uint32_t bits = 0;
  bool frozen_now = false;
  if (version >= version_flag_byte) {
    if (d & 0x01) bits |= stf_raycast;
    if (d & 0x02) bits |= stf_raycast_ai;
    frozen_now = (d & 0x04) != 0;
    if (!(d & 0x08)) bits |= stf_clg_from_model;  // stored inverted
    if (d & 0x10) bits |= stf_jumpover;
    if (d & 0x20) bits |= stf_ceiling_test;
    if (d & 0x40) bits |= stf_force_sliding;
    if (d & 0x80) bits |= stf_hud_collidable;
  } else {
    if (d & 0x01) bits |= stf_raycast;
    frozen_now = (d & 0x02) != 0;
    if (d & 0x04) bits |= stf_clg_from_model;
    bits |= stf_jumpover | stf_ceiling_test | stf_hud_collidable;
  }
  if (version >= version_group) bits |= group & stf_group_mask;
  static_flags = (static_flags & ~stf_loaded) | bits;

  _create_cform();
  props_set(props_shown, true);
  props_set(props_frozen, frozen_now);
  if (frozen_now) {
    sector = 0;
    props_set(props_sector_freeze, true);
    spatial_flags().fetch_or(sf_frozen, std::memory_order_relaxed);
  }
  block_ai_los((static_flags & stf_raycast_ai) ? 1 : 0);
  update_impostor_flag();

  interest_info info = interest_info::defaults();
  info.load_dynamic(a, version);
  if (a.error()) {
    log_printf("! static object \"%s\": damaged or missing \"interest\"", text_of(name()));
    return false;
  }
  interest(info);
  return true;
}

void uobject_static::save_static_keys(u_archive& a) const {
  const uint32_t f = static_flags;
  const bool8_item items[8] = {
      {0, "raycast", "Physics\\Raycast", (f & stf_raycast) != 0},
      {0, "raycast_ai", "Physics\\Raycast AI", (f & stf_raycast_ai) != 0},
      {0, "frozen", "Frozen", frozen()},
      {0, "clg_not_from_model", "Physics\\Collision groups not from model", (f & stf_clg_from_model) == 0},
      {0, "jumpover", "Jumpover allowed", (f & stf_jumpover) != 0},
      {0, "ceiling_test", "Ceiling test allowed", (f & stf_ceiling_test) != 0},
      {0, "force_sliding", "Force sliding", (f & stf_force_sliding) != 0},
      {0, "hud_collidable", "HUD collidable", (f & stf_hud_collidable) != 0}};
  a.w_bool8(0, items, 8);
  a.w_u8(0, "collision_group", static_cast<uint8_t>(f & stf_group_mask), "Physics\\Collision group");
  interest_.save_dynamic(a);
}

bool uobject_static::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_dynamic(archive, version)) return false;
  return load_static_keys(*archive, version);
}

void uobject_static::save_dynamic(const archive_ref& archive) const {
  uobject::save_dynamic(archive);
  save_static_keys(*archive);
}

void uobject_static::unload_dynamic() {
  uobject::unload_dynamic();
  _delete_cform();
}

void uobject_static::interest(const interest_info& info) {
  uobject::interest(info);
  interest_ = info;
}

// ---- collision form ----

void uobject_static::_create_cform() {
  collidable(false);
  const uint32_t f = static_flags;
  if (model && (f & 0xBF) != stf_attached) {
    cform = g_cform_server ? g_cform_server->create_static_mesh_form(this, (f & stf_raycast) != 0,
                                                                     static_cast<uint16_t>(f & stf_group_mask),
                                                                     (f & stf_clg_from_model) != 0)
                           : gtl::intrusive_ptr<icform>();
  }
  if (cform) collidable(true);
}

void uobject_static::_delete_cform() {
  if (!cform) return;
  cform->destroy(3);
  cform = nullptr;
  collidable(false);
}

// ---- update ----

void uobject_static::update_state(time_span step) {
  uobject::update_state(step);
  props.fetch_and(~props_sleep_mask, std::memory_order_relaxed);
  props.fetch_or(sleep_asleep << props_sleep_shift, std::memory_order_relaxed);
  engine.scheduler.unregister_(this);
  update_impostor_flag();
}

void uobject_static::update_xform(time_span step, _matrix<float>& out) {
  uobject::update_xform(step, out);
  if (parent_ref.get() && cform) cform->update_form(true, out);
}

uint32_t uobject_static::update_type() const {
  uint32_t bits = 0;
  base_update_type(bits);
  return bits;
}

void uobject_static::update_flags_from_static_data() {
  uobject::update_flags_from_static_data();
  block_ai_los((static_flags & stf_raycast_ai) ? 1 : 0);
}

void uobject_static::on_after_attach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) {
  uobject::on_after_attach(other, ctx);
  if (!cform) return;
  const entity_ref parent = other.lock();
  if (parent && parent->dcast_uobject_static()) return;
  cform->destroy(3);
  cform = nullptr;
  collidable(false);
  static_flags = (static_flags & ~uint32_t{0x3F}) | stf_attached;
}

void uobject_static::apply_physic_params(const object_ph_params* params) {
  if (!params) return;
  const object_ph_params& p = *params;
  if (p.raycast == object_ph_params::off || p.clg_from_model != object_ph_params::unchanged || p.mod_collision_grp)
    _delete_cform();
  if (p.clg_from_model != object_ph_params::unchanged) {
    if (p.clg_from_model == object_ph_params::on)
      static_flags |= stf_clg_from_model;
    else
      static_flags &= ~stf_clg_from_model;
  }
  if (p.mod_collision_grp) {
    const uint32_t group = p.collision_group & stf_group_mask;
    if ((static_flags & stf_clg_from_model) || collision_group() != group)
      static_flags = (static_flags & ~(stf_group_mask | stf_clg_from_model)) | group;
  }
  if (p.raycast != object_ph_params::unchanged) {
    if (p.raycast == object_ph_params::on)
      static_flags |= stf_raycast;
    else
      static_flags &= ~stf_raycast;
  }
  if (p.raycast_ai != object_ph_params::unchanged) {
    if (p.raycast_ai == object_ph_params::on)
      static_flags |= stf_raycast_ai;
    else
      static_flags &= ~stf_raycast_ai;
    block_ai_los(p.raycast_ai == object_ph_params::on ? 1 : 0);
  }
  if ((static_flags & stf_raycast) && !cform) _create_cform();
}

// ---- the hit rule ----

template <class T>
bool uobject_hit<T>::hit(hit_info& h) {
  T& self = static_cast<T&>(*this);
  if (self.network_hit(h, 0) || self.props_test(uobject::props_inactive)) return false;
  const bool valid = self.hit_power_valid(h.power, static_cast<ehit_type>(h.type));
  if (h.flags & hit_info::f_not_sent) return false;
  if (!(h.flags & (hit_info::f_never_send | 0x80)) && !valid) return true;

  const float before = health;
  if (hit_valid(h) && health < invulnerable_health) reduce_health(h);
  if (engine.multiplayer.load(std::memory_order_relaxed)) {
    if (h.flags & hit_info::f_from_network) {
      if (before > 0.f) hit_die(h);
    } else if (before > 0.f && health <= 0.f) {
      health = dying_health;
      if (self.can_be_killed(h)) self.network_hit(h, 1);
    }
  } else if (before > 0.f && health <= 0.f) {
    if (self.can_be_killed(h) && g_entities) g_entities->register_death(gtl::weak_ptr<uobject>(&self), h);
    health = dying_health;
  }
  return true;
}

template class uobject_hit<uobject_static_breakable>;

// ---- breakable ----

bool uobject_static_breakable::load_dynamic(const archive_ref& archive, uint16_t version) {
  script_holder = nullptr;
  u_archive& a = *archive;
  if (!uobject::load_dynamic(archive, version)) return false;
  float read_health = 0.f;
  a.r_fp32(0, "health", read_health);
  if (a.error()) {
    log_printf("! breakable \"%s\": spawn image ends before \"health\"", text_of(name()));
    return false;
  }
  health = read_health;
  if (!load_static_keys(a, version)) return false;

  die_model = a.r_model(model_saveload_flag(), "die_model", text_of(name()));
  if (die_model && cform && g_cform_server) g_cform_server->cache_static_cform(die_model.get());
  str_shared sound;
  a.r_choose(0, "die_sound", sound);
  uint8_t sound_type = 0;
  a.r_u8(0, "die_sound_type", sound_type);
  str_shared particles;
  a.r_choose(0, "die_particles", particles);
  uint8_t flags = 0;
  a.r_bool8(0, "pflags", flags);
  bool block_los = false;
  if (version <= version_block_ai_los) a.r_bool(0, "block_ai_los", block_los);
  float impulse = 0.f;
  a.r_fp32(0, "death_impulse", impulse);
  if (a.error()) {
    log_printf("! breakable \"%s\": damaged or missing break keys", text_of(name()));
    return false;
  }
  die_sound = sound;
  die_sound_type = sound_type;
  die_particles = particles;
  pflags = flags & (pf_option0 | pf_option1 | pf_impulse_kill);
  if (version <= version_block_ai_los) {
    if (block_los)
      static_flags |= stf_raycast_ai;
    else
      static_flags &= ~stf_raycast_ai;
    block_ai_los(block_los ? 1 : 0);
  }
  death_impulse = impulse;
  return true;
}

void uobject_static_breakable::save_dynamic(const archive_ref& archive) const {
  uobject::save_dynamic(archive);
  u_archive& a = *archive;
  a.w_fp32(0, "health", health, "Health");
  save_static_keys(a);
  a.w_model(model_saveload_flag(), "die_model", "Break\\Model", die_model.get());
  a.w_stringz(0, "die_sound", die_sound.c_str());
  a.w_u8(0, "die_sound_type", static_cast<uint8_t>(die_sound_type), "Break\\Sound type");
  a.w_stringz(0, "die_particles", die_particles.c_str());
  const bool8_item items[3] = {{0, "pflags_0", "Break\\Particles option 1", (pflags & pf_option0) != 0},
                               {0, "pflags_1", "Break\\Particles option 2", (pflags & pf_option1) != 0},
                               {0, "impulse_kill", "Break\\Impulse kill", (pflags & pf_impulse_kill) != 0}};
  a.w_bool8(0, items, 3);
  a.w_fp32(0, "death_impulse", death_impulse, "Break\\Death impulse");
}

int uobject_static_breakable::hit(hit_info& h) {
  if ((pflags & pf_impulse_kill) && h.type == impulse_hit_type && !(h.impulse < death_impulse)) h.power = health;
  return uobject_hit<uobject_static_breakable>::hit(h) ? 1 : 0;
}

int uobject_static_breakable::die(const hit_info& h) {
  const entity_ref self(this);  // the destroy queue or a listener may end the other holds on the object
  health = -1.f;
  spatial_flags().fetch_and(~sf_breakable_alive, std::memory_order_relaxed);
  if (die_sound.size() != 0) play_free_sound(die_sound, die_sound_type, "uobject_static_breakable::die");
  if (die_particles.size() != 0)
    play_free_particles(die_particles, str_shared(), m43f_identity, 0, (pflags & pf_option0) ? 1 : 0,
                        (pflags & pf_option1) ? 1 : 0, 0, 0);
  if (die_model) {
    _delete_cform();
    model = die_model;
    _create_cform();
    update_once();
  } else if (g_game) {
    g_game->vs_destroy_queue(gtl::weak_ptr<uobject>(this), 0);
  }
  notify_dying(h.initiator, static_cast<ehit_type>(h.type));
  return uobject::die(h);
}

void uobject_static_breakable::notify_dying(const gtl::weak_ptr<uobject>& initiator, ehit_type type) {
  for (static_death_listener* listener : death_listeners)
    if (listener) listener->on_static_death(this, initiator, type);
}

void uobject_static_breakable::vs_hit(const vs::iaction_hit* action, const serializable_callback& callback) {
  (void)callback;
  hit_info h;
  h.initiator = nullptr;
  h.power = 0.f;
  h.impulse = 0.f;
  h.position = v3f_invalid;
  h.factor = hit_info::factor_one;
  apply_scripted_hit(h, action);
}

void uobject_static_breakable::apply_tpreset_modifier(const str_shared& modifier) {
  if (die_model) {
    str_shared base, variant;
    sz_split_model_name(die_model->name(), base, &variant, nullptr);
    const str_shared rebuilt = sz_build_model_name(base, variant.c_str(), modifier.c_str());
    uobject::swap_model(die_model, rebuilt, false, 1);
  }
  uobject::apply_tpreset_modifier(modifier);
}

int uobject_static_breakable::force_update_renderable() const {
  uobject* const player = g_level ? g_level->player_entity() : nullptr;
  return parent_ref.get() == player ? 1 : 0;
}

// ---- movable ----

void uobject_static_movable::force_transform(const _matrix<float>& xform, int keep) {
  uobject::force_transform(xform, keep);
  if (!cform) return;
  _matrix<float> copy = xform;
  cform->update_form(true, copy);
}

// ---- aux effect ----

uint32_t aux_effect_logic::pack_component(float c) {
  double v = std::floor(double(c) * 63.9375 + 512.0);
  if (!(v >= 0.0)) v = 0.0;  // NaN too
  if (v > 1023.0) v = 1023.0;
  return static_cast<uint32_t>(v);
}

uint32_t aux_effect_logic::packed_position() const {
  return pack_component(aux_position.x) << 20 | pack_component(aux_position.y) << 10 | pack_component(aux_position.z);
}

void aux_effect_logic::aux_apply_default(uint64_t* aux) const {
  aux[1] = (aux[1] & ~uint64_t{0xFFFFFFFFu}) | packed_position();
}

bool aux_effect_logic::load_dynamic_aux(u_archive& a) {
  _vec3<float> position{0.f, 0.f, 0.f};
  _vec4<float> selflight{0.f, 0.f, 0.f, 0.f};
  a.r_vec3f(0, "aux_position", position);
  a.r_color(0, "aux_selflight", selflight);
  if (a.error()) return false;
  aux_position = position;
  aux_selflight = selflight;
  return true;
}

void aux_effect_logic::save_dynamic_aux(u_archive& a) const {
  a.w_vec3f(0, "aux_position", aux_position, "Aux\\Position");
  a.w_color(0, "aux_selflight", aux_selflight, "Aux\\Self light");
}

uobject_static_aux_effect::uobject_static_aux_effect(int unused) : uobject_static(unused) {
  aux_calc = fastdelegate::FastDelegate<int(half4&)>(this, &uobject_static_aux_effect::aux_default_cb);
}

bool uobject_static_aux_effect::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject_static::load_dynamic(archive, version)) return false;
  if (!load_dynamic_aux(*archive)) {
    log_printf("! aux-effect object \"%s\": damaged or missing aux keys", text_of(name()));
    return false;
  }
  return true;
}

void uobject_static_aux_effect::save_dynamic(const archive_ref& archive) const {
  uobject_static::save_dynamic(archive);
  save_dynamic_aux(*archive);
}

void uobject_static_aux_effect::vs_aux_value(const aux_blend_action* block, const serializable_callback& callback) {
  uobject::vs_aux_value(block, callback);
}

void uobject_static_aux_effect::setup_aux_calc_cb() {
  aux_calc = fastdelegate::FastDelegate<int(half4&)>(this, &uobject_static_aux_effect::aux_calculate_cb);
}

void uobject_static_aux_effect::aux_data_clear() {
  uobject::aux_data_clear();
  aux_calc = fastdelegate::FastDelegate<int(half4&)>(this, &uobject_static_aux_effect::aux_default_cb);
}

int uobject_static_aux_effect::aux_default_cb(half4& out) {
  static_assert(sizeof(half4) == sizeof(uint64_t));
  std::memcpy(&render_aux[0], &out, sizeof out);
  aux_apply_default(render_aux);
  return 1;
}

int uobject_static_aux_effect::aux_calculate_cb(half4& out) {
  aux_calculate(out);
  return aux_default_cb(out);
}
