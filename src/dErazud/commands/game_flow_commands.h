// The game-flow console commands. For now only "quit", which ends the frame loop after the frame in progress.
#pragma once

// Registers the commands with the console (again after the console was rebuilt; a repeated call changes nothing).
void game_flow_commands_register();
