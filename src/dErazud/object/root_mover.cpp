#include "dErazud/object/root_mover.h"

#include "dErazud/object/uobject.h"

u_object_root_mover::u_object_root_mover(const gtl::weak_ptr<uobject>&, rm_mode m, bool world)
    : mode(m), flags(world ? 3 : 0) {}

u_object_root_mover::~u_object_root_mover() = default;

void u_object_root_mover::pre_update() {}

void u_object_root_mover::update(_matrix<float>& xform, const _vec3<float>& scale, time_span step, int& finished,
                                 serializable_callback& out) {
  (void)out;
  update_internal(xform, scale, step);
  finished = 0;
}

void u_object_root_mover::bind() {}

void u_object_root_mover::update_internal(_matrix<float>&, const _vec3<float>&, time_span) {}

void uobject::delete_rootmover(const uskeleton::motion*) {
  delete root_mover;
  root_mover = nullptr;
}
