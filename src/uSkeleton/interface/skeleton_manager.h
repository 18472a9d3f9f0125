// The skeleton and motion system, as the engine reaches it: `uskeleton_libinit` makes the skeleton manager
// (`g_skeleton`) at start-up.
//
// Archives resolve asset references against the skeleton data below: a model value names its skeleton and holds its
// parameters in groups; a skeleton holds its motion sets, its part list, three attach-point tables and the bone,
// locator and auxiliary-bone names. The entity's motion layer reads the same data: it finds a motion by name in the
// motion sets, resolves motion collections (weighted or even random choice among alternatives), restricts a motion
// to a bone part, and replaces names through the substitution lists of the model value and the skeleton instance.
//
// The tables are read-only once built, so any thread may read them, with one exception: a motion that was not
// prefetched is loaded into its set's entry on first use (`load_unexpected_motion`), from whichever thread plays it;
// the entry's pointer is published with release and read with acquire. The manager's prefetch requests may come from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/containers/u_svector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uSkeleton/interface/motion.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_string.h"

namespace as {
class block_data;
}

namespace uskeleton {

// Binary search of a table sorted by name handle (entries with a `name`); null when the name is absent.
template <class V>
auto find_by_handle(const V& table, const str_shared& name) -> decltype(&table[0]) {
  size_t lo = 0, hi = table.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t handle = table[mid].name.handle();
    if (handle == name.handle()) return &table[mid];
    if (handle < name.handle())
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// A name and the id or index it stands for; tables of these are sorted by the name's handle.
struct name_id_rec {
  str_shared name;
  uint16_t id = 0xFFFF;
};

// One set of motions: the names by local id, the loaded clips by local id (null until loaded; the vector may be
// shorter than the names), and the names sorted by handle with their local ids.
struct motion_set {
  u_vector32<str_shared> motions;
  u_vector32<const motion*> loaded;
  u_vector32<name_id_rec> by_name;

  uint32_t count() const { return motions.size(); }
  // The loaded clip of a local id, null when not loaded.
  const motion* loaded_motion(uint32_t index) const;
  // Publishes a clip loaded into the entry (the manager's load; any thread).
  void set_loaded(uint32_t index, const motion* clip);
  // The local id of a name, 0xFFFF when the set does not hold it.
  uint16_t find(const str_shared& name) const;
};
using motions_value = motion_set;

// An alternative of a motion collection: a motion or another collection, and its weight.
struct collection_item {
  str_shared name;
  float weight = 1.f;
};

// A named choice among alternatives.
struct motion_collection {
  str_shared name;
  u_vector16<collection_item> items;
};

// A named set of bones a motion may be restricted to: one byte per bone, non-zero for a bone of the part.
struct bone_part {
  str_shared name;
  u_vector16<uint8_t> mask;
};

// A motion name and what plays in its place; an empty replacement forbids the motion.
struct motion_substitution {
  str_shared name;
  str_shared replacement;
};
using substitution_list = u_vector16<motion_substitution>;

// The substitution of `name` in a list, or null when the list does not hold it.
const motion_substitution* find_substitution(const substitution_list& list, const str_shared& name);

// Per-group tables of 16-bit values by 16-bit key (the skeleton's bone materials by material set), with a common
// table that answers whatever a group does not. Every list is sorted by key.
template <class T>
struct mtls {
  struct pair {
    uint16_t key;
    T value;
  };
  struct group {
    const pair* pairs = nullptr;
    uint16_t count = 0;
  };
  static constexpr T none = T(0xFFFF);

  u_vector16<pair> common;
  u_vector16<group> groups;

  // The group's value of `key` when it has one other than `none`, else the common list's; `none` when neither has it.
  // A group's list is searched from its start or from its middle, whichever side of the middle key `key` is on.
  T find(uint16_t key, uint16_t group_index) const {
    if (group_index < groups.size()) {
      const group& g = groups[group_index];
      if (g.count != 0) {
        const T v = search(g.pairs, g.count, key);
        if (v != none) return v;
      }
    }
    return common.size() ? search(&common[0], uint16_t(common.size()), key) : none;
  }

 private:
  static T search(const pair* pairs, uint16_t count, uint16_t key) {
    const uint16_t half = count / 2;
    uint16_t i = key < pairs[half].key ? 0 : half;
    const uint16_t end = key < pairs[half].key ? half : count;
    for (; i < end && pairs[i].key <= key; ++i)
      if (pairs[i].key == key) return pairs[i].value;
    return none;
  }
};

// A bone, locator or attach point named in a partial-name search: its name and its attach index.
struct attp_ref {
  const str_shared* name = nullptr;
  uint16_t index = 0xFFFF;
};

// The geometry of an attach point: a rotation and an offset from the bone, locator or attach point it hangs on.
struct attp_def {
  _quat<float> rotation{0.f, 0.f, 0.f, 1.f};
  _vec3<float> offset{0.f, 0.f, 0.f};
  uint16_t parent = 0xFFFF;  // an attach index
};

class skeleton_value {
 public:
  // Attach-point tables: bones, locators, auxiliary bones; the index of an entry carries a flag in its top bit.
  static constexpr uint32_t attp_tables = 3;
  static constexpr uint16_t attp_flag = 0x8000;

  static constexpr uint32_t collection_vectors = 2;
  // How many collections a name may pass through before the chain counts as a cycle.
  static constexpr uint32_t collection_depth = 16;

  virtual ~skeleton_value() = default;
  // The id of a motion in the motion sets (binary search in each set in order; the first set that holds the name
  // gives the counts of the sets before it plus the local index); 0xFFFF when absent or empty.
  motion_id find_motion_id(const str_shared& name) const;
  // The id of a name through the motion collections: the choice among a collection's items, followed through items
  // that name collections again; 0xFFFF when the name is no collection or the chain is a cycle. `used` is the
  // skeleton instance's used-item mask of evenly weighted collections (null: no mask). Draws from `urandom::game`.
  virtual motion_id motion_id_coll(const str_shared& name, std::atomic<uint32_t>* used = nullptr) const;
  // The motion sets first, then the collections.
  motion_id motion_id_by_name(const str_shared& name, std::atomic<uint32_t>* used) const;
  // The collection of a name, null when none.
  const motion_collection* find_collection(const str_shared& name) const;
  // The set and local index of an id; null past the sets.
  motion_set* set_of(motion_id id, uint16_t& local) const;
  // The position of a part name; 0 when absent.
  uint16_t part_index(const str_shared& part) const;
  // Whether a part holds the root bone; a part this definition lacks counts as the whole body.
  bool part_has_root(uint16_t part) const;

  str_shared name;
  // Mutable: a clip loaded on first use is written into its entry (see the file's comment).
  mutable u_vector16<motion_set> motion_sets;
  u_vector16<motion_collection> collections[collection_vectors];  // each sorted by name handle
  u_vector16<bone_part> parts;
  uint16_t root_bone = 0;
  uint16_t default_bone = 0xFFFF;  // the bone hit and explosion queries use when none is given
  u_vector16<name_id_rec> attach_points[attp_tables];
  u_vector16<str_shared> bones;
  u_vector16<str_shared> locators;
  u_vector16<str_shared> aux_bones;  // the attach points' names, by attach-point number

  // ---- inverse kinematics ----

  static constexpr size_t substr_max = 512;
  using attp_list = u_svector<attp_ref, substr_max, uint16_t>;
  // The attach points' geometry, beside `aux_bones`.
  u_vector16<attp_def> aux_defs;
  // The bones' materials (bone index to game-material index) by the model's material set.
  mtls<uint16_t> materials;
  // Empties `list`, then lists every bone, locator and attach point (in that order, each in stored order) whose name
  // holds `part`, up to `substr_max`; answers the count.
  size_t slow_attp_substr(const str_shared& part, attp_list& list) const;
};

// A skeletal model's data: its name, its skeleton, its parameters in groups, the motion substitutions it declares and
// how many motions it declares (0: the model plays none).
class model_value {
 public:
  str_shared name;
  const skeleton_value* skeleton = nullptr;
  u_vector16<u_vector16<str_shared>> param_groups;
  substitution_list substitutions;
  uint32_t motion_count = 0;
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
  // Loads a motion that was not prefetched into the set's entry, synchronously (the entry stays null when the clip
  // cannot be loaded).
  virtual void load_unexpected_motion(motions_value* set, uint16_t index, const skeleton_value* skeleton, int flag);
  // Appends the log text of an animation-graph block (nothing for a null block); the caller's text is not used.
  sz_string<512ul>& e_gen_log_link(sz_string<512ul>& text, const as::block_data* block, const char* caller) const;
  // The registry is going: drops what the manager keeps for the level's entities. The entity registry calls it from
  // its disconnect, with its flag.
  virtual void on_disconnect(bool flag);
};

}  // namespace uskeleton

void uskeleton_libinit();

extern uskeleton::skeleton_manager* g_skeleton;
