// The binding table and the name lookups of the input manager.
#include <strings.h>

#include "uInput/bindings/key_names.h"
#include "uInput/manager/input_manager_core.h"

namespace uinput {

namespace {

bool has_pad_bit(unsigned device) { return (device & id_pad_mask) != 0; }
bool has_kbd_bit(unsigned device) { return (device & id_keyboard_mouse) != 0; }

int token_to_id(const u_token* table, const char* name) {
  if (!table || !name) return 0;
  for (const u_token* t = table; t->name; ++t)
    if (strcasecmp(t->name, name) == 0) return t->id;
  return 0;
}

const char* id_to_token(const u_token* table, int id) {
  if (!table) return "";
  for (const u_token* t = table; t->name; ++t)
    if (t->id == id) return t->name;
  return "";
}

}  // namespace

const u_token* cinput_manager_core::key_names() const { return key_names_tokens; }

int cinput_manager_core::action_to_id(const char* name) const { return token_to_id(action_table_, name); }
int cinput_manager_core::key_to_id(const char* name) const { return token_to_id(key_names_tokens, name); }
const char* cinput_manager_core::id_to_action(int id) const { return id_to_token(action_table_, id); }
const char* cinput_manager_core::id_to_key(int id) const { return id_to_token(key_names_tokens, id); }

const bind* cinput_manager_core::bindings(unsigned int& count) const {
  count = static_cast<unsigned int>(bindings_.size());
  return bindings_.data();
}

const bind* cinput_manager_core::binding(int key) const {
  for (const bind& b : bindings_)
    if (b.key == key || b.shift == key) return &b;
  return nullptr;
}

void cinput_manager_core::bind_action(int key, int shift, int action, bool hold) {
  if (shift == 0 && !hold) {
    // Direct entries exist only for real key ids.
    if (key >= 0 && key < key_count) bindings_[static_cast<size_t>(key)] = {key, 0, action, false};
    return;
  }
  for (size_t i = key_count; i < bindings_.size(); ++i) {
    const bind& b = bindings_[i];
    if (b.hold != hold) continue;
    const bool has_key = b.key == key || b.shift == key;
    const bool match = shift ? has_key && (b.key == shift || b.shift == shift) : has_key;
    if (match) return;  // the existing binding keeps its action
  }
  bindings_.push_back({key, shift, action, hold});
}

void cinput_manager_core::unbind_action(int action, e_input_device device) {
  const int first = has_pad_bit(device) ? 257 : 0;
  const int end = has_kbd_bit(device) ? 256 : key_count;
  for (int i = first; i < end; ++i)
    if (bindings_[static_cast<size_t>(i)].action == action) bindings_[static_cast<size_t>(i)].action = 0;

  const bool kbd = has_kbd_bit(device), pad = has_pad_bit(device);
  if (kbd && pad) return;
  for (size_t i = bindings_.size(); i-- > key_count;) {
    const bind& b = bindings_[i];
    if (b.action != action) continue;
    const bool remove = device == id_none || (kbd && b.key <= 256) || (pad && b.key >= 257);
    if (remove) bindings_.erase(i);
  }
}

void cinput_manager_core::unbind_all() {
  bindings_.release();
  bindings_.resize(key_count);
}

void cinput_manager_core::unbind_gamepad() {
  for (size_t i = 257; i < key_count; ++i)
    if (bindings_[i].key >= 257) bindings_[i] = {0, 0, 0, false};
  for (size_t i = bindings_.size(); i-- > key_count;)
    if (bindings_[i].key < 1 || bindings_[i].key > 256) bindings_.erase(i);
}

int cinput_manager_core::find_action_bind(int action, e_input_device device) const {
  const unsigned d = device;
  const int first = (d & ~unsigned{id_pad_mask}) == 0 ? 257 : 0;
  const int end = d < 4 ? 256 : key_count;
  for (int i = first; i < end; ++i)
    if (bindings_[static_cast<size_t>(i)].action == action) return i;

  const bool kbd = has_kbd_bit(d), pad = has_pad_bit(d);
  for (size_t i = key_count; i < bindings_.size(); ++i) {
    const bind& b = bindings_[i];
    if (b.action != action) continue;
    if ((d == id_none) || (kbd && !pad && b.key <= 256) || (pad && !kbd && b.key >= 257)) return static_cast<int>(i);
  }
  return -1;
}

unsigned int cinput_manager_core::find_action_bind(u_vector<unsigned int>& keys, int action,
                                                   bool keyboard_only) const {
  const size_t end = keyboard_only ? 256 : bindings_.size();
  for (size_t i = 0; i < end; ++i)
    if (bindings_[i].action == action) keys.push_back(static_cast<unsigned int>(bindings_[i].key));
  return static_cast<unsigned int>(keys.size());
}

int cinput_manager_core::key_by_action(int action) const {
  const unsigned wanted = gamepad_mode() ? 0xFCu : 0x3u;
  for (const bind& b : bindings_)
    if (b.action == action && (input_device(b.key) & wanted)) return b.key;
  return -1;
}

}  // namespace uinput
