// Stand-in of the collision-form factory's source file.
#include "uPhysics/interface/collision_forms.h"

void link_nxcform() {}
