// Zones: restrictors that keep track of the entities inside their volume and turn their coming and going into script
// events.
//
// Three kinds of listener hear about a zone: the script zone triggers linked to it (its filters); the level's zone
// triggers whose type mask shares a bit with the zone's (through `igame_level`); and the zone's script proxy, which
// applies the script actions aimed at the zone to every entity inside, to later entrants, and undoes them on leavers.
// An entity overlapping several shapes of the zone counts once: it enters with its first shape and leaves with its
// last. Static objects never count as inside.
//
// The zone takes destroy and physics-force actions as an entity (they are not forwarded to the entities inside).
//
// Threads: the inside and filter lists have no lock of their own. Trigger events (the registry's physics phase) and
// script handlers reach a zone one at a time; listeners are called from a copy of the filter list, so they may add or
// remove filters.
#pragma once

#include <cstdint>
#include <utility>

#include "dErazud/object/uobject_restrictor.h"
#include "dErazud/vs/vs_proxy.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_vector.h"

namespace vs {
class itrigger_zone;
}

class uobject_zone : public uobject_restrictor {
 public:
  // An entity inside with the number of its shapes that overlap the zone.
  struct inside_rec {
    gtl::weak_ptr<uobject> entity;
    int32_t count = 0;
  };
  using filter_list = u_hvector<vs::itrigger_zone*, 8>;

  explicit uobject_zone(int unused = 0);

  // ---- entity overrides ----
  void unload_dynamic() override;
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  void on_trigger(const hit_trigger& event) override;
  uobject_zone* dcast_uobject_zone() override { return this; }
  // The restrictor's obstacle switch; becoming an obstacle also empties the inside list, telling nobody.
  void obstacle(bool on) override;

  // ---- membership ----

  // Updates the inside list; true when membership changed (first shape entered, last shape left). An entity that is
  // not listed counts as having left.
  bool on_trigger_in(const gtl::weak_ptr<uobject>& entity);
  bool on_trigger_out(const gtl::weak_ptr<uobject>& entity);
  // The entity's overlap count, 0 when it is not inside.
  int32_t is_in_zone(const gtl::weak_ptr<uobject>& entity) const;
  // The count of the list's last element when that element is the entity, else 0. A removal moves the last element
  // into the freed place, so the last element need not be the latest entrant.
  int32_t is_last_in_zone(const gtl::weak_ptr<uobject>& entity) const;
  // Empties the inside list without telling anybody.
  void clear_touching_ents() { inside.clear(); }

  // ---- listeners ----

  // A script trigger linked to the zone (after appending itself to `filters`): it hears an enter for every entity
  // inside; one that checks its target on activation hears a leave of its target when no entity inside passes it.
  void on_filter_register(vs::itrigger_zone* filter);
  // Appends the trigger to the filters and, when `active`, registers it; removes it again.
  void link_filter(vs::itrigger_zone* filter, bool active);
  void unlink_filter(vs::itrigger_zone* filter);
  // Replaces the type mask: the level's triggers hear a leave under the old mask and an enter under the new one for
  // every entity inside, and the zone's registration with the level follows the mask.
  void change_type(uint64_t mask);

  // ---- script actions, forwarded to the entities inside ----

  void vs_cull_distance(const vs::iaction_cull_distance* block) override;
  void vs_play_sound(const vs::iaction_play_sound* block, const serializable_callback& begin,
                     const serializable_callback& end) override;
  void vs_stop_sound(const vs::iaction_play_sound* block) override;
  void vs_play_motion(const vs::iaction_play_motion* block, const serializable_callback& end,
                      const serializable_callback& other) override;
  void vs_play_motion_detach(const vs::iaction_play_motion* block) override;
  void vs_unlink(const serializable_callback& callback) override;
  void vs_unlink_sound(const vs::iaction_play_sound* block) override;
  void vs_unlink(const vs::action* block) override;
  void vs_play_particles(const vs::iaction_play_particles* block, const vs::iaction_play_particles_ex* ex,
                         const serializable_callback& callback) override;
  void vs_turn_light(bool on) override;
  void vs_net_prop(const vs::action* block, unsigned id, unsigned bit, int value, const str_shared& name,
                   int change) override;
  void vs_scheduler_reg(const vs::iaction_scheduler_register* block) override;

  // The live entities inside, in list order.
  u_vector16<gtl::weak_ptr<uobject>> live_inside() const;

  vs::proxy script_proxy;    // the forwarded actions
  uint8_t self_motions = 0;  // motions also play on the zone itself
  filter_list filters;       // script zone triggers linked to the zone; not owned
  u_vector16<inside_rec> inside;
  uint64_t type_mask = 0;    // zone type bits (the game's "zone_type" table names them)
  bool type_filter_on = false;

 private:
  // Runs `act` on every live entity inside and keeps it in force for later entrants.
  void forward(const vs::action* act);
  // Undoes `act` on every live entity inside and forgets it.
  void undo(const vs::action* act);
  int32_t find(const gtl::weak_ptr<uobject>& entity) const;
};
