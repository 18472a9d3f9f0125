// A deferred joint request: what the registry needs to make a physics joint between two entities later.
//
// The game's joint entity queues it (`entities_core::register_joint_create`); the serial phase performs it
// (`entities_core::create_joint`) and either ends it or queues a copy again with its attempt count raised. Copying a
// request raises the references it holds (joint, description, both links, both bone names).
#pragma once

#include <cstdint>

#include "uCore/containers/vector_core.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/gtl/u_link.h"
#include "uCore/strings/str_shared.h"
#include "uGame/interface/joint.h"
#include "uPhysics/interface/physics_joint.h"

namespace entities {

struct joint_create_info {
  gtl::intrusive_ptr<ijoint> joint;
  gtl::intrusive_ptr<joint_desc> desc;
  uobject_link source;  // id 0xFFFF: the joint is anchored to the world
  str_shared source_bone;
  uobject_link destination;
  str_shared destination_bone;
  _matrix<float> offset = m4f_identity;  // the joint frame relative to the destination
  int32_t offset_converted = 0;  // set once `offset` was carried into the destination bone's space
  uint32_t attempts = 0;
};

}  // namespace entities

template <>
struct u_relocatable<entities::joint_create_info> : std::true_type {};
