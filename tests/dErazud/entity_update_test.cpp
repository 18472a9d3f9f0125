// The entity update: the update type and what it registers, the detail level, real-time priority, and the pass of a
// hierarchy on the engine's worker pool with its child tasks, inline children, the tail and the serial counter.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/camera/model_track_player.h"
#include "dErazud/commands/standard_commands.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/color_blend.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/taskpool/taskpool.h"
#include "dErazud/timing/engine_timing.h"
#include "null_doubles.h"
#include "support/entity_fakes.h"
#include "uCollision/spatial/spatial_db.h"
#include "uCore/memory/u_memory.h"

namespace {

class test_registry final : public entities_core {
 public:
  void update_output() override {}
  void e_garbage_collect(int) override {}
};

class test_level final : public igame_level {
 public:
  void sound_wait() override {}
};

class still_track final : public model_track_player {
 public:
  void update_xform(_matrix<float>&, int& finished) override { finished = 0; }
  void load_active(u_archive&) override {}
  void save_active(u_archive&) const override {}
};

// An entity whose serial need, sphere and network priority the test sets, and which counts its update steps.
class probe_entity : public uobject {
 public:
  int need_ser_update() const override { return serial; }
  _vec3<float> center() const override {
    return {transform.row[3].x, transform.row[3].y, transform.row[3].z};
  }
  float radius() const override { return sphere_radius; }
  float net_priority() const override { return priority; }

  void update_state(time_span step) override {
    uobject::update_state(step);
    state_updates.fetch_add(1, std::memory_order_relaxed);
    serial_seen.store(g_entities ? g_entities->updates_in_flight.load() : 0, std::memory_order_relaxed);
    thread.store(std::hash<std::thread::id>()(std::this_thread::get_id()), std::memory_order_relaxed);
  }
  void process_renderable() const override {
    if (on_tail) on_tail();
    tails.fetch_add(1, std::memory_order_relaxed);
  }

  int serial = 0;
  float sphere_radius = 1.f;
  float priority = 0.f;
  std::atomic<int> state_updates{0};
  std::atomic<uint32_t> serial_seen{0};
  std::atomic<size_t> thread{0};
  mutable std::atomic<int> tails{0};
  std::function<void()> on_tail;
};

using probe_ref = gtl::intrusive_ptr<probe_entity>;

probe_ref make_probe() { return probe_ref(new uobject_t<probe_entity, 1, 0u>()); }

void place(uobject& e, float x, float y = 0.f, float z = 0.f) { e.transform.row[3] = {x, y, z, 1.f}; }

// Hangs `child` under `parent` the way a finished change of parent leaves them.
void hang(uobject& parent, uobject& child) {
  child.parent_ref = &parent;
  parent.children.push_back(gtl::weak_ptr<uobject>(&child));
}

using test_fakes::set_still_counter;

uint64_t sleep_of(const uobject& e) { return (e.props.load() & uobject::props_sleep_mask) >> uobject::props_sleep_shift; }

size_t this_thread_hash() { return std::hash<std::thread::id>()(std::this_thread::get_id()); }

// The engine values the update reads, set for each test and restored afterwards.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_frame_ = engine.frame_number.load();
    saved_fov_ = engine.camera.fov;
    saved_base_fov_ = r_base_fov;
    saved_state_ = engine.engine_state.load();
    engine.frame_number.store(1000);
    engine.camera.position = {0.f, 0.f, 0.f, 1.f};
    engine.camera.fov = 60.f;
    r_base_fov = 60.f;
    engine.multiplayer.store(0);
    engine.engine_state.store(es_loading);
    if (g_game) g_game->photo_mode.store(0);
    g_entities = &registry_;
  }
  void TearDown() override {
    while (engine.worker_pool.execute_nrm()) {
    }
    g_entities = nullptr;
    g_level = nullptr;
    engine.frame_number.store(saved_frame_);
    engine.camera.fov = saved_fov_;
    r_base_fov = saved_base_fov_;
    engine.multiplayer.store(0);
    engine.engine_state.store(saved_state_);
    if (g_game) g_game->photo_mode.store(0);
    // What the test's entities left in the engine's scheduler; they are gone.
    engine.scheduler.clean_up();
    threading::scoped_lock<threading::spin_lock> guard(engine.scheduler.list_lock);
    engine.scheduler.realtime_requests.clear();
    engine.scheduler.once_list.clear();
  }

  test_registry registry_;
  uint32_t saved_frame_ = 0;
  float saved_fov_ = 0.f;
  float saved_base_fov_ = 0.f;
  uint32_t saved_state_ = 0;
};

// ---- update type ----

struct type_case {
  const char* name;
  std::function<void(probe_entity&, test_fakes::model&, test_fakes::skeleton&)> setup;
  uint32_t expected;
};

class UpdateType : public UpdateTest, public ::testing::WithParamInterface<type_case> {};

TEST_P(UpdateType, CombinesTheEntitysWorkReasons) {
  const type_case& c = GetParam();
  probe_ref e = make_probe();
  gtl::intrusive_ptr<test_fakes::model> m(new test_fakes::model());
  test_fakes::skeleton skel;
  c.setup(*e, *m, skel);
  EXPECT_EQ(e->update_type(), c.expected);
  e->delete_rootmover();
  e->color_blend = nullptr;
}

color_blend<3> g_blend_marker;

u_object_root_mover* mover(probe_entity& e, u_object_root_mover::rm_mode mode) {
  return new u_object_root_mover(gtl::weak_ptr<uobject>(&e), mode, false);
}

const type_case type_cases[] = {
    {"Idle", [](probe_entity&, test_fakes::model&, test_fakes::skeleton&) {}, 0x2000},
    {"SerialUpdate", [](probe_entity& e, test_fakes::model&, test_fakes::skeleton&) { e.serial = 1; }, 0x12000},
    {"TrackPlayer", [](probe_entity& e, test_fakes::model&, test_fakes::skeleton&) { e.track_player = new still_track(); },
     0x6001},
    {"SkeletonAnimates",
     [](probe_entity& e, test_fakes::model& m, test_fakes::skeleton& s) {
       s.need_update_answer = true;
       m.skel = &s;
       e.model = &m;
     },
     0x6001},
    {"SkeletonKeepsAwake",
     [](probe_entity& e, test_fakes::model& m, test_fakes::skeleton& s) {
       s.need_update_answer = true;
       s.keep_answer = 1;
       m.skel = &s;
       e.model = &m;
     },
     0x4001},
    {"ColourBlend", [](probe_entity& e, test_fakes::model&, test_fakes::skeleton&) { e.color_blend = &g_blend_marker; },
     0x6010},
    {"ColourBlendWithMover",
     [](probe_entity& e, test_fakes::model&, test_fakes::skeleton&) {
       e.color_blend = &g_blend_marker;
       e.root_mover = mover(e, u_object_root_mover::rm_root);
     },
     0xA010},
    {"IdleMoverSchedulesNothing",
     [](probe_entity& e, test_fakes::model&, test_fakes::skeleton&) {
       e.root_mover = mover(e, u_object_root_mover::rm_posrot);
     },
     0x2000},
    {"InterpolatingMoverAnswersAtOnce",
     [](probe_entity& e, test_fakes::model& m, test_fakes::skeleton& s) {
       e.serial = 1;
       e.color_blend = &g_blend_marker;
       e.track_player = new still_track();
       s.need_update_answer = true;
       s.keep_answer = 1;
       m.skel = &s;
       e.model = &m;
       e.root_mover = mover(e, u_object_root_mover::rm_interp);
     },
     0x1A001},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateType, ::testing::ValuesIn(type_cases),
                         [](const ::testing::TestParamInfo<type_case>& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, TheTreeMaySleepOnlyWhenEveryMemberMay) {
  probe_ref root = make_probe(), child = make_probe(), grandchild = make_probe(), other = make_probe();
  hang(*root, *child);
  hang(*child, *grandchild);
  hang(*root, *other);
  EXPECT_EQ(root->update_type_rs(), 0x2000u);

  gtl::intrusive_ptr<test_fakes::model> m(new test_fakes::model());
  test_fakes::skeleton skel;
  skel.need_update_answer = true;
  skel.keep_answer = 1;
  m->skel = &skel;
  grandchild->model = m;
  grandchild->serial = 1;
  EXPECT_EQ(root->update_type_rs(), 0x14001u);
  EXPECT_EQ(child->update_type_rs(), 0x14001u);
  EXPECT_EQ(other->update_type_rs(), 0x2000u);

  skel.keep_answer = 0;  // animates, but may sleep
  EXPECT_EQ(root->update_type_rs(), 0x16001u);
}

TEST_F(UpdateTest, ApplyingTheTypeRegistersSetsTheSkeletonModeAndTheAsyncBit) {
  probe_ref e = make_probe();
  gtl::intrusive_ptr<test_fakes::model> m(new test_fakes::model());
  test_fakes::skeleton skel;
  skel.mode = 0x8 | 2;  // idle, with the render bit
  m->skel = &skel;
  e->model = m;
  skel.need_update_answer = true;
  e->serial = 1;

  e->apply_update_type();
  EXPECT_EQ(e->wanted.load(), 1);
  EXPECT_EQ(skel.scheduler_regs, 1);
  EXPECT_EQ(skel.resets, 1);  // leaving the idle mode
  EXPECT_EQ(skel.mode, 0x8);
  EXPECT_FALSE(e->props_test(uobject::props_no_serial_update));

  skel.need_update_answer = false;
  e->serial = 0;
  e->apply_update_type();
  EXPECT_EQ(e->wanted.load(), 0);
  EXPECT_EQ(sleep_of(*e), 50u);
  EXPECT_EQ(skel.mode, 0x8 | 2);
  EXPECT_EQ(skel.resets, 1);
  EXPECT_TRUE(e->props_test(uobject::props_no_serial_update));
  // The last update that puts it to rest is queued.
  bool queued = false;
  {
    threading::scoped_lock<threading::spin_lock> guard(engine.scheduler.list_lock);
    for (const auto& w : engine.scheduler.once_list) queued |= w.get() == e.get();
  }
  EXPECT_TRUE(queued);
}

TEST_F(UpdateTest, AnInactiveOrChildEntityIsNotRegisteredAndAnInactiveRootGetsNoUpdate) {
  probe_ref root = make_probe(), child = make_probe();
  hang(*root, *child);
  child->track_player = new still_track();
  child->apply_update_type();
  EXPECT_EQ(child->wanted.load(), 0);  // a child updates through its root

  root->props_set(uobject::props_inactive, true);
  root->apply_update_type();  // the child's work counts, but the root is inactive
  EXPECT_EQ(root->wanted.load(), 0);
  EXPECT_EQ(child->update_once(), 0);
  EXPECT_EQ(root->update_once(), 0);
  root->props_set(uobject::props_inactive, false);
  EXPECT_EQ(child->update_once(), 1);
}

TEST_F(UpdateTest, ASerialChildClearsTheAsyncBitOfEveryAncestor) {
  probe_ref root = make_probe(), child = make_probe(), grandchild = make_probe();
  hang(*root, *child);
  hang(*child, *grandchild);
  for (uobject* o : {static_cast<uobject*>(root.get()), static_cast<uobject*>(child.get())})
    o->props_set(uobject::props_no_serial_update, true);
  grandchild->serial = 1;
  grandchild->recalc_async_update_state();
  EXPECT_FALSE(grandchild->props_test(uobject::props_no_serial_update));
  EXPECT_FALSE(child->props_test(uobject::props_no_serial_update));
  EXPECT_FALSE(root->props_test(uobject::props_no_serial_update));
}

TEST_F(UpdateTest, SleepingFollowsTheParentChain) {
  probe_ref root = make_probe(), child = make_probe();
  hang(*root, *child);
  set_still_counter(*child, 50);
  EXPECT_FALSE(child->sleeping());  // the root is awake
  set_still_counter(*root, 50);
  EXPECT_TRUE(child->sleeping());
  root->props_set(uobject::props_never_sleeps, true);
  EXPECT_FALSE(child->sleeping());
  EXPECT_FALSE(root->sleeping());
}

// ---- detail level ----

struct lod_case {
  const char* name;
  bool photo;
  uint8_t previous;     // update_lod before the update
  bool drawn;           // drawn in the previous frame
  float fov;
  float distance;
  float radius;
  uint8_t expected;
};

class UpdateLod : public UpdateTest, public ::testing::WithParamInterface<lod_case> {};

TEST_P(UpdateLod, FollowsTheDrawnFramesAndTheDistance) {
  const lod_case& c = GetParam();
  null_game game;
  igame* const saved_game = g_game;
  g_game = &game;
  probe_ref e = make_probe();
  place(*e, c.distance);
  e->sphere_radius = c.radius;
  e->update_lod.store(c.previous);
  e->drawn_frame = c.drawn ? engine.frame_number.load() - 1 : engine.frame_number.load() - 5;
  e->drawn_frame_prev = engine.frame_number.load() - 6;
  engine.camera.fov = c.fov;
  if (c.photo) g_game->photo_mode.store(1);
  EXPECT_EQ(e->calc_update_lod(), c.expected);
  e->scheduler_update_internal(time_span{16000});
  EXPECT_EQ(e->update_lod.load(), c.expected);
  g_game = saved_game;
}

constexpr float inf = std::numeric_limits<float>::infinity();

const lod_case lod_cases[] = {
    {"AskedForFull", false, 255, false, 60.f, 500.f, 1.f, 0},
    {"NotDrawn", false, 0, false, 60.f, 10.f, 1.f, 254},
    {"Near", false, 0, true, 60.f, 10.f, 1.f, 20},     // 254 * 10 / 127
    {"Middle", false, 0, true, 60.f, 100.f, 2.f, 100},
    {"Zoomed", false, 0, true, 30.f, 10.f, 1.f, 10},
    {"FarClamps", false, 0, true, 60.f, 1000.f, 1.f, 254},
    {"AtTheCamera", false, 0, true, 60.f, 0.f, 1.f, 0},
    {"ZeroRadius", false, 0, true, 60.f, 10.f, 0.f, 254},
    {"NegativeRadius", false, 0, true, 60.f, 10.f, -1.f, 254},
    {"InfiniteDistance", false, 0, true, 60.f, inf, 1.f, 254},
    {"PhotoMode", true, 0, false, 60.f, 10.f, 1.f, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateLod, ::testing::ValuesIn(lod_cases),
                         [](const ::testing::TestParamInfo<lod_case>& info) { return std::string(info.param.name); });

// ---- real-time priority ----

struct rtp_case {
  const char* name;
  float fov;
  float distance;
  bool asleep;
  bool force;
  bool net;  // network-synchronised, in a network game, with priority 2
  bool controlled_child;
  const char* expected;
};

class RealtimePriority : public UpdateTest, public ::testing::WithParamInterface<rtp_case> {};

TEST_P(RealtimePriority, TheFirstCaseThatHoldsAsks) {
  const rtp_case& c = GetParam();
  probe_ref e = make_probe(), child = make_probe();
  hang(*e, *child);
  place(*e, c.distance);
  engine.camera.fov = c.fov;
  if (c.asleep) set_still_counter(*e, 50);
  e->props_set(uobject::props_force_realtime, c.force);
  if (c.net) {
    e->props_set(uobject::props_net_sync, true);
    e->priority = 2.f;
    engine.multiplayer.store(1);
  }
  test_level level;
  if (c.controlled_child) {
    level.control_entity(child.get());
    g_level = &level;
  }
  const char* reason = e->rtp_reason();
  if (c.expected)
    EXPECT_STREQ(reason, c.expected);
  else
    EXPECT_EQ(reason, nullptr);

  e->rt_queued.store(0);
  e->update_uobjectstate_mt();
  bool asked = false;
  {
    threading::scoped_lock<threading::spin_lock> guard(engine.scheduler.list_lock);
    for (const auto& w : engine.scheduler.realtime_requests) asked |= w.get() == e.get();
  }
  EXPECT_EQ(asked, c.expected != nullptr);
  g_level = nullptr;
}

const rtp_case rtp_cases[] = {
    {"ControlledHierarchy", 60.f, 500.f, true, true, true, true, "parent is the same as player's"},
    {"ReallyNearby", 60.f, 10.f, true, true, true, false, "really nearby"},
    {"ZoomBringsItNear", 30.f, 20.f, true, false, false, false, "really nearby"},
    {"NearbyAndMoving", 60.f, 20.f, false, true, true, false, "nearby and moving"},
    {"NearbyButAsleep", 60.f, 20.f, true, false, false, false, nullptr},
    {"ForceRealtime", 60.f, 500.f, false, true, true, false, "force realtime"},
    {"NetworkPriority", 60.f, 500.f, false, false, true, false, "MP rtp"},
    {"FarAndPlain", 60.f, 500.f, false, false, false, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, RealtimePriority, ::testing::ValuesIn(rtp_cases),
                         [](const ::testing::TestParamInfo<rtp_case>& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, ANetworkPriorityCountsOnlyInANetworkGame) {
  probe_ref e = make_probe();
  place(*e, 500.f);
  e->props_set(uobject::props_net_sync, true);
  e->priority = 2.f;
  EXPECT_EQ(e->rtp_reason(), nullptr);
  engine.multiplayer.store(1);
  e->priority = 1.f;
  EXPECT_EQ(e->rtp_reason(), nullptr);
}

// ---- transform and dependencies ----

class counting_mover final : public u_object_root_mover {
 public:
  counting_mover(uobject& e, rm_mode m) : u_object_root_mover(gtl::weak_ptr<uobject>(&e), m, false) {}
  ~counting_mover() override { ++*deleted; }
  int* deleted = nullptr;
};

TEST_F(UpdateTest, AMoverOtherThanInterpolationAsksTheSkeletonForItsSerialUpdate) {
  probe_ref e = make_probe();
  gtl::intrusive_ptr<test_fakes::model> m(new test_fakes::model());
  test_fakes::skeleton skel;
  m->skel = &skel;
  e->model = m;
  int deleted = 0;
  auto* rm = new counting_mover(*e, u_object_root_mover::rm_posrot);
  rm->deleted = &deleted;
  e->root_mover = rm;
  e->update_xform(time_span{16000}, e->transform);
  ASSERT_EQ(skel.serial_reasons.size(), 1u);
  EXPECT_EQ(skel.serial_reasons[0], "has_rootmover");
  EXPECT_EQ(deleted, 0);  // not finished

  rm->mode = u_object_root_mover::rm_interp;
  e->update_xform(time_span{16000}, e->transform);
  EXPECT_EQ(skel.serial_reasons.size(), 1u);
  e->delete_rootmover();
  EXPECT_EQ(deleted, 1);
}

struct dependency_case {
  const char* name;
  _vec3<float> scale;
  int flag;
  int expected;  // 0 none, 1 the transform, 2 the identity
};

class Dependencies : public UpdateTest, public ::testing::WithParamInterface<dependency_case> {};

TEST_P(Dependencies, TheModelGetsTheTransformOnlyWhenScaled) {
  const dependency_case& c = GetParam();
  probe_ref e = make_probe();
  gtl::intrusive_ptr<test_fakes::model> m(new test_fakes::model());
  test_fakes::skeleton skel;
  m->skel = &skel;
  e->model = m;
  e->scale = c.scale;
  m->last_matrix.store(reinterpret_cast<const _matrix<float>*>(&skel));  // anything the update must overwrite
  e->update_dependencies(time_span{16000}, c.flag);
  EXPECT_EQ(skel.mt_updates.load(), 1);
  EXPECT_EQ(m->visy_updates.load(), 1);
  switch (c.expected) {
    case 0: EXPECT_EQ(m->last_matrix.load(), nullptr); break;
    case 1: EXPECT_EQ(m->last_matrix.load(), &e->transform); break;
    default:
      ASSERT_NE(m->last_matrix.load(), nullptr);
      EXPECT_NE(m->last_matrix.load(), &e->transform);
      EXPECT_EQ(m->last_matrix.load()->row[0].x, 1.f);
      EXPECT_EQ(m->last_matrix.load()->row[3].x, 0.f);
  }
}

const dependency_case dependency_cases[] = {
    {"UnscaledFlagged", {1.f, 1.f, 1.f}, 1, 0},
    {"UnscaledPlain", {1.f, 1.f, 1.f}, 0, 2},
    {"AlmostUnscaled", {1.f, 1.009f, 1.f}, 1, 0},
    {"Scaled", {1.f, 1.02f, 1.f}, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, Dependencies, ::testing::ValuesIn(dependency_cases),
                         [](const ::testing::TestParamInfo<dependency_case>& info) {
                           return std::string(info.param.name);
                         });

// ---- the pass on the pool ----

// A root with three children, each with two grandchildren.
struct tree_rec {
  probe_ref root;
  std::vector<probe_ref> members;  // everything below the root

  tree_rec() : root(make_probe()) {
    for (int i = 0; i < 3; ++i) {
      probe_ref c = make_probe();
      hang(*root, *c);
      members.push_back(c);
      for (int j = 0; j < 2; ++j) {
        probe_ref g = make_probe();
        hang(*c, *g);
        members.push_back(g);
      }
    }
  }
  int updates_below() const {
    int n = 0;
    for (const probe_ref& m : members) n += m->state_updates.load();
    return n;
  }
};

// The engine worker pool with four workers, the spatial database and a registry; the engine scheduler runs its pass.
class PoolTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    ASSERT_EQ(g_spatial_space, nullptr);
    g_spatial_space = database_create();
    engine.timing.game_time = time_span{engine_timing::game_time_start_us};
    ASSERT_EQ(engine.worker_pool.start_workers(4), 4u);
    // A new thread frees its start record on its own first steps, a heap call that must not land inside a test's
    // pass: every worker has come to its first wait on the empty pool before the test begins.
    while (engine.worker_pool.sleeping_count() < 4) threading::yield(0);
  }
  void TearDown() override {
    engine.worker_pool.stop_workers();
    UpdateTest::TearDown();
    engine.scheduler.clean_up();
    database_destroy(&g_spatial_space);
  }
  // One frame's pass: the scheduler's update, the wait for serial updates, then the rest of the pool's work.
  void pass() {
    engine.frame_number.fetch_add(1);
    engine.timing.game_time.value += 2000000;  // every registered root is due
    engine.scheduler.update();
    registry_.wait_for_ser();
    serial_after_wait_ = registry_.updates_in_flight.load();
    wait_mtrpc_completion();
    engine.scheduler.commit();
    engine.scheduler.commit_sync();
  }
  void leave(tree_rec& t) {
    t.root->remove_from_scheduler();
    wait_mtrpc_completion();
  }
  uint32_t serial_after_wait_ = 1;
};

TEST_F(PoolTest, EveryMemberUpdatesOncePerPassAndTheTailRunsAfterAllOfThem) {
  tree_rec t;
  t.root->track_player = new still_track();  // keeps the root registered at the end of each update
  for (const probe_ref& m : t.members) m->serial = 1;
  std::atomic<int> below_at_tail{-1}, pending_at_tail{-1};
  t.root->on_tail = [&] {
    below_at_tail.store(t.updates_below());
    pending_at_tail.store(t.root->pending_children.load());
  };
  t.root->add_to_scheduler();
  ASSERT_EQ(t.root->wanted.load(), 1);

  for (int p = 1; p <= 3; ++p) {
    pass();
    EXPECT_EQ(serial_after_wait_, 0u);
    EXPECT_EQ(t.root->state_updates.load(), p);
    EXPECT_EQ(t.root->tails.load(), p);
    EXPECT_EQ(below_at_tail.load(), 9 * p);
    EXPECT_EQ(pending_at_tail.load(), 0);
    for (const probe_ref& m : t.members) {
      EXPECT_EQ(m->state_updates.load(), p);
      EXPECT_EQ(m->tails.load(), 0);  // only the root commits
      EXPECT_EQ(m->scheduler_stamp, static_cast<int32_t>(engine.frame_number.load()));
    }
    EXPECT_EQ(t.root->scheduler_stamp, static_cast<int32_t>(engine.frame_number.load()));
  }
  // Serial children hold the counter while they run.
  for (const probe_ref& m : t.members) EXPECT_GE(m->serial_seen.load(), 1u);
  leave(t);
}

// Tasks that hold a worker until the test lets them go, so that the ring stays as full as the test made it.
struct blocker_rec {
  std::atomic<bool> release{false};
  void run() {
    while (!release.load(std::memory_order_acquire)) threading::yield(0);
  }
};

TEST_F(PoolTest, APoolMoreThanNinetyPercentFullRunsTheChildrenInline) {
  blocker_rec blocker;
  const uint32_t fill = threading::engine_taskpool::normal_size / 10 * 9 + 64;
  for (uint32_t i = 0; i < fill; ++i) engine.worker_pool.add(threading::task(&blocker, &blocker_rec::run));
  const uint32_t queued = engine.worker_pool.normal_count();
  ASSERT_GT(queued, threading::engine_taskpool::normal_size / 10 * 9);

  tree_rec t;
  t.root->scheduler_update(time_span{16000});
  // Everything ran here, the tail included, and nothing was queued.
  EXPECT_EQ(t.root->state_updates.load(), 1);
  EXPECT_EQ(t.root->tails.load(), 1);
  for (const probe_ref& m : t.members) {
    EXPECT_EQ(m->state_updates.load(), 1);
    EXPECT_EQ(m->thread.load(), this_thread_hash());
    EXPECT_EQ(m->time.value, 16000);
  }
  EXPECT_EQ(registry_.updates_in_flight.load(), 0u);
  EXPECT_LE(engine.worker_pool.normal_count(), queued);
  blocker.release.store(true, std::memory_order_release);
  wait_mtrpc_completion();
}

TEST_F(PoolTest, ARootWithoutChildrenStillQueuesItsTail) {
  probe_ref e = make_probe();
  std::atomic<size_t> tail_thread{0};
  blocker_rec blocker;  // keeps every worker away until the update has returned
  for (int i = 0; i < 4; ++i) engine.worker_pool.add(threading::task(&blocker, &blocker_rec::run));
  while (engine.worker_pool.running_count() < 4) threading::yield(0);
  e->on_tail = [&] { tail_thread.store(this_thread_hash()); };
  e->scheduler_update(time_span{16000});
  EXPECT_EQ(e->tails.load(), 0);
  EXPECT_EQ(engine.worker_pool.normal_count(), 1u);
  blocker.release.store(true, std::memory_order_release);
  wait_mtrpc_completion();
  EXPECT_EQ(e->tails.load(), 1);
}

// ---- a full ring with nobody else to drain it ----

struct counter_rec {
  std::atomic<int> runs{0};
  void run() { runs.fetch_add(1, std::memory_order_relaxed); }
};

// No worker runs here: the test thread is the only one that can make room, as when every worker is itself queueing.
TEST_F(UpdateTest, AProducerFacingAFullRingRunsQueuedWorkInsteadOfWaiting) {
  counter_rec dummies;
  for (uint32_t i = 0; i < threading::engine_taskpool::normal_size; ++i)
    engine.worker_pool.add(threading::task(&dummies, &counter_rec::run));
  ASSERT_EQ(engine.worker_pool.normal_count(), threading::engine_taskpool::normal_size);
  const uint32_t full_before = engine.worker_pool.full_count();

  tree_rec t;
  t.root->scheduler_spawn_update_tasks(time_span{16000});  // three children into a full ring
  EXPECT_EQ(dummies.runs.load(), 3);
  EXPECT_EQ(engine.worker_pool.full_count(), full_before + 3);
  EXPECT_EQ(t.root->pending_children.load(), 3);
  EXPECT_EQ(registry_.updates_in_flight.load(), 3u);

  t.root->scheduler_spawn_update_tail();  // the tail's re-queue meets the same full ring
  EXPECT_EQ(dummies.runs.load(), 4);

  while (engine.worker_pool.execute_nrm()) {
  }
  EXPECT_EQ(dummies.runs.load(), static_cast<int>(threading::engine_taskpool::normal_size));
  EXPECT_EQ(t.updates_below(), 9);
  EXPECT_EQ(t.root->tails.load(), 1);
  EXPECT_EQ(t.root->pending_children.load(), 0);
  registry_.wait_for_ser();
  EXPECT_EQ(registry_.updates_in_flight.load(), 0u);
}

// Only children that need a serial update raise the registry's counter while queued.
TEST_F(UpdateTest, OnlySerialChildrenHoldTheSerialCounter) {
  tree_rec t;
  for (const probe_ref& m : t.members) m->props_set(uobject::props_no_serial_update, true);
  t.members[3]->props_set(uobject::props_no_serial_update, false);  // the second child
  t.root->scheduler_spawn_update_tasks(time_span{16000});
  EXPECT_EQ(registry_.updates_in_flight.load(), 1u);
  EXPECT_EQ(t.root->pending_children.load(), 3);
  while (engine.worker_pool.execute_nrm()) {
  }
  EXPECT_EQ(registry_.updates_in_flight.load(), 0u);
  EXPECT_EQ(t.root->pending_children.load(), 0);
  EXPECT_EQ(t.updates_below(), 9);
}

// ---- no heap calls once warm ----

TEST_F(PoolTest, AWarmPassMakesNoHeapCalls) {
  std::vector<probe_ref> roots;
  std::vector<probe_ref> children;
  gtl::intrusive_ptr<test_fakes::model> m(new test_fakes::model());
  for (int i = 0; i < 200; ++i) {
    probe_ref r = make_probe();
    place(*r, float(i % 20) * 3.f, 0.f, float(i / 20) * 3.f);
    r->model = m;
    r->track_player = new still_track();
    for (int c = 0; c < i % 5; ++c) {
      probe_ref k = make_probe();
      k->model = m;
      hang(*r, *k);
      children.push_back(k);
    }
    roots.push_back(r);
  }
  for (probe_ref& r : roots) r->add_to_scheduler();
  for (int i = 0; i < 4; ++i) pass();
  const uint32_t before = memory()->realloc_calls();
  pass();
  EXPECT_EQ(memory()->realloc_calls(), before);
  EXPECT_EQ(roots[7]->state_updates.load(), 5);
  EXPECT_EQ(children[3]->state_updates.load(), 5);
  for (probe_ref& r : roots) r->remove_from_scheduler();
  wait_mtrpc_completion();
}

}  // namespace
