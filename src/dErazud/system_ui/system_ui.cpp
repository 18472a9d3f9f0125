// Nothing is shown yet: there are no messages and no storage icon.
#include "dErazud/system_ui/system_ui.h"

#include "dErazud/standins/standins.h"

void system_message::destroy() { standins::called("system_message.destroy"); }
void popup_message::destroy() { standins::called("popup_message.destroy"); }
void storage_icon::update() { standins::called("storage_icon.update"); }
void storage_icon::destroy() { standins::called("storage_icon.destroy"); }
uint32_t storage_icon::lock(int delta) {
  lock_count_.fetch_add(delta, std::memory_order_relaxed);
  return 0;  // the icon is never shown, so no end time is set
}
