// Stand-in of the subtitles: texts are drawn as they stand.
#include "dErazud/localization/diary_manager.h"
#include "dErazud/localization/subtitle_manager.h"
#include "dErazud/standins/standins.h"

void subtitle_manager::create() { standins::called("subtitle_manager.create"); }
void subtitle_manager::destroy() { standins::called("subtitle_manager.destroy"); }
void subtitle_manager::retranslate() { standins::called("subtitle_manager.retranslate"); }
str_shared subtitle_manager::encode(const str_shared& text) { return text; }
void subtitle_manager::clear() { standins::called("subtitle_manager.clear"); }

diary_manager* diary_manager::create_instance() {
  standins::called("diary_manager.create");
  return new diary_manager();
}
diary_manager::~diary_manager() { standins::called("diary_manager.delete"); }
