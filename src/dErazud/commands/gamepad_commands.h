// Console commands of the player's control options: the gamepad preset, the popup-menu preset, the choice between
// the default and the custom gamepad layout, the two start-up commands that install the keyboard defaults and the
// default custom gamepad layout, and the vibration strength.
//
// Menus change these options by executing console text and the configuration scripts store their values. The
// commands turn the layouts of the game's `presets_storage` (key and action names) into live bindings of the input
// manager, and read and write the game object's gamepad state (current preset name, preset-layout flag, live custom
// layout). They are registered by the standard command table and run on the thread that executes the console text.
// Without an input manager they do nothing, except that "vibration" still stores its value.
#pragma once

#include <cstdint>

#include "dErazud/console/console_vars.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/strings/str_shared.h"

namespace input_preset {
struct key_bind;
}

// Binds one layout record: its action, key and second key by name (unknown names give id 0).
void apply_key_bind(const input_preset::key_bind& record);

class cmd_gamepad_preset final : public uconsole::command {
 public:
  cmd_gamepad_preset();

  // Selects row 0, 1 or 2 by the first digit of the arguments (any other number: row 3); no arguments re-apply the
  // stored row.
  void execute(const char* args) override;
  void status(uconsole::status_text& out) override;
  void enum_values(uconsole::enum_values_t& out) override;
  // Makes gamepad preset `row` current and binds it unless the custom layout is in use; false when it has no records.
  bool use_preset(unsigned int row);

  str_shared value{"0"};
};

class cmd_popup_preset final : public uconsole::command {
 public:
  cmd_popup_preset();

  // Stores the row (0 to 3, anything else 4); the HUD reads it when it builds its popup menus.
  void execute(const char* args) override;
  void status(uconsole::status_text& out) override;
  void enum_values(uconsole::enum_values_t& out) override;

  str_shared value{"0"};
};

class cmd_gamepad_custom final : public uconsole::command {
 public:
  enum modes : uint8_t { mode_default = 0, mode_custom = 1 };

  cmd_gamepad_custom();

  void execute(const char* args) override;
  void status(uconsole::status_text& out) override;
  void enum_values(uconsole::enum_values_t& out) override;
  // Custom: binds the live custom layout. Default: binds gamepad preset 0 (false when it has no records).
  bool use_mode(modes mode);

  uint8_t value = 0;
};

// Binds the keyboard defaults on keyboard and mouse.
class cmd_set_keyboard_defs final : public uconsole::command {
 public:
  cmd_set_keyboard_defs();
  void execute(const char* args) override;
};

// Makes the default custom gamepad layout the live one, binding it when the custom layout is in use.
class cmd_set_gamepad_custom_defs final : public uconsole::command {
 public:
  cmd_set_gamepad_custom_defs();
  void execute(const char* args) override;
};

// The vibration strength 0 to 3; each change previews the new strength for about a second.
class cmd_vibration final : public uconsole::cmd_integer {
 public:
  cmd_vibration();

  void execute(const char* args) override;
  void status(uconsole::status_text& out) override;
  void enum_values(uconsole::enum_values_t& out) override;

 private:
  int stored_ = 2;
};

// Ends a vibration preview: waits on the streaming server's process stage (so decompression goes on meanwhile) until
// its due time has passed, then turns the preview off on the committing thread.
class vibration_wi final : public streaming::wi {
 public:
  // Due one second from now, in milliseconds of the frame timing's tick counter.
  vibration_wi();

  void _download() override {}
  void _decompress() override {}
  bool need_ooo_process() override { return true; }
  void process() override;
  void commit() override;

  uint32_t due_ms;
};
