// The oriented-box overlap test against a plain separating-axis test over all 15 axes (no early exit, no parallel
// shortcut), on the same 100,000 random pairs, half of them separated.
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "uCore/math/obb.h"
#include "uCore/obb_reference.h"

namespace {

void BM_TestObbObb(benchmark::State& state) {
  static const auto pairs = obb_reference::random_pairs(100000, 1);
  int ours_hits = 0, reference_hits = 0;
  bench::compare_items(
      state, int64_t(pairs.size()),
      [&] {
        int hits = 0;
        for (const auto& p : pairs) hits += intersection::test_obb_obb(p.box1, p.m1, p.box2, p.m2);
        ours_hits = hits;
        benchmark::DoNotOptimize(hits);
      },
      [&] {
        int hits = 0;
        for (const auto& p : pairs) hits += obb_reference::all_axes(p.box1, p.m1, p.box2, p.m2);
        reference_hits = hits;
        benchmark::DoNotOptimize(hits);
      });
  state.counters["overlaps"] = ours_hits;
  state.counters["overlaps_reference"] = reference_hits;
}
BENCHMARK(BM_TestObbObb)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
