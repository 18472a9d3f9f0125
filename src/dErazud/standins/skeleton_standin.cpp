// Stand-in of the skeleton and motion system: a manager that prefetches and loads nothing.
#include "dErazud/standins/standins.h"
#include "uCore/strings/sz_helpers.h"
#include "uSkeleton/interface/skeleton_manager.h"

uskeleton::skeleton_manager* g_skeleton = nullptr;

// No motion data exists to load: the entry stays empty and the motion does not play.
void uskeleton::skeleton_manager::load_unexpected_motion(motions_value*, uint16_t, const skeleton_value*, int) {}

void uskeleton::skeleton_manager::on_disconnect(bool flag) {
  standins::called(flag ? "skeleton.on_disconnect 1" : "skeleton.on_disconnect 0");
}

void uskeleton::skeleton_manager::mpf_request(const requester_t&, const str_shared&, const str_shared&) {}

sz_string<512ul>& uskeleton::skeleton_manager::e_gen_log_link(sz_string<512ul>& text, const as::block_data* block,
                                                              const char*) const {
  if (!block) return text;
  const size_t used = text.length();
  char* cursor = text.data() + used;
  size_t remaining = text.capacity() - used;
  sz_append(cursor, remaining, "{as:}");
  return text;
}

void uskeleton_libinit() {
  static uskeleton::skeleton_manager manager;
  standins::called("uskeleton_libinit");
  g_skeleton = &manager;
}
