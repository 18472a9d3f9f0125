#include "dErazud/video/video_waiter.h"

#include "dErazud/engine/engine.h"
#include "dErazud/timing/engine_timing.h"
#include "rIduraz/interface/render_server.h"
#include "uInput/bindings/key_names.h"

std::atomic<int32_t> skip_video::skip_video_time{0};

video_waiter g_video_waiter;

namespace {

bool video_playing() { return g_render && g_render->is_video_playing(); }

}  // namespace

bool skip_video::skip_key(int, int key) { return key == uinput::keys::kE || key == uinput::keys::padX; }

void skip_video::on_start() { skip_video_time.store(0, std::memory_order_relaxed); }

void skip_video::start_skip() {
  // Unsigned arithmetic: the clock may pass 2^31 ms; 0 stays the mark of a closed window.
  int32_t end = static_cast<int32_t>(static_cast<uint32_t>(now_ms()) + static_cast<uint32_t>(window_ms));
  if (end == 0) end = 1;
  skip_video_time.store(end, std::memory_order_relaxed);
}

bool skip_video::skip_hint() { return g_render && g_render->can_skip_video() && window_open(now_ms()); }

bool skip_video::on_key(int action, int key) {
  if (!video_playing()) return false;
  if (window_open(now_ms()) && skip_key(action, key))
    g_render->skip_video();
  else
    start_skip();
  return true;
}

bool skip_video::should_stop() { return !video_playing(); }

int32_t skip_video::now_ms() { return static_cast<int32_t>(engine.timing.wall_clock_ms()); }

bool skip_video::window_open(int32_t now) {
  const int32_t end = skip_video_time.load(std::memory_order_relaxed);
  return end != 0 && static_cast<int32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(now)) > 0;
}

video_waiter* video_waiter::instance() { return &g_video_waiter; }

void video_waiter::start() {
  if (g_input) g_input->capture(&receiver_, 0);
  skip_video::on_start();
}

void video_waiter::stop() {
  // Released even when something above took the top meanwhile: a stale entry would get the focus back later and
  // end whatever waiter is current by then.
  if (g_input) g_input->release(&receiver_);
}

void video_waiter::on_frame() {
  if (skip_video::should_stop()) stop_impl();
}

void video_waiter::r_on_key_press(int action, int key, int, int) {
  skip_video::on_key(action, key);
  if (skip_video::should_stop()) stop_impl();
}

void video_waiter::stop_impl() { engine.waiter(nullptr, "stop_impl"); }

void cengine::wait_video() { waiter(video_waiter::instance(), "wait_video"); }
