#include "dErazud/object/spatial_entity.h"

spatial_entity::spatial_entity() : uspatial::entity(g_spatial_space) {}

void spatial_entity::spatial_register() {
  uspatial::entity::spatial_register();
  type_mask.fetch_or(sf_sector_stale, std::memory_order_relaxed);
}

void spatial_entity::spatial_move(int moved) {
  uspatial::entity::spatial_move(moved);
  type_mask.fetch_or(sf_sector_stale, std::memory_order_relaxed);
}
