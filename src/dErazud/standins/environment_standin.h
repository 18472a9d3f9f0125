// Test hook of the world environment's stand-in: the colour animations its library knows.
#pragma once

#include "dErazud/environment/environment.h"

namespace standins {

// The lookup behind coloranim_library::get_animation (null: no animations). Set by tests before use.
using coloranim_lookup = coloranim* (*)(const str_shared& name);
void set_coloranim_lookup(coloranim_lookup lookup);

}  // namespace standins
