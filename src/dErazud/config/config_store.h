// The default configuration store: the shared defaults behind the configuration scripts, set up once at start-up on
// the main thread.
#pragma once

void config_default_init();
