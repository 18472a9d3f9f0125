// Particle doubles: a particle control whose answers the test sets and which records what it is asked, a particle
// model owning one, a renderer that makes such models for the effect names it knows, and a particle library holding
// named modifier definitions; and a world of fresh engine globals to play them in.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../null_doubles.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "rIduraz/interface/render_server.h"
#include "uCollision/spatial/spatial_db.h"
#include "uParticles/interface/particle_manager.h"

// The particle library's modifier definitions are opaque to the entities; the tests give them a body.
namespace upapi {
class modif_def {
 public:
  explicit modif_def(std::string n) : name(std::move(n)) {}
  std::string name;
};
}  // namespace upapi

namespace test_fakes {

class fake_control final : public riduraz::particles {
 public:
  void move(const matrix_43T& m, const _vec3<float>& v, const _vec3<float>& s) override {
    ++moves;
    last_matrix = m;
    last_velocity = v;
    last_scale = s;
  }
  void update() override { ++updates; }
  void play(const matrix_43T& m, const riduraz::particles_play_params& p) override {
    ++plays;
    last_matrix = m;
    params = p;
  }
  void resume() override { ++resumes; }
  void stop(int mode) override { stops.push_back(mode); }
  bool playing() const override { return is_playing; }
  bool stopping() const override { return is_stopping; }
  bool forced_bb() const override { return forced_box; }
  uint32_t time_limit() const override { return limit; }
  bool allow_global_modifier() const override { return allow_modifier; }
  void append_modifier(const upapi::modif_def* def, const gtl::weak_ptr<uobject>& owner, const str_shared& name,
                       const matrix_43T&) override {
    appended.push_back(def->name);
    appended_owners.push_back(owner);
    appended_names.push_back(name.c_str() ? name.c_str() : "");
  }
  void remove_modifier(const upapi::modif_def* def, const gtl::weak_ptr<uobject>& owner) override {
    removed.push_back(def->name);
    removed_owners.push_back(owner);
  }
  void parent_color(const _vec4<float>& c) override { colors.push_back(c); }
  bool inited() const override { return is_inited; }

  bool is_playing = true;
  bool is_stopping = false;
  bool forced_box = false;
  bool is_inited = true;
  uint32_t limit = 0xFFFFFFFFu;
  bool allow_modifier = false;
  int moves = 0, updates = 0, plays = 0, resumes = 0;
  matrix_43T last_matrix{};
  _vec3<float> last_velocity{};
  _vec3<float> last_scale{};
  riduraz::particles_play_params params;
  std::vector<int> stops;
  std::vector<std::string> appended, removed, appended_names;
  std::vector<gtl::weak_ptr<uobject>> appended_owners, removed_owners;
  std::vector<_vec4<float>> colors;
};

// A particle model that owns its control; its box has the corners (1, 2, 3) and (-1, 0, 5) unless set.
class fake_particle_model final : public riduraz::model {
 public:
  explicit fake_particle_model(std::string n = "fx") : effect(std::move(n)) {}
  str_shared name() const override { return str_shared(effect.c_str()); }
  riduraz::particles* p_control() const override { return const_cast<fake_control*>(&control); }
  void bounding_box(_vec3<float>& a, _vec3<float>& b) const override {
    a = corner_a;
    b = corner_b;
  }
  _sphere bounding_sphere() const override { return {0.f, 0.f, 0.f, sphere_radius}; }
  std::string effect;
  fake_control control;
  _vec3<float> corner_a{1.f, 2.f, 3.f}, corner_b{-1.f, 0.f, 5.f};
  float sphere_radius = 0.f;
};

// A renderer that makes particle models for the effect names it knows ("known" unless changed); a model made for a
// name is named by it when `name_by_effect` is set, else "fx".
class particle_renderer final : public null_renderer {
 public:
  riduraz::model_ptr model_create_particles(const str_shared& name) override {
    const std::string n(name.c_str() ? name.c_str() : "");
    if (!known.count(n)) return nullptr;
    made = new fake_particle_model(name_by_effect ? n : "fx");
    made->control.limit = next_limit;
    made->control.allow_modifier = next_allow_modifier;
    ++made_count;
    return riduraz::model_ptr(made);
  }
  std::set<std::string> known{"known"};
  bool name_by_effect = false;
  fake_particle_model* made = nullptr;
  int made_count = 0;
  uint32_t next_limit = 0xFFFFFFFFu;
  bool next_allow_modifier = false;
};

// A particle library holding named modifiers.
class fake_library final : public uparticles::manager {
 public:
  const uparticles::camera_rec& camera() const override { return camera_; }
  void update(const frustum*, const _vec3<float>&, const _vec3<float>&, float, float, time_span, time_span,
              bool) override {}
  const upapi::modif_def* find_modif(const str_shared& name) const override {
    const std::string n(name.c_str() ? name.c_str() : "");
    for (const auto& d : defs)
      if (d->name == n) return d.get();
    return nullptr;
  }
  std::vector<std::unique_ptr<upapi::modif_def>> defs;
  uparticles::camera_rec camera_;
};

// Fresh engine globals for a particle test: a spatial database, an entity registry, a game with its callback queues,
// the particle renderer and the particle library. The previous globals come back when the world goes; the test takes
// its entities out of the scheduler and the database first.
class particle_world {
 public:
  particle_world()
      : saved_entities_(g_entities),
        saved_game_(g_game),
        saved_render_(g_render),
        saved_particles_(g_particles),
        saved_space_(g_spatial_space) {
    g_spatial_space = database_create();
    registry = std::make_unique<entities_server>();
    g_entities = registry.get();
    g_game = &game;
    g_render = &render;
    g_particles = &library;
  }
  ~particle_world() {
    engine.scheduler.clean_up();
    registry.reset();
    database_destroy(&g_spatial_space);
    g_spatial_space = saved_space_;
    g_entities = saved_entities_;
    g_game = saved_game_;
    g_render = saved_render_;
    g_particles = saved_particles_;
  }
  particle_world(const particle_world&) = delete;
  particle_world& operator=(const particle_world&) = delete;

  std::unique_ptr<entities_server> registry;
  null_game game;
  particle_renderer render;
  fake_library library;

 private:
  entities_core* saved_entities_;
  igame* saved_game_;
  riduraz::server* saved_render_;
  uparticles::manager* saved_particles_;
  uSpatialDB* saved_space_;
};

}  // namespace test_fakes
