#include "uInput/manager/input_manager_core.h"

#include <sched.h>

#include "uCore/core/u_platform.h"
#include "uInput/bindings/key_names.h"

namespace uinput {

dummy_receiver dummy_controller;

namespace {

constexpr float k_zero_pad[8] = {0, 0, 0, 0, 0, 0, -1, -1};

// Milliseconds of platform ticks since `base`.
uint32_t ms_since(uint64_t base) {
  const uint64_t per_second = platform.ticks_per_second ? platform.ticks_per_second : 1000000000ull;
  const uint64_t now = u_platform::tick_count();
  const uint64_t elapsed = now > base ? now - base : 0;
  return static_cast<uint32_t>(elapsed * 1000 / per_second);
}

}  // namespace

cinput_manager_core::cinput_manager_core() {
  bindings_.resize(key_count);
  stack_.push_back({&dummy_controller, 0});
}

cinput_manager_core::~cinput_manager_core() {
  channels_[0].records.release();
  channels_[1].records.release();
  stack_.release();
  bindings_.release();
}

void cinput_manager_core::_initialize(configuration* config) {
  if (config) config_ = *config;
  time_base_ = u_platform::tick_count();
  sensitivity_preset_ = 0;
}

void cinput_manager_core::reset_active_user() {
  deactivate_vibration();
  release_all(rt_keep);
  apply_release_all(true);
  active_user_ = ~0ull;
}

void cinput_manager_core::pause(int paused) {
  if (paused)
    deactivate_vibration();
  else
    activate_vibration();
}

// ---- receivers ----

void cinput_manager_core::capture(receiver* r, unsigned int priority) {
  if (!r) return;
  release_all(rt_keep);
  apply_release_all(false);

  receiver* const old_top = top();
  size_t at = stack_.size();
  while (at > 0 && stack_[at - 1].priority > priority) --at;
  if (!stack_.insert(at, receiver_rec{r, priority})) return;

  if (old_top == r || top() != r) return;
  const int modifiers = shift_state();
  for (int key = 0; key < key_count; ++key)
    if (keys_[key].state && keys_[key].owner == old_top) old_top->r_on_key_release(action_of(key), key, modifiers, 0);
  old_top->r_on_release();
  r->r_on_capture();
}

void cinput_manager_core::release(receiver* r) {
  if (!r || stack_.size() <= 1) return;
  if (top() == r) {
    stack_.pop_back();
    receiver* const new_top = top();
    if (new_top == r) return;
    const int modifiers = shift_state();
    for (int key = 0; key < key_count; ++key)
      if (keys_[key].state && keys_[key].owner == r) r->r_on_key_release(action_of(key), key, modifiers, 0);
    r->r_on_release();
    new_top->r_on_capture();
    return;
  }
  // Not the top: its lowest entry goes quietly; the bottom entry stays.
  for (size_t i = 1; i < stack_.size(); ++i) {
    if (stack_[i].r == r) {
      stack_.erase(i);
      return;
    }
  }
}

bool cinput_manager_core::async_key_state(int key, receiver* r) const {
  if (!r) r = top();
  return key >= 0 && key < key_count && keys_[key].state && keys_[key].owner == r;
}

// ---- dispatch ----

e_input_device cinput_manager_core::input_device(int key) const {
  if (key < 0) return static_cast<e_input_device>(current_device_);
  if (key <= 237) return id_keyboard;
  if (key <= 239) return id_none;
  if (key <= 247) return id_mouse;
  if (key <= 256) return id_none;
  if (key <= 262) return static_cast<e_input_device>(id_gamepad | id_pad_buttons);
  if (key <= 272) return static_cast<e_input_device>(id_gamepad | id_pad_buttons | id_pad_extended);
  if (key == 273) return static_cast<e_input_device>(id_gamepad | id_pad_extended);
  if (key <= 283) return id_pad_extended;
  return id_none;
}

e_input_device cinput_manager_core::active_input_device() const {
  receiver* const t = top();
  for (int key = 0; key < key_count; ++key)
    if (keys_[key].state && keys_[key].owner == t) return input_device(key);
  return id_none;
}

bool cinput_manager_core::process_key(int key, bool down, int resend) {
  if (key < 0 || key >= key_count) return false;
  receiver* const t = top();
  key_state_rec& ks = keys_[key];
  const int action = action_of(key);

  if (!down) {
    if (!ks.state) return false;
    receiver* const owner = ks.owner;
    ks.state = 0;
    ks.owner = nullptr;
    if (owner != t) return false;
    t->r_on_key_release(action, key, shift_state(), 0);
    last_input_time_ = current_time_;
    return true;
  }

  if (ks.state && (ks.owner != t || !resend)) return false;  // the system's key repeat, or another receiver's key

  const unsigned held = active_input_device();
  const unsigned pressed = input_device(key);
  if (held != 0 && (held > 2 || pressed > 2) && !((held & id_pad_mask) && (pressed & id_pad_mask))) return false;

  if (ks.state) {  // re-sent while held by the top
    const int modifiers = shift_state();
    t->r_on_key_release(action, key, modifiers, resend);
    t->r_on_key_press(action, key, modifiers, resend);
    last_input_time_ = current_time_;
    return true;
  }

  ks.state = 1;
  ks.owner = t;
  const int modifiers = shift_state();
  if (modifiers == mod_command) {
    if (key == keys::kTAB) return true;  // the system's window switch: kept from the game
    if (key == keys::kQ && quit_request_) quit_request_();
  }
  t->r_on_key_press(action, key, modifiers, 0);
  last_input_time_ = current_time_;
  return true;
}

void cinput_manager_core::set_current_device(uint16_t device) {
  current_device_ = device;
  top()->r_on_gamepad_mode_changed();
  if (device & id_pad_mask)
    activate_vibration();
  else
    deactivate_vibration();
}

void cinput_manager_core::process_kbd(int key, bool down, int resend) {
  if (process_key(key, down, resend)) set_current_device(id_keyboard);
}

void cinput_manager_core::process_pad(int key, bool down, int resend, e_input_device device) {
  if (process_key(key, down, resend)) set_current_device(device);
}

void cinput_manager_core::release(int first, int end, bool clear) {
  receiver* const t = top();
  for (int key = first < 0 ? 0 : first; key < end && key < key_count; ++key) {
    key_state_rec& ks = keys_[key];
    if (!ks.state || ks.owner != t) continue;
    t->r_on_key_release(action_of(key), key, ks.state | mod_forced_release, 0);
    if (clear) {
      ks.state = 0;
      ks.owner = nullptr;
    }
  }
}

void cinput_manager_core::apply_release_all(bool clear) {
  release(0, key_count, clear);
  top()->r_on_pad(k_zero_pad[0], k_zero_pad[1], k_zero_pad[2], k_zero_pad[3], k_zero_pad[4], k_zero_pad[5],
                  k_zero_pad[6], k_zero_pad[7]);
}

void cinput_manager_core::update_key_hold(int first, int end, int& any) {
  receiver* const t = top();
  const int modifiers = shift_state();
  for (int key = first < 0 ? 0 : first; key < end && key < key_count; ++key) {
    if (!keys_[key].state || keys_[key].owner != t) continue;
    t->r_on_key_hold(action_of(key), key, modifiers);
    any = 1;
  }
}

int cinput_manager_core::update(int* result) {
  if (mute_frames_) {
    --mute_frames_;
    deactivate_vibration();
    return 0;
  }
  if (pending_release_ != rt_none) {
    const bool clear = pending_release_ == rt_clear;
    pending_release_ = rt_none;
    apply_release_all(clear);
  }
  if (result) *result = last_input_time_ == current_time_ ? 1 : 0;
  current_time_ = ms_since(time_base_);
  int any = 0;
  update_key_hold(0, key_count, any);
  if (any) last_input_time_ = current_time_;
  return 1;
}

void cinput_manager_core::restore_active_state(unsigned int count, int modifiers, const int* actions) {
  receiver* const t = top();
  t->r_on_pad(0, 0, 0, 0, 0, 0, 0, 0);
  if (count == 0 || !actions) return;
  u_vector<int> active;
  active.reserve(128);
  for (int key = 0; key < key_count; ++key)
    if (keys_[key].state && bindings_[key].action) active.push_back(bindings_[key].action);
  for (unsigned i = 0; i < count; ++i) {
    bool found = false;
    for (int a : active) found = found || a == actions[i];
    if (!found) t->r_on_key_release(actions[i], 0, modifiers, 0);
  }
}

// ---- vibration ----

void cinput_manager_core::lock_vibration() const {
  int32_t expected = 0;
  while (!vibration_lock_.compare_exchange_weak(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
    expected = 0;
    sched_yield();
  }
}

void cinput_manager_core::unlock_vibration() const { vibration_lock_.store(0, std::memory_order_release); }

int cinput_manager_core::find_owner(unsigned char channel, const unsigned int* owner) const {
  if (!owner || channel > 1) return -1;
  const auto& records = channels_[channel].records;
  const size_t n = records.size() < vibration_channel::max_owned ? records.size() : vibration_channel::max_owned;
  for (size_t i = 0; i < n; ++i)
    if (records[i].owner == owner) return static_cast<int>(i);
  return -1;
}

void cinput_manager_core::vibration_add(unsigned char channel, const _vec2<float>& motor0, bool motor0_off,
                                        const _vec2<float>& motor1, bool motor1_off, const unsigned int* owner,
                                        const char*) {
  if (channel > 1) return;
  lock_vibration();
  auto& records = channels_[channel].records;
  const int at = find_owner(channel, owner);
  const vibration_channel::vibration_rec rec = {motor0, motor0_off, motor1, motor1_off, owner};
  if (at >= 0)
    records[static_cast<size_t>(at)] = rec;
  else
    records.push_back(rec);
  unlock_vibration();
}

void cinput_manager_core::vibration_get_locked(_vec2<float>& motor0, _vec2<float>& motor1, unsigned char channel,
                                               const unsigned int* owner) const {
  motor0 = {0, 0};
  motor1 = {0, 0};
  if (channel == 0) {
    const auto& records = channels_[0].records;
    for (size_t i = records.size(); i-- > 0;) {
      const auto& r = records[i];
      if (!r.motor0_off && r.motor0.x > motor0.x) motor0 = r.motor0;
      if (!r.motor1_off && r.motor1.x > motor1.x) motor1 = r.motor1;
    }
  } else if (channel == 1) {
    const auto& records = channels_[1].records;
    bool have0 = false, have1 = false;
    for (size_t i = records.size(); i-- > 0 && !(have0 && have1);) {
      const auto& r = records[i];
      if (!have0 && !r.motor0_off) {
        motor0 = r.motor0;
        have0 = true;
      }
      if (!have1 && !r.motor1_off) {
        motor1 = r.motor1;
        have1 = true;
      }
    }
  } else if (channel == 255) {
    if (owner) {
      for (unsigned char c = 0; c < 2; ++c) {
        const int at = find_owner(c, owner);
        if (at < 0) continue;
        motor0 = channels_[c].records[static_cast<size_t>(at)].motor0;
        motor1 = channels_[c].records[static_cast<size_t>(at)].motor1;
        return;
      }
      return;
    }
    _vec2<float> a0, a1, b0, b1;
    vibration_get_locked(a0, a1, 0, nullptr);
    vibration_get_locked(b0, b1, 1, nullptr);
    auto max = [](float a, float b) { return a > b ? a : b; };
    motor0 = {max(a0.x, b0.x), max(a0.y, b0.y)};
    motor1 = {max(a1.x, b1.x), max(a1.y, b1.y)};
  }
}

void cinput_manager_core::vibration_get(_vec2<float>& motor0, _vec2<float>& motor1, unsigned char channel,
                                        const unsigned int* owner) const {
  lock_vibration();
  vibration_get_locked(motor0, motor1, channel, owner);
  unlock_vibration();
}

void cinput_manager_core::vibration_remove(const unsigned int* owner, unsigned char channel) {
  lock_vibration();
  if (channel <= 1) {
    const int at = find_owner(channel, owner);
    if (at >= 0)
      channels_[channel].records.erase(static_cast<size_t>(at));
    else
      channels_[channel].records.release();
  } else if (channel == 255 && owner) {
    for (unsigned char c = 0; c < 2; ++c) {
      const int at = find_owner(c, owner);
      if (at < 0) continue;
      channels_[c].records.erase(static_cast<size_t>(at));
      break;
    }
  }
  unlock_vibration();
}

void cinput_manager_core::vibration_clear_all() {
  lock_vibration();
  channels_[0].records.release();
  channels_[1].records.release();
  unlock_vibration();
}

size_t cinput_manager_core::vibration_record_count(unsigned char channel) const {
  if (channel > 1) return 0;
  lock_vibration();
  const size_t n = channels_[channel].records.size();
  unlock_vibration();
  return n;
}

}  // namespace uinput
