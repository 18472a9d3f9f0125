// The lock of a cover and the locker that holds one for an entity.
//
// Every read and write of a cover's lock state (holder, lock count, next-lock time) happens under global_cover_lock,
// so that searches on several threads and the lockers they fill see one order of events.
#include <cstdint>

#include "dErazud/cover/u_cover_manager.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/object/uobject.h"

namespace ucover {

namespace {

uint32_t now_ms() { return engine.timing.game_time_ms; }

uint32_t saturating_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

constexpr uint32_t renew_ms = 1000;
constexpr uint32_t max_lock_count = 0xFF;

// True when `who` names the recorded holder (both refer to one entity, live or not).
bool same_holder(const gtl::weak_ptr<uobject>& holder, const gtl::weak_ptr<uobject>& who) {
  return holder.shared_part() != nullptr && holder == who;
}

}  // namespace

bool cover::can_be_locked(const gtl::weak_ptr<uobject>& who) {
  threading::owner_lock_guard guard(global_cover_lock);
  if (same_holder(holder, who) && !holder.expired()) return true;
  const uint32_t now = now_ms();
  if (!holder.shared_part()) return now >= next_lock;
  if (holder.expired()) {
    holder.reset();
    next_lock = 0;
    lock_count = 0;
    return now >= next_lock;
  }
  if (now < next_lock) return false;
  next_lock = saturating_add(now, renew_ms);  // a live holder keeps the cover a while longer
  return false;
}

bool cover::try_lock(const gtl::weak_ptr<uobject>& who, const char* reason) {
  (void)reason;
  threading::owner_lock_guard guard(global_cover_lock);
  if (holder.shared_part() && holder.expired()) {
    holder.reset();
    lock_count = 0;
  }
  if (holder.shared_part() && !(holder == who)) return false;
  if (holder.shared_part() && lock_count > 0) {
    if (lock_count < max_lock_count) lock_count = lock_count + 1;
  } else {
    lock_count = 1;
  }
  holder = who;
  const uint32_t now = now_ms();
  if (now >= next_lock) next_lock = saturating_add(now, renew_ms);
  return true;
}

bool cover::unlock(const gtl::weak_ptr<uobject>& who, uint32_t delay, const char* reason) {
  (void)reason;
  threading::owner_lock_guard guard(global_cover_lock);
  if (!same_holder(holder, who)) return false;
  if (lock_count > 0) lock_count = lock_count - 1;
  if (lock_count == 0 || who.expired()) {
    holder.reset();
    lock_count = 0;
    next_lock = saturating_add(now_ms(), delay);
  }
  return true;
}

gtl::weak_ptr<uobject> cover::owner() {
  threading::owner_lock_guard guard(global_cover_lock);
  if (holder.shared_part() && holder.expired()) {
    holder.reset();
    lock_count = 0;
  }
  return holder;
}

bool cover_locker::lock(const gtl::weak_ptr<::ucover::cover>& what, const gtl::weak_ptr<uobject>& who,
                        uint32_t delay, int take) {
  if (cover.shared_part() && cover == what && owner == who) return true;
  if (!cover.expired() && !owner.expired()) return false;  // unlock first
  if (take) {
    const auto target = what.lock();
    if (!target || !target->can_be_locked(who) || !target->try_lock(who)) return false;
  }
  cover = what;
  owner = who;
  reuse_delay = static_cast<uint16_t>(delay);
  realloc = take != 0;
  return true;
}

void cover_locker::unlock(uint32_t delay) {
  const auto held = cover.lock();
  if (!held) return;
  if (realloc) held->unlock(owner, delay);
  cover.reset();
  owner.reset();
  realloc = 0;
}

bool cover_locker::swap(const ::ucover::cover* other) {
  const auto held = cover.lock();
  // An empty locker has no holder to carry over: it stays empty.
  if (!held) return false;
  const gtl::weak_ptr<uobject> who = held->owner();
  const uint16_t delay = reuse_delay;
  unlock(0);
  if (!other) return false;
  return lock(gtl::weak_ptr<::ucover::cover>(const_cast<::ucover::cover*>(other)), who, delay, 1);
}

void cover_locker::load_active(u_archive& a, uint16_t version) {
  (void)version;
  uint16_t cover_id = 0xFFFF, owner_id = 0xFFFF, delay = 0;
  bool held = false;
  a.r_u16(0, "_cover", cover_id);
  a.r_u16(0, "_owner", owner_id);
  a.r_u16(0, "_reuse_delay", delay);
  a.r_bool(0, "_realloc", held);
  cover = cover_id != 0xFFFF ? gtl::weak_ptr<::ucover::cover>(ucover_manager.cover_at(cover_id))
                             : gtl::weak_ptr<::ucover::cover>();
  owner = owner_id != 0xFFFF ? a_find_entity(owner_id) : gtl::weak_ptr<uobject>();
  reuse_delay = delay;
  realloc = held ? 1 : 0;
}

void cover_locker::save_active(u_archive& a) const {
  const auto held = cover.lock();
  const auto who = owner.lock();
  uint16_t cover_id = held ? held->cover_id : 0xFFFF;
  uint16_t owner_id = who ? who->id() : 0xFFFF;
  uint16_t delay = reuse_delay;
  bool locked = realloc != 0;
  // An owner left out of quick saves (and not made as a copy) is not in the save: neither is what it holds.
  if (who && who->props_test(uobject::props_disable_qsave) && !who->props_test(uobject::props_copy)) {
    cover_id = owner_id = 0xFFFF;
    delay = 0;
    locked = false;
  }
  a.w_u16(0, "_cover", cover_id);
  a.w_u16(0, "_owner", owner_id);
  a.w_u16(0, "_reuse_delay", delay);
  a.w_bool(0, "_realloc", locked);
}

}  // namespace ucover
