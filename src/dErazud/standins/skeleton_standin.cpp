// Stand-in of the skeleton and motion system.
#include "dErazud/standins/standins.h"
#include "uSkeleton/manager/skeleton_manager.h"

void uskeleton_libinit() { standins::called("uskeleton_libinit"); }
