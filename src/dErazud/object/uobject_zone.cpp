#include "dErazud/object/uobject_zone.h"

#include "dErazud/archive/u_archive.h"
#include "dErazud/entities/entities.h"
#include "dErazud/vs/trigger_zone.h"
#include "dErazud/vs/vs_actions.h"
#include "uPhysics/interface/hit_trigger.h"

uobject_zone::uobject_zone(int unused) : uobject_restrictor(unused) {}

bool igame_level::change_zone_type(uobject* zone, uint64_t mask) {
  uobject_zone* z = zone ? zone->dcast_uobject_zone() : nullptr;
  if (!z) return false;
  z->change_type(mask);
  return true;
}

// ---- persistence ----

bool uobject_zone::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject_restrictor::load_dynamic(archive, version)) return false;
  u_archive& a = *archive;
  uint64_t mask = 0;
  bool filter_on = false;
  a.r_flags64(0, "type_mask", mask);
  a.r_bool(0, "type_filter_on", filter_on);
  if (a.error()) return false;
  type_mask = mask;
  type_filter_on = filter_on;
  if (g_level) g_level->register_zone(this);  // the level keeps only zones with a non-zero mask
  return true;
}

void uobject_zone::save_dynamic(const archive_ref& archive) const {
  uobject_restrictor::save_dynamic(archive);
  u_archive& a = *archive;
  a.w_flags64(0, "type_mask", type_mask);
  a.w_bool(0, "type_filter_on", type_filter_on);
}

void uobject_zone::unload_dynamic() {
  uobject_restrictor::unload_dynamic();
  if (g_level) g_level->unregister_zone(this);
}

void uobject_zone::obstacle(bool on) {
  uobject_restrictor::obstacle(on);
  if (on) clear_touching_ents();
}

// ---- membership ----

int32_t uobject_zone::find(const gtl::weak_ptr<uobject>& entity) const {
  const uobject* e = entity.get();
  if (!e) return -1;
  for (size_t i = 0; i < inside.size(); ++i)
    if (inside[i].entity.get() == e) return static_cast<int32_t>(i);
  return -1;
}

bool uobject_zone::on_trigger_in(const gtl::weak_ptr<uobject>& entity) {
  const int32_t i = find(entity);
  if (i >= 0) {
    ++inside[static_cast<size_t>(i)].count;
    return false;
  }
  inside.push_back(inside_rec{entity, 1});
  return true;
}

bool uobject_zone::on_trigger_out(const gtl::weak_ptr<uobject>& entity) {
  const int32_t i = find(entity);
  if (i < 0) return true;
  inside_rec& rec = inside[static_cast<size_t>(i)];
  if (rec.count > 1) {
    --rec.count;
    return false;
  }
  inside.erase_fast(static_cast<size_t>(i));  // the last element moves into the freed place
  return true;
}

int32_t uobject_zone::is_in_zone(const gtl::weak_ptr<uobject>& entity) const {
  const int32_t i = find(entity);
  return i < 0 ? 0 : inside[static_cast<size_t>(i)].count;
}

int32_t uobject_zone::is_last_in_zone(const gtl::weak_ptr<uobject>& entity) const {
  if (inside.empty() || !entity.get() || inside.back().entity.get() != entity.get()) return 0;
  return inside.back().count;
}

u_vector16<gtl::weak_ptr<uobject>> uobject_zone::live_inside() const {
  u_vector16<gtl::weak_ptr<uobject>> out;
  for (const inside_rec& rec : inside)
    if (rec.count > 0 && !rec.entity.expired()) out.push_back(rec.entity);
  return out;
}

void uobject_zone::on_trigger(const hit_trigger& event) {
  const gtl::intrusive_ptr<uobject> other = event.other.lock();
  // Events of entities that are gone, and of static objects, which never count as inside.
  if (!other || other->dcast_uobject_static()) return;
  if (event.kind == hit_trigger::entered) {
    if (!on_trigger_in(event.other)) return;
    script_proxy.process_redo(event.other);
    const filter_list listeners = filters;  // listeners may change the list
    for (vs::itrigger_zone* f : listeners) f->on_enter(event.other, this);
    if (type_mask != 0 && g_level) g_level->process_triggers_enter(event.other, this);
  } else if (event.kind == hit_trigger::left) {
    if (!on_trigger_out(event.other)) return;
    script_proxy.process_undo(event.other);
    const filter_list listeners = filters;
    for (vs::itrigger_zone* f : listeners) f->on_leave(event.other, this);
    if (type_mask != 0 && g_level) g_level->process_triggers_leave(event.other, this);
  }
}

// ---- listeners ----

void uobject_zone::on_filter_register(vs::itrigger_zone* filter) {
  if (!filter) return;
  const bool check = filter->check_leave_on_activate();
  bool passed = false;
  // Listeners may change the inside list through the script they run: walk a copy.
  const u_vector16<inside_rec> members = inside;
  for (const inside_rec& rec : members) {
    filter->on_enter(rec.entity, this);
    if (check && filter->filter(rec.entity, 0)) passed = true;
  }
  // A trigger waiting for its target to leave fires at once when the target is not inside.
  if (check && !passed) filter->on_leave(filter->target_object(), this);
}

void uobject_zone::link_filter(vs::itrigger_zone* filter, bool active) {
  if (!filter) return;
  filters.push_back(filter);
  if (active) on_filter_register(filter);
}

void uobject_zone::unlink_filter(vs::itrigger_zone* filter) {
  for (size_t i = filters.size(); i-- > 0;)
    if (filters[i] == filter) filters.erase(i);
}

void uobject_zone::change_type(uint64_t mask) {
  const uint64_t old_mask = type_mask;
  const u_vector16<inside_rec> members = inside;
  if (g_level && old_mask != 0)
    for (const inside_rec& rec : members)
      if (rec.count != 0) g_level->process_triggers_leave(rec.entity, this);
  type_mask = mask;
  if (g_level && mask != 0)
    for (const inside_rec& rec : members)
      if (rec.count != 0) g_level->process_triggers_enter(rec.entity, this);
  if (!g_level) return;
  if (old_mask != 0 && mask == 0)
    g_level->unregister_zone(this);
  else if (old_mask == 0 && mask != 0)
    g_level->register_zone(this);
}

// ---- script actions ----

void uobject_zone::forward(const vs::action* act) {
  const u_vector16<gtl::weak_ptr<uobject>> members = live_inside();
  script_proxy.vs_execute(std::span<const gtl::weak_ptr<uobject>>(members.data(), members.size()), act);
}

void uobject_zone::undo(const vs::action* act) {
  const u_vector16<gtl::weak_ptr<uobject>> members = live_inside();
  script_proxy.undo_all(std::span<const gtl::weak_ptr<uobject>>(members.data(), members.size()), act);
}

void uobject_zone::vs_cull_distance(const vs::iaction_cull_distance* block) { forward(block); }

// The action carries its own callbacks when it runs on each entity inside.
void uobject_zone::vs_play_sound(const vs::iaction_play_sound* block, const serializable_callback& begin,
                                 const serializable_callback& end) {
  (void)begin, (void)end;
  forward(block);
}

void uobject_zone::vs_stop_sound(const vs::iaction_play_sound* block) { undo(block); }

void uobject_zone::vs_play_motion(const vs::iaction_play_motion* block, const serializable_callback& end,
                                  const serializable_callback& other) {
  forward(block);
  if (self_motions) uobject_restrictor::vs_play_motion(block, end, other);
}

void uobject_zone::vs_play_motion_detach(const vs::iaction_play_motion* block) {
  undo(block);
  if (self_motions) uobject_restrictor::vs_play_motion_detach(block);
}

void uobject_zone::vs_unlink(const serializable_callback& callback) {
  for (const gtl::weak_ptr<uobject>& e : live_inside())
    if (const gtl::intrusive_ptr<uobject> live = e.lock()) live->vs_unlink(callback);
}

void uobject_zone::vs_unlink(const vs::action* block) { script_proxy.pop_undo(block); }

void uobject_zone::vs_unlink_sound(const vs::iaction_play_sound* block) {
  for (const gtl::weak_ptr<uobject>& e : live_inside())
    if (const gtl::intrusive_ptr<uobject> live = e.lock()) live->vs_unlink_sound(block);
}

void uobject_zone::vs_play_particles(const vs::iaction_play_particles* block, const vs::iaction_play_particles_ex* ex,
                                     const serializable_callback& callback) {
  (void)ex, (void)callback;
  forward(block);
}

// The entity's light switch carries no action to record: it reaches the entities inside now only.
void uobject_zone::vs_turn_light(bool on) {
  for (const gtl::weak_ptr<uobject>& e : live_inside())
    if (const gtl::intrusive_ptr<uobject> live = e.lock()) live->vs_turn_light(on);
}

void uobject_zone::vs_net_prop(const vs::action* block, unsigned id, unsigned bit, int value, const str_shared& name,
                               int change) {
  (void)id, (void)bit, (void)value, (void)name, (void)change;
  forward(block);
}

void uobject_zone::vs_scheduler_reg(const vs::iaction_scheduler_register* block) { forward(block); }
