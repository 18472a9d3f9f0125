// The engine heap against glibc's malloc/realloc/free on the same sequence of steps. Each benchmark times both sides in
// the same iteration; the reported time is ours and the counter "ratio" is our time over glibc's (below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "uCore/memory/u_memory.h"

namespace {

using clock_type = std::chrono::steady_clock;

enum class op : uint8_t { allocate, grow, release };

struct step_rec {
  uint32_t slot;
  uint32_t size;  // new size for allocate and grow
  op what;
};

constexpr uint32_t live_slots = 4096;
constexpr uint32_t min_size = 16, max_size = 64 << 10;

// Steps over `live_slots` slots: an empty slot is allocated, a full one grows or is freed with equal chance. Sizes are
// log-uniform from 16 B to 64 KiB; a growth asks for up to twice the old size.
std::vector<step_rec> make_steps(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> log_size(std::log(double(min_size)), std::log(double(max_size)));
  std::vector<uint32_t> sizes(live_slots, 0);
  std::vector<step_rec> steps;
  steps.reserve(count);
  while (steps.size() < count) {
    const uint32_t slot = rng() % live_slots;
    uint32_t& size = sizes[slot];
    if (!size) {
      size = uint32_t(std::exp(log_size(rng)));
      steps.push_back({slot, size, op::allocate});
    } else if (rng() % 2 && size < max_size) {
      size = std::min<uint32_t>(max_size, size + 1 + rng() % size);
      steps.push_back({slot, size, op::grow});
    } else {
      size = 0;
      steps.push_back({slot, 0, op::release});
    }
  }
  return steps;
}

struct engine_heap {
  static void* allocate(size_t size) { return memory()->main_realloc(nullptr, size, 8, "bench", true); }
  static void* grow(void* p, size_t size) { return memory()->main_realloc(p, size, 8, "bench", true); }
  static void release(void* p) { memory()->main_realloc(p, 0, 8, "bench", true); }
};

struct glibc_heap {
  static void* allocate(size_t size) { return std::malloc(size); }
  static void* grow(void* p, size_t size) { return std::realloc(p, size); }
  static void release(void* p) { std::free(p); }
};

// Runs the steps, touching the first bytes of every new block as its user would, and frees what is left.
template <class heap>
void run(const std::vector<step_rec>& steps) {
  std::vector<void*> slots(live_slots, nullptr);
  for (const step_rec& s : steps) {
    void*& p = slots[s.slot];
    switch (s.what) {
      case op::allocate:
        p = heap::allocate(s.size);
        std::memset(p, 1, 16);
        break;
      case op::grow:
        p = heap::grow(p, s.size);
        break;
      case op::release:
        heap::release(p);
        p = nullptr;
        break;
    }
  }
  for (void* p : slots) heap::release(p);
  benchmark::ClobberMemory();
}

template <class heap>
double timed(const std::vector<step_rec>& steps) {
  const auto t0 = clock_type::now();
  run<heap>(steps);
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The same steps split over `threads` threads, started together; wall time.
template <class heap>
double timed_threads(const std::vector<std::vector<step_rec>>& per_thread) {
  std::latch start(std::ptrdiff_t(per_thread.size()) + 1);
  std::vector<std::thread> threads;
  for (const auto& steps : per_thread) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      run<heap>(steps);
    });
  }
  const auto t0 = clock_type::now();
  start.arrive_and_wait();
  for (std::thread& t : threads) t.join();
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void heap_mixed_steps_vs_glibc(benchmark::State& state) {
  const std::vector<step_rec> steps = make_steps(1'000'000, 26);
  run<engine_heap>(steps);  // both heaps reach their working size before timing
  run<glibc_heap>(steps);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const double a = timed<engine_heap>(steps);
    ours += a;
    reference += timed<glibc_heap>(steps);
    state.SetIterationTime(a);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(steps.size()));
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(heap_mixed_steps_vs_glibc)->UseManualTime()->Unit(benchmark::kMillisecond);

// Report only: one heap mutex serialises the engine's threads, glibc gives each thread its own arena.
void heap_mixed_steps_4_threads_vs_glibc(benchmark::State& state) {
  std::vector<std::vector<step_rec>> per_thread;
  for (uint32_t t = 0; t < 4; ++t) per_thread.push_back(make_steps(250'000, 100 + t));
  timed_threads<engine_heap>(per_thread);
  timed_threads<glibc_heap>(per_thread);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const double a = timed_threads<engine_heap>(per_thread);
    ours += a;
    reference += timed_threads<glibc_heap>(per_thread);
    state.SetIterationTime(a);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1'000'000);
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(heap_mixed_steps_4_threads_vs_glibc)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
