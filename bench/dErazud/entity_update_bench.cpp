// One entity scheduler pass on the engine worker pool against the same entity
// work in one serial loop.
//
// 10,000 roots, each with 0 to 4 children (2 on average, 30,000 entities in
// all), every one with a model whose per-frame visibility step transforms its
// eight box corners; no skeleton. Each root plays a track that holds it in
// place, so it wants an update every frame. Ours: the scheduler's pass with
// four workers, the registry's wait for serial updates and the pool's remaining
// work (children and tails). The reference runs, for every root and then every
// descendant, the same steps in the same order on one thread: detail level,
// transform, state, dependencies and stamp under the entity lock, then the
// root's tail. Game time moves 2 s per pass, so every root is due in every
// pass.
#include <cstdint>
#include <vector>

#include "bench_compare.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/camera/model_track_player.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/taskpool/taskpool.h"
#include "dErazud/timing/engine_timing.h"
#include "rIduraz/interface/render_server.h"
#include "uCollision/spatial/spatial_db.h"
#include "uCore/random/urandom.h"

namespace {

constexpr int root_count = 10000;
constexpr uint32_t worker_count = 4;
constexpr int64_t pass_us = 2000000;

// A model whose visibility step computes the world box of its local box.
class box_model final : public riduraz::model {
 public:
  str_shared name() const override { return str_shared(); }
  uskeleton::skeleton* control() const override { return nullptr; }
  void update_visy(const _matrix<float>* m) override {
    const _matrix<float>& t = m ? *m : basis;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int i = 0; i < 8; ++i) {
      const float x = (i & 1) ? 1.f : -1.f, y = (i & 2) ? 1.f : -1.f, z = (i & 4) ? 1.f : -1.f;
      const float p[3] = {x * t.row[0].x + y * t.row[1].x + z * t.row[2].x + t.row[3].x,
                          x * t.row[0].y + y * t.row[1].y + z * t.row[2].y + t.row[3].y,
                          x * t.row[0].z + y * t.row[1].z + z * t.row[2].z + t.row[3].z};
      for (int k = 0; k < 3; ++k) {
        lo[k] = p[k] < lo[k] ? p[k] : lo[k];
        hi[k] = p[k] > hi[k] ? p[k] : hi[k];
      }
    }
    extent = hi[0] - lo[0] + hi[1] - lo[1] + hi[2] - lo[2];
  }
  _matrix<float> basis{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  float extent = 0.f;
};

// A track that holds the entity where it is: it makes the root want an update
// every frame.
class still_track final : public model_track_player {
 public:
  void update_xform(_matrix<float>&, int& finished) override { finished = 0; }
  void load_active(u_archive&) override {}
  void save_active(u_archive&) const override {}
};

class bench_entity : public uobject {};

class bench_registry final : public entities_core {
 public:
  void update_output() override {}
  void e_garbage_collect(int) override {}
};

using entity_ref = gtl::intrusive_ptr<uobject>;

struct world_rec {
  std::vector<entity_ref> roots;
  std::vector<entity_ref> children;
  std::vector<gtl::intrusive_ptr<box_model>> models;

  world_rec() {
    urandom::simple draw(11);
    for (int i = 0; i < root_count; ++i) {
      entity_ref r(new uobject_t<bench_entity, 1, 0u>());
      const float x = float(draw.draw() % 400), z = float(draw.draw() % 400);
      r->transform.row[3] = {x, 0.f, z, 1.f};
      attach_model(*r);
      r->track_player = new still_track();
      const int n = int(draw.draw() % 5);
      for (int c = 0; c < n; ++c) {
        entity_ref k(new uobject_t<bench_entity, 1, 0u>());
        k->transform.row[3] = {x + 1.f, 0.f, z, 1.f};
        attach_model(*k);
        k->parent_ref = r.get();
        r->children.push_back(gtl::weak_ptr<uobject>(k.get()));
        children.push_back(k);
      }
      roots.push_back(r);
    }
  }
  void attach_model(uobject& e) {
    gtl::intrusive_ptr<box_model> m(new box_model());
    e.model = m;
    models.push_back(m);
  }
};

// What the scheduler's task does for one entity, without the pool: the entity
// itself, then its subtree in order.
void update_serial(uobject& e, time_span step) {
  {
    threading::owner_lock_guard guard(e.owner_thread);
    e.update_lod.store(e.calc_update_lod(), std::memory_order_relaxed);
    e.update_xform(step, e.transform);
    e.update_state(step);
    e.update_dependencies(step, 1);
    e.scheduler_stamp = static_cast<int32_t>(engine.frame_number.load(std::memory_order_relaxed));
  }
  for (const gtl::weak_ptr<uobject>& c : e.children)
    if (uobject* child = c.get()) {
      child->time = step;
      update_serial(*child, step);
    }
}

void entity_update_pass_vs_serial_loop(benchmark::State& state) {
  bench_registry registry;
  entities_core* const saved_registry = g_entities;
  g_entities = &registry;
  uSpatialDB* const saved_space = g_spatial_space;
  g_spatial_space = database_create();
  const uint32_t saved_state = engine.engine_state.load();
  const _vec4<float> saved_camera = engine.camera.position;
  engine.engine_state.store(es_loading);
  engine.camera.position = {0.f, 1000.f, 0.f, 1.f};  // far from all: no real-time requests

  {
    world_rec world;
    for (const entity_ref& r : world.roots) r->add_to_scheduler();
    const uint32_t started = engine.worker_pool.start_workers(worker_count);

    const auto ours = [&] {
      engine.frame_number.fetch_add(1);
      engine.timing.game_time.value += pass_us;
      engine.scheduler.update();
      registry.wait_for_ser();
      wait_mtrpc_completion();
    };
    const auto reference = [&] {
      engine.frame_number.fetch_add(1);
      const time_span step{pass_us};
      for (const entity_ref& r : world.roots) {
        r->time = step;
        update_serial(*r, step);
        r->scheduler_update_tail();
      }
    };
    bench::compare_items(state, int64_t(world.roots.size() + world.children.size()), ours, reference);
    state.counters["workers"] = started;

    engine.worker_pool.stop_workers();
    for (const entity_ref& r : world.roots) r->remove_from_scheduler();
    while (engine.worker_pool.execute_nrm()) {
    }
  }  // the entities leave the database before it goes
  engine.scheduler.clean_up();
  engine.engine_state.store(saved_state);
  engine.camera.position = saved_camera;
  database_destroy(&g_spatial_space);
  g_spatial_space = saved_space;
  g_entities = saved_registry;
}

BENCHMARK(entity_update_pass_vs_serial_loop)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
