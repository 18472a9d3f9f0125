// Covers, groups and links: their records and their save-game state. (The lock operations live with the lockers.)
#include "dErazud/cover/cover.h"

#include <algorithm>
#include <cmath>

#include "dErazud/cover/u_cover_manager.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"

threading::owner_lock global_cover_lock;

gtl::weak_ptr<ucover::cover> ucover_link_base::link(uint16_t id, const void*) {
  ucover::cover* found = ucover_manager.cover_at(id);
  return found ? gtl::weak_ptr<ucover::cover>(found) : gtl::weak_ptr<ucover::cover>();
}

uint16_t ucover_link_base::object_id(const ucover::cover* cover) { return cover->cover_id; }

namespace ucover {

namespace {

// The radius range of the stored byte and of the 6-bit field.
constexpr float radius_range = 100.0f;
constexpr float radius_steps = 63.0f;

// An owner that quick saves leave out (and that is not a copy) is not written.
bool left_out_of_saves(const uobject* who) {
  const uint64_t props = who->props.load(std::memory_order_relaxed);
  return (props & uobject::props_disable_qsave) && !(props & uobject::props_copy);
}

}  // namespace

cover::cover() = default;
cover::~cover() = default;

void cover::load_dynamic(u_archive& a, uint16_t id, eload_mode mode) {
  (void)id;
  (void)mode;
  a.r_vec3f(0, "position", position);
  a.r_s32(0, "ground_cell", ground_cell);
  a.r_s32(0, "conn_reg", conn_reg);
  a.r_u32(0, "dist_in_dir", dist_in_dir);
  a.r_u16(0, "cover_id", cover_id);
  ucover_manager.id_check(cover_id);  // registers the id; the stored id stays the cover's
  uint16_t g = no_group;
  a.r_u16(0, "group0", g);
  group0 = g & 0x1FFu;
  g = no_group;
  a.r_u16(0, "group1", g);
  group1 = g & 0x1FFu;
  bool group_names = false;
  a.r_bool(0, "group_names", group_names);
  a.r_u16(0, "pe_index", pe_index);
  a.r_u16(0, "direction", direction);
  uint8_t type = no_cover_type;
  a.r_u8(0, "cover_type_id", type);
  cover_type_id = type;
  uint16_t actions = 0;
  a.r_flags16(0, "allowed_actions", actions);
  allowed_actions = actions & 0x7FFu;
  float r = 0.0f;
  a.r_fp32_q8(0, "radius", r, radius_range);
  radius = static_cast<uint32_t>(std::lround(std::min(r, 99.999f) * radius_steps / radius_range)) & 0x3Fu;
}

void cover::save_dynamic(u_archive& a, int mode) const {
  (void)mode;
  a.w_vec3f(0, "position", position);
  a.w_s32(0, "ground_cell", ground_cell);
  a.w_s32(0, "conn_reg", conn_reg);
  a.w_u32(0, "dist_in_dir", dist_in_dir);
  a.w_u16(0, "cover_id", cover_id);
  a.w_u16(0, "group0", static_cast<uint16_t>(group0));
  a.w_u16(0, "group1", static_cast<uint16_t>(group1));
  a.w_bool(0, "group_names", false);
  a.w_u16(0, "pe_index", pe_index);
  a.w_u16(0, "direction", direction);
  a.w_u8(0, "cover_type_id", static_cast<uint8_t>(cover_type_id));
  a.w_flags16(0, "allowed_actions", allowed_actions);
  a.w_fp32_q8(0, "radius", std::min(radius_m(), radius_range), radius_range);
}

void cover::unload_dynamic() { ucover_manager.id_free(cover_id); }

void cover::load_active(u_archive& a, uint16_t version) {
  (void)version;
  uint16_t who = no_cover_id;
  int64_t next = 0;
  uint8_t count = 0;
  a.r_u16(0, "_owner", who);
  a.r_s64(0, "_next_lock", next);
  a.r_u8(0, "_lock_count", count);
  holder = who == 0xFFFF ? gtl::weak_ptr<uobject>() : a_find_entity(who);
  if (!holder.get()) {
    holder = gtl::weak_ptr<uobject>();
    next_lock = 0;
    lock_count = 0;
    return;
  }
  next_lock = next < 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(next, 0xFFFFFFFF));
  lock_count = count & 0x1Fu;
}

void cover::save_active(u_archive& a) const {
  const gtl::intrusive_ptr<uobject> who = holder.lock();
  if (!who || left_out_of_saves(who.get())) {
    a.w_u16(0, "_owner", 0xFFFF);
    a.w_s64(0, "_next_lock", who ? 0 : static_cast<int64_t>(next_lock));
    a.w_u8(0, "_lock_count", who ? 0 : lock_count);
    return;
  }
  a.w_u16(0, "_owner", static_cast<uint16_t>(who->props.load(std::memory_order_relaxed) & uobject::props_id_mask));
  a.w_s64(0, "_next_lock", static_cast<int64_t>(next_lock));
  a.w_u8(0, "_lock_count", lock_count);
}

str_shared cover::debug_name(int) const {
  for (const manager::named_id& named : ucover_manager.named_ids)
    if (named.id == cover_id) return named.name;
  return str_shared("");
}

void swap(cover& a, cover& b) {
  if (&a == &b) return;
  if (a.has_shared_part()) a.release_shared_parts_cold();
  if (b.has_shared_part()) b.release_shared_parts_cold();
  std::swap(a.holder, b.holder);
  std::swap(a.position, b.position);
  std::swap(a.ground_cell, b.ground_cell);
  std::swap(a.conn_reg, b.conn_reg);
  std::swap(a.dist_in_dir, b.dist_in_dir);
  std::swap(a.next_lock, b.next_lock);
  const uint32_t g0 = a.group0, g1 = a.group1, r = a.radius, t = a.cover_type_id;
  a.group0 = b.group0;
  a.group1 = b.group1;
  a.radius = b.radius;
  a.cover_type_id = b.cover_type_id;
  b.group0 = g0;
  b.group1 = g1;
  b.radius = r;
  b.cover_type_id = t;
  std::swap(a.cover_id, b.cover_id);
  std::swap(a.pe_index, b.pe_index);
  std::swap(a.direction, b.direction);
  std::swap(a.allowed_actions, b.allowed_actions);
  std::swap(a.lock_count, b.lock_count);
}

// ---- groups ----

void group::load_dynamic(u_archive& a, uint16_t id, int flag) {
  (void)id;
  (void)flag;
  a.r_stringz(0, "name", name, str_shared::st_string);
}

void group::save_dynamic(u_archive& a, int mode) const {
  (void)mode;
  a.w_stringz(0, "name", name);
}

// ---- links ----

namespace {

void read_link_end(u_archive& a, const char* key, ucover_link& end) {
  uint16_t id = no_cover_id;
  a.r_cover_link(0, key, id);
  end = ucover_link(id);
}

// The end's cover id, 0xFFFF when it does not resolve.
uint16_t link_end_id(const ucover_link& end) {
  const cover* target = end.object();
  return target ? target->cover_id : no_cover_id;
}

}  // namespace

void link::load_dynamic(u_archive& a, uint16_t id, eload_mode mode) {
  (void)id;
  (void)mode;
  read_link_end(a, "from", from);
  read_link_end(a, "to", to);
  a.r_stringz(0, "move_action", move_action, str_shared::st_string);
  a.r_stringz(0, "move_action_add", move_action_add, str_shared::st_string);
  a.r_u32(0, "cost", cost);
  a.r_u16(0, "trans_frame", trans_frame);
  a.r_u8(0, "trans_speed", trans_speed);
  uint32_t kinds = 0;
  a.r_u32(0, "lnk_type", kinds);
  lnk_type = static_cast<uint8_t>(kinds);
  uint32_t unused_type = 0;
  uint8_t unused_state = 0;
  a.r_u32(0, "type", unused_type);
  a.r_u8(0, "anim_state", unused_state);
  a.r_u8(0, "mental_state", unused_state);
}

void link::save_dynamic(u_archive& a, int mode) const {
  (void)mode;
  a.w_cover_link(0, "from", link_end_id(from));
  a.w_cover_link(0, "to", link_end_id(to));
  a.w_stringz(0, "move_action", move_action);
  a.w_stringz(0, "move_action_add", move_action_add);
  a.w_u32(0, "cost", cost);
  a.w_u16(0, "trans_frame", trans_frame);
  a.w_u8(0, "trans_speed", trans_speed);
  a.w_u32(0, "lnk_type", lnk_type);
  a.w_u32(0, "type", 0);
  a.w_u8(0, "anim_state", 255);
  a.w_u8(0, "mental_state", 255);
}

void link::e_gen_obj_link(sz_string<512ul>& text) const { text.printf("%s", "{object:u_cover_link}"); }

void pe_link::load(u_archive& a) {
  read_link_end(a, "from", from);
  read_link_end(a, "to", to);
  a.r_u32(0, "cost", cost);
  a.r_u8(0, "anim_state", anim_state);
  a.r_u8(0, "mental_state", mental_state);
}

void pe_link::save(u_archive& a) const {
  a.w_cover_link(0, "from", link_end_id(from));
  a.w_cover_link(0, "to", link_end_id(to));
  a.w_u32(0, "cost", cost);
  a.w_u8(0, "anim_state", anim_state);
  a.w_u8(0, "mental_state", mental_state);
}

}  // namespace ucover
