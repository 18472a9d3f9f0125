// Stand-in of the game library's start: it registers the one class that start-up cannot do without, the game object
// under "G_PERSIS", and the engine's own entity kinds: the plain effect entity under "EFFECT", the multi-leaf effect
// under "EFFECTM", particle entities under "PARTICLES" and particle modifier entities under "MODIFIER". Nothing is
// registered under "UPGRADE_TAGS"; start-up goes on without an upgrade-tag manager.
// Static objects: "STATICPROP", "STATICPROP_BREAKABLE", "STATICPROP_MOVABLE" and "STATICPROP_AUX_EFFECT".
// AI points are registered under "O_AIPOINT" and interest markers under "O_INTEREST".
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/uobject_aipoint.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_effect_mleaf.h"
#include "dErazud/object/uobject_particles.h"
#include "dErazud/object/uobject_static.h"
#include "dErazud/object/uobject_proxy.h"
#include "dErazud/object/uobject_zone.h"
#include "dErazud/standins/object_manager_standin.h"
#include "dErazud/standins/standins.h"
#include "uCore/compression/crc32.h"
#include "uGame/interface/game_factory.h"

// The stand-in game object's manager (game_object_standin.cpp).
obj_manager_base* make_standin_game_manager();

void ugame_libinit() {
  standins::called("ugame_libinit");
  obj_factory_insert(obj_factory(), u_identifier("G_PERSIS"), make_standin_game_manager());
  const uint32_t effect = u_identifier("EFFECT");
  obj_factory_insert(obj_factory(), effect, new object_manager<uobject_effect, 1, 0u>(effect, effect));
  const uint32_t effect_mleaf = u_identifier("EFFECTM");
  obj_factory_insert(obj_factory(), effect_mleaf,
                     new object_manager<u_object_effect_mleaf, 1, 0u>(effect_mleaf, effect_mleaf));
  const uint32_t particles = u_identifier("PARTICLES");
  obj_factory_insert(obj_factory(), particles, new object_manager<uobject_particles, 1, 0u>(particles, particles));
  const uint32_t modifier = u_identifier("MODIFIER");
  obj_factory_insert(obj_factory(), modifier,
                     new object_manager<uobject_particles_modifier, 1, 25u>(modifier, modifier));
  const uint32_t static_prop = u_identifier("STATICPROP");
  obj_factory_insert(obj_factory(), static_prop,
                     new object_manager<uobject_static, 1, 0u>(static_prop, static_prop));
  const uint32_t static_breakable = u_identifier("STATICPROP_BREAKABLE");
  obj_factory_insert(obj_factory(), static_breakable,
                     new object_manager<uobject_static_breakable, 1, 0u>(static_breakable, static_breakable));
  const uint32_t static_movable = u_identifier("STATICPROP_MOVABLE");
  obj_factory_insert(obj_factory(), static_movable,
                     new object_manager<uobject_static_movable, 1, 0u>(static_movable, static_movable));
  const uint32_t static_aux = u_identifier("STATICPROP_AUX_EFFECT");
  obj_factory_insert(obj_factory(), static_aux,
                     new object_manager<uobject_static_aux_effect, 1, 0u>(static_aux, static_aux));
  // Proxy entities under "PROXY".
  const uint32_t proxy = u_identifier("PROXY");
  obj_factory_insert(obj_factory(), proxy, new object_manager<uobject_proxy, 1, 0u>(proxy, proxy));
  // Zones under "O_BASEZONE", "WEB_ZONE", "BUSH_ZONE" and "HEAP_ZONE", each with its own manager.
  for (const char* name : {"O_BASEZONE", "WEB_ZONE"}) {
    const uint32_t zone = u_identifier(name);
    obj_factory_insert(obj_factory(), zone, new object_manager<uobject_zone, 1, 25u>(zone, zone));
  }
  for (const char* name : {"BUSH_ZONE", "HEAP_ZONE"}) {
    const uint32_t zone = u_identifier(name);
    obj_factory_insert(obj_factory(), zone, new object_manager<uobject_zone, 0, 25u>(zone, zone));
  }
  const uint32_t aipoint = u_identifier("O_AIPOINT");
  obj_factory_insert(obj_factory(), aipoint, new object_manager<uobject_aipoint, 1, 0u>(aipoint, aipoint));
  const uint32_t interest = u_identifier("O_INTEREST");
  obj_factory_insert(obj_factory(), interest, new object_manager<uobject_interest, 1, 0u>(interest, interest));
}

void* factory_create(uint32_t class_id, const int* args) {
  standins::called("factory_create");
  obj_manager_base* manager = obj_factory_find(obj_factory(), class_id);
  return manager ? manager->create(args) : nullptr;
}

void factory_destroy(void*) { standins::called("factory_destroy"); }
