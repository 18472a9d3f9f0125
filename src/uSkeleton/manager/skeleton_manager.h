// The skeleton and motion system, as the engine reaches it: `uskeleton_libinit` makes the skeleton manager at start-up.
#pragma once

void uskeleton_libinit();
