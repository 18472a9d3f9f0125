#include "dErazud/window/window.h"

#include <cmath>

#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/log/log.h"
#include "uInput/host/host_window.h"

void (*g_render_window_hook)(bool active) = nullptr;

namespace {

uconsole::c_fp r_shading_rate("r_shading_rate", 1.0f, 0.4f, 4.0f);
uconsole::c_fp r_shading_rate_dlisp("r_shading_rate_dlisp", 1.0f, 0.4f, 4.0f);  // registered; not read here

// The integer part of x, made even by adding 1 when it is odd.
uint32_t even(float x) {
  if (!(x > 0.0f)) return 0;
  const uint32_t v = x >= 4294967040.0f ? 0xFFFFFF00u : static_cast<uint32_t>(x);
  return (v & 1u) ? v + 1 : v;
}

// a / b, or 0 when b is 0 (a zero-sized window has no aspect).
float ratio(uint32_t a, uint32_t b) { return b ? static_cast<float>(a) / static_cast<float>(b) : 0.0f; }

}  // namespace

uint32_t align_res2nearest(uint32_t size, float scale) {
  return scale == 1.0f ? size : even(static_cast<float>(size) * scale);
}

float get_shading_rate() { return r_shading_rate.get_value(); }

void cwindow_base::update_aspects() {
  if (windowed) {
    view_aspect = ratio(render_width, render_height);
    pixel_aspect = 1.0f;
  } else {
    view_aspect = initial_aspect;
    pixel_aspect = initial_aspect != 0.0f ? ratio(render_width, render_height) / initial_aspect : 0.0f;
  }
}

void cwindow_base::sr_update(float rate) {
  if (!(rate > 0.0f)) return;
  applied_shading_rate = rate;
  if (rate >= 1.0f) {
    render_width = window_width;
    render_height = window_height;
  } else {
    const float s = std::sqrt(rate);
    if (s != 1.0f) {
      render_width = even(static_cast<float>(base_width) * s);
      render_height = even(static_cast<float>(base_height) * s);
    } else {
      render_width = base_width;
      render_height = base_height;
    }
  }
  if (render_width > window_width) render_width = window_width;
  if (render_height > window_height) render_height = window_height;
  update_aspects();
  width_ratio = ratio(render_width, window_width);
  height_ratio = ratio(render_height, window_height);
}

void cwindow_base::sr_adjust_native_size() {
  const float s = std::sqrt(get_shading_rate());
  window_width = render_width = align_res2nearest(base_width, s);
  window_height = render_height = align_res2nearest(base_height, s);
}

bool cwindow::initialize(uint32_t width, uint32_t height, bool windowed_arg, void* view, void* layer) {
  if (initialized) return true;
  if (g_benchmark.load(std::memory_order_relaxed)) {
    console()->execute("r_fullscreen 1");
    windowed_arg = false;
  }
  if (width == 0 && height == 0) {
    width = default_width;
    height = default_height;
  }
  initial_aspect = ratio(width, height);
  window_width = render_width = width;
  window_height = render_height = height;

  if (view) {
    windowed = 1;
    owns_window = 0;
    host_view = view;
    host_layer = layer;
  } else {
    windowed = windowed_arg ? 1 : 0;
    owns_window = 1;
    launcher_window_rec* host = host::create_window(title, 0, 0, static_cast<int>(width), static_cast<int>(height),
                                                    windowed_arg);
    if (!host) {
      add_one("The main window could not be opened");
      return false;
    }
    host::set_cursor_position(static_cast<int>(render_width / 2), static_cast<int>(render_height / 2));
    native_window = host->window;
    host_view = host->view;
    host_layer = host->view;
  }
  initialized = 1;

  if (windowed) {
    int w = static_cast<int>(window_width), h = static_cast<int>(window_height);
    if (g_osx_window.get_window_size) g_osx_window.get_window_size(&w, &h);
    if (w > 0 && h > 0) {
      window_width = render_width = static_cast<uint32_t>(w);
      window_height = render_height = static_cast<uint32_t>(h);
    }
    view_aspect = ratio(window_width, window_height);
  } else {
    view_aspect = initial_aspect;
  }

  requested_shading_rate = current_shading_rate = get_shading_rate();
  sr_update(current_shading_rate);
  ready = 1;
  return true;
}

void cwindow::resize(uint32_t width, uint32_t height, bool windowed_arg) {
  if (width == base_width && height == base_height) return;
  host::resize_window(static_cast<int>(width), static_cast<int>(height), !windowed_arg);
  window_width = render_width = base_width = width;
  window_height = render_height = base_height = height;
  requested_shading_rate = current_shading_rate = get_shading_rate();
  sr_update(current_shading_rate);
}

void cwindow::update_supersampling() {
  base_width = render_width;
  base_height = render_height;
  update_aspects();
  if (std::fabs(supersampling) < 1e-7f) supersampling = 1.0f;
  if (supersampling != 1.0f) {
    window_width = render_width = even(static_cast<float>(base_width) * supersampling);
    window_height = render_height = even(static_cast<float>(base_height) * supersampling);
  } else {
    window_width = base_width;
    window_height = base_height;
  }
}

void cwindow::destroy() { initialized = 0; }

void cwindow::on_render_window_activate() {
  if (g_render_window_hook) g_render_window_hook(true);
  if (!activated_once) {
    activated_once = 1;
    return;
  }
  if (!windowed && g_render) g_render->capture_context();
}

void cwindow::on_render_window_deactivate() {
  if (g_render_window_hook) g_render_window_hook(false);
}
