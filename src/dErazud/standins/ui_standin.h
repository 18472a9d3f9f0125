// Test hook of the UI controls' stand-in: every rendered item is handed to an observer.
#pragma once

#include <cstdint>

#include "dErazud/ui/ui_item.h"

namespace standins {

// Receives the item (as placed) and the colour word of every `ui_item::render`; null: none. Set by tests before use.
using ui_render_observer = void (*)(const ui_item& item, uint32_t colour, void* context);
void set_ui_render_observer(ui_render_observer observer, void* context);

}  // namespace standins
