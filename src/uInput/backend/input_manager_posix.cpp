#include "uInput/backend/input_manager_posix.h"

#include <cmath>
#include <cwchar>
#include <utility>

#include "uInput/bindings/key_names.h"

uinput::manager* g_input = nullptr;

namespace uinput {

cinput_manager_posix* input_mgr = nullptr;
window_size_rec window_size_cache = {0, 0};

namespace {

// The host's map and the single instance; both belong to the main thread (start-up and shutdown).
const key_code_row* g_platform_rows = nullptr;
size_t g_platform_row_count = 0;
cinput_manager_posix* g_instance = nullptr;

struct fixed_caption {
  int key;
  const wchar_t* text;
};

// Written over the layout's captions, in this order (later rows win).
constexpr fixed_caption k_fixed_captions[] = {
    {28, L"Enter"}, {1, L"Esc"}, {14, L"Backspace"}, {15, L"Tab"}, {57, L"Space"}, {58, L"Caps Lock"},
    {59, L"F1"}, {60, L"F2"}, {61, L"F3"}, {62, L"F4"}, {63, L"F5"}, {64, L"F6"}, {65, L"F7"}, {66, L"F8"},
    {67, L"F9"}, {68, L"F10"}, {87, L"F11"}, {88, L"F12"}, {183, L"Prnt Scrn"}, {70, L"Scroll Lock"},
    {197, L"Pause"}, {210, L"Insert"}, {199, L"Home"}, {201, L"Page Up"}, {211, L"Delete"}, {207, L"End"},
    {209, L"Page Down"}, {205, L"Right"}, {203, L"Left"}, {208, L"Down"}, {200, L"Up"}, {69, L"Num Lock"},
    {43, L"\\"}, {221, L"Application"}, {222, L"Power"}, {100, L"F13"}, {101, L"F14"}, {102, L"F15"},
    {56, L"Alt"}, {237, L"Media"}, {164, L"Media Stop"}, {160, L"Mute"}, {176, L"Volume +"}, {174, L"Volume -"},
    {58, L"Caps Lock"}, {69, L"Num Lock"}, {13, L"="}, {201, L""}, {28, L"Enter"}, {29, L"Control"},
    {42, L"Shift"}, {56, L"Alt"}, {219, L"Option"}, {238, L"Command"}, {54, L"Right Shift"}, {184, L"Right Alt"},
    {239, L"Right Command"}, {220, L"Right Option"},
    // The right Control key, named like the other right-hand modifiers.
    {157, L"Right Control"},
};

void set_caption(wsz_string<1024>& out, const wchar_t* text) {
  std::wcsncpy(out.data(), text, out.capacity() - 1);
  out.data()[out.capacity() - 1] = 0;
}

}  // namespace

void set_platform_key_codes(const key_code_row* rows, size_t count) {
  g_platform_rows = rows;
  g_platform_row_count = rows ? count : 0;
}

void add_key_event(const key_event* e) {
  if (input_mgr && e) input_mgr->add_key_event(*e);
}

void add_mouse_event(const mouse_event* e) {
  if (input_mgr && e) input_mgr->add_mouse_event(*e);
}

manager* create(configuration* config) {
  if (!g_instance) {
    g_instance = new cinput_manager_posix(g_platform_rows, g_platform_row_count);
    g_instance->_initialize(config);
  }
  return g_instance;
}

void destroy() {
  if (!g_instance) return;
  g_instance->_destroy();
  cinput_manager_posix* const gone = std::exchange(g_instance, nullptr);
  delete gone;
}

// ---- key names ----

void cinput_manager_posix::key_names::name(unsigned key, wsz_string<1024>& out) const {
  if (key < count) set_caption(out, names[key].c_str());
}

// ---- construction ----

cinput_manager_posix::cinput_manager_posix(const key_code_row* rows, size_t count)
    : default_names_(new key_names()), current_names_(new key_names()) {
  input_mgr = this;
  current_device_ = id_none;
  top()->r_on_gamepad_mode_changed();
  deactivate_vibration();
  g_osx_window.mouse_callback = &uinput::add_mouse_event;
  g_osx_window.key_callback = &uinput::add_key_event;

  for (size_t i = 0; rows && i < count; ++i) {
    const key_code_row row = rows[i];
    if (row.key <= 0 || row.key >= key_count) continue;  // not a key id
    size_t lo = 0, hi = key_map_.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (key_map_[mid].code < row.code)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < key_map_.size() && key_map_[lo].code == row.code) continue;  // the first row of a code stays
    key_map_.insert(lo, row);
  }
}

cinput_manager_posix::~cinput_manager_posix() {
  if (input_mgr == this) input_mgr = nullptr;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    key_queue_.release();
    mouse_queue_.release();
  }
  key_map_.release();
  delete default_names_;
  delete current_names_;
}

void cinput_manager_posix::_initialize(configuration* config) {
  cinput_manager_core::_initialize(config);
  if (g_osx_window.show_cursor) g_osx_window.show_cursor(false);
  init_key_names_default();
  for (unsigned i = 0; i < key_names::count; ++i) current_names_->names[i] = default_names_->names[i];
  current_names_->language = default_names_->language;
  current_device_ = id_none;
  top()->r_on_gamepad_mode_changed();
  deactivate_vibration();
}

int cinput_manager_posix::key_of_code(int32_t code) const {
  size_t lo = 0, hi = key_map_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (key_map_[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < key_map_.size() && key_map_[lo].code == code ? key_map_[lo].key : 0;
}

// ---- captions ----

void cinput_manager_posix::init_key_names(key_names& table, const str_shared& language) const {
  for (const key_code_row& row : key_map_) {
    if (row.key >= static_cast<int>(key_names::count)) continue;
    wchar_t buffer[256] = {};
    unsigned length = 256;
    host::get_name_of_key(row.code, language.c_str(), buffer, length);
    buffer[255] = 0;
    set_caption(table.names[row.key], buffer);
  }
}

void cinput_manager_posix::init_key_names_default() {
  default_names_->language = str_shared("us");
  init_key_names(*default_names_, default_names_->language);
  for (const fixed_caption& c : k_fixed_captions) set_caption(default_names_->names[c.key], c.text);
}

void cinput_manager_posix::key_name(int key, const str_shared& language, wsz_string<1024>& out) const {
  if (key < 0 || key >= static_cast<int>(key_names::count)) return;
  if (language.is_null() || language.size() == 0 || language == default_names_->language) {
    default_names_->name(static_cast<unsigned>(key), out);
    return;
  }
  if (!(language == current_names_->language)) {
    init_key_names(*current_names_, language);
    current_names_->language = language;
  }
  current_names_->name(static_cast<unsigned>(key), out);
}

// ---- modifiers and resend ----

int cinput_manager_posix::get_shift_state() const {
  int word = 0;
  if (key_held(keys::kLSHIFT) || key_held(keys::kRSHIFT)) word |= mod_shift;
  if (key_held(keys::kLMENU) || key_held(keys::kRMENU)) word |= mod_alt;
  if (key_held(keys::kLCONTROL) || key_held(keys::kRCONTROL)) word |= mod_control;
  if (key_held(keys::kRCOMMAND) || key_held(keys::kLCOMMAND) || key_held(keys::kRWIN) || key_held(keys::kLWIN))
    word |= mod_command;
  if (key_held(keys::mouse0)) word |= mod_mouse0;
  if (key_held(keys::mouse1)) word |= mod_mouse1;
  if (key_held(keys::mouse2)) word |= mod_mouse2;
  return word;
}

void cinput_manager_posix::resend_key_press() {
  keyboard_resend_ = 1;
  unused_resend_ = 1;
  gamepad_resend_ = 1;
}

// ---- queues ----

void cinput_manager_posix::add_key_event(const key_event& e) {
  std::lock_guard<std::mutex> lock(queue_lock_);
  key_queue_.push_back(e);
}

void cinput_manager_posix::add_mouse_event(const mouse_event& e) {
  std::lock_guard<std::mutex> lock(queue_lock_);
  mouse_queue_.push_back(e);
}

// ---- the frame poll ----

int cinput_manager_posix::update(int* result) {
  if (!cinput_manager_core::update(result)) return 0;
  update_joy();
  update_keyboard();
  update_mouse();
  return 1;
}

void cinput_manager_posix::update_keyboard() {
  const int resend = keyboard_resend_;
  if (resend) {
    for (int key = 0; key < key_count; ++key)
      if (key_held(key)) process_kbd(key, true, resend);
    keyboard_resend_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    key_work_.swap(key_queue_);
  }
  for (const key_event& e : key_work_) {
    const int key = key_of_code(static_cast<int32_t>(e.code));
    if (key) process_kbd(key, e.pressed != 0, resend);
  }
  key_work_.release();
}

void cinput_manager_posix::update_mouse() {
  int any = 0;
  update_key_hold(keys::mouse0, keys::mouse7, any);
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    mouse_work_.swap(mouse_queue_);
  }
  for (const mouse_event& e : mouse_work_) {
    if (e.button) {
      process_kbd(e.button, e.pressed != 0, 0);
      continue;
    }
    current_device_ = id_mouse;
    top()->r_on_gamepad_mode_changed();
    deactivate_vibration();
    vibration_clear_all();
    top()->r_on_mouse_move(static_cast<float>(e.dx), static_cast<float>(e.dy), e.wheel, 0);
    any = 1;
  }
  mouse_work_.release();
  if (any) last_input_time_ = current_time_;
}

void cinput_manager_posix::update_joy() {
  gamepad_connected_ = 1;
  if (option_vibration_preview_) {
    final_motor0_ = final_motor1_ = vibration_koef_;
  } else if (vibration_active_) {
    _vec2<float> m0, m1;
    vibration_get(m0, m1, 255, nullptr);
    final_motor0_ = m0.x * vibration_koef_;
    final_motor1_ = m1.x * vibration_koef_;
  } else {
    final_motor0_ = final_motor1_ = 0.0f;
  }

  const launcher_window_rec& pad = g_osx_window;
  float lx = pad.left_stick_x, ly = pad.left_stick_y, rx = pad.right_stick_x, ry = pad.right_stick_y;
  const float lt = pad.left_trigger, rt = pad.right_trigger;
  if (swap_left_right_thumbs()) {
    std::swap(lx, rx);
    std::swap(ly, ry);
  }
  const float activity = std::fabs(lx) + std::fabs(ly) + std::fabs(rx) + std::fabs(ry) + std::fabs(lt) + std::fabs(rt);
  if (activity > 1e-7f) {
    current_device_ = id_gamepad;
    top()->r_on_gamepad_mode_changed();
    activate_vibration();
    last_input_time_ = current_time_;
  }
  if (current_device_ & id_gamepad) top()->r_on_pad(lx, ly, rx, ry, lt, rt, -1.0f, -1.0f);

  const int resend = gamepad_resend_;
  gamepad_resend_ = 0;
  const bool thumbs = swap_thumbs_ != 0, triggers = swap_triggers_ != 0;
  const struct {
    uint32_t bit;
    int key;
  } order[] = {
      {gp_dpad_left, keys::padDPAD_LEFT},
      {gp_dpad_down, keys::padDPAD_DOWN},
      {gp_dpad_right, keys::padDPAD_RIGHT},
      {gp_dpad_up, keys::padDPAD_UP},
      {gp_menu, keys::padSTART},
      {gp_options, keys::padBACK},
      {gp_right_stick, thumbs ? keys::padLEFT_THUMB : keys::padRIGHT_THUMB},
      {gp_left_stick, thumbs ? keys::padRIGHT_THUMB : keys::padLEFT_THUMB},
      {gp_x, keys::padX},
      {gp_a, keys::padA},
      {gp_b, keys::padB},
      {gp_y, keys::padY},
      {gp_right_trigger, triggers ? keys::padRIGHT_SHOULDER : keys::padRIGHT_TRIGGER},
      {gp_left_trigger, triggers ? keys::padLEFT_SHOULDER : keys::padLEFT_TRIGGER},
      {gp_right_shoulder, triggers ? keys::padRIGHT_TRIGGER : keys::padRIGHT_SHOULDER},
      {gp_left_shoulder, triggers ? keys::padLEFT_TRIGGER : keys::padLEFT_SHOULDER},
  };
  const uint32_t buttons = pad.gamepad_buttons;
  for (const auto& b : order) process_pad(b.key, (buttons & b.bit) != 0, resend, id_gamepad);
}

}  // namespace uinput
