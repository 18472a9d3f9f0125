// Stand-in of the renderer's console pass: draws no background or box, but has the console print as the real pass
// does.
#include "dErazud/console/console.h"
#include "rIduraz/interface/console_pass.h"

void riduraz::rpass_console(bool enabled) {
  uconsole::server_impl* c = uconsole::existing_console();
  if (!enabled || !c || !c->shown() || !c->has_background()) return;
  c->render();
  if (c->finder_active()) {
    float top = 0.0f, bottom = 0.0f, line_height = 0.0f;
    c->finder_coords(top, bottom, line_height);
    c->render_finder();
  }
}
