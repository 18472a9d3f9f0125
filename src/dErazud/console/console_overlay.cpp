// The console overlay: the input line, the completion list and the log view drawn over the game. Until it has a font,
// a background and key handling, opening it only marks it open and starts an empty input line.
#include "dErazud/console/console.h"

namespace uconsole {

void server_impl::render() {}

void server_impl::render_finder() {}

void server_impl::on_frame() {}

void server_impl::show() {
  if (shown_.exchange(true, std::memory_order_acq_rel)) return;
  threading::scoped_lock<threading::spin_lock> hold(history_lock_);
  input_line_[0] = 0;
  history_position_ = 0;
}

void server_impl::hide() { shown_.store(false, std::memory_order_release); }

bool server_impl::finder_active() { return false; }

void server_impl::finder_coords(float& top, float& bottom, float& line_height) {
  top = 0.0f;
  bottom = 0.0f;
  line_height = 0.0f;
}

void release_render_resources() {}

}  // namespace uconsole
