// Screen fonts: the text printer that overlays (the console, debug read-outs) draw with.
//
// A `riduraz::font` is made by the renderer (`riduraz::server::create_font`) and shared by reference count. A user
// sets a cursor with `out_set`, prints lines with `out_prev` (each one line above the previous) or `out_next` (each one
// line below), changes the colour of the following lines with `set_color`, and hands the collected lines to the
// renderer with `draw`. One user prints at a time: the console prints from the renderer's console pass only.
#pragma once

#include "uCore/gtl/intrusive_ptr.h"

namespace urender {

// Horizontal alignment of printed lines.
enum h_alignment : int { ha_left = 0 };

namespace font {
// How `draw` composes the collected lines; the values are the font renderer's.
enum rendermode : int {};
}  // namespace font

}  // namespace urender

namespace riduraz {

class font : public gtl::intrusive_base {
 public:
  virtual ~font() = default;

  // Back to the font's own size.
  virtual void reset_size() = 0;
  virtual void set_h_alignment(urender::h_alignment alignment) = 0;
  // The line height in pixels.
  virtual float current_height() const = 0;
  // The text cursor, in pixels from the top left corner.
  virtual void out_set(float x, float y) = 0;
  // Prints one line above the previous one; false (nothing printed) when no room is left above.
  virtual bool out_prev(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  // Prints one line below the previous one.
  virtual void out_next(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  // 32-bit colour, alpha in the top byte, for the lines printed after it.
  virtual void set_color(unsigned color) = 0;
  // Draws the lines printed since the last draw.
  virtual void draw(urender::font::rendermode mode, int a, unsigned b, int c, int d) = 0;
};

using font_ptr = gtl::intrusive_ptr<font>;

// A font's glyph source: its glyph table comes from the BMFont description "content\textures\" + name + ".fnt",
// read with the localisation string table's characters when `localised` is set and for the 256 plain characters
// otherwise.
class font_handle {
 public:
  virtual ~font_handle() = default;
  virtual void load_fnt(const char* name, bool localised) = 0;
};

}  // namespace riduraz
