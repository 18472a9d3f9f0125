// Cover links: the directed connections between covers that the cover manager keeps.
//
// Authored links (`ucover::link`) carry an entity from cover to cover with an animation action; navigation links
// (`ucover::pe_link`) join covers that the path finder connects. The manager keeps authored links ordered by their
// from-cover (sorted lazily under `global_cover_lock` before a query) and navigation links in the order the level
// tools stored them. Links are added, removed and loaded only while no query runs; queries may run on many threads.
//
// This header holds the small types that the link queries share with their callers; the queries themselves are
// members of `ucover::manager`.
#pragma once

#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"

class uobject;

namespace ucover {

class cover;
class link;

// One entry of a caller's list that `manager::sort_by_links` ranks: the cover, the link that decided its rank, the
// rank (-1 or less: not ranked yet) and a value the caller keeps with the entry.
struct cover_entry {
  const ucover::cover* cover = nullptr;
  const ucover::link* link = nullptr;
  float rank = -1.f;
  uint32_t user = 0;
};

// An object told when an entity reaches or passes a cover (the take-cover script trigger); it adds itself to the
// manager's listeners while it is linked into a level.
class pass_listener {
 public:
  virtual void on_pass_cover(const gtl::weak_ptr<cover>& passed, const gtl::weak_ptr<uobject>& entity) = 0;

 protected:
  ~pass_listener() = default;
};

}  // namespace ucover
