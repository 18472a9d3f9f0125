// The platform input manager: the host shell's key and mouse events and its gamepad state turned into dispatch.
//
// The host shell (launcher/host) calls `add_key_event` and `add_mouse_event` from its event pump; they append to two
// queues that the frame poll drains. The gamepad's buttons and axes are read straight from `g_osx_window` once a
// frame. Host key codes go through a sorted map to the key ids of bindings/key_names.h; the host hands its rows to
// `set_platform_key_codes` before the manager is made (codes without a row are dropped). Key captions come from
// `host::get_name_of_key`, asked for each mapped code: once for the default "us" table (with fixed captions written
// over it) and again whenever another language is asked for.
//
// Threads: the queues are filled on the primary thread while it pumps events and drained by the frame poll on the
// thread that runs the input step; `queue_lock_` keeps the two apart. Everything else follows the manager's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "uInput/host/host_window.h"
#include "uInput/manager/input_manager_core.h"

namespace uinput {

// One row of the host's key-code map: a host key code and the key id it gives.
struct key_code_row {
  int32_t code;
  int32_t key;
};

// The host's key-code map, used by every manager made afterwards (the rows must outlive them). Main thread, before
// `uinput::create`.
void set_platform_key_codes(const key_code_row* rows, size_t count);

class cinput_manager_posix : public cinput_manager_core {
 public:
  // Captions of key ids 0 to 239 for one language.
  struct key_names {
    static constexpr unsigned count = 240;
    void name(unsigned key, wsz_string<1024>& out) const;

    wsz_string<1024> names[count];
    str_shared language;
  };

  // `rows` is the host's key-code map.
  cinput_manager_posix(const key_code_row* rows, size_t count);
  ~cinput_manager_posix() override;

  void _initialize(configuration* config) override;
  int shift_state() const override { return get_shift_state(); }
  int update(int* result) override;
  void on_app_activate() override {}
  void on_app_deactivate() override {}
  void key_name(int key, const str_shared& language, wsz_string<1024>& out) const override;
  void resend_key_press() override;

  virtual int get_shift_state() const;
  virtual void set_light_bar_inner(unsigned int colour) { light_bar_colour_ = colour; }
  virtual void update_mouse();
  virtual void update_joy();

  void init_key_names_default();
  void init_key_names(key_names& table, const str_shared& language) const;
  void update_keyboard();

  // Queue an event for the next poll; a full queue loses it.
  void add_key_event(const key_event& e);
  void add_mouse_event(const mouse_event& e);

  // The key id of a host key code, or 0 when it has none.
  int key_of_code(int32_t code) const;
  size_t key_map_size() const { return key_map_.size(); }
  unsigned int light_bar_colour() const { return light_bar_colour_; }

 private:
  key_names* default_names_;          // built for "us", with the fixed captions
  mutable key_names* current_names_;  // rebuilt when a caption is asked for another language
  u_vector<key_code_row> key_map_;    // sorted by code
  std::mutex queue_lock_;             // guards key_queue_ and mouse_queue_ (pump against poll)
  u_vector<mouse_event> mouse_queue_;
  u_vector<key_event> key_queue_;
  u_vector<mouse_event> mouse_work_;  // the events being delivered, taken from the queues
  u_vector<key_event> key_work_;
  uint32_t unused_ = 0;
  uint32_t light_bar_colour_ = 0xFFFFFFFF;
  uint8_t keyboard_resend_ = 0;
  uint8_t unused_resend_ = 0;
  uint8_t gamepad_resend_ = 0;
};

// The instance while it exists (main thread).
extern cinput_manager_posix* input_mgr;

// The host shell's callbacks: queue into `input_mgr`, or do nothing when there is none.
void add_key_event(const key_event* e);
void add_mouse_event(const mouse_event* e);

}  // namespace uinput
