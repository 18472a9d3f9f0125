#include "dErazud/timing/engine_timing.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "uCore/debug/trace.h"
#include "uCore/core/u_platform.h"
#include "uSound/interface/sound_manager.h"

namespace {

uconsole::c_fp g_engine_step("engine_step", 0.f, 0.f, 1000.f);
uconsole::c_fp g_sick_slowmo("sick_slowmo", 0.f, 0.f, 1.f);
uconsole::c_int g_time_filter_power("time_filter_power", 80, 0, 100);
uconsole::c_int g_time_filter_payback("time_filter_payback", 50, 1, 100);

constexpr float step_epsilon = 1e-7f;
constexpr uint64_t filter_reset_us = 125000;  // a longer interval is a stall, not a frame

bool multiplayer() { return engine.multiplayer.load(std::memory_order_relaxed) != 0; }

}  // namespace

uint32_t max_delta_ms() { return g_benchmark.load(std::memory_order_relaxed) ? 5000u : 200u; }
float max_delta_f() { return static_cast<float>(max_delta_ms()) / 1000.f; }

// ---- timer queue ----

namespace {

constexpr size_t heap_arity = 4;  // a node's children sit at arity * i + 1 .. arity * i + arity

// Soonest due first; among equal due times the lower rank. One wide compare, so that the choice of a child compiles
// without branches.
bool runs_before(uint32_t due_a, uint64_t order_a, uint32_t due_b, uint64_t order_b) {
  using wide = unsigned __int128;
  return ((wide{due_a} << 64) | order_a) < ((wide{due_b} << 64) | order_b);
}

// The soonest child of node `i` in a heap of `n` nodes; `n` when `i` is a leaf.
template <class node_t>
size_t soonest_child(const node_t* h, size_t i, size_t n) {
  const size_t first = i * heap_arity + 1;
  if (first >= n) return n;
  const size_t end = std::min(first + heap_arity, n);
  size_t best = first;
  for (size_t c = first + 1; c < end; ++c)
    best = runs_before(h[c].due, h[c].order, h[best].due, h[best].order) ? c : best;
  return best;
}

}  // namespace

void timer_queue::sift_up(size_t i) {
  node* const h = heap.data();
  const node moving = h[i];
  while (i > 0) {
    const size_t parent = (i - 1) / heap_arity;
    if (!runs_before(moving.due, moving.order, h[parent].due, h[parent].order)) break;
    h[i] = h[parent];
    i = parent;
  }
  h[i] = moving;
}

void timer_queue::sift_down(size_t i) {
  node* const h = heap.data();
  const size_t n = heap.size();
  const node moving = h[i];
  for (;;) {
    const size_t best = soonest_child(h, i, n);
    if (best == n || !runs_before(h[best].due, h[best].order, moving.due, moving.order)) break;
    h[i] = h[best];
    i = best;
  }
  h[i] = moving;
}

size_t timer_queue::slot_room() const {
  return std::min({callbacks.capacity(), heap.capacity(), free_slots.capacity()});
}

bool timer_queue::grow_locked(size_t at_least) {
  // Half the capacity again, up to the limit in one step (not one entry at a time near it). Exact sizes keep the
  // three capacities equal.
  const size_t cap = slot_room();
  const size_t want = std::min<size_t>(max_entries, std::max<size_t>({cap + cap / 2, 16, at_least}));
  return callbacks.reserve(want) && heap.reserve(want) && free_slots.reserve(want);
}

void timer_queue::add_locked(const serializable_callback& cb, uint32_t due, bool before_equal) {
  if (heap.size() >= max_entries) return;
  uint32_t slot;
  if (!free_slots.empty()) {
    slot = free_slots.back();
    free_slots.pop_back();
    callbacks[slot] = cb;
  } else {
    if (callbacks.size() >= slot_room() && !grow_locked(0)) return;
    slot = static_cast<uint32_t>(callbacks.size());
    callbacks.push_back(cb);
  }
  // Every slot in use has its node, and the heap has room for every slot: this push stays within capacity.
  heap.push_back(node{before_equal ? front_order-- : back_order++, due, slot});
  sift_up(heap.size() - 1);
  m_count.store(static_cast<uint32_t>(heap.size()), std::memory_order_relaxed);
}

void timer_queue::pop_front_locked() {
  free_slots.push_back(static_cast<uint16_t>(heap[0].slot));  // the free list has room for every slot
  const node last = heap.back();
  heap.pop_back();
  const size_t n = heap.size();
  m_count.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
  if (n == 0) return;
  // The hole at the root follows the soonest child down to a leaf, and the last node climbs back from there: it
  // belongs near the bottom, so this takes about half the compares of sifting it down from the root.
  node* const h = heap.data();
  size_t hole = 0;
  for (;;) {
    const size_t best = soonest_child(h, hole, n);
    if (best == n) break;
    h[hole] = h[best];
    hole = best;
  }
  h[hole] = last;
  sift_up(hole);
}

template <class drop_fn>
uint32_t timer_queue::drop_locked(drop_fn&& drop) {
  node* const h = heap.data();
  const size_t n = heap.size();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (drop(callbacks[h[i].slot]))
      free_slots.push_back(static_cast<uint16_t>(h[i].slot));
    else
      h[kept++] = h[i];
  }
  const uint32_t dropped = static_cast<uint32_t>(n - kept);
  if (dropped == 0) return 0;
  heap.resize(kept);
  if (kept > 1)
    for (size_t i = (kept - 2) / heap_arity + 1; i-- > 0;) sift_down(i);  // every parent, deepest first
  m_count.store(static_cast<uint32_t>(kept), std::memory_order_relaxed);
  return dropped;
}

void timer_queue::sort_locked() const {
  std::sort(heap.begin(), heap.end(),
            [](const node& a, const node& b) { return runs_before(a.due, a.order, b.due, b.order); });
}

void timer_queue::add(const serializable_callback& cb, uint32_t due) {
  lock.lock();
  add_locked(cb, due, false);
  lock.unlock();
}

uint32_t timer_queue::remove(const serializable_callback& cb) {
  lock.lock();
  const uint32_t removed = drop_locked([&](const serializable_callback& e) { return e == cb; });
  lock.unlock();
  return removed;
}

void timer_queue::gettime(const serializable_callback& cb, u_vector<uint32_t>& out) const {
  const size_t start = out.size();
  lock.lock();
  for (const node& n : heap)
    if (callbacks[n.slot] == cb) out.push_back(n.due);
  lock.unlock();
  // Equal due times are alike here, so queue order is just the latest first.
  std::sort(out.begin() + start, out.end(), std::greater<uint32_t>());
}

uint32_t timer_queue::count_by_this(const serializable_callback& cb) const {
  const uint64_t object = cb.target_word() & serializable_callback::address_mask;
  lock.lock();
  uint32_t n = 0;
  for (const node& e : heap) n += (callbacks[e.slot].target_word() & serializable_callback::address_mask) == object;
  lock.unlock();
  return n;
}

void timer_queue::execute(uint32_t now) {
  for (;;) {
    if (m_count.load(std::memory_order_relaxed) == 0) return;
    lock.lock();
    if (heap.empty() || !(heap[0].due < now)) {
      lock.unlock();
      return;
    }
    const serializable_callback cb = callbacks[heap[0].slot];
    pop_front_locked();
    lock.unlock();
    cb();  // without the lock: the callback may add or remove timers
  }
}

void timer_queue::check_and_clear() {
  lock.lock();
  heap.clear(true);
  callbacks.clear(true);
  free_slots.clear(true);
  back_order = uint64_t{1} << 63;
  front_order = (uint64_t{1} << 63) - 1;
  m_count.store(0, std::memory_order_relaxed);
  lock.unlock();
}

uint32_t timer_queue::size() const { return m_count.load(std::memory_order_relaxed); }

void timer_queue::snapshot(u_vector<entry>& out) const {
  lock.lock();
  sort_locked();
  for (size_t i = heap.size(); i-- > 0;) out.push_back(entry{heap[i].due, callbacks[heap[i].slot]});
  lock.unlock();
}

void timer_queue::save_active(u_archive& ar, uint32_t now_ms) const {
  lock.lock();
  sort_locked();
  uint32_t n = 0;
  for (const node& e : heap) n += serializable_callback::need_serialize(callbacks[e.slot]);
  ar.w_u32(0, "size", n);
  if (n > 0) {
    ar.w_u32(0, "queue", n);
    for (size_t i = heap.size(); i-- > 0;) {
      const serializable_callback& cb = callbacks[heap[i].slot];
      if (!serializable_callback::need_serialize(cb)) continue;
      ar.w_u32(0, "time", heap[i].due - now_ms);
      serializable_callback::serialize(ar, "cb", cb, 1);
    }
  }
  lock.unlock();
}

void timer_queue::load_active(u_archive& ar, uint32_t now_ms) {
  uint32_t n = 0;
  ar.r_u32(0, "size", n);

  lock.lock();
  drop_locked([](const serializable_callback& cb) { return serializable_callback::need_serialize(cb); });
  // Room for the saved entries, as far as the queue can hold them (the count comes from the save).
  const size_t room = std::min<size_t>(heap.size() + size_t{n}, max_entries);
  if (room > slot_room()) grow_locked(room);
  lock.unlock();

  if (n == 0 || ar.error()) return;
  uint32_t queue = 0;
  ar.r_u32(0, "queue", queue);
  for (uint32_t i = 0; i < n && !ar.error(); ++i) {
    uint32_t time = 0;
    serializable_callback cb;
    ar.r_u32(0, "time", time);
    serializable_callback::deserialize(ar, "cb", cb);
    if (ar.error()) break;  // the save ended early or is damaged: keep what was read
    if (cb.empty()) continue;
    // Saved in queue order (among equal due times the one that runs last comes first): each restored entry runs
    // before the equal ones restored before it, so the order survives the round trip.
    lock.lock();
    add_locked(cb, now_ms + time, true);
    lock.unlock();
  }
}

// ---- filter ----

void time_filter::reset() {
  std::fill(std::begin(samples), std::end(samples), int64_t{0});
  count = 0;
}

int64_t time_filter::filter(int64_t a, int64_t b, uint32_t power, uint32_t payback) {
  power = std::min(power, 100u);
  payback = std::clamp(payback, 1u, 100u);
  auto push = [&] {
    std::copy(samples + 1, samples + 12, samples);
    samples[11] = a;
  };
  if (count < 11) {
    push();
    ++count;
    return a;
  }
  int64_t d[12];
  for (int i = 1; i < 12; ++i) d[i] = samples[i] - samples[i - 1];
  int lo = d[2] < d[1] ? 2 : 1;
  int hi = d[2] > d[1] ? 2 : 1;
  for (int i = 3; i < 12; ++i) {
    if (d[i] < d[lo]) lo = i;
    if (d[i] > d[hi]) hi = i;
  }
  int64_t sum = 0;
  for (int i = 1; i < 12; ++i)
    if (i != lo && i != hi) sum += d[i];
  const int64_t avg = sum / (lo == hi ? 10 : 9);
  const int64_t latest = a - samples[11];
  const int64_t blended = (static_cast<int64_t>(power) * avg + static_cast<int64_t>(100 - power) * latest) / 100;
  const int64_t correction = (a - b - blended) / static_cast<int64_t>(100u / payback);
  push();
  return b + blended + correction;
}

// ---- clock ----

void engine_timing::set_tick_source(tick_reader reader, void* context, uint64_t ticks_per_second) {
  m_tick_reader = reader;
  m_tick_context = context;
  m_ticks_per_second = reader ? ticks_per_second : 0;
}

uint64_t engine_timing::read_ticks() const {
  return m_tick_reader ? m_tick_reader(m_tick_context) : u_platform::tick_count();
}

uint64_t engine_timing::tick_frequency() const {
  if (m_ticks_per_second) return m_ticks_per_second;
  return platform.ticks_per_second ? platform.ticks_per_second : 1000000000ull;
}

uint32_t engine_timing::wall_clock_ms() const {
  return static_cast<uint32_t>((read_ticks() - start_ticks) * 1000 / tick_frequency());
}

void engine_timing::initialize() {
  slowmo_factor.store(1.f, std::memory_order_relaxed);
  slowmo_outer_factor.store(1.f, std::memory_order_relaxed);
  slowmo_debug_factor.store(1.f, std::memory_order_relaxed);
  slowmo_changer_factor.store(1.f, std::memory_order_relaxed);
  game_time_us = unscaled_time_us = game_time_start_us;
  filtered_time_us = static_cast<int64_t>(game_time_start_us);
  game_time = time_span{static_cast<int64_t>(game_time_start_us)};
  game_time_ms = unscaled_time_ms = static_cast<uint32_t>(game_time_start_us / 1000);
  game_time_s = static_cast<double>(game_time_start_us) / 1e6;
  step_s = 0.f;
  step_ms = 0;
  paused.store(false, std::memory_order_relaxed);
  paused_step = false;
  pause_request.store(false, std::memory_order_relaxed);
  fps = 30.f;
  start_ticks = last_ticks = read_ticks();
  debug::trace("engine_timing.initialize");  // start-up order is checked through the tracer
}

void engine_timing::pause_engine() {
  // A clock of its own (tools, tests) is not the engine's: it pauses only itself.
  if (this == &engine.timing)
    engine.pause(true);
  else
    paused.store(true, std::memory_order_release);
}

void engine_timing::update() {
  const uint64_t now = read_ticks();
  const uint64_t frequency = tick_frequency();
  wall_time_ms = static_cast<uint32_t>((now - start_ticks) * 1000 / frequency);

  if (pause_request.exchange(false, std::memory_order_relaxed)) pause_engine();

  const bool is_paused = paused.load(std::memory_order_acquire);
  float engine_step = 0.f;
  int64_t q;
  if (is_paused) {
    // Taken once: the console may set it again from another thread.
    engine_step = std::atomic_ref<float>(*g_engine_step.value).exchange(0.f, std::memory_order_relaxed);
    paused_step = std::abs(engine_step) >= step_epsilon;
    q = 0;
  } else {
    paused_step = false;
    q = multiplayer() ? 1024 : static_cast<int64_t>(calc_slowmo() * 1024.f);
  }

  const uint64_t raw = (now - last_ticks) * 1000000 / frequency;
  if (raw > filter_reset_us) filter.reset();

  const int64_t before = filtered_time_us;
  filtered_time_us = filter.filter(filtered_time_us + static_cast<int64_t>(raw), filtered_time_us,
                                   static_cast<uint32_t>(g_time_filter_power.get_value()),
                                   static_cast<uint32_t>(g_time_filter_payback.get_value()));
  last_ticks = now;

  // A filtered clock that went back (possible with extreme filter settings) moves nothing: time never runs
  // backwards, and a negative step must not wrap into the clamp.
  uint64_t d = filtered_time_us > before ? static_cast<uint64_t>(filtered_time_us - before) : 0;
  const uint64_t cap = uint64_t{max_delta_ms()} * 1000;
  const int64_t scaled = (q * static_cast<int64_t>(d)) >> 10;
  uint64_t g = scaled > 0 ? std::min(static_cast<uint64_t>(scaled), cap) : 0;

  raw_step_ms = static_cast<uint32_t>(raw / 1000);
  raw_step_us = raw;

  if (is_paused) {
    g = d = paused_step ? static_cast<uint64_t>(std::max(engine_step, 0.f) * 1000.f) : 0;
  }

  const float t = static_cast<float>(d) / 1e6f;
  if (d != 0) fps = 0.01f / t + 0.99f * fps;

  const uint32_t previous_ms = game_time_ms;
  game_time_us += g;
  unscaled_time_us += d;
  game_time_ms = static_cast<uint32_t>(game_time_us / 1000);
  step_ms = game_time_ms - previous_ms;
  unscaled_time_ms = static_cast<uint32_t>(unscaled_time_us / 1000);
  game_time_s = static_cast<double>(game_time_us) / 1e6;
  step = time_span{static_cast<int64_t>(game_time_us) - game_time.value};
  game_time = time_span{static_cast<int64_t>(game_time_us)};
  prev_step_s = step_s;
  step_s = static_cast<float>(g) / 1e6f;

  // The changers see the unscaled step; their result takes effect next frame.
  const float c = std::min(max_delta_f(), t);
  slowmo_changer_factor.store(call_changers(c), std::memory_order_relaxed);
  debug::trace("engine_timing.update");
}

float engine_timing::call_changers(float x) {
  // Called on a copy: a changer may register or unregister changers.
  u_vector16<slowmo_changer> list;
  changers_lock.lock();
  if (!slowmo_changers.empty()) list.assign(slowmo_changers.begin(), slowmo_changers.end());
  changers_lock.unlock();
  float result = 1.f;
  for (const slowmo_changer& changer : list) result = changer(x);
  return result;
}

// ---- slow motion ----

float engine_timing::calc_slowmo() const {
  if (multiplayer()) return 1.f;
  const float f = slowmo_factor.load(std::memory_order_relaxed) * slowmo_outer_factor.load(std::memory_order_relaxed) *
                  slowmo_debug_factor.load(std::memory_order_relaxed) *
                  slowmo_changer_factor.load(std::memory_order_relaxed);
  const float s = g_sick_slowmo.get_value();
  return (1.f - f) * s + f;
}

void engine_timing::tell_sound() const {
  if (g_sound) g_sound->logical_freq(calc_slowmo());
}

void engine_timing::slowmo(float factor) {
  slowmo_factor.store(factor, std::memory_order_relaxed);
  tell_sound();
}

void engine_timing::slowmo_outer(float factor) {
  slowmo_outer_factor.store(factor, std::memory_order_relaxed);
  tell_sound();
}

void engine_timing::slowmo_debug(float factor) {
  slowmo_debug_factor.store(factor, std::memory_order_relaxed);
  tell_sound();
}

void engine_timing::reset_slowmo(int also_debug) {
  slowmo_factor.store(1.f, std::memory_order_relaxed);
  slowmo_outer_factor.store(1.f, std::memory_order_relaxed);
  slowmo_changer_factor.store(1.f, std::memory_order_relaxed);
  if (also_debug) slowmo_debug_factor.store(1.f, std::memory_order_relaxed);
  tell_sound();
}

void engine_timing::apply_slowmo() { tell_sound(); }

void engine_timing::slowmo_debug_increase() {
  const float x = slowmo_debug_factor.load(std::memory_order_relaxed);
  float y;
  if (x <= 0.01f)
    y = 0.03f;
  else if (x <= 0.03f)
    y = 0.06f;
  else if (x <= 0.06f)
    y = 0.12f;
  else if (x <= 0.12f)
    y = 0.25f;
  else
    y = std::max(std::min(x + 0.25f, 10.f), 0.25f);
  slowmo_debug(y);
}

void engine_timing::slowmo_debug_decrease() {
  const float x = slowmo_debug_factor.load(std::memory_order_relaxed);
  float y;
  if (x > 0.5f)
    y = std::max(std::min(x - 0.25f, 1.f), 0.005f);
  else if (x > 0.25f)
    y = 0.25f;
  else if (x > 0.12f)
    y = 0.12f;
  else if (x > 0.06f)
    y = 0.06f;
  else if (x > 0.03f)
    y = 0.03f;
  else
    y = 0.01f;
  slowmo_debug(y);
}

void engine_timing::slowmo_debug_set_max() { slowmo_debug(10.f); }
void engine_timing::slowmo_debug_set_min() { slowmo_debug(0.01f); }

void engine_timing::register_slowmo_changer(const slowmo_changer& changer) {
  changers_lock.lock();
  slowmo_changers.push_back(changer);
  changers_lock.unlock();
}

void engine_timing::unregister_slowmo_changer(const slowmo_changer& changer) {
  changers_lock.lock();
  for (size_t i = 0; i < slowmo_changers.size(); ++i)
    if (slowmo_changers[i] == changer) {
      slowmo_changers.erase(i);
      break;
    }
  changers_lock.unlock();
}

float engine_timing::update_slowmo_changers(float x) {
  changers_lock.lock();
  const bool any = !slowmo_changers.empty();
  changers_lock.unlock();
  if (!any) return 1.f;
  const float result = call_changers(x);
  slowmo_changer_factor.store(result, std::memory_order_relaxed);
  return result;
}

// ---- save-game state ----

void engine_timing::load_active(const u_archive_ptr& ar, uint16_t) {
  if (ar) timers.load_active(*ar, game_time_ms);
}

void engine_timing::save_active(const u_archive_ptr& ar) const {
  if (ar) timers.save_active(*ar, game_time_ms);
}
