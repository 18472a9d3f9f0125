// Level signals: named, level-wide events of the scripts, owned by the level object (`igame_level`).
//
// A script trigger subscribes a callback to a signal name together with its script core; script actions, menus, the
// console and the network fire a signal by name (or, from other players, by the name's hash) with a source core and
// an entity. A subscriber is called when the source core is null (a signal for everybody), when it is the source core,
// or, with `deep`, when the two cores' owning entities are related: one lies on the other's parent chain, or the
// source's entity is a proxy that links (through nested proxies) to the subscriber's entity.
//
// The table is a vector of {name, subscribers} pairs sorted by the names' interned handles (signed), one pair per
// name; a pair, once made, stays for the life of the level. Firing selects the callbacks under the table's lock,
// releases it and then calls them, so callbacks may subscribe, unsubscribe and fire themselves. Before each call the
// entry is looked up again under the lock: a subscriber that an earlier callback of the same firing removed (and may
// have deleted) is not called.
//
// Threads: any thread; the owner word (the owning thread's kernel id, re-entrant for it) serialises the table.
#pragma once

#include <cstdint>

#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

class uobject;
namespace vs {
class core;
}

class level_signals {
 public:
  using callback = fastdelegate::FastDelegate1<const gtl::weak_ptr<uobject>&>;
  // The callbacks chosen by one firing: 16 inline before the list moves to the heap.
  using callback_list = u_hvector<callback, 16>;

  struct signal_data {
    callback target;
    vs::core* core = nullptr;  // the subscriber's script; may be null
  };
  using signal_vec = u_vector<signal_data>;
  struct signal_pair {
    str_shared name;
    signal_vec subscribers;
  };
  using signal_map = u_vector16<signal_pair>;

  // Appends {callback, core} to the name's subscribers, making the name's pair when absent. No duplicate check.
  void subscribe(const str_shared& name, const callback& target, vs::core* core);
  // Finds the first entry of the name with an equal callback; with `query_only` 0 removes it (the last entry takes
  // its place). Answers whether it was found.
  bool unsubscribe(const str_shared& name, const callback& target, int query_only);

  // Fires the name: calls every matching subscriber with the entity. An unknown name calls nothing and makes no pair.
  void signal(const str_shared& name, vs::core* source, int deep, const gtl::weak_ptr<uobject>& entity);
  // Fires the first pair (in map order) whose name's hash is `hash`, even when it has no subscribers.
  void signal(uint32_t hash, vs::core* source, int deep, const gtl::weak_ptr<uobject>& entity);

  // Appends to `out` the callbacks of `subscribers` that match the source (the selection step of firing).
  static void signal_impl(const signal_vec* subscribers, const str_shared& name, vs::core* source, int deep,
                          callback_list& out);
  // Calls every callback in order with the entity.
  static void call_callbacks(const callback_list& callbacks, const gtl::weak_ptr<uobject>& entity);
  // The name's subscribers, found by bisection; when absent, a new empty pair at the sorted place if `create` is set,
  // else null. The caller holds the lock.
  static signal_vec* get_signal_vec(signal_map& map, const str_shared& name, int create);

  // The matching rule: a null source or the same core matches; otherwise only with `deep` and related owners.
  static int compare_parents(vs::core* subscriber, vs::core* source, int deep);
  // True when a lies on b's parent chain or b on a's, or when b is a proxy whose links lead (recursively) to a
  // relative of a. Each proxy is walked once, so cyclic proxy links end.
  static int find_complex(const gtl::weak_ptr<uobject>& a, const gtl::weak_ptr<uobject>& b);

  // The number of names the table holds (pairs are never removed).
  size_t name_count();
  // The number of entries subscribed to the name.
  size_t subscriber_count(const str_shared& name);

 private:
  threading::owner_lock lock_;  // guards map_ (and every pair's subscribers)
  signal_map map_;
};
