// Link queries of the cover manager: lookups by from-cover and by pair, following a link for an entity, adding and
// removing links, ranking covers by the chains of move links between them, and the pass notification.
//
// Both lists are ordered by the from-cover's id, a from end that does not resolve coming first. The authored list is
// re-sorted lazily; the navigation list is stored in that order and only resolved. The lazy work resolves every end
// under global_cover_lock, so the walks afterwards only read the links (a resolved or failed link never writes).
#include <algorithm>
#include <atomic>

#include "dErazud/cover/u_cover_manager.h"
#include "dErazud/object/uobject.h"

namespace ucover {

namespace {

// The sort key of a link end: the cover's id, -1 when it does not resolve.
int32_t key_of(const ucover_link& end) {
  const cover* c = end.object();
  return c ? static_cast<int32_t>(c->cover_id) : -1;
}

int32_t key_of(const gtl::weak_ptr<cover>& which) {
  const cover* c = which.get();
  return c ? static_cast<int32_t>(c->cover_id) : -1;
}

// The lazy flags are read without the lock by every query and written under it.
bool flag_set(const uint8_t& flag) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(flag)).load(std::memory_order_acquire) != 0;
}
void set_flag(const uint8_t& flag) {
  std::atomic_ref<uint8_t>(const_cast<uint8_t&>(flag)).store(1, std::memory_order_release);
}

// The first element of a from-ordered list whose from end is not below `key`.
template <class T>
const T* lower_bound_from(const T* first, const T* last, int32_t key) {
  return std::lower_bound(first, last, key, [](const T& l, int32_t k) { return key_of(l.from) < k; });
}

// Whether `entity` may lock `target` (no owner when the entity is null).
bool may_lock(cover& target, const uobject* entity) {
  return target.can_be_locked(gtl::weak_ptr<uobject>(const_cast<uobject*>(entity)));
}

}  // namespace

void manager::validate_links() const {
  if (flag_set(links_sorted)) return;
  threading::owner_lock_guard guard(global_cover_lock);
  if (flag_set(links_sorted)) return;
  auto& list = const_cast<u_vector16<link>&>(links);
  for (link& l : list) {
    l.from.try_link();
    l.to.try_link();
  }
  std::sort(list.begin(), list.end(), [](const link& a, const link& b) { return key_of(a.from) < key_of(b.from); });
  set_flag(links_sorted);
}

void manager::validate_pe_links() const {
  if (flag_set(pe_links_resolved)) return;
  threading::owner_lock_guard guard(global_cover_lock);
  if (flag_set(pe_links_resolved)) return;
  for (const pe_link& l : pe_links) {
    l.from.try_link();
    l.to.try_link();
  }
  set_flag(pe_links_resolved);
}

const link* manager::find_link(const gtl::weak_ptr<cover>& from) const {
  validate_links();
  const link* found = lower_bound_from(links.begin(), links.end(), key_of(from));
  return found != links.end() && found->from == from ? found : links.end();
}

const link* manager::find_link(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to) const {
  for (const link* l = find_link(from); l != links.end() && l->from == from; ++l)
    if (l->to == to) return l;
  return links.end();
}

const link* manager::find_link_or_only(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to) const {
  const link* first = find_link(from);
  if (first == links.end()) return first;
  const link* next = first + 1;
  if (next == links.end() || next->from != from) return first;
  for (const link* l = first; l != links.end() && l->from == from; ++l)
    if (l->to == to) return l;
  return links.end();
}

const pe_link* manager::find_pe_link(const gtl::weak_ptr<cover>& from) const {
  validate_pe_links();
  if (!from.get()) return pe_links.end();
  const pe_link* found = lower_bound_from(pe_links.begin(), pe_links.end(), key_of(from));
  return found != pe_links.end() && found->from == from ? found : pe_links.end();
}

const pe_link* manager::find_pe_link(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to) const {
  for (const pe_link* l = find_pe_link(from); l != pe_links.end() && l->from == from; ++l)
    if (l->to == to) return l;
  return pe_links.end();
}

const link* manager::follow_link(const cover* from, const uobject* entity, uint32_t kinds) const {
  validate_links();
  const gtl::weak_ptr<cover> ref(const_cast<cover*>(from));
  // A null cover walks the links whose from end does not resolve; they come first.
  const link* l = from ? find_link(ref) : links.begin();
  for (; l != links.end(); ++l) {
    if (from ? l->from != ref : l->from.object() != nullptr) break;
    if ((kinds & 0xFFu) != 0 && (l->lnk_type & kinds) == 0) continue;
    if (const link* followed = follow_link(*l, entity)) return followed;
  }
  return nullptr;
}

const link* manager::follow_link(const link& which, const uobject* entity) const {
  threading::owner_lock_guard guard(global_cover_lock);
  cover* target = which.to.object();
  return target && may_lock(*target, entity) ? &which : nullptr;
}

gtl::weak_ptr<cover> manager::follow_pe_link(const cover* from, const uobject* entity, uint32_t inner_type) const {
  validate_pe_links();
  const gtl::weak_ptr<cover> ref(const_cast<cover*>(from));
  const pe_link* l = from ? find_pe_link(ref) : pe_links.begin();
  for (; l != pe_links.end(); ++l) {
    if (from ? l->from != ref : l->from.object() != nullptr) break;
    cover* target = l->to.object();
    if (!target) continue;
    // A cover type id past the table names no type.
    if (target->cover_type_id >= cover_types.size() || cover_types[target->cover_type_id].type != inner_type) continue;
    threading::owner_lock_guard guard(global_cover_lock);
    if (may_lock(*target, entity)) return gtl::weak_ptr<cover>(target);
  }
  return nullptr;
}

link* manager::add_link(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to) {
  link* made = links.emplace_back();
  if (!made) return nullptr;
  made->from.set(from);
  made->to.set(to);
  links_sorted = 0;
  return made;
}

int manager::remove_link(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to) {
  const link* found = find_link(from, to);
  if (found == links.end()) return 0;
  links.erase(static_cast<size_t>(found - links.begin()));  // the following links move down; the order stays
  return 1;
}

const struct link_inner_type* manager::link_inner_type(uint8_t kinds) const {
  for (const struct link_inner_type& t : link_inner_types)
    if (t.mask & kinds) return &t;
  return nullptr;
}

void manager::sort_by_links(u_vector16<cover_entry>& entries) const {
  validate_links();
  const size_t n = entries.size();
  // Ranking passes. An entry whose target is still unranked gets -1 again in every pass, so a cycle of such entries
  // would never settle: the passes end when one changes no rank, and entries on a cycle keep -1.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t e = 0; e < n; ++e) {
      cover_entry& entry = entries[e];
      if (entry.rank > -0.001f) continue;
      const gtl::weak_ptr<cover> ref(const_cast<cover*>(entry.cover));
      const link* decided = nullptr;
      float rank = 1.f;
      const link* l = entry.cover ? find_link(ref) : links.begin();
      for (; l != links.end() && !decided; ++l) {
        if (entry.cover ? l->from != ref : l->from.object() != nullptr) break;
        if (l->move_action.size() == 0) continue;
        const struct link_inner_type* kind = link_inner_type(l->lnk_type);
        if (!kind || (kind->mask & 1u) == 0) continue;
        const cover* target = l->to.object();
        if (!target) continue;
        for (size_t o = 0; o < n; ++o) {
          if (o == e || entries[o].cover != target) continue;
          decided = l;
          rank = entries[o].rank < -0.001f ? -1.f : entries[o].rank + 1.f;
          break;
        }
      }
      if (entry.rank != rank || entry.link != decided) changed = true;
      entry.link = decided;
      entry.rank = rank;
    }
  }
  // Shell sort by rank, gaps 1, 4, 13, 40 ...
  size_t gap = 1;
  while (gap * 3 + 1 < n) gap = gap * 3 + 1;
  for (; gap > 0; gap = (gap - 1) / 3) {
    for (size_t i = gap; i < n; ++i) {
      const cover_entry moved = entries[i];
      size_t j = i;
      for (; j >= gap && entries[j - gap].rank > moved.rank; j -= gap) entries[j] = entries[j - gap];
      entries[j] = moved;
    }
  }
}

void manager::on_pass_cover(const gtl::weak_ptr<cover>& passed, const link* by, const gtl::weak_ptr<uobject>& entity) {
  (void)by;  // listeners are told only of the cover
  for (pass_listener* listener : pass_listeners) listener->on_pass_cover(passed, entity);
}

void manager::add_pass_listener(pass_listener* listener) {
  if (listener) pass_listeners.push_back(listener);
}

void manager::remove_pass_listener(pass_listener* listener) {
  for (size_t i = 0; i < pass_listeners.size(); ++i)
    if (pass_listeners[i] == listener) {
      pass_listeners.erase(i);
      return;
    }
}

}  // namespace ucover
