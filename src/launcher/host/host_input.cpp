// Keys, mouse, game controller and key captions: the input half of the host shell.
#include <SDL2/SDL.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

#include "launcher/host/host_internal.h"
#include "launcher/host/host_shell.h"
#include "uCore/log/log.h"

namespace launcher {

namespace {

// The controller whose state the record shows (one at a time: the latest connected). Main thread only.
SDL_GameController* g_controller = nullptr;
SDL_JoystickID g_controller_id = -1;

int16_t to_i16(int32_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Truncates toward zero, like a float-to-integer conversion, within the 16-bit range.
int16_t truncate_i16(float v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= static_cast<float>(INT16_MAX)) return INT16_MAX;
  if (v <= static_cast<float>(INT16_MIN)) return INT16_MIN;
  return static_cast<int16_t>(v);
}

void send_key(uint32_t code, bool pressed) {
  if (!g_osx_window.key_callback) return;
  key_event e = {};
  e.code = code;
  e.pressed = pressed ? 1 : 0;
  g_osx_window.key_callback(&e);
}

void send_mouse(const mouse_event& e) {
  if (g_osx_window.mouse_callback) g_osx_window.mouse_callback(&e);
}

void set_bit(uint32_t bit, bool on) {
  if (on)
    g_osx_window.gamepad_buttons |= bit;
  else
    g_osx_window.gamepad_buttons &= ~bit;
}

uint32_t controller_button_bit(uint8_t button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return gp_a;
    case SDL_CONTROLLER_BUTTON_B: return gp_b;
    case SDL_CONTROLLER_BUTTON_X: return gp_x;
    case SDL_CONTROLLER_BUTTON_Y: return gp_y;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return gp_dpad_up;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return gp_dpad_right;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return gp_dpad_down;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return gp_dpad_left;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return gp_left_shoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return gp_right_shoulder;
    case SDL_CONTROLLER_BUTTON_START: return gp_menu;
    case SDL_CONTROLLER_BUTTON_BACK: return gp_options;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return gp_left_stick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return gp_right_stick;
    case SDL_CONTROLLER_BUTTON_GUIDE: return gp_home;
    default: return 0;
  }
}

float axis_value(int16_t v) {
  const float f = static_cast<float>(v) / 32767.0f;
  return f < -1.0f ? -1.0f : (f > 1.0f ? 1.0f : f);
}

void controller_axis(uint8_t axis, int16_t value) {
  launcher_window_rec& r = g_osx_window;
  switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX: r.left_stick_x = axis_value(value); break;
    case SDL_CONTROLLER_AXIS_LEFTY: r.left_stick_y = -axis_value(value); break;  // SDL's y grows downward
    case SDL_CONTROLLER_AXIS_RIGHTX: r.right_stick_x = axis_value(value); break;
    case SDL_CONTROLLER_AXIS_RIGHTY: r.right_stick_y = -axis_value(value); break;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
      r.left_trigger = value < 0 ? 0.0f : axis_value(value);
      set_bit(gp_left_trigger, r.left_trigger >= 0.5f);
      break;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
      r.right_trigger = value < 0 ? 0.0f : axis_value(value);
      set_bit(gp_right_trigger, r.right_trigger >= 0.5f);
      break;
    default: break;
  }
}

void controller_connected(int device_index) {
  if (!SDL_IsGameController(device_index)) {
    const char* name = SDL_JoystickNameForIndex(device_index);
    log_printf("Not supported game controller: %s", name ? name : "?");
    return;
  }
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  if (g_controller && id == g_controller_id) return;
  SDL_GameController* c = SDL_GameControllerOpen(device_index);
  if (!c) {
    log_printf("Not supported game controller: %s", SDL_GetError());
    return;
  }
  const char* name = SDL_GameControllerName(c);
  log_printf("Connected game controller: %s", name ? name : "?");
  if (g_controller) SDL_GameControllerClose(g_controller);
  g_controller = c;
  g_controller_id = id;
  if (SDL_GameControllerGetPlayerIndex(c) < 0) SDL_GameControllerSetPlayerIndex(c, 0);
}

void controller_removed(SDL_JoystickID id) {
  if (g_controller && id == g_controller_id) detail::close_controller();
}

bool from_kept_controller(SDL_JoystickID id) { return g_controller && id == g_controller_id; }

// SDL numbers the buttons 1 left, 2 middle, 3 right, 4 and up the extra ones; the codes follow the usual platform
// numbering (0 left, 1 right, 2 middle, 3 and up the extra ones).
int platform_button_number(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return sdl_button - 1;
  }
}

// A language name is a short tag of letters, digits, '-', '_' and '.'.
bool valid_language_name(const char* language) {
  size_t n = 0;
  for (const char* p = language; *p; ++p, ++n) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok || n >= 64) return false;
  }
  return n > 0;
}

// Decodes one UTF-8 character at p; returns its length (0 at the end or on a malformed sequence).
size_t utf8_decode(const unsigned char* p, char32_t& out) {
  if (p[0] == 0) return 0;
  if (p[0] < 0x80) {
    out = p[0];
    return 1;
  }
  size_t n = 0;
  char32_t c = 0;
  if ((p[0] & 0xE0) == 0xC0) {
    n = 2;
    c = p[0] & 0x1F;
  } else if ((p[0] & 0xF0) == 0xE0) {
    n = 3;
    c = p[0] & 0x0F;
  } else if ((p[0] & 0xF8) == 0xF0) {
    n = 4;
    c = p[0] & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  out = c;
  return n;
}

}  // namespace

uint8_t mouse_button_code(uint8_t sdl_button) {
  const int n = platform_button_number(sdl_button);
  if (n == 0) return mouse_buttons[0];
  if (n == 1) return mouse_buttons[1];
  if (n < 0 || n > 5) return 0;
  return mouse_buttons[n + 2];
}

void get_name_of_key(int key, const char* language, wchar_t* text, unsigned& count) {
  if (language && !valid_language_name(language))
    log_printf("unsupported or invalid language name [%.64s]", language);
  // SDL reads the current layout only; a named language uses it too.
  if (!text || count == 0 || key <= SDL_SCANCODE_UNKNOWN || key >= SDL_NUM_SCANCODES) return;
  const SDL_Keycode code = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(key));
  const char* name = code == SDLK_UNKNOWN ? "" : SDL_GetKeyName(code);
  if (!name || !*name) return;
  constexpr unsigned max_chars = 255;
  const unsigned room = count - 1 < max_chars ? count - 1 : max_chars;
  unsigned n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  char32_t c = 0;
  while (n < room) {
    const size_t len = utf8_decode(p, c);
    if (len == 0) break;
    text[n++] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    p += len;
  }
  if (n == 0) return;
  text[n] = 0;
  count = n;
}

namespace detail {

void close_controller() {
  if (g_controller) SDL_GameControllerClose(g_controller);
  g_controller = nullptr;
  g_controller_id = -1;
}

bool handle_input_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int code = e.key.keysym.scancode;
      if (code <= SDL_SCANCODE_UNKNOWN || code >= SDL_NUM_SCANCODES) return true;  // no meaning: dropped
      if (e.type == SDL_KEYDOWN && e.key.repeat) return true;  // the engine repeats held keys itself
      send_key(static_cast<uint32_t>(code), e.type == SDL_KEYDOWN);
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const uint8_t code = mouse_button_code(e.button.button);
      if (code == 0) return true;
      mouse_event m = {};
      m.button = code;
      m.pressed = e.type == SDL_MOUSEBUTTONDOWN ? 1 : 0;
      send_mouse(m);
      return true;
    }
    case SDL_MOUSEMOTION: {
      mouse_event m = {};
      m.dx = to_i16(e.motion.xrel);
      m.dy = to_i16(e.motion.yrel);
      send_mouse(m);
      return true;
    }
    case SDL_MOUSEWHEEL: {
      float y = e.wheel.preciseY;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      mouse_event m = {};
      m.wheel = truncate_i16(y);
      send_mouse(m);
      return true;
    }
    case SDL_JOYDEVICEADDED:
      // Game controllers arrive again as SDL_CONTROLLERDEVICEADDED; only the others are reported here.
      if (!SDL_IsGameController(e.jdevice.which)) controller_connected(e.jdevice.which);
      return true;
    case SDL_CONTROLLERDEVICEADDED:
      controller_connected(e.cdevice.which);
      return true;
    case SDL_CONTROLLERDEVICEREMOVED:
      controller_removed(e.cdevice.which);
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (from_kept_controller(e.cbutton.which)) {
        const uint32_t bit = controller_button_bit(e.cbutton.button);
        if (bit) set_bit(bit, e.cbutton.state == SDL_PRESSED);
      }
      return true;
    case SDL_CONTROLLERAXISMOTION:
      if (from_kept_controller(e.caxis.which)) controller_axis(e.caxis.axis, e.caxis.value);
      return true;
    default:
      return false;
  }
}

}  // namespace detail

}  // namespace launcher
