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

track_manager::track_manager() { standins::called("track_manager.create"); }
track_manager::~track_manager() { standins::called("track_manager.delete"); }

camera_manager::camera_manager() { standins::called("camera_manager.create"); }
camera_manager::~camera_manager() { standins::called("camera_manager.delete"); }
ccamera_track* camera_manager::find_track(const str_shared&) { return nullptr; }
ccamera_track* camera_manager::play_track(const str_shared&, bool, float, const gtl::weak_ptr<uobject>&, unsigned int,
                                          float, int, int) {
  return nullptr;
}
void camera_manager::stop_tracks() { standins::called("camera_manager.stop_tracks"); }
void camera_manager::load_active(const pool_ptr<u_archive>&, uint16_t) {
  standins::called("camera_manager.load_active");
}
void camera_manager::save_active(const pool_ptr<u_archive>&) const {
  standins::called("camera_manager.save_active");
}

move_manager::move_manager() { standins::called("move_manager.create"); }
move_manager::~move_manager() { standins::called("move_manager.delete"); }
void move_manager::on_frame() { standins::called("move_manager.on_frame"); }
void move_manager::load_active(const pool_ptr<u_archive>&, uint16_t) {
  standins::called("move_manager.load_active");
}
void move_manager::save_active(const pool_ptr<u_archive>&) const {
  standins::called("move_manager.save_active");
}
