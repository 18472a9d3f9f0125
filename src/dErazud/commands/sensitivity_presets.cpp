#include "dErazud/commands/sensitivity_presets.h"

#include <cstdlib>

#include "uGame/interface/player_input.h"
#include "uInput/manager/input_manager.h"

namespace uconsole {

namespace {

// The four values each preset keeps in variables of its own ("preset%u_" + the name).
constexpr const char* tuned_names[] = {"aim_assist", "auto_aim_border", "joy_sens_x", "joy_sens_aiming_x"};

// The fixed part of each preset, executed in order after the tuned values.
constexpr const char* const sequences[3][14] = {
    {"auto_aim_time 200", "auto_aim_speed 15", "joy_boost_max 1.5", "joy_boost_speed 0.99",
     "joy_sens_adhersion_ 0.5", "joy_sens_frict_ 0.4", "joy_sens_linear_ 0", "joy_sens_y_scale_ 0.75",
     "joy_slowdown 0.3", "joy_zone_boost 0.7", "joy_zone_peak 0.9", "joy_zone_slow 0.3", "joy_boost_speed 0.99",
     "joy_boost_max 1.5"},
    {"auto_aim_time 500", "auto_aim_speed 15", "joy_boost_max 2.7", "joy_boost_speed 2", "joy_sens_adhersion_ 0.7",
     "joy_sens_frict_ 0.8", "joy_sens_linear_ 1", "joy_sens_y_scale_ 0.9", "joy_slowdown 0.3", "joy_zone_boost 0.9",
     "joy_zone_peak 0.9", "joy_zone_slow 0.17", "joy_boost_speed 0.99", "joy_boost_max 1.5"},
    {"auto_aim_time 200", "auto_aim_speed 15", "joy_boost_max 1.725", "joy_boost_speed 1.2",
     "joy_sens_adhersion_ 0.5", "joy_sens_frict_ 0.4", "joy_sens_linear_ 0", "joy_sens_y_scale_ 0.75",
     "joy_slowdown 0.3", "joy_zone_boost 0.7", "joy_zone_peak 0.9", "joy_zone_slow 0.3", "joy_boost_speed 1.2",
     "joy_boost_max 1.725"},
};

// The float variable's value, or false when no float variable has that name.
bool float_value(const char* name, float& out) {
  const cmd_float* variable = as_float(console()->get_float(name));
  if (!variable) return false;
  out = variable->get_value();
  return true;
}

}  // namespace

const u_token cmd_gamepad_sens_preset::value_token[] = {{"$1", 0}, {"$2", 1}, {"$3", 2}, {"$4", 3}, {nullptr, 0}};

cmd_gamepad_sens_preset::cmd_gamepad_sens_preset() : icmd_token("_gamepad_preset_sens", value_token, 0x1D) {
  player_input::register_aim_vars();
}

void cmd_gamepad_sens_preset::execute(const char* args) {
  if (!args || !*args) {
    set_value(-1);
    return;
  }
  const int id = std::atoi(args);
  for (const u_token* t = tokens; t->name; ++t) {
    if (t->id == id) {
      set_value(id);
      return;
    }
  }
}

void cmd_gamepad_sens_preset::status(status_text& out) { sz_printf(out, sizeof(out), "%u", unsigned{preset()}); }

bool cmd_gamepad_sens_preset::test_value(int id) const { return id == preset(); }

void cmd_gamepad_sens_preset::set_value(int v) {
  if (v == -1) v = preset();
  if (static_cast<unsigned int>(v) > 3u) v = 3;
  use_preset(static_cast<unsigned int>(v));
  preset_.store(static_cast<uint8_t>(v), std::memory_order_relaxed);
  if (g_input) g_input->gamepad_sensitivity_preset(static_cast<unsigned char>(v));
}

void cmd_gamepad_sens_preset::use_preset(unsigned int p) {
  if (p > 3) return;
  server_impl* con = console();
  for (const char* name : tuned_names) {
    char own[64];
    sz_printf(own, sizeof(own), "preset%u_%s", p, name);
    float value = 0.0f;
    if (float_value(own, value)) con->execute("%s %f", name, value);  // an unregistered copy leaves the value
  }
  for (const char* line : sequences[p < 2 ? p : 2]) con->execute_text(line);
}

void cmd_gamepad_sens_preset::save_preset() {
  const unsigned int p = preset();
  server_impl* con = console();
  for (const char* name : tuned_names) {
    float value = 0.0f;
    if (float_value(name, value)) con->execute("preset%u_%s %f", p, name, value);
  }
}

}  // namespace uconsole
