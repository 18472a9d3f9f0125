// Stand-in of the game-material library's owner: one library, empty until a test or the game's data fills it.
#include "dErazud/environment/game_material.h"

game_material::library& game_material::lib() {
  static library instance;
  return instance;
}
