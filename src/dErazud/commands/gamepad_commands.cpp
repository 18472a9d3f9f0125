#include "dErazud/commands/gamepad_commands.h"

#include <cstdio>
#include <cstdlib>

#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/timing/engine_timing.h"
#include "uCore/threading/threading.h"
#include "uInput/manager/input_manager.h"

namespace {

constexpr uint8_t saved_flags = 0x1D;    // saved, enabled, lower-cased arguments, runs without arguments
constexpr uint8_t unsaved_flags = 0x1C;  // the same, not saved

const char* text_of(const str_shared& s) { return s.is_null() ? "" : s.c_str(); }

bool has_args(const char* args) { return args && *args; }

str_shared number_text(int n) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", n);
  return str_shared(text);
}

void add_value(uconsole::enum_values_t& out, const char* value, const char* caption) {
  uconsole::enum_value v;
  v.first = str_shared(value);
  v.second = str_shared(caption);
  out.push_back(static_cast<uconsole::enum_value&&>(v));
}

void add_numbered(uconsole::enum_values_t& out, int row) {
  char value[16];
  char caption[16];
  std::snprintf(value, sizeof(value), "%d", row);
  std::snprintf(caption, sizeof(caption), "$%d", row + 1);
  add_value(out, value, caption);
}

const input_preset::key_bind_storage* gamepad_storage(uint32_t index) {
  return g_game ? g_game->data.presets.gamepad(index) : nullptr;
}

bool has_records(const input_preset::key_bind_storage* storage) { return storage && !storage->records.empty(); }

void tell_hud() {
  if (g_game && g_game->hud) g_game->hud->on_change_gamepad_preset();
}

}  // namespace

void apply_key_bind(const input_preset::key_bind& record) {
  const int action = g_input->action_to_id(text_of(record.action));
  const int key = g_input->key_to_id(text_of(record.key));
  const int shift = g_input->key_to_id(text_of(record.shift));
  g_input->bind_action(key, shift, action, record.hold);
}

// ---- gamepad_preset ----

cmd_gamepad_preset::cmd_gamepad_preset() : command("gamepad_preset", saved_flags) {}

void cmd_gamepad_preset::execute(const char* args) {
  if (!g_input) return;
  const int number = has_args(args) ? args[0] - '0' : std::atoi(text_of(value));
  const unsigned int row = number >= 0 && number <= 2 ? static_cast<unsigned int>(number) : 3u;
  if (use_preset(row)) value = number_text(static_cast<int>(row));
}

bool cmd_gamepad_preset::use_preset(unsigned int row) {
  const input_preset::key_bind_storage* preset = gamepad_storage(row);
  if (!has_records(preset)) return false;
  tell_hud();
  g_game->gamepad_preset_name = preset->name;
  if (!g_game->gamepad_preset_layout) return true;  // the custom layout keeps its bindings
  g_input->unbind_gamepad();
  for (const input_preset::key_bind& record : preset->records) apply_key_bind(record);
  return true;
}

void cmd_gamepad_preset::status(uconsole::status_text& out) { sz_printf(out, sizeof(out), "%s", text_of(value)); }

void cmd_gamepad_preset::enum_values(uconsole::enum_values_t& out) {
  for (int row = 0; row < 4; ++row)
    if (has_records(gamepad_storage(static_cast<uint32_t>(row)))) add_numbered(out, row);
}

// ---- popup_preset ----

cmd_popup_preset::cmd_popup_preset() : command("popup_preset", saved_flags) {}

void cmd_popup_preset::execute(const char* args) {
  const int number = has_args(args) ? args[0] - '0' : std::atoi(text_of(value));
  value = number_text(number >= 0 && number <= 3 ? number : 4);
}

void cmd_popup_preset::status(uconsole::status_text& out) { sz_printf(out, sizeof(out), "%s", text_of(value)); }

void cmd_popup_preset::enum_values(uconsole::enum_values_t& out) {
  for (int row = 0; row < 5; ++row) add_numbered(out, row);
}

// ---- gamepad_custom ----

cmd_gamepad_custom::cmd_gamepad_custom() : command("gamepad_custom", saved_flags) {}

void cmd_gamepad_custom::execute(const char* args) {
  if (!g_input) return;
  if (has_args(args)) value = args[0] != '0' ? mode_custom : mode_default;
  use_mode(static_cast<modes>(value));
}

bool cmd_gamepad_custom::use_mode(modes mode) {
  if (!g_game) return false;
  if (mode == mode_custom) {
    g_game->gamepad_preset_layout = false;
    g_game->notify_gamepad_custom_mode(1);
    tell_hud();
    g_input->unbind_gamepad();
    const u_vector16<input_preset::key_bind> layout = g_game->gamepad_custom;  // binding may not edit what it walks
    for (const input_preset::key_bind& record : layout)
      if (g_input->key_to_id(text_of(record.key)) != 0) apply_key_bind(record);
    return true;
  }
  g_game->gamepad_preset_layout = true;
  g_game->notify_gamepad_custom_mode(0);
  const input_preset::key_bind_storage* preset = gamepad_storage(0);
  if (!has_records(preset)) return false;
  tell_hud();
  g_input->unbind_gamepad();
  for (const input_preset::key_bind& record : preset->records) apply_key_bind(record);
  return true;
}

void cmd_gamepad_custom::status(uconsole::status_text& out) { sz_printf(out, sizeof(out), "%d", value); }

void cmd_gamepad_custom::enum_values(uconsole::enum_values_t& out) {
  add_value(out, "0", "controller_layout_default");
  add_value(out, "1", "controller_layout_custom");
}

// ---- keyboard_defaults, gamepad_custom_defaults ----

cmd_set_keyboard_defs::cmd_set_keyboard_defs() : command("keyboard_defaults", unsaved_flags) {}

void cmd_set_keyboard_defs::execute(const char*) {
  if (!g_input) return;
  const input_preset::key_bind_storage* defaults = gamepad_storage(presets_storage::keyboard_defaults);
  if (!has_records(defaults)) return;
  for (const input_preset::key_bind& record : defaults->records) {
    const int action = g_input->action_to_id(text_of(record.action));
    const int key = g_input->key_to_id(text_of(record.key));
    g_input->unbind_action(action, uinput::id_keyboard_mouse);
    g_input->bind_action(key, 0, action, record.hold);
  }
}

cmd_set_gamepad_custom_defs::cmd_set_gamepad_custom_defs() : command("gamepad_custom_defaults", unsaved_flags) {}

void cmd_set_gamepad_custom_defs::execute(const char*) {
  if (!g_input || !g_game) return;
  const u_vector16<input_preset::key_bind>& defaults = g_game->data.presets.gamepad_custom_default();
  g_game->gamepad_custom.clear();
  g_game->gamepad_custom.reserve(defaults.size());
  for (const input_preset::key_bind& record : defaults) {
    g_game->gamepad_custom.push_back(record);
    if (g_game->gamepad_preset_layout) continue;
    const int action = g_input->action_to_id(text_of(record.action));
    const int key = g_input->key_to_id(text_of(record.key));
    const int shift = record.shift.size() > 0 ? g_input->key_to_id(record.shift.c_str()) : 0;
    g_input->unbind_action(action, uinput::id_pad_mask);
    g_input->bind_action(key, shift, action, record.hold);
  }
}

// ---- vibration ----

cmd_vibration::cmd_vibration() : cmd_integer("vibration", &stored_, 0, 3, saved_flags) {}

void cmd_vibration::execute(const char* args) {
  cmd_integer::execute(args ? args : "");  // outside 0 to 3 the stored value is kept
  if (!g_input) return;
  switch (has_args(args) ? args[0] : 0) {
    case '0': g_input->vibration_koef(0.0f); break;
    case '1': g_input->vibration_koef(0.5f); break;
    case '2': g_input->vibration_koef(0.75f); break;
    case '3': g_input->vibration_koef(1.0f); break;
    default: break;
  }
  if (!g_input->allow_option_vibration()) return;
  g_input->option_vibration(true);
  vibration_wi* preview_end = g_streamer ? new vibration_wi() : nullptr;
  if (preview_end)
    g_streamer->add_norm(preview_end);
  else
    g_input->option_vibration(false);  // nothing would end the preview
}

void cmd_vibration::status(uconsole::status_text& out) {
  if (!g_input) {
    sz_printf(out, sizeof(out), "%d", get_value());
    return;
  }
  const float factor = g_input->vibration_koef();
  const int shown = factor == 0.0f ? 0 : factor < 0.51f ? 1 : factor < 0.76f ? 2 : 3;
  sz_printf(out, sizeof(out), "%d", shown);
}

void cmd_vibration::enum_values(uconsole::enum_values_t& out) {
  add_value(out, "0", "$vibration_off");
  add_value(out, "1", "$weak");
  add_value(out, "2", "$fairly_strong");
  add_value(out, "3", "$strong");
}

vibration_wi::vibration_wi() : wi(str_shared("$")), due_ms(engine.timing.wall_clock_ms() + 1000u) {}

void vibration_wi::process() {
  while (static_cast<int32_t>(engine.timing.wall_clock_ms() - due_ms) < 0) threading::yield(1);
}

void vibration_wi::commit() {
  if (g_input) g_input->option_vibration(false);
}
