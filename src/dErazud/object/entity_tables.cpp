#include "dErazud/object/entity_tables.h"

#include <algorithm>
#include <cfloat>

#include "dErazud/game/igame.h"
#include "dErazud/object/icform.h"
#include "dErazud/object/uobject.h"
#include "rIduraz/interface/render_server.h"

const char* anim_state_name(unsigned char state) {
  switch (state) {
    case 255: return "invalid";
    case 0: return "free";
    case 1: return "alert";
    case 2: return "danger";
    default: return "";
  }
}

const char* mental_state_name(unsigned char state) {
  switch (state) {
    case 0: return "free";
    case 10: return "disturbed";
    case 20: return "light alert";
    case 30: return "alert";
    case 40: return "uber alert";
    case 50: return "danger";
    case 255: return "invalid";
    default: return "";
  }
}

bool ignore_model_in_bounding_box(const str_shared& name) {
  static const str_shared dummy("dynamic\\hud\\weapon\\att\\att_dummy");
  return !name.is_null() && name == dummy;
}

bool ignore_model_in_bounding_box(const uobject& entity) {
  if (!entity.model) return false;
  if (!entity.dcast_inventory_item()) return true;
  return ignore_model_in_bounding_box(entity.model->name());
}

// ---- inventory-item defaults ----

int iinventory_item::price(upgrade_tag tag, int count, bool ammo) const {
  if (!g_game) return 0;
  return ammo ? g_game->ammo_cost(tag, count) : g_game->weapon_cost(tag, count);
}

int iinventory_item::price_in_res(upgrade_tag tag, unsigned& a, unsigned& b, unsigned& c, int count, bool flag) const {
  if (!g_game) return 0;
  return g_game->item_craft_cost(tag, a, b, c, count, flag);
}

str_shared iinventory_item::icon(upgrade_tag tag) const {
  if (!g_game) return str_shared();
  str_shared found = g_game->weapon_icon(tag, 0);
  if (found.is_null()) found = g_game->weapon_icon(fallback_icon_tag, 0);
  return found;
}

str_shared iinventory_item::description(upgrade_tag tag) const {
  return g_game ? g_game->weapon_desc(tag) : str_shared();
}

str_shared iinventory_item::long_description(upgrade_tag tag) const {
  return g_game ? g_game->weapon_longdesc(tag) : str_shared();
}

// ---- collision-form bounds ----

namespace {

_aabb3 empty_box() {
  _aabb3 box;
  box.min = {FLT_MAX, FLT_MAX, FLT_MAX, 0.f};
  box.max = {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.f};
  return box;
}

void grow(_aabb3& box, float lo[3], float hi[3]) {
  box.min.x = std::min(box.min.x, lo[0]);
  box.min.y = std::min(box.min.y, lo[1]);
  box.min.z = std::min(box.min.z, lo[2]);
  box.max.x = std::max(box.max.x, hi[0]);
  box.max.y = std::max(box.max.y, hi[1]);
  box.max.z = std::max(box.max.z, hi[2]);
}

}  // namespace

_aabb3 icform::compute_bounds() const { return empty_box(); }

_aabb3 icform_shape::compute_bounds() const {
  const unsigned short count = nb_shapes();
  if (count == 0) {
    _aabb3 unit;
    unit.min = {0.f, 0.f, 0.f, 0.f};
    unit.max = {1.f, 1.f, 1.f, 0.f};
    return unit;
  }
  _aabb3 box = empty_box();
  for (unsigned short i = 0; i < count; ++i) {
    shape_def def;
    shape(i, def);
    const float c[3] = {def.center.x, def.center.y, def.center.z};
    float lo[3], hi[3];
    if (def.kind == shape_def::sphere) {
      for (int k = 0; k < 3; ++k) lo[k] = c[k] - def.radius, hi[k] = c[k] + def.radius;
    } else {
      // Each axis's extent is the sum of the half extents projected on it, by the sign of each axis component.
      const float half[3] = {def.half.x, def.half.y, def.half.z};
      for (int k = 0; k < 3; ++k) {
        float reach = 0.f;
        for (int a = 0; a < 3; ++a) {
          const float comp = k == 0 ? def.axis[a].x : k == 1 ? def.axis[a].y : def.axis[a].z;
          reach += (comp < 0.f ? -comp : comp) * half[a];
        }
        lo[k] = c[k] - reach;
        hi[k] = c[k] + reach;
      }
    }
    grow(box, lo, hi);
  }
  return box;
}
