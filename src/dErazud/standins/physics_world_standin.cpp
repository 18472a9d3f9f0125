// Stand-in of the physics world: a world with no thread and nothing to simulate.
#include "dErazud/standins/standins.h"
#include "uPhysics/interface/physics_world.h"

namespace {

class standin_world final : public cnxph_world {
 public:
  void wait_serial_part() override { standins::called("physics.wait_serial_part"); }
  void on_frame() override { standins::called("physics.on_frame"); }
  void lock_simulation_for_reading() override { standins::called("physics.lock_simulation_for_reading"); }
  void unlock_simulation_for_reading() override { standins::called("physics.unlock_simulation_for_reading"); }
  void invoke_explosion_field(const _vec3<float>&, float, float, float, unsigned, int) override {
    standins::called("physics.invoke_explosion_field");
  }
};

standin_world g_world;

}  // namespace

cnxph_world* g_ph_world = &g_world;
