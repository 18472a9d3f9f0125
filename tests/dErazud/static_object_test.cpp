// Static objects: the spawn image's flag byte by version and its round trip, the one update, the collision form across
// attachment and physics-change requests, the breakable's hit rule (single player, network host and client) and its
// death, the movable's form and the aux-effect position packing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/network/network.h"
#include "dErazud/object/uobject_static.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/standins/network_standin.h"
#include "dErazud/standins/standins.h"
#include "dErazud/standins/shape_form_standin.h"
#include "dErazud/standins/static_form_standin.h"
#include "null_doubles.h"
#include "support/entity_fakes.h"
#include "support/fake_sound.h"
#include "support/scheduler_forget.h"
#include "support/u_archive_bytes.h"
#include "uGame/interface/object_ph_params.h"
#include "uCore/archive_fixture.h"
#include "uCore/core/half_float.h"
#include "uCore/vfs/storage.h"
#include "uSound/interface/sound_manager.h"

namespace {

using test_fakes::reader;
using test_fakes::write_with;

using archive_test::bytes;
using entity_ref = gtl::intrusive_ptr<uobject>;
using standins::static_mesh_form;

template <class T>
gtl::intrusive_ptr<T> make() {
  return gtl::intrusive_ptr<T>(new uobject_t<T, 1, 0u>());
}

// The static object's keys as an editor of any version wrote them: the raw flag byte and group byte.
bytes static_image(uint8_t flag_byte, uint8_t group_byte) {
  auto base = make<uobject_static>();
  return write_with([&](u_archive& a, const u_archive_ptr& ptr) {
    base->uobject::save_dynamic(ptr);
    bool8_item items[8];
    for (int i = 0; i < 8; ++i) items[i] = {0, "flag", nullptr, ((flag_byte >> i) & 1) != 0};
    a.w_bool8(0, items, 8);
    a.w_u8(0, "collision_group", group_byte);
    interest_info::defaults().save_dynamic(a);
  });
}

template <class T>
bytes spawn_of(const T& e) {
  return write_with([&](u_archive&, const u_archive_ptr& ptr) { e.save_dynamic(ptr); });
}

class static_game final : public null_game {
 public:
  float hit_power_valid(ehit_type) const override { return min_power; }
  float min_power = 1.f;
};

// Makes a test model for every name.
class model_render final : public null_renderer {
 public:
  riduraz::model_ptr model_create(const str_shared&, vfs::ireader*, uint32_t, const char*) override {
    ++made;
    return riduraz::model_ptr(new test_fakes::model());
  }
  int made = 0;
};

class static_level final : public igame_level {
 public:
  void sound_wait() override {}
};

// Records the deaths it is told of.
class death_log final : public static_death_listener {
 public:
  struct rec {
    uobject* dying;
    uobject* initiator;
    uint8_t type;
  };
  void on_static_death(uobject* dying, const gtl::weak_ptr<uobject>& initiator, ehit_type type) override {
    calls.push_back({dying, initiator.get(), type});
  }
  std::vector<rec> calls;
};

class StaticObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_entities_ = g_entities;
    saved_game_ = g_game;
    saved_level_ = g_level;
    saved_sound_ = g_sound;
    saved_render_ = g_render;
    g_render = &render_;
    saved_multiplayer_ = engine.multiplayer.load();
    saved_index_ = net_core::local_player_index.load();
    registry_ = std::make_unique<entities_server>();
    g_entities = registry_.get();
    g_game = &game_;
    g_level = &level_;
    g_sound = &sound_;
    // Static objects get their forms from the stand-in collision-form server, which builds them.
    saved_server_ = g_cform_server;
    g_cform_server = &standins::cform_server();
    standins::cform_server().refuse = false;
    standins::static_forms_reset();
    standins::take_particles_calls();
    standins::net_reset();
  }
  void TearDown() override {
    for (const entity_ref& e : made_) e->unload_dynamic();
    test_fakes::forget_in_scheduler(made_);
    made_.clear();
    standins::static_forms_reset();
    standins::net_reset();
    g_cform_server = saved_server_;
    engine.multiplayer.store(saved_multiplayer_);
    net_core::local_player_index.store(saved_index_);
    registry_.reset();
    g_entities = saved_entities_;
    g_game = saved_game_;
    g_level = saved_level_;
    g_sound = saved_sound_;
    g_render = saved_render_;
  }

  template <class T>
  gtl::intrusive_ptr<T> fresh(bool with_model = true) {
    auto e = make<T>();
    // The spawn image's model name gives way to the pending one, which the renderer makes a model for.
    if (with_model) {
      e->model = gtl::intrusive_ptr<riduraz::model>(new test_fakes::model());
      e->pending_model_name = str_shared("crate");
    }
    made_.push_back(entity_ref(e.get()));
    return e;
  }
  static static_mesh_form* form_of(uobject& e) { return static_cast<static_mesh_form*>(e.cform.get()); }
  void network(bool on, bool host) {
    engine.multiplayer.store(on ? 1 : 0);
    net_core::local_player_index.store(host ? 0 : 1);
  }

  std::unique_ptr<entities_server> registry_;
  cnx_cform_server* saved_server_ = nullptr;
  static_game game_;
  static_level level_;
  model_render render_;
  test_fakes::fake_sound_manager sound_;
  std::vector<entity_ref> made_;

 private:
  entities_core* saved_entities_ = nullptr;
  igame* saved_game_ = nullptr;
  igame_level* saved_level_ = nullptr;
  usound::sound_manager* saved_sound_ = nullptr;
  riduraz::server* saved_render_ = nullptr;
  uint8_t saved_multiplayer_ = 0;
  int32_t saved_index_ = 0;
};

// ---- spawn image ----

struct flag_case {
  const char* name;
  uint16_t version;
  uint8_t flag_byte;
  uint8_t group_byte;
  uint32_t bits;  // static flag bits 0-11 after loading
  bool frozen;
};

class StaticSpawnFlags : public StaticObjects, public ::testing::WithParamInterface<flag_case> {};

constexpr uint32_t group(uint32_t g) { return g; }
constexpr uint32_t rc = uobject_static::stf_raycast, rai = uobject_static::stf_raycast_ai,
                   clg = uobject_static::stf_clg_from_model, jmp = uobject_static::stf_jumpover,
                   ceil_t = uobject_static::stf_ceiling_test, slide = uobject_static::stf_force_sliding,
                   hud = uobject_static::stf_hud_collidable;

const flag_case flag_cases[] = {
    {"v24_all_clear_takes_groups_from_model", 24, 0x00, 7, clg | group(7), false},
    {"v24_all_set", 24, 0xFF, 0x3F, rc | rai | jmp | ceil_t | slide | hud | group(31), true},
    {"v24_inverted_bit3_only", 24, 0x08, 0, 0, false},
    {"v24_raycast_ai_and_sliding", 24, 0x42 | 0x08, 2, rai | slide | group(2), false},
    {"v23_sets_jumpover_ceiling_hud", 23, 0x07, 5, rc | clg | jmp | ceil_t | hud | group(5), true},
    {"v23_bit1_is_frozen_not_raycast_ai", 23, 0x02, 0, jmp | ceil_t | hud, true},
    {"v23_high_bits_ignored", 23, 0xF8, 3, jmp | ceil_t | hud | group(3), false},
    {"v16_reads_low_five_group_bits", 16, 0x01, 0xE9, rc | jmp | ceil_t | hud | group(9), false},
    {"v15_ignores_the_group", 15, 0x01, 9, rc | jmp | ceil_t | hud, false},
};

TEST_P(StaticSpawnFlags, FlagByteAndGroupByVersion) {
  const flag_case& c = GetParam();
  auto e = fresh<uobject_static>();
  e->static_flags = 0xABCDE000u;  // bits 12-31 survive the load
  ASSERT_TRUE(e->load_dynamic(reader(static_image(c.flag_byte, c.group_byte)), c.version));
  EXPECT_EQ(e->static_flags & uobject_static::stf_loaded, c.bits);
  EXPECT_EQ(e->static_flags & ~uobject_static::stf_loaded, 0xABCDE000u);
  EXPECT_EQ(e->frozen(), c.frozen);
  EXPECT_EQ(e->jumpover_allowed(), (c.bits & jmp) ? 1 : 0);
  EXPECT_EQ(e->ceiling_test_allowed(), (c.bits & ceil_t) ? 1 : 0);
  EXPECT_EQ(e->force_sliding(), (c.bits & slide) ? 1 : 0);
  EXPECT_EQ(e->vs_hud_collidable(), (c.bits & hud) ? 1 : 0);
  const uint32_t sf = e->spatial_flags().load();
  EXPECT_EQ((sf & uobject::sf_block_ai_los) != 0, (c.bits & rai) != 0);
  EXPECT_EQ((sf & uobject_static::sf_frozen) != 0, c.frozen);
  if (c.frozen) {
    EXPECT_EQ(e->sector, 0);
  }
  EXPECT_TRUE(e->props_test(uobject::props_shown));
  // The form gets the loaded raycast flag, group and model-group choice.
  const auto forms = standins::static_forms();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0]->raycast, (c.bits & rc) != 0);
  EXPECT_EQ(forms[0]->collision_group, c.bits & 31u);
  EXPECT_EQ(forms[0]->groups_from_model, (c.bits & clg) != 0);
  EXPECT_TRUE(e->props_test(uobject::props_collidable));
}

INSTANTIATE_TEST_SUITE_P(Table, StaticSpawnFlags, ::testing::ValuesIn(flag_cases),
                         [](const ::testing::TestParamInfo<flag_case>& i) { return std::string(i.param.name); });

TEST_F(StaticObjects, SaveThenLoadReproducesBitsZeroToElevenAndFrozen) {
  const uint32_t patterns[] = {0x000, 0xFFF, 0x080, 0x07F, 0xF00, 0x5A5, 0xA5A, 0x123};
  for (uint32_t pattern : patterns)
    for (bool frozen : {false, true}) {
      auto source = fresh<uobject_static>(false);
      source->static_flags = pattern;
      source->props_set(uobject_static::props_frozen, frozen);
      auto copy = fresh<uobject_static>(false);
      ASSERT_TRUE(copy->load_dynamic(reader(spawn_of(*source)), uobject::spawn_version)) << pattern;
      EXPECT_EQ(copy->static_flags & uobject_static::stf_loaded, pattern) << std::hex << pattern;
      EXPECT_EQ(copy->frozen(), frozen) << std::hex << pattern;
    }
}

TEST_F(StaticObjects, ImagesCutShortFailWithoutCrashing) {
  auto source = fresh<uobject_static_breakable>();
  source->health = 5.f;
  source->die_sound = str_shared("crash");
  source->die_particles = str_shared("dust");
  const bytes whole = spawn_of(*source);
  for (size_t cut = 0; cut < whole.size(); cut += 3) {
    const bytes part(whole.begin(), whole.begin() + long(cut));
    auto e = fresh<uobject_static_breakable>();
    EXPECT_FALSE(e->load_dynamic(reader(part), uobject::spawn_version)) << "cut at " << cut;
  }
  auto e = fresh<uobject_static_breakable>();
  ASSERT_TRUE(e->load_dynamic(reader(whole), uobject::spawn_version));
  EXPECT_FLOAT_EQ(e->health, 5.f);
  EXPECT_STREQ(e->die_sound.c_str(), "crash");
  EXPECT_STREQ(e->die_particles.c_str(), "dust");
}

TEST_F(StaticObjects, BreakableKeysRoundTripAndOldImagesReadBlockAiLos) {
  auto source = fresh<uobject_static_breakable>();
  source->health = 40.f;
  source->die_sound_type = 3;
  source->pflags = uobject_static_breakable::pf_option1 | uobject_static_breakable::pf_impulse_kill;
  source->death_impulse = 12.5f;
  source->static_flags = uobject_static::stf_raycast;
  auto copy = fresh<uobject_static_breakable>();
  ASSERT_TRUE(copy->load_dynamic(reader(spawn_of(*source)), uobject::spawn_version));
  EXPECT_FLOAT_EQ(copy->health, 40.f);
  EXPECT_EQ(copy->die_sound_type, 3u);
  EXPECT_EQ(copy->pflags, source->pflags);
  EXPECT_FLOAT_EQ(copy->death_impulse, 12.5f);
  EXPECT_TRUE(copy->need_save());
  EXPECT_FALSE(fresh<uobject_static>()->need_save());

  // Version 42 still holds "block_ai_los" between "pflags" and "death_impulse".
  auto base = make<uobject_static_breakable>();
  const bytes old = write_with([&](u_archive& a, const u_archive_ptr& ptr) {
    base->uobject::save_dynamic(ptr);
    a.w_fp32(0, "health", 7.f);
    const bool8_item flag_items[1] = {{0, "raycast", nullptr, true}};
    a.w_bool8(0, flag_items, 1);
    a.w_u8(0, "collision_group", 0);
    interest_info::defaults().save_dynamic(a);
    a.w_model(0, "die_model", nullptr, nullptr);
    a.w_stringz(0, "die_sound", "");
    a.w_u8(0, "die_sound_type", 0);
    a.w_stringz(0, "die_particles", "");
    const bool8_item p_items[1] = {{0, "p", nullptr, false}};
    a.w_bool8(0, p_items, 1);
    a.w_bool(0, "block_ai_los", true);
    a.w_fp32(0, "death_impulse", 2.f);
  });
  auto e = fresh<uobject_static_breakable>();
  ASSERT_TRUE(e->load_dynamic(reader(old), 42));
  EXPECT_TRUE(e->static_flags & uobject_static::stf_raycast_ai);
  EXPECT_TRUE(e->spatial_flags().load() & uobject::sf_block_ai_los);
  EXPECT_FLOAT_EQ(e->death_impulse, 2.f);
}

// ---- one update ----

TEST_F(StaticObjects, RunsOneUpdateThenLeavesTheSchedulerForGood) {
  auto e = fresh<uobject_static>();
  ASSERT_TRUE(e->load_dynamic(reader(static_image(0x01, 0)), uobject::spawn_version));
  ASSERT_EQ(e->wanted.load(), 1) << "spawning registers the object";
  e->update_state(time_span{16000});
  EXPECT_EQ(e->wanted.load(), 0);
  EXPECT_EQ((e->props.load() & uobject::props_sleep_mask) >> uobject::props_sleep_shift, 50u);
  EXPECT_TRUE(e->sleeping());
  EXPECT_EQ(e->update_type() & uobject::ut_work, 0u);
  e->apply_update_type();
  EXPECT_EQ(e->wanted.load(), 0) << "nothing brings it back";
}

// ---- attachment ----

TEST_F(StaticObjects, AttachingUnderANonStaticParentDropsTheFormForGood) {
  struct attach_case {
    const char* name;
    bool static_parent;
  };
  for (const attach_case& c : {attach_case{"character", false}, attach_case{"static", true}}) {
    auto e = fresh<uobject_static>();
    ASSERT_TRUE(e->load_dynamic(reader(static_image(0x01 | 0x02, 9)), uobject::spawn_version));
    gtl::intrusive_ptr<static_mesh_form> form(form_of(*e));
    ASSERT_TRUE(form);
    entity_ref parent = c.static_parent ? entity_ref(fresh<uobject_static>().get()) : test_fakes::make_entity();
    made_.push_back(parent);
    ASSERT_EQ(e->attach(parent.get(), 0xFFFF, m43f_identity, 0, 0, 0, 1, true), 1) << c.name;
    if (c.static_parent) {
      EXPECT_EQ(e->cform.get(), form.get()) << c.name;
      EXPECT_TRUE(form->destroy_modes.empty());
      EXPECT_EQ(e->collision_group(), 9u);
      // Under a live parent the form follows every transform update.
      _matrix<float> xform = m4f_identity;
      e->update_xform(time_span{16000}, xform);
      EXPECT_EQ(form->moves, 1);
      EXPECT_TRUE(form->last_force);
    } else {
      EXPECT_FALSE(e->cform);
      EXPECT_EQ(form->destroy_modes, std::vector<unsigned>{3});
      EXPECT_EQ(e->static_flags & 0x3Fu, 4u) << "group 4, raycast off";
      EXPECT_TRUE(e->static_flags & uobject_static::stf_raycast_ai) << "bit 6 is kept";
      EXPECT_FALSE(e->props_test(uobject::props_collidable));
      // With clg_from_model off, a later rebuild makes nothing.
      e->static_flags &= ~uobject_static::stf_clg_from_model;
      const size_t before = standins::static_forms().size();
      e->_create_cform();
      EXPECT_FALSE(e->cform);
      EXPECT_EQ(standins::static_forms().size(), before);
    }
    parent->detach(gtl::weak_ptr<uobject>(e.get()), 0);
  }
}

TEST_F(StaticObjects, AStaticFormFollowsALiveParentAndTheMovableFollowsScripts) {
  auto e = fresh<uobject_static_movable>();
  ASSERT_TRUE(e->load_dynamic(reader(static_image(0x01, 0)), uobject::spawn_version));
  static_mesh_form* form = form_of(*e);
  ASSERT_NE(form, nullptr);
  _matrix<float> xform = m4f_identity;
  xform.row[3] = {4.f, 5.f, 6.f, 1.f};
  e->update_xform(time_span{16000}, xform);
  EXPECT_EQ(form->moves, 0) << "a root's form does not move in its update";
  e->force_transform(xform, 0);
  EXPECT_EQ(form->moves, 1);
  EXPECT_TRUE(form->last_force);
  EXPECT_FLOAT_EQ(form->last_xform.row[3].x, 4.f);
  EXPECT_TRUE(e->need_save());
}

// ---- physics-change requests ----

struct physic_case {
  const char* name;
  uint32_t flags_before;  // bits 0-11
  uint8_t raycast, raycast_ai, clg_from_model;
  bool mod_group;
  uint16_t group_value;
  uint32_t flags_after;
  bool old_form_destroyed;
  bool form_after;
};

class StaticPhysicParams : public StaticObjects, public ::testing::WithParamInterface<physic_case> {};

const physic_case physic_cases[] = {
    {"all_unchanged_keeps_everything", rc | clg | 3, 2, 2, 2, false, 0, rc | clg | 3, false, true},
    {"raycast_off_drops_the_form", rc | clg | 3, 0, 2, 2, false, 0, clg | 3, true, false},
    {"raycast_on_builds_a_form", clg | 3, 1, 2, 2, false, 0, rc | clg | 3, false, true},
    {"clg_change_rebuilds", rc | clg | 3, 2, 2, 0, false, 0, rc | 3, true, true},
    {"group_change_clears_clg", rc | clg | 3, 2, 2, 2, true, 0x27, rc | 7, true, true},
    {"same_group_without_clg_stays", rc | 7, 2, 2, 2, true, 7, rc | 7, true, true},
    {"clg_on_then_group_clears_it", rc | 7, 2, 2, 1, true, 7, rc | 7, true, true},
    {"raycast_ai_on_without_form_change", rc | clg, 2, 1, 2, false, 0, rc | rai | clg, false, true},
    {"raycast_ai_off", rc | rai | clg, 2, 0, 2, false, 0, rc | clg, false, true},
    {"raycast_off_and_group", rc | clg | 1, 0, 2, 2, true, 2, 2, true, false},
};

TEST_P(StaticPhysicParams, TriStatesApplyInOrder) {
  const physic_case& c = GetParam();
  auto e = fresh<uobject_static>();
  e->static_flags = c.flags_before | 0x5000u;
  e->_create_cform();
  gtl::intrusive_ptr<static_mesh_form> old_form(form_of(*e));
  ASSERT_EQ(bool(old_form), (c.flags_before & 0xBF) != 4);
  object_ph_params p;
  p.raycast = c.raycast;
  p.raycast_ai = c.raycast_ai;
  p.clg_from_model = c.clg_from_model;
  p.mod_collision_grp = c.mod_group;
  p.collision_group = c.group_value;
  e->apply_physic_params(&p);
  EXPECT_EQ(e->static_flags & uobject_static::stf_loaded, c.flags_after);
  EXPECT_EQ(e->static_flags & ~uobject_static::stf_loaded, 0x5000u);
  if (old_form) {
    EXPECT_EQ(old_form->destroy_modes.size(), c.old_form_destroyed ? 1u : 0u);
  }
  EXPECT_EQ(bool(e->cform), c.form_after);
  if (c.form_after && c.old_form_destroyed) {
    EXPECT_NE(e->cform.get(), old_form.get());
  }
  EXPECT_EQ(e->props_test(uobject::props_collidable), c.form_after);
  if (c.raycast_ai != 2) {
    EXPECT_EQ((e->spatial_flags().load() & uobject::sf_block_ai_los) != 0, c.raycast_ai == 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StaticPhysicParams, ::testing::ValuesIn(physic_cases),
                         [](const ::testing::TestParamInfo<physic_case>& i) { return std::string(i.param.name); });

// ---- the breakable's hit rule ----

enum class machine_e { single, host, client };

struct hit_case {
  const char* name;
  machine_e machine;
  float health;
  float power;
  uint8_t type;
  float impulse;
  uint16_t flags;
  bool impulse_kill;
  bool inactive;
  int taken;
  float health_after;
  size_t deaths_queued;
  bool died_now;
  size_t kills_sent;  // hits sent with the network flag (the kill)
};

class BreakableHits : public StaticObjects, public ::testing::WithParamInterface<hit_case> {};

constexpr uint16_t f08 = hit_info::f_never_send, f10 = hit_info::f_from_network, f20 = hit_info::f_not_sent;

const hit_case hit_cases[] = {
    // single player
    {"damage", machine_e::single, 10.f, 4.f, 0, 0.f, f08, false, false, 1, 6.f, 0, false, 0},
    {"five_to_minus_three_queues_a_death", machine_e::single, 5.f, 8.f, 0, 0.f, f08, false, false, 1, 0.01f, 1, false,
     0},
    {"flag_0x80_counts_like_0x08", machine_e::single, 5.f, 8.f, 0, 0.f, 0x80, false, false, 1, 0.01f, 1, false, 0},
    {"health_1000_never_drops", machine_e::single, 1000.f, 5000.f, 0, 0.f, f08, false, false, 1, 1000.f, 0, false, 0},
    {"impulse_kill_replaces_power", machine_e::single, 30.f, 1.f, 8, 9.f, f08, true, false, 1, 0.01f, 1, false, 0},
    {"impulse_below_threshold_keeps_power", machine_e::single, 30.f, 1.f, 8, 8.9f, f08, true, false, 1, 29.f, 0, false,
     0},
    {"impulse_kill_on_1000_keeps_health", machine_e::single, 1000.f, 1.f, 8, 9.f, f08, true, false, 1, 1000.f, 0,
     false, 0},
    {"other_type_ignores_impulse_kill", machine_e::single, 30.f, 1.f, 7, 9.f, f08, true, false, 1, 29.f, 0, false, 0},
    {"flag_0x20_refused", machine_e::single, 10.f, 4.f, 0, 0.f, f08 | f20, false, false, 0, 10.f, 0, false, 0},
    {"weak_unflagged_accepted_without_damage", machine_e::single, 10.f, 0.5f, 0, 0.f, 0, false, false, 1, 10.f, 0,
     false, 0},
    {"strong_unflagged_damages", machine_e::single, 10.f, 4.f, 0, 0.f, 0, false, false, 1, 6.f, 0, false, 0},
    {"weak_flagged_damages", machine_e::single, 10.f, 0.5f, 0, 0.f, f08, false, false, 1, 9.5f, 0, false, 0},
    {"inactive_refused", machine_e::single, 10.f, 4.f, 0, 0.f, f08, false, true, 0, 10.f, 0, false, 0},
    {"already_dead_queues_nothing", machine_e::single, 0.f, 4.f, 0, 0.f, f08, false, false, 1, -4.f, 0, false, 0},
    // network host
    {"host_unsent_kill_holds_and_sends", machine_e::host, 5.f, 8.f, 0, 0.f, f08, false, false, 1, 0.01f, 0, false, 1},
    {"host_network_hit_dies_at_once", machine_e::host, 5.f, 1.f, 0, 0.f, f08 | f10, false, false, 1, -1.f, 0, true, 0},
    {"host_network_hit_on_dead_does_nothing", machine_e::host, 0.f, 1.f, 0, 0.f, f08 | f10, false, false, 1, -1.f, 0,
     false, 0},
    {"host_damage_only", machine_e::host, 10.f, 4.f, 0, 0.f, f08, false, false, 1, 6.f, 0, false, 0},
    // network client: scripted hits are the host's, a kill is not sent from a client
    {"client_scripted_hit_refused", machine_e::client, 10.f, 4.f, 0, 0.f, hit_info::f_scripted, false, false, 0, 10.f,
     0, false, 0},
    {"client_unsent_kill_holds", machine_e::client, 5.f, 8.f, 0, 0.f, f08, false, false, 1, 0.01f, 0, false, 0},
    {"client_network_hit_dies_at_once", machine_e::client, 5.f, 1.f, 0, 0.f, f08 | f10, false, false, 1, -1.f, 0,
     true, 0},
};

TEST_P(BreakableHits, HitRule) {
  const hit_case& c = GetParam();
  network(c.machine != machine_e::single, c.machine == machine_e::host);
  game_.min_power = 1.f;
  auto e = fresh<uobject_static_breakable>(false);
  e->health = c.health;
  e->death_impulse = 9.f;
  if (c.impulse_kill) e->pflags = uobject_static_breakable::pf_impulse_kill;
  e->props_set(uobject::props_inactive, c.inactive);
  hit_info h;
  h.power = c.power;
  h.impulse = c.impulse;
  h.type = c.type;
  h.flags = c.flags;
  h.position = {0.f, 0.f, 0.f};
  EXPECT_EQ(e->hit(h), c.taken);
  EXPECT_FLOAT_EQ(e->health, c.health_after);
  EXPECT_EQ(registry_->deaths.size(), c.deaths_queued);
  EXPECT_EQ(e->is_alive(), c.health_after > 0.f);
  EXPECT_EQ(game_.destroy_queue().size(), c.died_now ? 1u : 0u) << "a death without a death model goes to the queue";
  size_t kills = 0;
  for (const standins::net_hit_rec& sent : standins::net_sent_hits()) kills += sent.from_network == 1 ? 1 : 0;
  EXPECT_EQ(kills, c.kills_sent);
}

INSTANTIATE_TEST_SUITE_P(Table, BreakableHits, ::testing::ValuesIn(hit_cases),
                         [](const ::testing::TestParamInfo<hit_case>& i) { return std::string(i.param.name); });

TEST_F(StaticObjects, AQueuedDeathRunsInThePhysicsPhase) {
  auto source = fresh<uobject_static_breakable>(false);
  source->static_flags = uobject_static::stf_raycast;
  auto e = fresh<uobject_static_breakable>();
  ASSERT_TRUE(e->load_dynamic(reader(spawn_of(*source)), uobject::spawn_version));
  registry_->e_register(entity_ref(e.get()), 700);
  e->health = 5.f;
  hit_info h;
  h.power = 8.f;
  h.flags = f08;
  h.position = {0.f, 0.f, 0.f};
  ASSERT_EQ(e->hit(h), 1);
  EXPECT_FLOAT_EQ(e->health, 0.01f);
  registry_->perform_deff_actions_physics(1);
  EXPECT_FLOAT_EQ(e->health, -1.f);
  ASSERT_EQ(game_.destroy_queue().size(), 1u);
  registry_->e_unregister(gtl::weak_ptr<uobject>(e.get()), 1);
}

// ---- death ----

TEST_F(StaticObjects, DeathPlaysThenSwapsToTheDeathModelOrQueuesTheDestroy) {
  for (bool with_die_model : {false, true}) {
    standins::take_particles_calls();
    sound_.plays.clear();
    auto source = fresh<uobject_static_breakable>(false);
    source->static_flags = uobject_static::stf_raycast | 6;
    auto e = fresh<uobject_static_breakable>();
    ASSERT_TRUE(e->load_dynamic(reader(spawn_of(*source)), uobject::spawn_version));
    gtl::intrusive_ptr<static_mesh_form> first(form_of(*e));
    ASSERT_TRUE(first);
    gtl::intrusive_ptr<riduraz::model> die_model;
    if (with_die_model) die_model = gtl::intrusive_ptr<riduraz::model>(new test_fakes::model());
    e->die_model = die_model;
    e->die_sound = str_shared("glass_break");
    e->die_sound_type = 2;
    e->die_particles = str_shared("shards");
    e->pflags = uobject_static_breakable::pf_option0;
    e->health = 0.01f;
    e->spatial_flags().fetch_or(0x400);
    death_log listener_a, listener_b;
    e->death_listeners.push_back(&listener_a);
    e->death_listeners.push_back(&listener_b);
    entity_ref shooter = test_fakes::make_entity();
    hit_info h;
    h.initiator = gtl::weak_ptr<uobject>(shooter.get());
    h.type = 5;

    const size_t queued_before = game_.destroy_queue().size();
    EXPECT_EQ(e->die(h), 1);
    EXPECT_FLOAT_EQ(e->health, -1.f);
    EXPECT_FALSE(e->is_alive());
    EXPECT_EQ(e->spatial_flags().load() & 0x400u, 0u);
    ASSERT_EQ(sound_.plays.size(), 1u);
    EXPECT_EQ(sound_.plays[0].name, "glass_break");
    const auto particles = standins::take_particles_calls();
    ASSERT_EQ(particles.size(), 1u);
    EXPECT_STREQ(particles[0].effect.c_str(), "shards");
    for (const death_log* l : {&listener_a, &listener_b}) {
      ASSERT_EQ(l->calls.size(), 1u);
      EXPECT_EQ(l->calls[0].dying, e.get());
      EXPECT_EQ(l->calls[0].initiator, shooter.get());
      EXPECT_EQ(l->calls[0].type, 5);
    }
    EXPECT_EQ(first->destroy_modes.size(), with_die_model ? 1u : 0u);
    if (with_die_model) {
      EXPECT_EQ(e->model.get(), die_model.get()) << "shared, not copied";
      ASSERT_TRUE(e->cform);
      EXPECT_NE(e->cform.get(), first.get());
      EXPECT_EQ(form_of(*e)->model, die_model.get());
      EXPECT_EQ(form_of(*e)->collision_group, 6u);
      EXPECT_EQ(game_.destroy_queue().size(), queued_before);
    } else {
      EXPECT_EQ(e->cform.get(), first.get());
      const auto queue = game_.destroy_queue();
      ASSERT_EQ(queue.size(), queued_before + 1);
      EXPECT_EQ(queue.back().entity.get(), e.get());
      EXPECT_EQ(queue.back().mode, 0);
    }
  }
}

TEST_F(StaticObjects, EmptyDeathNamesPlayNothing) {
  auto e = fresh<uobject_static_breakable>(false);
  e->health = 0.01f;
  sound_.plays.clear();
  e->die(hit_info{});
  EXPECT_TRUE(sound_.plays.empty());
  EXPECT_TRUE(standins::take_particles_calls().empty());
}

TEST_F(StaticObjects, DeathModelCollisionDataIsPreparedWhenAFormExists) {
  for (bool has_model : {true, false}) {
    standins::static_forms_reset();
    auto source = fresh<uobject_static_breakable>(false);
    source->die_model = gtl::intrusive_ptr<riduraz::model>(new test_fakes::model());
    auto e = fresh<uobject_static_breakable>(has_model);
    ASSERT_TRUE(e->load_dynamic(reader(spawn_of(*source)), uobject::spawn_version));
    ASSERT_TRUE(e->die_model);
    EXPECT_EQ(bool(e->cform), has_model);
    const auto caches = standins::static_form_caches();
    ASSERT_EQ(caches.size(), has_model ? 1u : 0u);
    if (has_model) {
      EXPECT_EQ(caches[0], e->die_model.get());
    }
  }
}

// ---- missing model ----

TEST_F(StaticObjects, WithoutAModelNoFormIsBuilt) {
  auto e = fresh<uobject_static>(false);
  ASSERT_TRUE(e->load_dynamic(reader(static_image(0x01, 3)), uobject::spawn_version));
  EXPECT_FALSE(e->cform);
  EXPECT_FALSE(e->props_test(uobject::props_collidable));
  EXPECT_TRUE(standins::static_forms().empty());
}

// ---- aux position ----

struct aux_case {
  const char* name;
  float x, y, z;
  uint32_t px, py, pz;
};

const aux_case aux_cases[] = {
    {"one_minus_one_zero", 1.f, -1.f, 0.f, 575, 448, 512},
    {"range_ends", -8.f, 7.99f, 7.9f, 0, 1022, 1017},
    {"above_range_clamps_to_1023", 8.5f, 100.f, 1e30f, 1023, 1023, 1023},
    {"below_range_clamps_to_0", -8.1f, -100.f, -1e30f, 0, 0, 0},
    {"not_a_number_gives_0", std::nanf(""), 0.f, 0.f, 0, 512, 512},
};

class AuxPacking : public StaticObjects, public ::testing::WithParamInterface<aux_case> {};

TEST_P(AuxPacking, PacksTenBitsEachWithinRange) {
  const aux_case& c = GetParam();
  auto e = fresh<uobject_static_aux_effect>();
  e->aux_position = {c.x, c.y, c.z};
  const uint32_t packed = e->packed_position();
  EXPECT_EQ(packed >> 20, c.px);
  EXPECT_EQ((packed >> 10) & 1023u, c.py);
  EXPECT_EQ(packed & 1023u, c.pz);
  EXPECT_EQ(packed >> 30, 0u) << "nothing spills into the top bits";
  uint64_t aux[2] = {0x1111222233334444ull, 0xAAAABBBBCCCCDDDDull};
  e->aux_apply_default(aux);
  EXPECT_EQ(aux[0], 0x1111222233334444ull);
  EXPECT_EQ(aux[1], 0xAAAABBBB00000000ull | packed) << "only the third 32-bit word changes";
}

INSTANTIATE_TEST_SUITE_P(Table, AuxPacking, ::testing::ValuesIn(aux_cases),
                         [](const ::testing::TestParamInfo<aux_case>& i) { return std::string(i.param.name); });

TEST_F(StaticObjects, AuxKeysRoundTripAndTheDelegatesWriteThePosition) {
  auto source = fresh<uobject_static_aux_effect>();
  source->aux_position = {1.f, -1.f, 0.f};
  source->aux_selflight = {0.25f, 0.5f, 0.75f, 1.f};
  auto e = fresh<uobject_static_aux_effect>();
  ASSERT_TRUE(e->load_dynamic(reader(spawn_of(*source)), uobject::spawn_version));
  EXPECT_FLOAT_EQ(e->aux_position.y, -1.f);
  EXPECT_FLOAT_EQ(e->aux_selflight.z, 0.75f);
  EXPECT_TRUE(e->need_save());
  ASSERT_TRUE(bool(e->aux_calc)) << "bound at construction";
  half4 value{};
  EXPECT_EQ(e->aux_calc(value), 1);
  EXPECT_EQ(uint32_t(e->render_aux[1]), 575u << 20 | 448u << 10 | 512u);
  e->setup_aux_calc_cb();
  e->render_aux[1] = 0;
  ASSERT_TRUE(bool(e->aux_calc));
  e->aux_calc(value);
  EXPECT_EQ(uint32_t(e->render_aux[1]), 575u << 20 | 448u << 10 | 512u) << "the position survives a blend";
  e->aux_data_clear();
  ASSERT_TRUE(bool(e->aux_calc)) << "back to the position alone";
}

}  // namespace
