// Game times in saves: a moment of game time is stored relative to the game time of the save, so that a timed thing
// resumes with the same time left whatever the clock reads when the save is loaded.
//
// Stored as "u32": current game time minus the moment; 0xFFFFFFFF (-1) for no time (0xFFFFFFFF) and 0xFFFFFFFE (-2)
// for the moment 0. Reading turns -1 back into no time, -2 into 0 and any other value v into current - v. Both read
// the engine's game clock (milliseconds) on the thread that saves or loads.
#pragma once

#include <cstdint>

class archive_core;

void save_time(archive_core& archive, const char* key, uint32_t time);
// The reading counterpart of `save_time`.
uint32_t load_time(archive_core& archive, const char* key);
