// What a cover search takes: the caller's rating of a candidate, the tests it asks for, and the combat poses whose
// offsets the manager hands out.
//
// A search walks the manager's covers (the radius searches only the key window of `cover_ptrs`, sorted by
// key = 2y + (0.5x + z)), rejects a candidate at the first failed test, and keeps the candidate that the rating rates
// strictly above the best so far. The cheap tests (type, shape, lockability) run before the rating; the costly ones
// (reachability, links, direction, filter) only for a candidate that already beats the best. Searches run on several
// NPC-update threads at once and take no lock over the walk: covers are not added or removed while searches run.
#pragma once

#include <cstdint>

#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"

namespace ucover {

class cover;

// Bits of `cover_search_params::flags`.
enum search_flags : uint8_t {
  search_shape_fits = 0x01,   // the cover type's navigation shape must hold the searcher's path-finding shape
  search_lockable = 0x02,     // the searcher (or nobody, with search_no_owner) must be able to lock the cover
  search_accessible = 0x04,   // the searcher must be able to reach the cover
  search_no_owner = 0x08,     // the lockability test is made for no owner
  search_groups_only = 0x10,  // reachability through group links only
  search_flat = 0x20,         // distance and direction in the horizontal plane
  search_direction = 0x40,    // the cover must be on the ground and the searcher must be able to head there
};

// The rating of one candidate: (cover, unit direction from the search point, distance, rate, stop). `rate` comes in as
// the best rating so far and goes out as the candidate's; setting `stop` ends the search once the candidate is taken.
// Non-zero when the cover is acceptable at all.
using cover_rating = fastdelegate::FastDelegate<int(const cover&, const _vector&, float, float&, int&)>;
// The last test of a candidate: non-zero to accept.
using cover_filter = fastdelegate::FastDelegate<int(const cover&)>;

struct cover_search_params {
  uint8_t inner_type = 0;       // required inner type of the cover's type; 0 and 255 mean any; 4 adds the link test
  uint8_t pe_inner_type = 255;  // not 255: the result is the navigation-linked cover of this inner type
  uint32_t cover_type_id = 0;   // required cover type id; 0 means any
  uint8_t flags = 0;            // search_flags
  cover_filter filter;          // empty: no filter
};

// The combat poses at a cover.
enum e_combat_pose : uint32_t {
  sit_left = 0,
  sit_right = 1,
  stand_left = 2,
  stand_right = 3,
  up_left = 4,
  up_right = 5,
  pose_none = 6,
};

// Names of the poses, ended by a null entry.
struct cover_token {
  const char* name;
  uint32_t value;
};
extern const cover_token cover_tokens[];

// The spatial key of a point: 2y + (0.5x + z), in single precision and in that order.
inline float cover_key(float x, float y, float z) {
  const float inner = 0.5f * x + z;  // halving and doubling are exact, so a fused multiply-add gives the same key
  return 2.0f * y + inner;
}

}  // namespace ucover
