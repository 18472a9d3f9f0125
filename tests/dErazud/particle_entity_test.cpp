// Particle entities: playing, the life time and its callback, extinguishing, the commit of the particle model, and
// the modifier entity's per-frame append and withdraw over effect entities in the spatial database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_particles.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/vs/vs_actions.h"
#include "null_doubles.h"
#include "uCore/core/half_float.h"
#include "rIduraz/interface/render_server.h"
#include "support/scheduler_forget.h"
#include "support/entity_fakes.h"
#include "support/fake_particles.h"
#include "uParticles/interface/particle_manager.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;
using test_fakes::fake_control;
using test_fakes::fake_library;
using test_fakes::fake_particle_model;
using test_fakes::particle_renderer;

// An effect entity carrying a particle model in its particle slot.
class effect_entity : public uobject_effect {
 public:
  riduraz::model* particles_model() const override { return particles.get(); }
  gtl::intrusive_ptr<riduraz::model> particles;
};

_matrix<float> at(float x, float y, float z) {
  _matrix<float> m = m4f_identity;
  m.row[3] = {x, y, z, 1.f};
  return m;
}

serializable_callback life_cb(uobject_particles* e) {
  return serializable_callback::entity(e, &uobject_particles::on_life_time);
}

class ParticleEntities : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_time_ = engine.timing.game_time_ms;
    engine.timing.game_time_ms = 10000;
  }
  void TearDown() override {
    for (const entity_ref& e : made_) {
      engine.timing.timers.remove(serializable_callback::entity(e.get(), &uobject_particles::on_life_time));
      e->remove_from_scheduler();
      e->spatial_unregister(0);
    }
    test_fakes::forget_in_scheduler(made_);
    made_.clear();
    engine.timing.game_time_ms = saved_time_;
  }

  template <class T>
  gtl::intrusive_ptr<T> add(uint16_t id) {
    gtl::intrusive_ptr<T> e(new uobject_t<T, 1, 0u>());
    registry_->e_register(entity_ref(e.get()), id);
    made_.push_back(entity_ref(e.get()));
    return e;
  }
  gtl::intrusive_ptr<uobject_particles> played(uint16_t id, uint32_t life = 0xFFFFFFFFu) {
    auto e = add<uobject_particles>(id);
    EXPECT_TRUE(e->play_particles(at(1.f, 2.f, 3.f), {0.f, 0.f, 0.f}, str_shared("known"), 0, life, 0xFF804020u,
                                  false, false, true, nullptr));
    return e;
  }
  static void update(uobject& e) {
    threading::owner_lock_guard guard(e.owner_thread);
    e.update_state(time_span{});
  }
  static bool destroying(const uobject& e) { return e.props_test(uobject::props_destroying); }

  test_fakes::particle_world world_;
  std::unique_ptr<entities_server>& registry_ = world_.registry;
  null_game& game_ = world_.game;
  particle_renderer& render_ = world_.render;
  fake_library& library_ = world_.library;
  std::vector<entity_ref> made_;

 private:
  uint32_t saved_time_ = 0;
};

TEST_F(ParticleEntities, construction_pins_the_occlusion_and_marks_the_entity) {
  gtl::intrusive_ptr<uobject_particles> e(new uobject_t<uobject_particles, 1, 0u>(0));
  made_.push_back(entity_ref(e.get()));
  EXPECT_FALSE(e->props_test(uobject::props_shown));
  EXPECT_FALSE(e->props_test(uobject::props_collidable));
  EXPECT_GT(e->bounding_box.min.x, e->bounding_box.max.x);
  e->ao_flags = static_cast<uint16_t>(e->ao_flags | uobject::ao_doubled);
  e->ao_recompute = 1;
  e->_construct();
  EXPECT_EQ(e->ao_flags & uobject::ao_enabled, 0);
  EXPECT_NE(e->ao_flags & uobject::ao_smoothed, 0);
  EXPECT_EQ(e->ao_recompute, 0);
  EXPECT_EQ(e->ao_vector.w, float_to_half(2.f));
  EXPECT_EQ(e->ao_target, float_to_half(1.f));
  EXPECT_NE(e->spatial_flags().load() & uobject_particles::sf_particles, 0u);
  EXPECT_TRUE(e->is_dynamic());
  EXPECT_FALSE(e->need_save());
  EXPECT_EQ(e->dcast_uobject_particles(), e.get());
}

TEST_F(ParticleEntities, an_effect_the_renderer_cannot_make_leaves_the_entity_unnamed_and_unchanged) {
  auto e = add<uobject_particles>(600);
  const uint32_t flags = e->spatial_flags().load();
  EXPECT_FALSE(e->play_particles(at(5.f, 0.f, 0.f), {0.f, 0.f, 0.f}, str_shared("unknown"), 0, 300, 0, true, true,
                                 true, nullptr));
  EXPECT_EQ(e->name().size(), 0u);
  EXPECT_EQ(e->model.get(), nullptr);
  EXPECT_EQ(e->life_time, -1);
  EXPECT_FALSE(e->local_space);
  EXPECT_FALSE(e->extinguish_allowed);
  EXPECT_EQ(e->spatial_flags().load(), flags);
  EXPECT_FALSE(e->props_test(uobject::props_shown));
  EXPECT_EQ(e->transform.row[3].x, 0.f);
}

TEST_F(ParticleEntities, a_played_effect_names_the_entity_and_passes_the_unpacked_colour) {
  auto e = played(600);
  EXPECT_STREQ(e->name().c_str(), "known");
  ASSERT_NE(render_.made, nullptr);
  const fake_control& c = render_.made->control;
  EXPECT_EQ(c.plays, 1);
  EXPECT_FLOAT_EQ(c.params.color.x, 128.f / 255.f);
  EXPECT_FLOAT_EQ(c.params.color.y, 64.f / 255.f);
  EXPECT_FLOAT_EQ(c.params.color.z, 32.f / 255.f);
  EXPECT_FLOAT_EQ(c.params.color.w, 1.f);
  EXPECT_EQ(c.params.time_source, 1u);
  EXPECT_EQ(c.params.owner.get(), e.get());
  EXPECT_TRUE(e->props_test(uobject::props_shown));
  EXPECT_EQ(e->transform.row[3].y, 2.f);
  EXPECT_EQ(e->update_type() & 0x2u, 0x2u);
}

struct life_case {
  const char* name;
  uint32_t limit;
  uint32_t requested;
  int32_t stored;
};

class LifeTime : public ParticleEntities, public ::testing::WithParamInterface<life_case> {};

TEST_P(LifeTime, is_the_lesser_of_the_effect_limit_and_the_request_and_arms_nothing) {
  render_.next_limit = GetParam().limit;
  auto e = played(600, GetParam().requested);
  EXPECT_EQ(e->life_time, GetParam().stored);
  EXPECT_EQ(e->life_due, uobject_particles::no_due);
  EXPECT_EQ(engine.timing.timers.count_by_this(life_cb(e.get())), 0u);
}

const life_case life_cases[] = {
    {"own_limit", 5000, 0xFFFFFFFFu, 5000},
    {"shorter_request", 5000, 300, 300},
    {"no_limit", 0xFFFFFFFFu, 300, 300},
};

INSTANTIATE_TEST_SUITE_P(Cases, LifeTime, ::testing::ValuesIn(life_cases),
                         [](const ::testing::TestParamInfo<life_case>& info) { return std::string(info.param.name); });

TEST_F(ParticleEntities, a_stopped_effect_releases_its_model_and_goes_100_ms_later) {
  auto e = played(600);
  fake_particle_model* m = render_.made;
  gtl::intrusive_ptr<riduraz::model> keep(m);
  update(*e);
  EXPECT_EQ(m->control.moves, 1);
  EXPECT_NE(e->model.get(), nullptr);

  m->control.is_playing = false;
  update(*e);
  EXPECT_EQ(e->model.get(), nullptr);
  EXPECT_EQ(e->life_time, 100);
  EXPECT_EQ(e->life_due, 10100u);
  EXPECT_EQ(e->update_type() & 0x2u, 0u);

  update(*e);  // the control is no longer consulted
  EXPECT_EQ(m->control.moves, 2);
  EXPECT_EQ(m->control.updates, 2);

  engine.timing.timers.execute(10100);
  EXPECT_FALSE(destroying(*e));
  engine.timing.timers.execute(10101);
  EXPECT_TRUE(destroying(*e));
}

TEST_F(ParticleEntities, ignoring_rotation_keeps_the_scale_of_the_real_transform) {
  auto e = add<uobject_particles>(600);
  _matrix<float> m = at(0.f, 0.f, 0.f);
  m.row[0] = {0.f, 2.f, 0.f, 0.f};
  m.row[1] = {-3.f, 0.f, 0.f, 0.f};
  ASSERT_TRUE(e->play_particles(m, {0.f, 0.f, 0.f}, str_shared("known"), 0, 300, 0, false, true, false, nullptr));
  update(*e);
  EXPECT_FLOAT_EQ(render_.made->control.last_scale.x, 2.f);
  EXPECT_FLOAT_EQ(render_.made->control.last_scale.y, 3.f);
  EXPECT_FLOAT_EQ(render_.made->control.last_scale.z, 1.f);
}

TEST_F(ParticleEntities, force_extinguish_stops_once_and_only_with_a_model) {
  auto bare = add<uobject_particles>(600);
  bare->force_extinguish();
  update(*bare);
  EXPECT_TRUE(bare->extinguish_pending);

  auto e = played(601);
  e->force_extinguish();
  update(*e);
  update(*e);
  EXPECT_EQ(render_.made->control.stops, std::vector<int>{1});
  EXPECT_FALSE(e->extinguish_pending);
}

TEST_F(ParticleEntities, the_second_retirement_step_destroys_one_ms_later) {
  auto e = played(600);
  e->life_time = 1;
  e->on_life_time_changed(1);
  EXPECT_EQ(e->life_due, 10001u);
  engine.timing.timers.execute(10002);
  EXPECT_TRUE(destroying(*e));
}

TEST_F(ParticleEntities, unload_stops_the_effect_and_withdraws_the_callback) {
  auto e = played(600);
  e->life_time = 500;
  e->on_life_time_changed(1);
  fake_control& c = render_.made->control;
  e->unload_dynamic();
  EXPECT_EQ(c.stops, std::vector<int>{0});
  EXPECT_EQ(e->life_due, uobject_particles::no_due);
  EXPECT_EQ(engine.timing.timers.count_by_this(life_cb(e.get())), 0u);
}

TEST_F(ParticleEntities, stop_particles_clears_the_modifier_mark) {
  render_.next_allow_modifier = true;
  auto e = played(600);
  EXPECT_NE(e->spatial_flags().load() & uobject_particles::sf_global_modifier, 0u);
  e->stop_particles(0);
  EXPECT_EQ(e->spatial_flags().load() & uobject_particles::sf_global_modifier, 0u);
  EXPECT_EQ(render_.made->control.stops, std::vector<int>{0});
}

TEST_F(ParticleEntities, the_commit_hands_the_identity_or_the_entity_transform_and_needs_a_live_link) {
  auto world = played(600);
  auto owner = add<test_fakes::plain_entity>(602);
  uscheduler_spu::rcommit_list list;
  unsigned out = ~0u, group = ~0u;
  EXPECT_EQ(world->update_renderable_rs(list, out, group, gtl::weak_ptr<uobject>(), 1, 0), 1);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(world->update_renderable_rs(list, out, group, gtl::weak_ptr<uobject>(owner.get()), 1, 0), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].matrices[0], &m4f_identity);
  EXPECT_EQ(list[0].models[0].get(), world->model.get());

  auto local = add<uobject_particles>(601);
  ASSERT_TRUE(local->play_particles(at(0.f, 0.f, 0.f), {0.f, 0.f, 0.f}, str_shared("known"), 0, 300, 0, true, false,
                                    false, nullptr));
  EXPECT_EQ(local->update_renderable_rs(list, out, group, gtl::weak_ptr<uobject>(owner.get()), 1, 0), 1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].matrices[0], &local->transform);

  auto none = add<uobject_particles>(603);
  EXPECT_EQ(none->update_renderable_rs(list, out, group, gtl::weak_ptr<uobject>(owner.get()), 1, 0), 0);
}

TEST_F(ParticleEntities, the_bounding_box_is_the_ordered_model_box) {
  auto e = played(600);
  _aabb3 box{};
  ASSERT_TRUE(e->spatial_bounding_box(box));
  EXPECT_EQ(box.min.x, -1.f);
  EXPECT_EQ(box.max.x, 1.f);
  EXPECT_EQ(box.min.z, 3.f);
  auto none = add<uobject_particles>(601);
  EXPECT_FALSE(none->spatial_bounding_box(box));
}

// ---- the modifier entity ----

class Modifier : public ParticleEntities {
 protected:
  void SetUp() override {
    ParticleEntities::SetUp();
    library_.defs.push_back(std::make_unique<upapi::modif_def>("wind"));
    library_.defs.push_back(std::make_unique<upapi::modif_def>("swirl"));
  }
  // An effect entity at x whose particle model allows modifiers (or not), registered with the spatial database.
  gtl::intrusive_ptr<effect_entity> effect(uint16_t id, float x, bool allow) {
    auto e = add<effect_entity>(id);
    auto* m = new fake_particle_model();
    m->control.allow_modifier = allow;
    e->particles = m;
    e->model = new test_fakes::model();
    e->transform = at(x, 0.f, 0.f);
    e->spatial_flags().fetch_or(uobject_particles::sf_global_modifier);
    e->spatial_register();
    g_spatial_space->commit();
    return e;
  }
  static fake_control& control(effect_entity& e) { return static_cast<fake_particle_model*>(e.particles.get())->control; }
  static void frame(uobject_particles_modifier& m, float x) {
    _matrix<float> xf = at(x, 0.f, 0.f);
    m.update_xform(time_span{}, xf);
  }
  gtl::intrusive_ptr<uobject_particles_modifier> modifier(const char* name) {
    auto m = add<uobject_particles_modifier>(700);
    vs::iaction_play_particle_modifier block;
    block.modifier = str_shared(name);
    m->vs_play_particle_modifier(&block, {}, {});
    return m;
  }
};

TEST_F(Modifier, a_model_that_leaves_the_box_is_withdrawn_once_in_the_first_frame_it_is_missed) {
  auto fx = effect(600, 0.f, true);
  auto m = modifier("wind");
  frame(*m, 0.f);
  frame(*m, 0.f);
  EXPECT_EQ(control(*fx).appended, (std::vector<std::string>{"wind", "wind"}));
  EXPECT_TRUE(control(*fx).removed.empty());
  frame(*m, 50.f);
  frame(*m, 50.f);
  EXPECT_EQ(control(*fx).removed, std::vector<std::string>{"wind"});
  EXPECT_EQ(control(*fx).appended.size(), 2u);
}

TEST_F(Modifier, touches_only_effect_entities_whose_effect_allows_modifiers) {
  auto refusing = effect(600, 0.f, false);
  render_.next_allow_modifier = true;
  auto loose = played(601);  // a particle entity: carries the mark but is no effect entity
  loose->transform = at(0.f, 0.f, 0.f);
  loose->spatial_move(1);
  g_spatial_space->commit();
  auto m = modifier("wind");
  frame(*m, 0.f);
  EXPECT_TRUE(control(*refusing).appended.empty());
  EXPECT_TRUE(render_.made->control.appended.empty());
}

TEST_F(Modifier, switching_definitions_withdraws_the_old_one_first) {
  auto fx = effect(600, 0.f, true);
  auto m = modifier("wind");
  frame(*m, 0.f);
  vs::iaction_play_particle_modifier block;
  block.modifier = str_shared("swirl");
  m->vs_play_particle_modifier(&block, {}, {});
  EXPECT_EQ(control(*fx).removed, std::vector<std::string>{"wind"});
  frame(*m, 50.f);
  EXPECT_EQ(control(*fx).removed, (std::vector<std::string>{"wind"}));
}

TEST_F(Modifier, empty_names_in_actions_do_nothing_and_a_stop_withdraws) {
  auto fx = effect(600, 0.f, true);
  auto m = modifier("wind");
  frame(*m, 0.f);
  vs::iaction_play_particle_modifier empty;
  m->vs_play_particle_modifier(&empty, {}, {});
  m->vs_stop_particle_modifier(&empty, {}, {});
  EXPECT_NE(m->global_modifier.def, nullptr);
  EXPECT_STREQ(m->modifier_name.c_str(), "wind");
  vs::iaction_play_particle_modifier other;
  other.modifier = str_shared("anything");
  m->vs_stop_particle_modifier(&other, {}, {});
  EXPECT_EQ(m->global_modifier.def, nullptr);
  EXPECT_EQ(control(*fx).removed, std::vector<std::string>{"wind"});
  frame(*m, 0.f);  // inactive: nothing appended
  EXPECT_EQ(control(*fx).appended.size(), 1u);
}

struct load_case {
  const char* name;
  const char* modifier;
  bool active;
  bool found;
};

class ModifierLoad : public Modifier, public ::testing::WithParamInterface<load_case> {};

TEST_P(ModifierLoad, activates_only_an_active_known_definition) {
  auto source = add<uobject_particles_modifier>(700);
  source->modifier_name = str_shared(GetParam().modifier);
  source->modifier_active = GetParam().active;
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    source->save_dynamic(a);
  }
  u_archive_ptr r = create_u_archive_stream(nullptr, vfs::reader_base(storage->data(), storage->size()));
  auto copy = add<uobject_particles_modifier>(701);
  ASSERT_TRUE(copy->load_dynamic(r, 1));
  EXPECT_STREQ(copy->modifier_name.c_str() ? copy->modifier_name.c_str() : "", GetParam().modifier);
  EXPECT_EQ(copy->modifier_active, GetParam().active);
  EXPECT_EQ(copy->global_modifier.def != nullptr, GetParam().found);
}

const load_case load_cases[] = {
    {"known_active", "wind", true, true},
    {"known_inactive", "wind", false, false},
    {"unknown_active", "breeze", true, false},
    {"empty_active", "", true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ModifierLoad, ::testing::ValuesIn(load_cases),
                         [](const ::testing::TestParamInfo<load_case>& info) { return std::string(info.param.name); });

}  // namespace
