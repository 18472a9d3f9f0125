// The entity registry and the level, as the engine reaches them.
//
// `entities_core` owns every entity of the running game: entity i of the id table holds the one owning reference of
// the entity whose 16-bit id is i (0xFFFF is no id; id-less entities sit in a list of their own). Everybody else holds
// weak pointers, which the lookups hand out: by id, one index under the registry lock; by name, through a cache of 499
// buckets of weak pointers, each with its own lock, that lookups prune of dead entries as they walk. The registry also
// holds the queues of the actions that other threads defer to fixed phases of the frame (hits, triggers, attachments,
// joints); disconnecting drops them unrun.
//
// There is one registry at a time, `g_entities`, an `entities_server`: the console commands "server" and "connect"
// make it, "disconnect" ends and deletes it, on the thread running console text while no frame runs entity work.
// Lookups may come from any thread. Locks are taken in one order: a name bucket, then the registry lock, then an
// entity's name word; none is held while calling out to an entity, except that the name lookup asks an entity whether
// it is a weapon item with its bucket held.
//
// `g_level` is the level object; null at start-up and between levels. The frame calls the registry's output step and
// its garbage collection in the primary's serial part, and the level's sound wait at the start of the secondary's game
// frame. The engine's current waiter (`iwaiter`) gets one `on_frame` per serial part.
#pragma once

#include <atomic>
#include <cstdint>

#include "dErazud/entities/deferred_actions.h"
#include "dErazud/entities/id_generator.h"
#include "dErazud/entities/spin_words.h"
#include "dErazud/game/level_signals.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/guid/guid.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

class uobject;
class uobject_zone;
namespace vs {
class core;
class itrigger_zone;
}

class entities_core {
 public:
  static constexpr uint16_t id_none = 0xFFFF;
  static constexpr uint32_t id_table_size = 65535;  // ids 0 to 65534
  // While the player-load filter is on, ids from here up resolve to nothing.
  static constexpr uint16_t player_load_id_limit = 512;
  static constexpr uint32_t name_bucket_count = 499;
  static constexpr uint32_t name_bucket_reserve = 131;

  // One entry of a name bucket: the entity and the name it was cached under. A lookup compares the entity's current
  // name only for entries cached under the sought handle, so the walk reads no other entity. The entry holds the name:
  // a string nobody holds is collected, and its text docked again gets another handle that the entry would not match.
  struct name_entry_rec {
    gtl::weak_ptr<uobject> entity;
    str_shared cached_name;
  };
  using name_bucket = u_vector16<name_entry_rec>;

  using hit_info = entities::hit_info;
  using bottom_contact_rec = entities::bottom_contact_rec;
  using hit_trigger_info = entities::hit_trigger_info;
  using controller_hit_info = entities::controller_hit_info;
  using joint_create_info = entities::joint_create_info;
  using reparent_info = entities::reparent_info;
  using unparent_info = entities::unparent_info;
  using attach_info = entities::attach_info;
  using attach_info2 = entities::attach_info2;
  using detach_info = entities::detach_info;
  using luminosity_update_info = entities::luminosity_update_info;

  entities_core();
  // Drops the queues first and the id table last, so the registry's references to the entities go last.
  virtual ~entities_core();
  entities_core(const entities_core&) = delete;
  entities_core& operator=(const entities_core&) = delete;

  // True for the registry of the process that runs the level; a client's registry answers false.
  virtual bool is_server() const { return true; }
  virtual bool is_client() const { return false; }
  // Drops the queued actions unrun, then tells the skeleton manager (with `flag`) and empties every object factory
  // manager's cache of class parameters. The id table and the name cache stay as they are.
  virtual void disconnect(bool flag);
  // Delivers input that arrived outside play (menus, loading screens, videos) to the entities.
  virtual void update_output() = 0;
  // Takes an entity out of the registry. Unless `quiet` is set the entity is told first. An id-less entity leaves the
  // id-less list (the last one takes its place); any other frees its id-table entry when the entry is still its own.
  virtual void e_unregister(const gtl::weak_ptr<uobject>& entity, int quiet);
  // Removes dead entities; called with 0 once per frame.
  virtual void e_garbage_collect(int) = 0;

  // ---- registration ----

  // Writes `id` into the entity's `props` and stores the owning reference under it (an id-less entity joins the
  // id-less list). An entity already living under the id is replaced and dropped, with a log line naming both.
  void e_register(const gtl::intrusive_ptr<uobject>& entity, uint16_t id);
  // Marks the entity as being destroyed (`props` bit 41), unregisters it and queues it for collection.
  void e_destroy(const gtl::weak_ptr<uobject>& entity, int force);
  // Soft destruction: an effect entity goes once it has not been seen for a while (its `on_soft_destroy`); any other
  // entity is destroyed at once.
  void e_destroy_soft(const gtl::weak_ptr<uobject>& entity);
  // Destroys every registered entity and empties the name cache.
  void e_destroy();

  // ---- lookups (any thread) ----

  // The entity with this id; empty for 0xFFFF, a free id, or, while the player-load filter is on, an id of 512 or
  // more. Entities are addressed by id alone: the guid path and the flag change nothing.
  virtual gtl::weak_ptr<uobject> e_find(uint16_t id, const u_vector<guid>* path = nullptr, int flag = 0) const;
  // The id-table entry, whatever the player-load filter says.
  gtl::weak_ptr<uobject> e_find_simple(uint16_t id) const;
  // The entity named so: the first live one of the name's bucket that the copy rule lets through.
  gtl::weak_ptr<uobject> e_find(const str_shared& name) const;
  // 1 when a lookup by the entity's own name could answer it under the copy rule, else 0. `name` is not used.
  int e_find_check(const gtl::weak_ptr<uobject>& entity, const str_shared& name) const;

  // ---- name cache ----

  // Adds the entity to the bucket of its current name (no duplicate check; stale entries go on lookup).
  void e_cache_name(const gtl::weak_ptr<uobject>& entity);
  // Empties every bucket and frees its storage.
  void e_clear_name_cache();
  // Entries in the bucket of a name (for statistics and tests).
  uint32_t name_bucket_size(const str_shared& name) const;
  static uint32_t name_bucket_of(const str_shared& name) { return name.crc() % name_bucket_count; }

  // Calls `create_backlinks()` of every entity in the id table, by increasing id, once all of a level's entities
  // exist. The table is read without the lock: nothing registers meanwhile.
  void create_backlinks();

  // ---- player-load filter ----

  // Switched on by the level while it reads the saved state of the player and the player's entities, and off after.
  void player_load_filter(bool on) { m_player_load_filter.store(on ? 1 : 0, std::memory_order_relaxed); }
  bool player_load_filter() const { return m_player_load_filter.load(std::memory_order_relaxed) != 0; }

  uint32_t registered_count() const;
  uint32_t idless_count() const;

  // ---- deferred actions: records queued by other threads, performed in the frame's phases ----

  // The action lock guards the hit, bottom-contact, trigger and controller-hit queues; its owner is a kernel thread id,
  // so a handler running the physics phase may queue more on the same thread.
  mutable entities::owner_word action_lock;
  u_vector32<hit_info> hits;
  u_vector32<bottom_contact_rec> bottom_contacts;
  u_vector32<hit_trigger_info> triggers;
  u_vector32<controller_hit_info> controller_hits;
  threading::mutex joint_create_lock{"joint_create_lock"};  // guards `joint_creations`
  u_vector32<joint_create_info> joint_creations;

  // ---- joint requests ----

  // Queues a request to make the joint's physics joint between `source` (id 0xFFFF: the world) at `source_bone` and
  // `destination` at `destination_bone`, `offset` being the joint frame relative to the destination, and asks for a
  // serial phase. The joint entity registers with `attempts` 0 and its own offset-converted flag. Any thread.
  void register_joint_create(const gtl::intrusive_ptr<ijoint>& joint, const gtl::intrusive_ptr<joint_desc>& desc,
                             const uobject_link& source, const str_shared& source_bone,
                             const uobject_link& destination, const str_shared& destination_bone,
                             const _matrix<float>& offset, int offset_converted, unsigned attempts);
  // The same without asking for a serial phase. A queued request for the same destination id and bone is replaced
  // when the new request's joint already holds a physics joint; otherwise the new one is queued beside it.
  void register_joint_create_silent(const gtl::intrusive_ptr<ijoint>& joint,
                                    const gtl::intrusive_ptr<joint_desc>& desc, const uobject_link& source,
                                    const str_shared& source_bone,
                                    const uobject_link& destination, const str_shared& destination_bone,
                                    const _matrix<float>& offset, int offset_converted, unsigned attempts);
  // Performs one request taken by the serial phase (primary thread): makes the physics joint, drops the request, or
  // queues it again for a later frame.
  void create_joint(joint_create_info& request);

  entities::spin_word death_lock;  // guards `deaths`
  u_vector32<hit_info> deaths;
  // Reparents, unparents and attaches by id are queued on the primary thread only and need no lock.
  u_vector32<reparent_info> reparents;
  u_vector32<unparent_info> unparents;
  u_vector32<attach_info> attaches;
  entities::spin_word attach_lock;  // guards `attaches2`
  u_vector32<attach_info2> attaches2;
  entities::spin_word detach_lock;  // guards `detaches`
  u_vector32<detach_info> detaches;
  entities::spin_word luminosity_lock;  // guards `luminosity_requests`
  u_vector32<luminosity_update_info> luminosity_requests;
  // Filled by the serial phase on the primary thread, emptied by the game's frame on the secondary; the two never run
  // at once.
  u_vector32<gtl::weak_ptr<uobject>> luminosity_handover;
  // Set (to 1) by every registration for the phase, cleared as the phase starts; any thread.
  std::atomic<uint8_t> serial_pending{0};
  std::atomic<uint8_t> physics_pending{0};

  // ---- register operations: any thread unless said otherwise ----
  // `::hit_info` is the ballistics' hit record; `hit_info` in here is the queued record around it. Requests for a
  // registry that cannot grow its queue are dropped; those answering int then answer 0.

  void register_hit(const gtl::weak_ptr<uobject>& entity, const ::hit_info& hit);
  void register_hit_phys_bottom(cphysics_shell* shell, uint16_t element);
  void register_trigger(const gtl::weak_ptr<uobject>& entity, const hit_trigger& trigger);
  void register_controller_hit(const gtl::weak_ptr<uobject>& entity, const gtl::weak_ptr<uobject>& other);
  // Queues a death for the end of the physics phase; the queue's size is its own signal.
  void register_death(const gtl::weak_ptr<uobject>& entity, const ::hit_info& hit);
  // Mode 0 detaches only, 1 detaches and destroys, n > 1 detaches and destroys n - 1 serial phases later (modes above
  // 255 count as 255). A non-zero mode marks the entity as being destroyed (`props` bit 41) at once.
  int register_detach_destroy(const gtl::weak_ptr<uobject>& entity, unsigned mode);
  // Primary thread only. Context flags 0x20, and 0x04 when `flag` is set.
  int register_reparent(uint16_t child, const u_vector<guid>* child_path, uint16_t parent,
                        const u_vector<guid>* parent_path, int flag);
  // Primary thread only. The entity leaves its parent and is placed at `world`.
  int register_unparent(uint16_t id, const u_vector<guid>* path, const _matrix<float>& world);
  // Primary thread only. The options of `uobject::attach`: three integer options, the 3-bit attachment mode, root.
  int register_attach(uint16_t child, const u_vector<guid>* child_path, uint16_t parent,
                      const u_vector<guid>* parent_path, const str_shared& name, const matrix_43T& offset, int option1,
                      int option2, int option3, uint8_t mode, bool root);
  int register_attach(const gtl::weak_ptr<uobject>& child, uint16_t parent, const u_vector<guid>* parent_path,
                      const str_shared& name, const matrix_43T& offset, bool root);
  // `key`: the game time (ms) at which the light level is wanted. An entity with a request has its key updated.
  void register_luminosity_update(const gtl::weak_ptr<uobject>& entity, uint32_t key);

  // ---- phases ----

  // Secondary thread, after the entity update: hits (the initiator replaced by its `hit_initiator()`), bottom
  // contacts, triggers, controller hits, all under the action lock; then the deaths, at once when `deaths_now` is set,
  // else as a pool task.
  void perform_deff_actions_physics(int deaths_now);
  // The deaths, under the serial lock, each only while its entity `is_alive()`.
  void perform_deff_actions_ser();
  // Primary thread, in the game's serial step: one luminosity hand-over, then reparents, unparents, detaches, attaches
  // by id and joint requests.
  void perform_deff_actions_serial();
  // Primary thread, at the end of the serial step: attaches by id queued since, then attaches by pointer.
  void perform_deff_actions_attach();
  // Serial, then attach.
  void perform_deff_actions();
  // Physics with the deaths at once, serial, attach.
  void e_perform_deff_actions();
  // The game's frame (secondary thread): `force_update_luminosity()` on every live entity handed over, then empties
  // the list.
  void update_luminosity_handover();

  // ---- serial tasks ----

  // Pool tasks that read or write entity state raise `updates_in_flight` before they are queued and lower it when
  // they end, only by atomic operations; `ser_lock` holds it at `ser_locked` (-1) while no such task runs.
  static constexpr uint32_t ser_locked = 0xFFFFFFFFu;
  std::atomic<uint32_t> updates_in_flight{0};
  // Runs the engine worker pool's tasks until no serial task is in flight, then holds the counter at -1. `tag` (null
  // keeps the previous one) names the holder for the debugger and the log.
  void ser_lock(const char* tag);
  // Gives the counter back (to 0). A call without `ser_lock` holding the counter changes nothing and is logged.
  void ser_unlock(const char* tag);
  // Returns once `updates_in_flight` is 0, running the engine worker pool's tasks meanwhile (the updates it waits for
  // may sit in that pool). The game's frame calls it right after the entity scheduler's pass.
  void wait_for_ser();
  // The tag of the last `ser_lock`.
  const str_shared& ser_lock_tag() const { return m_ser_lock_tag; }
  // Blanks the worker pool's queued tasks equal to `task` (or bound to `owner`) and lowers the counter of the current
  // registry once per blanked task; nothing without a registry. For owners of serial tasks that go away.
  static void remove_ser_task(const fastdelegate::FastDelegate<void()>& task);
  static void remove_ser_task(void* owner);

 private:
  bool copy_rule_passes(uobject& entity, const str_shared& name) const;
  // Whether a death is queued (under the death lock).
  bool deaths_queued();
  // The attach rule of a request by ids (serial and attach phases).
  void attach_by_id(attach_info& record);

  // An id-table entry: the owning reference and a weak one beside it, so that a lookup by id raises the weak count
  // without touching the entity.
  struct table_entry_rec {
    gtl::intrusive_ptr<uobject> entity;
    gtl::weak_ptr<uobject> weak;
  };

  // Guards m_table, m_registered and m_idless: lookups read under its shared side, changes hold the word itself.
  mutable entities::shared_spin_word m_registry_lock;
  u_vector16<table_entry_rec> m_table;
  uint32_t m_registered = 0;
  u_vector16<gtl::intrusive_ptr<uobject>> m_idless;

  entities::spin_word m_destroy_lock;  // guards m_destroy_queue
  u_vector32<gtl::weak_ptr<uobject>> m_destroy_queue;
  // Set while every entity is being destroyed; written by the registry's owner thread.
  std::atomic<uint32_t> m_destroying_all{0};

  mutable name_bucket m_buckets[name_bucket_count];
  mutable entities::spin_word m_bucket_locks[name_bucket_count];  // lock i guards m_buckets[i]

  std::atomic<uint8_t> m_player_load_filter{0};  // written by the level loader, read by lookups on any thread
  str_shared m_ser_lock_tag;  // written by the holder of the serial lock
};

// The registry of the process that runs the level, with its two id generators: ids below 512 and, from 512 up,
// 64,768 more. "server" and "connect" make it; "disconnect" takes it down. The generators belong to the thread that
// spawns entities.
class entities_server : public entities_core {
 public:
  void update_output() override;
  void e_garbage_collect(int) override;

  // An unused id below 512, or 0xFFFF when all are used.
  uint16_t new_small_id() { return small_ids.new_id(); }
  // An unused id from 512 up, or 0xFFFF when all are used.
  uint16_t new_dynamic_id() {
    const uint16_t id = dynamic_ids.new_id();
    return id == dynamic_ids.none ? id_none : static_cast<uint16_t>(id + player_load_id_limit);
  }

  id_generator<512> small_ids;
  id_generator<64768> dynamic_ids;
};

// `e_find(id)` of the current registry; empty without one.
gtl::weak_ptr<uobject> a_find_entity(uint16_t id);

class igame_level {
 public:
  virtual ~igame_level() = default;
  // Waits for the level's sound loading.
  virtual void sound_wait() = 0;

  // The level's frame (the game frame calls it on the secondary thread) and its parts of the game's serial step
  // (primary thread): before the serial callback queues and last.
  virtual void on_frame() {}
  virtual void on_before_serial() {}
  virtual void on_serial() {}

  // Whether the level passes the player's input on, and switching that off.
  virtual bool input_enabled() const { return false; }
  virtual void disable_input() {}

  // ---- level signals (level_signals.h) ----
  // Subscribes a script's callback to the name; `unsubscribe` removes one entry per call (with `query_only` set it
  // only answers whether the callback is subscribed).
  void subscribe(const str_shared& name, const level_signals::callback& target, vs::core* core);
  bool unsubscribe(const str_shared& name, const level_signals::callback& target, int query_only);
  // Raises the named signal in the level's scripts: calls the subscribers that match the source script (`deep`: also
  // those of related entities).
  virtual void signal(const str_shared& name, vs::core* script, int deep, const gtl::weak_ptr<uobject>& entity);
  // Raises the first signal whose name has the hash (signals from other players).
  void signal(uint32_t hash, vs::core* script, int deep, const gtl::weak_ptr<uobject>& entity);
  level_signals signals;
  // Plays a named particle effect at `xform` through a particle entity the level keeps, attached to `attach_to` at
  // `bone` when given; `result` receives that entity. Free particles pass no entity, no bone, 0xFFFFFFFF and false.
  virtual void play_particles(const matrix_43T& xform, const _vec3<float>& velocity, const str_shared& effect,
                              const gtl::weak_ptr<uobject>& attach_to, const str_shared& bone, unsigned int colour,
                              bool flag, bool owner_alive, gtl::weak_ptr<uobject>& result);

  // The installed level content's revision (-1 when unknown), and the frame from which a level counts as started: an
  // entity spawned from then on keeps its inactive bit when its spawn data is read.
  static int16_t level_revision;
  static uint32_t startgame_trigger_frame;

  str_shared name;           // the level's content name ("zorq\\01_dead_capital")
  str_shared folder;  // the level's content folder with a trailing backslash; level files are named by appending
  uint32_t frame_count = 0;  // frames run since the level was loaded; written by the secondary's game frame

  // The entity driven by the player's input, and the one the camera views from (either may be absent).
  void control_entity(uobject* entity) { control_entity_ = entity; }
  uobject* control_entity() const { return control_entity_; }
  void view_entity(uobject* entity) { view_entity_ = entity; }
  uobject* view_entity() const { return view_entity_; }
  // Records the frame and time of the last use update (the controlled entity changed its place in the hierarchy).
  virtual void on_use_update() {}

  // ---- zones and zone triggers (uobject_zone.h, vs/trigger_zone.h) ----
  // The level keeps the zones with a non-zero type mask and the zone triggers with a non-zero type mask; the base
  // level keeps none. `register_zone` answers whether the zone was already listed.
  virtual bool register_zone(uobject_zone* zone) {
    (void)zone;
    return false;
  }
  virtual void unregister_zone(uobject_zone* zone) { (void)zone; }
  virtual void register_trigger(vs::itrigger_zone* trigger) { (void)trigger; }
  virtual void unregister_trigger(vs::itrigger_zone* trigger) { (void)trigger; }
  // Every registered trigger whose type mask shares a bit with the zone's hears the entity enter or leave.
  virtual void process_triggers_enter(const gtl::weak_ptr<uobject>& entity, uobject_zone* zone) {
    (void)entity, (void)zone;
  }
  virtual void process_triggers_leave(const gtl::weak_ptr<uobject>& entity, uobject_zone* zone) {
    (void)entity, (void)zone;
  }
  // When the entity is a zone: its `change_type(mask)`, answering true; else false.
  virtual bool change_zone_type(uobject* zone, uint64_t mask);

  // The level's player entity, or null.
  uobject* player_entity() const { return player; }
  uobject* player = nullptr;
  // Set by the game while it changes to the next level (the player's carried save survives the disconnect then).
  uint8_t passing_to_next_level = 0;

 private:
  uobject* control_entity_ = nullptr;
  uobject* view_entity_ = nullptr;
};

// Something the engine waits on (a loaded level waiting for the player, a video); driven once per serial part.
class iwaiter {
 public:
  virtual ~iwaiter() = default;
  // Called as the waiter becomes the engine's current waiter, and as it stops being it.
  virtual void start() = 0;
  virtual void on_frame() = 0;
  virtual void stop() = 0;
};

extern entities_core* g_entities;
extern igame_level* g_level;
