// The effect entity's particles: playing and resuming an effect, immediate and queued stops, the startup particles,
// the bounds the particle box takes part in, the impostor rule, modifiers, attach points and the placement of a
// constrained system.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/vs/vs_actions.h"
#include "null_doubles.h"
#include "rIduraz/interface/render_server.h"
#include "support/entity_fakes.h"
#include "support/fake_particles.h"
#include "support/scheduler_forget.h"
#include "support/xform_fixtures.h"
#include "uCore/math/xform.h"
#include "uParticles/interface/particle_manager.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;
using effect_ref = gtl::intrusive_ptr<uobject_effect>;
using test_fakes::fake_control;
using test_fakes::fake_library;
using test_fakes::fake_particle_model;
using test_fakes::particle_renderer;

serializable_callback startup_cb(uobject_effect* e) {
  return serializable_callback::entity(e, &uobject_effect::play_startup_particles);
}
serializable_callback stop_serial_cb(uobject_effect* e) {
  return serializable_callback::entity(e, &uobject_effect::particles_stop_serial);
}

class EffectParticles : public ::testing::Test {
 protected:
  void SetUp() override {
    render_.name_by_effect = true;
    render_.known = {"known", "other"};
  }
  void TearDown() override {
    game_.frame_callbacks.remove_all(nullptr);
    for (const entity_ref& e : made_) {
      game_.frame_callbacks.remove_all(e.get());
      game_.serial_callbacks.remove_all(e.get());
      e->remove_from_scheduler();
      e->spatial_unregister(0);
    }
    test_fakes::forget_in_scheduler(made_);
    made_.clear();
  }

  effect_ref add(uint16_t id) {
    effect_ref e(new uobject_t<uobject_effect, 1, 0u>());
    registry_->e_register(entity_ref(e.get()), id);
    made_.push_back(entity_ref(e.get()));
    return e;
  }
  // An effect entity at (1, 2, 3) playing "known" (unconstrained).
  effect_ref playing(uint16_t id) {
    effect_ref e = add(id);
    e->transform = test_fakes::translation(1.f, 2.f, 3.f);
    e->play_particles(str_shared("known"), {0.f, 0.f, 0.f}, {1.f, 1.f, 1.f, 1.f}, false, false, false);
    EXPECT_NE(e->particle_model, nullptr);
    return e;
  }
  static fake_control& control_of(const uobject_effect& e) {
    return static_cast<fake_particle_model*>(e.particle_model.get())->control;
  }
  static void transform_update(uobject_effect& e, _matrix<float>& out) {
    threading::owner_lock_guard guard(e.owner_thread);
    e.update_xform(time_span{}, out);
  }

  test_fakes::particle_world world_;
  std::unique_ptr<entities_server>& registry_ = world_.registry;
  null_game& game_ = world_.game;
  particle_renderer& render_ = world_.render;
  fake_library& library_ = world_.library;
  std::vector<entity_ref> made_;
};

// ---- playing ----

TEST_F(EffectParticles, play_makes_a_model_started_with_the_owner_colour_velocity_and_flags) {
  effect_ref e = add(1);
  e->transform = test_fakes::translation(1.f, 2.f, 3.f);
  e->play_particles(str_shared("known"), {0.f, 4.f, 0.f}, {0.5f, 0.25f, 1.f, 1.f}, true, false, false);
  ASSERT_NE(e->particle_model, nullptr);
  const fake_control& c = control_of(*e);
  EXPECT_EQ(c.plays, 1);
  EXPECT_EQ(c.params.owner.get(), static_cast<uobject*>(e.get()));
  EXPECT_EQ(c.params.destroy_handler, nullptr);
  EXPECT_FLOAT_EQ(c.params.velocity.y, 4.f);
  EXPECT_FLOAT_EQ(c.params.color.y, 0.25f);
  EXPECT_EQ(c.params.local_space, 1u);
  EXPECT_EQ(c.params.time_source, 1u);
  EXPECT_EQ(c.params.flag_a, 1u);
  EXPECT_EQ(c.params.flag_b, 0u);
  EXPECT_TRUE(e->props_test(uobject::props_shown));
  EXPECT_TRUE(e->props_test(uobject_effect::props_particles_constrained));
  EXPECT_EQ(e->particles, str_shared("known"));
  EXPECT_NE(e->update_type() & uobject_effect::ut_particles, 0u);
}

TEST_F(EffectParticles, an_empty_or_unknown_name_plays_nothing) {
  gtl::intrusive_ptr<riduraz::model> model;
  const particle_owner_info owner(nullptr);
  EXPECT_FALSE(uobject_effect::particles_play(owner, model, str_shared(), v3f_zero, {1.f, 1.f, 1.f, 1.f}, false,
                                              false, m4f_identity, nullptr));
  EXPECT_FALSE(uobject_effect::particles_play(owner, model, str_shared("missing"), v3f_zero, {1.f, 1.f, 1.f, 1.f},
                                              false, false, m4f_identity, nullptr));
  EXPECT_EQ(model, nullptr);
  EXPECT_EQ(render_.made_count, 0);
}

// A handler that is not an entity is kept as the raw destroy handler; an entity handler becomes the owner.
TEST_F(EffectParticles, the_owner_description_takes_a_live_entity_else_the_handler) {
  effects_destroy_handler bare;
  const particle_owner_info of_bare(&bare);
  EXPECT_TRUE(of_bare.owner.expired());
  EXPECT_EQ(of_bare.handler, &bare);
  effect_ref e = add(1);
  const particle_owner_info of_entity(static_cast<effects_destroy_handler*>(e.get()));
  EXPECT_EQ(of_entity.owner.get(), static_cast<uobject*>(e.get()));
  EXPECT_EQ(of_entity.handler, nullptr);
  EXPECT_TRUE(of_entity.second.expired());
}

struct resume_case {
  const char* name;
  bool stopping;
  int resumes;
};

class EffectParticlesResume : public EffectParticles, public ::testing::WithParamInterface<resume_case> {};

TEST_P(EffectParticlesResume, the_same_name_resumes_and_moves_without_a_new_model) {
  effect_ref e = playing(1);
  riduraz::model* first = e->particle_model.get();
  fake_control& c = control_of(*e);
  c.is_stopping = GetParam().stopping;
  e->transform = test_fakes::translation(7.f, 8.f, 9.f);
  e->play_particles(str_shared("known"), {5.f, 5.f, 5.f}, {0.f, 1.f, 0.f, 1.f}, false, false, false);
  EXPECT_EQ(e->particle_model.get(), first);
  EXPECT_EQ(render_.made_count, 1);
  EXPECT_EQ(c.plays, 1);
  EXPECT_EQ(c.resumes, GetParam().resumes);
  EXPECT_EQ(c.moves, 1);
  EXPECT_FLOAT_EQ(c.last_matrix.row[0].w, 7.f);  // moved to the new place
  EXPECT_FLOAT_EQ(c.last_velocity.x, 0.f);      // the velocity given is not used
  ASSERT_EQ(c.colors.size(), 1u);
  EXPECT_FLOAT_EQ(c.colors[0].y, 1.f);
  EXPECT_GE(c.updates, 1);
}

INSTANTIATE_TEST_SUITE_P(cases, EffectParticlesResume,
                         ::testing::Values(resume_case{"playing", false, 0}, resume_case{"stopping", true, 1}),
                         [](const ::testing::TestParamInfo<resume_case>& info) { return info.param.name; });

TEST_F(EffectParticles, another_name_or_a_finished_system_makes_a_new_model) {
  effect_ref e = playing(1);
  e->play_particles(str_shared("other"), v3f_zero, {1.f, 1.f, 1.f, 1.f}, false, false, false);
  EXPECT_EQ(render_.made_count, 2);
  EXPECT_EQ(e->particle_model->name(), str_shared("other"));
  control_of(*e).is_playing = false;
  e->play_particles(str_shared("other"), v3f_zero, {1.f, 1.f, 1.f, 1.f}, false, false, false);
  EXPECT_EQ(render_.made_count, 3);
  // A name that cannot be made releases the old model.
  e->play_particles(str_shared("missing"), v3f_zero, {1.f, 1.f, 1.f, 1.f}, false, false, false);
  EXPECT_EQ(e->particle_model, nullptr);
}

// ---- stopping ----

TEST_F(EffectParticles, an_immediate_stop_keeps_the_model_until_the_update_finds_it_stopped) {
  effect_ref e = playing(1);
  fake_control& c = control_of(*e);
  e->spatial_flags().fetch_or(uobject_effect::sf_global_modifier, std::memory_order_relaxed);
  e->stop_particles(1);
  EXPECT_EQ(c.stops, std::vector<int>{1});
  EXPECT_NE(e->particle_model, nullptr);
  EXPECT_EQ(game_.serial_callbacks.pending_size(), 0u);
  EXPECT_EQ(e->spatial_flags().load() & uobject_effect::sf_global_modifier, 0u);
  _matrix<float> out = e->transform;
  transform_update(*e, out);
  EXPECT_NE(e->particle_model, nullptr);  // still playing: kept
  c.is_playing = false;
  transform_update(*e, out);
  EXPECT_EQ(e->particle_model, nullptr);
}

TEST_F(EffectParticles, two_queued_stops_queue_the_serial_stop_once) {
  effect_ref e = playing(1);
  gtl::intrusive_ptr<riduraz::model> held = e->particle_model;
  e->stop_particles(0);
  e->stop_particles(0);
  EXPECT_EQ(game_.serial_callbacks.pending_size(), 1u);
  EXPECT_EQ(game_.serial_callbacks.add_if_not_exist(stop_serial_cb(e.get())), 0);
  EXPECT_TRUE(static_cast<fake_particle_model*>(held.get())->control.stops.empty());
  game_.serial_callbacks.run();
  EXPECT_EQ(static_cast<fake_particle_model*>(held.get())->control.stops, std::vector<int>{0});
  EXPECT_EQ(e->particle_model, nullptr);
}

TEST_F(EffectParticles, particles_stop_answers_the_immediate_flag_and_leaves_the_modifier_flag) {
  effect_ref e = playing(1);
  e->spatial_flags().fetch_or(uobject_effect::sf_global_modifier, std::memory_order_relaxed);
  EXPECT_EQ(e->particles_stop(1), 1);
  EXPECT_EQ(e->particles_stop(0), 0);
  EXPECT_EQ(game_.serial_callbacks.pending_size(), 1u);
  EXPECT_NE(e->spatial_flags().load() & uobject_effect::sf_global_modifier, 0u);
}

TEST_F(EffectParticles, a_stop_before_the_startup_particles_cancels_them) {
  effect_ref e = add(1);
  e->particles = str_shared("known");
  game_.frame_callbacks.add(startup_cb(e.get()));
  vs::iaction_play_particles block;
  e->vs_stop_particles(&block, serializable_callback());
  EXPECT_EQ(game_.frame_callbacks.pending_size(), 0u);
  game_.frame_callbacks.run();
  EXPECT_EQ(e->particle_model, nullptr);
  EXPECT_EQ(render_.made_count, 0);
}

TEST_F(EffectParticles, the_startup_particles_play_the_stored_name_with_the_stored_bits) {
  effect_ref e = add(1);
  e->particles = str_shared("known");
  e->props_set(uobject_effect::props_particles_constrained, true);
  game_.frame_callbacks.add(startup_cb(e.get()));
  game_.frame_callbacks.run();
  ASSERT_NE(e->particle_model, nullptr);
  EXPECT_EQ(control_of(*e).params.local_space, 1u);
  EXPECT_TRUE(e->particles_playing());
  control_of(*e).is_stopping = true;
  EXPECT_FALSE(e->particles_playing());
}

TEST_F(EffectParticles, the_unload_hook_stops_the_system_not_at_once) {
  effect_ref e = playing(1);
  gtl::intrusive_ptr<riduraz::model> held = e->particle_model;
  e->stop_particles_hook();
  EXPECT_EQ(static_cast<fake_particle_model*>(held.get())->control.stops, std::vector<int>{0});
}

// ---- bounds ----

struct bounds_case {
  const char* name;
  bool forced;
  bool in_bounding_box;
  bool in_spatial_aabb;
};

class EffectParticlesBounds : public EffectParticles, public ::testing::WithParamInterface<bounds_case> {};

TEST_P(EffectParticlesBounds, the_bounding_box_takes_forced_boxes_and_the_spatial_box_unforced_ones) {
  effect_ref e = playing(1);  // no model of its own: only the particle box can count
  control_of(*e).forced_box = GetParam().forced;
  _aabb3 box{};
  EXPECT_EQ(e->spatial_bounding_box(box), GetParam().in_bounding_box);
  if (GetParam().in_bounding_box) {
    EXPECT_FLOAT_EQ(box.min.x, -1.f);
    EXPECT_FLOAT_EQ(box.max.z, 5.f);
  }
  _aabb3 acc{{1e30f, 1e30f, 1e30f, 0.f}, {-1e30f, -1e30f, -1e30f, 0.f}};
  e->spatial_aabb(acc, nullptr, nullptr);
  EXPECT_EQ(acc.min.x == -1.f && acc.max.z == 5.f, GetParam().in_spatial_aabb);
}

INSTANTIATE_TEST_SUITE_P(cases, EffectParticlesBounds,
                         ::testing::Values(bounds_case{"forced", true, true, true},
                                           bounds_case{"unforced", false, false, true}),
                         [](const ::testing::TestParamInfo<bounds_case>& info) { return info.param.name; });

TEST_F(EffectParticles, the_particle_box_needs_an_initialised_system_and_follows_a_constrained_entity) {
  effect_ref e = playing(1);
  _aabb3 box{};
  EXPECT_EQ(e->particles_aabb(box), 1);
  EXPECT_FLOAT_EQ(box.min.x, -1.f);  // unconstrained: the model's own box
  e->props_set(uobject_effect::props_particles_constrained, true);
  e->transform = test_fakes::translation(10.f, 0.f, 0.f);
  for (int i = 0; i < 3; ++i) e->transform.row[i].x *= 2.f, e->transform.row[i].y *= 2.f, e->transform.row[i].z *= 2.f;
  EXPECT_EQ(e->particles_aabb(box), 1);
  EXPECT_FLOAT_EQ(box.min.x, 9.f);  // normalised axes: the scale is not applied
  EXPECT_FLOAT_EQ(box.max.x, 11.f);
  control_of(*e).is_inited = false;
  EXPECT_EQ(e->particles_aabb(box), 0);
  EXPECT_EQ(uobject_effect::particles_aabb(box, nullptr, false, false, m4f_identity), 0);
}

TEST_F(EffectParticles, spatial_merge_takes_playing_initialised_systems) {
  effect_ref e = playing(1);
  _aabb3 box{{-9.f, -9.f, -9.f, 0.f}, {-8.f, -8.f, -8.f, 0.f}};
  int valid = 0;
  control_of(*e).is_playing = false;
  uobject_effect::spatial_particles_merge(e->particle_model.get(), box, valid);
  EXPECT_EQ(valid, 0);
  control_of(*e).is_playing = true;
  uobject_effect::spatial_particles_merge(e->particle_model.get(), box, valid);
  EXPECT_EQ(valid, 1);
  EXPECT_FLOAT_EQ(box.min.x, -1.f);  // set, not merged, while not valid
  box.min.x = -20.f;
  uobject_effect::spatial_particles_merge(e->particle_model.get(), box, valid);
  EXPECT_FLOAT_EQ(box.min.x, -20.f);
}

TEST_F(EffectParticles, radius_and_spatial_need_take_the_particle_model) {
  effect_ref e = add(1);
  EXPECT_EQ(e->need_spatial(), 0);
  e->play_particles(str_shared("known"), v3f_zero, {1.f, 1.f, 1.f, 1.f}, false, false, false);
  static_cast<fake_particle_model*>(e->particle_model.get())->sphere_radius = 42.f;
  EXPECT_EQ(e->need_spatial(), 1);
  EXPECT_FLOAT_EQ(e->radius(), 42.f);
}

// ---- impostor ----

struct impostor_case {
  const char* name;
  bool model;
  bool particles;
  bool sleeping;
  int expected;
};

class EffectParticlesImpostor : public EffectParticles, public ::testing::WithParamInterface<impostor_case> {};

TEST_P(EffectParticlesImpostor, needs_a_model_no_particle_model_and_sleep) {
  effect_ref e = add(1);
  const impostor_case& c = GetParam();
  if (c.model) e->model = new test_fakes::model();
  if (c.particles) e->particle_model = new fake_particle_model();
  if (c.sleeping) test_fakes::set_still_counter(*e, 60);  // the still-time counter, not a thread sleep
  EXPECT_EQ(e->update_impostor_flag(), c.expected);
  EXPECT_EQ((e->spatial_flags().load() & uobject::sf_impostor) != 0, c.expected == 1);
  e->particle_model = nullptr;
}

INSTANTIATE_TEST_SUITE_P(cases, EffectParticlesImpostor,
                         ::testing::Values(impostor_case{"model_sleeping", true, false, true, 1},
                                           impostor_case{"no_model", false, false, true, 0},
                                           impostor_case{"particle_model", true, true, true, 0},
                                           impostor_case{"awake", true, false, false, 0}),
                         [](const ::testing::TestParamInfo<impostor_case>& info) { return info.param.name; });

// ---- modifiers, colour and attach points ----

TEST_F(EffectParticles, modifiers_go_to_the_live_target_else_the_entity) {
  library_.defs.push_back(std::make_unique<upapi::modif_def>("wind"));
  effect_ref e = playing(1);
  effect_ref target = add(2);
  vs::iaction_play_particle_modifier block;
  block.modifier = str_shared("wind");
  block.second = str_shared("gust");
  e->vs_play_particle_modifier(&block, gtl::weak_ptr<uobject>(target.get()), serializable_callback());
  e->vs_play_particle_modifier(&block, gtl::weak_ptr<uobject>(), serializable_callback());
  fake_control& c = control_of(*e);
  ASSERT_EQ(c.appended, (std::vector<std::string>{"wind", "wind"}));
  EXPECT_EQ(c.appended_owners[0].get(), static_cast<uobject*>(target.get()));
  EXPECT_EQ(c.appended_owners[1].get(), static_cast<uobject*>(e.get()));
  EXPECT_EQ(c.appended_names, (std::vector<std::string>{"gust", "gust"}));
  e->vs_stop_particle_modifier(&block, gtl::weak_ptr<uobject>(target.get()), serializable_callback());
  ASSERT_EQ(c.removed, std::vector<std::string>{"wind"});
  EXPECT_EQ(c.removed_owners[0].get(), static_cast<uobject*>(target.get()));
  // An empty or unknown name does nothing.
  block.modifier = str_shared();
  e->vs_play_particle_modifier(&block, gtl::weak_ptr<uobject>(), serializable_callback());
  block.modifier = str_shared("unknown");
  e->vs_play_particle_modifier(&block, gtl::weak_ptr<uobject>(), serializable_callback());
  EXPECT_EQ(c.appended.size(), 2u);
}

TEST_F(EffectParticles, script_play_unpacks_the_colour_and_flags_and_colour_sets_the_parent_colour) {
  effect_ref e = add(1);
  vs::iaction_play_particles block;
  block.effect = str_shared("known");
  block.flags = vs::iaction_play_particles::f_constrained | vs::iaction_play_particles::f_world_aligned;
  block.color = 0x80FF4000u;
  e->vs_play_particles(&block, nullptr, serializable_callback());
  ASSERT_NE(e->particle_model, nullptr);
  const fake_control& c = control_of(*e);
  EXPECT_FLOAT_EQ(c.params.color.x, 1.f);
  EXPECT_FLOAT_EQ(c.params.color.y, 64.f / 255.f);
  EXPECT_FLOAT_EQ(c.params.color.z, 0.f);
  EXPECT_FLOAT_EQ(c.params.color.w, 128.f / 255.f);
  EXPECT_TRUE(e->props_test(uobject_effect::props_particles_ignore_parent_rotation));
  EXPECT_FALSE(e->props_test(uobject_effect::props_particles_mesh_source));
  e->vs_particles_color({0.1f, 0.2f, 0.3f, 0.4f});
  ASSERT_FALSE(c.colors.empty());
  EXPECT_FLOAT_EQ(c.colors.back().w, 0.4f);
  // The forwarding handler passes only free particles on.
  block.flags = 0;
  block.effect = str_shared("other");
  e->vs_play_particles_ex(&block, nullptr, serializable_callback());
  EXPECT_EQ(e->particle_model->name(), str_shared("known"));
}

TEST_F(EffectParticles, particles_attp_pos_is_the_attach_point_in_the_world) {
  effect_ref e = add(1);
  test_fakes::defined_skeleton skel;
  skel.definition.attach_points[0] = test_fakes::sorted_table({{str_shared("tip"), 0}});
  skel.attp.push_back(xform::to_43T(test_fakes::translation(0.f, 1.f, 0.f)));
  auto* model = new test_fakes::model();
  model->skel = &skel;
  matrix_43T out{};
  EXPECT_FALSE(e->particles_attp_pos(str_shared("tip"), out));  // no model
  e->model = model;
  e->transform = test_fakes::translation(5.f, 0.f, 0.f);
  EXPECT_FALSE(e->particles_attp_pos(str_shared("missing"), out));
  ASSERT_TRUE(e->particles_attp_pos(str_shared("tip"), out));
  const _matrix<float> world = xform::from_43T(out);
  EXPECT_FLOAT_EQ(world.row[3].x, 5.f);
  EXPECT_FLOAT_EQ(world.row[3].y, 1.f);
  e->model = nullptr;
}

// ---- placement ----

TEST_F(EffectParticles, constrained_without_parent_rotation_follows_the_position_with_axis_scale) {
  effect_ref e = add(1);
  e->play_particles(str_shared("known"), v3f_zero, {1.f, 1.f, 1.f, 1.f}, true, true, false);
  ASSERT_NE(e->particle_model, nullptr);
  // A quarter turn about y, scaled by 2, 3 and 4 along the axes, at (4, 5, 6).
  _matrix<float> m = m4f_identity;
  m.row[0] = {0.f, 0.f, -2.f, 0.f};
  m.row[1] = {0.f, 3.f, 0.f, 0.f};
  m.row[2] = {4.f, 0.f, 0.f, 0.f};
  m.row[3] = {4.f, 5.f, 6.f, 1.f};
  e->transform = m;
  _matrix<float> out = m;
  const fake_control& c = control_of(*e);
  uobject_effect::particles_update(e->particle_model, out, true, true, m, {1.f, 0.f, 0.f}, true);
  const _matrix<float> moved = xform::from_43T(c.last_matrix);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_FLOAT_EQ((&moved.row[i].x)[j], i == j ? 1.f : 0.f);
      EXPECT_FLOAT_EQ((&out.row[i].x)[j], i == j ? 1.f : 0.f);
    }
  EXPECT_FLOAT_EQ(moved.row[3].x, 4.f);
  EXPECT_FLOAT_EQ(out.row[3].z, 6.f);
  EXPECT_FLOAT_EQ(c.last_scale.x, 2.f);
  EXPECT_FLOAT_EQ(c.last_scale.y, 3.f);
  EXPECT_FLOAT_EQ(c.last_scale.z, 4.f);
  EXPECT_FLOAT_EQ(c.last_velocity.x, 1.f);
}

TEST_F(EffectParticles, the_render_state_takes_the_particle_model_with_its_matrix) {
  effect_ref e = playing(1);
  uscheduler_spu::rcommit record;
  e->update_renderable(record);
  ASSERT_EQ(record.models.size(), 1u);
  EXPECT_EQ(record.matrices[0], &m4f_identity);
  e->props_set(uobject_effect::props_particles_constrained, true);
  uscheduler_spu::rcommit constrained;
  e->update_renderable(constrained);
  ASSERT_EQ(constrained.matrices.size(), 1u);
  EXPECT_EQ(constrained.matrices[0], &e->transform);
}

TEST_F(EffectParticles, a_forced_transform_moves_an_unconstrained_system_only) {
  effect_ref e = playing(1);
  fake_control& c = control_of(*e);
  const int before = c.moves;
  {
    threading::owner_lock_guard guard(e->owner_thread);
    e->force_transform(test_fakes::translation(3.f, 0.f, 0.f), 0);
  }
  EXPECT_EQ(c.moves, before + 1);
  EXPECT_FLOAT_EQ(c.last_scale.x, 1.f);
  e->props_set(uobject_effect::props_particles_constrained, true);
  {
    threading::owner_lock_guard guard(e->owner_thread);
    e->force_transform(test_fakes::translation(6.f, 0.f, 0.f), 0);
  }
  EXPECT_EQ(c.moves, before + 1);
}

}  // namespace
