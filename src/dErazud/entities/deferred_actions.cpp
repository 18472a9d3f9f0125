// The registry's deferred actions: the register operations, the physics, serial and attach phases, and the serial
// tasks' counter and lock.
#include <utility>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/taskpool/taskpool.h"
#include "uCore/log/log.h"
#include "uPhysics/interface/physics_shell.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;
using weak_ref = gtl::weak_ptr<uobject>;

// A first key above this marks a request that goes before any request whose first key is not.
constexpr uint32_t luminosity_urgent_key = 100000;

// Raises a phase's pending flag; only the first registration of a phase writes the shared line.
void raise(std::atomic<uint8_t>& flag) {
  if (flag.load(std::memory_order_relaxed) == 0) flag.store(1, std::memory_order_release);
}

// Gives a queue taken by a phase back its storage once its records are done with, so that a warm frame queues without
// allocating; the caller holds the queue's lock. A queue that the phase's own handlers refilled keeps what it has.
template <class queue_t>
void give_back(queue_t& queue, queue_t& taken) {
  taken.clear();
  if (queue.empty() && queue.capacity() < taken.capacity()) queue.swap(taken);
}

// Whether `a` should be handed over before `b`: the later key first, and a request whose first key is above the
// urgent mark before one whose first key is not.
bool luminosity_before(const entities::luminosity_update_info& a, const entities::luminosity_update_info& b) {
  return a.key > b.key || (a.first_key > luminosity_urgent_key && b.first_key <= luminosity_urgent_key);
}

// Shell sort by `luminosity_before`: gaps 3h + 1 (h of 1, 4, 13, 40 ...) down to 1, each gap an insertion sort.
void sort_luminosity(u_vector32<entities::luminosity_update_info>& requests) {
  const uint32_t n = static_cast<uint32_t>(requests.size());
  uint32_t gap = 1;
  if (n >= 3) {
    uint32_t h = 1;
    while (3 * h < n / 3) h = 3 * h + 1;
    gap = 3 * h + 1;
  }
  for (;; gap /= 3) {
    if (gap < n) {
      for (uint32_t i = gap; i < n; ++i) {
        entities::luminosity_update_info moving = std::move(requests[i]);
        uint32_t j = i;
        for (; j >= gap && luminosity_before(moving, requests[j - gap]); j -= gap)
          requests[j] = std::move(requests[j - gap]);
        requests[j] = std::move(moving);
      }
    }
    if (gap <= 1) break;
  }
}

}  // namespace

// ---- register operations ----

// Records are built before the lock is taken (their references raised there), so the lock covers the append alone.

void entities_core::register_hit(const weak_ref& entity, const ::hit_info& hit) {
  hit_info record{entity, hit};
  threading::owner_lock_guard guard(action_lock);
  hits.push_back(std::move(record));
  raise(physics_pending);
}

void entities_core::register_hit_phys_bottom(cphysics_shell* shell, uint16_t element) {
  threading::owner_lock_guard guard(action_lock);
  bottom_contacts.push_back(bottom_contact_rec{shell, element});
  raise(physics_pending);
}

void entities_core::register_trigger(const weak_ref& entity, const hit_trigger& trigger) {
  hit_trigger_info record{entity, trigger};
  threading::owner_lock_guard guard(action_lock);
  triggers.push_back(std::move(record));
  raise(physics_pending);
}

void entities_core::register_controller_hit(const weak_ref& entity, const weak_ref& other) {
  controller_hit_info record{entity, other};
  threading::owner_lock_guard guard(action_lock);
  controller_hits.push_back(std::move(record));
  raise(physics_pending);
}

void entities_core::register_death(const weak_ref& entity, const ::hit_info& hit) {
  hit_info record{entity, hit};
  threading::scoped_lock<entities::spin_word> guard(death_lock);
  deaths.push_back(std::move(record));
}

int entities_core::register_detach_destroy(const weak_ref& entity, unsigned mode) {
  // Destruction counts as begun from the request on, so nothing re-registers the entity meanwhile.
  if (mode != 0)
    if (const entity_ref live = entity.lock()) live->props_set(uobject::props_destroying, true);
  detach_info record{entity, uint8_t(mode > 255 ? 255 : mode)};
  bool queued;
  {
    threading::scoped_lock<entities::spin_word> guard(detach_lock);
    queued = detaches.push_back(std::move(record));
  }
  raise(serial_pending);
  return queued ? 1 : 0;
}

int entities_core::register_reparent(uint16_t child, const u_vector<guid>* child_path, uint16_t parent,
                                     const u_vector<guid>* parent_path, int flag) {
  reparent_info record;
  if (child_path) record.child_path.assign(child_path->begin(), child_path->end());
  if (parent_path) record.parent_path.assign(parent_path->begin(), parent_path->end());
  record.child = child;
  record.parent = parent;
  record.flag = flag ? 1 : 0;
  const bool queued = reparents.push_back(std::move(record));
  raise(serial_pending);
  return queued ? 1 : 0;
}

int entities_core::register_unparent(uint16_t id, const u_vector<guid>* path, const _matrix<float>& world) {
  unparent_info record;
  record.world = world;
  if (path) record.path.assign(path->begin(), path->end());
  record.id = id;
  const bool queued = unparents.push_back(std::move(record));
  raise(serial_pending);
  return queued ? 1 : 0;
}

int entities_core::register_attach(uint16_t child, const u_vector<guid>* child_path, uint16_t parent,
                                   const u_vector<guid>* parent_path, const str_shared& name,
                                   const matrix_43T& offset, int option1, int option2, int option3, uint8_t mode,
                                   bool root) {
  attach_info record;
  record.offset = offset;
  record.attach_point = name;
  if (child_path) record.child_path.assign(child_path->begin(), child_path->end());
  if (parent_path) record.parent_path.assign(parent_path->begin(), parent_path->end());
  record.child = child;
  record.parent = parent;
  record.options = uint8_t((option1 ? 0x01 : 0) | (option2 ? 0x02 : 0) | (option3 ? 0x04 : 0) | ((mode & 7) << 3) |
                           (root ? 0x40 : 0));
  const bool queued = attaches.push_back(std::move(record));
  raise(serial_pending);
  return queued ? 1 : 0;
}

int entities_core::register_attach(const weak_ref& child, uint16_t parent, const u_vector<guid>* parent_path,
                                   const str_shared& name, const matrix_43T& offset, bool root) {
  attach_info2 record;
  record.offset = offset;
  record.attach_point = name;
  record.child = child;
  if (parent_path) record.parent_path.assign(parent_path->begin(), parent_path->end());
  record.parent = parent;
  record.root = root ? 1 : 0;
  bool queued;
  {
    threading::scoped_lock<entities::spin_word> guard(attach_lock);
    queued = attaches2.push_back(std::move(record));
  }
  raise(serial_pending);
  return queued ? 1 : 0;
}

void entities_core::register_luminosity_update(const weak_ref& entity, uint32_t key) {
  {
    threading::scoped_lock<entities::spin_word> guard(luminosity_lock);
    bool found = false;
    for (luminosity_update_info& request : luminosity_requests) {
      if (request.entity != entity) continue;
      request.key = key;
      found = true;
      break;
    }
    if (!found) luminosity_requests.push_back(luminosity_update_info{entity, key, key});
  }
  raise(serial_pending);
}

// ---- the physics phase ----

void entities_core::perform_deff_actions_physics(int deaths_now) {
  if (physics_pending.load(std::memory_order_acquire) == 0 && !deaths_queued()) return;
  {
    threading::owner_lock_guard guard(action_lock);
    physics_pending.store(0, std::memory_order_relaxed);

    // Each queue is taken whole as its turn comes: what a handler queues here goes to the next phase (hits) or to a
    // later step of this one.
    u_vector32<hit_info> taken_hits;
    taken_hits.swap(hits);
    for (hit_info& record : taken_hits) {
      const entity_ref target = record.target.lock();
      if (!target) continue;
      if (const entity_ref initiator = record.hit.initiator.lock()) record.hit.initiator = initiator->hit_initiator();
      target->hit(record.hit);
    }
    give_back(hits, taken_hits);

    u_vector32<bottom_contact_rec> taken_contacts;
    taken_contacts.swap(bottom_contacts);
    for (const bottom_contact_rec& record : taken_contacts) {
      if (!record.shell) continue;
      if (const entity_ref owner = record.shell->owner_get().lock()) owner->vs_phys_bottom_reached();
    }
    give_back(bottom_contacts, taken_contacts);

    u_vector32<hit_trigger_info> taken_triggers;
    taken_triggers.swap(triggers);
    for (const hit_trigger_info& record : taken_triggers)
      if (const entity_ref owner = record.owner.lock()) owner->on_trigger(record.trigger);
    give_back(triggers, taken_triggers);

    u_vector32<controller_hit_info> taken_controller_hits;
    taken_controller_hits.swap(controller_hits);
    for (const controller_hit_info& record : taken_controller_hits) {
      if (const entity_ref moving = record.moving.lock()) moving->on_movement_blocked(record.other);
      if (const entity_ref other = record.other.lock()) other->on_movement_hit(record.moving);
    }
    give_back(controller_hits, taken_controller_hits);
  }
  if (!deaths_queued()) return;
  if (deaths_now)
    perform_deff_actions_ser();
  else
    engine.worker_pool.add(threading::task(this, &entities_core::perform_deff_actions_ser));
}

bool entities_core::deaths_queued() {
  threading::scoped_lock<entities::spin_word> guard(death_lock);
  return !deaths.empty();
}

void entities_core::perform_deff_actions_ser() {
  if (!deaths_queued()) return;
  // Deaths wait for every serial task; the pool's tasks are run here meanwhile, as the tasks may sit in it.
  if (updates_in_flight.load(std::memory_order_acquire) != 0) {
    while (updates_in_flight.load(std::memory_order_acquire) != 0) engine.worker_pool.execute_or_yield(0);
    if (!deaths_queued()) return;
  }
  ser_lock("perform_deff_actions_ser");
  u_vector32<hit_info> taken;
  {
    threading::scoped_lock<entities::spin_word> guard(death_lock);
    taken.swap(deaths);
  }
  for (const hit_info& record : taken) {
    const entity_ref entity = record.target.lock();
    if (entity && entity->is_alive()) entity->die(record.hit);
  }
  taken.release();
  ser_unlock("perform_deff_actions_ser");
}

void entities_core::e_perform_deff_actions() {
  perform_deff_actions_physics(1);
  perform_deff_actions_serial();
  perform_deff_actions_attach();
}

// ---- the serial and attach phases ----

void entities_core::perform_deff_actions_serial() {
  if (serial_pending.load(std::memory_order_acquire) == 0) return;
  serial_pending.store(0, std::memory_order_relaxed);

  u_vector32<reparent_info> taken_reparents;
  taken_reparents.swap(reparents);
  u_vector32<unparent_info> taken_unparents;
  taken_unparents.swap(unparents);
  u_vector32<detach_info> taken_detaches;
  {
    threading::scoped_lock<entities::spin_word> guard(detach_lock);
    taken_detaches.swap(detaches);
  }
  u_vector32<attach_info> taken_attaches;
  taken_attaches.swap(attaches);
  u_vector32<joint_create_info> taken_joints;
  {
    threading::scoped_lock<threading::mutex> guard(joint_create_lock);
    taken_joints.swap(joint_creations);
  }

  // One light-level request per serial phase; the others wait, in handing-over order, for the next phases.
  {
    threading::scoped_lock<entities::spin_word> guard(luminosity_lock);
    if (luminosity_requests.size() >= 2) sort_luminosity(luminosity_requests);
    if (!luminosity_requests.empty()) {
      luminosity_handover.push_back(luminosity_requests[0].entity);
      luminosity_requests.erase(0);
    }
  }

  for (const reparent_info& record : taken_reparents) {
    const entity_ref child = e_find(record.child).lock();
    if (!child) continue;
    const uobject::parent_context context =
        uobject::parent_context(uobject::pc_reset_index | (record.flag ? uobject::pc_option3 : 0));
    child->parent(e_find(record.parent), context);
  }

  for (const unparent_info& record : taken_unparents) {
    const entity_ref entity = e_find(record.id).lock();
    if (!entity) continue;
    entity->parent(weak_ref(), uobject::parent_context(0));
    entity->force_transform(record.world, 0);
  }

  for (const detach_info& record : taken_detaches) {
    const entity_ref entity = record.entity.lock();
    if (!entity) continue;
    if (const entity_ref parent = entity->parent().lock()) parent->detach(record.entity, record.mode);
    if (record.mode == 1)
      e_destroy(record.entity, 0);
    else if (record.mode > 1)
      register_detach_destroy(record.entity, record.mode - 1u);  // one serial phase later per extra step
  }

  for (attach_info& record : taken_attaches) attach_by_id(record);

  for (joint_create_info& record : taken_joints) create_joint(record);
}

void entities_core::perform_deff_actions_attach() {
  u_vector32<attach_info> taken_attaches;
  taken_attaches.swap(attaches);
  u_vector32<attach_info2> taken_attaches2;
  {
    threading::scoped_lock<entities::spin_word> guard(attach_lock);
    taken_attaches2.swap(attaches2);
  }
  for (attach_info& record : taken_attaches) attach_by_id(record);
  for (attach_info2& record : taken_attaches2) {
    if (!record.child.lock()) continue;
    const entity_ref parent = e_find(record.parent).lock();
    if (!parent) continue;
    // Without an attach point the child hangs on the parent's root (root flag) or sits on the parent itself.
    bool root = record.root != 0;
    if (record.attach_point.size() == 0 && !root) record.offset = m43f_identity;
    parent->attach(record.child, record.attach_point, record.offset, 0, 0, 0, 0, root);
  }
}

void entities_core::perform_deff_actions() {
  perform_deff_actions_serial();
  perform_deff_actions_attach();
}

void entities_core::attach_by_id(attach_info& record) {
  const weak_ref child = e_find(record.child);
  if (!child.lock()) return;
  const entity_ref parent = e_find(record.parent).lock();
  if (!parent) return;
  const uint8_t mode = uint8_t((record.options >> 3) & 7);
  const bool root = (record.options & 0x40) != 0;
  // A plain attachment without an attach point or root flag sits exactly on the parent.
  if (mode == 0 && record.attach_point.size() == 0 && !root) record.offset = m43f_identity;
  parent->attach(child, record.attach_point, record.offset, record.options & 0x01, (record.options >> 1) & 1,
                 (record.options >> 2) & 1, mode, root);
}

void entities_core::update_luminosity_handover() {
  u_vector32<weak_ref> taken;
  taken.swap(luminosity_handover);
  for (const weak_ref& entity : taken)
    if (const entity_ref live = entity.lock()) live->force_update_luminosity();
  give_back(luminosity_handover, taken);
}

// ---- serial tasks ----

void entities_core::ser_lock(const char* tag) {
  for (;;) {
    uint32_t expected = 0;
    if (updates_in_flight.compare_exchange_strong(expected, ser_locked, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
      break;
    engine.worker_pool.execute_or_yield(0);
  }
  if (tag) m_ser_lock_tag = str_shared(tag);
}

void entities_core::ser_unlock(const char* tag) {
  uint32_t expected = ser_locked;
  if (updates_in_flight.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed))
    return;
  // Waiting for the lock to come back would never end: nobody holds it for this caller.
  log_printf("! entities: ser_unlock('%.255s') without ser_lock: the serial counter is %u, left as it is",
             tag ? tag : "", expected);
}

void entities_core::wait_for_ser() {
  while (updates_in_flight.load(std::memory_order_acquire) != 0) engine.worker_pool.execute_or_yield(0);
}

void entities_core::remove_ser_task(const fastdelegate::FastDelegate<void()>& task) {
  entities_core* registry = g_entities;
  if (!registry) return;
  const uint32_t blanked = engine.worker_pool.blank_queued([&task](const threading::task& t) { return t == task; });
  if (blanked != 0) registry->updates_in_flight.fetch_sub(blanked, std::memory_order_release);
}

void entities_core::remove_ser_task(void* owner) {
  entities_core* registry = g_entities;
  if (!registry) return;
  const uint32_t blanked =
      engine.worker_pool.blank_queued([owner](const threading::task& t) { return t.object() == owner; });
  if (blanked != 0) registry->updates_in_flight.fetch_sub(blanked, std::memory_order_release);
}
