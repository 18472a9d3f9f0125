// Stand-in of the font and material side of the renderer: a font that keeps the cursor arithmetic of a real one but
// puts nothing on screen, and a material that holds nothing.
#include <cstdarg>

#include "dErazud/standins/standins.h"
#include "rIduraz/interface/render_server.h"

namespace {

class standin_font final : public riduraz::font {
 public:
  void reset_size() override {}
  void set_h_alignment(urender::h_alignment) override {}
  float current_height() const override { return line_height; }
  void out_set(float x, float y) override {
    x_ = x;
    y_ = y;
  }
  bool out_prev(const char*, ...) override {
    if (y_ - line_height < 0.0f) return false;
    y_ -= line_height;
    return true;
  }
  void out_next(const char*, ...) override { y_ += line_height; }
  void set_color(unsigned) override {}
  void draw(urender::font::rendermode, int, unsigned, int, int) override { standins::called("font.draw"); }

 private:
  static constexpr float line_height = 16.0f;
  float x_ = 0.0f;
  float y_ = 0.0f;
};

class standin_shader final : public riduraz::shader {};

}  // namespace

riduraz::font_ptr riduraz::server::create_font(const str_shared&) {
  standins::called("render.create_font");
  return riduraz::font_ptr(new standin_font());
}

riduraz::shader_ptr riduraz::server::create_shader(const char*, const char*, const char*, unsigned, const char*) {
  standins::called("render.create_shader");
  return riduraz::shader_ptr(new standin_shader());
}
