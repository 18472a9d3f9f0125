// Entity hits, death, use and network state: the base handlers that game classes override.
#include "dErazud/object/uobject.h"
#include "uGame/interface/hit_info.h"

int uobject::hit(hit_info&) { return 1; }

int uobject::die(const hit_info&) {
  die_end();
  return 1;
}

void uobject::die_end() {}
