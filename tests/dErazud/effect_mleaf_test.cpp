// The multi-leaf effect: the bound on visual parts and the reuse of the oldest leaf, immediate and plain stops,
// actions that go to the effect entity, the "particles_color" of old and new spawn images, the colour and its blend.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/color_blend.h"
#include "dErazud/game/igame.h"
#include "dErazud/scheduler/render_commit.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/uobject_effect_mleaf.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/vs/vs_actions.h"
#include "rIduraz/interface/render_server.h"
#include "support/fake_particles.h"
#include "support/scheduler_forget.h"
#include "support/u_archive_bytes.h"
#include "uCore/archive_fixture.h"
#include "uCore/compression/crc32.h"
#include "uGame/interface/game_factory.h"

namespace {

using test_fakes::reader;
using test_fakes::write_with;

using archive_test::bytes;
using entity_ref = gtl::intrusive_ptr<uobject>;
using play_action = vs::iaction_play_particles;

class plain_model final : public riduraz::model {
 public:
  str_shared name() const override { return str_shared("crate"); }
};

using test_fakes::fake_control;
using leaf_model = test_fakes::fake_particle_model;

// Makes a particle model (of radius 7) for every effect name but "missing", and keeps each one it made.
class leaf_renderer final : public null_renderer {
 public:
  riduraz::model_ptr model_create_particles(const str_shared& name) override {
    if (std::string(name.c_str() ? name.c_str() : "") == "missing") return nullptr;
    made.push_back(gtl::intrusive_ptr<leaf_model>(new leaf_model()));
    made.back()->sphere_radius = 7.f;
    return riduraz::model_ptr(made.back().get());
  }
  std::vector<gtl::intrusive_ptr<leaf_model>> made;
};

using mleaf_ref = gtl::intrusive_ptr<u_object_effect_mleaf>;

fake_control* control_of(const gtl::intrusive_ptr<riduraz::model>& m) {
  return m ? static_cast<fake_control*>(m->p_control()) : nullptr;
}

play_action action_for(const char* effect, uint8_t flags = 0) {
  play_action a;
  a.effect = str_shared(effect);
  a.flags = flags;
  return a;
}

u_object_effect_mleaf::particles_blend_action blend_to(_vec4<float> value, int ms) {
  u_object_effect_mleaf::particles_blend_action a;
  a.value = value;
  a.time = {ms, ms, ms, ms};
  return a;
}

class EffectMleaf : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_render_ = g_render;
    saved_game_ = g_game;
    saved_entities_ = g_entities;
    saved_time_ = engine.timing.game_time_ms;
    registry_ = std::make_unique<entities_server>();
    g_entities = registry_.get();
    g_render = &render_;
    g_game = &game_;
    engine.timing.game_time_ms = 10000;
  }
  void TearDown() override {
    for (const entity_ref& e : made_) e->unload_dynamic();
    test_fakes::forget_in_scheduler(made_);
    made_.clear();
    g_entities = saved_entities_;
    registry_.reset();
    g_game = saved_game_;
    g_render = saved_render_;
    engine.timing.game_time_ms = saved_time_;
  }

  template <class T = u_object_effect_mleaf>
  gtl::intrusive_ptr<T> make() {
    gtl::intrusive_ptr<T> e(new uobject_t<T, 1, 0u>());
    made_.push_back(entity_ref(e.get()));
    return e;
  }
  static void update_xform(u_object_effect_mleaf& e) {
    threading::owner_lock_guard guard(e.owner_thread);
    _matrix<float> m = e.transform;
    e.update_xform(time_span{}, m);
  }
  static void update_state(u_object_effect_mleaf& e) {
    threading::owner_lock_guard guard(e.owner_thread);
    e.update_state(time_span{});
  }

  std::unique_ptr<entities_server> registry_;
  null_game game_;
  leaf_renderer render_;
  std::vector<entity_ref> made_;

 private:
  riduraz::server* saved_render_ = nullptr;
  igame* saved_game_ = nullptr;
  entities_core* saved_entities_ = nullptr;
  uint32_t saved_time_ = 0;
};

// ---- the bound on visual parts ----

struct bound_case {
  const char* name;
  bool model;
  bool own_particles;
  int actions;
  // What remains: the actions (by number) owning the leaves, oldest first, and the actions whose effect was stopped.
  std::vector<int> leaf_actions;
  std::vector<int> stopped;
};

class EffectMleafBound : public EffectMleaf, public ::testing::WithParamInterface<bound_case> {};

TEST_P(EffectMleafBound, the_oldest_leaf_goes_to_the_new_action_at_the_bound) {
  const bound_case& c = GetParam();
  mleaf_ref e = make();
  if (c.model) e->model = riduraz::model_ptr(new plain_model());
  if (c.own_particles) e->particle_model = riduraz::model_ptr(new leaf_model());
  std::vector<play_action> actions;
  for (int i = 0; i < c.actions; ++i) actions.push_back(action_for("smoke"));
  for (play_action& a : actions) e->vs_play_particles(&a, nullptr, {});

  ASSERT_EQ(render_.made.size(), static_cast<size_t>(c.actions));
  ASSERT_EQ(e->leaves.size(), c.leaf_actions.size());
  for (size_t i = 0; i < c.leaf_actions.size(); ++i) {
    EXPECT_EQ(e->leaves[i].action, &actions[c.leaf_actions[i]]) << "leaf " << i;
    EXPECT_EQ(e->leaves[i].model.get(), render_.made[c.leaf_actions[i]].get()) << "leaf " << i;
  }
  for (int i = 0; i < c.actions; ++i) {
    const bool stopped = std::find(c.stopped.begin(), c.stopped.end(), i) != c.stopped.end();
    // The taken-over leaf's effect is stopped without the immediate flag.
    EXPECT_EQ(render_.made[i]->control.stops, stopped ? std::vector<int>{0} : std::vector<int>{}) << "action " << i;
  }
  EXPECT_TRUE(e->props_test(uobject::props_shown));
  EXPECT_NE(e->update_type() & 0x2u, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, EffectMleafBound,
    ::testing::Values(bound_case{"model_and_own_particles_keep_one_leaf", true, true, 2, {1}, {0}},
                      bound_case{"model_only_keeps_two", true, false, 3, {1, 2}, {0}},
                      bound_case{"neither_runs_three_side_by_side", false, false, 3, {0, 1, 2}, {}},
                      bound_case{"a_fourth_takes_the_oldest", false, false, 4, {1, 2, 3}, {0}},
                      bound_case{"a_fifth_takes_the_next_oldest", false, false, 5, {2, 3, 4}, {0, 1}}),
    [](const ::testing::TestParamInfo<bound_case>& info) { return std::string(info.param.name); });

TEST_F(EffectMleaf, the_same_action_keeps_its_leaf) {
  mleaf_ref e = make();
  play_action a = action_for("smoke", play_action::f_constrained | play_action::f_world_aligned);
  e->vs_play_particles(&a, nullptr, {});
  e->vs_play_particles(&a, nullptr, {});
  ASSERT_EQ(e->leaves.size(), 1u);
  EXPECT_EQ(e->leaves[0].constrained, 1);
  EXPECT_EQ(e->leaves[0].ignore_parent_rotation, 1);
  EXPECT_EQ(e->leaves[0].mesh_source, 0);
}

TEST_F(EffectMleaf, a_failed_play_leaves_no_leaf) {
  mleaf_ref e = make();
  play_action a = action_for("missing");
  e->vs_play_particles(&a, nullptr, {});
  EXPECT_TRUE(e->leaves.empty());
  EXPECT_FALSE(e->props_test(uobject::props_shown));
  EXPECT_EQ(e->update_type() & 0x2u, 0u);
}

TEST_F(EffectMleaf, the_action_colour_or_the_entity_colour_reaches_the_system) {
  mleaf_ref e = make();
  e->particles_color_value = {0.5f, 0.25f, 1.f, 1.f};
  play_action packed = action_for("smoke");
  packed.color = 0x80FF4000u;
  play_action own = action_for("smoke", play_action::f_use_color);
  e->vs_play_particles(&packed, nullptr, {});
  e->vs_play_particles(&own, nullptr, {});
  ASSERT_EQ(render_.made.size(), 2u);
  const _vec4<float> a = render_.made[0]->control.params.color;
  EXPECT_FLOAT_EQ(a.x, 1.f);
  EXPECT_FLOAT_EQ(a.y, 64.f / 255.f);
  EXPECT_FLOAT_EQ(a.z, 0.f);
  EXPECT_FLOAT_EQ(a.w, 128.f / 255.f);
  EXPECT_FLOAT_EQ(render_.made[1]->control.params.color.y, 0.25f);
}

TEST_F(EffectMleaf, each_leaf_is_drawn_with_the_matrix_its_flags_choose) {
  mleaf_ref e = make();
  e->transform.row[3] = {4.f, 5.f, 6.f, 1.f};
  play_action loose = action_for("smoke");
  play_action follows = action_for("fire", play_action::f_constrained);
  play_action aligned = action_for("dust", play_action::f_constrained | play_action::f_world_aligned);
  for (play_action* x : {&loose, &follows, &aligned}) e->vs_play_particles(x, nullptr, {});
  uscheduler_spu::rcommit record;
  e->update_renderable(record);
  ASSERT_EQ(record.matrices.size(), 3u);
  ASSERT_EQ(record.models.size(), 3u);
  EXPECT_EQ(record.matrices[0], &m4f_identity);
  EXPECT_EQ(record.matrices[1], &e->transform);
  EXPECT_EQ(record.matrices[2], &e->leaves[2].matrix);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(record.models[i].get(), e->leaves[i].model.get());
  EXPECT_GE(e->radius(), 7.f);
}

TEST_F(EffectMleaf, a_forced_transform_moves_only_the_unconstrained_leaves) {
  mleaf_ref e = make();
  play_action loose = action_for("smoke"), follows = action_for("fire", play_action::f_constrained);
  e->vs_play_particles(&loose, nullptr, {});
  e->vs_play_particles(&follows, nullptr, {});
  const int loose_moves = render_.made[0]->control.moves, follows_moves = render_.made[1]->control.moves;
  _matrix<float> to = m4f_identity;
  to.row[3] = {9.f, 8.f, 7.f, 1.f};
  {
    threading::owner_lock_guard guard(e->owner_thread);
    e->force_transform(to, 0);
  }
  EXPECT_EQ(render_.made[0]->control.moves, loose_moves + 1);
  EXPECT_EQ(render_.made[1]->control.moves, follows_moves);
}

TEST_F(EffectMleaf, modifiers_reach_every_leaf_with_the_live_target_or_the_entity_as_owner) {
  test_fakes::fake_library library;
  library.defs.push_back(std::make_unique<upapi::modif_def>("wind"));
  uparticles::manager* saved = g_particles;
  g_particles = &library;
  mleaf_ref e = make();
  mleaf_ref target = make();
  play_action a = action_for("smoke"), b = action_for("fire");
  e->vs_play_particles(&a, nullptr, {});
  e->vs_play_particles(&b, nullptr, {});
  vs::iaction_play_particle_modifier wind;
  wind.modifier = str_shared("wind");
  wind.second = str_shared("gust");
  vs::iaction_play_particle_modifier unnamed;
  e->vs_play_particle_modifier(&unnamed, {}, {});  // an empty name does nothing
  e->vs_play_particle_modifier(&wind, gtl::weak_ptr<uobject>(target.get()), {});
  e->vs_stop_particle_modifier(&wind, {}, {});
  for (const gtl::intrusive_ptr<leaf_model>& m : render_.made) {
    const fake_control& c = m->control;
    ASSERT_EQ(c.appended, std::vector<std::string>{"wind"});
    EXPECT_EQ(c.appended_names, std::vector<std::string>{"gust"});
    EXPECT_EQ(c.appended_owners[0].get(), target.get());
    ASSERT_EQ(c.removed, std::vector<std::string>{"wind"});
    EXPECT_EQ(c.removed_owners[0].get(), e.get());
  }
  g_particles = saved;
}

// ---- stops ----

TEST_F(EffectMleaf, an_immediate_stop_keeps_the_leaf_until_its_system_stops) {
  mleaf_ref e = make();
  play_action a = action_for("smoke", play_action::f_stop_at_once);
  e->vs_play_particles(&a, nullptr, {});
  ASSERT_EQ(e->leaves.size(), 1u);
  fake_control* control = control_of(e->leaves[0].model);
  e->vs_stop_particles(&a, {});
  EXPECT_EQ(control->stops, std::vector<int>{1});
  ASSERT_EQ(e->leaves.size(), 1u);
  update_xform(*e);
  EXPECT_EQ(e->leaves.size(), 1u);  // still playing
  control->is_playing = false;
  update_xform(*e);
  EXPECT_TRUE(e->leaves.empty());
}

TEST_F(EffectMleaf, a_plain_stop_removes_the_leaf_at_once_and_keeps_the_others_in_order) {
  mleaf_ref e = make();
  play_action a = action_for("smoke"), b = action_for("fire"), c = action_for("dust");
  for (play_action* x : {&a, &b, &c}) e->vs_play_particles(x, nullptr, {});
  e->vs_stop_particles(&b, {});
  EXPECT_EQ(render_.made[1]->control.stops, std::vector<int>{0});
  ASSERT_EQ(e->leaves.size(), 2u);
  EXPECT_EQ(e->leaves[0].action, &a);
  EXPECT_EQ(e->leaves[1].action, &c);
}

TEST_F(EffectMleaf, finished_leaves_go_in_one_transform_update) {
  mleaf_ref e = make();
  play_action a = action_for("smoke"), b = action_for("fire"), c = action_for("dust");
  for (play_action* x : {&a, &b, &c}) e->vs_play_particles(x, nullptr, {});
  render_.made[0]->control.is_playing = false;
  render_.made[1]->control.is_playing = false;
  update_xform(*e);
  ASSERT_EQ(e->leaves.size(), 1u);
  EXPECT_EQ(e->leaves[0].action, &c);
}

// ---- actions that the effect entity handles ----

struct routed_case {
  const char* name;
  const char* effect;
  uint8_t flags;
};

class EffectMleafRouted : public EffectMleaf, public ::testing::WithParamInterface<routed_case> {};

TEST_P(EffectMleafRouted, behaves_as_on_a_plain_effect_entity) {
  const routed_case& c = GetParam();
  mleaf_ref e = make();
  auto plain = make<uobject_effect>();
  play_action a = action_for(c.effect, c.flags);
  plain->vs_play_particles(&a, nullptr, {});
  const size_t plain_made = render_.made.size();
  e->vs_play_particles(&a, nullptr, {});
  EXPECT_TRUE(e->leaves.empty());
  EXPECT_EQ(render_.made.size(), 2 * plain_made);
  EXPECT_EQ(e->particle_model != nullptr, plain->particle_model != nullptr);
  e->vs_stop_particles(&a, {});
  plain->vs_stop_particles(&a, {});
  EXPECT_EQ(e->particle_model != nullptr, plain->particle_model != nullptr);
}

INSTANTIATE_TEST_SUITE_P(cases, EffectMleafRouted,
                         ::testing::Values(routed_case{"free_particles", "smoke", play_action::f_free},
                                           routed_case{"empty_name", "", 0},
                                           routed_case{"empty_name_at_once", "", play_action::f_stop_at_once}),
                         [](const ::testing::TestParamInfo<routed_case>& info) { return std::string(info.param.name); });

// ---- spawn image ----



struct color_case {
  const char* name;
  uint16_t version;
  bool packed;  // how the image stores the colour
  _vec4<float> expected;
};

class EffectMleafColor : public EffectMleaf, public ::testing::WithParamInterface<color_case> {};

TEST_P(EffectMleafColor, the_version_decides_how_the_colour_is_read) {
  const color_case& c = GetParam();
  mleaf_ref writer = make();
  const bytes image = write_with([&](u_archive& a, const u_archive_ptr& ptr) {
    writer->uobject_effect::save_dynamic(ptr);
    if (c.packed)
      a.w_color(0, "particles_color", uint32_t{0x80FF4000u});
    else
      a.w_color(0, "particles_color", _vec4<float>{0.1f, 0.2f, 0.3f, 0.4f});
    a.w_u32(0, "next", 7);
  });
  mleaf_ref e = make();
  u_archive_ptr r = reader(image);
  ASSERT_TRUE(e->load_dynamic(r, c.version));
  uint32_t next = 0;
  r->r_u32(0, "next", next);
  EXPECT_EQ(next, 7u);
  for (const _vec4<float>& got : {e->particles_color(), e->current_color}) {
    EXPECT_FLOAT_EQ(got.x, c.expected.x);
    EXPECT_FLOAT_EQ(got.y, c.expected.y);
    EXPECT_FLOAT_EQ(got.z, c.expected.z);
    EXPECT_FLOAT_EQ(got.w, c.expected.w);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, EffectMleafColor,
    ::testing::Values(color_case{"v46_packed", 46, true, {1.f, 64.f / 255.f, 0.f, 128.f / 255.f}},
                      color_case{"v47_four_floats", 47, false, {0.1f, 0.2f, 0.3f, 0.4f}},
                      color_case{"current_four_floats", 53, false, {0.1f, 0.2f, 0.3f, 0.4f}}),
    [](const ::testing::TestParamInfo<color_case>& info) { return std::string(info.param.name); });

TEST_F(EffectMleaf, the_spawn_image_round_trips_and_every_cut_fails_cleanly) {
  mleaf_ref e = make();
  e->particles_color_value = {0.75f, 0.5f, 0.25f, 1.f};
  const bytes image = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_dynamic(ptr); });
  mleaf_ref copy = make();
  ASSERT_TRUE(copy->load_dynamic(reader(image), 53));
  EXPECT_FLOAT_EQ(copy->particles_color().x, 0.75f);
  EXPECT_FLOAT_EQ(copy->current_color.z, 0.25f);
  for (size_t cut = 0; cut < image.size(); ++cut) {
    mleaf_ref part = make();
    EXPECT_FALSE(part->load_dynamic(reader(bytes(image.begin(), image.begin() + cut)), 53)) << "cut at " << cut;
  }
}

// ---- colour and blend ----

TEST_F(EffectMleaf, setting_a_colour_ends_a_running_blend) {
  mleaf_ref e = make();
  play_action a = action_for("smoke");
  e->vs_play_particles(&a, nullptr, {});
  const auto slow = blend_to({0.f, 0.f, 0.f, 0.f}, 1000);
  e->vs_particles_color_blend(&slow, {});
  ASSERT_NE(e->blend, nullptr);
  EXPECT_NE(e->update_type() & uobject::ut_color_blend, 0u);
  const _vec4<float> red{1.f, 0.f, 0.f, 1.f};
  e->vs_particles_color(red);
  EXPECT_EQ(e->blend, nullptr);
  EXPECT_EQ(e->update_type() & uobject::ut_color_blend, 0u);
  EXPECT_FLOAT_EQ(e->current_color.y, 0.f);
  const fake_control* control = control_of(e->leaves[0].model);
  ASSERT_EQ(control->colors.size(), 1u);
  EXPECT_FLOAT_EQ(control->colors[0].x, 1.f);
  // A later frame changes nothing.
  engine.timing.game_time_ms += 500;
  update_state(*e);
  EXPECT_EQ(control->colors.size(), 1u);
}

TEST_F(EffectMleaf, a_blend_runs_to_its_end_and_gives_its_record_back) {
  mleaf_ref e = make();
  e->particle_model = riduraz::model_ptr(new leaf_model());
  play_action a = action_for("smoke");
  e->vs_play_particles(&a, nullptr, {});
  const auto fade = blend_to({0.f, 0.f, 0.f, 0.f}, 100);
  e->vs_particles_color_blend(&fade, {});
  color_blend<4>* const record = e->blend;
  ASSERT_NE(record, nullptr);

  engine.timing.game_time_ms += 50;
  update_state(*e);
  EXPECT_FLOAT_EQ(e->current_color.x, 0.5f);
  EXPECT_EQ(e->blend, record);
  engine.timing.game_time_ms += 50;
  update_state(*e);
  EXPECT_FLOAT_EQ(e->current_color.w, 0.f);
  EXPECT_EQ(e->blend, nullptr);
  // The own particle model and the leaf both saw both steps.
  for (const gtl::intrusive_ptr<riduraz::model>& m : {e->particle_model, e->leaves[0].model}) {
    ASSERT_EQ(control_of(m)->colors.size(), 2u);
    EXPECT_FLOAT_EQ(control_of(m)->colors[1].x, 0.f);
  }
  // The record went back to the pool: the next blend takes it again.
  e->vs_particles_color_blend(&fade, {});
  EXPECT_EQ(e->blend, record);
}

TEST_F(EffectMleaf, a_blend_that_arrives_at_once_still_reaches_the_systems) {
  mleaf_ref e = make();
  play_action a = action_for("smoke");
  e->vs_play_particles(&a, nullptr, {});
  const auto now = blend_to({0.f, 1.f, 0.f, 1.f}, 0);
  e->vs_particles_color_blend(&now, {});
  update_state(*e);
  EXPECT_EQ(e->blend, nullptr);
  const fake_control* control = control_of(e->leaves[0].model);
  ASSERT_EQ(control->colors.size(), 1u);
  EXPECT_FLOAT_EQ(control->colors[0].x, 0.f);
  EXPECT_FLOAT_EQ(e->current_color.x, 0.f);
}

TEST(ColorBlendPool, four_channel_records_come_in_blocks_and_are_reused) {
  std::vector<color_blend<4>*> taken;
  for (size_t i = 0; i < 2 * color_blend_block_records<4> + 1; ++i) taken.push_back(color_blend_take<4>());
  for (color_blend<4>* b : taken) {
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(color_blend_channels_disabled(b));
  }
  std::vector<color_blend<4>*> sorted = taken;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  color_blend<4>* last = taken.back();
  for (color_blend<4>* b : taken) b->destroy_me();
  color_blend<4>* again = color_blend_take<4>();
  EXPECT_EQ(again, last);
  again->destroy_me();
}

// ---- lock and factory ----

TEST_F(EffectMleaf, the_leaves_lock_is_reentrant_for_its_owner) {
  mleaf_ref e = make();
  ASSERT_TRUE(e->leaves_lock.lock());
  EXPECT_EQ(e->leaves_lock.owner(), threading::current_thread_id());
  EXPECT_FALSE(e->leaves_lock.lock());
  play_action a = action_for("smoke");
  e->vs_play_particles(&a, nullptr, {});  // takes the lock it already holds
  EXPECT_EQ(e->leaves_lock.owner(), threading::current_thread_id());
  e->leaves_lock.unlock();
  EXPECT_EQ(e->leaves_lock.owner(), 0u);
  EXPECT_EQ(e->leaves.size(), 1u);
}

TEST_F(EffectMleaf, the_class_is_made_through_the_game_factory) {
  ugame_libinit();
  const uint32_t id = u_identifier("EFFECTM");
  obj_manager_base* manager = obj_factory_find(obj_factory(), id);
  ASSERT_NE(manager, nullptr);
  entity_ref made(static_cast<uobject*>(manager->create(nullptr)));
  ASSERT_TRUE(made);
  EXPECT_NE(made->dcast_uobject_effect_mleaf(), nullptr);
  EXPECT_NE(made->dcast_uobject_effect(), nullptr);
  EXPECT_EQ(made->sparams->class_id, id);
  EXPECT_EQ(made->vs_particles_color_blend_allowed(), 1);
  // The factory's managers belong to the engine's shutdown, which this test does not run.
  made = nullptr;
  obj_factory_table& table = obj_factory();
  for (size_t i = 0; i < table.size(); ++i) delete table[i].manager;
  table.release();
}

}  // namespace
