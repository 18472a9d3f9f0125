// Covers: the places in a level where characters take cover, the groups that name sets of them, and the links
// between them.
//
// A cover is a shared object (characters, lockers and links keep weak references to it) owned by the cover manager
// (u_cover_manager.h), whose cover vector gives every cover its id: the position in that vector. A cover link
// (`ucover_link`) names a cover by that id and resolves lazily to a weak reference, like entity links do.
//
// A cover is held by at most one entity at a time (its `holder`), re-entrantly (`lock_count`), and stays reserved for
// a while after it is given back (`next_lock`, game time in milliseconds). Every change of the lock state runs under
// `global_cover_lock`, a spin word holding the id of the thread that owns it (re-entrant for that thread); searches on
// several threads read the state without the lock and take it only to decide.
//
// Covers, groups and links are made, loaded, saved and destroyed by the manager on the loader or secondary thread
// while no search runs.
#pragma once

#include <cstdint>

#include "dErazud/archive/u_archive.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/gtl/u_link.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_string.h"
#include "uCore/strings/u_string.h"
#include "uCore/threading/threading.h"

class uobject;

namespace ucover {

class cover;

// How a cover record is read: from the level's cover file (0), spawned at run time (1), a link spawned alone (2).
enum eload_mode : int { load_level = 0, load_spawned = 1, load_link = 2 };

inline constexpr uint16_t no_cover_id = 0xFFFF;
inline constexpr uint16_t no_group = 511;
inline constexpr uint8_t no_cover_type = 255;

}  // namespace ucover

// The lookup behind cover links: the cover at that position of the manager's cover vector (null for 0xFFFF or past
// the end); a cover's link id is its `cover_id`.
struct ucover_link_base {
  using object_type = ucover::cover;
  static gtl::weak_ptr<ucover::cover> link(uint16_t id, const void* guids = nullptr);
  static uint16_t object_id(const ucover::cover* cover);
};
using ucover_link = u_link<ucover_link_base>;

// Guards every change of a cover's lock state and the lazy link work; re-entrant for the owning thread (the word holds
// its kernel thread id, 0 when free).
extern threading::owner_lock global_cover_lock;

namespace ucover {

class cover : public gtl::intrusive_base {
 public:
  cover();
  ~cover();
  cover(const cover&) = delete;
  cover& operator=(const cover&) = delete;

  // ---- the cover file and spawn records ----

  // Reads one cover record; `id` is the id the caller asks for (0xFFFF: the stored "cover_id" decides, through the
  // manager's id registry).
  void load_dynamic(u_archive& a, uint16_t id, eload_mode mode);
  void save_dynamic(u_archive& a, int mode) const;
  // Gives the cover's id back to the manager's id registry.
  void unload_dynamic();

  // ---- save games ----

  void load_active(u_archive& a, uint16_t version);
  void save_active(u_archive& a) const;

  // ---- the lock ----

  // Whether `who` may lock the cover now (the current holder may; a dead holder is cleared).
  bool can_be_locked(const gtl::weak_ptr<uobject>& who);
  // Makes `who` the holder (re-entrantly); fails while another entity holds it.
  bool try_lock(const gtl::weak_ptr<uobject>& who, const char* reason = nullptr);
  // Gives one hold back; the last one frees the cover, lockable by others at game time + delay.
  bool unlock(const gtl::weak_ptr<uobject>& who, uint32_t delay, const char* reason = nullptr);
  // The live holder (a dead one is cleared).
  gtl::weak_ptr<uobject> owner();

  // Whether the cover's bounding box is in the player's view.
  bool vs_check_vis() const;

  // A printable name of the cover for debug texts (its authored name, else empty).
  str_shared debug_name(int) const;

  // ---- fields ----

  gtl::weak_ptr<uobject> holder;  // the entity holding the lock, null when free (written under global_cover_lock)
  _vec3<float> position{0.0f, 0.0f, 0.0f};
  int32_t ground_cell = -1;  // -1: not on the navigation ground
  int32_t conn_reg = -1;     // connected region of the ground cell, -1: not computed
  uint32_t dist_in_dir = 0;
  uint32_t next_lock = 0;  // game ms before which nobody else may lock the cover (written under global_cover_lock)
  uint32_t group0 : 9 = no_group;
  uint32_t group1 : 9 = no_group;
  uint32_t radius : 6 = 0;  // 0..63 over 0..100 m
  uint32_t cover_type_id : 8 = no_cover_type;
  uint16_t cover_id = no_cover_id;
  uint16_t pe_index = no_cover_id;  // index in the precalculated navigation data
  uint16_t direction = 0;           // packed unit normal
  uint16_t allowed_actions = 0;  // 11 bits kept
  uint8_t lock_count = 0;        // re-entrant holds (5 bits worth); its own byte so that searches reading
                                 // allowed_actions do not race a lock (written under global_cover_lock)

  // The radius in metres.
  float radius_m() const { return static_cast<float>(radius) * 100.0f / 63.0f; }
};

// Detaches both covers' weak references (they read null afterwards) and exchanges every other field.
void swap(cover& a, cover& b);

// A named set of covers; covers store a group as its position in the manager's group vector.
class group {
 public:
  void load_dynamic(u_archive& a, uint16_t id, int flag);
  void save_dynamic(u_archive& a, int mode) const;
  void unload_dynamic() {}

  str_shared name;
};

// Kinds of an authored link (`link::lnk_type` bits).
enum e_link_type : uint8_t {};

// An authored link between two covers.
class link {
 public:
  void load_dynamic(u_archive& a, uint16_t id, eload_mode mode);
  void save_dynamic(u_archive& a, int mode) const;
  void unload_dynamic() {}
  // Writes the object-link tag that names the link in logs.
  void e_gen_obj_link(sz_string<512ul>& text) const;

  ucover_link from;
  ucover_link to;
  str_shared move_action;      // animation-graph action carrying an entity along the link; empty = none
  str_shared move_action_add;
  uint32_t cost = 0;
  uint16_t trans_frame = 0;
  uint8_t trans_speed = 0;
  uint8_t lnk_type = 0;  // e_link_type bits
};

// A navigation-mesh link between two covers, precalculated by the level tools.
struct pe_link {
  // "from", "to" (cover links), "cost", "anim_state", "mental_state".
  void load(u_archive& a);
  void save(u_archive& a) const;

  ucover_link from;
  ucover_link to;
  uint32_t cost = 0;
  uint8_t anim_state = 0;
  uint8_t mental_state = 0;
};

struct cover_type {
  _vec3<float> aabb_min{0.0f, 0.0f, 0.0f};  // bounding box in cover space
  _vec3<float> aabb_max{0.0f, 0.0f, 0.0f};
  uint8_t type = 0;     // a cover_inner_type value
  uint8_t shape = 255;  // navigation shape type, 255 = none
  u_string name;
  uint64_t nav_mtl_types = 0;
  uint8_t icon = 0;
  uint8_t radius = 0;
  bool g2g = false;
};

struct link_inner_type {
  uint8_t mask = 0;
  uint8_t icon = 0;
};

// One entry of the spatial order of the covers: key = 2y + (0.5x + z).
struct cover_ptr {
  float key = 0.0f;
  const cover* ptr = nullptr;
  // A copy of the cover's position, so that the radius test of a search window reads the sorted entries alone.
  _vec3<float> position{0.f, 0.f, 0.f};
};

// Holds one cover for an owner entity (so that two characters do not use the same cover) and keeps it across saves.
class cover_locker {
 public:
  bool lock(const gtl::weak_ptr<::ucover::cover>& what, const gtl::weak_ptr<uobject>& who, uint32_t reuse_delay,
            int take);
  void unlock(uint32_t delay);
  bool swap(const ::ucover::cover* other);
  void load_active(u_archive& a, uint16_t version);
  void save_active(u_archive& a) const;

  gtl::weak_ptr<::ucover::cover> cover;  // the held cover
  gtl::weak_ptr<uobject> owner;
  uint16_t reuse_delay = 0;  // ms, kept with the lock and saved
  uint8_t realloc = 0;       // the locker holds the cover's own lock and gives it back on unlock
};

}  // namespace ucover
