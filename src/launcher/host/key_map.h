// The host's key-code map: which SDL scancode gives which engine key id.
//
// Keys are mapped by their meaning on a US layout (the scancode names a key position; the engine's key ids name the
// same keys), so the keypad digits give their own keypad ids, Backspace gives kBACK and Delete kDELETE. Scancodes
// without a row give no input. Key events still carry the SDL scancode; the input backend translates them through
// this table, which `install_key_map` hands over before the input manager is made.
#pragma once

#include <cstddef>
#include <span>

#include "uInput/backend/input_manager_posix.h"

namespace launcher {

// The rows, sorted by scancode.
std::span<const uinput::key_code_row> sdl_key_map();
// Gives the rows to the input backend (main thread, before the input manager is made).
void install_key_map();

}  // namespace launcher
