// Side-by-side timing for benchmarks: every iteration runs our code and the usual alternative once each, back to back
// on the same data, and the benchmark reports our time (manual time) and the ratio ours / alternative as "ratio".
// Register such benchmarks with ->UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace bench {

template <class F>
double seconds_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class ours_fn, class reference_fn>
void compare(benchmark::State& state, ours_fn&& ours, reference_fn&& reference) {
  ours();  // warm both sides (heap working set, caches)
  reference();
  double ours_total = 0, reference_total = 0;
  for (auto _ : state) {
    const double a = seconds_of(ours);
    ours_total += a;
    reference_total += seconds_of(reference);
    state.SetIterationTime(a);
  }
  state.counters["ratio"] = ours_total / reference_total;
}

template <class ours_fn, class reference_fn>
void compare_items(benchmark::State& state, int64_t items_per_run, ours_fn&& ours, reference_fn&& reference) {
  compare(state, ours, reference);
  state.SetItemsProcessed(int64_t(state.iterations()) * items_per_run);
}

template <class ours_fn, class reference_fn>
void compare_bytes(benchmark::State& state, int64_t bytes_per_run, ours_fn&& ours, reference_fn&& reference) {
  compare(state, ours, reference);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes_per_run);
}

}  // namespace bench
