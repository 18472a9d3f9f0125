// The cover searches, the manager's small lookups and the combat-pose tables.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "dErazud/cover/u_cover_manager.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject.h"
#include "uAI/interface/ground_pos.h"
#include "uCore/random/urandom.h"

namespace ucover {

const cover_token cover_tokens[] = {{"sit_left", sit_left},       {"sit_right", sit_right}, {"stand_left", stand_left},
                                    {"stand_right", stand_right}, {"up_left", up_left},     {"up_right", up_right},
                                    {"none", pose_none},          {nullptr, 0}};

namespace {

constexpr uint32_t pose_count = 6;
const _vec3<float> cover_poses[pose_count] = {{-0.8f, 1.1f, 0.7f},   {0.8f, 1.1f, 0.7f}, {-0.8f, 1.6f, 0.7f},
                                              {0.8f, 1.6f, 0.7f},    {-0.21f, 1.3f, 0.22f}, {0.41f, 1.4f, 0.f}};
const _vec3<float> cover_enter270_poses[pose_count] = {{0.f, 0.f, 0.f},      {0.f, 0.f, 0.f}, {-1.13f, 0.f, 2.74f},
                                                       {1.13f, 0.f, 2.74f}, {0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};

constexpr float lowest_rate = -FLT_MAX;

uobject* mutable_entity(const uobject* e) { return const_cast<uobject*>(e); }
cover* mutable_cover(const cover* c) { return const_cast<cover*>(c); }

// The radius of the searcher's path-finding shape; the largest float for an entity without one.
float searcher_shape_radius(const uobject& searcher) {
  const int type = searcher.pathfind_shape_type();
  if (type == -1) return FLT_MAX;
  if (!g_game) return 0.f;
  return g_game->inner_shape_type_radius(g_game->shape_type_inner_type(static_cast<uint32_t>(type)));
}

float key_of(const _vector& p) { return cover_key(p.x, p.y, p.z); }

bool inside(const _vec3<float>& at, const _vector& p, float radius_sq) {
  const float dx = at.x - p.x, dy = at.y - p.y, dz = at.z - p.z;
  return dx * dx + dy * dy + dz * dz <= radius_sq;
}

ground::pos ground_pos_of(const cover& c) {
  ground::pos g;
  g.x = static_cast<int32_t>(c.position.x * 1000.f);
  g.z = static_cast<int32_t>(c.position.z * 1000.f);
  g.cell = c.ground_cell;
  return g;
}

// Waits until the entity lock of whoever the locker will hold for is free or ours, without keeping it.
void wait_entity_lock(const gtl::weak_ptr<uobject>& owner, const uobject* searcher) {
  const auto strong = owner.lock();
  uobject* entity = strong ? strong.get() : mutable_entity(searcher);
  threading::owner_lock_guard pass(entity->owner_thread);
}

// The entity that a locker search holds the cover for: the owner when live, else the searcher.
gtl::weak_ptr<uobject> locker_owner(const gtl::weak_ptr<uobject>& owner, const uobject* searcher) {
  return owner.expired() ? gtl::weak_ptr<uobject>(mutable_entity(searcher)) : owner;
}

// The owner of the lockability test: nobody under search_no_owner.
const uobject* test_owner(const cover_search_params& params, const uobject* who) {
  return (params.flags & search_no_owner) ? nullptr : who;
}

}  // namespace

const _vec3<float>* manager::cover_offset(uint32_t pose) const {
  return pose < pose_count ? &cover_poses[pose] : nullptr;
}

const _vec3<float>* manager::cover_enter270_offset(uint32_t pose) const {
  return pose < pose_count ? &cover_enter270_poses[pose] : nullptr;
}

const char* manager::cover_name(e_combat_pose pose) const {
  return pose <= pose_none ? cover_tokens[pose].name : nullptr;
}

uint32_t manager::find_cover(int index) const {
  for (uint32_t i = 0; i < covers.size(); ++i)
    if (covers[i] && static_cast<int>(covers[i]->pe_index) == index) return i;
  return 0xFFFFFFFFu;
}

void manager::update_cover_ptrs() const {
  uint32_t spins = 0;
  for (uint32_t expected = 0; !ptr_lock.compare_exchange_weak(expected, 0xFFFFFFFFu, std::memory_order_acquire,
                                                               std::memory_order_relaxed);
       expected = 0)
    threading::spin_pause(spins);
  if (!cover_ptrs_valid.load(std::memory_order_relaxed)) {
    cover_ptrs.clear();
    cover_ptrs.reserve(covers.size());
    for (const auto& c : covers)
      if (c) cover_ptrs.push_back(cover_ptr{cover_key(c->position.x, c->position.y, c->position.z), c.get(), c->position});
    std::sort(cover_ptrs.begin(), cover_ptrs.end(),
              [](const cover_ptr& a, const cover_ptr& b) { return a.key < b.key; });
    cover_ptrs_valid.store(1, std::memory_order_release);
  }
  ptr_lock.store(0, std::memory_order_release);
}

namespace {
void ensure_ptrs(const manager& m) {
  if (!m.cover_ptrs_valid.load(std::memory_order_acquire)) m.update_cover_ptrs();
}
uint32_t first_not_below(const u_vector16<cover_ptr>& ptrs, float key) {
  return static_cast<uint32_t>(
      std::lower_bound(ptrs.begin(), ptrs.end(), key, [](const cover_ptr& e, float k) { return e.key < k; }) -
      ptrs.begin());
}
// Hands `visit` each cover within `radius` of `centre`, walking only the key window of the sorted covers that can
// hold such covers, in key order; stops when `visit` answers true.
template <class visit_fn>
void for_covers_within(const u_vector16<cover_ptr>& ptrs, const _vector& centre, float radius, visit_fn&& visit) {
  const float low = cover_key(centre.x - radius, centre.y - radius, centre.z - radius);
  const float high = cover_key(centre.x + radius, centre.y + radius, centre.z + radius);
  const float radius_sq = radius * radius;
  for (uint32_t i = first_not_below(ptrs, low); i < ptrs.size() && ptrs[i].key < high; ++i)
    if (inside(ptrs[i].position, centre, radius_sq) && visit(*ptrs[i].ptr)) return;
}
}  // namespace

const cover* manager::find_cover_ptr(const _vector& pos, uint32_t& index) const {
  ensure_ptrs(*this);
  if (cover_ptrs.empty()) return nullptr;
  uint32_t i = first_not_below(cover_ptrs, key_of(pos));
  if (i == cover_ptrs.size()) i = cover_ptrs.size() - 1;
  index = i;
  return cover_ptrs[i].ptr;
}

int manager::process_cover(const cover& candidate, const cover*& best, float& best_rate, const uobject* searcher,
                           const uobject* owner, const _vector& pos, const cover_rating& rating, float shape_radius,
                           const cover_search_params& params) const {
  // 1. type
  const cover_type* type = candidate.cover_type_id < cover_types.size() ? &cover_types[candidate.cover_type_id] : nullptr;
  if (params.cover_type_id != 0 && params.cover_type_id != candidate.cover_type_id) return 0;
  // 2. shape
  if (params.flags & search_shape_fits) {
    if (!type || type->shape == 255) return 0;
    const float radius = g_game ? g_game->inner_shape_type_radius(g_game->shape_type_inner_type(type->shape)) : 0.f;
    if (radius + 0.001f < shape_radius) return 0;
  }
  // 3. inner type
  if (params.inner_type != 0 && params.inner_type != 255 && (!type || type->type != params.inner_type)) return 0;
  // 4. lockable
  if ((params.flags & search_lockable) &&
      !mutable_cover(&candidate)->can_be_locked(gtl::weak_ptr<uobject>(mutable_entity(owner))))
    return 0;
  // 5. navigation-link target
  gtl::intrusive_ptr<cover> linked;
  if (params.pe_inner_type != 255) {
    linked = follow_pe_link(&candidate, searcher, params.pe_inner_type).lock();
    if (!linked) return 0;
  }
  // 6. direction and distance
  const float dx = candidate.position.x - pos.x, dy = candidate.position.y - pos.y, dz = candidate.position.z - pos.z;
  _vector direction{0.f, 1.f, 0.f, 0.f};
  float dist;
  if (params.flags & search_flat) {
    dist = std::sqrt(dx * dx + dz * dz);
    if (dist > 0.001f) {
      direction = _vector{dx / dist, 0.f, dz / dist, 0.f};
    } else {
      const float length_sq = dx * dx + dy * dy + dz * dz;
      if (length_sq > 1e-12f) {
        float r = 1.f / std::sqrt(length_sq);
        r = r * (1.5f - 0.5f * length_sq * r * r);  // one Newton step of the reciprocal square root
        direction = _vector{dx * r, dy * r, dz * r, 0.f};
      }
    }
  } else {
    dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A cover at the search point has no direction: it is handed "up" rather than a division by zero.
    if (dist > 1e-6f) direction = _vector{dx / dist, dy / dist, dz / dist, 0.f};
  }
  // 7. rating
  float rate = best_rate;
  int stop = 0;
  if (!rating || !rating(candidate, direction, dist, rate, stop) || !(rate > best_rate)) return 0;
  // 8. reachability
  if ((params.flags & search_accessible) && !searcher->accessible(candidate, params.flags & search_groups_only, 1))
    return 0;
  // 9. the link test of inner type 4
  if (params.inner_type == 4) {
    if (const link* l = follow_link(&candidate, searcher, 0u)) {
      const cover* target;
      {
        threading::owner_lock_guard guard(global_cover_lock);  // resolving writes the link
        target = l->to.object();
      }
      if (target) {
        const ground::pos g = ground_pos_of(*target);
        if (!searcher->accessible(g, g, 1)) return 0;
      }
    }
  }
  // 10. direction
  if (params.flags & search_direction) {
    if (candidate.ground_cell == -1 || !searcher->check_direction(ground_pos_of(candidate), 0)) return 0;
  }
  // 11. filter
  if (params.filter && !params.filter(candidate)) return 0;
  // 12. taken
  best_rate = rate;
  best = linked ? linked.get() : &candidate;
  return stop;
}

void manager::find_cover_invisible(const cover*& best, const uobject* searcher, const _vector& pos,
                                   const cover_rating& rating, const cover_search_params& params) const {
  if (!searcher) return;
  ensure_ptrs(*this);
  const float shape_radius = searcher_shape_radius(*searcher);
  best = nullptr;
  float best_rate = lowest_rate;
  for (const cover_ptr& e : cover_ptrs) {
    if (e.ptr->vs_check_vis()) continue;
    if (process_cover(*e.ptr, best, best_rate, searcher, test_owner(params, searcher), pos, rating, shape_radius,
                      params))
      return;
  }
}

void manager::find_cover_near_point(const cover*& best, const uobject* searcher, const _vector& pos, float radius,
                                    const cover_rating& rating, const cover_search_params& params) const {
  if (!searcher) return;
  ensure_ptrs(*this);
  const float shape_radius = searcher_shape_radius(*searcher);
  best = nullptr;
  float best_rate = lowest_rate;
  for_covers_within(cover_ptrs, pos, radius, [&](const cover& c) {
    return process_cover(c, best, best_rate, searcher, test_owner(params, searcher), pos, rating, shape_radius,
                         params) != 0;
  });
}

void manager::find_cover_near_point2(const cover*& best1, const cover*& best2, const uobject* searcher,
                                     const _vector& pos, float radius, const cover_rating& rating1,
                                     const cover_rating& rating2, const cover_search_params& params1,
                                     const cover_search_params& params2) const {
  if (!searcher) return;
  ensure_ptrs(*this);
  const float shape_radius = searcher_shape_radius(*searcher);
  best1 = best2 = nullptr;
  float rate1 = lowest_rate, rate2 = lowest_rate;
  bool done1 = false, done2 = false;
  const float radius_sq = radius * radius;
  auto visit = [&](const cover_ptr& e) {
    if (!inside(e.position, pos, radius_sq)) return false;
    const cover& c = *e.ptr;
    if (!done1)
      done1 = process_cover(c, best1, rate1, searcher, test_owner(params1, searcher), pos, rating1, shape_radius,
                            params1) != 0;
    if (!done2)
      done2 = process_cover(c, best2, rate2, searcher, test_owner(params2, searcher), pos, rating2, shape_radius,
                            params2) != 0;
    return done1 && done2;
  };
  const uint32_t start = first_not_below(cover_ptrs, key_of(pos) + 1.0f);
  for (uint32_t i = start; i-- > 0;)
    if (visit(cover_ptrs[i])) return;
  for (uint32_t i = start; i < cover_ptrs.size(); ++i)
    if (visit(cover_ptrs[i])) return;
}

void manager::find_cover(cover_locker& locker, const gtl::weak_ptr<uobject>& owner, const uobject* searcher,
                         const _vector& pos, const cover_rating& rating, const cover_search_params& params) const {
  if (!searcher) return;
  wait_entity_lock(owner, searcher);
  const gtl::weak_ptr<uobject> holder = locker_owner(owner, searcher);
  const auto holder_strong = holder.lock();
  const float shape_radius = searcher_shape_radius(*searcher);
  float best_rate = lowest_rate;
  for (const auto& c : covers) {
    if (!c) continue;
    const cover* best = nullptr;
    const int stop = process_cover(*c, best, best_rate, searcher, test_owner(params, holder_strong.get()), pos, rating,
                                   shape_radius, params);
    if (!best) continue;
    locker.unlock(0);
    const bool locked =
        locker.lock(gtl::weak_ptr<cover>(mutable_cover(best)), holder, 0, params.flags & search_lockable);
    if (stop && locked) return;
  }
}

void manager::find_cover_near_anchor(cover_locker& locker, const gtl::weak_ptr<uobject>& owner,
                                     const uobject* searcher, const _vector& pos, const _vector& anchor, float radius,
                                     const cover_rating& rating, const cover_search_params& params) const {
  if (!searcher) return;
  wait_entity_lock(owner, searcher);
  ensure_ptrs(*this);
  const gtl::weak_ptr<uobject> holder = locker_owner(owner, searcher);
  const auto holder_strong = holder.lock();
  const float shape_radius = searcher_shape_radius(*searcher);
  float best_rate = lowest_rate;
  for_covers_within(cover_ptrs, anchor, radius, [&](const cover& c) {
    const cover* best = nullptr;
    const int stop = process_cover(c, best, best_rate, searcher, test_owner(params, holder_strong.get()), pos, rating,
                                   shape_radius, params);
    if (!best) return false;
    locker.unlock(0);
    const bool locked =
        locker.lock(gtl::weak_ptr<cover>(mutable_cover(best)), holder, 0, params.flags & search_lockable);
    return stop && locked;
  });
}

const cover* manager::choose_cover(const uobject* entity, uint16_t group, uint8_t inner_type) const {
  if (!entity || group == no_group || covers.empty()) return nullptr;
  const gtl::weak_ptr<uobject> who(mutable_entity(entity));
  const cover* taken = nullptr;
  uint32_t candidates = 0;
  for (const auto& c : covers) {
    if (!c || c->cover_type_id >= cover_types.size() || c->group0 != group) continue;
    if (cover_types[c->cover_type_id].type != inner_type || !c->can_be_locked(who)) continue;
    // Reservoir choice: the k-th candidate replaces the choice with probability 1/k.
    if (urandom::game.draw() % ++candidates == 0) taken = c.get();
  }
  return taken;
}

void manager::covers_of_group(u_vector<cover_ptr>& out, const str_shared& group) const {
  if (!group.size()) return;
  const uint16_t id = cover_group_id(group);
  if (id == no_group) return;
  out.clear();
  for (const auto& c : covers)
    if (c && (c->group0 == id || c->group1 == id)) out.push_back(cover_ptr{0.f, c.get()});
}

uint16_t manager::cover_group_id(const str_shared& name) const {
  for (uint32_t i = 0; i < groups.size() && i < no_group; ++i)
    if (groups[i].name == name) return static_cast<uint16_t>(i);
  return no_group;
}

}  // namespace ucover
