// Stand-in of the player's aiming variables: the console floats the gamepad sensitivity presets write, with plain
// defaults and wide ranges, registered before `main` like the player's own. They are not written to the
// configuration scripts.
#include "dErazud/console/console_vars.h"
#include "uGame/interface/player_input.h"

namespace {

constexpr uint8_t var_flags = uconsole::cf_enabled | uconsole::cf_lower_args;

struct aim_var_rec {
  const char* name;
  float value;
};

// clang-format off
constexpr aim_var_rec aim_vars[] = {
    {"aim_assist", 1.0f}, {"auto_aim_border", 0.3f}, {"auto_aim_time", 200.0f}, {"auto_aim_speed", 15.0f},
    {"joy_sens_x", 1.0f}, {"joy_sens_aiming_x", 0.5f}, {"joy_sens_y_scale_", 0.75f}, {"joy_sens_linear_", 0.0f},
    {"joy_sens_frict_", 0.4f}, {"joy_sens_adhersion_", 0.5f}, {"joy_boost_speed", 1.2f}, {"joy_boost_max", 1.725f},
    {"joy_zone_boost", 0.7f}, {"joy_zone_peak", 0.9f}, {"joy_zone_slow", 0.3f}, {"joy_slowdown", 0.3f},
    {"preset0_aim_assist", 1.0f}, {"preset0_auto_aim_border", 0.3f}, {"preset0_joy_sens_x", 1.0f},
    {"preset0_joy_sens_aiming_x", 0.5f},
    {"preset1_aim_assist", 1.0f}, {"preset1_auto_aim_border", 0.3f}, {"preset1_joy_sens_x", 1.0f},
    {"preset1_joy_sens_aiming_x", 0.5f},
    {"preset2_aim_assist", 1.0f}, {"preset2_auto_aim_border", 0.3f}, {"preset2_joy_sens_x", 1.0f},
    {"preset2_joy_sens_aiming_x", 0.5f},
    {"preset3_aim_assist", 1.0f}, {"preset3_auto_aim_border", 0.3f}, {"preset3_joy_sens_x", 1.0f},
    {"preset3_joy_sens_aiming_x", 0.5f},
};
// clang-format on
constexpr size_t aim_var_count = sizeof(aim_vars) / sizeof(aim_vars[0]);

struct aim_var_table {
  float values[aim_var_count];
  alignas(uconsole::cmd_float) unsigned char storage[aim_var_count][sizeof(uconsole::cmd_float)];

  aim_var_table() {
    for (size_t i = 0; i < aim_var_count; ++i) {
      values[i] = aim_vars[i].value;
      auto* var = ::new (storage[i]) uconsole::cmd_float(aim_vars[i].name, &values[i], 0.0f, 1000.0f, var_flags);
      console()->command_add(var);
    }
  }
  ~aim_var_table() {
    for (size_t i = 0; i < aim_var_count; ++i) reinterpret_cast<uconsole::cmd_float*>(storage[i])->~cmd_float();
  }
};

aim_var_table& table() {
  static aim_var_table vars;
  return vars;
}

// The player's static initialiser.
const bool registered = (table(), true);

}  // namespace

void player_input::register_aim_vars() {
  (void)registered;
  table();
}
