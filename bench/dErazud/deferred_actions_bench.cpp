// The registry's hit queue against what a programmer would otherwise write: a std::vector of the same records behind a
// std::mutex, swapped out whole by the phase.
//
// 8 threads each queue 10,000 hits (64 targets, one initiator), then one physics phase delivers them to handlers that
// do nothing. Both sides do the same per hit: the producer copies the record (two weak references) into the queue
// under the lock; the phase swaps the queue out, resolves target and initiator, asks the initiator's `hit_initiator()`
// and calls `hit`. The reference keeps its vector's storage from run to run as the registry does, so neither side
// allocates once warm. The producers are a standing team of threads started once, so thread start-up is in neither
// side's time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "uGame/interface/hit_info.h"

namespace {

constexpr int producer_count = 8;
constexpr int hits_per_producer = 10000;
constexpr int target_count = 64;

class bench_entity : public uobject {
 public:
  int hit(::hit_info&) override { return 1; }
};
using bench_entity_t = uobject_t<bench_entity, 1, 0u>;
using entity_ref = gtl::intrusive_ptr<uobject>;
using weak_ref = gtl::weak_ptr<uobject>;

// Threads that run one body together each time `run` is called; they wait for work by spinning, so that a run's
// time is the body's alone.
class team {
 public:
  explicit team(int size) {
    for (int t = 0; t < size; ++t) threads_.emplace_back([this, t] { loop(t); });
  }
  ~team() {
    stop_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    for (std::thread& th : threads_) th.join();
  }
  void run(const std::function<void(int)>& body) {
    body_ = &body;
    done_.store(0, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    while (done_.load(std::memory_order_acquire) != int(threads_.size())) std::this_thread::yield();
  }

 private:
  void loop(int index) {
    uint64_t seen = 0;
    for (;;) {
      uint64_t now;
      while ((now = generation_.load(std::memory_order_acquire)) == seen) std::this_thread::yield();
      seen = now;
      if (stop_.load(std::memory_order_acquire)) return;
      (*body_)(index);
      done_.fetch_add(1, std::memory_order_acq_rel);
    }
  }

  std::vector<std::thread> threads_;
  const std::function<void(int)>* body_ = nullptr;  // written before generation_ is raised
  std::atomic<uint64_t> generation_{0};             // raised once per run (and to stop)
  std::atomic<int> done_{0};                        // team members finished with the current run
  std::atomic<bool> stop_{false};
};

struct world {
  std::unique_ptr<entities_server> registry = std::make_unique<entities_server>();
  std::vector<entity_ref> targets;
  entity_ref initiator;
  team producers{producer_count};

  std::mutex reference_lock;  // guards reference_queue
  std::vector<entities::hit_info> reference_queue;

  world() {
    for (int i = 0; i < target_count; ++i) {
      targets.emplace_back(new bench_entity_t());
      registry->e_register(targets.back(), uint16_t(600 + i));
    }
    initiator = entity_ref(new bench_entity_t());
    registry->e_register(initiator, 599);
  }
};

world& the_world() {
  static world w;
  return w;
}

void hits_then_physics_phase(benchmark::State& state) {
  world& w = the_world();
  entities_core& registry = *w.registry;

  const std::function<void(int)> ours_body = [&w, &registry](int t) {
    ::hit_info hit;
    hit.initiator = weak_ref(w.initiator);
    hit.power = 1.f;
    for (int i = 0; i < hits_per_producer; ++i)
      registry.register_hit(weak_ref(w.targets[(t * 7 + i) % target_count]), hit);
  };
  const std::function<void(int)> reference_body = [&w](int t) {
    ::hit_info hit;
    hit.initiator = weak_ref(w.initiator);
    hit.power = 1.f;
    for (int i = 0; i < hits_per_producer; ++i) {
      entities::hit_info record{weak_ref(w.targets[(t * 7 + i) % target_count]), hit};
      std::lock_guard<std::mutex> guard(w.reference_lock);
      w.reference_queue.push_back(std::move(record));
    }
  };

  auto ours = [&] {
    w.producers.run(ours_body);
    registry.perform_deff_actions_physics(1);
  };
  auto reference = [&] {
    w.producers.run(reference_body);
    std::vector<entities::hit_info> taken;
    {
      std::lock_guard<std::mutex> guard(w.reference_lock);
      taken.swap(w.reference_queue);
    }
    for (entities::hit_info& record : taken) {
      const entity_ref target = record.target.lock();
      if (!target) continue;
      if (const entity_ref from = record.hit.initiator.lock()) record.hit.initiator = from->hit_initiator();
      target->hit(record.hit);
    }
    taken.clear();
    std::lock_guard<std::mutex> guard(w.reference_lock);
    if (w.reference_queue.empty()) w.reference_queue.swap(taken);
  };
  bench::compare_items(state, int64_t{producer_count} * hits_per_producer, ours, reference);
}
BENCHMARK(hits_then_physics_phase)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
