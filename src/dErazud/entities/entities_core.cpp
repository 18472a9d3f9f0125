#include <utility>

#include "dErazud/entities/entities.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_effect.h"
#include "uCore/log/log.h"
#include "uSkeleton/interface/skeleton_manager.h"

entities_core* g_entities = nullptr;
igame_level* g_level = nullptr;

namespace {

using entities::shared_hold;
using entity_ref = gtl::intrusive_ptr<uobject>;

// Takes a queue out under its lock and drops its records after the lock is released.
template <class queue_t, class lock_t>
void drop_queue(queue_t& queue, lock_t& lock) {
  queue_t taken;
  {
    threading::scoped_lock<lock_t> guard(lock);
    taken.swap(queue);
  }
  taken.release();
}

template <class queue_t>
void drop_queue(queue_t& queue) {
  queue_t taken;
  taken.swap(queue);
  taken.release();
}

const char* text_of(const str_shared& s) { return s.c_str() ? s.c_str() : ""; }

}  // namespace

entities_core::entities_core() {
  m_table.resize(id_table_size);
  for (name_bucket& bucket : m_buckets) bucket.reserve(name_bucket_reserve);
  hits.reserve(100);
  triggers.reserve(100);
  controller_hits.reserve(100);
  joint_creations.reserve(10);
  reparents.reserve(100);
  unparents.reserve(10);
  attaches.reserve(100);
  attaches2.reserve(100);
  detaches.reserve(100);
  luminosity_requests.reserve(5);
}

entities_core::~entities_core() {
  luminosity_handover.release();
  luminosity_requests.release();
  detaches.release();
  attaches2.release();
  attaches.release();
  unparents.release();
  reparents.release();
  for (name_bucket& bucket : m_buckets) bucket.release();
  deaths.release();
  joint_creations.release();
  controller_hits.release();
  triggers.release();
  bottom_contacts.release();
  hits.release();
  m_destroy_queue.release();
  m_idless.release();
  m_table.release();
}

// ---- registration ----

void entities_core::e_register(const gtl::intrusive_ptr<uobject>& entity, uint16_t id) {
  if (!entity) return;
  entity->set_id(id);
  // Made here so that lookups under the lock never allocate it.
  entity->get_shared_part_mt();
  entity_ref previous;
  gtl::weak_ptr<uobject> previous_weak(entity.get());  // made outside the lock, swapped in under it
  {
    threading::scoped_lock<entities::shared_spin_word> guard(m_registry_lock);
    if (id == id_none) {
      m_idless.push_back(entity);
      return;
    }
    table_entry_rec& entry = m_table[id];
    previous = std::exchange(entry.entity, entity);
    entry.weak.swap(previous_weak);
    if (!previous) ++m_registered;
  }
  // Loads rely on fixed ids, so the newcomer wins; the one it displaces is named in the log.
  if (previous && previous != entity)
    log_printf("! entities: id %u given to '%.255s' while '%.255s' still held it; the old entity is dropped", id,
               text_of(entity->name()), text_of(previous->name()));
}

void entities_core::e_unregister(const gtl::weak_ptr<uobject>& entity, int quiet) {
  (void)quiet;  // the entity hooks of unregistration arrive with the spatial registration
  const entity_ref live = entity.lock();
  if (!live) return;
  const uint16_t id = live->id();
  entity_ref released;  // dropped after the lock is released
  gtl::weak_ptr<uobject> released_weak;
  threading::scoped_lock<entities::shared_spin_word> guard(m_registry_lock);
  if (id == id_none) {
    for (uint32_t i = 0; i < m_idless.size(); ++i) {
      if (m_idless[i] != live) continue;
      released = std::move(m_idless[i]);
      if (i + 1 != m_idless.size()) m_idless[i] = std::move(m_idless.back());
      m_idless.pop_back();
      break;
    }
    return;
  }
  // An entry that another entity took over since stays with that entity.
  table_entry_rec& entry = m_table[id];
  if (entry.entity != live) return;
  released = std::move(entry.entity);
  released_weak.swap(entry.weak);
  --m_registered;
}

void entities_core::e_destroy(const gtl::weak_ptr<uobject>& entity, int force) {
  (void)force;  // decides only for network sessions, where a destroy request goes to the server instead
  const entity_ref live = entity.lock();
  if (!live) return;
  live->props_set(uobject::props_destroying, true);
  e_unregister(entity, 0);
  threading::scoped_lock<entities::spin_word> guard(m_destroy_lock);
  m_destroy_queue.push_back(entity);
}

void entities_core::e_destroy_soft(const gtl::weak_ptr<uobject>& entity) {
  const entity_ref live = entity.lock();
  if (!live) return;
  if (uobject_effect* effect = live->dcast_uobject_effect())
    effect->on_soft_destroy();
  else
    e_destroy(entity, 0);
}

void entities_core::e_destroy() {
  m_destroying_all.store(1, std::memory_order_relaxed);
  for (uint32_t id = 0; id < id_table_size; ++id) {
    gtl::weak_ptr<uobject> entity = e_find_simple(static_cast<uint16_t>(id));
    if (entity.get()) e_destroy(entity, 1);
  }
  for (;;) {
    gtl::weak_ptr<uobject> entity;
    {
      shared_hold guard(m_registry_lock);
      if (m_idless.empty()) break;
      entity = gtl::weak_ptr<uobject>(m_idless.back().get());
    }
    e_destroy(entity, 1);
  }
  e_clear_name_cache();
  m_destroying_all.store(0, std::memory_order_relaxed);
}

// ---- lookups ----

gtl::weak_ptr<uobject> entities_core::e_find(uint16_t id, const u_vector<guid>*, int) const {
  if (id == id_none) return {};
  if (id >= player_load_id_limit && player_load_filter()) return {};
  return e_find_simple(id);
}

gtl::weak_ptr<uobject> entities_core::e_find_simple(uint16_t id) const {
  if (id == id_none) return {};
  // The table's reference keeps the entity alive while its weak count is raised.
  shared_hold guard(m_registry_lock);
  return m_table[id].weak;
}

gtl::weak_ptr<uobject> a_find_entity(uint16_t id) {
  const entities_core* registry = g_entities;
  return registry ? registry->e_find(id) : gtl::weak_ptr<uobject>();
}

namespace {
// Entity links (u_link.h) resolve their ids through the current registry.
const bool g_link_lookup_installed = (uobject_link_base::set_find(&a_find_entity), true);
}  // namespace

// A copy (bit 46) that shares its name with the entity living under its spawn id is hidden behind that entity, unless
// it is a weapon item. The id table is read under the registry lock (taken after the caller's bucket lock).
bool entities_core::copy_rule_passes(uobject& entity, const str_shared& name) const {
  if (!entity.props_test(uobject::props_copy) || entity.is_weapon_item()) return true;
  const uint16_t spawn_id = entity.spawn_id();
  if (spawn_id == id_none) return true;
  shared_hold guard(m_registry_lock);
  const uobject* original = m_table[spawn_id].entity.get();
  return !original || !original->name_is(name);
}

gtl::weak_ptr<uobject> entities_core::e_find(const str_shared& name) const {
  if (name.size() == 0) return {};
  const uint32_t sought = name.handle();
  const uint32_t index = name_bucket_of(name);
  name_bucket& bucket = m_buckets[index];
  // The bucket's head is fetched while the lock is taken; a locked instruction lets no later load start before it.
  __builtin_prefetch(&bucket);
  // References taken while walking; the last of an entity may only go after the bucket lock is released.
  entity_ref found;
  gtl::weak_ptr<uobject> result;
  u_vector16<entity_ref> passed;
  {
    threading::scoped_lock<entities::spin_word> guard(m_bucket_locks[index]);
    for (uint32_t i = 0; i < bucket.size();) {
      name_entry_rec& entry = bucket[i];
      if (entry.entity.expired()) {
        if (i + 1 != bucket.size()) entry = std::move(bucket.back());
        bucket.pop_back();
        continue;
      }
      if (entry.cached_name.handle() != sought) {
        ++i;
        continue;
      }
      entity_ref live = entry.entity.lock();
      if (!live) {  // dying: as good as gone
        if (i + 1 != bucket.size()) entry = std::move(bucket.back());
        bucket.pop_back();
        continue;
      }
      if (live->name_is(name) && copy_rule_passes(*live, name)) {
        result = entry.entity;  // the entity's own shared part, whose line the promotion just read
        found = std::move(live);
        break;
      }
      passed.push_back(std::move(live));
      ++i;
    }
  }
  return result;
}

int entities_core::e_find_check(const gtl::weak_ptr<uobject>& entity, const str_shared&) const {
  const entity_ref live = entity.lock();
  if (!live) return 0;
  return copy_rule_passes(*live, live->name()) ? 1 : 0;
}

// ---- name cache ----

void entities_core::e_cache_name(const gtl::weak_ptr<uobject>& entity) {
  const entity_ref live = entity.lock();
  if (!live) return;
  const str_shared name = live->name();
  const uint32_t index = name_bucket_of(name);
  threading::scoped_lock<entities::spin_word> guard(m_bucket_locks[index]);
  m_buckets[index].push_back(name_entry_rec{entity, name});
}

void entities_core::e_clear_name_cache() {
  for (uint32_t i = 0; i < name_bucket_count; ++i) {
    name_bucket taken;
    {
      threading::scoped_lock<entities::spin_word> guard(m_bucket_locks[i]);
      taken.swap(m_buckets[i]);
    }
    taken.release();
  }
}

uint32_t entities_core::name_bucket_size(const str_shared& name) const {
  const uint32_t index = name_bucket_of(name);
  threading::scoped_lock<entities::spin_word> guard(m_bucket_locks[index]);
  return static_cast<uint32_t>(m_buckets[index].size());
}

void entities_core::create_backlinks() {
  for (uint32_t id = 0; id < id_table_size; ++id)
    if (uobject* entity = m_table[id].entity.get()) entity->create_backlinks();
}

uint32_t entities_core::registered_count() const {
  shared_hold guard(m_registry_lock);
  return m_registered;
}

uint32_t entities_core::idless_count() const {
  shared_hold guard(m_registry_lock);
  return static_cast<uint32_t>(m_idless.size());
}

// ---- disconnecting ----

void entities_core::disconnect(bool flag) {
  {
    // Hits, triggers and controller hits go together under the action lock.
    u_vector32<hit_info> taken_hits;
    u_vector32<hit_trigger_info> taken_triggers;
    u_vector32<controller_hit_info> taken_controller_hits;
    {
      threading::owner_lock_guard guard(action_lock);
      taken_hits.swap(hits);
      taken_triggers.swap(triggers);
      taken_controller_hits.swap(controller_hits);
    }
  }
  drop_queue(joint_creations, joint_create_lock);
  drop_queue(luminosity_requests, luminosity_lock);
  drop_queue(reparents);
  drop_queue(unparents);
  drop_queue(attaches);
  drop_queue(attaches2, attach_lock);
  drop_queue(detaches, detach_lock);

  if (g_skeleton) g_skeleton->on_disconnect(flag);
  for (const obj_factory_entry_rec& entry : obj_factory())
    if (entry.manager) entry.manager->clear_cache();
}
