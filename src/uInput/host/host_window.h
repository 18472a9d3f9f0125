// The host window record: the seam between the engine and the host shell that opens its window.
//
// The host shell (the launcher, over SDL2) owns the window, the event pump, display modes, the cursor and game
// controllers. Neither the engine nor the input backend links it: both reach the shell only through two records
// declared here, below both of them (the input module holds them, so the engine and the input backend share them
// without calling each other).
// - `g_osx_window` is the window's data and its five query functions plus the two input callbacks: the host shell fills
//   it in `create_window` and refreshes its sizes after every event pump; the input backend installs the key and mouse
//   callbacks and reads the gamepad state from it; the engine marks it active or inactive.
// - `g_host_shell` holds the shell's plain functions (open and resize the window, pump events, warp the cursor, key
//   captions). The launcher installs them when the process starts. Until it does (tools, engine tests) the forwarders
//   in `host` behave as a host without a screen: `create_window` describes a window of the requested size and the
//   others do nothing.
//
// Threads: everything here is used on the main (primary) thread only: start-up, the frame's event pump, the input
// update and the activation calls. Nothing is locked.
#pragma once

#include <cstdint>

// A key went down or up. `code` is the host's key code (an SDL scancode).
struct key_event {
  uint32_t code;
  uint8_t pressed;  // 1 down, 0 up
  uint8_t unused[3];
};

// A mouse button, a movement or a wheel turn. A button event has `button` (0xF0 to 0xF7) and `pressed`; a movement has
// only dx, dy; a wheel turn only wheel.
struct mouse_event {
  uint8_t button;
  uint8_t pressed;
  int16_t dx;
  int16_t dy;
  int16_t wheel;
};

// The button codes of mouse events: left, right, then the others by their button number n (n <= 5) at entry n + 2.
inline constexpr uint8_t mouse_buttons[8] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7};

// Bits of `launcher_window_rec::gamepad_buttons`.
enum gamepad_bits : uint32_t {
  gp_a = 1u << 0,
  gp_b = 1u << 1,
  gp_x = 1u << 2,
  gp_y = 1u << 3,
  gp_dpad_up = 1u << 4,
  gp_dpad_right = 1u << 5,
  gp_dpad_down = 1u << 6,
  gp_dpad_left = 1u << 7,
  gp_left_shoulder = 1u << 8,
  gp_right_shoulder = 1u << 9,
  gp_left_trigger = 1u << 10,   // the left trigger is at least half pressed
  gp_right_trigger = 1u << 11,  // the right trigger is at least half pressed
  gp_menu = 1u << 12,
  gp_options = 1u << 13,
  gp_left_stick = 1u << 14,
  gp_right_stick = 1u << 15,
  gp_home = 1u << 16,
};

struct display_mode_rec {
  uint64_t width;
  uint64_t height;
};

struct launcher_window_rec {
  static constexpr uint64_t max_display_modes = 64;

  void* layer;   // what the render back end presents to: the SDL window
  void* view;    // the content view: the SDL window
  void* window;  // the SDL window
  int32_t width;   // the window's size in points, refreshed after every event pump
  int32_t height;
  uint8_t active;            // the application is active
  uint8_t mouse_associated;  // 0: the cursor stays put and mouse motion is reported relative
  int32_t requested_width;   // the size given to create_window
  int32_t requested_height;
  uint32_t gamepad_buttons;  // gamepad_bits
  float left_stick_x, left_stick_y;    // -1 to 1, y positive up
  float right_stick_x, right_stick_y;  // -1 to 1, y positive up
  float left_trigger, right_trigger;   // 0 to 1
  uint64_t display_mode_count;
  display_mode_rec display_modes[max_display_modes];  // distinct sizes of at least 1024 x 768, in the system's order

  void (*show_cursor)(bool show);
  void (*get_cursor_position)(int* x, int* y);  // the cached position in view points, origin top-left
  void (*get_window_size)(int* w, int* h);      // width and height above
  void (*get_display_size)(unsigned* w, unsigned* h);
  void (*set_fullscreen)(bool);                 // no effect
  void (*mouse_callback)(const mouse_event*);   // installed by the input backend, or null
  void (*key_callback)(const key_event*);       // installed by the input backend, or null

  // A freshly opened window: active, mouse not associated, no pad buttons held and every axis at rest.
  void reset_input_state() {
    active = 1;
    mouse_associated = 0;
    gamepad_buttons = 0;
    left_stick_x = left_stick_y = right_stick_x = right_stick_y = 0.0f;
    left_trigger = right_trigger = 0.0f;
  }
};

extern launcher_window_rec g_osx_window;

// The host shell's plain functions, installed by the launcher at start.
struct host_shell_rec {
  // Opens the window (full screen unless windowed) and fills `g_osx_window`; null when the window system or the window
  // could not be brought up (the reason is logged).
  launcher_window_rec* (*create_window)(const char* title, int x, int y, int width, int height, bool windowed);
  void (*resize_window)(int width, int height, bool fullscreen);
  void (*process_event)(bool* running);  // pumps every pending event
  void (*update_view)(bool* running);
  void (*set_cursor_position)(int x, int y);  // in view points, origin top-left
  // The caption of a key in the layout of `language` (null: the current layout). On entry `count` is the room of
  // `text` in characters; on success the caption is written upper-cased and zero-terminated and `count` is its length;
  // when there is no caption nothing is written.
  void (*get_name_of_key)(int key, const char* language, wchar_t* text, unsigned& count);
};

extern host_shell_rec g_host_shell;

// The calls the engine makes; each forwards to `g_host_shell`, or acts as a host without a screen when the slot is
// empty.
namespace host {

launcher_window_rec* create_window(const char* title, int x, int y, int width, int height, bool windowed);
void resize_window(int width, int height, bool fullscreen);
void process_event(bool* running);
void update_view(bool* running);
void set_cursor_position(int x, int y);
void get_name_of_key(int key, const char* language, wchar_t* text, unsigned& count);

}  // namespace host
