// Test hook of the visual scripting stand-in: the blocks a saved block reference (a u32) resolves to.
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

}  // namespace standins
