// Entity motions: name resolution through substitutions, motion sets and collections; starting and fading motions on
// the blend-list control; the root mover of a motion that moves the entity; the control holders; the linear velocity.
#include "dErazud/object/uobject_motion.h"

#include <cmath>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/object/root_mover.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/log/log.h"
#include "uCore/random/urandom.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

constexpr uint16_t none = 0xFFFF;

bool is_empty_name(const str_shared& name) { return name.size() == 0; }

// Every pair of neighbouring weights within 1e-5: the collection is chosen from evenly.
bool even_weights(const u_vector16<uskeleton::collection_item>& items) {
  for (uint32_t i = 1; i < items.size(); ++i)
    if (std::fabs(items[i].weight - items[i - 1].weight) >= 1e-5f) return false;
  return true;
}

// An even choice that avoids the items marked in `used` for this round. The mask is shared by every collection that
// plays on the skeleton and may be stepped by another worker at the same time, so the whole update is one
// compare-and-swap over the word; the drawn index is kept across retries.
uint32_t even_choice(uint32_t count, std::atomic<uint32_t>* used) {
  uint32_t index = urandom::game.draw_atomic() % count;
  if (!used) return index;
  const uint32_t round = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
  uint32_t seen = used->load(std::memory_order_relaxed);
  uint32_t pick, next;
  do {
    uint32_t mask = seen;
    if ((mask & round) == round) mask &= ~round;  // every item had its turn: a new round
    pick = index;
    // Items past the 32nd have no bit and never count as used.
    while (pick < 32 && ((mask >> pick) & 1)) pick = pick + 1 == count ? 0 : pick + 1;
    next = mask;
    if (pick < 32) {
      next |= 1u << pick;
      if ((next & round) == round) next = (next & ~round) | (1u << pick);  // the round is over; keep the last pick
    }
  } while (!used->compare_exchange_weak(seen, next, std::memory_order_relaxed));
  return pick;
}

// One pass through the weighted items: each next item replaces the choice with a probability of its share of the
// running sum; an empty choice is replaced without a draw.
uint32_t weighted_choice(const u_vector16<uskeleton::collection_item>& items) {
  float sum = items[0].weight;
  uint32_t chosen = 0;
  for (uint32_t i = 1; i < items.size(); ++i) {
    sum += items[i].weight;
    if (is_empty_name(items[chosen].name)) {
      chosen = i;
      continue;
    }
    const uint32_t r = urandom::game.draw_atomic();
    if (items[i].weight >= static_cast<float>(r) * sum / 32767.f) chosen = i;
  }
  return chosen;
}

uskeleton::motion_id resolve_collection(const uskeleton::skeleton_value& def, const str_shared& name,
                                        std::atomic<uint32_t>* used, uint32_t depth) {
  // Content may name a collection from itself, directly or around a loop: such a chain resolves to nothing.
  if (depth >= uskeleton::skeleton_value::collection_depth) {
    log_printf("! motion collection '%s' of skeleton '%s' leads to itself\n", name.c_str() ? name.c_str() : "",
               def.name.c_str() ? def.name.c_str() : "");
    return none;
  }
  const uskeleton::motion_collection* coll = def.find_collection(name);
  if (!coll || coll->items.empty()) return none;
  const auto& items = coll->items;
  if (items.size() == 1) {
    const uskeleton::motion_id id = def.find_motion_id(items[0].name);
    return id != none ? id : resolve_collection(def, items[0].name, nullptr, depth + 1);
  }
  const uint32_t chosen = even_weights(items) ? even_choice(items.size(), used) : weighted_choice(items);
  const str_shared& pick = items[chosen].name;
  const uskeleton::motion_id id = def.find_motion_id(pick);
  return id != none ? id : resolve_collection(def, pick, nullptr, depth + 1);
}

// The clip of an entry, loading it when it was not prefetched; `id` becomes the id of the entry that holds the clip.
const uskeleton::motion* clip_of(const uskeleton::skeleton_value& def, uskeleton::motion_id& id) {
  uint16_t local = 0;
  uskeleton::motion_set* set = def.set_of(id, local);
  if (!set) return nullptr;
  if (const uskeleton::motion* clip = set->loaded_motion(local)) return clip;
  // The same name may be listed twice in a set; another loaded entry of it serves as well.
  const uint16_t other = set->find(set->motions[local]);
  if (other != none && other != local && other < set->count()) {
    if (const uskeleton::motion* clip = set->loaded_motion(other)) {
      id = static_cast<uskeleton::motion_id>(id - local + other);
      return clip;
    }
  }
  if (g_skeleton) g_skeleton->load_unexpected_motion(set, local, &def, 0);
  return set->loaded_motion(local);
}

animated_control* animated_of(const uobject& entity) {
  const uskeleton::skeleton* skel = entity.skeleton();
  return skel ? skel->is_animated() : nullptr;
}

void wake(uobject& entity) { entity.props_set(uobject::props_sleep_mask, false); }

// Makes the mover of a motion that moves the entity and hands the control the motion's ideal move.
void start_mover(uobject& entity, const uskeleton::motion& clip, const uobject::play_motion_params& params) {
  const uint8_t mode = (clip.flags & uskeleton::motion::f_root_motion) ? u_object_root_mover::rm_root
                                                                         : u_object_root_mover::rm_posrot;
  entity.create_rootmover(mode, (clip.flags & uskeleton::motion::f_world) ? 1 : 0, 0);
  entity.set_ideal_params(params);
  entity.update_once();
  wake(entity);
}

}  // namespace

// ---- the skeleton data the motion layer reads ----

const uskeleton::motion* uskeleton::motion_set::loaded_motion(uint32_t index) const {
  if (index >= loaded.size()) return nullptr;
  return std::atomic_ref<const motion* const>(loaded[index]).load(std::memory_order_acquire);
}

void uskeleton::motion_set::set_loaded(uint32_t index, const motion* clip) {
  while (loaded.size() < motions.size()) loaded.push_back(nullptr);
  if (index < loaded.size()) std::atomic_ref<const motion*>(loaded[index]).store(clip, std::memory_order_release);
}

uint16_t uskeleton::motion_set::find(const str_shared& name) const {
  const name_id_rec* found = uskeleton::find_by_handle(by_name, name);
  return found ? found->id : none;
}

const uskeleton::motion_substitution* uskeleton::find_substitution(const substitution_list& list,
                                                                   const str_shared& name) {
  for (const motion_substitution& s : list)
    if (s.name == name) return &s;
  return nullptr;
}

uskeleton::motion_id uskeleton::skeleton_value::find_motion_id(const str_shared& name) const {
  if (is_empty_name(name)) return none;
  uint32_t before = 0;
  for (const motion_set& set : motion_sets) {
    const uint16_t local = set.find(name);
    if (local != none) return before + local < none ? static_cast<motion_id>(before + local) : none;
    before += set.count();
  }
  return none;
}

uskeleton::motion_id uskeleton::skeleton_value::motion_id_coll(const str_shared& name,
                                                               std::atomic<uint32_t>* used) const {
  return resolve_collection(*this, name, used, 0);
}

uskeleton::motion_id uskeleton::skeleton_value::motion_id_by_name(const str_shared& name,
                                                                  std::atomic<uint32_t>* used) const {
  if (is_empty_name(name)) return none;
  const motion_id id = find_motion_id(name);
  return id != none ? id : motion_id_coll(name, used);
}

const uskeleton::motion_collection* uskeleton::skeleton_value::find_collection(const str_shared& name) const {
  if (is_empty_name(name)) return nullptr;
  for (const auto& table : collections)
    if (const motion_collection* found = uskeleton::find_by_handle(table, name)) return found;
  return nullptr;
}

uskeleton::motion_set* uskeleton::skeleton_value::set_of(motion_id id, uint16_t& local) const {
  if (id == none) return nullptr;
  uint32_t rest = id;
  for (motion_set& set : motion_sets) {
    if (rest < set.count()) {
      local = static_cast<uint16_t>(rest);
      return &set;
    }
    rest -= set.count();
  }
  return nullptr;
}

uint16_t uskeleton::skeleton_value::part_index(const str_shared& part) const {
  if (is_empty_name(part)) return 0;
  for (uint32_t i = 0; i < parts.size() && i < none; ++i)
    if (parts[i].name == part) return static_cast<uint16_t>(i);
  return 0;
}

bool uskeleton::skeleton_value::part_has_root(uint16_t part) const {
  if (part >= parts.size()) return true;
  const auto& mask = parts[part].mask;
  return root_bone < mask.size() && mask[root_bone] != 0;
}

// ---- requests ----

uobject::play_motion_data::play_motion_data(const play_motion_info& info, bool f)
    : motion(info.motion), bone_part(info.bone_part) {
  const uint32_t w0 = info.words[0], w1 = info.words[1];
  blend = static_cast<float>(static_cast<double>(w0 & play_motion_info::blend_bits) * 10.0 / 127.0);
  const uint32_t q = (w0 >> play_motion_info::speed_shift) & play_motion_info::speed_bits;
  speed = q == 0 ? -1.f : static_cast<float>(static_cast<double>(q) * 500.0 / 1048575.0);
  start_frame = static_cast<uint16_t>(w1 & play_motion_info::start_frame_bits);
  loop = static_cast<uint8_t>((w1 >> play_motion_info::loop_shift) & 3);
  flag = f ? 1 : 0;
  frozen = static_cast<uint8_t>((w1 >> play_motion_info::frozen_bit) & 1);
  option_a = static_cast<uint8_t>((w1 >> play_motion_info::option_a_bit) & 1);
  option_b = static_cast<uint8_t>((w1 >> play_motion_info::option_b_bit) & 1);
}

void uobject::play_motion_mi::save(u_archive& archive) const {
  // Saved byte: bits 0-2 = flags 1-3, 3 = flag 5, 4 = flag 6, 5 = flag 0, 6 = flag 7, 7 = flag 8.
  static constexpr uint8_t from[8] = {1, 2, 3, 5, 6, 0, 7, 8};
  bool8_item first[8];
  for (int i = 0; i < 8; ++i) first[i].value = (flags >> from[i]) & 1;
  archive.w_bool8(0, first, 8);
  bool8_item second[1];
  second[0].value = (flags >> 9) & 1;
  archive.w_bool8(0, second, 1);
  archive.w_fp32(0, "p2p_offset", p2p_offset);
}

void uobject::play_motion_mi::load(u_archive& archive) {
  static constexpr uint8_t to[8] = {1, 2, 3, 5, 6, 0, 7, 8};
  uint8_t first = 0, second = 0;
  archive.r_bool8(0, "flags0", first);
  archive.r_bool8(0, "flags1", second);
  archive.r_fp32(0, "p2p_offset", p2p_offset);
  uint16_t f = flags & 0xFC10;  // bit 4 is run-time only; bits 10-15 are not saved
  for (int i = 0; i < 8; ++i)
    if ((first >> i) & 1) f = static_cast<uint16_t>(f | (1u << to[i]));
  if (second & 1) f |= 1u << 9;
  flags = f;
}

// ---- playing and fading ----

bool uobject::motion_moves_entity(const uskeleton::motion* motion) const {
  if (!motion) return false;
  if (motion->flags & uskeleton::motion::f_root_motion) return true;
  return (motion->flags & uskeleton::motion::f_xform) && can_play_xform_motions() != 0;
}

uskeleton::blend* uobject::play_motion(const play_motion_data& data, const play_motion_params& params) {
  uskeleton::skeleton* skel = skeleton();
  const uskeleton::model_value* value = skel ? skel->value() : nullptr;
  if (!value || value->motion_count == 0 || !value->skeleton || is_empty_name(data.motion)) return nullptr;
  const uskeleton::skeleton_value& def = *value->skeleton;

  str_shared name = data.motion;
  const uskeleton::motion_substitution* own = uskeleton::find_substitution(skel->substitutions, name);
  if (own && !is_empty_name(own->replacement)) {
    name = own->replacement;
  } else if (const uskeleton::motion_substitution* model_sub = uskeleton::find_substitution(value->substitutions,
                                                                                            name)) {
    if (is_empty_name(model_sub->replacement)) return nullptr;  // the model forbids the motion
    name = model_sub->replacement;
  }

  const uskeleton::motion_id id = def.motion_id_by_name(name, &skel->used_items);
  if (id == none) return nullptr;
  return play_motion_ex(id, def.part_index(data.bone_part), data.blend, data.start_frame,
                        static_cast<vs::eforce_looped>(data.loop), params, 0, data.frozen);
}

uskeleton::blend* uobject::play_motion_ex(uskeleton::motion_id id, uint16_t part, float blend, uint16_t start_frame,
                                          vs::eforce_looped loop, const play_motion_params& params, int keep_mover,
                                          int frozen, const char*) {
  uskeleton::skeleton* skel = skeleton();
  const uskeleton::skeleton_value* def = skel ? skel->definition() : nullptr;
  if (id == none || !def || def->motion_sets.empty()) return nullptr;
  const uskeleton::motion* clip = clip_of(*def, id);
  if (!clip) return nullptr;

  // A part without the root bone leaves the entity where the mover puts it.
  const bool partial = part != none && !def->part_has_root(part);
  const bool moves = !partial && motion_moves_entity(clip);
  // The mover belongs to the latest whole-body motion that moves the entity.
  if (!keep_mover && moves && root_mover) delete_rootmover();

  animated_control* control = skel->is_animated();
  if (!control || !control->can_play_motion()) return nullptr;
  uskeleton::blend* record = control->play_motion(1, part, id, params.on_end, nullptr, 1.f, blend, blend);
  if (!record) return nullptr;

  if (loop == vs::fl_looped) record->flags |= uskeleton::blend::f_looped;
  if (loop == vs::fl_not_looped) record->flags &= static_cast<uint8_t>(~uskeleton::blend::f_looped);
  record->current_time = start_frame * uskeleton::motion::frame_seconds;
  if (frozen) record->rate = 0.f;

  if (partial || root_mover) return record;
  if (moves) start_mover(*this, *clip, params);
  return record;
}

void uobject::fade_motion(const str_shared& motion, const str_shared& part) {
  uskeleton::skeleton* skel = skeleton();
  const uskeleton::skeleton_value* def = skel ? skel->definition() : nullptr;
  if (!def || !skel->is_animated()) return;
  const uskeleton::motion_id id = def->motion_id_by_name(motion, &skel->used_items);
  if (id == none) return;
  fade_motion_ex(id, def->part_index(part));
}

void uobject::fade_motion_ex(uskeleton::motion_id id, uint16_t part) {
  uskeleton::skeleton* skel = skeleton();
  const uskeleton::skeleton_value* def = skel ? skel->definition() : nullptr;
  animated_control* control = skel ? skel->is_animated() : nullptr;
  if (!def || !control) return;
  const uskeleton::motion* clip = clip_of(*def, id);
  if (!clip) return;
  control->fade_motion(1, part, 1001.f, 0, clip->flags & uskeleton::motion::f_fade);
  if (part != none && !def->part_has_root(part)) return;
  delete_rootmover(clip);
}

// ---- root mover and ideal move ----

void uobject::create_rootmover(const uskeleton::motion* motion, const play_motion_params& params) {
  if (root_mover || !motion_moves_entity(motion)) return;
  start_mover(*this, *motion, params);
}

void uobject::create_rootmover(uint8_t mode, int world, int keep_ideal) {
  root_mover = new u_object_root_mover(gtl::weak_ptr<uobject>(this),
                                       static_cast<u_object_root_mover::rm_mode>(mode), world != 0);
  if (!keep_ideal && mode != u_object_root_mover::rm_interp) clear_ideal_params();
}

void uobject::set_ideal_params(const play_motion_params& params) {
  if (params.target.empty()) return;
  animated_control* control = animated_of(*this);
  if (!control) return;
  // Flag bit 3 set: the move has no direction of its own; else the target gives it.
  const uskeleton::variant_t<6u> direction = (params.mi.flags & 0x8) ? uskeleton::variant_t<6u>{} : params.target;
  control->move_ideal_params(params.target, direction, make_move_ideal(params.mi));
}

void uobject::clear_ideal_params() {
  if (animated_control* control = animated_of(*this)) control->clear_ideal_params();
}

uskeleton::variant_t<6u> uobject::make_move_ideal(const play_motion_mi& mi) const {
  // The full weight 4095 in the upper 12 bits, the kind in the lower 4.
  const uint16_t first = static_cast<uint16_t>(0xFFF0u | ((mi.flags >> 1) & 0xF));
  const uint16_t second = static_cast<uint16_t>((mi.flags >> 7) & 0x7);
  return uskeleton::variant_t<6u>::u16_attp(first, second, mi.attp);
}

// ---- queries and hooks ----

str_shared uobject::voice() const {
  const uskeleton::skeleton* skel = skeleton();
  return skel ? skel->voice() : str_shared();
}

void uobject::on_animation_awake() { update_once(); }

_vec3<float> uobject::lin_vel() const {
  if (root_mover) return {root_mover->velocity.x, root_mover->velocity.y, root_mover->velocity.z};
  const gtl::intrusive_ptr<uobject> up = parent().lock();
  // A child on its parent's root without an attachment mode moves with the parent.
  if (up && attach_index == 0xFFFF && attach_mode == 0 && attach_flag == 0) return up->lin_vel();
  if (saved_radius < 1.7014117e38f) {
    const int32_t d = static_cast<int32_t>(engine.timing.game_time_ms - saved_time);
    if (d > 0) {
      const _vec3<float> c = center();
      const float k = 1000.f / static_cast<float>(d);
      return {(c.x - saved_center.x) * k, (c.y - saved_center.y) * k, (c.z - saved_center.z) * k};
    }
  }
  if (up) return up->lin_vel();
  return v3f_zero;
}

// ---- holders ----

void animated_holder::create_animated(const riduraz::model* model) {
  if (m_player || !model) return;
  const uskeleton::skeleton* skel = model->skeleton();
  animated_control* control = skel ? skel->is_animated() : nullptr;
  if (control) m_player = control->try_skeleton_adv();
}

void animated_holder::destroy_animated() {
  if (!m_player) return;
  m_player->blend_fade(0xFFFFFFFFu, 3.4028235e37f, false);
  m_player = nullptr;
}

void scripted_holder::create_scripted(const riduraz::model* model) {
  if (m_control || !model) return;
  const uskeleton::skeleton* skel = model->skeleton();
  if (skel) m_control = skel->is_scripted();
}

void scripted_holder::destroy_scripted(const riduraz::model*) {
  if (!m_control) return;
  m_control->stop();
  m_control = nullptr;
}
