// Stand-in of the HUD's part of the game interface: nothing to retranslate.
#include "dErazud/game/igame.h"
#include "dErazud/standins/standins.h"

void igame_hud::retranslate() { standins::called("hud.retranslate"); }
void igame_hud::on_change_gamepad_preset() { standins::called("hud.on_change_gamepad_preset"); }
