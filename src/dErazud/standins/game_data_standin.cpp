// Stand-in of the game object's data tables: the custom-mode notification has no listeners.
#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/standins/standins.h"
#include "uCore/log/log.h"

void igame::notify_gamepad_custom_mode(int) { standins::called("game.notify_gamepad_custom_mode"); }
bool igame::net_prop_local(uint32_t) const { return false; }
