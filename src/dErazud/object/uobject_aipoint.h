// AI markers placed in the level editor: patrol-route points and interest markers.
//
// `uobject_aipoint` is a node of the AI's patrol routes. It links to at most four other points, each link with a
// weight; the patrol-path search walks from point to point with `select_next`, a weighted choice over the live links
// (a link of weight 0 is taken at once). It also names a cover group. `uobject_interest` only carries an
// `interest_info` record, which the entity base turns into the spatial interest flags the AI's look logic queries.
//
// Both kinds are spawned from editor data, updated once and then dormant: after the first update they leave the
// entity scheduler (an AI point also leaves the spatial database; an interest marker stays so that AI queries find
// it). Neither is saved to save games.
//
// Threads: links and records change on the loader thread and on the thread that runs the AI's search, one at a time;
// the game generator is shared and drawn atomically.
#pragma once

#include <cstdint>

#include "dErazud/object/uobject.h"
#include "uCore/gtl/u_link.h"
#include "uCore/strings/str_shared.h"

// One outgoing link of an AI point.
struct ai_point_link {
  uobject_link target;  // resolved lazily from the stored id
  float weight = 0.f;   // 0 (or not a number): `select_next` takes this link at once
};

class uobject_aipoint : public uobject {
 public:
  static constexpr unsigned link_count = 4;

  using uobject::uobject;

  uobject* _construct() override { return this; }
  // The base's update, then out of space and out of the scheduler for good (asleep).
  void update_state(time_span step) override;
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  // A transform whose axis rows are not of unit length (within 0.01) is made orthonormal first.
  void force_transform(const _matrix<float>& xform, int keep) override;
  uint32_t update_type() const override;
  uint32_t scale_type() const override { return 0; }
  bool need_save() const override { return false; }
  uobject_aipoint* dcast_uobject_aipoint() override { return this; }

  // The next point of a patrol: the first live link of weight 0, else a live link drawn with probability weight /
  // total weight (one pass, the game generator); empty when no link resolves to a live entity.
  gtl::weak_ptr<uobject> select_next();
  // True when a new link was made. A link already resolving to `target` only takes the weight (false); otherwise the
  // first link that resolves to no live entity receives `target` (true). An empty or dead target, or four live links
  // to others, give false.
  bool add_link(const gtl::weak_ptr<uobject>& target, float weight);

  // Saving refreshes the stored id of a live target, hence mutable.
  mutable ai_point_link links[link_count];
  str_shared cover_group;
};

class uobject_interest : public uobject {
 public:
  using uobject::uobject;

  // The base's update, then out of the scheduler (asleep); the marker stays in the spatial database.
  void update_state(time_span step) override;
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  interest_info& interest() { return info; }
  const interest_info& interest() const { return info; }
  const interest_info* interest_record() const override { return &info; }
  // The base's spatial flags, then the whole record is kept.
  void interest(const interest_info& record) override;
  uint32_t update_type() const override;
  uint32_t scale_type() const override { return 0; }
  bool need_save() const override { return false; }
  uobject_interest* dcast_uobject_interest() override { return this; }

  interest_info info;
};
