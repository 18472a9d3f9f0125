// The host shell: the thin application layer under the engine, over SDL2.
//
// It opens the one window (full screen in a chosen display mode, or windowed at the requested size), lists the display
// modes, pumps the window system's events each frame, hands keys and mouse events to the input backend's callbacks,
// keeps the game controller's state, keeps the cursor inside the view while the application is active, reports
// activation to the engine and turns a request to close the window into the console's "quit". It shows itself to the
// engine only through the records of "uInput/host/host_window.h": `install_host` fills `g_host_shell` with the
// functions below, `create_window` fills `g_osx_window`.
//
// Threads: everything here runs on the main thread (SDL's video and event calls must): `create_window` from the main
// window's start, `process_event` and `update_view` from the frame loop, the rest from the engine on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "uInput/host/host_window.h"

union SDL_Event;

namespace launcher {

// Fills `g_host_shell`, clears the record's key and mouse callbacks and the cached cursor position. Called first thing
// in `main`.
void install_host();
// Closes the controller and the window and shuts SDL down (restoring the desktop's display mode). The record keeps
// its values but loses its window; a later create_window starts afresh.
void destroy_host();

// Initialises SDL's video, events and game controllers, opens the window and fills the record: the requested size, the
// display modes, the five functions, active 1, mouse associated 0, the gamepad state cleared. Title, x and y are not
// used. Null (after one log line) when SDL or the window cannot be brought up. A second call returns the record.
launcher_window_rec* create_window(const char* title, int x, int y, int width, int height, bool windowed);
// Full screen: switches to the first system mode of exactly that size (logs when there is none or it is already set).
// Windowed: leaves full screen and resizes the window. Either way the window is windowed exactly when !fullscreen.
void resize_window(int width, int height, bool fullscreen);
// Handles every pending event, then (while active) keeps the cursor inside the view, then refreshes the window size.
// *running reports whether the shell still runs.
void process_event(bool* running);
// Once per frame after the pump: hides the cursor while the application is active.
void update_view(bool* running);
// Warps the cursor to a point of the view (origin top-left).
void set_cursor_position(int x, int y);
// The caption of a key (an SDL scancode) from the current keyboard layout; see host_shell_rec.
void get_name_of_key(int key, const char* language, wchar_t* text, unsigned& count);

// Handles one event as the pump does (tests push events through the real queue; this is the pump's own step).
void handle_event(const SDL_Event& event);

// What the shell tells the engine. The defaults are the engine's on_app_activate, on_app_deactivate and windows_quit
// (which queues the console text "quit", deferred); tests put recording functions here.
struct host_hooks_rec {
  void (*activate)();
  void (*deactivate)();
  void (*close_request)();
};
extern host_hooks_rec g_host_hooks;

// --- display modes (pure) ---

struct display_mode_list {
  uint64_t count = 0;
  display_mode_rec modes[launcher_window_rec::max_display_modes] = {};
  int current = -1;             // index in the system list of the first mode of the display's own size, or -1
  uint64_t smallest_width = 0;  // of the listed modes (0 when only the fallback is listed)
  uint64_t largest_width = 0;
};

// The distinct sizes of at least 1024 x 768 among the system's modes, in the system's order, at most 64; when none
// qualifies, `fallback` alone (the requested size when windowed, the display's size in full screen).
display_mode_list list_display_modes(std::span<const display_mode_rec> system_modes, display_mode_rec display_size,
                                     display_mode_rec fallback);

// The full-screen mode to apply when no listed mode has the display's own size and more than one is listed: among the
// system modes of at least 1024 x 768 and narrower than three times their height, the first of the smallest width not
// below the middle of the listed widths. Index in the system list, or -1 when no mode qualifies.
int choose_fullscreen_mode(std::span<const display_mode_rec> system_modes, uint64_t smallest_width,
                           uint64_t largest_width);

// --- input mapping (pure apart from the record) ---

// Mouse button code for an SDL button number (1 left, 2 middle, 3 right, 4 and up extra), or 0 when it is dropped.
uint8_t mouse_button_code(uint8_t sdl_button);

}  // namespace launcher
