// Stand-in of the world environment: no colour animations and no wind.
#include <atomic>
#include <cstdio>

#include "dErazud/environment/environment.h"
#include "dErazud/standins/environment_standin.h"
#include "dErazud/standins/standins.h"

namespace {
std::atomic<standins::coloranim_lookup> g_coloranim_lookup{nullptr};  // the installed test lookup
}

void standins::set_coloranim_lookup(coloranim_lookup lookup) {
  g_coloranim_lookup.store(lookup, std::memory_order_release);
}

void coloranim_library::unload() { standins::called("coloranim_library.unload"); }

coloranim* coloranim_library::get_animation(const str_shared& name) {
  const standins::coloranim_lookup lookup = g_coloranim_lookup.load(std::memory_order_acquire);
  return lookup && !name.is_null() ? lookup(name) : nullptr;
}

coloranim_library& coloranim_lib() {
  static coloranim_library library;
  return library;
}

env_wind_rec env_current_wind() { return env_wind_rec{0.0f, 0.0f}; }

weather::manager* env_weather() {
  static weather::manager manager;
  return &manager;
}

void weather::manager::apply(const str_shared& preset, uint32_t blend_ms, void (*)(), bool, int blender_type) {
  char call[300];
  std::snprintf(call, sizeof(call), "weather.apply '%s' %u %d", preset.c_str() ? preset.c_str() : "",
                static_cast<unsigned>(blend_ms), blender_type);
  standins::called(call);
}

weather::manager::manager() { standins::called("weather.create"); }
weather::manager::~manager() { standins::called("weather.delete"); }
void weather::manager::load() { standins::called("weather.load"); }
void weather::manager::unload() { standins::called("weather.unload"); }
void weather::manager::on_frame() { standins::called("weather.on_frame"); }
void weather::manager::on_serial() { standins::called("weather.on_serial"); }

cfoliage::cfoliage() { standins::called("foliage.create"); }
cfoliage::~cfoliage() { standins::called("foliage.delete"); }
void cfoliage::load() { standins::called("foliage.load"); }
void cfoliage::unload() { standins::called("foliage.unload"); }
