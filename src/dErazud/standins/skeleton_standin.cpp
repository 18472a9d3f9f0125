// Stand-in of the skeleton and motion system: a manager that prefetches nothing, and skeletons without motion
// collections.
#include "dErazud/standins/standins.h"
#include "uSkeleton/manager/skeleton_manager.h"

uskeleton::skeleton_manager* g_skeleton = nullptr;

uint16_t uskeleton::skeleton_value::motion_id_coll(const str_shared&) const { return 0xFFFF; }

void uskeleton::skeleton_manager::mpf_request(const requester_t&, const str_shared&, const str_shared&) {}

void uskeleton_libinit() {
  static uskeleton::skeleton_manager manager;
  standins::called("uskeleton_libinit");
  g_skeleton = &manager;
}
