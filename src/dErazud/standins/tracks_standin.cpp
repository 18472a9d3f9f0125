// Stand-in of the animation-track store: there are no tracks.
#include "dErazud/camera/engine_camera.h"
#include "dErazud/camera/model_track_player.h"
#include "dErazud/standins/standins.h"

void track_manager::load_tracks() { standins::called("track_manager.load_tracks"); }
void track_manager::clear_cache() { standins::called("track_manager.clear_cache"); }
bool track_manager::precache_track(const str_shared& name, bool) {
  standins::called("track_manager.precache_track");
  return name.size() != 0;
}

namespace {
// Plays nothing: ends at its first update, saves and reads no state.
class standin_track_player final : public model_track_player {
 public:
  void update_xform(_matrix<float>& out, int& finished) override {
    (void)out;
    finished = 1;
  }
  void load_active(u_archive& archive) override { (void)archive; }
  void save_active(u_archive& archive) const override { (void)archive; }
};
}  // namespace

model_track_player* create_model_track_player(const gtl::weak_ptr<uobject>& owner) {
  (void)owner;
  standins::called("create_model_track_player");
  return new standin_track_player();
}
