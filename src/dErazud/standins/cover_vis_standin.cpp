// Stand-in of the renderer's visibility test of covers: until the renderer's scene analysis answers it, no cover is in
// the player's view.
#include "dErazud/cover/cover.h"

bool ucover::cover::vs_check_vis() const { return false; }
