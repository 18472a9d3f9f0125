// Physics joints, as the entity registry reaches them.
//
// A joint between two entities (a hinge, a rope end, a chain link) is described by a `joint_desc` (its kind, frames
// and limits; reference counted, made and read by the physics subsystem) and made by the `cphysics_joint` that the
// game's joint entity holds. A joint can be made only when both ends have their physics shells in their final place,
// so the registry's serial phase first asks `should_be_created` and makes the joint with `create` once the answer is
// yes. Both calls run on the primary thread in the serial phase. A missing source shell (null) anchors the joint to the
// world; a bone of 0xFFFF means the entity's whole shell.
#pragma once

#include <cstdint>

#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"

class uobject;
class cphysics_shell;

// A joint's description; the physics subsystem derives its joint kinds from it.
class joint_desc : public gtl::intrusive_base {
 public:
  virtual ~joint_desc() = default;
};

class cphysics_joint {
 public:
  virtual ~cphysics_joint() = default;
  // Non-zero when the joint can be made now between the two shells (source bone, destination bone: 0xFFFF none), with
  // `offset` the joint frame relative to the destination.
  virtual int should_be_created(cphysics_shell* source_shell, uint16_t source_bone, cphysics_shell* destination_shell,
                                uint16_t destination_bone, const gtl::intrusive_ptr<joint_desc>& desc,
                                const _matrix<float>& offset, const gtl::weak_ptr<uobject>& source,
                                const gtl::weak_ptr<uobject>& destination) = 0;
  // Makes the joint from the same arguments; 0 when it could not be made.
  virtual int create(cphysics_shell* source_shell, uint16_t source_bone, cphysics_shell* destination_shell,
                     uint16_t destination_bone, const gtl::intrusive_ptr<joint_desc>& desc,
                     const _matrix<float>& offset, const gtl::weak_ptr<uobject>& source,
                     const gtl::weak_ptr<uobject>& destination) = 0;
};
