// Stand-in of the world environment: no colour animations and no wind.
#include "dErazud/environment/environment.h"
#include "dErazud/standins/standins.h"

void coloranim_library::unload() { standins::called("coloranim_library.unload"); }

coloranim_library& coloranim_lib() {
  static coloranim_library library;
  return library;
}

env_wind_rec env_current_wind() { return env_wind_rec{0.0f, 0.0f}; }
