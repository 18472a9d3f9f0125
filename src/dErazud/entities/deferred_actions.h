// The records of the actions that the registry defers to fixed phases of the frame.
//
// Threads record hits, contacts, triggers, controller hits, deaths, joints, re-parentings, attachments, detachments
// and luminosity requests in the registry's queues (entities.h names the lock of each); the phases take each queue
// whole and perform it. A record refers to entities by weak pointer or by id (with the guid path its caller gave), so a
// record outlives the entities it names and is simply dropped when they are gone.
#pragma once

#include <cstdint>

#include "dErazud/entities/joint_create_info.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/guid/guid.h"
#include "uCore/strings/str_shared.h"
#include "uGame/interface/hit_info.h"
#include "uPhysics/interface/hit_trigger.h"

class uobject;
class cphysics_shell;

namespace entities {

// A hit (or a death) waiting for its target: the target and a copy of the ballistics' hit record, whose first field is
// the entity that caused it.
struct hit_info {
  gtl::weak_ptr<uobject> target;
  ::hit_info hit;
};

// A physics shell that reached the bottom, and the element that touched it. The shell is not owned.
struct bottom_contact_rec {
  cphysics_shell* shell = nullptr;
  uint16_t element = 0;
};

// A trigger form's owner and the event: the other entity and the kind (0 entered, 1 left).
struct hit_trigger_info {
  gtl::weak_ptr<uobject> owner;
  hit_trigger trigger;
};

// A moving entity and the entity it ran into.
struct controller_hit_info {
  gtl::weak_ptr<uobject> moving;
  gtl::weak_ptr<uobject> other;
};

struct reparent_info {
  u_vector16<guid> child_path;
  u_vector16<guid> parent_path;
  uint16_t child = 0xFFFF;
  uint16_t parent = 0xFFFF;
  uint8_t flag = 0;
};

struct unparent_info {
  _matrix<float> world;
  u_vector16<guid> path;
  uint16_t id = 0xFFFF;
};

// An attachment by ids. Options: bits 0-2 the three integer options, bits 3-5 the 3-bit option, bit 6 the root flag.
struct attach_info {
  matrix_43T offset;
  str_shared attach_point;
  u_vector16<guid> child_path;
  u_vector16<guid> parent_path;
  uint16_t child = 0xFFFF;
  uint16_t parent = 0xFFFF;
  uint8_t options = 0;
};

// An attachment of a known child to a parent by id.
struct attach_info2 {
  matrix_43T offset;
  str_shared attach_point;
  gtl::weak_ptr<uobject> child;
  u_vector16<guid> parent_path;
  uint16_t parent = 0xFFFF;
  uint8_t root = 0;
};

// Mode 0 detaches only, 1 detaches and destroys, n > 1 destroys after n - 1 further serial phases.
struct detach_info {
  gtl::weak_ptr<uobject> entity;
  uint8_t mode = 0;
};

// A request to sample an entity's light level again: `key` is the game time (ms) of the latest request, `first_key`
// that of the first one.
struct luminosity_update_info {
  gtl::weak_ptr<uobject> entity;
  uint32_t key = 0;
  uint32_t first_key = 0;
};

}  // namespace entities
