// Stand-in of the UI controls: items keep their texture and rectangle and draw nothing; renders are reported.
#include <atomic>

#include "dErazud/archive/u_archive.h"
#include "dErazud/standins/standins.h"
#include "dErazud/standins/ui_standin.h"
#include "dErazud/ui/ui_item.h"

namespace {
// The observer and its context are set by a test before any render; read on the rendering thread.
std::atomic<standins::ui_render_observer> g_observer{nullptr};
std::atomic<void*> g_context{nullptr};
}  // namespace

void standins::set_ui_render_observer(ui_render_observer observer, void* context) {
  g_context.store(context, std::memory_order_relaxed);
  g_observer.store(observer, std::memory_order_release);
}

void ui_item::set_image(const str_shared& texture, const ui_rect& rect) {
  texture_ = texture;
  rect_ = rect;
}

void ui_item::render(uint32_t colour) const {
  standins::called("ui_item.render");
  if (const auto observer = g_observer.load(std::memory_order_acquire))
    observer(*this, colour, g_context.load(std::memory_order_relaxed));
}

// The item's own description belongs to the UI controls; the stand-in keeps only the texture.
void ui_item::load(u_archive& archive) {
  standins::called("ui_item.load");
  texture_ = archive.r_str(0, "texture");
}
void ui_item::save(u_archive& archive) const {
  standins::called("ui_item.save");
  archive.w_stringz(0, "texture", texture_);
}
