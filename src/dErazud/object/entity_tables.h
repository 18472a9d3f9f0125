// Small shared tables and rules of the entity layer: the AI's state names, the bounding-box ignore rule for the
// attachment dummy model, and the defaults of inventory items, which ask the game object. Any thread may call them;
// the inventory defaults reach `g_game`, which does not change while frames run.
#pragma once

#include <cstdint>

#include "uCore/strings/str_shared.h"

class uobject;

// "invalid", "free", "alert", "danger" for 255, 0, 1, 2; "" for any other value.
const char* anim_state_name(unsigned char state);
// "free", "disturbed", "light alert", "alert", "uber alert", "danger", "invalid" for 0, 10, 20, 30, 40, 50, 255; "" else.
const char* mental_state_name(unsigned char state);

// Whether the model name is the attachment dummy "dynamic\hud\weapon\att\att_dummy".
bool ignore_model_in_bounding_box(const str_shared& name);
// False without a model; true for an entity that is not an inventory item; otherwise whether its model is the dummy.
bool ignore_model_in_bounding_box(const uobject& entity);

using upgrade_tag = uint32_t;

// The interface of inventory items; its defaults forward to the game object with the item's upgrade tag.
class iinventory_item {
 public:
  // The icon the game falls back to when an item's own gives nothing.
  static constexpr upgrade_tag fallback_icon_tag = 112;

  virtual ~iinventory_item() = default;
  virtual upgrade_tag tag() const = 0;

  virtual int price(upgrade_tag tag, int count, bool ammo) const;
  virtual int price_in_res(upgrade_tag tag, unsigned& a, unsigned& b, unsigned& c, int count, bool flag) const;
  virtual str_shared icon(upgrade_tag tag) const;
  virtual str_shared icon_ptr(upgrade_tag tag) const { return icon(tag); }
  virtual str_shared description(upgrade_tag tag) const;
  virtual str_shared long_description(upgrade_tag tag) const;
};
