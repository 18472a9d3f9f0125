#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/entities/entities.h"
#include "dErazud/timing/engine_timing.h"
#include "uCore/vfs/storage.h"
#include "dErazud/map_entities.h"

namespace {

// A transient target: appends its name to a shared log when called.
struct recorder {
  std::vector<std::string>* log;
  std::string name;
  void fire() { log->push_back(name); }
};

serializable_callback call(recorder& r) { return serializable_callback::transient(&r, &recorder::fire); }

uint32_t first_due(const timer_queue& q, std::vector<uint32_t>* all = nullptr) {
  u_vector<timer_queue::entry> entries;
  q.snapshot(entries);
  if (all)
    for (const auto& e : entries) all->push_back(e.due);
  return entries.empty() ? 0 : entries[0].due;
}

TEST(TimerQueueTest, KeptLatestFirstAndEqualDueTimesRunInTheOrderAdded) {
  std::vector<std::string> log;
  recorder a{&log, "a"}, b{&log, "b"}, c{&log, "c"}, d{&log, "d"}, e{&log, "e"};
  timer_queue q;
  q.add(call(a), 1500);
  q.add(call(b), 900);
  q.add(call(c), 1500);
  q.add(call(d), 2000);
  q.add(call(e), 900);
  std::vector<uint32_t> dues;
  first_due(q, &dues);
  EXPECT_EQ(dues, (std::vector<uint32_t>{2000, 1500, 1500, 900, 900}));
  q.execute(3000);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "e", "a", "c", "d"}));
  EXPECT_EQ(q.size(), 0u);
}

TEST(TimerQueueTest, RunsOnlyWhatIsDueStrictlyBeforeNow) {
  struct due_case {
    uint32_t now;
    size_t runs;
  } cases[] = {{0, 0}, {1499, 0}, {1500, 0}, {1501, 1}, {0xFFFFFFFFu, 1}};
  for (const due_case& c : cases) {
    std::vector<std::string> log;
    recorder a{&log, "a"};
    timer_queue q;
    q.add(call(a), 1500);
    q.execute(c.now);
    EXPECT_EQ(log.size(), c.runs) << c.now;
    EXPECT_EQ(q.size(), 1 - c.runs);
  }

  // Against frame timing: the first frame whose game time is at least 1,501 ms past the start.
  engine_timing timing;
  uint64_t now = 0;
  timing.set_tick_source([](void* p) { return *static_cast<uint64_t*>(p); }, &now, 1000000);
  timing.initialize();
  std::vector<std::string> log;
  recorder a{&log, "a"};
  const uint32_t due = timing.game_time_ms + 1500;
  timing.timers.add(call(a), due);
  uint32_t ran_at = 0;
  for (int i = 0; i < 200 && log.empty(); ++i) {
    now += 16000;
    timing.update();
    timing.timers.execute(timing.game_time_ms);
    if (!log.empty()) ran_at = timing.game_time_ms;
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_GE(ran_at, due + 1);
  EXPECT_LT(ran_at - timing.step_ms, due + 1);  // the frame before had not reached it
}

// A callback that adds timers while the queue runs.
struct chain {
  timer_queue* q;
  std::vector<std::string>* log;
  recorder* overdue;
  recorder* later;
  uint32_t now;
  void fire() {
    log->push_back("chain");
    q->add(call(*overdue), now - 1);
    q->add(call(*later), now + 10);
  }
};

TEST(TimerQueueTest, TimersAddedByACallbackRunInTheSameCallWhenDue) {
  std::vector<std::string> log;
  timer_queue q;
  recorder overdue{&log, "overdue"}, later{&log, "later"};
  chain c{&q, &log, &overdue, &later, 1000};
  q.add(serializable_callback::transient(&c, &chain::fire), 500);
  q.execute(1000);
  EXPECT_EQ(log, (std::vector<std::string>{"chain", "overdue"}));
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(first_due(q), 1010u);
}

TEST(TimerQueueTest, RemoveGettimeAndCountByThis) {
  std::vector<std::string> log;
  recorder a{&log, "a"}, b{&log, "b"};
  struct two {
    void one() {}
    void other() {}
  } t;
  timer_queue q;
  q.add(call(a), 10);
  q.add(call(b), 20);
  q.add(call(a), 30);
  q.add(serializable_callback::transient(&t, &two::one), 5);
  q.add(serializable_callback::transient(&t, &two::other), 6);

  u_vector<uint32_t> times;
  q.gettime(call(a), times);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], 30u);
  EXPECT_EQ(times[1], 10u);
  EXPECT_EQ(q.count_by_this(serializable_callback::transient(&t, &two::one)), 2u);
  EXPECT_EQ(q.count_by_this(call(b)), 1u);

  EXPECT_EQ(q.remove(call(a)), 2u);
  EXPECT_EQ(q.remove(call(a)), 0u);
  EXPECT_EQ(q.size(), 3u);
  q.execute(100);
  EXPECT_EQ(log, std::vector<std::string>{"b"});

  q.add(call(a), 1);
  q.check_and_clear();
  EXPECT_EQ(q.size(), 0u);
  q.execute(100);
  EXPECT_EQ(log.size(), 1u);
}

TEST(TimerQueueTest, HoldsAtMost65535Entries) {
  std::vector<std::string> log;
  recorder a{&log, "a"}, b{&log, "b"};
  timer_queue q;
  for (uint32_t i = 0; i < timer_queue::max_entries; ++i) q.add(call(a), 100000 - i);  // each at the end
  EXPECT_EQ(q.size(), 65535u);
  q.add(call(b), 1);
  EXPECT_EQ(q.size(), 65535u);
  u_vector<uint32_t> times;
  q.gettime(call(b), times);
  EXPECT_EQ(times.size(), 0u);
}

TEST(TimerQueueTest, ThreadsAddWhileTheQueueRuns) {
  constexpr int threads = 4, per_thread = 2000;
  struct counter {
    std::atomic<int>* n;
    void fire() { n->fetch_add(1, std::memory_order_relaxed); }
  };
  std::atomic<int> ran{0};
  counter target{&ran};
  timer_queue q;
  std::latch start(threads + 1);
  std::vector<std::thread> adders;
  for (int t = 0; t < threads; ++t)
    adders.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < per_thread; ++i)
        q.add(serializable_callback::transient(&target, &counter::fire), static_cast<uint32_t>(i * threads + t));
    });
  start.arrive_and_wait();
  while (ran.load(std::memory_order_relaxed) < threads * per_thread) {
    q.execute(0xFFFFFFFFu);
    std::this_thread::yield();
  }
  for (std::thread& t : adders) t.join();
  EXPECT_EQ(ran.load(), threads * per_thread);
  EXPECT_EQ(q.size(), 0u);
}

// ---- save-game state ----

class timed_entity : public uobject {
 public:
  timed_entity(uint16_t id, std::vector<std::string>* log) : m_log(log) {
    props = id;
    name(str_shared("timed"), 0);
  }
  bool is_dynamic() const override { return dynamic; }
  void ring() { m_log->push_back("ring " + std::to_string(id())); }
  void chime() { m_log->push_back("chime " + std::to_string(id())); }
  bool dynamic = false;

 private:
  std::vector<std::string>* m_log;
};

const callback_registration g_register_ring("timed_entity:ring", &timed_entity::ring);
const callback_registration g_register_chime("timed_entity:chime", &timed_entity::chime);

class test_entities final : public map_entities {
 public:
  timed_entity* add(uint16_t id, std::vector<std::string>* log) { return add_entity<timed_entity>(id, log); }
};

class TimerSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved_entities = g_entities;
    g_entities = &m_entities;
    m_first = m_entities.add(11, &m_log);
    m_second = m_entities.add(12, &m_log);
  }
  void TearDown() override { g_entities = m_saved_entities; }

  static serializable_callback ring(timed_entity* e) { return serializable_callback::entity(e, &timed_entity::ring); }
  static serializable_callback chime(timed_entity* e) {
    return serializable_callback::entity(e, &timed_entity::chime);
  }
  static u_archive_storage_ptr writer() {
    return create_u_archive_storage(nullptr, u_archive_storage::mode_writing, 0);
  }

  test_entities m_entities;
  std::vector<std::string> m_log;
  timed_entity* m_first = nullptr;
  timed_entity* m_second = nullptr;

 private:
  entities_core* m_saved_entities = nullptr;
};

TEST_F(TimerSaveTest, RoundTripKeepsRelativeDueTimesAndTheTransientTimersOfTheLoader) {
  recorder transient{&m_log, "transient"};
  timer_queue saved;
  const uint32_t saved_now = 1000000;
  saved.add(ring(m_first), saved_now + 500);
  saved.add(chime(m_second), saved_now - 100);  // overdue when saved
  saved.add(ring(m_second), saved_now + 500);
  saved.add(call(transient), saved_now + 50);  // never saved

  u_archive_storage_ptr ar = writer();
  saved.save_active(*ar, saved_now);
  ASSERT_FALSE(ar->error());
  ar->reset_for_reading(nullptr);

  timer_queue loaded;
  recorder kept{&m_log, "kept"};
  loaded.add(call(kept), 5);              // not saveable: kept
  loaded.add(chime(m_first), 7);          // saveable: replaced by the save's
  const uint32_t load_now = 2000000;
  loaded.load_active(*ar, load_now);
  EXPECT_FALSE(ar->error());

  std::vector<uint32_t> dues;
  first_due(loaded, &dues);
  EXPECT_EQ(dues, (std::vector<uint32_t>{load_now + 500, load_now + 500, load_now - 100, 5}));

  loaded.execute(load_now);  // the overdue one is overdue again
  EXPECT_EQ(m_log, (std::vector<std::string>{"kept", "chime 12"}));
  loaded.execute(load_now + 501);
  EXPECT_EQ(m_log, (std::vector<std::string>{"kept", "chime 12", "ring 11", "ring 12"}));
}

TEST_F(TimerSaveTest, NothingSaveableWritesOnlyASizeOfZero) {
  recorder transient{&m_log, "transient"};
  timer_queue q;
  q.add(call(transient), 10);
  m_first->dynamic = true;
  q.add(ring(m_first), 20);  // a dynamic entity is not saved

  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    q.save_active(*a, 0);
  }
  const std::vector<uint8_t> bytes(storage->data(), storage->data() + storage->size());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{archive_core::flag_flat, 0, 0, 0, 0}));
}

TEST_F(TimerSaveTest, DamagedSavesLoadWhatTheyHoldAndStop) {
  struct damage_case {
    const char* what;
    uint32_t size;          // the count written
    int pairs;              // the pairs actually written
    bool empty_second;      // the second pair names no callback (kind 0)
    size_t expected_added;
    bool expected_error;
  } cases[] = {
      {"count larger than the data", 5, 2, false, 2, true},
      {"an empty callback is skipped", 3, 3, true, 2, false},
      {"huge count", 0xFFFFFFFFu, 1, false, 1, true},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    u_archive_storage_ptr ar = writer();
    ar->w_u32(0, "size", c.size);
    ar->w_u32(0, "queue", c.size);
    for (int i = 0; i < c.pairs; ++i) {
      ar->w_u32(0, "time", 100u + static_cast<uint32_t>(i));
      if (c.empty_second && i == 1)
        serializable_callback::serialize(*ar, "cb", serializable_callback(), 1);
      else
        serializable_callback::serialize(*ar, "cb", ring(m_first), 1);
    }
    ar->reset_for_reading(nullptr);
    timer_queue q;
    q.load_active(*ar, 1000);
    EXPECT_EQ(q.size(), c.expected_added);
    EXPECT_EQ(ar->error(), c.expected_error);
  }

  // An empty archive: nothing to read, nothing added, no crash.
  u_archive_storage_ptr empty = writer();
  empty->reset_for_reading(nullptr);
  timer_queue q;
  q.load_active(*empty, 1000);
  EXPECT_EQ(q.size(), 0u);
}

// The queue as a plain vector kept latest first, each entry inserted in place: the naive reference for the random
// comparison below.
struct reference_queue {
  std::vector<timer_queue::entry> entries;

  // In front of the first entry due at (with `before_equal`: strictly before) `due`.
  void add(const serializable_callback& cb, uint32_t due, bool before_equal = false) {
    if (entries.size() >= timer_queue::max_entries) return;
    const auto at = std::find_if(entries.begin(), entries.end(), [&](const timer_queue::entry& e) {
      return before_equal ? e.due < due : e.due <= due;
    });
    entries.insert(at, timer_queue::entry{due, cb});
  }
  uint32_t remove(const serializable_callback& cb) {
    return static_cast<uint32_t>(std::erase_if(entries, [&](const timer_queue::entry& e) { return e.cb == cb; }));
  }
  std::vector<uint32_t> gettime(const serializable_callback& cb) const {
    std::vector<uint32_t> out;
    for (const auto& e : entries)
      if (e.cb == cb) out.push_back(e.due);
    return out;
  }
  uint32_t count_by_this(const serializable_callback& cb) const {
    const uint64_t object = cb.target_word() & serializable_callback::address_mask;
    return static_cast<uint32_t>(std::count_if(entries.begin(), entries.end(), [&](const timer_queue::entry& e) {
      return (e.cb.target_word() & serializable_callback::address_mask) == object;
    }));
  }
  void execute(uint32_t now) {
    while (!entries.empty() && entries.back().due < now) {
      const serializable_callback cb = entries.back().cb;
      entries.pop_back();
      cb();
    }
  }
  void save(u_archive& ar, uint32_t now) const {
    std::vector<timer_queue::entry> saved;
    for (const auto& e : entries)
      if (serializable_callback::need_serialize(e.cb)) saved.push_back(e);
    ar.w_u32(0, "size", static_cast<uint32_t>(saved.size()));
    if (saved.empty()) return;
    ar.w_u32(0, "queue", static_cast<uint32_t>(saved.size()));
    for (const auto& e : saved) {
      ar.w_u32(0, "time", e.due - now);
      serializable_callback::serialize(ar, "cb", e.cb, 1);
    }
  }
  void load(u_archive& ar, uint32_t now) {
    uint32_t n = 0, queue = 0;
    ar.r_u32(0, "size", n);
    std::erase_if(entries, [](const timer_queue::entry& e) { return serializable_callback::need_serialize(e.cb); });
    if (n == 0) return;
    ar.r_u32(0, "queue", queue);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t time = 0;
      serializable_callback cb;
      ar.r_u32(0, "time", time);
      serializable_callback::deserialize(ar, "cb", cb);
      if (!cb.empty()) add(cb, now + time, true);
    }
  }
};

TEST_F(TimerSaveTest, MatchesASortedVectorOnRandomOperationsAndSaves) {
  // Saveable entity callbacks (one entity dynamic, so not saved) and transient ones, all logging to m_log.
  std::vector<recorder> recorders;
  for (int i = 0; i < 3; ++i) recorders.push_back(recorder{&m_log, "transient " + std::to_string(i)});
  timed_entity* dynamic = m_entities.add(13, &m_log);
  dynamic->dynamic = true;
  std::vector<serializable_callback> pool;
  for (timed_entity* e : {m_first, m_second, dynamic}) {
    pool.push_back(ring(e));
    pool.push_back(chime(e));
  }
  for (recorder& r : recorders) pool.push_back(call(r));

  timer_queue q;
  reference_queue ref;
  std::mt19937 rng(20240611);
  uint32_t now = 1000000;
  auto pick = [&] { return pool[rng() % pool.size()]; };
  auto same_entries = [&] {
    u_vector<timer_queue::entry> got;
    q.snapshot(got);
    if (got.size() != ref.entries.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i].due != ref.entries[i].due || !(got[i].cb == ref.entries[i].cb)) return false;
    return true;
  };

  int saves = 0;
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    const uint32_t op = rng() % 100;
    if (op < 50) {
      // Due times in a narrow window around now: many equal ones, some already overdue.
      const serializable_callback cb = pick();
      const uint32_t due = now - 5 + rng() % 40;
      q.add(cb, due);
      ref.add(cb, due);
    } else if (op < 58) {
      const serializable_callback cb = pick();
      ASSERT_EQ(q.remove(cb), ref.remove(cb));
    } else if (op < 66) {
      const serializable_callback cb = pick();
      u_vector<uint32_t> got;
      got.push_back(7);  // gettime appends
      q.gettime(cb, got);
      std::vector<uint32_t> expected{7};
      for (uint32_t due : ref.gettime(cb)) expected.push_back(due);
      ASSERT_EQ(std::vector<uint32_t>(got.begin(), got.end()), expected);
    } else if (op < 71) {
      const serializable_callback cb = pick();
      ASSERT_EQ(q.count_by_this(cb), ref.count_by_this(cb));
    } else if (op < 97) {
      now += rng() % 8;
      m_log.clear();
      q.execute(now);
      const std::vector<std::string> ran = m_log;
      m_log.clear();
      ref.execute(now);
      ASSERT_EQ(ran, m_log);
    } else {
      // Save both, compare the bytes, then load the save into both at a later time.
      u_archive_storage_ptr ours = writer(), theirs = writer();
      q.save_active(*ours, now);
      ref.save(*theirs, now);
      ours->reset_for_reading(nullptr);
      theirs->reset_for_reading(nullptr);
      const vfs::istorage* a = ours->own_storage();
      const vfs::istorage* b = theirs->own_storage();
      ASSERT_EQ(std::vector<uint8_t>(a->data(), a->data() + a->size()),
                std::vector<uint8_t>(b->data(), b->data() + b->size()));
      now += rng() % 100;
      q.load_active(*ours, now);
      ref.load(*theirs, now);
      ASSERT_FALSE(ours->error());
      ++saves;
    }
    ASSERT_EQ(q.size(), ref.entries.size());
    if (step % 16 == 0) {
      ASSERT_TRUE(same_entries());
    }
  }
  EXPECT_TRUE(same_entries());
  EXPECT_GT(saves, 100);

  // Drained at the end, in the same order.
  m_log.clear();
  q.execute(0xFFFFFFFFu);
  const std::vector<std::string> ran = m_log;
  m_log.clear();
  ref.execute(0xFFFFFFFFu);
  EXPECT_EQ(ran, m_log);
  EXPECT_EQ(q.size(), 0u);
}

TEST_F(TimerSaveTest, EngineTimingSavesRelativeToItsGameTime) {
  engine_timing timing;
  uint64_t now = 0;
  timing.set_tick_source([](void* p) { return *static_cast<uint64_t*>(p); }, &now, 1000000);
  timing.initialize();
  timing.timers.add(ring(m_first), timing.game_time_ms + 250);
  u_archive_storage_ptr ar = writer();
  timing.save_active(u_archive_ptr(ar.get()));
  ar->reset_for_reading(nullptr);

  engine_timing later;
  later.set_tick_source([](void* p) { return *static_cast<uint64_t*>(p); }, &now, 1000000);
  later.initialize();
  for (int i = 0; i < 10; ++i) {
    now += 16000;
    later.update();
  }
  later.load_active(u_archive_ptr(ar.get()), 0);
  EXPECT_EQ(first_due(later.timers), later.game_time_ms + 250);
}

}  // namespace
