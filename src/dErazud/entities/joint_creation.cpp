// Deferred joint creation: the registry's queue of joint requests and the serial phase's step that performs them.
//
// A request waits until both ends are ready (updated at least once by the scheduler, up to the current frame), then
// the physics joint is asked whether it can be made and made. A request that is not ready yet goes back into the
// queue with its attempt count raised; up to 399 attempts it asks for the next serial phase, from then on it waits
// for whatever runs the phase next.
#include <cstdint>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject.h"
#include "uCore/math/xform.h"
#include "uGame/interface/joint.h"
#include "uPhysics/interface/physics_joint.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;

// A request re-queued with at most this many attempts asks for the next serial phase.
constexpr uint32_t k_flagged_attempts = 399;
// A request whose source link is empty is dropped once it was tried more often than this.
constexpr uint32_t k_empty_source_attempts = 400;
constexpr int32_t k_no_stamp = -1;
constexpr const char* k_invalid_message = "!Physical Joint: Input parameters are invalid! Check [%s]";

// An end is ready once the scheduler updated it, in this frame or an earlier one.
bool stamp_ready(int32_t stamp) {
  return stamp != k_no_stamp && uint32_t(stamp) <= engine.frame_number.load(std::memory_order_relaxed);
}

entity_ref resolve(const uobject_link& link, gtl::weak_ptr<uobject>& ref) {
  if (!link.try_link()) return entity_ref();
  uint16_t id = 0;
  bool valid = false;
  link.get(ref, id, valid);
  return ref.lock();
}

// The joint frame placed by the destination bone: offset x bone attach point x the destination's world transform
// with its three axes made unit length.
_matrix<float> convert_offset(const _matrix<float>& offset, const uobject& destination, uint16_t bone) {
  _matrix<float> world = destination.transform;
  for (int i = 0; i < 3; ++i) xform::set_xyz(world.row[i], xform::normalized(xform::xyz(world.row[i])));
  _matrix<float> point = m4f_identity;
  if (const uskeleton::skeleton* skeleton = destination.skeleton()) {
    matrix_43T local;
    skeleton->attp_transform(bone, local, 0);
    point = xform::from_43T(local);
  }
  _matrix<float> result;
  xform::multiply(result, offset, point);
  xform::multiply(result, result, world);
  return result;
}

}  // namespace

void entities_core::register_joint_create(const gtl::intrusive_ptr<ijoint>& joint,
                                          const gtl::intrusive_ptr<joint_desc>& desc, const uobject_link& source,
                                          const str_shared& source_bone, const uobject_link& destination,
                                          const str_shared& destination_bone, const _matrix<float>& offset,
                                          int offset_converted, unsigned attempts) {
  register_joint_create_silent(joint, desc, source, source_bone, destination, destination_bone, offset,
                               offset_converted, attempts);
  serial_pending.store(1, std::memory_order_relaxed);
}

void entities_core::register_joint_create_silent(const gtl::intrusive_ptr<ijoint>& joint,
                                                 const gtl::intrusive_ptr<joint_desc>& desc,
                                                 const uobject_link& source, const str_shared& source_bone,
                                                 const uobject_link& destination, const str_shared& destination_bone,
                                                 const _matrix<float>& offset, int offset_converted,
                                                 unsigned attempts) {
  // Asked before the lock is taken: the joint is not called with the queue held.
  const bool holds_physics_joint = joint && joint->iph_joint();
  threading::scoped_lock<threading::mutex> guard(joint_create_lock);
  if (holds_physics_joint) {
    for (size_t i = 0; i < joint_creations.size(); ++i) {
      const joint_create_info& queued = joint_creations[i];
      if (queued.destination.id() == destination.id() && queued.destination_bone == destination_bone) {
        joint_creations.erase_fast(i);
        break;
      }
    }
  }
  joint_creations.push_back(joint_create_info{joint, desc, source, source_bone, destination, destination_bone, offset,
                                              offset_converted, attempts});
}

void entities_core::create_joint(joint_create_info& request) {
  gtl::weak_ptr<uobject> destination_ref;
  const entity_ref destination = resolve(request.destination, destination_ref);
  if (!destination) return;

  gtl::weak_ptr<uobject> source_ref;
  const entity_ref source = resolve(request.source, source_ref);
  int32_t source_stamp = k_no_stamp;
  if (source)
    source_stamp = source->scheduler_stamp;
  else if (!request.source.valid_link() && request.attempts > k_empty_source_attempts)
    return;

  const auto requeue = [&](unsigned attempts, bool ask_for_phase) {
    if (ask_for_phase)
      register_joint_create(request.joint, request.desc, request.source, request.source_bone, request.destination,
                            request.destination_bone, request.offset, request.offset_converted, attempts);
    else
      register_joint_create_silent(request.joint, request.desc, request.source, request.source_bone,
                                   request.destination, request.destination_bone, request.offset,
                                   request.offset_converted, attempts);
  };
  const auto requeue_counted = [&] {
    const unsigned attempts = request.attempts + 1;
    requeue(attempts, attempts <= k_flagged_attempts);
  };

  // An inactive source waits without the wait counting as an attempt.
  if (source && source->props_test(uobject::props_inactive)) {
    requeue(request.attempts, false);
    return;
  }

  cphysics_shell* source_shell = nullptr;
  cphysics_shell* destination_shell = nullptr;
  uint16_t source_bone = 0xFFFF;
  uint16_t destination_bone = 0xFFFF;
  if (!g_game || !g_game->prepare_physic_link(source_shell, request.source_bone, source_bone, source_ref,
                                              destination_shell, request.destination_bone, destination_bone,
                                              destination_ref, k_invalid_message))
    return;

  const bool destination_ready = stamp_ready(destination->scheduler_stamp);
  bool source_ready = true;
  if (!source)
    source_ready = request.source.id() == id_none;  // anchored to the world
  else if (source->follows_parent())
    source_ready = stamp_ready(source_stamp);

  cphysics_joint* const physics_joint = request.joint ? request.joint->iph_joint() : nullptr;
  if (!(source_ready && destination_ready) && physics_joint) {
    requeue_counted();
    return;
  }

  source_shell = source ? source->slow_physics_shell() : nullptr;
  destination_shell = destination->slow_physics_shell();
  if (!physics_joint) return;

  if (!physics_joint->should_be_created(source_shell, source_bone, destination_shell, destination_bone, request.desc,
                                        request.offset, source_ref, destination_ref)) {
    destination->update_once();
    if (source) source->update_once();
    requeue_counted();
    return;
  }

  if (!request.offset_converted && source) {
    request.offset = convert_offset(request.offset, *destination, destination_bone);
    request.offset_converted = 1;
    request.joint->offset(request.offset);
  }

  if (!physics_joint->create(source_shell, source_bone, destination_shell, destination_bone, request.desc,
                             request.offset, source_ref, destination_ref))
    request.joint->on_destroyed();
}
