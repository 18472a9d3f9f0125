#include "dErazud/object/uobject_proxy.h"

#include "dErazud/archive/u_archive.h"
#include "dErazud/game/igame.h"
#include "dErazud/vs/vs_actions.h"
#include "uCore/log/log.h"

namespace {

const callback_registration process_tasks_registration("uobject_proxy:process_tasks", &uobject_proxy::process_tasks);

// The link being handled by a handler call on this thread.
thread_local const uobject_link* t_handled_link = nullptr;

// Adds the proxy to the trail; false when the walk entered it already.
bool enter(proxy_trail& trail, const uobject_proxy* proxy) {
  for (const uobject_proxy* seen : trail)
    if (seen == proxy) return false;
  trail.push_back(proxy);
  return true;
}

uobject_link void_link() { return uobject_link(); }

const char* printable(const str_shared& text) { return text.c_str() ? text.c_str() : ""; }

}  // namespace

uobject_proxy::uobject_proxy(int unused) : uobject(unused) {}

// ---- spawn image and save state ----

bool uobject_proxy::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_dynamic(archive, version)) return false;
  u_archive& a = *archive;
  uint16_t slices = 0;
  a.r_u16(0, "slice_count", slices);
  if (a.error()) return false;
  link_vec loaded;
  if (u_archive_array_handle array = a.r_array_s(0, "entities", "rec_%04d")) {
    if (array->count() > 0xFFFFu) {
      log_printf("proxy '%s': %u entity links do not fit", printable(name()), array->count());
      return false;
    }
    while (u_archive* record = array->next(0)) {
      uint16_t id = uobject_link::no_id;
      record->r_entity_link(0, "entity", id);
      if (record->error()) break;
      if (!loaded.push_back(uobject_link(id))) return false;
    }
  }
  if (a.error()) return false;
  slice_count = slices;
  links = std::move(loaded);
  return true;
}

void uobject_proxy::save_dynamic(const archive_ref& archive) const {
  uobject::save_dynamic(archive);
  u_archive& a = *archive;
  a.w_u16(0, "slice_count", slice_count);
  u_vector16<uint16_t> ids;
  for (const uobject_link& link : links)
    if (link.try_link()) ids.push_back(link.id());
  u_archive_array_handle array =
      a.w_array_s(0, "entities", "rec_%04d", static_cast<uint32_t>(ids.size()), "Item %04d", "Entities");
  if (!array) return;
  for (uint16_t id : ids) {
    u_archive* record = array->next(0);
    if (!record) break;
    record->w_entity_link(0, "entity", id);
  }
}

bool uobject_proxy::load_active(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_active(archive, version)) return false;
  if (slice_count < 2) return true;
  u_archive& a = *archive;
  uint16_t count = 0;
  a.r_u16(0, "tasks_count", count);
  if (a.error()) return false;
  task_vec loaded;
  for (uint16_t i = 0; i < count; ++i) {
    processing_task task;
    a.r_u16(0, "cur_index", task.cur_index);
    a.r_u8(0, "handler_type", task.type);
    serializable_callback::deserialize(a, "handler", task.handler);
    serializable_callback::deserialize(a, "on_processing_end", task.on_processing_end);
    if (a.error()) return false;
    if (!loaded.push_back(task)) return false;
  }
  task_lock.lock();
  tasks = std::move(loaded);
  const bool pending = !tasks.empty();
  task_lock.unlock();
  if (pending) run_tasks_processing();
  return true;
}

void uobject_proxy::save_active(const archive_ref& archive) const {
  uobject::save_active(archive);
  if (slice_count < 2) return;
  u_archive& a = *archive;
  task_lock.lock();
  const task_vec copy = tasks;
  task_lock.unlock();
  a.w_u16(0, "tasks_count", static_cast<uint16_t>(copy.size()));
  for (const processing_task& task : copy) {
    a.w_u16(0, "cur_index", task.cur_index);
    a.w_u8(0, "handler_type", task.type);
    serializable_callback::serialize(a, "handler", task.handler, 1);
    serializable_callback::serialize(a, "on_processing_end", task.on_processing_end, 1);
  }
}

void uobject_proxy::unload_dynamic() {
  uobject::unload_dynamic();
  if (g_game) g_game->frame_callbacks.remove(serializable_callback::entity(this, &uobject_proxy::process_tasks));
}

// ---- update ----

void uobject_proxy::update_state(time_span step) {
  uobject::update_state(step);
  for (const uobject_link& link : links) link.try_link();
  drop_cyclic_links();
  remove_from_scheduler();
}

uint32_t uobject_proxy::update_type() const {
  uint32_t bits = 0;
  base_update_type(bits);
  return bits;
}

void uobject_proxy::create_backlinks() {
  drop_cyclic_links();
  const gtl::weak_ptr<uobject_proxy> self(this);
  for (const uobject_link& link : links)
    if (link.try_link()) link.object_nolink()->on_added_to_proxy(self);
}

// ---- links ----

void uobject_proxy::add_entity(uobject* entity) {
  if (!entity) return;
  remove_entity(entity, 0);
  if (has_reccursion(entity, this)) return;
  entity->on_added_to_proxy(gtl::weak_ptr<uobject_proxy>(this));
  links.push_back(uobject_link(entity));
}

bool uobject_proxy::remove_entity(uobject* entity, int reason) {
  for (size_t i = 0; i < links.size(); ++i) {
    if (!links[i].try_link() || links[i].object_nolink() != entity) continue;
    if (reason == 0) {
      entity->on_removed_from_proxy(gtl::weak_ptr<uobject_proxy>(this));
      links.erase_swap(i);
    } else if (reason == 1) {
      links[i] = void_link();
    }
    return true;
  }
  return false;
}

const uobject_link* uobject_proxy::find_entity(const uobject* entity) const {
  for (const uobject_link& link : links)
    if (link.try_link() && link.object_nolink() == entity) return &link;
  return links.end();
}

void uobject_proxy::correct_links(const id_map& map) {
  for (uobject_link& link : links)
    if (const uint16_t* mapped = map.find(link.id())) link = uobject_link(*mapped);
}

bool uobject_proxy::has_reccursion(uobject* entity, const uobject_proxy* proxy) {
  proxy_trail trail;
  return has_reccursion(entity, proxy, trail);
}

bool uobject_proxy::has_reccursion(uobject* entity, const uobject_proxy* proxy, proxy_trail& trail) {
  if (!entity) return false;
  if (entity == proxy) return true;
  const uobject_proxy* nested = entity->dcast_uobject_proxy();
  if (!nested || !enter(trail, nested)) return false;
  for (const uobject_link& link : nested->links)
    if (link.try_link() && has_reccursion(link.object_nolink(), proxy, trail)) return true;
  return false;
}

unsigned uobject_proxy::drop_cyclic_links() {
  unsigned dropped = 0;
  for (uobject_link& link : links) {
    if (!link.try_link()) continue;
    uobject* target = link.object_nolink();
    if (!target->dcast_uobject_proxy() || !has_reccursion(target, this)) continue;
    log_printf("proxy '%s': link to '%s' closes a cycle of proxies and is dropped", printable(name()),
               printable(target->name()));
    link = void_link();
    ++dropped;
  }
  return dropped;
}

u_vector<gtl::weak_ptr<uobject>> uobject_proxy::live_entities() const {
  u_vector<gtl::weak_ptr<uobject>> group;
  for (const uobject_link& link : links)
    if (link.try_link()) group.push_back(gtl::weak_ptr<uobject>(link.object_nolink()));
  return group;
}

// ---- handlers ----

const uobject_link* uobject_proxy::handled_link() { return t_handled_link; }

void uobject_proxy::call_handler(const serializable_callback& handler, const uobject_link& link, uint8_t type) {
  if (type != ht_entity && type != ht_cover) return;
  // Type 1 would also pass a cover reference; it is always empty, so both types see only the link.
  const uobject_link* outer = t_handled_link;
  t_handled_link = &link;
  handler();
  t_handled_link = outer;
}

// ---- script targets ----

void uobject_proxy::vs_handle(const serializable_callback& entity_handler, const serializable_callback& cover_handler,
                              uobject_proxy*& largest, uint32_t& largest_count, int sliced, proxy_trail& trail) {
  if (!enter(trail, this)) return;  // a cycle of proxies: this one is handled already
  if (!sliced || slice_count < 2) {
    for (const uobject_link& link : links) {
      if (!link.try_link()) continue;
      uobject* target = link.object_nolink();
      if (uobject_proxy* nested = target->dcast_uobject_proxy())
        nested->vs_handle(entity_handler, cover_handler, largest, largest_count, 0, trail);
      else
        call_handler(entity_handler, link, ht_entity);
    }
    return;
  }
  task_lock.lock();
  const bool first = cover_handler.empty() ? add_task_locked(entity_handler, ht_entity)
                                           : add_task_locked(cover_handler, ht_cover);
  if (first) run_tasks_processing();
  if (links.size() > largest_count) {
    if (largest) largest->unlock_tasks();
    largest = this;
    largest_count = static_cast<uint32_t>(links.size());
  } else {
    task_lock.unlock();
  }
  for (const uobject_link& link : links)
    if (link.try_link())
      if (uobject_proxy* nested = link.object_nolink()->dcast_uobject_proxy())
        nested->vs_handle(entity_handler, cover_handler, largest, largest_count, sliced, trail);
}

// ---- sliced work ----

bool uobject_proxy::add_task_locked(const serializable_callback& handler, handler_type type) {
  processing_task task;
  task.handler = handler;
  task.type = type;
  if (!tasks.push_back(task)) return false;
  return tasks.size() == 1;
}

void uobject_proxy::add_processing_task(const serializable_callback& handler, handler_type type) {
  task_lock.lock();
  const bool first = add_task_locked(handler, type);
  task_lock.unlock();
  if (first) run_tasks_processing();
}

void uobject_proxy::run_tasks_processing() {
  if (g_game) g_game->frame_callbacks.add_if_not_exist(serializable_callback::entity(this, &uobject_proxy::process_tasks));
}

void uobject_proxy::set_last_task_end(const serializable_callback& on_end) {
  if (!tasks.empty()) tasks.back().on_processing_end = on_end;
}

void uobject_proxy::process_tasks() {
  task_vec working;
  task_lock.lock();
  working.swap(tasks);
  task_lock.unlock();

  const size_t count = links.size();
  const size_t slice = slice_count < 2 ? count : std::max<size_t>(1, count / slice_count);
  task_vec remaining;
  for (processing_task& task : working) {
    const size_t end = std::min<size_t>(task.cur_index + slice, count);
    for (size_t i = task.cur_index; i < end; ++i) {
      const uobject_link& link = links[i];
      if (!link.try_link() || link.object_nolink()->dcast_uobject_proxy()) continue;
      call_handler(task.handler, link, task.type);
    }
    task.cur_index = static_cast<uint16_t>(std::min<size_t>(task.cur_index + slice, 0xFFFF));
    if (task.cur_index >= count) {
      if (!task.on_processing_end.empty() && g_game) g_game->frame_callbacks.add(task.on_processing_end);
    } else {
      remaining.push_back(task);
    }
  }

  task_lock.lock();
  // Tasks added during the pass wait behind the unfinished ones.
  for (const processing_task& added : tasks) remaining.push_back(added);
  tasks.swap(remaining);
  const bool pending = !tasks.empty();
  task_lock.unlock();
  if (pending) run_tasks_processing();
}

// ---- forwarded script actions ----

void uobject_proxy::vs_cull_distance(const vs::iaction_cull_distance* block) {
  const auto group = live_entities();
  script_proxy.vs_execute(std::span(group.begin(), group.end()), block);
}

void uobject_proxy::vs_play_sound(const vs::iaction_play_sound* block, const serializable_callback& begin,
                                  const serializable_callback& end) {
  (void)begin, (void)end;
  const auto group = live_entities();
  script_proxy.vs_execute(std::span(group.begin(), group.end()), block);
}

void uobject_proxy::vs_stop_sound(const vs::iaction_play_sound* block) {
  const auto group = live_entities();
  script_proxy.undo_all(std::span(group.begin(), group.end()), block);
}

void uobject_proxy::vs_play_motion(const vs::iaction_play_motion* block, const serializable_callback& end,
                                   const serializable_callback& other) {
  const auto group = live_entities();
  script_proxy.vs_execute(std::span(group.begin(), group.end()), block);
  if (script_proxy.own_motions) uobject::vs_play_motion(block, end, other);
}

void uobject_proxy::vs_play_motion_detach(const vs::iaction_play_motion* block) {
  const auto group = live_entities();
  script_proxy.undo_all(std::span(group.begin(), group.end()), block);
  if (script_proxy.own_motions) uobject::vs_play_motion_detach(block);
}

void uobject_proxy::vs_play_particles(const vs::iaction_play_particles* block, const vs::iaction_play_particles_ex* ex,
                                      const serializable_callback& callback) {
  (void)ex, (void)callback;
  const auto group = live_entities();
  script_proxy.vs_execute(std::span(group.begin(), group.end()), block);
}

void uobject_proxy::vs_turn_light(bool on) {
  for (const gtl::weak_ptr<uobject>& entity : live_entities())
    if (const gtl::intrusive_ptr<uobject> target = entity.lock()) target->vs_turn_light(on);
}

void uobject_proxy::vs_net_prop(const vs::action* block, unsigned id, unsigned bit, int value, const str_shared& name,
                                int change) {
  (void)id, (void)bit, (void)value, (void)name, (void)change;
  const auto group = live_entities();
  script_proxy.vs_execute(std::span(group.begin(), group.end()), block);
}

void uobject_proxy::vs_scheduler_reg(const vs::iaction_scheduler_register* block) {
  const auto group = live_entities();
  script_proxy.vs_execute(std::span(group.begin(), group.end()), block);
}

void uobject_proxy::vs_unlink(const serializable_callback& callback) {
  for (const gtl::weak_ptr<uobject>& entity : live_entities())
    if (const gtl::intrusive_ptr<uobject> target = entity.lock()) target->vs_unlink(callback);
}

void uobject_proxy::vs_unlink(const vs::action* block) { script_proxy.pop_undo(block); }

void uobject_proxy::vs_unlink_sound(const vs::iaction_play_sound* block) {
  for (const gtl::weak_ptr<uobject>& entity : live_entities())
    if (const gtl::intrusive_ptr<uobject> target = entity.lock()) target->vs_unlink_sound(block);
}
