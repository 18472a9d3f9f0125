// The skeleton and motion system, as the engine reaches it: `uskeleton_libinit` makes the skeleton manager
// (`g_skeleton`) at start-up.
//
// Archives resolve asset references against the skeleton data below: a model value names its skeleton and holds its
// parameters in groups; a skeleton holds its motion sets, its part list, three attach-point tables and the bone,
// locator and auxiliary-bone names. The tables are read-only once built, so any thread may read them; the manager's
// prefetch requests may come from any thread.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_string.h"

namespace as {
class block_data;
}

namespace uskeleton {

// A name and the id or index it stands for; tables of these are sorted by the name's handle.
struct name_id_rec {
  str_shared name;
  uint16_t id = 0xFFFF;
};

// One set of motions: the names by local id, and the same names sorted by handle with their local ids.
struct motion_set {
  u_vector32<str_shared> motions;
  u_vector32<name_id_rec> by_name;
  uint32_t count() const { return motions.size(); }
};

class skeleton_value {
 public:
  // Attach-point tables: bones, locators, auxiliary bones; the index of an entry carries a flag in its top bit.
  static constexpr uint32_t attp_tables = 3;
  static constexpr uint16_t attp_flag = 0x8000;

  virtual ~skeleton_value() = default;
  // The id of a motion across the motion collections; 0xFFFF when absent.
  virtual uint16_t motion_id_coll(const str_shared& name) const;

  str_shared name;
  u_vector16<motion_set> motion_sets;
  u_vector16<name_id_rec> parts;
  u_vector16<name_id_rec> attach_points[attp_tables];
  u_vector16<str_shared> bones;
  u_vector16<str_shared> locators;
  u_vector16<str_shared> aux_bones;
};

// A skeletal model's data: its name, its skeleton and its parameters in groups.
class model_value {
 public:
  str_shared name;
  const skeleton_value* skeleton = nullptr;
  u_vector16<u_vector16<str_shared>> param_groups;
};

// Who asks for a motion prefetch: the model value, its name and a text of the caller.
struct requester_t {
  const model_value* value = nullptr;
  str_shared name;
  const char* text = nullptr;
};

class skeleton_manager {
 public:
  virtual ~skeleton_manager() = default;
  // Queues a prefetch of the motion for the skeleton on behalf of the requester.
  virtual void mpf_request(const requester_t& requester, const str_shared& skeleton, const str_shared& motion);
  // Appends the log text of an animation-graph block (nothing for a null block); the caller's text is not used.
  sz_string<512ul>& e_gen_log_link(sz_string<512ul>& text, const as::block_data* block, const char* caller) const;
  // The registry is going: drops what the manager keeps for the level's entities. The entity registry calls it from
  // its disconnect, with its flag.
  virtual void on_disconnect(bool flag);
};

}  // namespace uskeleton

void uskeleton_libinit();

extern uskeleton::skeleton_manager* g_skeleton;
