#include "dErazud/taskpool/taskpool.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using pool_t = threading::engine_taskpool;
using threading::task;

constexpr uint32_t normal_size = pool_t::normal_size;
constexpr uint32_t priority_size = pool_t::priority_size;
constexpr uint32_t side_size = pool_t::side_size;

// A task that appends its id to a shared log when it runs.
struct recorder {
  std::vector<int>* log = nullptr;
  int id = 0;
  void run() { log->push_back(id); }
};

// Owns the recording tasks so that their delegates stay valid while queued.
struct recording {
  std::vector<int> ran;
  std::deque<recorder> tasks;
  task make(int id) {
    tasks.push_back(recorder{&ran, id});
    return task(&tasks.back(), &recorder::run);
  }
};

std::unique_ptr<pool_t> make_pool() { return std::make_unique<pool_t>(); }

void drain(pool_t& pool) {
  while (pool.execute_nrm()) {
  }
}

// Threads of this process whose name is `name` (all of them for null), read from /proc/self/task.
int threads_named(const char* name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (!name) {
      ++n;
      continue;
    }
    char path[300];
    std::snprintf(path, sizeof(path), "/proc/self/task/%s/comm", e->d_name);
    FILE* f = std::fopen(path, "r");
    if (!f) continue;  // the thread has just ended
    char comm[32] = {};
    if (std::fgets(comm, sizeof(comm), f)) {
      comm[std::strcspn(comm, "\n")] = 0;
      if (std::strcmp(comm, name) == 0) ++n;
    }
    std::fclose(f);
  }
  closedir(dir);
  return n;
}

// The ids of this process's threads, read from /proc/self/task.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return ids;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ids.insert(e->d_name);
  closedir(dir);
  return ids;
}

// Threads that exist now and did not in `before`. Threads of earlier tests that end meanwhile do not count.
std::set<std::string> threads_beyond(const std::set<std::string>& before) {
  std::set<std::string> added;
  for (const std::string& id : thread_ids())
    if (!before.count(id)) added.insert(id);
  return added;
}

// Detached threads leave /proc a moment after their last instruction: poll until the count is reached (bounded, so a
// thread that never ends fails the test instead of hanging it).
bool wait_threads_named(const char* name, int count) {
  for (int i = 0; i < 60000; ++i) {
    if (threads_named(name) == count) return true;
    threading::yield(1);
  }
  return false;
}

// Like wait_threads_named, for the threads beyond `before`.
bool wait_no_threads_beyond(const std::set<std::string>& before) {
  for (int i = 0; i < 60000; ++i) {
    if (threads_beyond(before).empty()) return true;
    threading::yield(1);
  }
  return false;
}

}  // namespace

TEST(taskpool, worker_count_follows_online_processors) {
  struct row {
    uint32_t processors;
    uint32_t workers;
  };
  const row rows[] = {{0, 0}, {1, 0}, {4, 0}, {5, 1}, {6, 2}, {8, 3}, {12, 6}, {16, 9}, {36, 24}};
  for (const row& r : rows) EXPECT_EQ(threading::taskpool_worker_count(r.processors), r.workers) << r.processors;
}

TEST(taskpool, runs_in_priority_then_queue_order) {
  struct step {
    int id;
    int flags;
  };
  struct row {
    const char* name;
    std::vector<step> adds;
    std::vector<int> expected;
  };
  const int P = threading::task_priority, F = threading::task_front;
  const row rows[] = {
      {"back keeps order", {{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3}},
      {"front goes before queued normal tasks", {{1, 0}, {2, 0}, {3, F}}, {3, 1, 2}},
      {"front after priority", {{1, 0}, {2, F}, {9, P}}, {9, 2, 1}},
      {"priority before normal", {{1, 0}, {2, 0}, {9, P}, {8, P}}, {9, 8, 1, 2}},
      {"priority front", {{9, P}, {8, P | F}, {1, 0}}, {8, 9, 1}},
      {"fronts stack", {{1, F}, {2, F}, {3, F}, {4, 0}}, {3, 2, 1, 4}},
  };
  auto pool = make_pool();
  for (const row& r : rows) {
    recording rec;
    for (const step& s : r.adds) pool->add(rec.make(s.id), s.flags);
    drain(*pool);
    EXPECT_EQ(rec.ran, r.expected) << r.name;
  }
}

TEST(taskpool, empty_task_is_taken_and_skipped) {
  auto pool = make_pool();
  recording rec;
  pool->add(task());
  pool->add(rec.make(1));
  EXPECT_EQ(pool->normal_count(), 2u);
  EXPECT_TRUE(pool->execute_nrm());  // the empty one
  EXPECT_TRUE(rec.ran.empty());
  EXPECT_EQ(pool->normal_count(), 1u);
  EXPECT_TRUE(pool->execute_nrm());
  EXPECT_EQ(rec.ran, std::vector<int>{1});
  EXPECT_FALSE(pool->execute_nrm());
  EXPECT_EQ(pool->running_count(), 0u);
  EXPECT_TRUE(pool->idle());
}

// Nobody drains the pool: the add that finds its ring full runs the oldest queued task itself, then queues its own.
TEST(taskpool, full_ring_makes_the_producer_run_one_task_then_queue) {
  struct row {
    int flags;
    uint32_t size;
  };
  const row rows[] = {{0, normal_size}, {threading::task_priority, priority_size}};
  for (const row& r : rows) {
    auto pool = make_pool();
    recording rec;
    for (uint32_t i = 0; i < r.size; ++i) pool->add(rec.make(int(i)), r.flags);
    EXPECT_TRUE(rec.ran.empty());
    EXPECT_EQ(pool->full_count(), 0u);

    pool->add(rec.make(int(r.size)), r.flags);
    EXPECT_EQ(rec.ran, std::vector<int>{0}) << r.size;
    EXPECT_EQ(pool->full_count(), 1u);
    EXPECT_EQ(pool->priority_count() + pool->normal_count(), r.size);

    drain(*pool);
    ASSERT_EQ(rec.ran.size(), size_t(r.size) + 1);
    for (uint32_t i = 0; i <= r.size; ++i) ASSERT_EQ(rec.ran[i], int(i)) << r.size;
  }
}

// A full normal ring with priority work queued: the helping producer takes the priority task first.
TEST(taskpool, full_normal_ring_help_takes_priority_work_first) {
  auto pool = make_pool();
  recording rec;
  for (uint32_t i = 0; i < normal_size; ++i) pool->add(rec.make(int(i)));
  pool->add(rec.make(-1), threading::task_priority);
  pool->add(rec.make(-2));
  // The priority task freed no normal slot, so the producer went on to run normal task 0.
  EXPECT_EQ(rec.ran, (std::vector<int>{-1, 0}));
  EXPECT_EQ(pool->full_count(), 2u);
  EXPECT_EQ(pool->normal_count(), normal_size);
}

// With flag 4 a producer facing a full ring only yields: another thread must make the room.
TEST(taskpool, yield_only_producer_runs_nothing_itself) {
  auto pool = make_pool();
  std::atomic<int> ran_on_producer{0}, ran_elsewhere{0};
  struct counting {
    std::thread::id producer;
    std::atomic<int>* on_producer;
    std::atomic<int>* elsewhere;
    void run() { (std::this_thread::get_id() == producer ? *on_producer : *elsewhere).fetch_add(1); }
  } c{std::this_thread::get_id(), &ran_on_producer, &ran_elsewhere};
  for (uint32_t i = 0; i < normal_size; ++i) pool->add(task(&c, &counting::run));

  std::thread helper([&] {
    while (pool->full_count() == 0) threading::yield(0);  // the producer is in its yield loop
    EXPECT_TRUE(pool->execute_nrm());
  });
  pool->add(task(&c, &counting::run), threading::task_yield_when_full);
  helper.join();
  EXPECT_EQ(ran_on_producer.load(), 0);
  EXPECT_EQ(ran_elsewhere.load(), 1);
  EXPECT_EQ(pool->normal_count(), normal_size);
}

TEST(taskpool, waiting_steps_prefer_rings_then_side_queue) {
  auto pool = make_pool();
  recording rec;
  pool->add_side(rec.make(100));
  pool->add(rec.make(1));
  pool->add(rec.make(2), threading::task_priority);

  pool->execute_or_yield_rtp(0);  // only priority work
  pool->execute_or_yield_rtp(0);  // none left: yields, runs nothing
  EXPECT_EQ(rec.ran, (std::vector<int>{2}));

  pool->execute_or_yield(0);
  pool->execute_or_yield(0);
  pool->execute_or_yield(0);  // all queues empty: only yields
  EXPECT_EQ(rec.ran, (std::vector<int>{2, 1, 100}));
  EXPECT_EQ(pool->side_count(), 0u);
  EXPECT_FALSE(pool->execute_nrm());  // side work is not ring work
}

TEST(taskpool, full_side_queue_runs_the_task_inline) {
  auto pool = make_pool();
  recording rec;
  for (uint32_t i = 0; i < side_size; ++i) pool->add_side(rec.make(int(i)));
  EXPECT_TRUE(rec.ran.empty());
  pool->add_side(rec.make(-1));
  EXPECT_EQ(rec.ran, std::vector<int>{-1});
  EXPECT_EQ(pool->full_count(), 1u);
  for (uint32_t i = 0; i < side_size; ++i) pool->execute_or_yield(0);
  ASSERT_EQ(rec.ran.size(), size_t(side_size) + 1);
  for (uint32_t i = 0; i < side_size; ++i) ASSERT_EQ(rec.ran[i + 1], int(i));
}

// Random adds (every flag but yield-only) and takes against two deques; bursts fill the rings, so both wrap around
// in both directions and the full-ring help is exercised.
TEST(taskpool, matches_a_deque_model_on_random_work) {
  auto pool = make_pool();
  recording rec;
  std::deque<int> model_priority, model_normal;
  std::vector<int> model_ran;
  std::mt19937 rng(20240611);
  auto model_take = [&] {
    if (!model_priority.empty()) {
      model_ran.push_back(model_priority.front());
      model_priority.pop_front();
      return true;
    }
    if (!model_normal.empty()) {
      model_ran.push_back(model_normal.front());
      model_normal.pop_front();
      return true;
    }
    return false;
  };
  int next_id = 0;
  bool normal_filled = false;
  for (int phase = 0; phase < 12; ++phase) {
    const double add_share = (phase % 3 == 2) ? 0.2 : 0.85;
    for (int op = 0; op < 30000; ++op) {
      if (std::uniform_real_distribution<double>(0, 1)(rng) < add_share) {
        const int flags = (rng() % 8 == 0 ? threading::task_priority : 0) | (rng() % 2 ? threading::task_front : 0);
        const int id = next_id++;
        std::deque<int>& ring = (flags & threading::task_priority) ? model_priority : model_normal;
        const size_t size = (flags & threading::task_priority) ? priority_size : normal_size;
        if (ring.size() == normal_size) normal_filled = true;
        while (ring.size() == size) model_take();
        if (flags & threading::task_front)
          ring.push_front(id);
        else
          ring.push_back(id);
        pool->add(rec.make(id), flags);
      } else {
        ASSERT_EQ(pool->execute_nrm(), model_take());
      }
      if (rec.tasks.size() > 100000) {  // keep the recorder store bounded: only queued tasks must stay alive
        // Drained on both sides at a common point, so every stored recorder has run and can go.
        drain(*pool);
        while (model_take()) {
        }
        rec.tasks.clear();
      }
    }
    ASSERT_EQ(rec.ran, model_ran) << "phase " << phase;
    ASSERT_EQ(pool->priority_count(), model_priority.size());
    ASSERT_EQ(pool->normal_count(), model_normal.size());
  }
  EXPECT_GT(pool->full_count(), 0u);
  EXPECT_TRUE(normal_filled);
}

namespace {

// Each task tallies its own slot; the last one to run releases the waiting test thread.
struct tally_fixture {
  static constexpr int count = 100000;
  struct slot {
    tally_fixture* owner;
    std::atomic<int> runs{0};
    void run() {
      runs.fetch_add(1, std::memory_order_relaxed);
      if (owner->total.fetch_add(1, std::memory_order_acq_rel) + 1 == count) owner->all_ran.release();
    }
  };
  std::atomic<int> total{0};
  std::binary_semaphore all_ran{0};
  std::unique_ptr<slot[]> slots{new slot[count]};
  tally_fixture() {
    for (int i = 0; i < count; ++i) slots[i].owner = this;
  }
};

}  // namespace

// The producer never helps here (it only waits for the tally), so every task must be run by a worker or by the
// producer's own full-ring help: a worker that missed its wake-up would leave the test hanging.
TEST(taskpool, workers_run_every_task_exactly_once) {
  auto pool = make_pool();
  constexpr uint32_t workers = 4;
  ASSERT_EQ(pool->start_workers(workers), workers);
  tally_fixture f;
  for (int i = 0; i < tally_fixture::count; ++i) {
    const int flags = (i % 97 == 0) ? threading::task_priority : (i % 13 == 0 ? threading::task_front : 0);
    pool->add(task(&f.slots[i], &tally_fixture::slot::run), flags);
  }
  f.all_ran.acquire();
  for (int i = 0; i < tally_fixture::count; ++i) ASSERT_EQ(f.slots[i].runs.load(), 1) << i;
  while (!pool->idle()) threading::yield(0);
  pool->stop_workers();
  EXPECT_EQ(pool->stopped_count(), workers);
}

// Frame code reads what the pool's tasks wrote once `idle()` has said the pool is quiet, with nothing else between
// them: the tasks' plain writes must be visible then. The test thread never helps, so every task runs on a worker;
// the ThreadSanitizer build reports a race here if `idle()` does not order those writes before its answer.
TEST(taskpool, idle_publishes_what_the_tasks_wrote) {
  auto pool = make_pool();
  constexpr uint32_t workers = 4;
  ASSERT_EQ(pool->start_workers(workers), workers);
  struct cell {
    uint64_t input = 0;   // written by the test thread before the task is queued
    uint64_t output = 0;  // written by the task, read by the test thread after idle()
    void run() { output = input * 2654435761u + 1; }
  };
  constexpr int cells = 64;
  constexpr int rounds = 200;
  std::vector<cell> table(cells);
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < cells; ++i) table[i].input = uint64_t(round) * cells + uint64_t(i);
    for (int i = 0; i < cells; ++i) pool->add(task(&table[i], &cell::run));
    while (!pool->idle()) threading::yield(0);
    for (int i = 0; i < cells; ++i)
      ASSERT_EQ(table[i].output, table[i].input * 2654435761u + 1) << "round " << round << ", cell " << i;
  }
  pool->stop_workers();
  EXPECT_EQ(pool->stopped_count(), workers);
}

// Tasks trickling in one by one to a single worker, each queued a varying moment after the previous one has run, so
// that many adds land while the worker is on its way to sleep. A wake-up lost there would leave the test hanging.
TEST(taskpool, a_worker_going_to_sleep_still_sees_a_new_task) {
  auto pool = make_pool();
  ASSERT_EQ(pool->start_workers(1), 1u);
  struct ping {
    std::atomic<int> runs{0};
    void run() { runs.fetch_add(1, std::memory_order_release); }
  } p;
  std::mt19937 rng(7);
  // Delays (busy loops) that spread the adds over the worker's whole walk from its last task to its sleep.
  std::uniform_int_distribution<int> delay(0, 3 * pool_t::worker_spin_count);
  std::atomic<int> sink{0};
  constexpr int count = 20000;
  for (int i = 0; i < count; ++i) {
    while (p.runs.load(std::memory_order_acquire) != i) {
    }
    for (int d = delay(rng); d > 0; --d) sink.fetch_add(1, std::memory_order_relaxed);
    if (i % 2)
      pool->add_side(task(&p, &ping::run));
    else
      pool->add(task(&p, &ping::run));
  }
  while (p.runs.load(std::memory_order_acquire) != count) {
  }
  pool->stop_workers();
  EXPECT_EQ(pool->stopped_count(), 1u);
}

TEST(taskpool, stop_ends_every_worker_thread) {
  const char* name = "A3 :: worker";
  ASSERT_TRUE(wait_threads_named(name, 0));  // workers of earlier tests have gone
  // A sanitizer runtime may start a helper thread of its own with the process's first thread; let that happen before
  // the baseline is counted.
  std::thread([] {}).join();
  // Threads of earlier tests (a stopped server's stages, say) may still be leaving: only threads started from here on
  // are counted.
  const std::set<std::string> baseline = thread_ids();
  auto pool = make_pool();
  constexpr uint32_t workers = 5;
  ASSERT_EQ(pool->start_workers(workers), workers);
  EXPECT_EQ(pool->worker_count(), workers);
  EXPECT_EQ(threads_beyond(baseline).size(), size_t(workers));
  EXPECT_TRUE(wait_threads_named(name, int(workers)));  // each thread names itself as it starts

  recording rec;
  pool->add(rec.make(1));
  pool->stop_workers();
  EXPECT_TRUE(pool->stop_requested());
  EXPECT_EQ(pool->stopped_count(), pool->worker_count());
  EXPECT_TRUE(wait_no_threads_beyond(baseline));
  EXPECT_EQ(threads_named(name), 0);

  // After the stop the pool still takes work; whoever drains it runs it.
  pool->add(rec.make(2));
  drain(*pool);
  EXPECT_EQ(rec.ran, (std::vector<int>{1, 2}));

  // Workers can be started again, and the pool's destructor stops them.
  ASSERT_EQ(pool->start_workers(2), 2u);
  EXPECT_EQ(pool->worker_count(), 2u);
  EXPECT_FALSE(pool->stop_requested());
  pool.reset();
  EXPECT_TRUE(wait_threads_named(name, 0));
}
