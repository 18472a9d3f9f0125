// The entity's spatial step and render-state commit against what a programmer would otherwise write.
//
// spatial_update_still_roots: 10,000 registered roots that do not move, each frame's spatial step (the movement test
// and the sleep counter) against moving every root in the spatial database unconditionally (`spatial_move(1)`: the
// sphere from the boxes, the database's in-place check, the stale sector mark).
//
// render_commit_8_threads: 8 threads each commit 256 hierarchies (a root and two attached children; each hierarchy
// shows its own model instance) per run; ours takes one of the scheduler's four spin-locked commit lists per hierarchy, the alternative appends the
// same records to one list behind a std::mutex. Both sides run the same record-building code and empty their lists
// the same way; the threads wait on a barrier between runs.
#include <barrier>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "dErazud/engine/engine.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "rIduraz/interface/render_server.h"
#include "uCollision/spatial/spatial_db.h"

namespace {

class box_model final : public riduraz::model {
 public:
  str_shared name() const override { return str_shared("bench_model"); }
  _sphere bounding_sphere() const override { return {0.f, 0.5f, 0.f, 1.f}; }
  void bounding_box(_vec3<float>& a, _vec3<float>& b) const override {
    a = {-0.5f, 0.f, -0.5f};
    b = {0.5f, 1.f, 0.5f};
  }
};

class bench_entity : public uobject {};

using entity_ref = gtl::intrusive_ptr<uobject>;

entity_ref make_entity(const gtl::intrusive_ptr<riduraz::model>& model, float x, float z) {
  entity_ref e(new uobject_t<bench_entity, 1, 0u>());
  e->model = model;
  e->transform.row[3] = {x, 0.f, z, 1.f};
  e->props_set(uobject::props_shown, true);
  e->time = {16667};
  return e;
}

void spatial_update_still_roots(benchmark::State& state) {
  uSpatialDB* saved = g_spatial_space;
  g_spatial_space = database_create();
  {
    gtl::intrusive_ptr<riduraz::model> model(new box_model());
    std::vector<entity_ref> roots;
    for (int i = 0; i < 10000; ++i) {
      roots.push_back(make_entity(model, float(i % 100) * 8.f - 400.f, float(i / 100) * 8.f - 400.f));
      roots.back()->spatial_register();
      roots.back()->spatial_update_saved();
    }
    g_spatial_space->commit();
    bench::compare_items(
        state, int64_t(roots.size()),
        [&] {
          for (const entity_ref& e : roots) e->spatial_update(0.1f, 0.5f);
        },
        [&] {
          for (const entity_ref& e : roots) e->spatial_move(1);
        });
  }
  database_destroy(&g_spatial_space);
  g_spatial_space = saved;
}

// Threads that run one job each per run, started together and waited for together.
class crew {
 public:
  explicit crew(int n) : start_(n + 1), done_(n + 1) {
    for (int t = 0; t < n; ++t)
      threads_.emplace_back([this, t] {
        for (;;) {
          start_.arrive_and_wait();
          if (quit_) return;
          job_(t);
          done_.arrive_and_wait();
        }
      });
  }
  ~crew() {
    quit_ = true;
    start_.arrive_and_wait();
    for (std::thread& t : threads_) t.join();
  }
  void run(const std::function<void(int)>& job) {
    job_ = job;
    start_.arrive_and_wait();
    done_.arrive_and_wait();
  }

 private:
  std::barrier<> start_, done_;
  std::function<void(int)> job_;
  bool quit_ = false;  // written before the start barrier the threads wait on
  std::vector<std::thread> threads_;
};

void render_commit_8_threads(benchmark::State& state) {
  constexpr int threads = 8, per_thread = 256;
  std::vector<entity_ref> all;
  std::vector<std::vector<uobject*>> roots(threads);
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < per_thread; ++i) {
      gtl::intrusive_ptr<riduraz::model> model(new box_model());
      entity_ref root = make_entity(model, float(i), float(t));
      for (int c = 0; c < 2; ++c) {
        entity_ref child = make_entity(model, float(i), float(t));
        child->parent_ref = gtl::weak_ptr<uobject>(root.get());
        child->attach_flag = 1;
        root->children.push_back(gtl::weak_ptr<uobject>(child.get()));
        all.push_back(child);
      }
      roots[t].push_back(root.get());
      all.push_back(root);
    }

  uscheduler_spu::rcommit_list shared;
  std::mutex shared_lock;  // guards shared
  crew workers(threads);
  const std::function<void(int)> ours = [&](int t) {
    for (uobject* root : roots[t]) {
      threading::owner_lock_guard guard(root->owner_thread);
      root->process_renderable();
    }
  };
  const std::function<void(int)> reference = [&](int t) {
    for (uobject* root : roots[t]) {
      threading::owner_lock_guard guard(root->owner_thread);
      int produced;
      {
        std::lock_guard<std::mutex> hold(shared_lock);
        unsigned out_index = ~0u, group_index = ~0u;
        produced = root->update_renderable_rs(shared, out_index, group_index, gtl::weak_ptr<uobject>(), 1, 0);
      }
      if (produced) root->spatial_flags().fetch_or(uobject::sf_rendered, std::memory_order_relaxed);
    }
  };
  bench::compare_items(
      state, int64_t(threads) * per_thread,
      [&] {
        workers.run(ours);
        for (centityscheduler::commit_list_rec& list : engine.scheduler.rcommit_lists) list.records.clear();
      },
      [&] {
        workers.run(reference);
        shared.clear();
      });
  engine.scheduler.modified_clear();
}

}  // namespace

BENCHMARK(spatial_update_still_roots)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(render_commit_8_threads)->UseManualTime()->Unit(benchmark::kMicrosecond);
