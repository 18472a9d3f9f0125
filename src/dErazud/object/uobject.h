// The base of every entity of a level, as far as the engine kernel reaches it today.
//
// The game object model gives `uobject` its life cycle, persistence, transforms and hierarchy; the kernel only marks
// the level's control entity as updated in frames that render nothing. The frame numbers are written on the primary
// thread (by the renderer's scene analysis or by that frame step) and read by the entity scheduler after the frame's
// hand-over.
#pragma once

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

  // ---- identity and persistence (saved callbacks and links) ----

  // Bit of the id-and-flags word; an entity with `flag_42` set and `flag_46` clear is not saved through callbacks.
  static constexpr uint64_t flag_42 = uint64_t{1} << 42;
  static constexpr uint64_t flag_46 = uint64_t{1} << 46;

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

  uint16_t id() const { return static_cast<uint16_t>(id_flags); }
  uint16_t link_id() const { return id(); }

  uint64_t id_flags = 0xFFFF;  // bits 0-15 the entity's id, the rest state flags
  str_shared name;

  // ---- scheduler and renderer ----

  // Frames in which the renderer's scene analysis last met the entity: the newest, and the one before it.
  uint32_t analyzed_frame = 0;
  uint32_t analyzed_frame_prev = 0;

  // The entity this one is attached to; an entity without a live parent is a root.
  gtl::weak_ptr<uobject> parent;
  _vec4<float> world_position{0.f, 0.f, 0.f, 1.f};
  _vec4<float> bounding_sphere{0.f, 0.f, 0.f, 0.f};  // centre x, y, z and radius
  // Guards the entity's own data against the threads that update, render-commit or change it (re-entrant).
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
};
