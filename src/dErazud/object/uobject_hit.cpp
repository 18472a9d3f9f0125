// Entity hits, death, use and network state: the base handlers that game classes override, the entry points through
// which physics and the ballistics queue events with the registry, and the network decisions on hits.
#include <cmath>
#include <cstring>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/network/network.h"
#include "dErazud/object/icform.h"
#include "dErazud/object/uobject.h"
#include "dErazud/vs/action_hit.h"
#include "uCore/compression/normal_packing.h"
#include "uCore/log/log.h"
#include "uGame/interface/hit_info.h"
#include "uPhysics/interface/physics_world.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;

const char* text_of(const str_shared& text) { return text.c_str() ? text.c_str() : ""; }

bool finite(const _vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The invalid vector (the quiet NaN 0xFFC00000 in every lane) stands for "no position" and is accepted as such.
bool is_invalid_vector(const _vec3<float>& v) { return std::memcmp(&v, &v3f_invalid, sizeof(v)) == 0; }

// A hit a peer sent: powers finite, the position finite or the invalid vector.
bool peer_hit_sound(const hit_info& hit) {
  return std::isfinite(hit.power) && std::isfinite(hit.impulse) && (finite(hit.position) ||
                                                                    is_invalid_vector(hit.position));
}

}  // namespace

// ---- entry points of physics and the ballistics ----

void uobject::ph_hit(const hit_info& hit) {
  if (entities_core* registry = g_entities) registry->register_hit(gtl::weak_ptr<uobject>(this), hit);
}

void uobject::ph_hit_phys_bottom(cphysics_shell* shell, uint16_t element) {
  if (entities_core* registry = g_entities) registry->register_hit_phys_bottom(shell, element);
}

void uobject::ph_on_trigger(const hit_trigger& trigger) {
  if (entities_core* registry = g_entities) registry->register_trigger(gtl::weak_ptr<uobject>(this), trigger);
}

bool uobject::hit_power_valid(float power, ehit_type type) const {
  const float minimum = g_game ? g_game->hit_power_valid(type) : 0.f;
  return power >= minimum;
}

void uobject::on_explosion(const _vec3<float>& centre, float a, float b, float c, unsigned d, int e) {
  if (g_ph_world) g_ph_world->invoke_explosion_field(centre, a, b, c, d, e);
}

void uobject::destroy_physics() {
  if (!cform) return;
  cform->destroy(3);
  cform = nullptr;
  props_set(props_collidable, false);
  spatial_flags().fetch_and(~sf_collidable, std::memory_order_relaxed);
}

// ---- hit and death handlers ----

int uobject::hit(hit_info&) { return 1; }

int uobject::die(const hit_info&) {
  if (!dcast_base_npc() && !dcast_uobject_static_breakable()) die_end();
  return 1;
}

void uobject::die_end() {
  const bool hangs = attach_index != attach_index_none || attach_mode != 0 || attach_flag != 0;
  if (hangs && parent_ref.get())
    if (entities_core* registry = g_entities) registry->register_detach_destroy(gtl::weak_ptr<uobject>(this), 0);
  update_use_flags_rs();
}

int uobject::is_headshot(uint16_t) const {
  if (attach_index == attach_index_none) return 0;
  const entity_ref parent = parent_ref.lock();
  return parent ? parent->is_headshot(attach_index) : 0;
}

void uobject::apply_scripted_hit(hit_info& hit, const vs::iaction_hit* action) {
  if (!action) return;
  const uint16_t up = compression::compress::normal(0.f, 1.f, 0.f);
  hit.power = action->amount;
  hit.impulse = action->amount;
  hit.direction = up;
  hit.initiator = action->get_initiator();
  if (action->flags & vs::iaction_hit::flag_weapon)
    if (const entity_ref initiator = hit.initiator.lock())
      if (const uobject* weapon = initiator->active_child(0, 0))
        if (weapon->sparams) hit.weapon_class = weapon->sparams->class_id;
  hit.bone = 0xFFFF;
  hit.position = {0.f, 0.f, 0.f};
  hit.type = static_cast<ehit_type>(action->hit_type);
  hit.direction2 = up;
  uint16_t flags = hit.flags & ~(hit_info::f_unscripted | hit_info::f_scripted | hit_info::f_action_first |
                                 hit_info::f_action_third);
  flags |= hit_info::f_scripted;
  if (action->flags & vs::iaction_hit::flag_first) flags |= hit_info::f_action_first;
  if (action->flags & vs::iaction_hit::flag_third) flags |= hit_info::f_action_third;
  hit.flags = flags;
  hit.factor = hit_info::factor_one;
  if (action->bone.empty()) this->hit(hit);
}

// ---- network hits ----

int uobject::network_hit(hit_info& hit, int from_network) {
  if (!engine.multiplayer.load(std::memory_order_relaxed)) return 0;
  if (from_network) {
    if (!peer_hit_sound(hit)) {
      log_printf("! network hit on \"%s\" refused: power %f, impulse %f or position not finite", text_of(name()),
                 double(hit.power), double(hit.impulse));
      return 0;
    }
    if ((hit.flags & hit_info::f_from_network) || !net_core::is_host()) return 0;
  } else {
    if (hit.flags & hit_info::f_never_send) return 0;
    if (dcast_base_npc() && !is_alive()) return 0;
    if (hit.flags & (hit_info::f_scripted | hit_info::f_host_only)) {
      if (!net_core::is_host()) {
        hit.flags |= hit_info::f_not_sent;
        return 0;
      }
    } else {
      uobject* const own_player = g_level ? g_level->player_entity() : nullptr;
      bool send = (hit.flags & hit_info::f_send_local_player) && own_player == this;
      if (!send) {
        const entity_ref initiator = hit.initiator.lock();
        send = initiator && (!initiator->dcast_cplayer() || initiator.get() == own_player);
      }
      if (!send) {
        hit.flags |= hit_info::f_not_sent;
        return 0;
      }
    }
  }
  return net_core::send_hit(gtl::weak_ptr<uobject>(this), hit, from_network) ? 1 : 0;
}

// ---- use ----

void uobject::update_use_flags_rs() {
  update_use_flags();
  for (const gtl::weak_ptr<uobject>& child : children)
    if (const entity_ref live = child.lock()) live->update_use_flags_rs();
}

str_shared uobject::use_caption() const { return name(); }

_vec3<float> uobject::use_offset(human*) const { return {0.f, -0.1f, 0.f}; }

int uobject::net_use_begin(const gtl::weak_ptr<uobject>& user) {
  return net_core::send_use(user, gtl::weak_ptr<uobject>(this), net_core::use_begin, 0);
}

int uobject::net_use_alt(const gtl::weak_ptr<uobject>&) { return 0; }

int uobject::net_use_end(const gtl::weak_ptr<uobject>& user) {
  return net_core::send_use(user, gtl::weak_ptr<uobject>(this), net_core::use_end, 0);
}

int uobject::net_use_take(const gtl::weak_ptr<uobject>& user) {
  return net_core::send_use(user, gtl::weak_ptr<uobject>(this), net_core::use_end, 0);
}

int uobject::net_use_use(const gtl::weak_ptr<uobject>& user) {
  return net_core::send_use(user, gtl::weak_ptr<uobject>(this), net_core::use_end, 0);
}

int uobject::net_use_replace(const gtl::weak_ptr<uobject>& user) {
  return net_core::send_use(user, gtl::weak_ptr<uobject>(this), net_core::use_replace, 0);
}

// ---- network state ----

void uobject::save_network(const gtl::intrusive_ptr<vfs::istorage>& storage, const _vec3<float>& reference) const {
  const _vec4<float>& row = transform.row[3];
  net_utils::save_pos({row.x, row.y, row.z}, storage, reference);
}

int uobject::load_network(const gtl::intrusive_ptr<vfs::ireader>& reader, const _vec3<float>& reference, unsigned,
                          network_params& sample) {
  _vec3<float> position{sample.position.x, sample.position.y, sample.position.z};
  if (!net_utils::load_pos(position, reader, reference)) {
    log_printf("! network state of \"%s\" refused: position missing or not finite", text_of(name()));
    return 0;
  }
  sample.position.x = position.x;
  sample.position.y = position.y;
  sample.position.z = position.z;
  return 1;
}

int uobject::network_params::interpolate(const network_params& a, const network_params& b, float t, unsigned,
                                         unsigned, unsigned) {
  position.x = a.position.x + t * (b.position.x - a.position.x);
  position.y = a.position.y + t * (b.position.y - a.position.y);
  position.z = a.position.z + t * (b.position.z - a.position.z);
  position.w = a.position.w + t * (b.position.w - a.position.w);
  return 1;
}

int uobject::network_params::extrapolate(const network_params& a, const network_params& b, float t, unsigned u0,
                                         unsigned u1, unsigned u2) {
  return interpolate(a, b, t, u0, u1, u2);
}
