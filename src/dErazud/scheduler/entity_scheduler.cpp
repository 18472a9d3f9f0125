#include "dErazud/scheduler/entity_scheduler.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/environment.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/renderable.h"
#include "dErazud/object/uobject.h"
#include "dErazud/taskpool/taskpool.h"
#include "dErazud/timing/engine_timing.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/random/urandom.h"

namespace {

constexpr int64_t us_per_ms = 1000;
constexpr float realtime_near_sq = 3025.f;   // 55 m
constexpr float realtime_far_sq = 75625.f;   // 275 m
constexpr float photo_mode_radius_sq = 2500.f;  // 50 m
constexpr float default_base_fov = 60.f;

float distance_sq(const _vec4<float>& a, const _vec4<float>& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The base field of view: "r_base_fov" once the console has it, its default until then.
float base_fov() {
  if (uconsole::server_impl* c = uconsole::existing_console()) {
    if (const auto* v = uconsole::as_float(c->command_find("r_base_fov"))) {
      const float fov = v->get_value();
      if (fov > 0.f) return fov;
    }
  }
  return default_base_fov;
}

uobject* root_of(uobject* entity) {
  while (uobject* parent = entity->parent_ref.get()) entity = parent;
  return entity;
}

bool has_live_parent(const uobject* entity) { return entity->parent_ref.get() != nullptr; }

// Keeps the entries for which `keep` holds, in their order, and shortens the list to them.
template <class list_t, class keep_t>
void keep_only(list_t& list, keep_t keep) {
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (keep(list[i])) {
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
  while (list.size() > kept) list.pop_back();
}

bool entity_alive(const centityscheduler::task& t) { return t.entity.get() != nullptr; }

// Shell sort by due time, latest first, with the 3h+1 gaps.
void shell_sort(u_vector16<centityscheduler::task>& list) {
  const size_t n = list.size();
  centityscheduler::task* a = list.data();
  size_t gap = 1;
  while (gap < n / 3) gap = 3 * gap + 1;
  for (; gap > 0; gap /= 3) {
    for (size_t i = gap; i < n; ++i) {
      centityscheduler::task t = std::move(a[i]);
      size_t j = i;
      for (; j >= gap && a[j - gap].due.value < t.due.value; j -= gap) a[j] = std::move(a[j - gap]);
      a[j] = std::move(t);
    }
  }
}

bool by_pointer(const centityscheduler::entity_ptr& a, const centityscheduler::entity_ptr& b) {
  return std::less<const void*>()(a.shared_part(), b.shared_part());
}

// The engine time stands still: paused without a single step in this frame.
bool time_stands_still() { return engine.timing.paused.load(std::memory_order_relaxed) && !engine.timing.paused_step; }

}  // namespace

// ---- the entity's part ----

uobject* scheduler_taskbase::scheduler_entity() { return static_cast<uobject*>(this); }
const uobject* scheduler_taskbase::scheduler_entity() const { return static_cast<const uobject*>(this); }

void scheduler_taskbase::scheduler_rtp_enable(const char*) { engine.scheduler.run_at_realtime(scheduler_entity()); }

// ---- registration ----

void centityscheduler::register_(const entity_ptr& entity) {
  uobject* o = entity.get();
  if (!o) return;
  // Sequentially consistent with the pass's drop of a due entry (process_sheduled): either the pass sees the entity
  // wanted and keeps its entry, or this sees the entry gone and files a new one. Entities re-register from their own
  // updates while the pass runs.
  o->wanted.store(1, std::memory_order_seq_cst);
  if (o->in_schedule.load(std::memory_order_seq_cst)) return;
  const time_span now = engine.timing.game_time;
  const time_span earliest{now.value - us_per_ms};
  if (o->last_update.load(std::memory_order_relaxed).value < earliest.value)
    o->last_update.store(earliest, std::memory_order_relaxed);
  task t{entity, time_span{now.value + us_per_ms}};
  if (engine.engine_state.load(std::memory_order_relaxed) == es_running) {
    threading::scoped_lock<threading::spin_lock> guard(incoming_lock);
    incoming.push_back(std::move(t));
    return;
  }
  threading::owner_lock_guard guard(schedule_owner);
  schedule_insert(std::move(t));
}

void centityscheduler::unregister_(const entity_ptr& entity) {
  if (uobject* o = entity.get()) {
    o->wanted.store(0, std::memory_order_relaxed);
    o->rt_queued.store(0, std::memory_order_relaxed);
  }
}

void centityscheduler::schedule_insert(task&& t) {
  uobject* o = t.entity.get();
  if (schedule.size() >= list_limit) {
    keep_only(schedule, entity_alive);  // drops the entries of dead entities
  }
  // The first entry due earlier than the task: the task goes in front of it.
  const task* at = std::partition_point(schedule.begin(), schedule.end(),
                                        [&](const task& e) { return e.due.value >= t.due.value; });
  if (schedule.insert(static_cast<size_t>(at - schedule.begin()), std::move(t)))
    o->in_schedule.store(1, std::memory_order_relaxed);
}

void centityscheduler::compact(entity_list& list, bool dedup) {
  if (dedup) std::sort(list.begin(), list.end(), by_pointer);
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].get()) continue;
    if (dedup && kept != 0 && list[kept - 1] == list[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  while (list.size() > kept) list.pop_back();
}

void centityscheduler::run_once(const entity_ptr& entity) {
  uobject* o = entity.get();
  if (!o) return;
  const entity_ptr root = root_of(o);
  threading::scoped_lock<threading::spin_lock> guard(list_lock);
  if (once_list.size() >= list_limit) compact(once_list, true);
  once_list.push_back(root);
}

void centityscheduler::run_twice(const entity_ptr& entity) {
  if (!entity.get()) return;
  threading::scoped_lock<threading::spin_lock> guard(list_lock);
  deferred_once_list.push_back(entity);
}

void centityscheduler::run_at_realtime(const entity_ptr& entity) {
  uobject* o = entity.get();
  if (!o) return;
  threading::scoped_lock<threading::spin_lock> guard(list_lock);
  if (o->rt_queued.load(std::memory_order_relaxed)) return;
  if (realtime_requests.push_back(entity)) o->rt_queued.store(1, std::memory_order_relaxed);
}

// ---- the pass ----

void centityscheduler::reserve_lists() {
  if (lists_reserved_) return;
  lists_reserved_ = true;
  {
    threading::scoped_lock<threading::spin_lock> guard(list_lock);
    for (entity_list* list : {&deferred_once_list, &once_list, &realtime_requests, &realtime_list})
      list->reserve(list_reserve);
  }
  current_once_list.reserve(list_reserve);
  threading::owner_lock_guard guard(schedule_owner);
  schedule.reserve(schedule_reserve);
}

void centityscheduler::update() {
  reserve_lists();
  if (chunk_processing.load(std::memory_order_acquire) != 0) commit_sync();

  // 1.
  const float zoom = engine.camera.fov / base_fov();
  const time_span now = engine.timing.game_time;

  // 2. The updates of the last pass have all run before this one starts.
  while (slots_pending_.load(std::memory_order_acquire) != 0) engine.worker_pool.execute_or_yield(0);
  slots_used = 0;
  const float zf = std::sqrt(zoom);

  // 3. Render-commit lists, pre-sized from the last pass. Every list keeps its block from pass to pass, so that a
  // warm pass allocates nothing.
  for (commit_list_rec& list : rcommit_lists) {
    threading::scoped_lock<threading::spin_lock> guard(list.lock);
    const size_t room = std::min<size_t>(list.records.size() * 4 / 3, list_limit);
    list.records.clear();
    list.records.reserve(room);
  }

  // 4. Run-once lists.
  const uint32_t state = engine.engine_state.load(std::memory_order_relaxed);
  if (time_stands_still() && state != es_loading && state != es_loaded_wait) {
    threading::scoped_lock<threading::spin_lock> guard(list_lock);
    compact(once_list, true);
    compact(deferred_once_list, true);
  } else {
    // The three lists rotate their blocks: the emptied current list becomes the next deferred one.
    current_once_list.clear();
    threading::scoped_lock<threading::spin_lock> guard(list_lock);
    current_once_list.swap(once_list);
    once_list.swap(deferred_once_list);
    once_list.reserve(current_once_list.size());
  }

  // 5. Entities the renderer saw: render callbacks, and real-time updates of the roots near the camera.
  std::sort(seen_list.begin(), seen_list.end(), by_pointer);
  const _vec4<float> eye = engine.camera.position;
  for (size_t i = 0; i < seen_list.size(); ++i) {
    if (i != 0 && seen_list[i] == seen_list[i - 1]) continue;
    uobject* o = seen_list[i].get();
    if (!o) continue;
    if (renderable* r = o->dcast_renderable(); r && r->render_callback) r->render_callback();
    uobject* root = root_of(o);
    if (!root->wanted.load(std::memory_order_relaxed) || root->rt_queued.load(std::memory_order_relaxed)) continue;
    const float d2 = distance_sq(eye, root->transform.row[3]) * zf;
    bool queue = d2 < realtime_near_sq;
    if (!queue) {
      const bool awake = !root->sleeping();
      const bool flying = root->airborne();
      queue = d2 < realtime_far_sq ? (awake || flying) : (awake && flying);
    }
    if (queue && realtime_list.push_back(entity_ptr(root))) root->rt_queued.store(1, std::memory_order_relaxed);
  }

  // 6.
  realtime_count = 0;
  scheduled_count = 0;
  queued_count = 0;
  if (g_render) g_render->update_sync();

  // 7. Real-time requests and the seen roots.
  {
    threading::scoped_lock<threading::spin_lock> guard(list_lock);
    realtime_pending_ = false;
  }
  for (size_t i = 0; i < realtime_list.size(); ++i) {
    uobject* o = realtime_list[i].get();
    if (!o) continue;
    if (!o->wanted.load(std::memory_order_relaxed)) {
      o->rt_queued.store(0, std::memory_order_relaxed);  // so that it may ask again once registered
      continue;
    }
    update_now(o, realtime_list[i], now);
  }

  // 8. Run-once requests of roots.
  for (size_t i = 0; i < current_once_list.size(); ++i) {
    uobject* o = current_once_list[i].get();
    if (o && !has_live_parent(o)) update_now(o, current_once_list[i], now);
  }

  // 9.
  process_sheduled(now, zoom);
}

void centityscheduler::update_now(uobject* o, const entity_ptr& ref, time_span now) {
  const int64_t dt = now.value - o->last_update.load(std::memory_order_relaxed).value;
  o->last_update.store(now, std::memory_order_relaxed);
  o->rt_queued.store(0, std::memory_order_relaxed);
  if (dt > 0) process_entity_mt(ref, time_span{dt});
  ++realtime_count;
}

void centityscheduler::process_sheduled(time_span now, float zoom) {
  {
    threading::scoped_lock<threading::spin_lock> guard(incoming_lock);
    incoming.reserve(std::max(incoming.size(), schedule.size() / 2));
  }
  threading::owner_lock_guard owner(schedule_owner);
  schedule_size = static_cast<uint32_t>(schedule.size());

  if (g_game && g_game->photo_mode.load(std::memory_order_relaxed)) {
    const _vec4<float> eye = engine.camera.position;
    for (task& t : schedule)
      if (const uobject* o = t.entity.get(); o && distance_sq(eye, o->transform.row[3]) < photo_mode_radius_sq)
        t.due = time_span{0};
    shell_sort(schedule);
  }

  while (!schedule.empty() && schedule.back().due.value < now.value) {
    task t = std::move(schedule.back());
    schedule.pop_back();
    if (!schedule.empty()) __builtin_prefetch(schedule.back().entity.shared_part());
    uobject* o = t.entity.get();
    if (!o) continue;
    o->in_schedule.store(0, std::memory_order_seq_cst);  // see register_
    if (!o->wanted.load(std::memory_order_seq_cst)) continue;
    const int64_t dt = now.value - o->last_update.load(std::memory_order_relaxed).value;
    o->last_update.store(now, std::memory_order_relaxed);
    o->rt_queued.store(0, std::memory_order_relaxed);
    // The next due time is drawn before the update, which may run here and change the entity.
    t.due = next_due(*o, now, zoom);
    if (dt > 0) process_entity_mt(t.entity, time_span{dt});
    ++scheduled_count;
    threading::scoped_lock<threading::spin_lock> guard(incoming_lock);
    incoming.push_back(std::move(t));
  }

  flush_batch();
  engine.worker_pool.add(threading::task(this, &centityscheduler::process_post_reg));
}

time_span centityscheduler::next_due(const uobject& o, time_span now, float zoom) const {
  const engine_camera& camera = engine.camera;
  const bool flying = o.airborne();
  float distance = 0.f;
  bool shadow_in_view = false;
  if (flying) {
    const weather::manager* weather = env_weather();
    const _vec3<float> origin{o.transform.row[3].x, o.transform.row[3].y, o.transform.row[3].z};
    shadow_in_view = weather && camera.view_frustum.test_overlap_ray(origin, weather->sun_direction) != 0;
  }
  if (!shadow_in_view) {
    const _sphere s = o.load_sphere();
    const _vec4<float> c{s.x, s.y, s.z, s.r};
    distance = std::sqrt(distance_sq(camera.position, c)) - c.w;
    const uint32_t previous_frame = engine.frame_number.load(std::memory_order_relaxed) - 1;
    if (!flying && (o.analyzed_frame == previous_frame || o.analyzed_frame_prev == previous_frame))
      distance *= std::pow(zoom, 0.25f);
  }
  float x = distance / 500.f;
  if (!(x > 0.f)) x = 0.f;  // also NaN
  if (x > 1.f) x = 1.f;
  const int64_t interval = static_cast<int64_t>(x * 985.f) + 15;
  const int64_t jitter = urandom::game.draw() % (interval * 50 / 100 + 1);
  return time_span{now.value + interval * us_per_ms + jitter * us_per_ms};
}

void centityscheduler::process_post_reg() {
  threading::owner_lock_guard owner(schedule_owner);
  threading::scoped_lock<threading::spin_lock> guard(incoming_lock);
  // The entries that join, chosen last first (the last of several for one entity wins); the others are released.
  const size_t n = schedule.size();
  size_t m = 0;
  for (size_t i = incoming.size(); i-- > 0;) {
    uobject* o = incoming[i].entity.get();
    if (o && !o->in_schedule.load(std::memory_order_relaxed) && n + m < list_limit) {
      o->in_schedule.store(1, std::memory_order_relaxed);
      ++m;
    } else {
      incoming[i].entity.reset();
    }
  }
  keep_only(incoming, [](const task& t) { return t.entity.shared_part() != nullptr; });
  // Sort the newcomers and merge them in from the end: the schedule ends sorted, latest first, as a sort of the
  // whole would leave it, in time linear in its length.
  std::sort(incoming.begin(), incoming.end(),
            [](const task& a, const task& b) { return a.due.value > b.due.value; });
  if (m != 0 && schedule.resize(n + m)) {
    size_t i = n, j = m, k = n + m;
    while (j != 0) {
      if (i != 0 && schedule[i - 1].due.value < incoming[j - 1].due.value)
        schedule[--k] = std::move(schedule[--i]);
      else
        schedule[--k] = std::move(incoming[--j]);
    }
  }
  incoming.clear();
}

void centityscheduler::process_entity_mt(const entity_ptr& entity, time_span dt) {
  ++queued_count;
  if (slots_pending_.load(std::memory_order_acquire) == slot_count) {
    flush_batch();  // what waits here is part of what keeps every slot busy
    if (const gtl::intrusive_ptr<uobject> o = entity.lock()) o->scheduler_update(dt);
    return;
  }
  entities_core* registry = g_entities;
  if (!registry) return;  // no level: nothing to update
  // Fewer than slot_count are counted busy, so one slot at least is free. Tasks mostly end in the order they were
  // queued, so the slot after the last one filled is the likeliest.
  static_assert((slot_count & (slot_count - 1)) == 0, "the slot cursor wraps by mask");
  uint32_t i = slot_cursor_;
  while (update_slots[i].busy.load(std::memory_order_acquire)) i = (i + 1) & (slot_count - 1);
  slot_cursor_ = (i + 1) & (slot_count - 1);
  update_slot& slot = update_slots[i];
  slot.entity = entity;
  slot.dt = dt;
  slot.owner = this;
  slot.registry = registry;
  slot.busy.store(1, std::memory_order_relaxed);
  ++slots_used;
  registry->updates_in_flight.fetch_add(1, std::memory_order_relaxed);
  slots_pending_.fetch_add(1, std::memory_order_relaxed);
  batch_[batch_size_++] = threading::task(&slot, &update_slot::update_mtrpc);
  if (batch_size_ == queue_batch) flush_batch();
}

void centityscheduler::flush_batch() {
  engine.worker_pool.add_batch(batch_, batch_size_);
  batch_size_ = 0;
}

void centityscheduler::update_slot::update_mtrpc() {
  if (const gtl::intrusive_ptr<uobject> o = entity.lock()) o->scheduler_update(dt);
  entity.reset();
  centityscheduler* const scheduler = owner;
  entities_core* const counted = registry;
  busy.store(0, std::memory_order_release);  // the pass may refill the slot from here on
  counted->updates_in_flight.fetch_sub(1, std::memory_order_release);
  scheduler->slots_pending_.fetch_sub(1, std::memory_order_release);
}

// ---- publishing and the render commit ----

void centityscheduler::commit() {
  if (chunk_processing.load(std::memory_order_acquire) != 0) commit_sync();  // the chunk records are reused
  seen_list.clear();
  {
    threading::scoped_lock<threading::spin_lock> guard(seen_lock);
    seen_list.swap(seen_back);
    seen_back.reserve(seen_list.size());
  }
  {
    threading::scoped_lock<threading::spin_lock> guard(list_lock);
    if (realtime_pending_) {
      // No pass took these requests: they lapse, but the entities may ask again.
      for (const entity_ptr& e : realtime_list)
        if (uobject* o = e.get()) o->rt_queued.store(0, std::memory_order_relaxed);
    }
    realtime_list.clear();
    realtime_list.swap(realtime_requests);
    realtime_requests.reserve(realtime_list.size());
    realtime_pending_ = !realtime_list.empty();
  }

  uint32_t total = 0;
  for (commit_list_rec& list : rcommit_lists) {
    threading::scoped_lock<threading::spin_lock> guard(list.lock);
    total += static_cast<uint32_t>(list.records.size());
  }
  chunks = (total + chunk_records - 1) / chunk_records;
  if (chunk_tasks_.size() < chunks && !chunk_tasks_.resize(chunks)) chunks = static_cast<uint32_t>(chunk_tasks_.size());
  chunk_processing.store(chunks, std::memory_order_release);
  for (uint32_t i = 0; i < chunks; ++i) {
    chunk_tasks_[i] = chunk_rec{this, i};
    engine.worker_pool.add(threading::task(&chunk_tasks_[i], &chunk_rec::run), threading::task_priority);
  }
}

void centityscheduler::commit_sync() {
  while (chunk_processing.load(std::memory_order_acquire) != 0) engine.worker_pool.execute_or_yield(0);
}

void centityscheduler::chunk_rec::run() { owner->commit_chunk(index); }

void centityscheduler::commit_chunk(uint32_t index) {
  uint32_t first = index * chunk_records;
  uint32_t left = chunk_records;
  for (commit_list_rec& list : rcommit_lists) {
    const uint32_t n = static_cast<uint32_t>(list.records.size());
    if (first >= n) {
      first -= n;
      continue;
    }
    for (uint32_t i = first; i < n && left != 0; ++i, --left) {
      uscheduler_spu::rcommit& record = list.records[i];
      if (record.entity.get()) committer::commit(record);
    }
    first = 0;
    if (left == 0) break;
  }
  chunk_processing.fetch_sub(1, std::memory_order_acq_rel);
}

void centityscheduler::push_rcommit(uscheduler_spu::rcommit&& record) {
  commit_list_rec* list = &rcommit_lists[commit_lists - 1];
  for (uint32_t i = 0; i + 1 < commit_lists; ++i)
    if (rcommit_lists[i].lock.trylock()) {
      list = &rcommit_lists[i];
      list->records.push_back(std::move(record));
      list->lock.unlock();
      return;
    }
  threading::scoped_lock<threading::spin_lock> guard(list->lock);
  list->records.push_back(std::move(record));
}

// ---- maintenance ----

void centityscheduler::clean_up() {
  threading::owner_lock_guard guard(schedule_owner);
  keep_only(schedule, entity_alive);
}

void centityscheduler::modified_clear() {
  for (commit_list_rec& list : rcommit_lists) {
    threading::scoped_lock<threading::spin_lock> guard(list.lock);
    list.records.release();
  }
}

void centityscheduler::destroy() {
  {
    threading::owner_lock_guard guard(schedule_owner);
    schedule.release();
  }
  {
    threading::scoped_lock<threading::spin_lock> guard(list_lock);
    realtime_requests.release();
  }
  {
    threading::scoped_lock<threading::spin_lock> guard(incoming_lock);
    incoming.release();
  }
  modified_clear();
  lists_reserved_ = false;
}
