#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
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
  timed_entity(uint16_t id, std::vector<std::string>* log) : m_log(log) { id_flags = id; name = "timed"; }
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
