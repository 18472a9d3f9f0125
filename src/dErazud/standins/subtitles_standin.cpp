// Stand-in of the subtitles.
#include "dErazud/localization/subtitle_manager.h"
#include "dErazud/standins/standins.h"

void subtitle_manager::create() { standins::called("subtitle_manager.create"); }
void subtitle_manager::destroy() { standins::called("subtitle_manager.destroy"); }
void subtitle_manager::retranslate() { standins::called("subtitle_manager.retranslate"); }
