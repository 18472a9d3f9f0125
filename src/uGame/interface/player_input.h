// The player's gamepad aiming variables: aim assistance, auto-aim, stick sensitivities, boost and dead zones, and
// the four per-preset copies of the values a player tunes in the options menu (preset0_ to preset3_ aim_assist,
// auto_aim_border, joy_sens_x and joy_sens_aiming_x).
//
// They are console float variables registered by the player's static initialisers, before `main`; the gamepad
// sensitivity presets write them by console text and the player's pad handling reads them. `register_aim_vars`
// makes sure they are registered (it does nothing the second time); any thread that may use the console may call it.
#pragma once

namespace player_input {

void register_aim_vars();

}  // namespace player_input
