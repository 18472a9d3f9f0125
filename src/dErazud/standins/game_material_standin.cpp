// Stand-in of the world environment's game-material library: an empty library that tests fill.
#include "dErazud/environment/game_material.h"

game_material::library& gmtl_library() {
  static game_material::library library;
  return library;
}
