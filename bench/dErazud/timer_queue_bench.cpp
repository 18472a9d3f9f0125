// The timer queue against the queue a programmer would write with the standard library: a std::multimap from due
// time to callback (equal due times keep their order of insertion), run from begin() while due.
//
// The work is a game's: 100,000 timers added over frames of 16 ms, each due a random delay after the frame's time,
// and every frame runs what is due. The argument is the longest delay in ms, which sets how many timers wait at once.
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "bench_compare.h"
#include "dErazud/timing/engine_timing.h"

namespace {

constexpr int timer_count = 100000;
constexpr int timers_per_frame = 20;
constexpr uint32_t frame_ms = 16;

struct target {
  uint64_t calls = 0;
  void fire() { ++calls; }
};

// The delays of every timer, drawn once with a fixed seed so both sides do the same work.
std::vector<uint32_t> delays(uint32_t longest) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<uint32_t> d(0, longest);
  std::vector<uint32_t> out(timer_count);
  for (uint32_t& x : out) x = d(rng);
  return out;
}

void timer_queue_vs_multimap(benchmark::State& state) {
  const std::vector<uint32_t> delay = delays(static_cast<uint32_t>(state.range(0)));
  target t;
  const serializable_callback cb = serializable_callback::transient(&t, &target::fire);

  auto ours = [&] {
    timer_queue q;
    uint32_t now = 1000000;
    for (int i = 0; i < timer_count;) {
      for (int k = 0; k < timers_per_frame && i < timer_count; ++k, ++i) q.add(cb, now + delay[i]);
      q.execute(now);
      now += frame_ms;
    }
    q.execute(0xFFFFFFFFu);
    benchmark::DoNotOptimize(t.calls);
  };
  auto reference = [&] {
    std::multimap<uint32_t, serializable_callback> q;
    uint32_t now = 1000000;
    auto run = [&](uint32_t until) {
      while (!q.empty() && q.begin()->first < until) {
        const serializable_callback due = q.begin()->second;
        q.erase(q.begin());
        due();
      }
    };
    for (int i = 0; i < timer_count;) {
      for (int k = 0; k < timers_per_frame && i < timer_count; ++k, ++i) q.emplace(now + delay[i], cb);
      run(now);
      now += frame_ms;
    }
    run(0xFFFFFFFFu);
    benchmark::DoNotOptimize(t.calls);
  };
  bench::compare_items(state, timer_count, ours, reference);
}

BENCHMARK(timer_queue_vs_multimap)->Arg(50)->Arg(250)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
