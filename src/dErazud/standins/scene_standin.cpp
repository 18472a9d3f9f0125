// Stand-in of the renderer's scene analysis: no scene is gathered, so no entity is ever seen.
#include "dErazud/standins/standins.h"
#include "rIduraz/interface/analyzer.h"

template <>
void riduraz::analyzer<false>::analyze() {
  standins::called("render.analyze");
}
