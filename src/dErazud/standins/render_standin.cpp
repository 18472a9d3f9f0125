// Stand-in of the renderer: renders nothing and plays no video.
#include "dErazud/engine/engine.h"
#include "dErazud/standins/standins.h"
#include "rIduraz/interface/flares.h"
#include "rIduraz/interface/render_server.h"

riduraz::server* g_render = nullptr;

riduraz::model_ptr riduraz::server::model_create(const str_shared&, vfs::ireader*, uint32_t, const char*) {
  return nullptr;
}

void riduraz::server::update_sync() { standins::called("render.update_sync"); }
void riduraz::server::update_aux_params() { standins::called("render.update_aux_params"); }
flares::manager* riduraz::server::create_flares_manager() {
  standins::called("render.create_flares_manager");
  return new flares::manager();
}

flares::manager::~manager() { standins::called("flares.delete"); }
void flares::manager::load() { standins::called("flares.load"); }
void flares::manager::unload() { standins::called("flares.unload"); }

void riduraz::server::reset_deferred() { standins::called("render.reset_deferred"); }
void riduraz::server::mega_uber_update_deffered() { standins::called("render.mega_uber_update_deffered"); }

bool riduraz::server::can_skip_video() { return false; }

void riduraz::server::skip_video() { standins::called("render.skip_video"); }

namespace {

class standin_render final : public riduraz::server {
 public:
  // Starting, the renderer waits for the string table of the text language (its fonts depend on it).
  void create() override {
    standins::called("render.create");
    cengine::wait_for_stable();
  }
  void destroy() override { standins::called("render.destroy"); }
  void render(int) override { standins::called("render.render"); }
  void update() override { standins::called("render.update"); }
  void update_viewentity(bool after_commit) override {
    standins::called(after_commit ? "render.update_viewentity(true)" : "render.update_viewentity(false)");
  }
  bool is_video_playing() override { return false; }
  bool is_video_async() override { return false; }
  void stop_video(bool) override { standins::called("render.stop_video"); }
  void reload_fonts(const str_shared&) override { standins::called("render.reload_fonts"); }
  void capture_context() override { standins::called("render.capture_context"); }
};

}  // namespace

void riduraz_libinit() {
  static standin_render renderer;
  standins::called("riduraz_libinit");
  g_render = &renderer;
}
