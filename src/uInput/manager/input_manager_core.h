// The platform-independent input manager: receivers, key states, dispatch, bindings and vibration mixing.
//
// The platform class (backend/input_manager_posix.h) derives from it, supplies the event queues and polls the devices
// after the core's frame step. Key dispatch goes through `process_kbd` and `process_pad`; the binding table's first
// 304 entries are indexed by key id, so dispatch never searches. See manager/input_manager.h for who calls what.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_vector.h"
#include "uInput/manager/input_manager.h"

namespace uinput {

class cinput_manager_core : public manager {
 public:
  struct vibration_channel {
    struct vibration_rec {
      _vec2<float> motor0;  // x strength, y frequency
      bool motor0_off;      // the record does not drive motor 0
      _vec2<float> motor1;
      bool motor1_off;
      const unsigned int* owner;  // an opaque identity of the requester, may be null
    };
    // Owner searches reach the first 255 records.
    static constexpr size_t max_owned = 255;
    u_vector<vibration_rec> records;
  };

  cinput_manager_core();
  ~cinput_manager_core() override;
  cinput_manager_core(const cinput_manager_core&) = delete;
  cinput_manager_core& operator=(const cinput_manager_core&) = delete;

  void _initialize(configuration* config) override;
  void _destroy() override {}
  unsigned long long active_gamepad() const override { return active_user_; }
  unsigned long long active_user() const override { return active_user_; }
  void set_active_user(unsigned long long) override {}
  void reset_active_user() override;
  configuration* config() override { return &config_; }
  bool any_user_input() const override { return any_user_input_ != 0; }
  void any_user_input(bool value) override { any_user_input_ = value ? 1 : 0; }

  void capture(receiver* r, unsigned int priority) override;
  void release(receiver* r) override;
  bool captured(receiver* r) const override { return r && r == top(); }
  void print_current_receivers() const override {}
  bool async_key_state(int key, receiver* r) const override;
  int shift_state() const override { return 0; }
  bool using_trigger() const override { return false; }

  int update(int* result) override;
  void on_app_activate() override {}
  void on_app_deactivate() override { deactivate_vibration(); }
  void exclusive_mode(bool) override {}

  void action_names(const u_token* table) override { action_table_ = table; }
  const u_token* action_names() const override { return action_table_; }
  const u_token* key_names() const override;
  void restore_active_state(unsigned int count, int modifiers, const int* actions) override;
  int action_to_id(const char* name) const override;
  int key_to_id(const char* name) const override;
  const char* id_to_action(int id) const override;
  const char* id_to_key(int id) const override;
  const char* input_locale() const override { return "us"; }
  void key_name(int, const str_shared&, wsz_string<1024>&) const override {}

  const bind* bindings(unsigned int& count) const override;
  const bind* binding(int key) const override;
  void bind_action(int key, int shift, int action, bool hold) override;
  void unbind_action(int action, e_input_device device) override;
  void unbind_all() override;
  void unbind_gamepad() override;
  int find_action_bind(int action, e_input_device device) const override;
  unsigned int find_action_bind(u_vector<unsigned int>& keys, int action, bool keyboard_only) const override;

  void release_all(release_type type) override { pending_release_ = type; }
  void on_cursor_changed(bool) override {}

  void vibration_add(unsigned char channel, const _vec2<float>& motor0, bool motor0_off, const _vec2<float>& motor1,
                     bool motor1_off, const unsigned int* owner, const char* name) override;
  void vibration_get(_vec2<float>& motor0, _vec2<float>& motor1, unsigned char channel,
                     const unsigned int* owner) const override;
  void vibration_remove(const unsigned int* owner, unsigned char channel) override;
  void option_vibration(bool preview) override { option_vibration_preview_ = preview ? 1 : 0; }
  void vibration_koef(float factor) override { vibration_koef_ = factor; }
  float vibration_koef() const override { return vibration_koef_; }
  void vibration_final(float& motor0, float& motor1) override {
    motor0 = final_motor0_;
    motor1 = final_motor1_;
  }
  void activate_vibration() override { vibration_active_ = 1; }
  void deactivate_vibration() override { vibration_active_ = 0; }

  void mouse_look_mode(bool) const override {}
  void on_menu_state_changed(bool open) override { mouse_look_mode(!open); }
  void mute(unsigned int frames) override { mute_frames_ = frames; }
  void pause(int paused) override;
  void swap_left_right_thumbs(int swap) override { swap_thumbs_ = swap != 0 ? 1 : 0; }
  bool swap_left_right_thumbs() const override { return swap_thumbs_ != 0; }
  void swap_trigger_shoulder(int swap) override { swap_triggers_ = swap != 0 ? 1 : 0; }
  bool swap_trigger_shoulder() const override { return swap_triggers_ == 0; }
  bool swap_circle_cross() const override { return false; }
  void vs_block_touch_input(bool) override {}
  const u_token* corsair_devices_tokens() const override { return nullptr; }
  const u_token* corsair_leds_tokens(unsigned char) const override { return nullptr; }
  void init_mouse_reacquire(fastdelegate::FastDelegate<void()>) override {}
  void init_quit_request(fastdelegate::FastDelegate<void()> callback) override { quit_request_ = callback; }
  const int* gamepad_buttons(unsigned int& count) override {
    count = 0;
    return nullptr;
  }
  bool allow_option_vibration() const override { return allow_option_vibration_ != 0; }
  void allow_option_vibration(bool allow) override { allow_option_vibration_ = allow ? 1 : 0; }
  unsigned char gamepad_sensitivity_preset() const override { return sensitivity_preset_; }
  void gamepad_sensitivity_preset(unsigned char preset) override { sensitivity_preset_ = preset; }
  void resend_key_press() override {}
  e_input_device input_device(int key) const override;
  int key_by_action(int action) const override;
  void should_update_cursor_position(int) override {}
  void get_cursor_pos(int&, int&) const override {}
  bool gamepad_connected() const override { return gamepad_connected_ != 0; }
  bool gamepad_mode() const override { return gamepad_connected_ && (current_device_ & id_pad_mask) != 0; }
  bool keyboard_mode() const override { return (current_device_ & id_keyboard_mouse) != 0; }

  // Sends the top a release of every key it holds (modifier bit 3 set) and the zero pad reading; `clear` also
  // forgets those keys.
  virtual void apply_release_all(bool clear);
  // The device classes of the lowest key held by the top (0 when it holds none).
  virtual e_input_device active_input_device() const;

  // The key dispatch: a press or release of a keyboard or mouse key, or of a pad button of the given device.
  void process_kbd(int key, bool down, int resend);
  void process_pad(int key, bool down, int resend, e_input_device device);

  receiver* top() const { return stack_.back().r; }
  uint16_t current_device() const { return current_device_; }
  bool vibration_active() const { return vibration_active_ != 0; }
  bool option_vibration() const { return option_vibration_preview_ != 0; }
  // Milliseconds since `_initialize` of the current frame and of the last input (-1: none yet).
  uint32_t current_time() const { return current_time_; }
  uint32_t last_input_time() const { return last_input_time_; }
  size_t vibration_record_count(unsigned char channel) const;

 protected:
  struct key_state_rec {
    receiver* owner;  // the receiver the press went to, null when not held
    uint8_t state;    // nonzero while the key is held
  };
  struct receiver_rec {
    receiver* r;
    uint32_t priority;
  };

  // Delivers a press or release; true when something was delivered (or recorded, for Command + Tab).
  bool process_key(int key, bool down, int resend);
  // Forced releases of the keys in [first, end) held by the top.
  void release(int first, int end, bool clear);
  // A hold call for each key in [first, end) held by the top; sets `any` when there was one.
  void update_key_hold(int first, int end, int& any);
  // Sets the current device and tells the top, then turns vibration on for a pad, off otherwise.
  void set_current_device(uint16_t device);
  // Empties both vibration channels.
  void vibration_clear_all();
  int action_of(int key) const { return key >= 0 && key < key_count ? bindings_[key].action : 0; }
  bool key_held(int key) const { return key >= 0 && key < key_count && keys_[key].state != 0; }

  configuration config_ = {};
  const u_token* action_table_ = nullptr;
  uint64_t time_base_ = 0;
  uint32_t mute_frames_ = 0;
  // Entries 0 to 303 are the direct bindings by key id; two-key and hold bindings follow.
  u_hvector<bind, key_count> bindings_;
  key_state_rec keys_[key_count] = {};
  // Ascending priority; the last entry is the top, the first `dummy_controller`.
  u_vector<receiver_rec> stack_;
  uint16_t current_device_ = id_none;
  uint8_t sensitivity_preset_ = 0;
  unsigned long long active_user_ = ~0ull;
  uint8_t allow_option_vibration_ = 1;
  uint8_t gamepad_connected_ = 0;
  uint8_t any_user_input_ = 0;
  uint8_t swap_thumbs_ = 0;
  uint8_t swap_triggers_ = 0;
  vibration_channel channels_[2];
  // Guards `channels_`: 0 free, -1 held; taken by compare-and-swap and released by storing 0.
  mutable std::atomic<int32_t> vibration_lock_{0};
  uint8_t vibration_active_ = 1;
  uint8_t option_vibration_preview_ = 0;
  uint8_t pending_release_ = rt_none;
  uint32_t last_input_time_ = ~0u;
  uint32_t current_time_ = 0;
  float vibration_koef_ = 1.0f;
  float unused_koef_ = 1.0f;
  float final_motor0_ = 0.0f;
  float final_motor1_ = 0.0f;
  fastdelegate::FastDelegate<void()> quit_request_;  // called for the system's quit key combination; may be empty

 private:
  void lock_vibration() const;
  void unlock_vibration() const;
  void vibration_get_locked(_vec2<float>& motor0, _vec2<float>& motor1, unsigned char channel,
                            const unsigned int* owner) const;
  int find_owner(unsigned char channel, const unsigned int* owner) const;
};

}  // namespace uinput
