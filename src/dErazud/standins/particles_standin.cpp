// Stand-in of the particle system: a manager with no effects.
#include "dErazud/standins/standins.h"
#include "uParticles/interface/particle_manager.h"

uparticles::manager* g_particles = nullptr;

namespace {

class standin_particles final : public uparticles::manager {
 public:
  const uparticles::camera_rec& camera() const override { return camera_; }
  void update(const frustum*, const _vec3<float>&, const _vec3<float>&, float, float, time_span, time_span,
              bool) override {
    standins::called("particles.update");
  }

 private:
  uparticles::camera_rec camera_;
};

}  // namespace

void uparticles_libinit() {
  static standin_particles particles;
  standins::called("uparticles_libinit");
  g_particles = &particles;
}
