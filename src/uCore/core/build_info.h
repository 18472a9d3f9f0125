// Build identification and a few tiny process-wide helpers that the core's sources carry.
//
// The build number counts days from a fixed origin and is what log lines and saves use to name the build; it is derived
// from the compiler's build date so two builds made on the same day share it.
#pragma once

namespace u_core_build {

// The build number for a given calendar date (month 1-12).
int build_number_for(int month, int day, int year);

}  // namespace u_core_build

// The build number of this executable, from the date it was compiled on.
int build_number();

// Clamps a three-state flag (0, 1, 2): values of 2 and above become 2.
unsigned clamp_ternary_bool(unsigned value);

// Whether the processor offers SSE2 (0 when it cannot be told).
int is_sse2_supported();
