// The renderer, as the engine reaches it: `riduraz::server`, held in `g_render`.
//
// `riduraz_libinit` makes the renderer at start-up (main thread); `create` starts its back end and `destroy` stops it
// at shutdown. Each frame the primary thread calls `update` and `update_viewentity(false)` in the serial part, then
// `render(0)` (only while the application is active or a network game runs) and `update_viewentity(true)`. The video
// queries may be asked from the primary and secondary threads.
#pragma once

#include "uCore/strings/str_shared.h"

namespace riduraz {

class server {
 public:
  virtual ~server() = default;

  virtual void create() = 0;   // starts the render back end
  virtual void destroy() = 0;  // stops it
  virtual void render(int presentation_mode) = 0;
  virtual void update() = 0;
  virtual void update_viewentity(bool after_commit) = 0;
  virtual bool is_video_playing() = 0;
  virtual bool is_video_async() = 0;  // a video plays on its own thread and owns the frame timing
  virtual void stop_video(bool skip) = 0;
  virtual void reload_fonts(const str_shared& font) = 0;
  // Takes the rendering context again after the application was reactivated.
  virtual void capture_context() = 0;
};

}  // namespace riduraz

// Makes the renderer and stores it in g_render.
void riduraz_libinit();

extern riduraz::server* g_render;
