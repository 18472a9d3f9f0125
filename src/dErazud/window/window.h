// The main window: the engine's description of its one output window.
//
// `cwindow` (a member of `cengine`) records the window's size, the size the scene is rendered at (which a shading rate
// below 1 makes smaller than the window), the aspect ratios the renderer uses and whether the window is windowed or
// full screen. The window itself belongs to the host shell, reached through "uInput/host/host_window.h": `initialize`
// has it opened (or takes a view a host hands in), `resize` has it resized. `cwindow_base` holds the size computation
// that the renderer drives through `sr_update` when it applies a new shading rate.
//
// Sizes are pixels; the render size never exceeds the window size. The shading rate r scales the area: below 1 the
// render size is the base size times sqrt(r), rounded to even numbers; at 1 or above the render size is the window's.
//
// Threads: initialised, resized and read on the primary thread (start-up, the render back end's swap-chain set-up, the
// renderer). No lock.
#pragma once

#include <cstdint>

// The render back end's activation hook: the back end installs it when it starts; while none is installed there is
// nothing to tell. Called with true when the application is active again, false when it resigns.
extern void (*g_render_window_hook)(bool active);

class cwindow_base {
 public:
  // Recomputes the render size for a shading rate; ignored unless rate > 0.
  void sr_update(float rate);
  // Window and render size = the base size scaled by sqrt("r_shading_rate"), made even.
  void sr_adjust_native_size();

  uint32_t window_width = 0;
  uint32_t window_height = 0;
  uint32_t render_width = 0;
  uint32_t render_height = 0;
  uint32_t base_width = 0;  // the size the shading rate scales from (set by resize)
  uint32_t base_height = 0;
  float initial_aspect = 0.0f;  // window width / height at initialisation
  float view_aspect = 0.0f;     // the aspect the renderer uses
  float pixel_aspect = 0.0f;    // 1 when windowed, else (render width / height) / initial aspect
  uint8_t ready = 0;            // set by initialize; the engine sets and clears it as the application activates
  uint8_t windowed = 0;         // 1 for a window or a host view, 0 for full screen
  float requested_shading_rate = 0.0f;
  float current_shading_rate = 0.0f;
  float applied_shading_rate = 0.0f;  // the last rate a size update used
  float width_ratio = 0.0f;           // render width / window width
  float height_ratio = 0.0f;          // render height / window height

 protected:
  // Recomputes the view and pixel aspects from the render size.
  void update_aspects();
};

class cwindow : public cwindow_base {
 public:
  static constexpr const char title[] = "Kovex: Fendra";
  static constexpr uint32_t default_width = 1280;
  static constexpr uint32_t default_height = 720;

  // Once (does nothing when initialised): records the size (1280 x 720 when both are 0), opens the host window unless
  // a host view is handed in, and applies "r_shading_rate". In benchmark mode executes "r_fullscreen 1" and opens the
  // window full screen. False (after a log line) when the host window could not be opened.
  bool initialize(uint32_t width, uint32_t height, bool windowed, void* host_view, void* host_layer);
  // Has the host window resized and makes it the base size; nothing when the size is the base size already.
  void resize(uint32_t width, uint32_t height, bool windowed);
  // Base size = render size; then window and render size = the base size times the supersampling factor.
  void update_supersampling();
  void destroy();
  void show_cursor(bool) {}  // the cursor is the host's

  // The application became active: the first call only records it; later ones have the renderer take the rendering
  // context again while full screen.
  void on_render_window_activate();
  void on_render_window_deactivate();

  void* native_window = nullptr;  // the host's window, when the engine opened it
  uint8_t initialized = 0;
  uint8_t owns_window = 0;  // 1 when the engine opened the window, 0 for a host view
  void* host_view = nullptr;
  void* host_layer = nullptr;
  float supersampling = 1.0f;
  uint8_t activated_once = 0;  // on_render_window_activate has run
};

// even(size x scale), or size when scale is 1.
uint32_t align_res2nearest(uint32_t size, float scale);
// The value of "r_shading_rate".
float get_shading_rate();
