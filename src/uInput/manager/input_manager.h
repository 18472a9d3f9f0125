// The input manager: raw keys, mouse buttons, mouse movement and gamepad readings turned into calls on receivers.
//
// Everything that wants input (the console, menus, the level, waiters, cut-scene cameras, HUD screens) implements
// `uinput::receiver` and captures input with a priority. The receivers form a stack kept in ascending priority; the
// top one gets every press, release, hold, mouse move and pad reading, each press and release carrying the action the
// key is bound to. `dummy_controller` sits at the bottom forever, so a top always exists. The manager remembers which
// receiver took each held key, which device class the player used last (keyboard, mouse, gamepad) and mixes vibration
// requests into two motor strengths, which nothing sends to the device on this platform.
//
// Key ids are below 304: keyboard 1 to 239, mouse buttons 240 to 247, pad buttons 257 to 272 (names and the binding
// table in bindings/key_names.h; the manager's own data in manager/input_manager_core.h).
//
// `g_input` holds the single instance, made by `uinput::create` at start-up and removed by `uinput::destroy` at
// shutdown (main thread). The frame step `update` runs once a frame on one thread at a time: the primary's serial part
// while no level runs, else the game's input task on the worker pool; receivers are called on that thread, and
// capture, release and the binding operations belong to it as well. Only the three vibration-record operations may be
// called from any thread.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/strings/sz_string.h"

namespace uinput {

// Every key id is below this.
inline constexpr int key_count = 304;

// Device classes of a key, a bit set.
enum e_input_device : uint16_t {
  id_none = 0,
  id_keyboard = 1,
  id_mouse = 2,
  id_gamepad = 4,          // pad key ids 257 to 273
  id_pad_buttons = 8,      // key ids 257 to 272
  id_pad_extended = 16,    // key ids 263 to 283
  id_pad_mask = 0x1FC,     // any pad-like device
  id_keyboard_mouse = 3,
};

// What a pending release-all does at the next update: 1 keeps the key states, 2 clears them.
enum release_type : uint8_t { rt_none = 0, rt_keep = 1, rt_clear = 2 };

// Modifier-word bits (see `shift_state`).
enum modifier_bits : int {
  mod_shift = 0x01,
  mod_alt = 0x02,
  mod_control = 0x04,
  mod_forced_release = 0x08,  // a release forced by a release-all
  mod_mouse0 = 0x10,
  mod_mouse1 = 0x20,
  mod_mouse2 = 0x40,
  mod_command = 0x80,  // either Command or either Option key
};

// Four switches copied into the manager; nothing reads them.
struct configuration {
  uint8_t switches[4];
};

// One binding: a key (and a second key for a two-key binding) bound to an action. `hold` is stored and compared only.
struct bind {
  int32_t key;
  int32_t shift;
  int32_t action;
  bool hold;
};

class receiver {
 public:
  // `action` is the key's bound action (0 when none); `modifiers` the modifier word; `repeat` is nonzero only for a
  // re-sent press or release.
  virtual void r_on_key_press(int action, int key, int modifiers, int repeat) = 0;
  virtual void r_on_key_release(int action, int key, int modifiers, int repeat) = 0;
  virtual void r_on_key_hold(int action, int key, int modifiers) = 0;
  virtual void r_on_mouse_move(float dx, float dy, int wheel, int unused) = 0;
  // The last two are -1 for a live reading.
  virtual void r_on_pad(float left_x, float left_y, float right_x, float right_y, float left_trigger,
                        float right_trigger, float a, float b) = 0;
  // This receiver became the top / stopped being the top.
  virtual void r_on_capture() {}
  virtual void r_on_release() {}
  // Never called by the manager (the level uses it for itself).
  virtual int r_filter_keys(int, int) const { return 0; }
  // The current device was set again.
  virtual void r_on_gamepad_mode_changed() {}

 protected:
  ~receiver() = default;
};

// A receiver that ignores everything.
class dummy_receiver final : public receiver {
 public:
  void r_on_key_press(int, int, int, int) override {}
  void r_on_key_release(int, int, int, int) override {}
  void r_on_key_hold(int, int, int) override {}
  void r_on_mouse_move(float, float, int, int) override {}
  void r_on_pad(float, float, float, float, float, float, float, float) override {}
};

// The receiver at the bottom of every stack.
extern dummy_receiver dummy_controller;

class manager {
 public:
  virtual void _initialize(configuration* config) = 0;
  virtual void _destroy() = 0;
  virtual unsigned long long active_gamepad() const = 0;
  virtual unsigned long long active_user() const = 0;
  virtual void set_active_user(unsigned long long user) = 0;
  virtual void reset_active_user() = 0;
  virtual configuration* config() = 0;
  virtual bool any_user_input() const = 0;
  virtual void any_user_input(bool value) = 0;

  // Puts a receiver on the stack; the highest priority is the top, the newest among equals.
  virtual void capture(receiver* r, unsigned int priority) = 0;
  // Removes one entry of the receiver (the top one when it is the top).
  virtual void release(receiver* r) = 0;
  // True when the receiver is the top.
  virtual bool captured(receiver* r) const = 0;
  virtual void print_current_receivers() const = 0;
  // Whether the key is held and owned by the receiver (null: the top).
  virtual bool async_key_state(int key, receiver* r) const = 0;
  // The modifier word (mod_* bits).
  virtual int shift_state() const = 0;
  virtual bool using_trigger() const = 0;

  // The frame step: delivers holds and the queued input. Returns 0 on a muted frame, else 1. `result`, when given,
  // receives 1 when there was input in the previous frame.
  virtual int update(int* result) = 0;
  virtual void on_app_activate() = 0;
  virtual void on_app_deactivate() = 0;
  virtual void exclusive_mode(bool on) = 0;

  // ---- names ----
  virtual void action_names(const u_token* table) = 0;
  virtual const u_token* action_names() const = 0;
  virtual const u_token* key_names() const = 0;
  // Sends the top a zero pad reading and a release (key 0) for each of the actions not bound to a held key.
  virtual void restore_active_state(unsigned int count, int modifiers, const int* actions) = 0;
  virtual int action_to_id(const char* name) const = 0;
  virtual int key_to_id(const char* name) const = 0;
  virtual const char* id_to_action(int id) const = 0;
  virtual const char* id_to_key(int id) const = 0;
  virtual const char* input_locale() const = 0;
  // The caption of a keyboard key in a language's layout (empty or null language: the default "us" captions).
  virtual void key_name(int key, const str_shared& language, wsz_string<1024>& out) const = 0;

  // ---- bindings ----
  virtual const bind* bindings(unsigned int& count) const = 0;
  // The first entry whose key or second key is `key`.
  virtual const bind* binding(int key) const = 0;
  virtual void bind_action(int key, int shift, int action, bool hold) = 0;
  virtual void unbind_action(int action, e_input_device device) = 0;
  virtual void unbind_all() = 0;
  virtual void unbind_gamepad() = 0;
  // Entry index (a key id below 304, or an extra entry) or -1.
  virtual int find_action_bind(int action, e_input_device device) const = 0;
  // Appends the keys bound to the action; `keyboard_only` limits the search to entries 0 to 255.
  virtual unsigned int find_action_bind(u_vector<unsigned int>& keys, int action, bool keyboard_only) const = 0;

  // Stores a release-all for the next update.
  virtual void release_all(release_type type) = 0;
  virtual void on_cursor_changed(bool shown) = 0;

  // ---- vibration ----
  // Channel 0 mixes by strength, channel 1 by recency; 255 stands for both.
  virtual void vibration_add(unsigned char channel, const _vec2<float>& motor0, bool motor0_off,
                             const _vec2<float>& motor1, bool motor1_off, const unsigned int* owner,
                             const char* name) = 0;
  virtual void vibration_get(_vec2<float>& motor0, _vec2<float>& motor1, unsigned char channel,
                             const unsigned int* owner) const = 0;
  virtual void vibration_remove(const unsigned int* owner, unsigned char channel) = 0;
  virtual void option_vibration(bool preview) = 0;
  virtual void vibration_koef(float factor) = 0;
  virtual float vibration_koef() const = 0;
  // The motor strengths of the last poll.
  virtual void vibration_final(float& motor0, float& motor1) = 0;
  virtual void activate_vibration() = 0;
  virtual void deactivate_vibration() = 0;

  virtual void mouse_look_mode(bool on) const = 0;
  virtual void on_menu_state_changed(bool open) = 0;
  // The next `frames` updates deliver nothing.
  virtual void mute(unsigned int frames) = 0;
  virtual void pause(int paused) = 0;
  virtual void swap_left_right_thumbs(int swap) = 0;
  virtual bool swap_left_right_thumbs() const = 0;
  virtual void swap_trigger_shoulder(int swap) = 0;
  // True while triggers and shoulders are NOT exchanged.
  virtual bool swap_trigger_shoulder() const = 0;
  virtual bool swap_circle_cross() const = 0;
  virtual void vs_block_touch_input(bool block) = 0;
  virtual const u_token* corsair_devices_tokens() const = 0;
  virtual const u_token* corsair_leds_tokens(unsigned char device) const = 0;
  // The callback for when the application takes the mouse back.
  virtual void init_mouse_reacquire(fastdelegate::FastDelegate<void()> callback) = 0;
  // The callback for the system's quit key combination (Command or Option with Q), installed by the engine at
  // start-up; until one is installed the combination is delivered like any other press and nothing quits.
  virtual void init_quit_request(fastdelegate::FastDelegate<void()> callback) = 0;
  virtual const int* gamepad_buttons(unsigned int& count) = 0;
  virtual bool allow_option_vibration() const = 0;
  virtual void allow_option_vibration(bool allow) = 0;
  virtual unsigned char gamepad_sensitivity_preset() const = 0;
  virtual void gamepad_sensitivity_preset(unsigned char preset) = 0;
  // The next poll re-sends every held key and passes the resend value with every pad button.
  virtual void resend_key_press() = 0;
  // The device classes of a key (a negative key: the current device).
  virtual e_input_device input_device(int key) const = 0;
  // The first key bound to the action on the current kind of device, or -1.
  virtual int key_by_action(int action) const = 0;
  // Called by the HUD each time it draws the mouse cursor.
  virtual void should_update_cursor_position(int draw) = 0;
  virtual void get_cursor_pos(int& x, int& y) const = 0;
  virtual bool gamepad_connected() const = 0;
  virtual bool gamepad_mode() const = 0;
  virtual bool keyboard_mode() const = 0;

  virtual ~manager() = default;
};

// Makes the single instance (the platform manager) and initialises it; `destroy` removes it.
manager* create(configuration* config);
void destroy();

// The window's base size, written by the engine when the window data change; nothing here reads it.
struct window_size_rec {
  int32_t width;
  int32_t height;
};
extern window_size_rec window_size_cache;

}  // namespace uinput

extern uinput::manager* g_input;
