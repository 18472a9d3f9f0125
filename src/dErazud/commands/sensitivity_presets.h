// Gamepad sensitivity presets: "_gamepad_preset_sens" picks one of four aiming feels.
//
// Selecting a preset writes a fixed sequence of values into the player's aiming variables by console text; four of
// them (aim_assist, auto_aim_border, joy_sens_x, joy_sens_aiming_x) come from the per-preset variables presetN_...,
// which `save_preset` overwrites with the player's current values so that selecting the preset again restores them.
// The choice is saved in the user script and re-applied when the script is loaded; the input manager is told which
// preset is active. Runs on the thread that executes the console text.
#pragma once

#include <cstdint>

#include "dErazud/console/console_vars.h"

namespace uconsole {

class cmd_gamepad_sens_preset final : public icmd_token {
 public:
  static const u_token value_token[];

  cmd_gamepad_sens_preset();

  // No arguments re-apply the current preset; a number the token table holds selects that preset.
  void execute(const char* args) override;
  void status(status_text& out) override;  // the preset number
  bool test_value(int id) const override;
  // -1 re-applies the current preset; other values above 3 (compared unsigned) select preset 3.
  void set_value(int v) override;
  // Executes the preset's sequence; p above 3 does nothing.
  void use_preset(unsigned int p);
  // Copies the current aiming values into the current preset's own variables.
  void save_preset();

  uint8_t preset() const { return preset_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint8_t> preset_{3};  // the current preset; written by the console thread, read by menus
};

}  // namespace uconsole
