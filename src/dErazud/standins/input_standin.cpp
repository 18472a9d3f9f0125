// Stand-in of the input manager: a manager whose update finds no input.
#include "dErazud/standins/standins.h"
#include "uInput/manager/input_manager.h"

uinput::manager* g_input = nullptr;
uinput::window_size_rec uinput::window_size_cache = {0, 0};

namespace {

class standin_input final : public uinput::manager {
 public:
  void update(int*) override { standins::called("input.update"); }
  void on_app_activate() override { standins::called("input.on_app_activate"); }
  void on_app_deactivate() override { standins::called("input.on_app_deactivate"); }
  void pause(int paused) override { standins::called(paused ? "input.pause(1)" : "input.pause(0)"); }
  void init_mouse_reacquire(fastdelegate::FastDelegate<void()>) override {
    standins::called("input.init_mouse_reacquire");
  }
};

// The single instance; made and removed on the main thread at start-up and shutdown.
standin_input* g_instance = nullptr;

}  // namespace

uinput::manager* uinput::create(configuration*) {
  standins::called("uinput::create");
  if (!g_instance) g_instance = new standin_input();
  return g_instance;
}

void uinput::destroy() {
  standins::called("uinput::destroy");
  delete g_instance;
  g_instance = nullptr;
}
