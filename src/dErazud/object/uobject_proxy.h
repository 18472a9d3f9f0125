// Proxy entities: one level entity that stands for a group of others in the level scripts.
//
// A proxy keeps an ordered list of entity links (16-bit id plus weak reference, resolved through the registry on
// first use). A script target that names a proxy resolves to every entity the proxy links, recursively through nested
// proxies (`vs::target_ref`, target_ref.h); script actions sent to the proxy itself go to its linked entities through
// the script proxy (`vs::proxy`). For large groups a script action is spread over several passes of the game's
// callback queue: the proxy queues a processing task that handles `links / slice_count` links per pass (at least one)
// and pushes the task's end callback once its last link is handled. A task's handler is a saveable callback that
// takes no arguments: while it runs, `handled_link()` names the link being handled.
//
// Proxies must not form cycles. `add_entity` refuses an entity that would close one; links read from a level file are
// checked once the level's entities exist (`create_backlinks`, and again at the proxy's one update), and a link that
// closes a cycle is voided with a log line. Every walk over proxy links also keeps a trail of the proxies it entered,
// so a cycle that slipped in ends the walk instead of recursing.
//
// Destroy and physics-force actions are not forwarded: the proxy takes them as an entity (its own handlers).
//
// Threads: the task vector is guarded by the proxy's spin lock; the links and the script proxy's records are used
// from the script and update threads one at a time.
#pragma once

#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/object/uobject.h"
#include "dErazud/vs/vs_proxy.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_set.h"
#include "uCore/containers/u_vector.h"
#include "uCore/gtl/u_link.h"
#include "uCore/threading/threading.h"

class uobject_proxy;

// The proxies a walk over proxy links has entered; a proxy met again is not entered twice.
using proxy_trail = u_hvector<const uobject_proxy*, 8>;

class uobject_proxy : public uobject {
 public:
  // What a task's handler is given (through `handled_link()`): 0 the link, 1 the link and a cover reference (empty).
  enum handler_type : uint8_t { ht_entity = 0, ht_cover = 1 };

  struct processing_task {
    serializable_callback handler;            // called for each linked entity
    serializable_callback on_processing_end;  // pushed on the game's callback queue when the task ends; may be empty
    uint16_t cur_index = 0;                   // the next link to handle
    uint8_t type = ht_entity;
  };

  using link_vec = u_vector16<uobject_link>;
  using task_vec = u_vector16<processing_task>;
  using id_map = u_map<uint16_t, uint16_t>;

  explicit uobject_proxy(int unused = 0);

  uobject_proxy* dcast_uobject_proxy() override { return this; }

  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  bool load_active(const archive_ref& archive, uint16_t version) override;
  void save_active(const archive_ref& archive) const override;
  void unload_dynamic() override;
  // The entity's own update, then every link is resolved and the proxy leaves the scheduler.
  void update_state(time_span step) override;
  uint32_t update_type() const override;
  void create_backlinks() override;

  // ---- links ----
  // Links the entity (after dropping an earlier link to it); refuses silently this proxy and any proxy that reaches
  // this one through its links.
  void add_entity(uobject* entity);
  // Reason 0: the entity leaves (told, and the last link takes its place); reason 1: the entity is going away (its
  // link is voided in place). False when no link holds the entity.
  bool remove_entity(uobject* entity, int reason);
  // The link holding the entity, or `entity_links().end()`.
  const uobject_link* find_entity(const uobject* entity) const;
  void clear_links() { links.clear(); }
  // Renumbers the links whose ids the map names (after cloning or renumbering).
  void correct_links(const id_map& map);
  const link_vec& entity_links() const { return links; }

  // True when `entity` is `proxy`, or is a proxy whose resolvable links lead to `proxy`.
  static bool has_reccursion(uobject* entity, const uobject_proxy* proxy);
  static bool has_reccursion(uobject* entity, const uobject_proxy* proxy, proxy_trail& trail);
  // Voids (with a log line) every link that leads back to this proxy; answers how many.
  unsigned drop_cyclic_links();

  // ---- script targets ----
  // Hands this proxy's entities to the script target walk. Unsliced (`sliced` 0 or slice_count below 2): every live
  // linked entity goes to `entity_handler`, nested proxies recursively. Sliced: each proxy of the nest gets a task; the
  // proxy with the most links so far stays locked in `largest` (the others are unlocked) for the caller, which sets
  // the end callback on its last task and unlocks it.
  void vs_handle(const serializable_callback& entity_handler, const serializable_callback& cover_handler,
                 uobject_proxy*& largest, uint32_t& largest_count, int sliced, proxy_trail& trail);

  // ---- sliced work ----
  void add_processing_task(const serializable_callback& handler, handler_type type);
  // Queues "uobject_proxy:process_tasks" on the game's callback queue (once).
  void run_tasks_processing();
  // One pass: one slice of every task; finished tasks push their end callbacks.
  void process_tasks();
  // The end callback of the last task; the caller holds the lock (as `vs_handle` leaves the largest proxy).
  void set_last_task_end(const serializable_callback& on_end);
  void lock_tasks() { task_lock.lock(); }
  void unlock_tasks() { task_lock.unlock(); }
  size_t task_count() const { return tasks.size(); }
  const task_vec& pending_tasks() const { return tasks; }

  // The link a task handler (or an unsliced entity handler) is being called for; null outside such a call.
  static const uobject_link* handled_link();
  // Calls the handler for one link as a task of that type would.
  static void call_handler(const serializable_callback& handler, const uobject_link& link, uint8_t type);

  // ---- script actions sent to the proxy: forwarded to the linked entities ----
  void vs_cull_distance(const vs::iaction_cull_distance* block) override;
  void vs_play_sound(const vs::iaction_play_sound* block, const serializable_callback& begin,
                     const serializable_callback& end) override;
  void vs_stop_sound(const vs::iaction_play_sound* block) override;
  void vs_play_motion(const vs::iaction_play_motion* block, const serializable_callback& end,
                      const serializable_callback& other) override;
  void vs_play_motion_detach(const vs::iaction_play_motion* block) override;
  void vs_play_particles(const vs::iaction_play_particles* block, const vs::iaction_play_particles_ex* ex,
                         const serializable_callback& callback) override;
  void vs_turn_light(bool on) override;
  void vs_net_prop(const vs::action* block, unsigned id, unsigned bit, int value, const str_shared& name,
                   int change) override;
  void vs_scheduler_reg(const vs::iaction_scheduler_register* block) override;
  void vs_unlink(const serializable_callback& callback) override;
  void vs_unlink_sound(const vs::iaction_play_sound* block) override;
  // The action's records are dropped.
  void vs_unlink(const vs::action* block) override;

  // The live linked entities, in link order.
  u_vector<gtl::weak_ptr<uobject>> live_entities() const;

  vs::proxy script_proxy;
  uint16_t slice_count = 0;  // passes one task's links are spread over; below 2 no slicing

 private:
  bool add_task_locked(const serializable_callback& handler, handler_type type);

  link_vec links;
  task_vec tasks;                  // guarded by task_lock
  mutable threading::spin_lock task_lock;  // guards tasks
};
