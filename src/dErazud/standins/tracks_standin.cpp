// Stand-in of the animation-track store: there are no tracks, and a model-track player holds its entity still and
// ends at once.
#include "dErazud/camera/engine_camera.h"
#include "dErazud/camera/model_track_player.h"
#include "dErazud/object/uobject.h"
#include "dErazud/standins/standins.h"

namespace {

class still_player final : public model_track_player {
 public:
  explicit still_player(const gtl::weak_ptr<uobject>& entity) : m_entity(entity) {}
  void update_xform(_matrix<float>& out, int& finished) override {
    if (const gtl::intrusive_ptr<uobject> e = m_entity.lock()) out = e->transform;
    finished = 1;
  }
  void load_active(u_archive&) override {}
  void save_active(u_archive&) const override {}

 private:
  gtl::weak_ptr<uobject> m_entity;
};

}  // namespace

model_track_player* model_track_player::create(const gtl::weak_ptr<uobject>& entity) {
  standins::called("model_track_player.create");
  return new still_player(entity);
}

bool track_manager::find_model_track(const str_shared&, const str_shared&) const {
  standins::called("track_manager.find_model_track");
  return false;
}

void track_manager::load_tracks() { standins::called("track_manager.load_tracks"); }
void track_manager::clear_cache() { standins::called("track_manager.clear_cache"); }
bool track_manager::precache_track(const str_shared& name, bool) {
  standins::called("track_manager.precache_track");
  return name.size() != 0;
}
