// The renderer's console pass: draws the console overlay over the finished frame.
//
// Once per frame in the renderer: while the console is shown and its background material exists, the background is
// drawn over the screen and the console's `render()` prints the log and the input line; while the completion list is
// shown, a box is drawn over `finder_coords` and `render_finder()` prints the list.
#pragma once

namespace riduraz {

void rpass_console(bool enabled);

}  // namespace riduraz
