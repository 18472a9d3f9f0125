// Test hooks of the menu stand-in.
#pragma once

#include "dErazud/menu/main_menu.h"

namespace standins {
// Sets the menu that the stand-in manager reports as active (null: none). Any thread.
void set_active_menu(umainmenu::ui_menu* menu);
umainmenu::ui_menu* active_menu();
}  // namespace standins
