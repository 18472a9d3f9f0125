// There are no shared defaults yet.
#include "dErazud/config/config_store.h"

#include "dErazud/standins/standins.h"

void config_default_init() { standins::called("config_default_init"); }
