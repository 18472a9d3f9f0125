// The base of every entity of a level, as far as the engine kernel reaches it today.
//
// The game object model gives `uobject` its life cycle, persistence, transforms and hierarchy; the kernel only marks
// the level's control entity as updated in frames that render nothing. The frame numbers are written on the primary
// thread (by the renderer's scene analysis or by that frame step) and read by the entity scheduler after the frame's
// hand-over.
#pragma once

#include <atomic>
#include <cstdint>

#include "dErazud/scheduler/scheduler_taskbase.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

namespace vs {
class core;
}
class renderable;

class uobject : public gtl::intrusive_base, public scheduler_taskbase {
 public:
  virtual ~uobject() = default;

  // ---- the property word ----

  // Bits of `props`. The low 16 bits hold the registry id (0xFFFF none), bits 16-31 the spawn id the entity had in
  // the level file (inherited by its copies), the rest the flags below.
  static constexpr uint64_t props_id_mask = 0xFFFFu;
  static constexpr unsigned props_spawn_id_shift = 16;
  static constexpr uint64_t props_collidable = uint64_t{1} << 32;      // "collidable"
  static constexpr uint64_t props_shown = uint64_t{1} << 33;           // the entity is shown
  static constexpr uint64_t props_net_sync = uint64_t{1} << 34;        // "net_synchronization"
  static constexpr uint64_t props_net_relevant = uint64_t{1} << 35;    // in the network relevance set
  static constexpr uint64_t props_sector_freeze = uint64_t{1} << 36;   // `freeze_sector`
  static constexpr uint64_t props_inactive = uint64_t{1} << 37;        // "inactive"
  static constexpr uint64_t props_never_sleeps = uint64_t{1} << 38;    // "neversleep"
  static constexpr uint64_t props_force_realtime = uint64_t{1} << 39;  // "force_realtime"
  static constexpr uint64_t props_destroying = uint64_t{1} << 41;      // destruction has begun (set by the registry)
  static constexpr uint64_t props_disable_qsave = uint64_t{1} << 42;   // "disable_qsave"
  static constexpr uint64_t props_copy = uint64_t{1} << 46;            // made as a copy of a spawned entity
  static constexpr uint64_t props_no_impostor = uint64_t{1} << 47;     // "oflags" bit 5: no impostor
  static constexpr uint64_t props_fp64_xform = uint64_t{1} << 48;      // "need_fp64_xform"
  static constexpr unsigned props_sleep_shift = 49;                    // 6 bits: still time in 5 ms units, 50 asleep
  static constexpr uint64_t props_sleep_mask = uint64_t{0x3F} << props_sleep_shift;
  static constexpr unsigned props_qsave_chunk_shift = 55;              // 4 bits: "qsave_chunk", 15 none
  static constexpr uint64_t props_qsave_chunk_mask = uint64_t{0xF} << props_qsave_chunk_shift;
  static constexpr uint64_t props_no_serial_update = uint64_t{1} << 59;  // needs no main-thread update
  static constexpr uint64_t props_ignore_in_pickup = uint64_t{1} << 60;  // "ignore_in_pickup"

  // The property word. Read and written whole with relaxed atomics, so that the registry may write the id while
  // lookups on other threads read the copy bit and the spawn id; flags are changed with atomic or/and.
  std::atomic<uint64_t> props{0xFFFF0000u};

  uint16_t id() const { return static_cast<uint16_t>(props.load(std::memory_order_relaxed)); }
  uint16_t spawn_id() const {
    return static_cast<uint16_t>(props.load(std::memory_order_relaxed) >> props_spawn_id_shift);
  }
  uint16_t link_id() const { return id(); }
  // Writes the registry id into bits 0-15, leaving the other bits as they are.
  void set_id(uint16_t id);
  void set_spawn_id(uint16_t id);
  bool props_test(uint64_t bits) const { return (props.load(std::memory_order_relaxed) & bits) != 0; }
  void props_set(uint64_t bits, bool on) {
    if (on)
      props.fetch_or(bits, std::memory_order_relaxed);
    else
      props.fetch_and(~bits, std::memory_order_relaxed);
  }

  // ---- identity and persistence (saved callbacks and links) ----

  // The entity's name (interned). Any thread may read it; it changes on the thread that renames the entity.
  str_shared name() const;
  // Stores the name; with `update_cache` non-zero the registry's name cache learns it as well.
  void name(const str_shared& name, int update_cache);
  // True for weapon items: their copies are found by name even while the entity they copy lives.
  virtual bool is_weapon_item() const { return false; }
  // The entity itself (the cast query of this class).
  uobject* dcast_uobject() { return this; }
  const uobject* dcast_uobject() const { return this; }
  // Links the entity to the entities it refers to; the registry calls it once every entity of a level exists.
  virtual void create_backlinks() {}

  // True for an entity spawned at run time rather than placed in the level.
  virtual bool is_dynamic() const { return false; }
  // Keeps the entity's ammunition statistics before its level goes (the player's; others keep nothing).
  virtual void ammo_stats_save() {}
  // True when the entity takes part in saves.
  virtual bool need_save() const { return true; }
  // Whether the given script of the entity must be saved with it.
  virtual bool need_vs_qsave(const vs::core* script) const {
    (void)script;
    return false;
  }
  // The entity that owns a script this object carries; null when none.
  virtual gtl::weak_ptr<uobject> vs_parent() const { return nullptr; }

  // ---- scheduler and renderer ----

  // Frames in which the renderer's scene analysis last met the entity: the newest, and the one before it.
  uint32_t analyzed_frame = 0;
  uint32_t analyzed_frame_prev = 0;

  // The entity this one is attached to; an entity without a live parent is a root.
  gtl::weak_ptr<uobject> parent;
  _vec4<float> world_position{0.f, 0.f, 0.f, 1.f};
  _vec4<float> bounding_sphere{0.f, 0.f, 0.f, 0.f};  // centre x, y, z and radius
  // The entity lock: guards the entity's own data against the threads that update, render-commit or change it. Holds
  // the owner's kernel thread id (gettid()), 0 when free; re-entrant for its owner.
  threading::owner_lock owner_thread;

  // The entity's update for one scheduler pass; dt is the game time since its previous update. Runs on whichever
  // thread calls it (normally a worker): the entity's own update, then its render commit under `owner_thread`.
  void scheduler_update(time_span dt);
  // Hands the entity's transforms and models to the scheduler's render-commit lists; nothing for entities without
  // a visual.
  virtual void process_renderable() const {}
  virtual bool sleeping() const { return false; }
  // True only for flying creatures while they fly.
  virtual bool airborne() const { return false; }
  // Called by the render committer after every render commit.
  virtual void update_bounding_box() {}
  // The renderable part, or null for entities that are never drawn.
  virtual renderable* dcast_renderable() { return nullptr; }
  // What the entity itself does in an update.
  virtual void scheduler_update_internal(time_span dt) { (void)dt; }

  // ---- network properties (players) ----

  // The player's replicated network property values, indexed by property id; empty for other entities.
  u_vector<int32_t> net_props;
  // Sets a network property of the entity's player through the network core: with `change` nonzero a change
  // notification, with `bit` 0xFFFFFFFF the whole value, otherwise that one bit by value != 0. `caller` names the site.
  virtual void net_prop(const char* caller, unsigned id, unsigned bit, int value, const str_shared& name, int change);

 private:
  // Guards `m_name` against a rename racing a reader: 0 free, -1 held.
  mutable std::atomic<int32_t> m_name_lock{0};
  str_shared m_name;
};
