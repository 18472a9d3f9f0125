// UI controls, as the engine kernel reaches them.
//
// A `ui_item` is a textured quad placed in the 1024 by 768 virtual screen. Rendering it with a colour word draws it;
// what the channels of that word mean is up to the item's shader (the storage icon's shader reads two frame numbers
// from red and green). Items are plain values: a caller may copy one, move the copy and render it. An item is used by
// one thread at a time.
#pragma once

#include <cstdint>

#include "uCore/strings/str_shared.h"

class u_archive;

// A rectangle in the virtual screen: top left corner and size.
struct ui_rect {
  float x = 0.f;
  float y = 0.f;
  float w = 0.f;
  float h = 0.f;
};

class ui_item {
 public:
  ui_item() = default;
  ui_item(const str_shared& texture, const ui_rect& rect) : texture_(texture), rect_(rect) {}

  // Replaces the texture and places the item at `rect`.
  void set_image(const str_shared& texture, const ui_rect& rect);
  // Draws the item; the colour word is alpha, red, green, blue from the top byte down.
  void render(uint32_t colour) const;

  // Reads and writes the item's description (the game data's indicator item).
  void load(u_archive& archive);
  void save(u_archive& archive) const;

  const str_shared& texture() const { return texture_; }
  const ui_rect& rect() const { return rect_; }
  void set_rect(const ui_rect& rect) { rect_ = rect; }

 private:
  str_shared texture_;
  ui_rect rect_;
};
