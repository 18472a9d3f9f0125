#include "dErazud/game/level_signals.h"

#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_proxy.h"
#include "dErazud/vs/vs_block.h"

namespace {

// Names order by their handles compared as signed integers.
bool name_before(const str_shared& a, const str_shared& b) {
  return static_cast<int32_t>(a.handle()) < static_cast<int32_t>(b.handle());
}

// The index of the first pair not ordered before the name.
size_t lower_bound(const level_signals::signal_map& map, const str_shared& name) {
  size_t low = 0;
  size_t high = map.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (name_before(map[mid].name, name))
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

bool listed(const level_signals::signal_vec& subscribers, const level_signals::callback& target) {
  for (const level_signals::signal_data& entry : subscribers)
    if (entry.target == target) return true;
  return false;
}

// The entity a script belongs to: its owner's `vs_parent`; none for a script without an owner.
gtl::weak_ptr<uobject> owning_entity(const vs::core* script) {
  if (!script || !script->owner) return gtl::weak_ptr<uobject>();
  return script->owner->vs_parent();
}

bool on_parent_chain(uobject* from, const uobject* target) {
  for (uobject* walk = from; walk; walk = walk->parent().get())
    if (walk == target) return true;
  return false;
}

using proxy_trail = u_hvector<const uobject_proxy*, 8>;

bool related(uobject* a, uobject* b, proxy_trail& visited) {
  if (on_parent_chain(b, a) || on_parent_chain(a, b)) return true;
  const uobject_proxy* proxy = b ? b->dcast_uobject_proxy() : nullptr;
  if (!proxy) return false;
  for (const uobject_proxy* seen : visited)
    if (seen == proxy) return false;  // a proxy cycle: this proxy's links are being walked already
  visited.push_back(proxy);
  for (const uobject_link& link : proxy->entity_links()) {
    if (!link.try_link()) continue;
    if (related(a, link.object_nolink(), visited)) return true;
  }
  return false;
}

}  // namespace

void level_signals::subscribe(const str_shared& name, const callback& target, vs::core* core) {
  threading::owner_lock_guard hold(lock_);
  if (signal_vec* subscribers = get_signal_vec(map_, name, 1)) subscribers->push_back(signal_data{target, core});
}

bool level_signals::unsubscribe(const str_shared& name, const callback& target, int query_only) {
  threading::owner_lock_guard hold(lock_);
  signal_vec* subscribers = get_signal_vec(map_, name, 0);
  if (!subscribers) return false;
  for (size_t i = 0; i < subscribers->size(); ++i) {
    if (!((*subscribers)[i].target == target)) continue;
    if (query_only == 0) subscribers->erase_swap(i);
    return true;
  }
  return false;
}

void level_signals::signal(const str_shared& name, vs::core* source, int deep, const gtl::weak_ptr<uobject>& entity) {
  callback_list selected;
  {
    threading::owner_lock_guard hold(lock_);
    const signal_vec* subscribers = get_signal_vec(map_, name, 0);
    if (!subscribers) return;
    signal_impl(subscribers, name, source, deep, selected);
  }
  for (const callback& target : selected) {
    {
      threading::owner_lock_guard hold(lock_);
      const signal_vec* subscribers = get_signal_vec(map_, name, 0);
      if (!subscribers || !listed(*subscribers, target)) continue;  // removed by an earlier callback
    }
    target(entity);
  }
}

void level_signals::signal(uint32_t hash, vs::core* source, int deep, const gtl::weak_ptr<uobject>& entity) {
  str_shared name;
  {
    threading::owner_lock_guard hold(lock_);
    for (const signal_pair& pair : map_) {
      if (pair.name.crc() == hash) {
        name = pair.name;
        break;
      }
    }
  }
  if (!name.is_null()) signal(name, source, deep, entity);
}

void level_signals::signal_impl(const signal_vec* subscribers, const str_shared& name, vs::core* source, int deep,
                                callback_list& out) {
  (void)name;
  for (const signal_data& entry : *subscribers) {
    if (entry.target.empty()) continue;
    if (compare_parents(entry.core, source, deep)) out.push_back(entry.target);
  }
}

void level_signals::call_callbacks(const callback_list& callbacks, const gtl::weak_ptr<uobject>& entity) {
  for (const callback& target : callbacks) target(entity);
}

level_signals::signal_vec* level_signals::get_signal_vec(signal_map& map, const str_shared& name, int create) {
  const size_t at = lower_bound(map, name);
  if (at < map.size() && map[at].name == name) return &map[at].subscribers;
  if (!create) return nullptr;
  if (!map.insert(at, signal_pair{name, signal_vec()})) return nullptr;
  return &map[at].subscribers;
}

int level_signals::compare_parents(vs::core* subscriber, vs::core* source, int deep) {
  if (!source || subscriber == source) return 1;
  if (!deep) return 0;
  return find_complex(owning_entity(subscriber), owning_entity(source));
}

int level_signals::find_complex(const gtl::weak_ptr<uobject>& a, const gtl::weak_ptr<uobject>& b) {
  proxy_trail visited;
  return related(a.get(), b.get(), visited) ? 1 : 0;
}

size_t level_signals::name_count() {
  threading::owner_lock_guard hold(lock_);
  return map_.size();
}

size_t level_signals::subscriber_count(const str_shared& name) {
  threading::owner_lock_guard hold(lock_);
  const signal_vec* subscribers = get_signal_vec(map_, name, 0);
  return subscribers ? subscribers->size() : 0;
}

// ---- the level's signal members ----

void igame_level::subscribe(const str_shared& name, const level_signals::callback& target, vs::core* core) {
  signals.subscribe(name, target, core);
}

bool igame_level::unsubscribe(const str_shared& name, const level_signals::callback& target, int query_only) {
  return signals.unsubscribe(name, target, query_only);
}

void igame_level::signal(const str_shared& name, vs::core* script, int deep, const gtl::weak_ptr<uobject>& entity) {
  signals.signal(name, script, deep, entity);
}

void igame_level::signal(uint32_t hash, vs::core* script, int deep, const gtl::weak_ptr<uobject>& entity) {
  signals.signal(hash, script, deep, entity);
}
