// Entity hits, death, use and network state: whether a hit travels to the other players, hits built from script
// actions, the base death and its detach, the use events, the network samples and the physics entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/network/network.h"
#include "dErazud/object/icform.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/standins/network_standin.h"
#include "dErazud/vs/action_hit.h"
#include "null_doubles.h"
#include "support/entity_fakes.h"
#include "support/log_capture.h"
#include "uCore/compression/normal_packing.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/storage.h"
#include "uGame/interface/hit_info.h"
#include "uPhysics/interface/hit_trigger.h"
#include "uPhysics/interface/physics_shell.h"
#include "uPhysics/interface/physics_world.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;
using weak_ref = gtl::weak_ptr<uobject>;

constexpr float k_inf = std::numeric_limits<float>::infinity();
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

std::vector<std::string> g_use_order;  // names of the entities whose use flags were refreshed, in call order

enum class kind_e { plain, npc, breakable, player };

// An entity whose class queries answer as its kind says, which counts the hits it takes and notes its use-flag
// refreshes.
class test_entity : public uobject {
 public:
  explicit test_entity(const char* tag, kind_e kind = kind_e::plain) : kind_(kind) { name(str_shared(tag), 0); }

  int hit(hit_info& h) override {
    ++hits;
    last_hit = h;
    return 1;
  }
  void update_use_flags() override { g_use_order.push_back(name().c_str()); }
  bool is_alive() const override { return alive; }
  uobject* dcast_base_npc() override { return kind_ == kind_e::npc ? this : nullptr; }
  uobject* dcast_uobject_static_breakable() override { return kind_ == kind_e::breakable ? this : nullptr; }
  uobject* dcast_cplayer() override { return kind_ == kind_e::player ? this : nullptr; }
  const uobject* dcast_cplayer() const override { return kind_ == kind_e::player ? this : nullptr; }
  uobject* active_child(int mode, int index) const override { return mode == 0 && index == 0 ? in_hands : nullptr; }
  // A wearer answers for the bone 3 only and notes the bone it was asked about.
  int is_headshot(uint16_t bone) const override {
    if (!wearer) return uobject::is_headshot(bone);
    asked_bone = bone;
    return bone == 3 ? 1 : 0;
  }

  int hits = 0;
  hit_info last_hit;
  bool alive = true;
  bool wearer = false;
  mutable uint16_t asked_bone = 0;
  uobject* in_hands = nullptr;

 private:
  kind_e kind_;
};

entity_ref make(const char* tag, kind_e kind = kind_e::plain) {
  return entity_ref(new uobject_t<test_entity, 1, 0u>(tag, kind));
}
test_entity& as_test(const entity_ref& e) { return static_cast<test_entity&>(*e); }

class level final : public igame_level {
 public:
  void sound_wait() override {}
};

// A registry as `g_entities`, a level as `g_level`, the network flags and the network stand-in's records, all
// restored afterwards.
class HitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_use_order.clear();
    saved_entities_ = g_entities;
    saved_level_ = g_level;
    saved_multiplayer_ = engine.multiplayer.load();
    saved_index_ = net_core::local_player_index.load();
    registry_ = std::make_unique<entities_server>();
    g_entities = registry_.get();
    g_level = &level_;
    standins::net_reset();
  }
  void TearDown() override {
    g_entities = saved_entities_;
    g_level = saved_level_;
    engine.multiplayer.store(saved_multiplayer_);
    net_core::local_player_index.store(saved_index_);
    standins::net_reset();
    registry_.reset();
  }

  void network(bool on, int32_t local_index) {
    engine.multiplayer.store(on ? 1 : 0);
    net_core::local_player_index.store(local_index);
  }

  std::unique_ptr<entities_server> registry_;
  level level_;
  entities_core* saved_entities_ = nullptr;
  igame_level* saved_level_ = nullptr;
  uint8_t saved_multiplayer_ = 0;
  int32_t saved_index_ = 0;
};

// ---- network_hit ----

enum class machine_e { single, host, client };
enum class target_e { plain, own_player, dead_npc, live_npc };
enum class initiator_e { none, plain, other_player, own_player };

struct network_case {
  const char* name;
  machine_e machine;
  int from_network;
  uint16_t flags;
  target_e target;
  initiator_e initiator;
  bool sent;
  uint16_t flags_after;
  float power = 10.f;
  float impulse = 1.f;
  _vec3<float> position{1.f, 2.f, 3.f};
};

const network_case k_network_cases[] = {
    {"single_player", machine_e::single, 0, 0x40, target_e::plain, initiator_e::plain, false, 0x40},
    {"single_player_from_network", machine_e::single, 1, 0, target_e::plain, initiator_e::plain, false, 0},
    {"client_host_only", machine_e::client, 0, 0x40, target_e::plain, initiator_e::plain, false, 0x60},
    {"client_scripted", machine_e::client, 0, 0x04, target_e::plain, initiator_e::plain, false, 0x24},
    {"host_host_only", machine_e::host, 0, 0x40, target_e::plain, initiator_e::none, true, 0x40},
    {"host_scripted", machine_e::host, 0, 0x04, target_e::plain, initiator_e::other_player, true, 0x04},
    {"never_sent", machine_e::host, 0, 0x08, target_e::plain, initiator_e::plain, false, 0x08},
    {"dead_npc_target", machine_e::host, 0, 0, target_e::dead_npc, initiator_e::plain, false, 0},
    {"live_npc_target", machine_e::host, 0, 0, target_e::live_npc, initiator_e::plain, true, 0},
    {"no_initiator", machine_e::host, 0, 0, target_e::plain, initiator_e::none, false, 0x20},
    {"non_player_initiator", machine_e::host, 0, 0, target_e::plain, initiator_e::plain, true, 0},
    {"non_player_initiator_on_client", machine_e::client, 0, 0, target_e::plain, initiator_e::plain, true, 0},
    {"other_player_initiator", machine_e::host, 0, 0, target_e::plain, initiator_e::other_player, false, 0x20},
    {"own_player_initiator", machine_e::client, 0, 0, target_e::plain, initiator_e::own_player, true, 0},
    {"local_player_target", machine_e::client, 0, 0x200, target_e::own_player, initiator_e::none, true, 0x200},
    {"local_player_flag_other_target", machine_e::host, 0, 0x200, target_e::plain, initiator_e::none, false, 0x220},
    {"from_network_on_host", machine_e::host, 1, 0, target_e::plain, initiator_e::none, true, 0},
    {"from_network_marked", machine_e::host, 1, 0x10, target_e::plain, initiator_e::plain, false, 0x10},
    {"from_network_on_client", machine_e::client, 1, 0, target_e::plain, initiator_e::plain, false, 0},
    {"from_network_no_position", machine_e::host, 1, 0, target_e::plain, initiator_e::none, true, 0, 10.f, 1.f,
     v3f_invalid},
    {"from_network_nan_power", machine_e::host, 1, 0, target_e::plain, initiator_e::plain, false, 0, k_nan},
    {"from_network_infinite_impulse", machine_e::host, 1, 0, target_e::plain, initiator_e::plain, false, 0, 10.f,
     k_inf},
    {"from_network_infinite_position", machine_e::host, 1, 0, target_e::plain, initiator_e::plain, false, 0, 10.f,
     1.f, {1.f, k_inf, 3.f}},
    {"from_network_one_nan_lane", machine_e::host, 1, 0, target_e::plain, initiator_e::plain, false, 0, 10.f, 1.f,
     {k_nan, 2.f, 3.f}},
};

class NetworkHitTest : public HitTest, public ::testing::WithParamInterface<network_case> {};

TEST_P(NetworkHitTest, DecidesAndMarks) {
  const network_case& c = GetParam();
  network(c.machine != machine_e::single, c.machine == machine_e::client ? 2 : 0);

  const entity_ref own_player = make("own_player", kind_e::player);
  level_.player = own_player.get();
  const entity_ref other_player = make("other_player", kind_e::player);
  const entity_ref shooter = make("shooter");
  entity_ref target;
  switch (c.target) {
    case target_e::plain: target = make("target"); break;
    case target_e::own_player: target = own_player; break;
    case target_e::dead_npc:
    case target_e::live_npc:
      target = make("npc", kind_e::npc);
      as_test(target).alive = c.target == target_e::live_npc;
      break;
  }

  hit_info hit;
  hit.flags = c.flags;
  hit.power = c.power;
  hit.impulse = c.impulse;
  hit.position = c.position;
  switch (c.initiator) {
    case initiator_e::none: break;
    case initiator_e::plain: hit.initiator = shooter; break;
    case initiator_e::other_player: hit.initiator = other_player; break;
    case initiator_e::own_player: hit.initiator = own_player; break;
  }

  EXPECT_EQ(target->network_hit(hit, c.from_network), c.sent ? 1 : 0);
  EXPECT_EQ(hit.flags, c.flags_after);
  const std::vector<standins::net_hit_rec> sent = standins::net_sent_hits();
  ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
  if (c.sent) {
    EXPECT_EQ(sent[0].target.get(), target.get());
    EXPECT_EQ(sent[0].from_network, c.from_network);
    EXPECT_EQ(sent[0].hit.flags, c.flags_after);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NetworkHitTest, ::testing::ValuesIn(k_network_cases),
                         [](const ::testing::TestParamInfo<network_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(HitTest, NetworkHitAnswersWhatTheSendReports) {
  network(true, 0);
  standins::net_reset(0);
  const entity_ref target = make("target");
  const entity_ref shooter = make("shooter");
  hit_info hit;
  hit.initiator = shooter;
  EXPECT_EQ(target->network_hit(hit, 0), 0);
  EXPECT_EQ(standins::net_sent_hits().size(), 1u);
  EXPECT_EQ(hit.flags, 0) << "a hit the network refused is not marked as unsent";
}

TEST_F(HitTest, PeerHitWithNonFinitePowerIsLogged) {
  network(true, 0);
  const entity_ref target = make("barrel");
  hit_info hit;
  hit.power = k_inf;
  const log_capture log;
  EXPECT_EQ(target->network_hit(hit, 1), 0);
  EXPECT_EQ(log.matching("barrel").size(), 1u);
}

// ---- apply_scripted_hit ----

class test_action final : public vs::iaction_hit {
 public:
  weak_ref get_initiator() const override { return initiator; }
  weak_ref initiator;
};

struct scripted_case {
  const char* name;
  uint8_t action_flags;
  bool bones;
  bool holder_initiator;  // the initiator holds a weapon of class 77
  uint16_t flags_before;
  uint16_t flags_after;
  uint32_t weapon_class_after;  // 5 before
};

const scripted_case k_scripted_cases[] = {
    {"plain", 0, false, false, 0, 0x0004, 5},
    {"clears_0x02_keeps_others", 0, false, false, 0x4106 | 0x08, 0x000C, 5},
    {"first_flag", 0x1, false, false, 0, 0x0104, 5},
    {"third_flag", 0x4, false, false, 0, 0x4004, 5},
    {"all_flags", 0x7, false, true, 0x02, 0x4104, 77},
    {"weapon_flag_with_weapon", 0x2, false, true, 0, 0x0004, 77},
    {"weapon_flag_without_weapon", 0x2, false, false, 0, 0x0004, 5},
    {"weapon_in_hands_without_flag", 0, false, true, 0, 0x0004, 5},
    {"bones_named", 0x1, true, false, 0, 0x0104, 5},
};

class ScriptedHitTest : public HitTest, public ::testing::WithParamInterface<scripted_case> {};

TEST_P(ScriptedHitTest, FillsTheRecord) {
  const scripted_case& c = GetParam();
  const entity_ref target = make("target");
  const entity_ref holder = make("holder");
  const entity_ref weapon = make("weapon");
  uobject::static_params weapon_params;
  weapon_params.class_id = 77;
  weapon->sparams = &weapon_params;
  if (c.holder_initiator) as_test(holder).in_hands = weapon.get();

  test_action action;
  action.amount = 42.5f;
  action.hit_type = 9;
  action.flags = c.action_flags;
  action.initiator = holder;
  if (c.bones) action.bone.push_back(str_shared("bip01_head"));

  hit_info hit;
  hit.flags = c.flags_before;
  hit.weapon_class = 5;
  hit.bone = 12;
  target->apply_scripted_hit(hit, &action);

  const uint16_t up = compression::compress::normal(0.f, 1.f, 0.f);
  EXPECT_EQ(hit.power, 42.5f);
  EXPECT_EQ(hit.impulse, 42.5f);
  EXPECT_EQ(hit.direction, up);
  EXPECT_EQ(hit.direction2, up);
  EXPECT_EQ(hit.initiator.get(), holder.get());
  EXPECT_EQ(hit.bone, 0xFFFF);
  EXPECT_EQ(hit.position.x, 0.f);
  EXPECT_EQ(hit.position.y, 0.f);
  EXPECT_EQ(hit.position.z, 0.f);
  EXPECT_EQ(hit.type, 9);
  EXPECT_EQ(hit.flags, c.flags_after);
  EXPECT_EQ(hit.factor, 2621);
  EXPECT_EQ(hit.weapon_class, c.weapon_class_after);
  EXPECT_EQ(as_test(target).hits, c.bones ? 0 : 1);
  if (!c.bones) {
    EXPECT_EQ(as_test(target).last_hit.flags, c.flags_after);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptedHitTest, ::testing::ValuesIn(k_scripted_cases),
                         [](const ::testing::TestParamInfo<scripted_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(HitTest, ScriptedHitWithoutActionChangesNothing) {
  const entity_ref target = make("target");
  hit_info hit;
  hit.power = 3.f;
  hit.flags = 0x02;
  target->apply_scripted_hit(hit, nullptr);
  EXPECT_EQ(hit.power, 3.f);
  EXPECT_EQ(hit.flags, 0x02);
  EXPECT_EQ(as_test(target).hits, 0);
}

// ---- death ----

TEST_F(HitTest, DeathOfAChildOnABoneQueuesOneDetachAndRefreshesTheSubtree) {
  const entity_ref parent = make("parent");
  const entity_ref child = make("child");
  const entity_ref grandchild = make("grandchild");
  const entity_ref second = make("second");
  const entity_ref deep = make("deep");
  ASSERT_EQ(child->attach(parent.get(), 3, m43f_identity, 0, 0, 0, 0, false), 1);
  grandchild->parent(weak_ref(child.get()), 0);
  deep->parent(weak_ref(grandchild.get()), 0);
  second->parent(weak_ref(child.get()), 0);
  registry_->detaches.clear();

  EXPECT_EQ(child->die(hit_info{}), 1);

  ASSERT_EQ(registry_->detaches.size(), 1u);
  EXPECT_EQ(registry_->detaches[0].entity.get(), child.get());
  EXPECT_EQ(registry_->detaches[0].mode, 0);
  EXPECT_FALSE(child->props_test(uobject::props_destroying)) << "a detach only does not begin destruction";
  EXPECT_EQ(g_use_order, (std::vector<std::string>{"child", "grandchild", "deep", "second"}));
}

struct death_case {
  const char* name;
  kind_e kind;
  int hang;  // 0 root, 1 on a bone, 2 on the root with the attachment flag, 3 plain child, 4 on a bone of a dead parent
  size_t detaches;
  std::vector<std::string> use_order;
};

const death_case k_death_cases[] = {
    {"plain_root", kind_e::plain, 0, 0, {"dying"}},
    {"plain_on_bone", kind_e::plain, 1, 1, {"dying"}},
    {"plain_on_parent_root", kind_e::plain, 2, 1, {"dying"}},
    {"plain_child_not_attached", kind_e::plain, 3, 0, {"dying"}},
    {"plain_on_bone_of_dead_parent", kind_e::plain, 4, 0, {"dying"}},
    {"npc_on_bone", kind_e::npc, 1, 0, {}},
    {"breakable_on_bone", kind_e::breakable, 1, 0, {}},
};

class DeathTest : public HitTest, public ::testing::WithParamInterface<death_case> {};

TEST_P(DeathTest, DetachesOnlyPlainEntitiesHungOnALiveParent) {
  const death_case& c = GetParam();
  entity_ref parent = make("parent");
  const entity_ref dying = make("dying", c.kind);
  switch (c.hang) {
    case 1:
    case 4: ASSERT_EQ(dying->attach(parent.get(), 3, m43f_identity, 0, 0, 0, 0, false), 1); break;
    case 2: ASSERT_EQ(dying->attach(parent.get(), 0xFFFF, m43f_identity, 0, 0, 0, 0, true), 1); break;
    case 3: dying->parent(weak_ref(parent.get()), 0); break;
    default: break;
  }
  if (c.hang == 4) parent.reset();
  registry_->detaches.clear();
  g_use_order.clear();

  EXPECT_EQ(dying->die(hit_info{}), 1);
  EXPECT_EQ(registry_->detaches.size(), c.detaches);
  EXPECT_EQ(g_use_order, c.use_order);
}

INSTANTIATE_TEST_SUITE_P(Table, DeathTest, ::testing::ValuesIn(k_death_cases),
                         [](const ::testing::TestParamInfo<death_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(HitTest, DeathWithoutRegistryOnlyRefreshesUseFlags) {
  const entity_ref parent = make("parent");
  const entity_ref child = make("child");
  ASSERT_EQ(child->attach(parent.get(), 3, m43f_identity, 0, 0, 0, 0, false), 1);
  g_entities = nullptr;
  EXPECT_EQ(child->die(hit_info{}), 1);
  g_entities = registry_.get();
  EXPECT_TRUE(registry_->detaches.empty());
  EXPECT_EQ(g_use_order, (std::vector<std::string>{"child"}));
}

// ---- headshots, resurrection, use ----

TEST_F(HitTest, HeadshotIsAskedOfTheWearerWithTheAttachIndex) {
  entity_ref wearer = make("wearer");
  as_test(wearer).wearer = true;
  const entity_ref helmet = make("helmet");
  const entity_ref loose = make("loose");
  ASSERT_EQ(helmet->attach(wearer.get(), 3, m43f_identity, 0, 0, 0, 0, false), 1);
  loose->parent(weak_ref(wearer.get()), 0);

  EXPECT_EQ(helmet->is_headshot(7), 1);
  EXPECT_EQ(as_test(wearer).asked_bone, 3);
  EXPECT_EQ(loose->is_headshot(3), 0) << "no attach index";
  wearer.reset();
  EXPECT_EQ(helmet->is_headshot(3), 0) << "the wearer is gone";
}

TEST_F(HitTest, BaseAnswersOfUse) {
  const entity_ref door = make("door_01");
  EXPECT_EQ(door->resurrect(), 1);
  EXPECT_STREQ(door->use_caption().c_str(), "door_01");
  const _vec3<float> offset = door->use_offset(nullptr);
  EXPECT_EQ(offset.x, 0.f);
  EXPECT_EQ(offset.y, -0.1f);
  EXPECT_EQ(offset.z, 0.f);
}

struct use_case {
  const char* name;
  int (uobject::*operation)(const weak_ref&);
  int mode;  // -1: nothing is sent
};

const use_case k_use_cases[] = {
    {"begin", &uobject::net_use_begin, 0},  {"alt", &uobject::net_use_alt, -1},
    {"end", &uobject::net_use_end, 1},      {"take", &uobject::net_use_take, 1},
    {"use", &uobject::net_use_use, 1},      {"replace", &uobject::net_use_replace, 3},
};

class UseModeTest : public HitTest, public ::testing::WithParamInterface<use_case> {};

TEST_P(UseModeTest, SendsItsMode) {
  const use_case& c = GetParam();
  standins::net_reset(7);
  const entity_ref used = make("crate");
  const entity_ref user = make("user");
  const int answer = ((*used).*c.operation)(weak_ref(user.get()));
  const std::vector<standins::net_use_rec> sent = standins::net_sent_uses();
  if (c.mode < 0) {
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(sent.empty());
    return;
  }
  EXPECT_EQ(answer, 7);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mode, c.mode);
  EXPECT_EQ(sent[0].user.get(), user.get());
  EXPECT_EQ(sent[0].used.get(), used.get());
}

INSTANTIATE_TEST_SUITE_P(Table, UseModeTest, ::testing::ValuesIn(k_use_cases),
                         [](const ::testing::TestParamInfo<use_case>& info) { return std::string(info.param.name); });

// ---- network state ----

struct blend_case {
  const char* name;
  float t;
  _vec4<float> expected;
};

const blend_case k_blend_cases[] = {
    {"start", 0.f, {1.f, 2.f, -4.f, 0.f}},
    {"midpoint", 0.5f, {2.f, 3.f, 0.f, 0.5f}},
    {"end", 1.f, {3.f, 4.f, 4.f, 1.f}},
    {"past_the_end", 1.5f, {4.f, 5.f, 8.f, 1.5f}},
    {"before_the_start", -0.5f, {0.f, 1.f, -8.f, -0.5f}},
};

class SampleBlendTest : public ::testing::TestWithParam<blend_case> {};

TEST_P(SampleBlendTest, InterpolateAndExtrapolateStoreTheSameLine) {
  const blend_case& c = GetParam();
  uobject::network_params a, b;
  a.position = {1.f, 2.f, -4.f, 0.f};
  b.position = {3.f, 4.f, 4.f, 1.f};
  uobject::network_params inter, extra;
  EXPECT_EQ(inter.interpolate(a, b, c.t, 0, 0, 0), 1);
  EXPECT_EQ(extra.extrapolate(a, b, c.t, 1, 2, 3), 1);
  for (const uobject::network_params* s : {&inter, &extra}) {
    EXPECT_FLOAT_EQ(s->position.x, c.expected.x);
    EXPECT_FLOAT_EQ(s->position.y, c.expected.y);
    EXPECT_FLOAT_EQ(s->position.z, c.expected.z);
    EXPECT_FLOAT_EQ(s->position.w, c.expected.w);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SampleBlendTest, ::testing::ValuesIn(k_blend_cases),
                         [](const ::testing::TestParamInfo<blend_case>& info) { return std::string(info.param.name); });

vfs::ireader_ptr reader_of(const vfs::istorage_ptr& storage) {
  return vfs::ireader::create(storage->data(), storage->size());
}

TEST_F(HitTest, NetworkPositionRoundTripsRelativeToTheReference) {
  const entity_ref e = make("walker");
  e->transform.row[3] = {10.f, -2.f, 7.5f, 1.f};
  const _vec3<float> reference{8.f, 1.f, 7.f};
  const vfs::istorage_ptr storage = vfs::istorage::create();
  e->save_network(storage, reference);
  ASSERT_EQ(storage->size(), 12u);
  float written[3];
  std::memcpy(written, storage->data(), sizeof(written));
  EXPECT_EQ(written[0], 2.f);
  EXPECT_EQ(written[1], -3.f);
  EXPECT_EQ(written[2], 0.5f);

  uobject::network_params sample;
  sample.position.w = 9.f;
  EXPECT_EQ(e->load_network(reader_of(storage), reference, 0, sample), 1);
  EXPECT_EQ(sample.position.x, 10.f);
  EXPECT_EQ(sample.position.y, -2.f);
  EXPECT_EQ(sample.position.z, 7.5f);
  EXPECT_EQ(sample.position.w, 9.f) << "the fourth lane is not part of the position";
}

struct bad_sample_case {
  const char* name;
  std::vector<float> values;  // what the peer sent
  _vec3<float> reference;
};

const bad_sample_case k_bad_samples[] = {
    {"nan", {k_nan, 0.f, 0.f}, {0.f, 0.f, 0.f}},
    {"infinity", {0.f, k_inf, 0.f}, {0.f, 0.f, 0.f}},
    {"negative_infinity", {0.f, 0.f, -k_inf}, {0.f, 0.f, 0.f}},
    {"overflows_against_the_reference", {3e38f, 0.f, 0.f}, {3e38f, 0.f, 0.f}},
    {"two_values", {1.f, 2.f}, {0.f, 0.f, 0.f}},
    {"empty", {}, {0.f, 0.f, 0.f}},
};

class BadSampleTest : public HitTest, public ::testing::WithParamInterface<bad_sample_case> {};

TEST_P(BadSampleTest, IsRefusedAndLeavesTheSample) {
  const bad_sample_case& c = GetParam();
  const entity_ref e = make("remote_walker");
  const vfs::istorage_ptr storage = vfs::istorage::create();
  for (float v : c.values) storage->w_fp32(v);
  uobject::network_params sample;
  sample.position = {1.f, 2.f, 3.f, 4.f};
  const log_capture log;
  EXPECT_EQ(e->load_network(reader_of(storage), c.reference, 0, sample), 0);
  EXPECT_EQ(sample.position.x, 1.f);
  EXPECT_EQ(sample.position.y, 2.f);
  EXPECT_EQ(sample.position.z, 3.f);
  EXPECT_EQ(sample.position.w, 4.f);
  EXPECT_EQ(log.matching("remote_walker").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, BadSampleTest, ::testing::ValuesIn(k_bad_samples),
                         [](const ::testing::TestParamInfo<bad_sample_case>& info) {
                           return std::string(info.param.name);
                         });

// ---- physics ----

class test_shell final : public cphysics_shell {
 public:
  weak_ref owner_get() const override { return nullptr; }
};

TEST_F(HitTest, EntryPointsQueueWithTheRegistry) {
  const entity_ref target = make("target");
  const entity_ref other = make("other");
  hit_info hit;
  hit.power = 12.f;
  hit.initiator = other;
  hit.flags = 0x102;
  target->ph_hit(hit);
  hit_trigger trigger;
  trigger.other = other;
  trigger.kind = hit_trigger::left;
  target->ph_on_trigger(trigger);
  test_shell shell;
  target->ph_hit_phys_bottom(&shell, 4);

  ASSERT_EQ(registry_->hits.size(), 1u);
  EXPECT_EQ(registry_->hits[0].target.get(), target.get());
  EXPECT_EQ(registry_->hits[0].hit.power, 12.f);
  EXPECT_EQ(registry_->hits[0].hit.flags, 0x102);
  EXPECT_EQ(registry_->hits[0].hit.initiator.get(), other.get());
  ASSERT_EQ(registry_->triggers.size(), 1u);
  EXPECT_EQ(registry_->triggers[0].owner.get(), target.get());
  EXPECT_EQ(registry_->triggers[0].trigger.other.get(), other.get());
  EXPECT_EQ(registry_->triggers[0].trigger.kind, hit_trigger::left);
  ASSERT_EQ(registry_->bottom_contacts.size(), 1u);
  EXPECT_EQ(registry_->bottom_contacts[0].shell, &shell);
  EXPECT_EQ(registry_->bottom_contacts[0].element, 4);
}

TEST_F(HitTest, EntryPointsWithoutRegistryDropTheEvent) {
  const entity_ref target = make("target");
  g_entities = nullptr;
  target->ph_hit(hit_info{});
  target->ph_on_trigger(hit_trigger{});
  test_shell shell;
  target->ph_hit_phys_bottom(&shell, 1);
  g_entities = registry_.get();
  EXPECT_TRUE(registry_->hits.empty());
  EXPECT_TRUE(registry_->triggers.empty());
  EXPECT_TRUE(registry_->bottom_contacts.empty());
}

class power_game final : public null_game {
 public:
  float hit_power_valid(ehit_type type) const override { return type == ehit_type(3) ? 10.f : 0.f; }
};

TEST_F(HitTest, HitPowerIsCheckedAgainstTheGamesMinimum) {
  power_game game;
  igame* const saved = g_game;
  g_game = &game;
  const entity_ref e = make("target");
  EXPECT_TRUE(e->hit_power_valid(10.f, ehit_type(3)));
  EXPECT_FALSE(e->hit_power_valid(9.99f, ehit_type(3)));
  EXPECT_FALSE(e->hit_power_valid(k_nan, ehit_type(3)));
  EXPECT_TRUE(e->hit_power_valid(0.f, ehit_type(1)));
  g_game = saved;
}

class explosion_world final : public cnxph_world {
 public:
  void wait_serial_part() override {}
  void on_frame() override {}
  void lock_simulation_for_reading() override {}
  void unlock_simulation_for_reading() override {}
  void invoke_explosion_field(const _vec3<float>& c, float a, float b, float d, unsigned u, int i) override {
    ++calls;
    centre = c;
    args[0] = a, args[1] = b, args[2] = d;
    mask = u;
    last = i;
  }
  int calls = 0;
  _vec3<float> centre{};
  float args[3] = {};
  unsigned mask = 0;
  int last = 0;
};

TEST_F(HitTest, ExplosionPassesItsArgumentsToThePhysicsWorld) {
  explosion_world world;
  cnxph_world* const saved = g_ph_world;
  g_ph_world = &world;
  const entity_ref e = make("barrel");
  e->on_explosion({1.f, 2.f, 3.f}, 4.5f, 6.f, 0.25f, 0xABCDu, -7);
  g_ph_world = saved;
  EXPECT_EQ(world.calls, 1);
  EXPECT_EQ(world.centre.x, 1.f);
  EXPECT_EQ(world.centre.y, 2.f);
  EXPECT_EQ(world.centre.z, 3.f);
  EXPECT_EQ(world.args[0], 4.5f);
  EXPECT_EQ(world.args[1], 6.f);
  EXPECT_EQ(world.args[2], 0.25f);
  EXPECT_EQ(world.mask, 0xABCDu);
  EXPECT_EQ(world.last, -7);
}

// A collision form that notes the mode it was destroyed with.
class recording_form final : public icform {
 public:
  void destroy(unsigned mode) override { modes.push_back(mode); }
  int _ray_query() override { return 0; }
  int _overlap_query() override { return 0; }
  int _sweep_query() override { return 0; }
  bool valid() const override { return true; }
  void setup_as_dynamic(bool) override {}
  bool is_not_empty() const override { return true; }
  void save_active(u_archive&) const override {}
  uint32_t type() const override { return 0; }
  std::vector<unsigned> modes;
};

TEST_F(HitTest, DestroyPhysicsDropsTheFormAndTheCollidableBits) {
  const entity_ref e = make("crate");
  const gtl::intrusive_ptr<recording_form> form(new recording_form);
  e->cform = form;
  e->props_set(uobject::props_collidable, true);
  e->spatial_flags().fetch_or(uobject::sf_collidable | uobject::sf_visible_for_ai);
  e->destroy_physics();
  EXPECT_EQ(form->modes, std::vector<unsigned>{3});
  EXPECT_FALSE(e->cform);
  EXPECT_FALSE(e->props_test(uobject::props_collidable));
  EXPECT_EQ(e->spatial_flags().load() & (uobject::sf_collidable | uobject::sf_visible_for_ai),
            uobject::sf_visible_for_ai);

  e->props_set(uobject::props_collidable, true);
  e->destroy_physics();
  EXPECT_TRUE(e->props_test(uobject::props_collidable)) << "without a form nothing changes";
  EXPECT_EQ(form->modes.size(), 1u);
}

}  // namespace
