// The executable: installs the host shell, runs the engine until it quits and closes the host again.
#include "dErazud/engine/engine.h"
#include "launcher/host/host_shell.h"
#include "uPhysics/interface/collision_forms.h"

int main() {
  launcher::install_host();
  link_nxcform();
  const int status = derazud_run();
  launcher::destroy_host();
  return status;
}
