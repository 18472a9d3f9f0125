// Deferred joint creation: the outcome table of one request in a serial phase (readiness of either end, the world
// anchor, inactive sources, the attempt bounds, refusals and failures), the replacement rule of re-registration, the
// one-time offset conversion and the game's default preparation of a request.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "support/entity_fakes.h"
#include "support/log_capture.h"
#include "uCore/math/xform.h"
#include "uGame/interface/joint.h"
#include "uPhysics/interface/physics_joint.h"
#include "uPhysics/interface/physics_shell.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;

constexpr uint32_t k_frame = 100;

class fake_shell final : public cphysics_shell {
 public:
  gtl::weak_ptr<uobject> owner_get() const override { return owner; }
  gtl::weak_ptr<uobject> owner;
};

// An entity with a physics shell of its own.
class shell_entity : public uobject {
 public:
  cphysics_shell* slow_physics_shell() const override { return const_cast<fake_shell*>(&shell); }
  fake_shell shell;
};

// A physics joint whose answers the test scripts; it records what it was asked with.
class fake_physics_joint final : public cphysics_joint {
 public:
  struct call_rec {
    cphysics_shell* source_shell;
    uint16_t source_bone;
    cphysics_shell* destination_shell;
    uint16_t destination_bone;
    const joint_desc* desc;
    _matrix<float> offset;
    uobject* source;
    uobject* destination;
  };

  int should_be_created(cphysics_shell* source_shell, uint16_t source_bone, cphysics_shell* destination_shell,
                        uint16_t destination_bone, const gtl::intrusive_ptr<joint_desc>& desc,
                        const _matrix<float>& offset, const gtl::weak_ptr<uobject>& source,
                        const gtl::weak_ptr<uobject>& destination) override {
    should_calls.push_back({source_shell, source_bone, destination_shell, destination_bone, desc.get(), offset,
                            source.get(), destination.get()});
    return should_answer;
  }
  int create(cphysics_shell* source_shell, uint16_t source_bone, cphysics_shell* destination_shell,
             uint16_t destination_bone, const gtl::intrusive_ptr<joint_desc>& desc, const _matrix<float>& offset,
             const gtl::weak_ptr<uobject>& source, const gtl::weak_ptr<uobject>& destination) override {
    create_calls.push_back({source_shell, source_bone, destination_shell, destination_bone, desc.get(), offset,
                            source.get(), destination.get()});
    return create_answer;
  }

  int should_answer = 1;
  int create_answer = 1;
  std::vector<call_rec> should_calls;
  std::vector<call_rec> create_calls;
};

// The game's joint entity as the registry sees it: it holds a physics joint or not, keeps the converted offset and
// counts the failures it is told of.
class fake_joint final : public ijoint {
 public:
  cphysics_joint* iph_joint() const override { return physics; }
  void offset(const _matrix<float>& converted) override {
    offsets.push_back(converted);
    stored_offset = converted;
    converted_flag = 1;
  }
  void on_destroyed() override { ++destroyed; }

  cphysics_joint* physics = nullptr;
  std::vector<_matrix<float>> offsets;
  _matrix<float> stored_offset = m4f_identity;
  int converted_flag = 0;
  int destroyed = 0;
};

class desc final : public joint_desc {};

// A game whose preparation of joint requests the test scripts (0 rejects the request), after the engine's default.
class joint_game final : public null_game {
 public:
  int prepare_physic_link(cphysics_shell*& source_shell, const str_shared& source_bone, uint16_t& source_bone_index,
                          gtl::weak_ptr<uobject>& source, cphysics_shell*& destination_shell,
                          const str_shared& destination_bone, uint16_t& destination_bone_index,
                          gtl::weak_ptr<uobject>& destination, const char* message) override {
    ++prepares;
    messages.push_back(message ? message : "");
    if (!answer) return 0;
    source_bone_index = source_bone_answer;
    destination_bone_index = destination_bone_answer;
    (void)source_shell, (void)destination_shell, (void)source, (void)destination, (void)source_bone,
        (void)destination_bone;
    return 1;
  }

  int answer = 1;
  uint16_t source_bone_answer = 0xFFFF;
  uint16_t destination_bone_answer = 0xFFFF;
  int prepares = 0;
  std::vector<std::string> messages;
};

bool near(const _matrix<float>& a, const _matrix<float>& b) {
  const float* x = &a.row[0].x;
  const float* y = &b.row[0].x;
  for (int i = 0; i < 16; ++i)
    if (std::fabs(x[i] - y[i]) > 1e-4f) return false;
  return true;
}

_matrix<float> translation(float x, float y, float z) {
  _matrix<float> m = m4f_identity;
  m.row[3] = {x, y, z, 1.f};
  return m;
}

// A registry and a game of their own as `g_entities` and `g_game`, the engine's frame at 100.
class JointCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_entities_ = g_entities;
    saved_game_ = g_game;
    saved_frame_ = engine.frame_number.load();
    registry_ = std::make_unique<entities_server>();
    g_entities = registry_.get();
    g_game = &game_;
    engine.frame_number.store(k_frame);
    engine.scheduler.once_list.clear();
    physics_.should_answer = 1;
    joint_->physics = &physics_;
  }
  void TearDown() override {
    engine.scheduler.once_list.clear();
    engine.frame_number.store(saved_frame_);
    g_game = saved_game_;
    g_entities = saved_entities_;
    registry_.reset();
  }

  entity_ref spawn(uint16_t id, int32_t stamp) {
    entity_ref e(new uobject_t<shell_entity, 1, 0u>());
    registry_->e_register(e, id);
    e->scheduler_stamp = stamp;
    static_cast<shell_entity*>(e.get())->shell.owner = gtl::weak_ptr<uobject>(e.get());
    return e;
  }
  static cphysics_shell* shell_of(const entity_ref& e) { return e->slow_physics_shell(); }

  void queue(const uobject_link& source, const uobject_link& destination, unsigned attempts, int converted = 0,
             const _matrix<float>& offset = m4f_identity, const str_shared& destination_bone = str_shared()) {
    registry_->register_joint_create_silent(joint_, desc_, source, str_shared(), destination, destination_bone,
                                            offset, converted, attempts);
  }

  // What the serial phase does with the joint queue: take it whole, then perform every request in order.
  void run_phase() {
    u_vector32<entities_core::joint_create_info> taken;
    {
      threading::scoped_lock<threading::mutex> guard(registry_->joint_create_lock);
      taken.swap(registry_->joint_creations);
    }
    registry_->serial_pending.store(0);
    for (entities_core::joint_create_info& request : taken) registry_->create_joint(request);
  }

  bool update_queued(const entity_ref& e) const {
    for (const auto& w : engine.scheduler.once_list)
      if (w.get() == e.get()) return true;
    return false;
  }

  std::unique_ptr<entities_server> registry_;
  joint_game game_;
  fake_physics_joint physics_;
  gtl::intrusive_ptr<fake_joint> joint_{new fake_joint()};
  gtl::intrusive_ptr<joint_desc> desc_{new desc()};

 private:
  entities_core* saved_entities_ = nullptr;
  igame* saved_game_ = nullptr;
  uint32_t saved_frame_ = 0;
};

// ---- one request in one serial phase ----

enum class source_kind {
  world,           // id 0xFFFF
  live,            // a root entity, never updated
  inactive,        // a live entity with the inactive bit
  hung_waiting,    // hung on a live parent's bone, never updated
  hung_ready,      // hung on a live parent's bone, updated this frame
  unknown_id,      // an id nobody holds: the link's flag byte becomes 0
  dead_reference,  // a link that held an entity which is gone: the flag byte stays set
};

enum class outcome { created, requeued, dropped, failed };

struct joint_case {
  const char* name;
  source_kind source;
  int32_t destination_stamp;  // k_frame: ready; -1 never updated; k_frame + 1 not yet
  bool holds_physics_joint;
  int game_answer;
  int should_answer;
  int create_answer;
  unsigned attempts;
  outcome expected;
  unsigned expected_attempts;  // of the re-queued request
  bool expected_pending;       // the serial-pending flag after the phase
  bool expected_asked;         // should_be_created was asked
};

constexpr int32_t k_ready = int32_t(k_frame);
constexpr int32_t k_never = -1;
constexpr int32_t k_later = int32_t(k_frame + 1);

const joint_case k_cases[] = {
    // name, source, destination stamp, physics joint, game, should_be_created, create, attempts, outcome, attempts
    // after, serial-pending flag, physics asked
    {"world_anchor_does_not_wait", source_kind::world, k_ready, true, 1, 1, 1, 0, outcome::created, 0, false, true},
    {"live_root_source_is_ready", source_kind::live, k_ready, true, 1, 1, 1, 0, outcome::created, 0, false, true},
    {"hung_source_updated_is_ready", source_kind::hung_ready, k_ready, true, 1, 1, 1, 0, outcome::created, 0, false,
     true},
    {"hung_source_never_updated_waits", source_kind::hung_waiting, k_ready, true, 1, 1, 1, 7, outcome::requeued, 8,
     true, false},
    {"inactive_source_requeued_uncounted", source_kind::inactive, k_ready, true, 1, 1, 1, 5, outcome::requeued, 5,
     false, false},
    {"destination_never_updated_counted", source_kind::world, k_never, true, 1, 1, 1, 0, outcome::requeued, 1, true,
     false},
    {"destination_stamp_ahead_of_frame_waits", source_kind::world, k_later, true, 1, 1, 1, 0, outcome::requeued, 1,
     true, false},
    {"attempt_399_still_asks_for_a_phase", source_kind::world, k_never, true, 1, 1, 1, 398, outcome::requeued, 399,
     true, false},
    {"attempt_400_requeued_silently", source_kind::world, k_never, true, 1, 1, 1, 399, outcome::requeued, 400, false,
     false},
    {"empty_source_kept_at_400_attempts", source_kind::world, k_never, true, 1, 1, 1, 400, outcome::requeued, 401,
     false, false},
    {"empty_source_dropped_past_400_attempts", source_kind::world, k_never, true, 1, 1, 1, 401, outcome::dropped, 0,
     false, false},
    {"unknown_source_id_waits", source_kind::unknown_id, k_ready, true, 1, 1, 1, 3, outcome::requeued, 4, true,
     false},
    {"unknown_source_id_dropped_past_400_attempts", source_kind::unknown_id, k_ready, true, 1, 1, 1, 401,
     outcome::dropped, 0, false, false},
    {"dead_source_reference_keeps_waiting", source_kind::dead_reference, k_ready, true, 1, 1, 1, 401,
     outcome::requeued, 402, false, false},
    {"not_ready_without_physics_joint_ends", source_kind::world, k_never, false, 1, 1, 1, 0, outcome::dropped, 0,
     false, false},
    {"ready_without_physics_joint_ends", source_kind::world, k_ready, false, 1, 1, 1, 0, outcome::dropped, 0, false,
     false},
    {"rejected_by_game_dropped", source_kind::live, k_ready, true, 0, 1, 1, 0, outcome::dropped, 0, false, false},
    {"refused_by_physics_requeued_counted", source_kind::live, k_ready, true, 1, 0, 1, 10, outcome::requeued, 11,
     true, true},
    {"refused_at_400_requeued_silently", source_kind::live, k_ready, true, 1, 0, 1, 399, outcome::requeued, 400, false,
     true},
    {"failed_create_calls_on_destroyed", source_kind::live, k_ready, true, 1, 1, 0, 0, outcome::failed, 0, false,
     true},
};

// Failure messages name the case, not the bytes of its record.
void PrintTo(const joint_case& c, std::ostream* os) { *os << c.name; }

class JointCaseTest : public JointCreateTest, public ::testing::WithParamInterface<joint_case> {};

TEST_P(JointCaseTest, OneSerialPhase) {
  const joint_case& c = GetParam();
  const entity_ref destination = spawn(600, c.destination_stamp);
  entity_ref source, parent;
  uobject_link source_link;
  switch (c.source) {
    case source_kind::world:
      break;
    case source_kind::live:
      source = spawn(601, k_never);
      break;
    case source_kind::inactive:
      source = spawn(601, k_ready);
      source->props_set(uobject::props_inactive, true);
      break;
    case source_kind::hung_waiting:
    case source_kind::hung_ready:
      parent = spawn(602, k_ready);
      source = spawn(601, c.source == source_kind::hung_ready ? k_ready : k_never);
      source->parent_ref = gtl::weak_ptr<uobject>(parent.get());
      source->attach_index = 3;
      break;
    case source_kind::unknown_id:
      source_link = uobject_link(uint16_t(777));
      break;
    case source_kind::dead_reference: {
      entity_ref gone(new uobject_t<shell_entity, 1, 0u>());
      registry_->e_register(gone, 603);
      source_link = uobject_link(gone.get());
      registry_->e_unregister(gtl::weak_ptr<uobject>(gone.get()), 1);
      break;
    }
  }
  if (source) source_link = uobject_link(source.get());
  if (!c.holds_physics_joint) joint_->physics = nullptr;
  game_.answer = c.game_answer;
  physics_.should_answer = c.should_answer;
  physics_.create_answer = c.create_answer;

  queue(source_link, uobject_link(destination.get()), c.attempts);
  run_phase();

  const auto& queued = registry_->joint_creations;
  EXPECT_EQ(queued.size(), c.expected == outcome::requeued ? 1u : 0u);
  if (c.expected == outcome::requeued && queued.size() == 1) {
    EXPECT_EQ(queued[0].attempts, c.expected_attempts);
    EXPECT_EQ(queued[0].joint.get(), joint_.get());
    EXPECT_EQ(queued[0].destination.id(), 600);
  }
  EXPECT_EQ(registry_->serial_pending.load() != 0, c.expected_pending);
  EXPECT_EQ(!physics_.should_calls.empty(), c.expected_asked);
  EXPECT_EQ(physics_.create_calls.size(), c.expected == outcome::created || c.expected == outcome::failed ? 1u : 0u);
  EXPECT_EQ(joint_->destroyed, c.expected == outcome::failed ? 1 : 0);
  if (c.source == source_kind::inactive) {
    EXPECT_EQ(game_.prepares, 0);
  }
  if (c.game_answer == 0) {
    ASSERT_EQ(game_.messages.size(), 1u);
    EXPECT_EQ(game_.messages[0], "!Physical Joint: Input parameters are invalid! Check [%s]");
  }
  // A refusal asks the scheduler for one more update of both ends.
  const bool refused = c.expected_asked && c.should_answer == 0;
  EXPECT_EQ(update_queued(destination), refused);
  if (source) {
    EXPECT_EQ(update_queued(source), refused);
  }
  if (!physics_.create_calls.empty()) {
    const fake_physics_joint::call_rec& call = physics_.create_calls[0];
    EXPECT_EQ(call.destination, destination.get());
    EXPECT_EQ(call.destination_shell, shell_of(destination));
    EXPECT_EQ(call.source, source.get());
    EXPECT_EQ(call.source_shell, source ? shell_of(source) : nullptr);
    EXPECT_EQ(call.desc, desc_.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, JointCaseTest, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<joint_case>& info) { return std::string(info.param.name); });

// ---- registration ----

TEST_F(JointCreateTest, ReRegisteringAJointWithPhysicsReplacesTheRequestForTheSameDestinationAndBone) {
  const entity_ref a = spawn(600, k_ready), b = spawn(601, k_ready);
  const str_shared hand("hand"), foot("foot");
  gtl::intrusive_ptr<fake_joint> other(new fake_joint());
  other->physics = &physics_;
  registry_->register_joint_create_silent(other, desc_, uobject_link(), str_shared(), uobject_link(a.get()), hand,
                                          translation(1, 0, 0), 0, 7);
  registry_->register_joint_create_silent(other, desc_, uobject_link(), str_shared(), uobject_link(a.get()), foot,
                                          m4f_identity, 0, 0);
  registry_->register_joint_create_silent(other, desc_, uobject_link(), str_shared(), uobject_link(b.get()), hand,
                                          m4f_identity, 0, 0);
  EXPECT_EQ(registry_->serial_pending.load(), 0);  // the silent form asks for no phase

  registry_->register_joint_create(joint_, desc_, uobject_link(), str_shared(), uobject_link(a.get()), hand,
                                   translation(2, 0, 0), 1, 0);
  EXPECT_EQ(registry_->serial_pending.load(), 1);
  const auto& queued = registry_->joint_creations;
  ASSERT_EQ(queued.size(), 3u);
  // The replaced request's place is taken by the last one; the new request comes last.
  EXPECT_EQ(queued[0].destination.id(), 601);
  EXPECT_EQ(queued[1].destination_bone, foot);
  EXPECT_EQ(queued[2].joint.get(), joint_.get());
  EXPECT_EQ(queued[2].destination_bone, hand);
  EXPECT_EQ(queued[2].offset_converted, 1);
  EXPECT_FLOAT_EQ(queued[2].offset.row[3].x, 2.f);
}

TEST_F(JointCreateTest, AJointWithoutPhysicsIsQueuedBesideTheOldRequest) {
  const entity_ref a = spawn(600, k_ready);
  const str_shared hand("hand");
  joint_->physics = nullptr;
  queue(uobject_link(), uobject_link(a.get()), 0, 0, m4f_identity, hand);
  queue(uobject_link(), uobject_link(a.get()), 0, 0, m4f_identity, hand);
  EXPECT_EQ(registry_->joint_creations.size(), 2u);
}

TEST_F(JointCreateTest, RequestsQueuedAgainInAPhaseWaitForTheNextOne) {
  const entity_ref destination = spawn(600, k_never);
  queue(uobject_link(), uobject_link(destination.get()), 0);
  for (unsigned phase = 1; phase <= 3; ++phase) {
    run_phase();
    ASSERT_EQ(registry_->joint_creations.size(), 1u);
    EXPECT_EQ(registry_->joint_creations[0].attempts, phase);
  }
  destination->scheduler_stamp = k_ready;
  run_phase();
  EXPECT_TRUE(registry_->joint_creations.empty());
  EXPECT_EQ(physics_.create_calls.size(), 1u);
}

// ---- the offset ----

TEST_F(JointCreateTest, OffsetIsConvertedOnceIntoTheDestinationBone) {
  const entity_ref source = spawn(601, k_ready);
  const entity_ref destination = spawn(600, k_ready);
  // The destination is scaled by 2 and stands at (10, 0, 0); its bone 1 sits at (0, 3, 0) in the model.
  destination->transform = m4f_identity;
  for (int i = 0; i < 3; ++i)
    xform::set_xyz(destination->transform.row[i], xform::mul(xform::xyz(m4f_identity.row[i]), 2.f));
  destination->transform.row[3] = {10.f, 0.f, 0.f, 1.f};
  test_fakes::skeleton skeleton;
  skeleton.attp = {m43f_identity, xform::to_43T(translation(0, 3, 0))};
  gtl::intrusive_ptr<test_fakes::model> model(new test_fakes::model());
  model->skel = &skeleton;
  destination->model = model;
  game_.destination_bone_answer = 1;

  const _matrix<float> offset = translation(0, 0, 1);
  queue(uobject_link(source.get()), uobject_link(destination.get()), 0, 0, offset, str_shared("bone1"));
  physics_.create_answer = 0;
  run_phase();

  const _matrix<float> expected = translation(10, 3, 1);  // offset x bone x unit-axis world
  ASSERT_EQ(joint_->offsets.size(), 1u);
  EXPECT_TRUE(near(joint_->offsets[0], expected));
  ASSERT_EQ(physics_.should_calls.size(), 1u);
  EXPECT_TRUE(near(physics_.should_calls[0].offset, offset));  // asked before the conversion
  ASSERT_EQ(physics_.create_calls.size(), 1u);
  EXPECT_TRUE(near(physics_.create_calls[0].offset, expected));
  EXPECT_EQ(physics_.create_calls[0].destination_bone, 1);
  EXPECT_EQ(joint_->destroyed, 1);

  // The joint tries again (as it does when its ends connect) with its own converted offset: no second conversion.
  registry_->register_joint_create(joint_, desc_, uobject_link(source.get()), str_shared(),
                                   uobject_link(destination.get()), str_shared("bone1"), joint_->stored_offset,
                                   joint_->converted_flag, 0);
  physics_.create_answer = 1;
  run_phase();
  EXPECT_EQ(joint_->offsets.size(), 1u);
  ASSERT_EQ(physics_.create_calls.size(), 2u);
  EXPECT_TRUE(near(physics_.create_calls[1].offset, expected));
  destination->model.reset();
}

TEST_F(JointCreateTest, AWorldAnchoredJointKeepsItsOffset) {
  const entity_ref destination = spawn(600, k_ready);
  destination->transform.row[3] = {5.f, 0.f, 0.f, 1.f};
  queue(uobject_link(), uobject_link(destination.get()), 0, 0, translation(0, 1, 0));
  run_phase();
  EXPECT_TRUE(joint_->offsets.empty());
  ASSERT_EQ(physics_.create_calls.size(), 1u);
  EXPECT_TRUE(near(physics_.create_calls[0].offset, translation(0, 1, 0)));
}

TEST_F(JointCreateTest, AGoneDestinationDropsTheRequest) {
  uobject_link destination;
  {
    entity_ref gone(new uobject_t<shell_entity, 1, 0u>());
    registry_->e_register(gone, 600);
    destination = uobject_link(gone.get());
    registry_->e_unregister(gtl::weak_ptr<uobject>(gone.get()), 1);
  }
  queue(uobject_link(), destination, 0);
  run_phase();
  EXPECT_TRUE(registry_->joint_creations.empty());
  EXPECT_EQ(game_.prepares, 0);
  EXPECT_TRUE(physics_.should_calls.empty());
}

// ---- the engine's default preparation ----

TEST_F(JointCreateTest, DefaultPreparationResolvesShellsAndRejectsUnknownBones) {
  const entity_ref source = spawn(601, k_ready);
  const entity_ref destination = spawn(600, k_ready);
  destination->name(str_shared("rope_end"), 0);
  null_game plain;
  cphysics_shell* source_shell = nullptr;
  cphysics_shell* destination_shell = nullptr;
  uint16_t source_bone = 0, destination_bone = 0;
  gtl::weak_ptr<uobject> s(source.get()), d(destination.get());
  const char* message = "!Physical Joint: Input parameters are invalid! Check [%s]";

  EXPECT_EQ(plain.prepare_physic_link(source_shell, str_shared(), source_bone, s, destination_shell, str_shared(),
                                      destination_bone, d, message),
            1);
  EXPECT_EQ(source_shell, shell_of(source));
  EXPECT_EQ(destination_shell, shell_of(destination));
  EXPECT_EQ(source_bone, 0xFFFF);
  EXPECT_EQ(destination_bone, 0xFFFF);

  log_capture log;
  EXPECT_EQ(plain.prepare_physic_link(source_shell, str_shared(), source_bone, s, destination_shell,
                                      str_shared("no_such_bone"), destination_bone, d, message),
            0);
  gtl::weak_ptr<uobject> none;
  EXPECT_EQ(plain.prepare_physic_link(source_shell, str_shared(), source_bone, s, destination_shell, str_shared(),
                                      destination_bone, none, message),
            0);
  const std::vector<std::string> lines = log.matching("!Physical Joint: Input parameters are invalid! Check [");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[rope_end]"), std::string::npos);
  EXPECT_NE(lines[1].find("[]"), std::string::npos);
}

}  // namespace
