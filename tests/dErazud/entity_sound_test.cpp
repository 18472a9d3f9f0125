// Free sounds and particles: the packed game data (delay, pulse, event type, load generation), its position without a
// source, occlusion for what the player carries, the play parameters of entities, positions and echoes, one-shot
// sounds on a null sink, particles at an attach point and world-aligned, and the game data's cell pool under threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_sound.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/standins/standins.h"
#include "support/entity_fakes.h"
#include "support/xform_fixtures.h"
#include "support/fake_sound.h"
#include "uCore/math/xform.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"
#include "uSound/interface/sound_manager.h"

extern uconsole::c_int g_sound_propagation_delay;

namespace {

using test_fakes::expect_matrix;
using test_fakes::quarter_turn;
using test_fakes::sorted_table;
using test_fakes::translation;

using entity_ref = gtl::intrusive_ptr<uobject>;
using weak_ref = gtl::weak_ptr<uobject>;
using test_fakes::make_entity;

class test_level final : public igame_level {
 public:
  void sound_wait() override {}
};

// The player: its cast query answers itself, and it may forbid subtitles for the deaf.
class player_entity : public uobject {
 public:
  uobject* dcast_cplayer() override { return this; }
  const uobject* dcast_cplayer() const override { return this; }
  bool deaf_subtitles_allowed() const override { return subtitles; }
  bool subtitles = true;
};

entity_ref make_player() { return entity_ref(new uobject_t<player_entity, 1, 0u>()); }

// Every record made since `before` is gone: the free cells seen grew by exactly the cells of the blocks carved since.
// (Cells that threads of other tests keep for themselves are seen in neither total.)
void expect_pool_whole(const sound_game_data_pool_totals& before) {
  const sound_game_data_pool_totals after = sound_game_data_pool_state();
  EXPECT_EQ(after.free_cells - before.free_cells, (after.blocks - before.blocks) * 256u);
}

class entity_sound : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = g_level;
    saved_sound_ = g_sound;
    g_level = &level_;
    g_sound = &sound_;
    standins::take_particles_calls();
    pool_before_ = sound_game_data_pool_state();
    // The variable's registered default; a start-up elsewhere in the process may have run the built-in config.
    g_sound_propagation_delay.execute("300");
  }
  void TearDown() override {
    g_sound_propagation_delay.execute("300");
    g_level = saved_level_;
    g_sound = saved_sound_;
    expect_pool_whole(pool_before_);
  }

  sound_game_data_pool_totals pool_before_;
  test_level level_;
  test_fakes::fake_sound_manager sound_;
  igame_level* saved_level_ = nullptr;
  usound::sound_manager* saved_sound_ = nullptr;
};

// ---- game data ----

struct packing_case {
  const char* name;
  unsigned delay_ms;
  unsigned pulse;
  const char* console_delay;  // "sound_propagation_delay" before the record is made (null: default 300)
  unsigned delay_read;
  unsigned pulse_read;
};

class game_data_packing : public entity_sound, public ::testing::WithParamInterface<packing_case> {};

TEST_P(game_data_packing, stores_delay_in_100ms_units_and_pulse_in_15_bits) {
  const packing_case& c = GetParam();
  if (c.console_delay) g_sound_propagation_delay.execute(c.console_delay);
  const auto data = create_game_data(nullptr, v3f_zero, nullptr, 5, nullptr, c.delay_ms, c.pulse);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->propagation_delay(), c.delay_read);
  EXPECT_EQ(data->event_pulse(), c.pulse_read);
  EXPECT_EQ(data->data.event_type(), 5u);
}

const packing_case packing_cases[] = {
    {"delay_250_reads_200", 250, 100, nullptr, 200, 100},
    {"delay_0_reads_0", 0, 100, nullptr, 0, 100},
    {"delay_none_takes_console_default", 0xFFFFFFFFu, 100, nullptr, 300, 100},
    {"delay_none_takes_console_value", 0xFFFFFFFFu, 100, "1250", 1200, 100},
    {"delay_none_takes_console_top", 0xFFFFFFFFu, 100, "25500", 25500, 100},
    {"delay_25500_kept", 25500, 100, nullptr, 25500, 100},
    // 256 units would wrap to 0 in 8 bits: a long delay stays the longest one.
    {"delay_25600_held_at_25500", 25600, 100, nullptr, 25500, 100},
    {"delay_huge_held_at_25500", 0xFFFFFFFEu, 100, nullptr, 25500, 100},
    {"pulse_none_stores_5000", 0, 0xFFFFFFFFu, nullptr, 0, 5000},
    {"pulse_keeps_low_15_bits", 0, 0x18005u, nullptr, 0, 5},
    {"pulse_0_kept", 0, 0, nullptr, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(cases, game_data_packing, ::testing::ValuesIn(packing_cases),
                         [](const ::testing::TestParamInfo<packing_case>& i) { return std::string(i.param.name); });

TEST_F(entity_sound, game_data_keeps_event_type_second_position_and_load_generation) {
  const _vec3<float> second{4.f, 5.f, 6.f};
  const auto plain = create_game_data(nullptr, _vec3<float>{1.f, 2.f, 3.f}, nullptr, 0x1FF, nullptr, 0, 0);
  EXPECT_EQ(plain->data.event_type(), 0x7Fu);
  EXPECT_FALSE(plain->data.has_second());
  EXPECT_EQ(plain->data.position.y, 2.f);

  const auto with_second = create_game_data(nullptr, v3f_zero, &second, 1, nullptr, 0, 0);
  EXPECT_TRUE(with_second->data.has_second());
  EXPECT_EQ(with_second->data.second.z, 6.f);

  const uint8_t before = engine.load_generation.load();
  engine.load_generation.store(uint8_t(before ^ 1));
  const auto after_load = create_game_data(nullptr, v3f_zero, nullptr, 1, nullptr, 0, 0);
  engine.load_generation.store(before);
  EXPECT_EQ(after_load->data.generation(), unsigned(before ^ 1));
  EXPECT_EQ(plain->data.generation(), unsigned(before));
}

TEST_F(entity_sound, game_data_without_source_has_nan_position) {
  const auto data = create_game_data(nullptr, 3, nullptr, 0, 0xFFFFFFFFu);
  ASSERT_TRUE(data);
  EXPECT_TRUE(std::isnan(data->data.position.x));
  EXPECT_TRUE(std::isnan(data->data.position.y));
  EXPECT_TRUE(std::isnan(data->data.position.z));
  EXPECT_FALSE(data->data.source.lock());

  const entity_ref prop = make_entity();
  prop->transform = translation(7.f, 8.f, 9.f);
  const auto at_source = create_game_data(prop.get(), 3, nullptr, 0, 0xFFFFFFFFu);
  EXPECT_EQ(at_source->data.position.x, 7.f);
  EXPECT_EQ(at_source->data.position.z, 9.f);
  EXPECT_EQ(at_source->data.source.lock().get(), prop.get());
}

TEST_F(entity_sound, game_data_releases_its_source) {
  entity_ref prop = make_entity();
  const weak_ref watch(prop.get());
  const auto data = create_game_data(prop.get(), 1, nullptr, 0, 0);
  prop = nullptr;
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(data->data.source.lock());
}

// ---- occlusion ----

TEST_F(entity_sound, player_and_what_it_carries_ignore_occlusion) {
  const entity_ref player = make_player();
  const entity_ref hand = make_entity();    // hangs on the player
  const entity_ref weapon = make_entity();  // hangs on the hand: two levels below the player
  const entity_ref prop = make_entity();    // unrelated
  hand->parent_ref = weak_ref(player.get());
  weapon->parent_ref = weak_ref(hand.get());
  level_.player = player.get();

  struct row {
    const char* who;
    const uobject* source;
    int expected;
  };
  const row rows[] = {{"player", player.get(), 1}, {"hand", hand.get(), 1}, {"weapon", weapon.get(), 1},
                      {"prop", prop.get(), 0},     {"none", nullptr, 0}};
  for (const row& r : rows)
    EXPECT_EQ(create_game_data(r.source, 1, nullptr, 0, 0)->ignore_occlusion(), r.expected) << r.who;

  level_.player = nullptr;
  EXPECT_EQ(create_game_data(weapon.get(), 1, nullptr, 0, 0)->ignore_occlusion(), 0) << "a level without a player";
  g_level = nullptr;
  EXPECT_EQ(create_game_data(prop.get(), 1, nullptr, 0, 0)->ignore_occlusion(), 1) << "no level";
}

// ---- play parameters ----

TEST_F(entity_sound, entity_params_set_the_fixed_fields) {
  const entity_ref prop = make_entity();
  const usound::play_params p = obj_play_params(weak_ref(prop.get()), 1, 77, 0.5f);
  EXPECT_EQ(p.flags, 0x200025u);
  EXPECT_EQ(p.volume, 1.f);
  EXPECT_EQ(p.user_value, 77u);
  EXPECT_EQ(p.parameter, 0.5f);
  EXPECT_EQ(p.time_us, 0u);
  EXPECT_EQ(p.delay, 0xFFFFFFFFu);
  EXPECT_EQ(p.start_interval, 0u);
  EXPECT_EQ(p.source, nullptr);
  EXPECT_EQ(p.text, 0u);
  EXPECT_EQ(p.filter[0], 0xFF);
  EXPECT_EQ(p.filter[1], 0xFF);
  EXPECT_EQ(p.bus, 0xFF);
  EXPECT_EQ(p.option, 0);
  EXPECT_EQ(p.weapon_tags, 0u);
  EXPECT_EQ(p.subsequent, 1);
}

struct params_case {
  const char* name;
  int owner;  // 0 none, 1 prop, 2 player, 3 player without deaf subtitles, 4 dead entity
  int form;   // 0 obj_play_params without position, 1 with position, 2 free_play_params
  uint32_t flags;
  bool positioned;
  bool sourced;
};

class play_params_table : public entity_sound, public ::testing::WithParamInterface<params_case> {};

TEST_P(play_params_table, flags_position_and_source) {
  const params_case& c = GetParam();
  entity_ref owner;
  if (c.owner == 1 || c.owner == 4) owner = make_entity();
  if (c.owner == 2 || c.owner == 3) owner = make_player();
  if (c.owner == 3) static_cast<player_entity*>(owner.get())->subtitles = false;
  weak_ref weak(owner.get());
  if (c.owner == 4) owner = nullptr;
  const _vec3<float> at{1.f, 2.f, 3.f};
  const usound::play_params p = c.form == 0   ? obj_play_params(weak, 0, 0, 0.f)
                                : c.form == 1 ? obj_play_params(weak, at, 0, 0, 0.f)
                                              : free_play_params(weak, at, 0, 0, 0.f);
  EXPECT_EQ(p.flags, c.flags);
  EXPECT_EQ((p.flags & usound::play_params::f_position) != 0, c.positioned);
  if (c.positioned) {
    EXPECT_EQ(p.position.z, 3.f);
  }
  EXPECT_EQ(p.source != nullptr, c.sourced);
  if (c.sourced) {
    EXPECT_EQ(p.source, owner.get());
  }
}

const params_case params_cases[] = {
    {"plain_prop", 1, 0, 0x200024, false, false},
    {"plain_player", 2, 0, 0x200026, false, false},
    {"plain_player_no_subtitles", 3, 0, 0x26, false, false},
    {"plain_no_owner", 0, 0, 0x200024, false, false},
    {"at_prop", 1, 1, 0x200824, true, true},
    {"at_player", 2, 1, 0x200026, false, false},
    {"at_dead_owner", 4, 1, 0x200024, false, false},
    {"free_prop", 1, 2, 0x200824, true, false},
    {"free_player_keeps_0x800_clear", 2, 2, 0x200026, false, false},
    {"free_no_owner", 0, 2, 0x200824, true, false},
    {"free_dead_owner", 4, 2, 0x200824, true, false},
};
INSTANTIATE_TEST_SUITE_P(cases, play_params_table, ::testing::ValuesIn(params_cases),
                         [](const ::testing::TestParamInfo<params_case>& i) { return std::string(i.param.name); });

TEST_F(entity_sound, echo_flags_are_exactly_0x200126) {
  const usound::play_params at = obj_play_echo_params(_vec3<float>{1.f, 2.f, 3.f}, 12, str_shared("echo_voice"), 9);
  EXPECT_EQ(at.flags, 0x200126u);
  EXPECT_EQ(at.sector, 12);
  EXPECT_EQ(at.voice, str_shared("echo_voice"));
  EXPECT_EQ(at.position.y, 2.f);
  EXPECT_EQ(at.parameter, 0.f);
  EXPECT_EQ(at.user_value, 9u);

  const entity_ref prop = make_entity();
  prop->transform = translation(4.f, 5.f, 6.f);
  const usound::play_params from_owner = obj_play_echo_params(weak_ref(prop.get()), 3);
  EXPECT_EQ(from_owner.flags, 0x200126u);
  EXPECT_EQ(from_owner.position.x, 4.f);
  EXPECT_EQ(from_owner.source, nullptr);
}

// ---- one-shot sounds ----

TEST_F(entity_sound, free_sound_plays_at_the_entity_and_carries_game_data) {
  const entity_ref prop = make_entity();
  prop->transform = translation(3.f, 0.f, -2.f);
  prop->play_free_sound(str_shared("door_slam"), 9, "unused");
  ASSERT_EQ(sound_.plays.size(), 1u);
  const auto& play = sound_.plays[0];
  EXPECT_EQ(play.name, "door_slam");
  EXPECT_EQ(play.params.flags, 0x200824u);
  EXPECT_EQ(play.params.position.x, 3.f);
  EXPECT_EQ(play.params.source, nullptr);
  const usound::game_data_ptr data = play.instance->get_game_data();
  ASSERT_TRUE(data);
  const auto& record = static_cast<const usound_game_data&>(*data);
  EXPECT_EQ(record.data.event_type(), 9u);
  EXPECT_EQ(record.event_pulse(), 5000u);
  EXPECT_EQ(record.propagation_delay(), 0u);
  EXPECT_EQ(record.data.position.z, -2.f);
  EXPECT_EQ(record.data.source.lock().get(), prop.get());

  // The sound ends; dropping the instance drops the record.
  sound_.advance(2000000);
  EXPECT_TRUE(play.instance->finished());
  sound_.plays.clear();
}

TEST_F(entity_sound, a_sound_finished_at_once_gets_no_game_data) {
  sound_.lengths["click"] = 0;
  const entity_ref prop = make_entity();
  prop->play_free_sound(str_shared("click"), 1, nullptr);
  ASSERT_EQ(sound_.plays.size(), 1u);
  EXPECT_TRUE(sound_.plays[0].instance->finished());
  EXPECT_FALSE(sound_.plays[0].instance->get_game_data());
  sound_.plays.clear();
}

TEST_F(entity_sound, null_sink_delivers_end_callback_once_at_its_time) {
  struct listener : public uobject {
    void on_end() { ++ends; }
    int ends = 0;
  };
  const gtl::intrusive_ptr<uobject> owner(new uobject_t<listener, 1, 0u>());
  auto* l = static_cast<listener*>(owner.get());
  usound::sound handle;
  sound_.create(handle, str_shared("speech"));
  handle.emitter->end_callback = serializable_callback::entity(l, &listener::on_end);
  handle.emitter->end_time_us = 400000;
  sound_.play(handle, obj_play_params(weak_ref(owner.get()), 0, 0, 0.f));
  sound_.advance(300000);
  EXPECT_TRUE(sound_.posted.empty());
  sound_.advance(100000);
  sound_.deliver();
  EXPECT_EQ(l->ends, 1);
  EXPECT_FALSE(handle.emitter->finished());
  sound_.advance(1000000);
  sound_.deliver();
  EXPECT_EQ(l->ends, 1);
  EXPECT_TRUE(handle.emitter->finished());
  handle.destroy();
  EXPECT_FALSE(handle.emitter);
  sound_.plays.clear();
}

// ---- particles ----

class entity_particles : public entity_sound {
 protected:
  void SetUp() override {
    entity_sound::SetUp();
    skeleton_.definition.attach_points[0] = sorted_table({{str_shared("root"), 0}});
    skeleton_.definition.attach_points[2] = sorted_table({{str_shared("muzzle"), 0x8000 | 1}});
    // The muzzle: one unit up the direction axis, twice the unit size.
    _matrix<float> muzzle = m4f_identity;
    for (int i = 0; i < 3; ++i) xform::set_xyz(muzzle.row[i], xform::mul(xform::xyz(muzzle.row[i]), 2.f));
    muzzle.row[3] = {0.f, 0.f, 1.f, 1.f};
    skeleton_.attp = {m43f_identity, xform::to_43T(muzzle)};
    auto* model = new test_fakes::model();
    model->skel = &skeleton_;
    entity_ = make_entity();
    entity_->model = gtl::intrusive_ptr<riduraz::model>(model);
    entity_->transform = quarter_turn(10.f, 0.f, 0.f);
  }
  void TearDown() override {
    entity_->model = nullptr;
    entity_ = nullptr;
    entity_sound::TearDown();
  }

  standins::particles_call only_call() {
    std::vector<standins::particles_call> calls = standins::take_particles_calls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? standins::particles_call{} : calls[0];
  }

  test_fakes::defined_skeleton skeleton_;
  entity_ref entity_;
};

TEST_F(entity_particles, at_an_attach_point_composes_offset_point_and_transform) {
  const _matrix<float> offset = translation(0.f, 1.f, 0.f);
  entity_->play_free_particles(str_shared("sparks"), str_shared("muzzle"), xform::to_43T(offset), 1, 0, 0, 0, 0);
  const standins::particles_call call = only_call();
  EXPECT_EQ(call.effect, str_shared("sparks"));
  EXPECT_FALSE(call.attached);
  EXPECT_EQ(call.bone.size(), 0u);
  EXPECT_EQ(call.colour, 0xFFFFFFFFu);
  EXPECT_FALSE(call.flag);
  EXPECT_TRUE(call.owner_alive);
  // offset x point: (0, 1, 0) on a doubled frame at (0, 0, 1) -> (0, 2, 1); the quarter turn sends z to +x.
  _matrix<float> expected{};
  expected.row[0] = {0.f, 0.f, -2.f, 0.f};
  expected.row[1] = {0.f, 2.f, 0.f, 0.f};
  expected.row[2] = {2.f, 0.f, 0.f, 0.f};
  expected.row[3] = {11.f, 2.f, 0.f, 1.f};
  expect_matrix(xform::from_43T(call.xform), expected);

  // Unscaled: the point's rows become unit rows.
  entity_->play_free_particles(str_shared("sparks"), str_shared("muzzle"), xform::to_43T(offset), 1, 0, 0, 1, 0);
  expected.row[0] = {0.f, 0.f, -1.f, 0.f};
  expected.row[1] = {0.f, 1.f, 0.f, 0.f};
  expected.row[2] = {1.f, 0.f, 0.f, 0.f};
  expected.row[3] = {11.f, 1.f, 0.f, 1.f};
  expect_matrix(xform::from_43T(only_call().xform), expected);
}

TEST_F(entity_particles, world_aligned_keeps_only_the_position) {
  const _matrix<float> offset = translation(0.f, 1.f, 0.f);
  entity_->play_free_particles(str_shared("sparks"), str_shared("muzzle"), xform::to_43T(offset), 1, 1, 0, 0, 0);
  _matrix<float> expected = m4f_identity;
  for (int i = 0; i < 3; ++i) xform::set_xyz(expected.row[i], xform::mul(xform::xyz(expected.row[i]), 2.f));
  expected.row[3] = {11.f, 2.f, 0.f, 1.f};
  expect_matrix(xform::from_43T(only_call().xform), expected);

  entity_->play_free_particles(str_shared("dust"), str_shared(), m43f_identity, 0, 1, 0, 0, 0);
  expect_matrix(xform::from_43T(only_call().xform), translation(10.f, 0.f, 0.f));
}

TEST_F(entity_particles, without_attach_point_at_the_transform_or_the_centre) {
  entity_->play_free_particles(str_shared("dust"), str_shared(), m43f_identity, 0, 0, 0, 0, 0);
  expect_matrix(xform::from_43T(only_call().xform), quarter_turn(10.f, 0.f, 0.f));

  const _matrix<float> at = translation(1.f, 2.f, 3.f);
  uobject::play_free_particles(at, nullptr, _vector{5.f, 6.f, 7.f, 1.f}, _vector{0.f, 0.f, 0.f, 0.f},
                               str_shared("dust"), str_shared(), m43f_identity, 0, 0, 1, nullptr, 0, weak_ref());
  const standins::particles_call call = only_call();
  expect_matrix(xform::from_43T(call.xform), translation(5.f, 6.f, 7.f));
  EXPECT_FALSE(call.owner_alive);
}

TEST_F(entity_particles, plays_nothing_without_name_skeleton_or_point) {
  entity_->play_free_particles(str_shared(), str_shared(), m43f_identity, 0, 0, 0, 0, 0);
  entity_->play_free_particles(str_shared("sparks"), str_shared("no_such_point"), m43f_identity, 1, 0, 0, 0, 0);
  const entity_ref bare = make_entity();
  bare->play_free_particles(str_shared("sparks"), str_shared("muzzle"), m43f_identity, 1, 0, 0, 0, 0);
  EXPECT_TRUE(standins::take_particles_calls().empty());
}

// ---- the cell pool ----

TEST_F(entity_sound, pool_loses_no_cell_and_reuses_blocks_across_threads) {
  constexpr int thread_count = 8;
  constexpr int per_thread = 1200;  // more than four blocks' worth per thread
  std::barrier all_made(thread_count);
  std::vector<std::vector<const void*>> seen(thread_count);

  auto round = [&](int count) {
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
      threads.emplace_back([&, t] {
        std::vector<usound_game_data_ptr> held;
        for (int i = 0; i < count; ++i)
          held.push_back(create_game_data(nullptr, v3f_zero, nullptr, 1, nullptr, 0, uint32_t(i)));
        // Every thread holds all of its records at once here, so no cell may be handed out twice.
        all_made.arrive_and_wait();
        seen[size_t(t)].clear();
        for (const auto& r : held) seen[size_t(t)].push_back(r.get());
        all_made.arrive_and_wait();
        for (int i = 0; i < count; ++i) EXPECT_EQ(held[size_t(i)]->event_pulse(), uint32_t(i) & 0x7FFF);
      });
    for (std::thread& t : threads) t.join();
  };

  round(per_thread);
  std::set<const void*> distinct;
  for (const auto& s : seen) distinct.insert(s.begin(), s.end());
  EXPECT_EQ(distinct.size(), size_t(thread_count * per_thread));
  const sound_game_data_pool_totals first = sound_game_data_pool_state();
  EXPECT_GE(first.free_cells, uint32_t(thread_count * per_thread)) << "the threads handed their cells back";
  expect_pool_whole(pool_before_);

  // Fewer records than the first round freed, even counting the cells each thread may take beyond its need (a chain
  // of up to 511), so every one must come from the cells already carved.
  round(per_thread / 4);
  const sound_game_data_pool_totals second = sound_game_data_pool_state();
  EXPECT_EQ(second.blocks, first.blocks) << "the second round takes the cells of the first";
  EXPECT_EQ(second.free_cells, first.free_cells);
}

}  // namespace
