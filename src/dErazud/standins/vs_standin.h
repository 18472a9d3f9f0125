// Test hooks of the visual scripting stand-in: the blocks a saved block reference (a u32) resolves to, the shared
// script files that exist, and the kind of script `vs::core::create` makes.
#pragma once

#include <cstdint>

#include "dErazud/vs/vs_block.h"

namespace standins {

// A reference that names no block.
inline constexpr uint32_t no_block_ref = 0xFFFFFFFFu;

// Makes `ref` stand for `target` (both ways); a null target removes the reference.
void vs_register_block(uint32_t ref, vs::block* target);
// Forgets every reference.
void vs_clear_blocks();

// Makes a shared script file of that name known (`load_ref` of the stand-in's scripts answers false for the others).
void vs_register_script(const char* reference);
// Forgets every shared script file.
void vs_clear_scripts();
// True when the file is known.
bool vs_script_known(const char* reference);

// The maker `vs::core::create` uses (null: a stand-in script without blocks).
using vs_core_maker = vs::core* (*)();
void vs_set_core_maker(vs_core_maker maker);

}  // namespace standins
