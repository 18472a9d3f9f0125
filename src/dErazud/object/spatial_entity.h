// The entity's presence in the engine's spatial database.
//
// `spatial_entity` is the spatial base of every `uobject`: a `uspatial::entity` of the global space `g_spatial_space`
// (none while the space does not exist, in which case registration does nothing). Its type mask is the entity's
// spatial flag word: the queries filter by it, the entity changes it only with atomic or/and (see `uobject`'s sf_
// bits). Every register and move marks the render sector stale (sf_sector_stale) so that the owner looks it up again.
#pragma once

#include <cstdint>

#include "uCollision/spatial/spatial_db.h"

class spatial_entity : public uspatial::entity {
 public:
  // The render sector at the entity's sector point is no longer known.
  static constexpr uint32_t sf_sector_stale = 0x8000;

  spatial_entity();
  ~spatial_entity() override = default;

  void spatial_register() override;
  void spatial_move(int moved) override;

  // The spatial flag word (the database's type mask).
  std::atomic<uint32_t>& spatial_flags() { return type_mask; }
  const std::atomic<uint32_t>& spatial_flags() const { return type_mask; }
};
