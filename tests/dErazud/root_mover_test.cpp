#include "dErazud/object/root_mover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/localization/save_time.h"
#include "dErazud/map_entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/timing/engine_timing.h"
#include "support/entity_fakes.h"
#include "support/log_capture.h"
#include "uCore/archive_fixture.h"
#include "uCore/math/quat.h"
#include "uCore/vfs/storage.h"
#include "uSkeleton/interface/animated_control.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

using archive_test::bytes;

// A blend-list control that answers what the test sets and records what it is asked.
class fake_control final : public animated_control {
 public:
  void rmove_enabled(bool on) override { rmove_calls.push_back(on); }
  void rmove_update(_quat<float>& q, _vector& t) override {
    q = root_rotation;
    t = root_translation;
  }
  int movement_update(uskeleton::motion_key& key, uskeleton::move_ideal& ideal, int world) override {
    (void)ideal, (void)world;
    ++movement_calls;
    key = step_key;
    return 1;
  }

  std::vector<bool> rmove_calls;
  _quat<float> root_rotation{0.f, 0.f, 0.f, 1.f};
  _vector root_translation{0.f, 0.f, 0.f, 0.f};
  uskeleton::motion_key step_key;
  int movement_calls = 0;
};

class fake_skeleton final : public uskeleton::skeleton {
 public:
  void commit_renderstate() override {}
  animated_control* is_animated() const override { return control; }
  void serial_update(const char* reason) override { reasons.push_back(reason); }
  fake_control* control = nullptr;
  std::vector<std::string> reasons;
};

// An entity whose moves end or fail into counters.
class mover_entity : public uobject {
 public:
  mover_entity(uint16_t id, const char* entity_name) {
    props = id;
    name(str_shared(entity_name), 0);
  }
  ~mover_entity() override { delete_rootmover(); }
  void move_ended() { ++ended; }
  void move_failed() { ++failed; }
  int ended = 0;
  int failed = 0;
};

const callback_registration g_register_ended("mover_entity:move_ended", &mover_entity::move_ended);
const callback_registration g_register_failed("mover_entity:move_failed", &mover_entity::move_failed);

constexpr uint32_t t0 = 2000000;  // game time (ms) at the start of each test
constexpr time_span step_20ms{20000};

_matrix<float> pose(const _quat<float>& q, const _vec3<float>& p) {
  _matrix<float> m = m4f_identity;
  qmath::to_rows(q, m);
  m.row[3] = {p.x, p.y, p.z, 1.f};
  return m;
}

_quat<float> about_y(float angle) { return {0.f, std::sin(angle / 2), 0.f, std::cos(angle / 2)}; }

class RootMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved_entities = g_entities;
    g_entities = &m_entities;
    m_saved_time = engine.timing.game_time_ms;
    engine.timing.game_time_ms = t0;
    m_saved_eye = engine.camera.position;
    m_saved_look = engine.camera.direction;
    m_entity = m_entities.add_entity<mover_entity>(40, "mover");
    m_skeleton.control = &m_control;
    m_model->skel = &m_skeleton;
    m_entity->model = m_model;
  }
  void TearDown() override {
    for (auto& [id, e] : m_entities.by_id) e->delete_rootmover();
    m_entities.by_id.clear();
    g_entities = m_saved_entities;
    engine.timing.game_time_ms = m_saved_time;
    engine.camera.position = m_saved_eye;
    engine.camera.direction = m_saved_look;
  }

  gtl::weak_ptr<uobject> owner() const { return gtl::weak_ptr<uobject>(m_entity); }
  serializable_callback ended() { return serializable_callback::entity(m_entity, &mover_entity::move_ended); }
  serializable_callback failed() { return serializable_callback::entity(m_entity, &mover_entity::move_failed); }

  // A timed move of the entity to `target` stored as its root mover.
  u_object_root_mover* start_move(const _matrix<float>& target, uint32_t duration,
                                  vs_move_params::e_smooth_type smooth = vs_move_params::linear) {
    m_entity->create_rootmover(target, duration, smooth, ended(), failed());
    return m_entity->root_mover;
  }

  // One update of the entity's mover from its transform; answers whether it reported a step.
  bool step(_matrix<float>& out, int& finished, serializable_callback& cb, time_span dt = step_20ms) {
    out = m_entity->transform;
    finished = -1;
    m_entity->root_mover->update(out, m_entity->scale, dt, finished, cb);
    return finished != -1;
  }

  static bytes saved(const u_object_root_mover& mover) {
    vfs::istorage_ptr storage = vfs::istorage::create();
    {
      u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
      mover.save_active(*a);
      a->w_u32(0, "after", 0xC0FFEEu);
    }
    return archive_test::storage_bytes(*storage);
  }
  // Loads the image into the entity; the u32 the writer put behind it must follow.
  bool load(const bytes& image) {
    u_archive_ptr a = create_u_archive_stream(nullptr, vfs::reader_base(image.data(), uint32_t(image.size())));
    const bool ok = m_entity->load_rootmover(*a, 1);
    uint32_t after = 0;
    a->r_u32(0, "after", after);
    EXPECT_EQ(after, 0xC0FFEEu) << "the reader left the writer's order";
    return ok;
  }

  map_entities m_entities;
  mover_entity* m_entity = nullptr;
  fake_control m_control;
  fake_skeleton m_skeleton;
  gtl::intrusive_ptr<test_fakes::model> m_model{new test_fakes::model()};

 private:
  entities_core* m_saved_entities = nullptr;
  uint32_t m_saved_time = 0;
  _vec4<float> m_saved_eye{}, m_saved_look{};
};

// ---- interpolation ----

struct smooth_case {
  const char* name;
  vs_move_params::e_smooth_type type;
  float at_half;
};

const smooth_case smooth_cases[] = {
    {"Linear", vs_move_params::linear, 0.5f},
    {"EaseIn", vs_move_params::ease_in, 0.25f},
    {"EaseOut", vs_move_params::ease_out, 0.70710677f},
    {"Smoothstep", vs_move_params::smoothstep, 0.5f},
};

class RootMoverSmoothTest : public RootMoverTest, public ::testing::WithParamInterface<smooth_case> {};

TEST_P(RootMoverSmoothTest, HalfTimeReachesTheCurvesShare) {
  const smooth_case& c = GetParam();
  ASSERT_NE(start_move(pose(about_y(1.f), {10.f, 0.f, -4.f}), 1000, c.type), nullptr);
  engine.timing.game_time_ms = t0 + 500;
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  ASSERT_TRUE(step(out, finished, cb));
  EXPECT_NEAR(out.row[3].x, 10.f * c.at_half, 1e-4f);
  EXPECT_NEAR(out.row[3].z, -4.f * c.at_half, 1e-4f);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(m_entity->failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Types, RootMoverSmoothTest, ::testing::ValuesIn(smooth_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RootMoverTest, OppositeQuaternionsOfOneRotationTakeTheShortWay) {
  const _quat<float> q = qmath::normalized({0.2f, 0.5f, -0.1f, 0.8f});
  m_entity->transform = pose(q, {0.f, 0.f, 0.f});
  u_object_root_mover* mover = start_move(m_entity->transform, 1000);
  // The same rotation with every sign flipped: a long way round would spin, a naive blend would reach zero.
  mover->target_rot = {-q.x, -q.y, -q.z, -q.w};
  engine.timing.game_time_ms = t0 + 500;
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  ASSERT_TRUE(step(out, finished, cb));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(out.row[i].x, m_entity->transform.row[i].x, 1e-5f);
    EXPECT_NEAR(out.row[i].y, m_entity->transform.row[i].y, 1e-5f);
    EXPECT_NEAR(out.row[i].z, m_entity->transform.row[i].z, 1e-5f);
  }
}

TEST_F(RootMoverTest, TheEndHandsOutTheEndCallbackAndTheFailureNeverFires) {
  start_move(pose(about_y(0.f), {1.f, 2.f, 3.f}), 400);
  engine.timing.game_time_ms = t0 + 400;
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  ASSERT_TRUE(step(out, finished, cb));
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(cb == ended());
  EXPECT_FLOAT_EQ(out.row[3].y, 2.f);
  m_entity->delete_rootmover();
  cb();
  EXPECT_EQ(m_entity->ended, 1);
  EXPECT_EQ(m_entity->failed, 0);
}

TEST_F(RootMoverTest, DeletedUnfinishedMoveFiresItsFailureOnce) {
  u_object_root_mover* mover = start_move(pose(about_y(0.f), {5.f, 0.f, 0.f}), 1000);
  mover->unbind_interp();  // a script stop, then the deletion: still one failure
  m_entity->delete_rootmover();
  EXPECT_EQ(m_entity->root_mover, nullptr);
  EXPECT_EQ(m_entity->failed, 1);
  EXPECT_EQ(m_entity->ended, 0);
}

TEST_F(RootMoverTest, AnEntityDestroyedMidMoveDropsItsMoverAndFailsOnce) {
  // The callbacks go to the fixture's entity; the moving one is a plain entity that goes away mid-move.
  test_fakes::entity_ref moving = test_fakes::make_entity();
  moving->create_rootmover(pose(about_y(0.f), {5.f, 0.f, 0.f}), 1000, vs_move_params::linear, ended(), failed());
  ASSERT_NE(moving->root_mover, nullptr);
  moving = nullptr;
  EXPECT_EQ(m_entity->failed, 1);
  EXPECT_EQ(m_entity->ended, 0);
}

TEST_F(RootMoverTest, ZeroDurationFinishesAtOnce) {
  start_move(pose(about_y(0.5f), {3.f, 0.f, 0.f}), 0);
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  ASSERT_TRUE(step(out, finished, cb));  // the same game time as the start
  EXPECT_EQ(finished, 1);
  EXPECT_FLOAT_EQ(out.row[3].x, 3.f);
  EXPECT_TRUE(std::isfinite(out.row[0].x));
  m_entity->delete_rootmover();
  EXPECT_EQ(m_entity->failed, 0);
}

TEST_F(RootMoverTest, UnlinkedCallbacksAreForgotten) {
  u_object_root_mover* mover = start_move(pose(about_y(0.f), {5.f, 0.f, 0.f}), 1000);
  mover->vs_unlink(ended(), failed());
  EXPECT_TRUE(mover->on_end.empty());
  m_entity->delete_rootmover();
  EXPECT_EQ(m_entity->failed, 0);
}

// ---- root motion and per-update movement ----

TEST_F(RootMoverTest, RootMotionAppliesTheAccumulatedMoveToTheBaseFrame) {
  m_entity->transform = pose(about_y(std::numbers::pi_v<float> / 2), {1.f, 0.f, 0.f});
  m_entity->root_mover = new u_object_root_mover(owner(), u_object_root_mover::rm_root, false);
  ASSERT_EQ(m_control.rmove_calls, std::vector<bool>{true});
  m_control.root_translation = {0.f, 0.f, 2.f, 0.f};  // two forward in the base frame: +x in the world
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  m_entity->root_mover->pre_update();
  ASSERT_TRUE(step(out, finished, cb));
  EXPECT_NEAR(out.row[3].x, 3.f, 1e-5f);
  EXPECT_NEAR(out.row[3].z, 0.f, 1e-5f);
  EXPECT_EQ(m_skeleton.reasons, std::vector<std::string>{"rmove_update"});
  m_entity->delete_rootmover();
  EXPECT_EQ(m_control.rmove_calls, (std::vector<bool>{true, false}));
}

TEST_F(RootMoverTest, PositionAndRotationMoveOncePerGameTime) {
  m_entity->root_mover = new u_object_root_mover(owner(), u_object_root_mover::rm_posrot, false);
  m_control.step_key.translation = {0.5f, 0.f, 0.f, 0.f};
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  ASSERT_TRUE(step(out, finished, cb));
  EXPECT_FLOAT_EQ(out.row[3].x, 0.5f);
  m_entity->transform = out;
  EXPECT_FALSE(step(out, finished, cb));  // same game time: nothing
  EXPECT_FLOAT_EQ(out.row[3].x, 0.5f);
  EXPECT_EQ(m_control.movement_calls, 1);
  engine.timing.game_time_ms += 1;
  ASSERT_TRUE(step(out, finished, cb));
  EXPECT_FLOAT_EQ(out.row[3].x, 1.f);
}

struct velocity_case {
  const char* name;
  int64_t step_us;
  float expected_x;  // of a 0.5 move
  bool measured;
};

const velocity_case velocity_cases[] = {
    {"TwentyMilliseconds", 20000, 25.f, true},
    {"OneMicrosecond", 1, 500000.f, true},
    {"ZeroStepMeasuresNothing", 0, 0.f, false},
};

class RootMoverVelocityTest : public RootMoverTest, public ::testing::WithParamInterface<velocity_case> {};

TEST_P(RootMoverVelocityTest, VelocityIsTheMoveOverTheStep) {
  const velocity_case& c = GetParam();
  m_entity->root_mover = new u_object_root_mover(owner(), u_object_root_mover::rm_posrot, false);
  m_control.step_key.translation = {0.5f, 0.f, 0.f, 0.f};
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  EXPECT_EQ(step(out, finished, cb, time_span{c.step_us}), c.measured);
  EXPECT_FLOAT_EQ(m_entity->root_mover->velocity.x, c.expected_x);
  EXPECT_FLOAT_EQ(m_entity->lin_vel().x, c.expected_x);
}

INSTANTIATE_TEST_SUITE_P(Steps, RootMoverVelocityTest, ::testing::ValuesIn(velocity_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- projection ----

struct projection_case {
  const char* name;
  _vec3<float> eye;
  _vec3<float> look;
  _vec3<float> from, to;
  bool moves;
  float x;  // expected position on x when it moves
};

const projection_case projection_cases[] = {
    {"LooksAtTheMiddle", {0.f, 0.f, -5.f}, {0.f, 0.f, 1.f}, {-5.f, 0.f, 0.f}, {5.f, 0.f, 0.f}, true, 0.f},
    {"LooksAtAQuarter", {-2.5f, 7.f, -5.f}, {0.f, 0.f, 2.f}, {-5.f, 0.f, 0.f}, {5.f, 0.f, 0.f}, true, -2.5f},
    {"PastTheEndClamps", {9.f, 0.f, -5.f}, {0.f, 0.f, 1.f}, {-5.f, 0.f, 0.f}, {5.f, 0.f, 0.f}, true, 5.f},
    {"ParallelToTheView", {0.f, 0.f, -5.f}, {0.f, 0.f, 1.f}, {0.f, 0.f, 0.f}, {0.f, 0.f, 10.f}, false, 0.f},
    // Behind the camera the crossing parameter t is mirrored to 2 - t before the clamp.
    {"BehindMirrored", {10.f, 0.f, 5.f}, {0.f, 0.f, 1.f}, {-5.f, 0.f, 0.f}, {5.f, 0.f, 0.f}, true, 0.f},
    {"BehindClamped", {2.f, 0.f, 5.f}, {0.f, 0.f, 1.f}, {-5.f, 0.f, 0.f}, {5.f, 0.f, 0.f}, true, 5.f},
};

class RootMoverProjectionTest : public RootMoverTest, public ::testing::WithParamInterface<projection_case> {};

TEST_P(RootMoverProjectionTest, SlidesToWhereTheCameraLooks) {
  const projection_case& c = GetParam();
  engine.camera.position = {c.eye.x, c.eye.y, c.eye.z, 1.f};
  engine.camera.direction = {c.look.x, c.look.y, c.look.z, 0.f};
  m_entity->transform = pose(about_y(0.3f), {7.f, 7.f, 7.f});
  m_entity->create_project_rootmover(pose(about_y(0.f), c.from), pose(about_y(0.f), c.to));
  ASSERT_NE(m_entity->root_mover, nullptr);
  EXPECT_EQ(m_entity->root_mover->mode, u_object_root_mover::rm_project);
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  EXPECT_EQ(step(out, finished, cb), c.moves);
  if (c.moves) {
    EXPECT_NEAR(out.row[3].x, c.x, 1e-5f);
    EXPECT_NEAR(out.row[3].z, 0.f, 1e-5f);
  } else {
    EXPECT_FLOAT_EQ(out.row[3].x, 7.f);
  }
  EXPECT_FLOAT_EQ(out.row[0].x, m_entity->transform.row[0].x);  // rows stay as given
}

INSTANTIATE_TEST_SUITE_P(Cases, RootMoverProjectionTest, ::testing::ValuesIn(projection_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- saves ----

TEST_F(RootMoverTest, SavedRunningMoveResumesWithTheSameTimeLeftAndCallbacks) {
  start_move(pose(about_y(1.f), {10.f, 0.f, 0.f}), 1000, vs_move_params::linear);
  engine.timing.game_time_ms = t0 + 300;
  const bytes image = saved(*m_entity->root_mover);
  m_entity->root_mover->vs_unlink(ended(), failed());  // the old mover goes without a word
  m_entity->delete_rootmover();

  engine.timing.game_time_ms = 9000000;  // another session's clock
  ASSERT_TRUE(load(image));
  u_object_root_mover* mover = m_entity->root_mover;
  ASSERT_NE(mover, nullptr);
  EXPECT_EQ(mover->mode, u_object_root_mover::rm_interp);
  EXPECT_EQ(engine.timing.game_time_ms - mover->start, 300u);
  EXPECT_EQ(mover->duration, 1000u);
  EXPECT_TRUE(mover->on_end == ended());
  EXPECT_TRUE(mover->on_failed == failed());

  _matrix<float> out;
  int finished;
  serializable_callback cb;
  engine.timing.game_time_ms += 200;  // half way
  ASSERT_TRUE(step(out, finished, cb));
  EXPECT_NEAR(out.row[3].x, 5.f, 1e-4f);
  engine.timing.game_time_ms += 500;
  ASSERT_TRUE(step(out, finished, cb));
  EXPECT_EQ(finished, 1);
  m_entity->delete_rootmover();
  cb();
  EXPECT_EQ(m_entity->ended, 1);
  EXPECT_EQ(m_entity->failed, 0);
}

TEST_F(RootMoverTest, SavedRunningMoveLoadedAndDroppedFailsOnce) {
  start_move(pose(about_y(0.f), {10.f, 0.f, 0.f}), 1000);
  const bytes image = saved(*m_entity->root_mover);
  m_entity->root_mover->vs_unlink(ended(), failed());
  m_entity->delete_rootmover();
  ASSERT_TRUE(load(image));
  m_entity->delete_rootmover();
  EXPECT_EQ(m_entity->failed, 1);
}

TEST_F(RootMoverTest, SavedBaseFrameComesBack) {
  m_entity->transform = pose(about_y(0.7f), {1.f, 2.f, 3.f});
  m_entity->root_mover = new u_object_root_mover(owner(), u_object_root_mover::rm_posrot, true);
  m_entity->root_mover->last_update = t0 - 5;
  const _matrix<float> base = m_entity->root_mover->base;
  const bytes image = saved(*m_entity->root_mover);
  m_entity->delete_rootmover();
  ASSERT_TRUE(load(image));
  const u_object_root_mover& mover = *m_entity->root_mover;
  EXPECT_EQ(mover.mode, u_object_root_mover::rm_posrot);
  EXPECT_EQ(mover.flags & 3, 3);
  EXPECT_EQ(mover.last_update, t0 - 5);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(mover.base.row[i].x, base.row[i].x);
    EXPECT_FLOAT_EQ(mover.base.row[i].z, base.row[i].z);
    EXPECT_FLOAT_EQ(mover.base.row[i].w, i == 3 ? 1.f : 0.f);
  }
}

// Damaged saved states: the mover is dropped with a log line and the entity keeps its transform.
struct damaged_case {
  const char* name;
  uint8_t mode;              // the mode the image is written in
  int field;                 // 0 a mode outside 0-3, 1 pos_last NaN, 2 the bind frame NaN, 3 a rotation Inf
  const char* log_part;
};

const damaged_case damaged_cases[] = {
    {"ModeOutsideTheFour", 1, 0, "not one of 0-3"},
    {"NonFiniteLastPosition", 1, 1, "not finite"},
    {"NonFiniteBindFrame", 0, 2, "not finite"},
    {"NonFiniteInterpolationRotation", 2, 3, "not finite"},
};

class RootMoverDamagedTest : public RootMoverTest, public ::testing::WithParamInterface<damaged_case> {};

TEST_P(RootMoverDamagedTest, DropsTheMoverAndKeepsTheTransform) {
  const damaged_case& c = GetParam();
  m_entity->transform = pose(about_y(0.4f), {4.f, 5.f, 6.f});
  const _matrix<float> before = m_entity->transform;
  u_object_root_mover mover(owner(), static_cast<u_object_root_mover::rm_mode>(c.mode), false);
  if (c.mode == 2) mover.init_interp(pose(about_y(1.f), {0.f, 0.f, 0.f}), 1000, vs_move_params::linear, {}, {});
  const float nan = std::nanf("");
  switch (c.field) {
    case 0:
      mover.mode = static_cast<u_object_root_mover::rm_mode>(7);
      break;
    case 1:
      mover.pos_last.y = nan;
      break;
    case 2:
      mover.base.row[3].x = nan;
      break;
    default:
      mover.target_rot.w = INFINITY;
      break;
  }
  const bytes image = saved(mover);
  mover.mode = u_object_root_mover::rm_posrot;  // the stack mover goes quietly
  log_capture log;
  EXPECT_FALSE(load(image));
  EXPECT_EQ(m_entity->root_mover, nullptr);
  EXPECT_EQ(std::memcmp(&m_entity->transform, &before, sizeof(before)), 0);
  EXPECT_FALSE(log.matching(c.log_part).empty());
}

INSTANTIATE_TEST_SUITE_P(Images, RootMoverDamagedTest, ::testing::ValuesIn(damaged_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RootMoverTest, SavedZeroDurationFinishesAtTheFirstUpdate) {
  u_object_root_mover* mover = start_move(pose(about_y(0.f), {8.f, 0.f, 0.f}), 1000);
  mover->duration = 0;  // as a script or a hand-edited save may give it
  const bytes image = saved(*mover);
  mover->vs_unlink(ended(), failed());
  m_entity->delete_rootmover();
  engine.timing.game_time_ms += 50;
  ASSERT_TRUE(load(image));
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  ASSERT_TRUE(step(out, finished, cb));
  EXPECT_EQ(finished, 1);
  EXPECT_FLOAT_EQ(out.row[3].x, 8.f);
}

TEST_F(RootMoverTest, LoadedLastUpdateHoldsBackTheInterpolationForThatGameTime) {
  u_object_root_mover* mover = start_move(pose(about_y(0.f), {8.f, 0.f, 0.f}), 1000);
  mover->last_update = t0 + 100;
  engine.timing.game_time_ms = t0 + 100;
  _matrix<float> out;
  int finished;
  serializable_callback cb;
  EXPECT_FALSE(step(out, finished, cb));
}

struct time_case {
  const char* name;
  uint32_t time;
  uint32_t stored;
};

const time_case time_cases[] = {
    {"None", 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"Zero", 0, 0xFFFFFFFEu},
    {"Past", t0 - 250, 250},
    {"Now", t0, 0},
};

class SaveTimeTest : public RootMoverTest, public ::testing::WithParamInterface<time_case> {};

TEST_P(SaveTimeTest, StoresTheTimeRelativeToNowAndReadsItBack) {
  const time_case& c = GetParam();
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    save_time(*a, "t", c.time);
  }
  const bytes image = archive_test::storage_bytes(*storage);
  {
    u_archive_ptr a = create_u_archive_stream(nullptr, vfs::reader_base(image.data(), uint32_t(image.size())));
    uint32_t raw = 0;
    a->r_u32(0, "t", raw);
    EXPECT_EQ(raw, c.stored);
  }
  engine.timing.game_time_ms = t0 + 1000;
  u_archive_ptr a = create_u_archive_stream(nullptr, vfs::reader_base(image.data(), uint32_t(image.size())));
  const uint32_t back = load_time(*a, "t");
  EXPECT_EQ(back, (c.time == 0xFFFFFFFFu || c.time == 0) ? c.time : c.time + 1000);
}

INSTANTIATE_TEST_SUITE_P(Times, SaveTimeTest, ::testing::ValuesIn(time_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the ideal-move step ----

uskeleton::move_ideal follow_record(float progress) {
  uskeleton::move_ideal ideal;
  ideal.flags = uskeleton::move_ideal::f_pos_target | uskeleton::move_ideal::f_rot_target |
                uskeleton::move_ideal::f_has_cur | uskeleton::move_ideal::f_has_from;
  ideal.pos_target = {5.f, 0.f, 0.f};
  ideal.progress = progress;
  ideal.pos_jump = ideal.rot_jump = 0.3f;
  ideal.pos_land = ideal.rot_land = 0.6f;
  return ideal;
}

TEST_F(RootMoverTest, IdealMoveOutsideTheWindowLeavesTheTransform) {
  for (float progress : {0.1f, 0.298f, 0.602f, 0.9f}) {
    uskeleton::move_ideal ideal = follow_record(progress);
    _matrix<float> xform = pose(about_y(0.2f), {1.f, 2.f, 3.f});
    const _matrix<float> before = xform;
    ideal_move::process_ideal<scripted_control>(xform, {}, {0.f, 0.f, 0.f, 1.f}, ideal, 0, owner(), nullptr);
    EXPECT_EQ(std::memcmp(&xform, &before, sizeof(xform)), 0) << "progress " << progress;
  }
}

TEST_F(RootMoverTest, IdealMoveAtTheLandingReachesTheTarget) {
  uskeleton::move_ideal ideal = follow_record(0.6f);
  _matrix<float> xform = pose(about_y(0.2f), {1.f, 2.f, 3.f});
  ideal_move::process_ideal<scripted_control>(xform, {}, {0.f, 0.f, 0.f, 1.f}, ideal, 0, owner(), nullptr);
  EXPECT_NEAR(xform.row[3].x, 5.f, 1e-5f);
  EXPECT_NEAR(xform.row[3].z, 0.f, 1e-5f);
  EXPECT_NEAR(xform.row[0].x, 1.f, 1e-5f);  // the target's rotation (identity)
}

// ---- quaternions ----

TEST(QuatTest, MatrixRoundTripTakesEveryBranch) {
  const _quat<float> cases[] = {
      {0.f, 0.f, 0.f, 1.f},                      // trace branch
      {1.f, 0.f, 0.f, 0.f},                      // half turns: the diagonal branches
      {0.f, 1.f, 0.f, 0.f},
      {0.f, 0.f, 1.f, 0.f},
      qmath::normalized({0.6f, 0.7f, 0.1f, 0.05f}),
      qmath::normalized({-0.3f, 0.2f, 0.9f, 0.1f}),
  };
  for (const _quat<float>& q : cases) {
    _matrix<float> m = m4f_identity;
    qmath::to_rows(q, m);
    const _quat<float> back = qmath::rotation_of(m);
    EXPECT_NEAR(std::fabs(qmath::dot(back, q)), 1.f, 1e-5f);
    // Rows are the images of the axes, and products compose like the rows.
    const _vec3<float> x = qmath::rotate(q, {1.f, 0.f, 0.f});
    EXPECT_NEAR(m.row[0].x, x.x, 1e-5f);
    EXPECT_NEAR(m.row[0].y, x.y, 1e-5f);
    EXPECT_NEAR(m.row[0].z, x.z, 1e-5f);
  }
  const _quat<float> a = about_y(0.4f), b = qmath::normalized({0.3f, 0.f, 0.f, 1.f});
  _matrix<float> ma = m4f_identity, mb = m4f_identity, mab = m4f_identity, product;
  qmath::to_rows(a, ma);
  qmath::to_rows(b, mb);
  qmath::to_rows(qmath::mul(a, b), mab);
  xform::multiply(product, mb, ma);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(product.row[i].y, mab.row[i].y, 1e-5f);
}

TEST(QuatTest, ScaledMatrixGivesItsRotation) {
  _matrix<float> m = m4f_identity;
  const _quat<float> q = about_y(2.5f);
  qmath::to_rows(q, m);
  for (int i = 0; i < 3; ++i) xform::set_xyz(m.row[i], xform::mul(xform::xyz(m.row[i]), 3.f));
  EXPECT_NEAR(std::fabs(qmath::dot(qmath::rotation_of(m), q)), 1.f, 1e-5f);
}

TEST(QuatTest, FractionOfATurn) {
  const _quat<float> half = qmath::fraction(about_y(1.f), 0.5f);
  EXPECT_NEAR(qmath::yaw(half), 0.5f, 1e-3f);
  EXPECT_NEAR(qmath::yaw(qmath::fraction(about_y(1.f), 1.f)), 1.f, 1e-3f);
}

}  // namespace
