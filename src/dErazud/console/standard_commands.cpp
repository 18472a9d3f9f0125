// The engine's standard console commands, registered once when the console is made. The table fills as the game-flow,
// configuration, input and statistics commands are built; until then it registers nothing.
#include "dErazud/console/console.h"

void cmd_register() {}
