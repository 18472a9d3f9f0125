// One scheduler pass against the schedule a programmer would write with the standard library: a std::priority_queue
// of (due time, entity) popped while due, each popped entity updated and pushed back with its next due time.
//
// 20,000 registered entities between 500 and 800 m from the camera come due every 1.0 to 1.5 s; a pass every 125 ms
// of game time then finds about a tenth of them due. Both sides keep weak entity pointers, update the entity with the
// time since its last update, draw the same jitter from the same generator and compute the same next due time. Ours
// also runs what its pass queues on the worker pool (the updates beyond nothing and the merge of the rescheduled
// entries) on the same thread, since no worker is started.
#include <cmath>
#include <cstdint>
#include <queue>
#include <vector>

#include "bench_compare.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/taskpool/taskpool.h"
#include "dErazud/timing/engine_timing.h"
#include "uCore/random/urandom.h"

namespace {

constexpr int entity_count = 20000;
constexpr int64_t pass_us = 125000;
constexpr int warm_passes = 40;

class bench_entity final : public uobject {
 public:
  int scheduler_update_internal(time_span dt) override {
    total_dt += dt.value;
    return 0;
  }
  int64_t total_dt = 0;
};

class bench_registry final : public entities_core {
 public:
  void update_output() override {}
  void e_garbage_collect(int) override {}
};

using entity_ref = gtl::intrusive_ptr<bench_entity>;

std::vector<entity_ref> make_entities() {
  std::vector<entity_ref> out;
  urandom::simple place(7);
  for (int i = 0; i < entity_count; ++i) {
    entity_ref e(new bench_entity());
    const float d = 500.f + 300.f * float(place.draw()) / 32767.f;
    e->transform.row[3] = {d, 0.f, 0.f, 1.f};
    e->set_sphere({d, 0.f, 0.f, 1.f});
    out.push_back(e);
  }
  return out;
}

// The reference schedule: a min-heap on due time.
struct ref_task {
  gtl::weak_ptr<uobject> entity;
  int64_t due;
};
struct due_later {
  bool operator()(const ref_task& a, const ref_task& b) const { return a.due > b.due; }
};

int64_t ref_next_due(const uobject& o, int64_t now, urandom::simple& random) {
  const _sphere s = o.load_sphere();
  const _vec4<float> c{s.x, s.y, s.z, s.r};
  const _vec4<float>& p = engine.camera.position;
  const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
  float x = (std::sqrt(dx * dx + dy * dy + dz * dz) - c.w) / 500.f;
  if (!(x > 0.f)) x = 0.f;
  if (x > 1.f) x = 1.f;
  const int64_t interval = static_cast<int64_t>(x * 985.f) + 15;
  return now + interval * 1000 + (random.draw() % (interval * 50 / 100 + 1)) * 1000;
}

void scheduler_pass_vs_priority_queue(benchmark::State& state) {
  bench_registry registry;
  g_entities = &registry;
  engine.engine_state.store(es_loading);
  engine.camera.position = {0.f, 0.f, 0.f, 1.f};
  engine.camera.fov = 60.f;
  engine.timing.game_time = time_span{1000000000};

  const std::vector<entity_ref> ours_entities = make_entities();
  const std::vector<entity_ref> ref_entities = make_entities();
  centityscheduler scheduler;
  for (const entity_ref& e : ours_entities) scheduler.register_(gtl::weak_ptr<uobject>(e.get()));
  engine.engine_state.store(es_running);

  std::priority_queue<ref_task, std::vector<ref_task>, due_later> heap;
  urandom::simple ref_random(1);
  int64_t ref_now = 1000000000;
  for (const entity_ref& e : ref_entities) {
    e->last_update.store(time_span{ref_now - 1000});
    heap.push(ref_task{e.get(), ref_now + 1000});
  }

  uint64_t ours_due = 0, ref_due = 0;
  auto ours = [&] {
    engine.timing.game_time.value += pass_us;
    scheduler.update();
    while (engine.worker_pool.execute_nrm()) {
    }
    ours_due += scheduler.scheduled_count;
  };
  auto reference = [&] {
    ref_now += pass_us;
    while (!heap.empty() && heap.top().due < ref_now) {
      ref_task t = heap.top();
      heap.pop();
      uobject* o = t.entity.get();
      if (!o) continue;
      const int64_t dt = ref_now - o->last_update.load(std::memory_order_relaxed).value;
      o->last_update.store(time_span{ref_now}, std::memory_order_relaxed);
      t.due = ref_next_due(*o, ref_now, ref_random);
      if (dt > 0) o->scheduler_update(time_span{dt});
      heap.push(std::move(t));
      ++ref_due;
    }
  };
  for (int i = 0; i < warm_passes; ++i) {
    ours();
    reference();
  }
  ours_due = ref_due = 0;
  bench::compare(state, ours, reference);
  state.counters["due_per_pass"] = double(ours_due) / double(state.iterations() + 1);
  state.counters["ref_due_per_pass"] = double(ref_due) / double(state.iterations() + 1);

  scheduler.destroy();
  g_entities = nullptr;
}

BENCHMARK(scheduler_pass_vs_priority_queue)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
