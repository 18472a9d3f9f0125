// The benchmark runner: nothing to run yet, in benchmark mode or not.
#include "dErazud/engine/engine.h"
#include "dErazud/standins/standins.h"

void cengine::prepare_oa_tests() { standins::called("prepare_oa_tests"); }
void cengine::run_oa_tests() { standins::called("run_oa_tests"); }
