// Stand-in of the game library's start: it registers the one class that start-up cannot do without, the game object
// under "G_PERSIS" (and its HUD manager under "HUD_MNGR"), and the engine's own entity kinds under their class names: effects ("EFFECT", "EFFECTM"),
// particle entities and modifiers ("PARTICLES", "MODIFIER"), static objects ("STATICPROP" and its breakable, movable
// and aux-effect kinds), proxies ("PROXY"), zones ("O_BASEZONE", "WEB_ZONE", "BUSH_ZONE", "HEAP_ZONE"), AI points and
// interest markers ("O_AIPOINT", "O_INTEREST"), script holders ("VISUALSCRIPT") and text helpers ("O_HELPERTEXT",
// "O_HELPERTEXT_COUNTER"). Nothing is registered under "UPGRADE_TAGS"; start-up goes on without an upgrade-tag
// manager.
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/text_helper.h"
#include "dErazud/object/uobject_aipoint.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_effect_mleaf.h"
#include "dErazud/object/uobject_particles.h"
#include "dErazud/object/uobject_proxy.h"
#include "dErazud/object/uobject_static.h"
#include "dErazud/object/uobject_zone.h"
#include "dErazud/standins/hud_standin.h"
#include "dErazud/standins/object_manager_standin.h"
#include "dErazud/standins/standins.h"
#include "uCore/compression/crc32.h"
#include "uGame/interface/game_factory.h"

// The stand-in game object's manager (game_object_standin.cpp).
obj_manager_base* make_standin_game_manager();

namespace {

// Registers `T` (made as `uobject_t<T, a, b>`) under the class name.
template <class T, int a, unsigned b>
void register_kind(const char* name) {
  const uint32_t id = u_identifier(name);
  obj_factory_insert(obj_factory(), id, new object_manager<T, a, b>(id, id));
}

// Makes the HUD manager stand-in and constructs it.
class standin_hud_factory final : public obj_manager_base {
 public:
  void* create(const int*) override {
    igame_hud* hud = new standins::hud_manager();
    hud->_construct();
    return hud;
  }
};

}  // namespace

void ugame_libinit() {
  standins::called("ugame_libinit");
  obj_factory_insert(obj_factory(), u_identifier("G_PERSIS"), make_standin_game_manager());
  obj_factory_insert(obj_factory(), u_identifier("HUD_MNGR"), new standin_hud_factory());
  register_kind<uobject_effect, 1, 0u>("EFFECT");
  register_kind<u_object_effect_mleaf, 1, 0u>("EFFECTM");
  register_kind<uobject_particles, 1, 0u>("PARTICLES");
  register_kind<uobject_particles_modifier, 1, 25u>("MODIFIER");
  register_kind<uobject_static, 1, 0u>("STATICPROP");
  register_kind<uobject_static_breakable, 1, 0u>("STATICPROP_BREAKABLE");
  register_kind<uobject_static_movable, 1, 0u>("STATICPROP_MOVABLE");
  register_kind<uobject_static_aux_effect, 1, 0u>("STATICPROP_AUX_EFFECT");
  register_kind<uobject_proxy, 1, 0u>("PROXY");
  register_kind<uobject_zone, 1, 25u>("O_BASEZONE");
  register_kind<uobject_zone, 1, 25u>("WEB_ZONE");
  register_kind<uobject_zone, 0, 25u>("BUSH_ZONE");
  register_kind<uobject_zone, 0, 25u>("HEAP_ZONE");
  register_kind<uobject_aipoint, 1, 0u>("O_AIPOINT");
  register_kind<uobject_interest, 1, 0u>("O_INTEREST");
  register_kind<uobject_vs, 1, 0u>("VISUALSCRIPT");
  register_kind<text_helper, 0, 0u>("O_HELPERTEXT");
  register_kind<text_helper_counter, 0, 0u>("O_HELPERTEXT_COUNTER");
}

void* factory_create(uint32_t class_id, const int* args) {
  standins::called("factory_create");
  obj_manager_base* manager = obj_factory_find(obj_factory(), class_id);
  return manager ? manager->create(args) : nullptr;
}

void factory_destroy(void*) { standins::called("factory_destroy"); }
