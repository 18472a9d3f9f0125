// The host shell's window, display modes, event pump, cursor and activation over SDL2.
#include "launcher/host/host_shell.h"

#include <SDL2/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "dErazud/engine/engine.h"
#include "launcher/host/host_internal.h"
#include "launcher/host/key_map.h"
#include "launcher/host/signpost.h"
#include "uCore/core/u_core.h"
#include "uCore/log/log.h"

namespace launcher {

host_hooks_rec g_host_hooks = {on_app_activate, on_app_deactivate, windows_quit};

namespace {

// Everything the shell keeps besides the record. Main thread only.
struct shell_state {
  SDL_Window* window = nullptr;
  bool sdl_started = false;
  bool windowed = true;
  bool keep_running = true;     // the pump runs (the shell never stops it: a close request queues "quit")
  bool quit_queued = false;     // a close request has queued "quit"
  int applied_relative = -1;    // the relative mouse mode last applied (-1: none yet)
  unsigned display_width = 0;   // the display's size (its desktop mode)
  unsigned display_height = 0;
  SDL_DisplayMode stored_mode = {};   // the desktop's mode when the window opened
  SDL_DisplayMode current_mode = {};  // the mode the window uses in full screen
  bool has_current_mode = false;
  int cursor_x = 0;  // the cached cursor position in view points, origin top-left
  int cursor_y = 0;
  u_os_signpost signposts;
};

shell_state g_shell;

int display_index() {
  const int i = g_shell.window ? SDL_GetWindowDisplayIndex(g_shell.window) : 0;
  return i < 0 ? 0 : i;
}

std::vector<SDL_DisplayMode> system_modes(int display) {
  std::vector<SDL_DisplayMode> modes;
  const int n = SDL_GetNumDisplayModes(display);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m = {};
    if (SDL_GetDisplayMode(display, i, &m) == 0) modes.push_back(m);
  }
  return modes;
}

std::vector<display_mode_rec> mode_sizes(const std::vector<SDL_DisplayMode>& modes) {
  std::vector<display_mode_rec> sizes;
  sizes.reserve(modes.size());
  for (const SDL_DisplayMode& m : modes)
    sizes.push_back({static_cast<uint64_t>(m.w < 0 ? 0 : m.w), static_cast<uint64_t>(m.h < 0 ? 0 : m.h)});
  return sizes;
}

bool same_size(const SDL_DisplayMode& a, const SDL_DisplayMode& b) { return a.w == b.w && a.h == b.h; }

// Lets the window system catch up after a mode change. Events are only gathered into the queue, so that the pump
// still handles them in their order.
void pump_one() { SDL_PumpEvents(); }

void refresh_size() {
  if (!g_shell.window) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(g_shell.window, &w, &h);
  g_osx_window.width = w;
  g_osx_window.height = h;
}

void set_fullscreen_state(bool fullscreen) {
  if (!g_shell.window) return;
  const bool is_fullscreen = (SDL_GetWindowFlags(g_shell.window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (is_fullscreen != fullscreen) SDL_SetWindowFullscreen(g_shell.window, fullscreen ? SDL_WINDOW_FULLSCREEN : 0);
}

void change_resolution(int width, int height, bool fullscreen) {
  if (fullscreen) {
    const std::vector<SDL_DisplayMode> modes = system_modes(display_index());
    const SDL_DisplayMode* found = nullptr;
    for (const SDL_DisplayMode& m : modes) {
      if (m.w == width && m.h == height) {
        found = &m;
        break;
      }
    }
    if (!found) {
      log_printf("Can't apply resolution [%d x %d]", width, height);
    } else if (g_shell.has_current_mode && same_size(*found, g_shell.current_mode)) {
      log_printf("Can't apply resolution [%d x %d]. It has setted already", width, height);
    } else {
      g_shell.current_mode = *found;
      g_shell.has_current_mode = true;
      if (g_shell.window) SDL_SetWindowDisplayMode(g_shell.window, &g_shell.current_mode);
      log_printf("Change resolution [%d x %d]", found->w, found->h);
      pump_one();
    }
  } else if (g_shell.window) {
    set_fullscreen_state(false);
    SDL_SetWindowSize(g_shell.window, width, height);
  }
  g_shell.windowed = !fullscreen;
}

// Keeps the cursor inside the view and applies the mouse-associated flag (relative mode when it is 0).
void cache_cursor_position() {
  if (!g_shell.window || !g_osx_window.active) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(g_shell.window, &w, &h);
  if (w <= 0 || h <= 0) return;
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  const int cx = x < 0 ? 0 : (x > w - 1 ? w - 1 : x);
  const int cy = y < 0 ? 0 : (y > h - 1 ? h - 1 : y);
  g_shell.cursor_x = cx;
  g_shell.cursor_y = cy;
  if (cx != x || cy != y) SDL_WarpMouseInWindow(g_shell.window, cx, cy);
  const int relative = g_osx_window.mouse_associated ? 0 : 1;
  if (relative != g_shell.applied_relative) {
    SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);
    g_shell.applied_relative = relative;
  }
}

void on_close_request() {
  if (g_shell.quit_queued) return;
  g_shell.quit_queued = true;
  if (g_host_hooks.close_request) g_host_hooks.close_request();
}

void on_focus_gained(uint32_t window_id) {
  log_printf("WW applicationWillBecomeActive: window %u", window_id);
  if (!g_shell.windowed && g_shell.window && g_shell.has_current_mode) {
    SDL_SetWindowDisplayMode(g_shell.window, &g_shell.current_mode);
    pump_one();
    log_printf("Store resolution [%d x %d]", g_shell.stored_mode.w, g_shell.stored_mode.h);
    log_printf("Revet resolution [%d x %d]", g_shell.current_mode.w, g_shell.current_mode.h);
  }
  log_printf("WW applicationDidBecomeActive: window %u", window_id);
  if (g_host_hooks.activate) g_host_hooks.activate();
}

void on_focus_lost(uint32_t window_id) {
  log_printf("WW applicationWillResignActive: window %u", window_id);
  if (g_host_hooks.deactivate) g_host_hooks.deactivate();
  // SDL gives the display back its desktop mode when a full-screen window loses the focus.
  log_printf("WW applicationDidResignActive: window %u", window_id);
}

// --- the record's five functions ---

void show_cursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

void get_cursor_position(int* x, int* y) {
  if (x) *x = g_shell.cursor_x;
  if (y) *y = g_shell.cursor_y;
}

void get_window_size(int* w, int* h) {
  if (w) *w = g_osx_window.width;
  if (h) *h = g_osx_window.height;
}

void get_display_size(unsigned* w, unsigned* h) {
  if (w) *w = g_shell.display_width;
  if (h) *h = g_shell.display_height;
}

void set_fullscreen(bool) {}

}  // namespace

void install_host() {
  g_host_shell.create_window = create_window;
  g_host_shell.resize_window = resize_window;
  g_host_shell.process_event = process_event;
  g_host_shell.update_view = update_view;
  g_host_shell.set_cursor_position = set_cursor_position;
  g_host_shell.get_name_of_key = get_name_of_key;
  install_key_map();
  g_osx_window.key_callback = nullptr;
  g_osx_window.mouse_callback = nullptr;
  g_shell.cursor_x = 0;
  g_shell.cursor_y = 0;
}

void destroy_host() {
  detail::close_controller();
  if (g_shell.window) SDL_DestroyWindow(g_shell.window);
  if (g_shell.sdl_started) SDL_Quit();
  g_shell = shell_state{};
  g_osx_window.layer = g_osx_window.view = g_osx_window.window = nullptr;
}

launcher_window_rec* create_window(const char*, int, int, int width, int height, bool windowed) {
  launcher_window_rec& r = g_osx_window;
  if (g_shell.window) return &r;
  r.requested_width = width;
  r.requested_height = height;

  if (!g_shell.sdl_started) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0) {
      log_printf("Can't start the window system: %s", SDL_GetError());
      return nullptr;
    }
    g_shell.sdl_started = true;
  }
  log_printf("WW applicationDidFinishLaunching: %s", SDL_GetCurrentVideoDriver());

  // The display: its desktop mode is the stored system mode and gives the display's size.
  SDL_DisplayMode desktop = {};
  if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
    desktop.w = width;
    desktop.h = height;
  }
  g_shell.stored_mode = desktop;
  g_shell.display_width = static_cast<unsigned>(desktop.w < 0 ? 0 : desktop.w);
  g_shell.display_height = static_cast<unsigned>(desktop.h < 0 ? 0 : desktop.h);

  // The mode list.
  const std::vector<SDL_DisplayMode> modes = system_modes(0);
  const std::vector<display_mode_rec> sizes = mode_sizes(modes);
  const display_mode_rec display_size = {g_shell.display_width, g_shell.display_height};
  const display_mode_rec fallback =
      windowed ? display_mode_rec{static_cast<uint64_t>(width < 0 ? 0 : width),
                                  static_cast<uint64_t>(height < 0 ? 0 : height)}
               : display_size;
  const display_mode_list list = list_display_modes(sizes, display_size, fallback);
  r.display_mode_count = list.count;
  const bool from_system = list.smallest_width != 0;  // not the fallback size
  for (uint64_t i = 0; i < list.count; ++i) {
    r.display_modes[i] = list.modes[i];
    if (from_system) log_printf("CG mode width: %zu mode height: %zu", static_cast<size_t>(list.modes[i].width),
                                      static_cast<size_t>(list.modes[i].height));
  }
  log_printf("Stored Display mode width: %zu mode height: %zu. Display mode pixel: width: %zu mode height: %zu",
           static_cast<size_t>(desktop.w), static_cast<size_t>(desktop.h), static_cast<size_t>(desktop.w),
           static_cast<size_t>(desktop.h));

  // The window: the requested size when windowed, the display's size in full screen. A Vulkan-capable window when
  // the video driver can give it a Vulkan surface.
  const int w = windowed ? width : desktop.w;
  const int h = windowed ? height : desktop.h;
  const Uint32 flags = SDL_WINDOW_SHOWN;
  g_shell.window = SDL_CreateWindow(u_core::title_text, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                    flags | SDL_WINDOW_VULKAN);
  if (!g_shell.window)
    g_shell.window =
        SDL_CreateWindow(u_core::title_text, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!g_shell.window) {
    log_printf("Can't create the window: %s", SDL_GetError());
    return nullptr;
  }

  g_shell.windowed = windowed;
  g_shell.has_current_mode = false;
  if (!windowed) {
    if (list.current >= 0) {
      g_shell.current_mode = modes[static_cast<size_t>(list.current)];
      g_shell.has_current_mode = true;
      SDL_SetWindowDisplayMode(g_shell.window, &g_shell.current_mode);
    } else if (list.count == 1) {
      change_resolution(static_cast<int>(list.modes[0].width), static_cast<int>(list.modes[0].height), true);
    } else {
      const int chosen = choose_fullscreen_mode(sizes, list.smallest_width, list.largest_width);
      if (chosen >= 0)
        change_resolution(modes[static_cast<size_t>(chosen)].w, modes[static_cast<size_t>(chosen)].h, true);
      else
        log_printf("Can't apply resolution [%d x %d]", -1, 0);  // no mode qualifies: nothing is asked
    }
    set_fullscreen_state(true);
  }

  r.layer = g_shell.window;
  r.view = g_shell.window;
  r.window = g_shell.window;
  refresh_size();

  r.show_cursor = show_cursor;
  r.get_cursor_position = get_cursor_position;
  r.get_window_size = get_window_size;
  r.get_display_size = get_display_size;
  r.set_fullscreen = set_fullscreen;
  r.reset_input_state();
  g_shell.keep_running = true;
  return &r;
}

void resize_window(int width, int height, bool fullscreen) {
  change_resolution(width, height, fullscreen);
  if (fullscreen) set_fullscreen_state(true);
  refresh_size();
}

void handle_event(const SDL_Event& e) {
  if (detail::handle_input_event(e)) return;
  switch (e.type) {
    case SDL_QUIT:
      on_close_request();
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: on_close_request(); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: on_focus_gained(e.window.windowID); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: on_focus_lost(e.window.windowID); break;
        case SDL_WINDOWEVENT_HIDDEN: log_printf("WW applicationDidHide: window %u", e.window.windowID); break;
        case SDL_WINDOWEVENT_SHOWN: log_printf("WW applicationDidUnhide: window %u", e.window.windowID); break;
        default: break;
      }
      break;
    case SDL_DISPLAYEVENT:
      log_printf("WW applicationDidChangeScreenParameters: display %u", e.display.display);
      break;
    default:
      break;
  }
}

void process_event(bool* running) {
  if (g_shell.keep_running) {
    SDL_Event e;
    while (g_shell.keep_running && g_shell.sdl_started && SDL_PollEvent(&e)) handle_event(e);
    cache_cursor_position();
    refresh_size();
  }
  if (running) *running = g_shell.keep_running;
}

void update_view(bool* running) {
  if (g_shell.keep_running && g_shell.window && g_osx_window.active) {
    const uint64_t id = g_shell.signposts.begin("obj-c", "objc updateView");
    if (SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE) SDL_ShowCursor(SDL_DISABLE);
    g_shell.signposts.end("obj-c", id);
  }
  if (running) *running = g_shell.keep_running;
}

void set_cursor_position(int x, int y) {
  if (g_shell.window) SDL_WarpMouseInWindow(g_shell.window, x, y);
}

}  // namespace launcher
