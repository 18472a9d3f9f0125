// Stand-in of the animation-track store: there are no tracks.
#include "dErazud/camera/engine_camera.h"
#include "dErazud/standins/standins.h"

void track_manager::load_tracks() { standins::called("track_manager.load_tracks"); }
void track_manager::clear_cache() { standins::called("track_manager.clear_cache"); }
bool track_manager::precache_track(const str_shared& name, bool) {
  standins::called("track_manager.precache_track");
  return name.size() != 0;
}
