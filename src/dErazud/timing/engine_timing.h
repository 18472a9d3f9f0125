// Frame timing: the engine's clock, and the timer queue that runs callbacks against game time.
//
// One `engine_timing` is a member of the engine object. Start-up calls `initialize` once; the thread that owns the
// frame (the primary in its serial part, or the renderer's loading or video loop in its place) calls `update` once per
// frame: it reads the tick counter, smooths the measured interval with `time_filter`, applies the slow-motion factor
// and the per-frame clamp (`max_delta_ms`) and advances game time and unscaled time. Game time starts at
// 1,000,000,000 µs so that 0 and small values stay free to mean never or at once. Fields are written by `update` and
// read by the secondary and the workers after the frame's hand-over; `paused` is written by the pause stack on either
// frame thread.
//
// Slow motion: four factors (player, camera track, debug, script changers) multiply to f; "sick_slowmo" s removes part
// of the effect: the effective factor is (1 - f) * s + f, and 1.0 in a multiplayer game. Every change is handed to the
// sound manager's `logical_freq`. The factors may be set from the game's threads while another thread runs `update`:
// they are relaxed atomics, and the changer list has its own lock.
//
// The timer queue parks serialisable callbacks against a due time in game milliseconds; the secondary runs it at the
// start of its game frame. Any thread may add or remove timers; every operation takes the queue's spin word, and
// `execute` never holds it while a callback runs, so a callback may add or remove timers (ones already due run in the
// same call). The saveable timers are written with the level's active state, their due times relative to game time.
#pragma once

#include <atomic>
#include <cstdint>

#include "dErazud/archive/u_archive.h"
#include "dErazud/callbacks/serializable_callback.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/threading/threading.h"

// The per-frame cap of game time: 5,000 ms in benchmark mode, else 200 ms.
uint32_t max_delta_ms();
float max_delta_f();  // the same in seconds

// Callbacks parked against a due time in game milliseconds. The queue order is latest first, and among equal due times
// the one that runs last first: the order of `snapshot` and of the save. Inside, the entries are a 4-ary min-heap on
// (due time, order of adding) over 16-byte nodes, so that adding and running cost O(log n) and nothing moves a block;
// the callbacks sit in slots that a free list reuses, so a warm queue adds and runs without allocating.
class timer_queue {
 public:
  static constexpr uint32_t max_entries = 65535;

  struct entry {
    uint32_t due;  // game milliseconds
    serializable_callback cb;
  };

  // Inserts `cb` due at `due`; among equal due times the earliest added runs first. Nothing is added when the queue
  // is full or cannot grow.
  void add(const serializable_callback& cb, uint32_t due);
  // Removes every entry equal to `cb`; returns how many.
  uint32_t remove(const serializable_callback& cb);
  // Appends the due time of every entry equal to `cb`, in queue order.
  void gettime(const serializable_callback& cb, u_vector<uint32_t>& out) const;
  // The number of entries bound to the same object as `cb`, whatever the function.
  uint32_t count_by_this(const serializable_callback& cb) const;
  // Runs every entry due strictly before `now` (game milliseconds), soonest first.
  void execute(uint32_t now);
  // Empties the queue and frees its storage; only while no frame runs.
  void check_and_clear();

  // "size", then (when not 0) "queue" and pairs of "time" (due - now_ms) and "cb" for every saveable entry.
  void save_active(u_archive& ar, uint32_t now_ms) const;
  // Replaces the saveable entries by the saved ones, due at now_ms + "time". Entries whose callback reads back empty
  // are skipped; a damaged archive (its error flag) ends the load with what was read so far.
  void load_active(u_archive& ar, uint32_t now_ms);

  uint32_t size() const;
  // A copy of the entries in queue order (tests and tools).
  void snapshot(u_vector<entry>& out) const;

 private:
  struct node {
    uint64_t order;  // rank among equal due times: lower runs first
    uint32_t due;
    uint32_t slot;  // index of the callback in `callbacks`
  };

  // Inserts under the lock held by the caller, after (or, with `before_equal`, before) the equal due times in
  // running order.
  void add_locked(const serializable_callback& cb, uint32_t due, bool before_equal);
  // The slots the three arrays can all hold: the heap and the free list each have room for every slot.
  size_t slot_room() const;
  // Grows the heap, the slots and the free list together, so that no push into them can fail or allocate.
  bool grow_locked(size_t at_least);
  void pop_front_locked();
  void sift_up(size_t i);
  void sift_down(size_t i);
  // Drops the entries whose callback `drop` accepts and restores the heap; returns how many.
  template <class drop_fn>
  uint32_t drop_locked(drop_fn&& drop);
  // Sorts the heap array soonest first (a sorted array is still a heap) so that it reads backwards in queue order.
  void sort_locked() const;

  mutable threading::spin_lock lock;  // guards heap, callbacks, free_slots, back_order and front_order
  mutable u_vector16<node> heap;      // the root runs next; const readers may sort it in place
  u_vector16<serializable_callback> callbacks;
  u_vector16<uint16_t> free_slots;    // slots of `callbacks` that no node uses
  // Ranks handed out from the middle of the range: upwards for `add`, downwards for the restored entries that go
  // before the equal ones already queued. 2^63 adds either way cannot wrap.
  uint64_t back_order = uint64_t{1} << 63;
  uint64_t front_order = (uint64_t{1} << 63) - 1;
  std::atomic<uint32_t> m_count{0};  // heap.size(), published under the lock for execute's empty test
};

// The filter of measured frame intervals: a trimmed average over the last eleven intervals, blended with the latest
// one, paying back part of the filtered clock's error every frame.
struct time_filter {
  int64_t samples[12] = {};  // the last twelve unfiltered clock values, oldest first
  uint32_t count = 0;

  // `a` is the previous filtered clock plus the new raw interval, `b` the previous filtered clock; returns the new
  // filtered clock. The first eleven calls after a reset return `a` unfiltered.
  int64_t filter(int64_t a, int64_t b, uint32_t power, uint32_t payback);
  void reset();
};

class engine_timing {
 public:
  static constexpr uint64_t game_time_start_us = 1000000000ull;

  using slowmo_changer = fastdelegate::FastDelegate<float(float)>;
  // The tick counter read by `update` (the platform's monotonic clock unless replaced; tests drive their own).
  using tick_reader = uint64_t (*)(void* context);

  void initialize();
  void update();  // one frame

  // The effective slow-motion factor.
  float calc_slowmo() const;
  void slowmo(float factor);
  void slowmo_outer(float factor);
  void slowmo_debug(float factor);
  // Player, camera and changer factors back to 1.0, and the debug factor too when `also_debug` is nonzero.
  void reset_slowmo(int also_debug);
  // Tells the sound manager the effective factor again.
  void apply_slowmo();
  void slowmo_debug_increase();
  void slowmo_debug_decrease();
  void slowmo_debug_set_max();  // 10.0
  void slowmo_debug_set_min();  // 0.01

  void register_slowmo_changer(const slowmo_changer& changer);
  // Removes the first equal changer (same object and member function), keeping the order of the rest.
  void unregister_slowmo_changer(const slowmo_changer& changer);
  // Calls every changer with `x` in registration order; the last result becomes the changer factor and is returned
  // (1.0, not stored, with no changers).
  float update_slowmo_changers(float x);

  // The timer queue's save-game state, relative to the current game time (the version is not used).
  void load_active(const u_archive_ptr& ar, uint16_t version);
  void save_active(const u_archive_ptr& ar) const;

  // Wall-clock milliseconds since `initialize`, read from the tick counter at the call (`wall_time_ms` is the
  // frame's copy).
  uint32_t wall_clock_ms() const;

  // Replaces the tick counter (null restores the platform's) and its frequency in ticks per second.
  void set_tick_source(tick_reader reader, void* context, uint64_t ticks_per_second);

  float slowmo_factor_value() const { return slowmo_factor.load(std::memory_order_relaxed); }
  float slowmo_outer_value() const { return slowmo_outer_factor.load(std::memory_order_relaxed); }
  float slowmo_debug_value() const { return slowmo_debug_factor.load(std::memory_order_relaxed); }
  float slowmo_changer_value() const { return slowmo_changer_factor.load(std::memory_order_relaxed); }

  timer_queue timers;

  std::atomic<bool> paused{false};  // time stands still; written only by cengine::pause
  bool paused_step = false;         // a single step was taken this frame while paused
  std::atomic<bool> pause_request{false};  // the next update pauses the engine

  uint64_t game_time_us = game_time_start_us;
  uint64_t unscaled_time_us = game_time_start_us;
  float prev_step_s = 0.f;
  float step_s = 0.f;
  uint32_t step_ms = 0;
  time_span step{0};
  uint32_t game_time_ms = static_cast<uint32_t>(game_time_start_us / 1000);
  uint32_t unscaled_time_ms = static_cast<uint32_t>(game_time_start_us / 1000);
  uint32_t wall_time_ms = 0;  // since initialize, whatever the pause and slow motion
  time_span game_time{static_cast<int64_t>(game_time_start_us)};
  double game_time_s = static_cast<double>(game_time_start_us) / 1e6;
  uint32_t raw_step_ms = 0;
  uint64_t raw_step_us = 0;  // the measured, unfiltered interval since the previous update
  float fps = 30.f;
  int64_t filtered_time_us = static_cast<int64_t>(game_time_start_us);
  time_filter filter;
  uint64_t last_ticks = 0;
  uint64_t start_ticks = 0;

 private:
  uint64_t read_ticks() const;
  uint64_t tick_frequency() const;
  void tell_sound() const;
  void pause_engine();
  float call_changers(float x);

  mutable threading::spin_lock changers_lock;  // guards slowmo_changers
  u_vector16<slowmo_changer> slowmo_changers;

  std::atomic<float> slowmo_factor{1.f};
  std::atomic<float> slowmo_outer_factor{1.f};
  std::atomic<float> slowmo_debug_factor{1.f};
  std::atomic<float> slowmo_changer_factor{1.f};

  tick_reader m_tick_reader = nullptr;
  void* m_tick_context = nullptr;
  uint64_t m_ticks_per_second = 0;  // 0: the platform's frequency
};
