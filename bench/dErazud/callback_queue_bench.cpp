// The game's callback queues, which run twice per frame: one frame's cycle (add N records, prepare, run) against the
// usual form, a std::vector<std::function<void()>> filled under a std::mutex and swapped out under it to run; and the
// preparation of an empty queue against a std::mutex lock and unlock.
#include <functional>
#include <mutex>
#include <vector>

#include "bench_compare.h"
#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/game/igame.h"

namespace {

struct counter {
  uint64_t runs = 0;
  void hit() { ++runs; }
};

// The usual form of a deferred-work queue.
class function_queue {
 public:
  void add(std::function<void()> f) {
    std::lock_guard<std::mutex> hold(mutex_);
    pending_.push_back(std::move(f));
  }
  void run() {
    std::vector<std::function<void()>> active;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      active.swap(pending_);
    }
    for (const std::function<void()>& f : active) f();
  }

 private:
  std::mutex mutex_;  // guards pending_
  std::vector<std::function<void()>> pending_;
};

void BM_prepare_and_run(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  igame::callback_manager_t<serializable_callback> ours;
  function_queue reference;
  counter a, b;
  const serializable_callback cb = serializable_callback::transient(&a, &counter::hit);
  bench::compare_items(
      state, n,
      [&] {
        for (int i = 0; i < n; ++i) ours.add(cb);
        ours.prepare();
        ours.commit();
      },
      [&] {
        for (int i = 0; i < n; ++i) reference.add([&b] { b.hit(); });
        reference.run();
      });
  benchmark::DoNotOptimize(a.runs + b.runs);
}
BENCHMARK(BM_prepare_and_run)->Arg(64)->Arg(256)->Arg(1000)->UseManualTime();

void BM_empty_prepare(benchmark::State& state) {
  constexpr int rounds = 1000;
  igame::callback_manager_t<serializable_callback> ours;
  std::mutex reference;
  bench::compare_items(
      state, rounds,
      [&] {
        for (int i = 0; i < rounds; ++i) {
          ours.prepare();
          benchmark::ClobberMemory();
        }
      },
      [&] {
        for (int i = 0; i < rounds; ++i) {
          reference.lock();
          reference.unlock();
          benchmark::ClobberMemory();
        }
      });
}
BENCHMARK(BM_empty_prepare)->UseManualTime();

}  // namespace
