// Covers, groups and links: their records, their save-game state and the cover lock.
#include "dErazud/cover/cover.h"

#include "dErazud/cover/u_cover_manager.h"

threading::owner_lock global_cover_lock;

namespace ucover {

cover::cover() = default;
cover::~cover() = default;

str_shared cover::debug_name(int) const {
  for (const manager::named_id& named : ucover_manager.named_ids)
    if (named.id == cover_id) return named.name;
  return str_shared("");
}

void link::e_gen_obj_link(sz_string<512ul>& text) const { text.printf("%s", "{object:u_cover_link}"); }

}  // namespace ucover
