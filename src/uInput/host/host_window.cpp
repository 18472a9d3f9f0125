#include "uInput/host/host_window.h"

launcher_window_rec g_osx_window = {};
host_shell_rec g_host_shell = {};

namespace {

// A host without a screen: the window is as large as asked, the display as large as the window.
void headless_show_cursor(bool) {}
void headless_get_cursor_position(int* x, int* y) {
  if (x) *x = 0;
  if (y) *y = 0;
}
void headless_get_window_size(int* w, int* h) {
  if (w) *w = g_osx_window.width;
  if (h) *h = g_osx_window.height;
}
void headless_get_display_size(unsigned* w, unsigned* h) {
  if (w) *w = static_cast<unsigned>(g_osx_window.width);
  if (h) *h = static_cast<unsigned>(g_osx_window.height);
}
void headless_set_fullscreen(bool) {}

}  // namespace

namespace host {

launcher_window_rec* create_window(const char* title, int x, int y, int width, int height, bool windowed) {
  if (g_host_shell.create_window) return g_host_shell.create_window(title, x, y, width, height, windowed);
  launcher_window_rec& r = g_osx_window;
  r.requested_width = width;
  r.requested_height = height;
  r.width = width;
  r.height = height;
  r.display_mode_count = 1;
  r.display_modes[0] = {static_cast<uint64_t>(width < 0 ? 0 : width), static_cast<uint64_t>(height < 0 ? 0 : height)};
  r.show_cursor = headless_show_cursor;
  r.get_cursor_position = headless_get_cursor_position;
  r.get_window_size = headless_get_window_size;
  r.get_display_size = headless_get_display_size;
  r.set_fullscreen = headless_set_fullscreen;
  r.reset_input_state();
  return &r;
}

void resize_window(int width, int height, bool fullscreen) {
  if (g_host_shell.resize_window) {
    g_host_shell.resize_window(width, height, fullscreen);
    return;
  }
  g_osx_window.width = width;
  g_osx_window.height = height;
}

void process_event(bool* running) {
  if (g_host_shell.process_event) {
    g_host_shell.process_event(running);
    return;
  }
  if (running) *running = true;
}

void update_view(bool* running) {
  if (g_host_shell.update_view) {
    g_host_shell.update_view(running);
    return;
  }
  if (running) *running = true;
}

void set_cursor_position(int x, int y) {
  if (g_host_shell.set_cursor_position) g_host_shell.set_cursor_position(x, y);
}

void get_name_of_key(int key, const char* language, wchar_t* text, unsigned& count) {
  if (g_host_shell.get_name_of_key) g_host_shell.get_name_of_key(key, language, text, count);
}

}  // namespace host
