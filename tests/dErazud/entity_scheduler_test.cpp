// The entity scheduler over entity doubles: due times, registration, the per-pass lists, the overflow of the update
// slots and the render commit. The engine's worker pool runs without workers, so the test thread decides when queued
// updates and commit chunks run; one stress test starts real workers for the ThreadSanitizer build.
#include "dErazud/scheduler/entity_scheduler.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <barrier>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/environment.h"
#include "dErazud/object/renderable.h"
#include "dErazud/object/uobject.h"
#include "dErazud/scheduler/dead_xform_feedback.h"
#include "dErazud/taskpool/taskpool.h"
#include "dErazud/timing/engine_timing.h"
#include "rIduraz/interface/render_server.h"
#include "support/entity_fakes.h"
#include "uCore/random/urandom.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

using entity_ptr = centityscheduler::entity_ptr;

constexpr int64_t start_us = 1000000000;

class test_registry final : public entities_core {
 public:
  void update_output() override {}
  void e_garbage_collect(int) override {}
};

class test_skeleton final : public uskeleton::skeleton {
 public:
  void commit_renderstate() override { commits.fetch_add(1); }
  std::atomic<int> commits{0};
};

class test_model final : public riduraz::model_skeleton {
 public:
  explicit test_model(uskeleton::skeleton* s = nullptr) : skeleton_(s) {}
  str_shared name() const override { return str_shared(); }
  uskeleton::skeleton* control() const override { return skeleton_; }

 private:
  uskeleton::skeleton* skeleton_;
};

// An entity that counts its updates and, when it has matrices, produces a render commit in each update.
class test_entity final : public uobject {
 public:
  int scheduler_update_internal(time_span dt) override {
    updates.fetch_add(1);
    last_dt.store(dt.value);
    last_thread.store(pthread_self());
    return 0;
  }
  void process_renderable() const override {
    if (!scheduler || matrices.empty()) return;
    uscheduler_spu::rcommit record;
    for (const _matrix<float>& m : matrices) record.matrices.push_back(&m);
    record.entity = const_cast<test_entity*>(this);
    scheduler->push_rcommit(std::move(record));
  }
  bool airborne() const override { return flying; }
  // The end of an update re-evaluates the entity's registration with the engine's scheduler, which is not the one
  // under test.
  void update_end() override {}
  void update_bounding_box() override { box_updates.fetch_add(1); }
  renderable* dcast_renderable() override { return this; }

  void place(float x, float y = 0.f, float z = 0.f, float radius = 0.f) {
    transform.row[3] = {x, y, z, 1.f};
    set_sphere({x, y, z, radius});
  }

  std::atomic<int> updates{0};
  std::atomic<int64_t> last_dt{0};
  std::atomic<pthread_t> last_thread{};
  std::atomic<int> box_updates{0};
  // Sets the entity's still-time counter to full (50: the entity counts as asleep) or to 0. No thread waits.
  void set_still_counter_full(bool on) { test_fakes::set_still_counter(*this, on ? 50 : 0); }
  bool flying = false;
  centityscheduler* scheduler = nullptr;
  std::vector<_matrix<float>> matrices;
};

using entity_ref = gtl::intrusive_ptr<test_entity>;

entity_ref make_entity(float x = 0.f) {
  entity_ref e(new test_entity());
  e->place(x);
  return e;
}

// The engine globals the scheduler reads, set for each test and restored afterwards.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_state_ = engine.engine_state.load();
    saved_frame_ = engine.frame_number.load();
    saved_random_ = urandom::game.state();
    saved_fov_ = engine.camera.fov;
    saved_sun_ = env_weather()->sun_direction;
    engine.engine_state.store(es_loading);
    engine.timing.game_time = time_span{start_us};
    engine.timing.paused.store(false);
    engine.timing.paused_step = false;
    engine.camera.position = {0.f, 0.f, 0.f, 1.f};
    engine.camera.fov = 60.f;
    engine.camera.view_frustum = frustum();
    engine.frame_number.store(100);
    g_entities = &registry_;
    dead_xform_queue.store(3);
    for (auto& c : dead_xform_feedback_counter) c.store(0);
    s_ = std::make_unique<centityscheduler>();
  }
  void TearDown() override {
    drain();
    s_.reset();
    g_entities = nullptr;
    engine.engine_state.store(saved_state_);
    engine.frame_number.store(saved_frame_);
    engine.timing.game_time = time_span{start_us};
    engine.timing.paused.store(false);
    engine.timing.paused_step = false;
    engine.camera.fov = saved_fov_;
    engine.camera.view_frustum = frustum();
    env_weather()->sun_direction = saved_sun_;
    urandom::game.set_state(saved_random_);
  }

  static void drain() {
    while (engine.worker_pool.execute_nrm()) {
    }
  }
  static void advance_ms(int64_t ms) { engine.timing.game_time.value += ms * 1000; }
  static int64_t now() { return engine.timing.game_time.value; }
  // One frame as the engine runs it: the pass, its pool work, the commit and its chunks.
  void frame(int64_t ms) {
    advance_ms(ms);
    s_->update();
    drain();
    s_->commit();
    s_->commit_sync();
  }

  test_registry registry_;
  std::unique_ptr<centityscheduler> s_;
  uint32_t saved_state_ = 0;
  uint32_t saved_frame_ = 0;
  uint64_t saved_random_ = 0;
  float saved_fov_ = 0.f;
  _vec3<float> saved_sun_{};
};

// ---- due times ----

struct due_case {
  const char* name;
  float distance;    // along x from the camera
  float radius;
  float fov;         // camera field of view ("r_base_fov" is 60)
  bool seen;         // analysed in the previous frame
  bool flying;
  bool shadow_view;  // the sun ray from the entity crosses the view volume
  int64_t interval;  // expected base interval in ms
};

class DueTime : public SchedulerTest, public ::testing::WithParamInterface<due_case> {};

TEST_P(DueTime, FollowsTheDistanceWithUpToHalfAsMuchJitter) {
  const due_case& c = GetParam();
  entity_ref e = make_entity();
  e->place(c.distance, 0.f, 0.f, c.radius);
  e->flying = c.flying;
  if (c.seen) e->analyzed_frame_prev = engine.frame_number.load() - 1;
  engine.camera.fov = c.fov;
  if (c.shadow_view) {
    // A view volume of 20 m around the camera; the sun shines straight down on an entity above it.
    const plane box[6] = {{1, 0, 0, -10}, {-1, 0, 0, -10}, {0, 1, 0, -10}, {0, -1, 0, -10}, {0, 0, 1, -10},
                          {0, 0, -1, -10}};
    engine.camera.view_frustum.do_construct_from_planes(box, 6);
    e->place(0.f, c.distance, 0.f, c.radius);
    env_weather()->sun_direction = {0.f, -1.f, 0.f};
  }
  s_->register_(entity_ptr(e.get()));
  advance_ms(2);
  const uint64_t seed = 12345;
  urandom::game.set_state(seed);
  urandom::simple reference(seed);
  const int64_t r = reference.draw();
  s_->update();
  drain();

  ASSERT_EQ(s_->schedule.size(), 1u);
  const int64_t ahead_ms = (s_->schedule[0].due.value - now()) / 1000;
  EXPECT_EQ(ahead_ms, c.interval + r % (c.interval * 50 / 100 + 1));
  EXPECT_GE(ahead_ms, c.interval);
  EXPECT_LE(ahead_ms, c.interval * 3 / 2);
  EXPECT_EQ(e->updates.load(), 1);
  EXPECT_EQ(e->last_dt.load(), 3000);  // registered at T with last update T - 1 ms, updated at T + 2 ms
}

INSTANTIATE_TEST_SUITE_P(
    Scheduler, DueTime,
    ::testing::Values(due_case{"at_camera", 0.f, 0.f, 60.f, false, false, false, 15},
                      due_case{"at_250m", 250.f, 0.f, 60.f, false, false, false, 507},
                      due_case{"at_500m", 500.f, 0.f, 60.f, false, false, false, 1000},
                      due_case{"at_800m", 800.f, 0.f, 60.f, false, false, false, 1000},
                      due_case{"radius_counts", 260.f, 10.f, 60.f, false, false, false, 507},
                      // seen last frame with zoom 0.5: 250 m x 0.5^(1/4)
                      due_case{"seen_zoomed", 250.f, 0.f, 30.f, true, false, false, 429},
                      due_case{"zoomed_unseen", 250.f, 0.f, 30.f, false, false, false, 507},
                      due_case{"flying_ignores_zoom", 250.f, 0.f, 30.f, true, true, false, 507},
                      due_case{"shadow_in_view", 800.f, 0.f, 60.f, false, true, true, 15},
                      due_case{"ground_shadow_ignored", 800.f, 0.f, 60.f, false, false, true, 1000}),
    [](const ::testing::TestParamInfo<due_case>& info) { return std::string(info.param.name); });

// ---- registration ----

TEST_F(SchedulerTest, RegisteredWhileLoadingIsScheduledAtOnceDueOneMillisecondAhead) {
  entity_ref e = make_entity();
  s_->register_(entity_ptr(e.get()));
  ASSERT_EQ(s_->schedule.size(), 1u);
  EXPECT_EQ(s_->schedule[0].due.value, start_us + 1000);
  EXPECT_EQ(e->in_schedule.load(), 1);
  EXPECT_EQ(e->wanted.load(), 1);
  EXPECT_EQ(e->last_update.load().value, start_us - 1000);
  EXPECT_TRUE(s_->incoming.empty());
}

// An entry is taken only once its due time lies strictly before the pass's game time.
struct due_boundary_case {
  const char* name;
  int64_t now_minus_due_us;  // the pass's game time, relative to the entry's due time
  bool taken;
};

void PrintTo(const due_boundary_case& c, std::ostream* out) { *out << c.name; }

class DueBoundary : public SchedulerTest, public ::testing::WithParamInterface<due_boundary_case> {};

TEST_P(DueBoundary, APassTakesOnlyEntriesDueBeforeItsTime) {
  const due_boundary_case& c = GetParam();
  entity_ref e = make_entity();
  s_->register_(entity_ptr(e.get()));
  ASSERT_EQ(s_->schedule.size(), 1u);
  const int64_t due = s_->schedule[0].due.value;
  engine.timing.game_time = time_span{due + c.now_minus_due_us};
  s_->update();
  drain();

  EXPECT_EQ(s_->scheduled_count, c.taken ? 1u : 0u);
  EXPECT_EQ(e->updates.load(), c.taken ? 1 : 0);
  ASSERT_EQ(s_->schedule.size(), 1u);
  if (c.taken)
    EXPECT_GT(s_->schedule[0].due.value, now());  // filed again, due later
  else
    EXPECT_EQ(s_->schedule[0].due.value, due);  // the same entry still waits
}

INSTANTIATE_TEST_SUITE_P(Scheduler, DueBoundary,
                         ::testing::Values(due_boundary_case{"before_due", -1, false},
                                           due_boundary_case{"at_due", 0, false},
                                           due_boundary_case{"just_after_due", 1, true},
                                           due_boundary_case{"long_after_due", 500000, true}),
                         [](const ::testing::TestParamInfo<due_boundary_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SchedulerTest, RegisteredWhileRunningJoinsAfterThePassMergeTask) {
  engine.engine_state.store(es_running);
  entity_ref e = make_entity();
  s_->register_(entity_ptr(e.get()));
  EXPECT_TRUE(s_->schedule.empty());
  EXPECT_EQ(s_->incoming.size(), 1u);
  EXPECT_EQ(e->in_schedule.load(), 0);

  s_->update();  // not due yet, so the entry waits for the merge task
  EXPECT_TRUE(s_->schedule.empty());
  drain();
  ASSERT_EQ(s_->schedule.size(), 1u);
  EXPECT_EQ(s_->schedule[0].due.value, start_us + 1000);
  EXPECT_EQ(e->in_schedule.load(), 1);
  EXPECT_TRUE(s_->incoming.empty());
}

TEST_F(SchedulerTest, TwoRegistrationsWhileRunningGiveOneEntry) {
  engine.engine_state.store(es_running);
  entity_ref e = make_entity();
  s_->register_(entity_ptr(e.get()));
  s_->register_(entity_ptr(e.get()));
  frame(0);
  EXPECT_EQ(s_->schedule.size(), 1u);
}

TEST_F(SchedulerTest, UnregisterThenRegisterBeforeTheEntryIsDueKeepsTheOldEntry) {
  entity_ref kept = make_entity();
  entity_ref dropped = make_entity();
  s_->register_(entity_ptr(kept.get()));
  s_->register_(entity_ptr(dropped.get()));
  s_->unregister_(entity_ptr(kept.get()));
  s_->unregister_(entity_ptr(dropped.get()));
  s_->register_(entity_ptr(kept.get()));
  EXPECT_EQ(s_->schedule.size(), 2u);  // no second entry for `kept`

  frame(2);
  EXPECT_EQ(kept->updates.load(), 1);
  EXPECT_EQ(dropped->updates.load(), 0);
  ASSERT_EQ(s_->schedule.size(), 1u);  // `dropped` left the schedule when it came due
  EXPECT_EQ(s_->schedule[0].entity.get(), kept.get());
  EXPECT_EQ(dropped->in_schedule.load(), 0);
}

TEST_F(SchedulerTest, DeadEntitiesLeaveTheScheduleWhenDueOrOnCleanUp) {
  entity_ref a = make_entity(), b = make_entity(), c = make_entity();
  for (const entity_ref& e : {a, b, c}) s_->register_(entity_ptr(e.get()));
  b.reset();
  s_->clean_up();
  ASSERT_EQ(s_->schedule.size(), 2u);
  c.reset();
  frame(2);
  ASSERT_EQ(s_->schedule.size(), 1u);
  EXPECT_EQ(s_->schedule[0].entity.get(), a.get());
}

// ---- pause ----

TEST_F(SchedulerTest, PausedTimeUpdatesNobodyTwiceAndRotatesNoRunOnceList) {
  engine.engine_state.store(es_running);
  entity_ref scheduled = make_entity(800.f);
  entity_ref once = make_entity();
  engine.engine_state.store(es_loading);
  s_->register_(entity_ptr(scheduled.get()));
  engine.engine_state.store(es_running);
  frame(2);
  ASSERT_EQ(scheduled->updates.load(), 1);

  engine.timing.paused.store(true);
  s_->run_at_realtime(entity_ptr(scheduled.get()));
  s_->run_once(entity_ptr(once.get()));
  s_->run_once(entity_ptr(once.get()));
  s_->commit();
  s_->update();  // game time stands still
  drain();
  EXPECT_EQ(scheduled->updates.load(), 1);  // dt 0
  EXPECT_EQ(s_->realtime_count, 1u);
  EXPECT_EQ(s_->queued_count, 0u);
  EXPECT_EQ(once->updates.load(), 0);
  EXPECT_EQ(s_->once_list.size(), 1u);  // kept, freed of the duplicate
  EXPECT_TRUE(s_->current_once_list.empty());

  engine.timing.paused.store(false);
  frame(16);
  EXPECT_EQ(once->updates.load(), 1);
  frame(16);
  EXPECT_EQ(once->updates.load(), 1);
}

TEST_F(SchedulerTest, ASingleStepWhilePausedRotatesTheRunOnceLists) {
  entity_ref once = make_entity();
  engine.engine_state.store(es_running);
  engine.timing.paused.store(true);
  engine.timing.paused_step = true;
  s_->run_once(entity_ptr(once.get()));
  frame(16);
  EXPECT_EQ(once->updates.load(), 1);
}

// ---- the update slots ----

TEST_F(SchedulerTest, BeyondTheSlotsTheRestUpdateOnTheCallingThread) {
  std::vector<entity_ref> entities;
  for (int i = 0; i < 1100; ++i) {
    entities.push_back(make_entity());
    s_->register_(entity_ptr(entities.back().get()));
  }
  advance_ms(2);
  s_->update();
  int ran = 0;
  for (const entity_ref& e : entities)
    if (e->updates.load() != 0) {
      ++ran;
      EXPECT_TRUE(pthread_equal(e->last_thread.load(), pthread_self()));
    }
  EXPECT_EQ(ran, 76);
  EXPECT_EQ(s_->queued_count, 1100u);
  EXPECT_EQ(s_->scheduled_count, 1100u);
  EXPECT_EQ(s_->slots_used, 1024u);
  EXPECT_EQ(registry_.updates_in_flight.load(), 1024u);

  drain();
  for (const entity_ref& e : entities) EXPECT_EQ(e->updates.load(), 1);
  EXPECT_EQ(registry_.updates_in_flight.load(), 0u);
}

TEST_F(SchedulerTest, WithoutARegistryQueuedUpdatesAreSkipped) {
  g_entities = nullptr;
  entity_ref e = make_entity();
  s_->register_(entity_ptr(e.get()));
  frame(2);
  EXPECT_EQ(e->updates.load(), 0);
  EXPECT_EQ(s_->scheduled_count, 1u);
  EXPECT_EQ(s_->schedule.size(), 1u);  // still rescheduled
}

// ---- run once, run twice, real time ----

TEST_F(SchedulerTest, RunOnceUpdatesTheRootNextPassAndRunTwiceOnePassLaterWithoutParent) {
  engine.engine_state.store(es_running);
  entity_ref root = make_entity();
  entity_ref child = make_entity();      // attached for the whole test
  entity_ref detached = make_entity();   // attached when asked, detached before its pass
  entity_ref loose = make_entity();      // never attached
  child->parent_ref = root.get();
  detached->parent_ref = root.get();

  s_->run_once(entity_ptr(child.get()));
  s_->run_twice(entity_ptr(child.get()));
  s_->run_twice(entity_ptr(detached.get()));
  s_->run_twice(entity_ptr(loose.get()));

  frame(16);
  EXPECT_EQ(root->updates.load(), 1);
  EXPECT_EQ(child->updates.load(), 0);
  EXPECT_EQ(loose->updates.load(), 0);
  detached->parent_ref = nullptr;

  frame(16);
  EXPECT_EQ(root->updates.load(), 1);
  EXPECT_EQ(child->updates.load(), 0);  // still has a live parent
  EXPECT_EQ(detached->updates.load(), 1);
  EXPECT_EQ(loose->updates.load(), 1);

  frame(16);
  for (const entity_ref& e : {root, child, detached, loose}) EXPECT_LE(e->updates.load(), 1);
}

TEST_F(SchedulerTest, RealtimeRequestsUpdateInThePassAfterTheNextCommit) {
  entity_ref e = make_entity(800.f);
  s_->register_(entity_ptr(e.get()));
  engine.engine_state.store(es_running);
  frame(2);
  ASSERT_EQ(e->updates.load(), 1);

  e->scheduler_rtp_enable("test");  // reaches the engine's scheduler, not this one
  EXPECT_EQ(engine.scheduler.realtime_requests.size(), 1u);
  engine.scheduler.realtime_requests.release();
  e->rt_queued.store(0);

  s_->run_at_realtime(entity_ptr(e.get()));
  s_->run_at_realtime(entity_ptr(e.get()));
  EXPECT_EQ(s_->realtime_requests.size(), 1u);
  advance_ms(16);
  s_->update();
  drain();
  EXPECT_EQ(e->updates.load(), 1);  // not yet published
  s_->commit();
  frame(16);
  EXPECT_EQ(e->updates.load(), 2);
  EXPECT_EQ(e->rt_queued.load(), 0);
}

TEST_F(SchedulerTest, RealtimeRequestsThatNoPassTookLapseAndMayBeMadeAgain) {
  entity_ref e = make_entity(800.f);
  s_->register_(entity_ptr(e.get()));
  frame(2);
  s_->run_at_realtime(entity_ptr(e.get()));
  s_->commit();
  s_->commit();  // no pass ran in between (a level was loading)
  EXPECT_EQ(e->rt_queued.load(), 0);
  s_->run_at_realtime(entity_ptr(e.get()));
  s_->commit();
  frame(16);
  EXPECT_EQ(e->updates.load(), 2);
}

// ---- seen entities ----

struct seen_case {
  const char* name;
  float distance;
  bool asleep;
  bool flying;
  float fov;
  bool queued;
};

class SeenRoot : public SchedulerTest, public ::testing::WithParamInterface<seen_case> {};

TEST_P(SeenRoot, GetsARealtimeUpdateByDistanceSleepAndFlight) {
  const seen_case& c = GetParam();
  entity_ref root = make_entity(c.distance);
  entity_ref child = make_entity(0.f);  // seen; its root's position decides
  child->parent_ref = root.get();
  root->set_still_counter_full(c.asleep);
  root->flying = c.flying;
  engine.camera.fov = c.fov;
  s_->register_(entity_ptr(root.get()));
  int callbacks = 0;
  struct counter {
    int* n;
    void call() { ++*n; }
  } count{&callbacks};
  child->render_callback = fastdelegate::FastDelegate<void()>(&count, &counter::call);
  s_->seen_back.push_back(entity_ptr(child.get()));
  s_->seen_back.push_back(entity_ptr(child.get()));
  s_->commit();
  s_->update();  // the schedule's entry is not due yet
  drain();
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(s_->realtime_count, c.queued ? 1u : 0u);
  EXPECT_EQ(root->updates.load(), c.queued ? 1 : 0);
  EXPECT_EQ(child->updates.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scheduler, SeenRoot,
                         ::testing::Values(seen_case{"near_asleep", 54.f, true, false, 60.f, true},
                                           seen_case{"mid_asleep", 56.f, true, false, 60.f, false},
                                           seen_case{"mid_awake", 56.f, false, false, 60.f, true},
                                           seen_case{"mid_asleep_flying", 270.f, true, true, 60.f, true},
                                           seen_case{"far_awake", 280.f, false, false, 60.f, false},
                                           seen_case{"far_awake_flying", 280.f, false, true, 60.f, true},
                                           seen_case{"far_asleep_flying", 280.f, true, true, 60.f, false},
                                           // zoom 0.25: squared distance x 0.5
                                           seen_case{"zoomed_in_asleep", 70.f, true, false, 15.f, true}),
                         [](const ::testing::TestParamInfo<seen_case>& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, UnregisteredSeenRootsGetNoRealtimeUpdate) {
  entity_ref e = make_entity();
  s_->seen_back.push_back(entity_ptr(e.get()));
  s_->commit();
  s_->update();
  drain();
  EXPECT_EQ(e->updates.load(), 0);
}

// ---- the render commit ----

_matrix<float> translation(float x, float y, float z) {
  _matrix<float> m = m4f_identity;
  m.row[3] = {x, y, z, 1.f};
  return m;
}

struct chunk_case {
  const char* name;
  uint32_t records;
  uint32_t chunks;
};

class CommitChunks : public SchedulerTest, public ::testing::WithParamInterface<chunk_case> {};

TEST_P(CommitChunks, CutsTheRecordsIntoChunksOfThirtyTwoOnThePriorityRing) {
  const chunk_case& c = GetParam();
  std::vector<entity_ref> entities;
  for (uint32_t i = 0; i < c.records; ++i) {
    entities.push_back(make_entity());
    entities.back()->scheduler = s_.get();
    entities.back()->matrices.push_back(translation(float(i), 0.f, 0.f));
    entities.back()->scheduler_update(time_span{1000});
  }
  const uint32_t priority_before = engine.worker_pool.priority_count();
  s_->commit();
  EXPECT_EQ(s_->chunks, c.chunks);
  EXPECT_EQ(s_->chunk_processing.load(), c.chunks);
  EXPECT_EQ(engine.worker_pool.priority_count() - priority_before, c.chunks);
  s_->commit_sync();
  EXPECT_EQ(s_->chunk_processing.load(), 0u);
  for (uint32_t i = 0; i < c.records; ++i) {
    const entity_renderstate* state = entities[i]->render_state;
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->xforms.size(), 1u);
    EXPECT_EQ(state->xforms[0].current.row[0].w, float(i));
    EXPECT_EQ(entities[i]->box_updates.load(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Scheduler, CommitChunks,
                         ::testing::Values(chunk_case{"none", 0, 0}, chunk_case{"one", 1, 1},
                                           chunk_case{"one_full_chunk", 32, 1}, chunk_case{"one_past_a_chunk", 33, 2},
                                           chunk_case{"hundred", 100, 4}),
                         [](const ::testing::TestParamInfo<chunk_case>& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, ProducersTakeTheFirstFreeOfThreeListsElseWaitForTheFourth) {
  for (uint32_t held = 0; held <= 3; ++held) {
    for (uint32_t i = 0; i < held; ++i) s_->rcommit_lists[i].lock.lock();
    s_->push_rcommit(uscheduler_spu::rcommit{});
    for (uint32_t i = 0; i < held; ++i) s_->rcommit_lists[i].lock.unlock();
    EXPECT_EQ(s_->rcommit_lists[held].records.size(), 1u) << held << " locks held";
  }
  s_->update();  // a pass empties them
  for (const auto& list : s_->rcommit_lists) EXPECT_TRUE(list.records.empty());
}

// Fixture of the committer: one entity with a render state of known records.
class CommitterTest : public SchedulerTest {
 protected:
  void commit(std::vector<_matrix<float>> matrices, std::vector<riduraz::model*> models, bool live_link = true) {
    matrices_ = std::move(matrices);
    uscheduler_spu::rcommit record;
    for (const _matrix<float>& m : matrices_) record.matrices.push_back(&m);
    for (riduraz::model* m : models) record.models.push_back(gtl::intrusive_ptr<riduraz::model>(m));
    record.entity = e_.get();
    if (live_link) record.link = link_.get();
    committer::commit(record);
  }
  std::vector<uint32_t> reported() const {
    std::vector<uint32_t> out;
    const uint32_t n = dead_xform_feedback_counter[3].load();
    for (uint32_t i = 0; i < n && i < dead_xform_queue_size; ++i) out.push_back(dead_xform_feedback[3][i].load());
    return out;
  }
  static uint32_t name_of(const rmatrix& record) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&record) >> 4);
  }
  void forget_reports() { dead_xform_feedback_counter[3].store(0); }

  entity_ref e_ = make_entity();
  entity_ref link_ = make_entity();
  std::vector<_matrix<float>> matrices_;
};

TEST_F(CommitterTest, StoresTransposedTransformsAndKeepsThePreviousOne) {
  _matrix<float> m = {{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 1}}};
  commit({translation(1, 2, 3)}, {});
  forget_reports();
  commit({m}, {});
  const entity_renderstate* state = e_->render_state;
  ASSERT_NE(state, nullptr);
  const matrix_43T& t = state->xforms[0].current;
  EXPECT_EQ(t.row[0].x, 1.f);
  EXPECT_EQ(t.row[0].y, 4.f);
  EXPECT_EQ(t.row[0].z, 7.f);
  EXPECT_EQ(t.row[0].w, 10.f);
  EXPECT_EQ(t.row[2].x, 3.f);
  EXPECT_EQ(t.row[2].w, 12.f);
  EXPECT_EQ(state->xforms[0].previous.row[0].w, 1.f);  // the first commit's position
  EXPECT_EQ(state->xforms[0].previous.row[2].w, 3.f);
  EXPECT_TRUE(reported().empty());  // same model, nothing dropped
  EXPECT_EQ(state->link.get(), link_.get());
  EXPECT_EQ(e_->box_updates.load(), 2);
}

TEST_F(CommitterTest, AModelChangeWritesBothTransformsAndReportsTheRecord) {
  test_skeleton skeleton;
  gtl::intrusive_ptr<riduraz::model> first(new test_model());
  gtl::intrusive_ptr<riduraz::model> second(new test_model(&skeleton));
  commit({translation(1, 0, 0)}, {first.get()});
  forget_reports();
  commit({translation(2, 0, 0)}, {second.get()});
  const entity_renderstate* state = e_->render_state;
  EXPECT_EQ(state->models[0].get(), second.get());
  EXPECT_EQ(state->xforms[0].current.row[0].w, 2.f);
  EXPECT_EQ(state->xforms[0].previous.row[0].w, 2.f);
  EXPECT_EQ(reported(), std::vector<uint32_t>{name_of(state->xforms[0])});
  EXPECT_EQ(skeleton.commits.load(), 1);
}

TEST_F(CommitterTest, TheResetFlagWritesBothTransformsOnceAndIsCleared) {
  commit({translation(1, 0, 0)}, {});
  e_->render_state->flags |= entity_renderstate::rs_reset;
  forget_reports();
  commit({translation(2, 0, 0)}, {});
  const entity_renderstate* state = e_->render_state;
  EXPECT_EQ(state->xforms[0].previous.row[0].w, 2.f);
  EXPECT_EQ(state->flags & entity_renderstate::rs_reset, 0);
  EXPECT_EQ(reported(), std::vector<uint32_t>{name_of(state->xforms[0])});
  commit({translation(3, 0, 0)}, {});
  EXPECT_EQ(state->xforms[0].previous.row[0].w, 2.f);
}

TEST_F(CommitterTest, AShrinkingRecordCountReportsTheDroppedRecords) {
  commit({translation(1, 0, 0), translation(2, 0, 0), translation(3, 0, 0)}, {});
  const entity_renderstate* state = e_->render_state;
  const std::vector<uint32_t> dropped = {name_of(state->xforms[1]), name_of(state->xforms[2])};
  forget_reports();
  commit({translation(4, 0, 0)}, {});
  EXPECT_EQ(state->xforms.size(), 1u);
  EXPECT_EQ(state->models.size(), 1u);
  EXPECT_EQ(reported(), dropped);
  EXPECT_EQ(state->xforms[0].previous.row[0].w, 1.f);
}

TEST_F(CommitterTest, NoMatricesAndADeadLinkDestroyTheRenderState) {
  commit({translation(1, 0, 0)}, {});
  commit({}, {});  // live link: the state stays, with no records
  ASSERT_NE(e_->render_state, nullptr);
  EXPECT_EQ(e_->render_state->xforms.size(), 0u);
  link_.reset();
  commit({}, {}, true);
  EXPECT_EQ(e_->render_state, nullptr);
  commit({}, {}, false);  // nothing to destroy
  EXPECT_EQ(e_->render_state, nullptr);
}

TEST_F(CommitterTest, GrowingPastTheInlineRecordReportsTheMovedOne) {
  commit({translation(1, 0, 0)}, {});
  const uint32_t inline_record = name_of(e_->render_state->xforms[0]);
  forget_reports();
  commit({translation(2, 0, 0), translation(3, 0, 0)}, {});
  const entity_renderstate* state = e_->render_state;
  const std::vector<uint32_t> expected = {inline_record, name_of(state->xforms[1])};
  EXPECT_EQ(reported(), expected);
  EXPECT_EQ(state->xforms[0].previous.row[0].w, 1.f);  // it kept its history
  EXPECT_EQ(state->xforms[1].previous.row[0].w, 3.f);  // a new record has none
}

// ---- threads ----

// Passes and commits on the test thread while workers run the updates and chunks and other threads register,
// unregister and ask for extra updates. Checked for races by the ThreadSanitizer build; afterwards every registered
// entity has exactly one schedule entry.
TEST_F(SchedulerTest, ConcurrentRegistrationAndRequestsKeepOneEntryPerEntity) {
  constexpr int entity_count = 300;
  constexpr int helper_count = 3;
  constexpr int frames = 60;
  std::vector<entity_ref> entities;
  for (int i = 0; i < entity_count; ++i) {
    entities.push_back(make_entity(float(i)));
    entities.back()->scheduler = s_.get();
    entities.back()->matrices.push_back(translation(float(i), 0.f, 0.f));
  }
  for (int i = 0; i < entity_count; i += 2) s_->register_(entity_ptr(entities[i].get()));
  engine.engine_state.store(es_running);
  ASSERT_EQ(engine.worker_pool.start_workers(3), 3u);

  // Game time moves only while the helpers wait between the barriers, as it moves only in the serial part.
  std::barrier sync(helper_count + 1);
  std::vector<std::thread> helpers;
  for (int h = 0; h < helper_count; ++h)
    helpers.emplace_back([&, h] {
      for (int f = 0; f < frames; ++f) {
        sync.arrive_and_wait();
        for (int k = 0; k < 40; ++k) {
          const entity_ptr e(entities[(f * 41 + k * 7 + h * 13) % entity_count].get());
          switch ((f + k + h) % 6) {
            case 0: s_->register_(e); break;
            case 1: s_->run_once(e); break;
            case 2: s_->run_twice(e); break;
            case 3: s_->run_at_realtime(e); break;
            case 4: s_->unregister_(e); break;
            default: s_->register_(e); break;
          }
        }
        sync.arrive_and_wait();
      }
    });
  for (int f = 0; f < frames; ++f) {
    advance_ms(16);
    sync.arrive_and_wait();
    s_->update();
    wait_mtrpc_completion();
    s_->commit();
    s_->commit_sync();
    sync.arrive_and_wait();
  }
  for (std::thread& t : helpers) t.join();
  engine.worker_pool.stop_workers();
  frame(16);

  int registered = 0;
  std::vector<int> entries(entity_count, 0);
  for (const centityscheduler::task& t : s_->schedule)
    for (int i = 0; i < entity_count; ++i)
      if (t.entity.get() == entities[i].get()) ++entries[i];
  for (int i = 0; i < entity_count; ++i) {
    if (!entities[i]->wanted.load()) continue;
    ++registered;
    EXPECT_EQ(entries[i], 1) << i;
  }
  EXPECT_GE(registered, entity_count / 2);
}

}  // namespace
