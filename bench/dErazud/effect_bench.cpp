// The modifier entity's frame against what a programmer would otherwise write.
//
// modifier_frame_500: 500 effect entities whose particle systems take modifiers, registered in the spatial database;
// 50 of them stand around the modifier's position so that their boxes hold it, 450 are spread over a 400 m square.
// Argument 1 puts the modifier at an arbitrary point of the level, 0 at the origin (the database's worst place).
// Ours is the modifier entity's transform update (the spatial query of a 0.01 box with the particle mark, the append
// to every touched system, the withdraw from systems of the last frame it no longer touches). The alternative loops
// over every effect entity, tests the same point against the entity's box and hands those that hold it to the same
// append and withdraw.
#include <memory>
#include <random>
#include <vector>

#include "bench_compare.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_particles.h"
#include "dErazud/object/uobject_t.h"
#include "rIduraz/interface/render_server.h"
#include "uCollision/spatial/spatial_db.h"
#include "uParticles/interface/particle_manager.h"

namespace upapi {
class modif_def {};
}  // namespace upapi

namespace {

constexpr int effect_count = 500;
constexpr int inside_count = 50;

// A particle system that takes modifiers and only counts them.
class counting_control final : public riduraz::particles {
 public:
  bool playing() const override { return true; }
  bool allow_global_modifier() const override { return true; }
  void append_modifier(const upapi::modif_def*, const gtl::weak_ptr<uobject>&, const str_shared&,
                       const matrix_43T&) override {
    ++appended;
  }
  void remove_modifier(const upapi::modif_def*, const gtl::weak_ptr<uobject>&) override { ++removed; }
  uint64_t appended = 0, removed = 0;
};

class counting_model final : public riduraz::model {
 public:
  str_shared name() const override { return str_shared("fx"); }
  riduraz::particles* p_control() const override { return const_cast<counting_control*>(&control); }
  void bounding_box(_vec3<float>& a, _vec3<float>& b) const override {
    a = {-0.5f, -0.5f, -0.5f};
    b = {0.5f, 0.5f, 0.5f};
  }
  counting_control control;
};

class box_model final : public riduraz::model {
 public:
  str_shared name() const override { return str_shared("box"); }
  _sphere bounding_sphere() const override { return {0.f, 0.f, 0.f, 0.87f}; }
  void bounding_box(_vec3<float>& a, _vec3<float>& b) const override {
    a = {-0.5f, -0.5f, -0.5f};
    b = {0.5f, 0.5f, 0.5f};
  }
};

class library final : public uparticles::manager {
 public:
  const uparticles::camera_rec& camera() const override { return camera_; }
  void update(const frustum*, const _vec3<float>&, const _vec3<float>&, float, float, time_span, time_span,
              bool) override {}
  const upapi::modif_def* find_modif(const str_shared&) const override { return &def; }
  upapi::modif_def def;
  uparticles::camera_rec camera_;
};

class bench_effect : public uobject_effect {
 public:
  riduraz::model* particles_model() const override { return particle_model.get(); }
};

using entity_ref = gtl::intrusive_ptr<uobject>;

// The alternative: every effect entity tested against the point, then the modifier entity's bookkeeping.
struct brute_force {
  const upapi::modif_def* def = nullptr;
  std::vector<gtl::weak_ptr<riduraz::model>> current, previous;

  void frame(const std::vector<entity_ref>& effects, const _vec3<float>& point, const gtl::weak_ptr<uobject>& self) {
    for (const entity_ref& e : effects) {
      if (!e->dcast_uobject_effect()) continue;
      _aabb3 box;
      e->spatial_aabb_cached(box);
      if (point.x < box.min.x || point.x > box.max.x || point.y < box.min.y || point.y > box.max.y ||
          point.z < box.min.z || point.z > box.max.z)
        continue;
      riduraz::model* target = e->particles_model();
      riduraz::particles* p = target ? target->p_control() : nullptr;
      if (!p || !p->allow_global_modifier()) continue;
      p->append_modifier(def, self, str_shared(), m43f_identity);
      current.push_back(gtl::weak_ptr<riduraz::model>(target));
    }
    for (size_t k = 0; k < previous.size(); ++k) {
      const gtl::weak_ptr<riduraz::model>& ref = previous[k];
      // The query finds the same models in the same order while nothing moves: look at the same place first.
      bool still = k < current.size() && current[k] == ref;
      for (size_t j = 0; !still && j < current.size(); ++j) still = current[j] == ref;
      if (still) continue;
      if (const gtl::intrusive_ptr<riduraz::model> live = ref.lock()) live->p_control()->remove_modifier(def, self);
    }
    std::swap(current, previous);
    current.clear();
  }
};

void modifier_frame_500(benchmark::State& state) {
  uSpatialDB* saved_space = g_spatial_space;
  uparticles::manager* saved_particles = g_particles;
  g_spatial_space = database_create();
  library lib;
  g_particles = &lib;
  {
    gtl::intrusive_ptr<riduraz::model> shape(new box_model());
    std::vector<entity_ref> effects;
    // Where the modifier stands: an arbitrary point of the level, or (argument 0) the origin, where the cluster
    // straddles the database's first split and its entities sit in the root node.
    const _vec3<float> spot = state.range(0) ? _vec3<float>{37.3f, 0.f, -81.6f} : _vec3<float>{0.f, 0.f, 0.f};
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> near(-0.4f, 0.4f), far(-200.f, 200.f);
    for (int i = 0; i < effect_count; ++i) {
      gtl::intrusive_ptr<bench_effect> e(new uobject_t<bench_effect, 1, 0u>());
      e->model = shape;
      e->particle_model = new counting_model();
      const bool inside = i % (effect_count / inside_count) == 0;
      float x = inside ? spot.x + near(rng) : far(rng), z = inside ? spot.z + near(rng) : far(rng);
      if (!inside && x > spot.x - 2.f && x < spot.x + 2.f) x += 10.f;
      e->transform.row[3] = {x, inside ? near(rng) : 0.f, z, 1.f};
      e->update_bounding_box();
      e->spatial_flags().fetch_or(uobject_particles::sf_global_modifier);
      e->spatial_register();
      effects.push_back(entity_ref(e.get()));
    }
    g_spatial_space->commit();

    gtl::intrusive_ptr<uobject_particles_modifier> modifier(new uobject_t<uobject_particles_modifier, 1, 0u>());
    modifier->play_modifier(str_shared("wind"));
    const gtl::weak_ptr<uobject> self(modifier.get());
    brute_force alternative;
    alternative.def = &lib.def;

    bench::compare_items(
        state, effect_count,
        [&] {
          _matrix<float> xf = m4f_identity;
          xf.row[3] = {spot.x, spot.y, spot.z, 1.f};
          modifier->update_xform(time_span{}, xf);
        },
        [&] { alternative.frame(effects, spot, self); });
    state.counters["touched"] = double(modifier->global_modifier.previous.size());
    modifier->unload_modifier();
    for (const entity_ref& e : effects) e->spatial_unregister(0);
  }
  database_destroy(&g_spatial_space);
  g_spatial_space = saved_space;
  g_particles = saved_particles;
}

}  // namespace

BENCHMARK(modifier_frame_500)->Arg(1)->Arg(0)->UseManualTime();
