// The game's callback queues: prepare, run and commit, duplicates, removal during a pass, long lists, temporary
// callbacks with weak owners, a full active list, and adders on other threads while the owner runs frames.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/game/callback_manager.h"
#include "dErazud/game/igame.h"
#include "uCore/gtl/intrusive_ptr.h"

namespace {

using queue_t = igame::callback_manager_t<serializable_callback>;
using link_queue_t = igame::callback_manager_t<igame::tmp_callback>;

struct world;

// A callback target that writes its id into the frame log; its other methods act on the queue.
struct probe {
  world* w = nullptr;
  int id = 0;
  probe* victim = nullptr;  // the probe that `remove_victim` and `remove_victim_all` act on

  void fire();
  void fire_other();  // a second function of the same target: logs id + 1000
  void readd();
  void remove_victim();
  void remove_victim_all();

  serializable_callback cb() { return serializable_callback::transient(this, &probe::fire); }
  serializable_callback other_cb() { return serializable_callback::transient(this, &probe::fire_other); }
};

struct owner_object : gtl::intrusive_base {};

struct world {
  queue_t queue;
  link_queue_t links;
  std::vector<probe> probes = std::vector<probe>(300);
  std::vector<int> log;  // the current frame's runs
  std::vector<std::vector<int>> frames;

  world() {
    for (size_t i = 0; i < probes.size(); ++i) probes[i] = probe{this, static_cast<int>(i)};
  }
  // One frame as the game runs it: the serializable queue, then the temporary one.
  void frame() {
    log.clear();
    queue.prepare();
    queue.commit();
    links.prepare();
    links.commit();
    frames.push_back(log);
  }
};

void probe::fire() { w->log.push_back(id); }
void probe::fire_other() { w->log.push_back(id + 1000); }
void probe::readd() {
  w->log.push_back(id);
  w->queue.add(serializable_callback::transient(this, &probe::readd));
}
void probe::remove_victim() {
  w->log.push_back(id);
  w->queue.remove(victim->cb());
}
void probe::remove_victim_all() {
  w->log.push_back(id);
  w->queue.remove_all(victim);
}

// Logs 1 when the owner still resolves through the weak reference, 0 when it does not, -1 without a reference.
void log_owner_alive(void* target, const gtl::weak_ptr<gtl::intrusive_base>* owner) {
  static_cast<world*>(target)->log.push_back(owner ? (owner->get() ? 1 : 0) : -1);
}

struct queue_case {
  const char* name;
  void (*act)(world& w);  // queues the records (and may check answers)
  int frames;
  std::vector<std::vector<int>> expected;
};

std::vector<int> ids_up_to(int n) {
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) ids.push_back(i);
  return ids;
}

const queue_case queue_cases[] = {
    {"duplicate_add_is_queued_once",
     [](world& w) {
       EXPECT_TRUE(w.queue.add_if_not_exist(w.probes[0].cb()));
       EXPECT_FALSE(w.queue.add_if_not_exist(w.probes[0].cb()));
       EXPECT_TRUE(w.queue.add_if_not_exist(w.probes[0].other_cb())) << "another function of the same target";
     },
     2,
     {{0, 1000}, {}}},
    {"self_readd_runs_once_per_frame",
     [](world& w) { w.queue.add(serializable_callback::transient(&w.probes[7], &probe::readd)); }, 3, {{7}, {7}, {7}}},
    {"remove_during_pass_skips_the_record_still_to_come",
     [](world& w) {
       w.probes[0].victim = &w.probes[1];
       w.queue.add(serializable_callback::transient(&w.probes[0], &probe::remove_victim));
       w.queue.add(w.probes[1].cb());
       w.queue.add(w.probes[2].cb());
     },
     2,
     {{0, 2}, {}}},
    {"remove_all_during_pass_skips_every_record_of_the_object",
     [](world& w) {
       w.probes[0].victim = &w.probes[1];
       w.queue.add(w.probes[1].cb());  // already ran when the remover runs
       w.queue.add(serializable_callback::transient(&w.probes[0], &probe::remove_victim_all));
       w.queue.add(w.probes[1].cb());
       w.queue.add(w.probes[2].cb());
       w.queue.add(w.probes[1].other_cb());
     },
     2,
     {{1, 0, 2}, {}}},
    {"three_hundred_records_run_in_order",
     [](world& w) {
       for (probe& p : w.probes) w.queue.add(p.cb());
     },
     2,
     {ids_up_to(300), {}}},
    {"tmp_callback_of_a_dead_owner_gets_a_reference_that_no_longer_resolves",
     [](world& w) {
       gtl::intrusive_ptr<owner_object> alive(new owner_object);
       gtl::intrusive_ptr<owner_object> dying(new owner_object);
       static gtl::intrusive_ptr<owner_object> kept;  // outlives the frame
       kept = alive;
       w.links.add(igame::tmp_callback::owned(&w, &log_owner_alive, alive.get()));
       w.links.add(igame::tmp_callback::owned(&w, &log_owner_alive, dying.get()));
       w.links.add(igame::tmp_callback::owned(&w, &log_owner_alive, nullptr));
       dying.reset();
     },
     1,
     {{1, 0, -1}}},
};

class CallbackQueueCases : public ::testing::TestWithParam<queue_case> {};

TEST_P(CallbackQueueCases, runs_as_the_queue_promises) {
  const queue_case& c = GetParam();
  world w;
  c.act(w);
  for (int i = 0; i < c.frames; ++i) w.frame();
  EXPECT_EQ(w.frames, c.expected);
  EXPECT_EQ(w.queue.active_size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(queue, CallbackQueueCases, ::testing::ValuesIn(queue_cases),
                         [](const ::testing::TestParamInfo<queue_case>& info) { return std::string(info.param.name); });

// ---- the commit step and preparation ----

TEST(CallbackQueue, a_record_added_between_prepare_and_commit_waits_one_frame) {
  world w;
  w.queue.add(w.probes[0].cb());
  w.queue.prepare();
  w.queue.add(w.probes[1].cb());
  w.queue.commit();
  EXPECT_EQ(w.log, std::vector<int>{0});
  EXPECT_EQ(w.queue.pending_size(), 1u);
  w.log.clear();
  w.queue.process();
  EXPECT_EQ(w.log, std::vector<int>{1});
}

// A second preparation before a run that the active list cannot take keeps its records pending instead of dropping
// them; they run, each once, after the next preparation.
TEST(CallbackQueue, pending_records_the_active_list_cannot_take_wait_for_the_next_pass) {
  struct counter {
    int runs = 0;
    void hit() { ++runs; }
  };
  constexpr int batch = 40000;  // two batches pass the 65,535 records a list can hold
  std::vector<counter> first(batch), second(batch);
  queue_t queue;
  for (counter& c : first) ASSERT_TRUE(queue.add(serializable_callback::transient(&c, &counter::hit)));
  queue.prepare();
  for (counter& c : second) ASSERT_TRUE(queue.add(serializable_callback::transient(&c, &counter::hit)));
  queue.prepare();
  EXPECT_EQ(queue.pending_size(), static_cast<uint32_t>(batch)) << "the second batch is kept";
  queue.commit();
  queue.process();
  int wrong = 0;
  for (const counter& c : first) wrong += c.runs != 1;
  for (const counter& c : second) wrong += c.runs != 1;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(queue.pending_size(), 0u);
}

// ---- other threads ----

// Another thread removes the records of an object while the owner's pass runs: the records still to come are
// skipped, and nothing is called half blanked.
TEST(CallbackQueue, remove_all_from_another_thread_during_a_pass_blanks_what_is_still_to_come) {
  world w;
  struct remover {
    world* w;
    probe* victim;
    void act() {
      w->log.push_back(-1);
      std::thread other([this] { w->queue.remove_all(victim); });
      other.join();
    }
  } r{&w, &w.probes[3]};
  w.queue.add(w.probes[3].cb());
  w.queue.add(serializable_callback::transient(&r, &remover::act));
  w.queue.add(w.probes[3].cb());
  w.queue.add(w.probes[4].cb());
  w.frame();
  EXPECT_EQ(w.frames.back(), (std::vector<int>{3, -1, 4}));
}

// Four threads add while the owner runs 100 frames (prepare, then run): every record runs exactly once. Records of a
// decoy object are added and removed meanwhile from a fifth thread; whether a decoy runs is open.
TEST(CallbackQueueStress, records_added_from_four_threads_while_frames_run_each_run_once) {
  struct slot {
    int runs = 0;  // written only by the owner's thread
    void hit() { ++runs; }
  };
  struct decoy {
    void hit() {}
  } decoy_object;
  constexpr int threads = 4;
  constexpr int per_thread = 3000;
  std::vector<slot> slots(threads * per_thread);
  queue_t queue;
  std::latch start(threads + 2);
  std::atomic<int> adders_left{threads};
  std::vector<std::thread> adders;
  for (int t = 0; t < threads; ++t)
    adders.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < per_thread; ++i) {
        queue.add(serializable_callback::transient(&slots[t * per_thread + i], &slot::hit));
        if (i % 16 == 0) queue.add_if_not_exist(serializable_callback::transient(&decoy_object, &decoy::hit));
      }
      adders_left.fetch_sub(1);
    });
  std::thread remover([&] {
    start.arrive_and_wait();
    while (adders_left.load() > 0) queue.remove_all(&decoy_object);
  });
  start.arrive_and_wait();
  for (int frame = 0; frame < 100; ++frame) queue.process();
  for (std::thread& t : adders) t.join();
  remover.join();
  queue.process();  // what came after the 100th frame
  int wrong = 0;
  for (const slot& s : slots) wrong += s.runs != 1;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(queue.pending_size(), 0u);
}

}  // namespace
