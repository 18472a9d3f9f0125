// Containers against the standard ones a user would otherwise take. Each benchmark times both sides in the same
// iteration; the reported time is ours and the counter "ratio" is our time over the alternative's (below 1 is faster).
#include <benchmark/benchmark.h>

#include "bench_compare.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <random>
#include <unordered_set>
#include <vector>

#include "uCore/containers/segregated_storage.h"
#include "uCore/containers/u_set.h"
#include "uCore/containers/u_vector.h"

namespace {

constexpr int push_count = 1'000'000;

void vector_push_back_1m_ints_vs_std(benchmark::State& state) {
  bench::compare_items(
      state, push_count,
      [] {
        u_vector32<int> v;
        for (int i = 0; i < push_count; ++i) v.push_back(i);
        benchmark::DoNotOptimize(v.data());
      },
      [] {
        std::vector<int> v;
        for (int i = 0; i < push_count; ++i) v.push_back(i);
        benchmark::DoNotOptimize(v.data());
      });
}
BENCHMARK(vector_push_back_1m_ints_vs_std)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int set_keys = 10'000;
constexpr int lookups = 1'000'000;

void set_find_10k_keys_vs_unordered_set(benchmark::State& state) {
  std::mt19937 rng(1106);
  std::vector<int> keys(set_keys);
  for (int& k : keys) k = static_cast<int>(rng());
  u_set<int, int, u_set_less, u_vector32<int>> ours;
  std::unordered_set<int> theirs;
  for (int k : keys) {
    ours.insert(k);
    theirs.insert(k);
  }
  // Half the lookups hit a key, half miss.
  std::vector<int> queries(lookups);
  for (int& q : queries) q = rng() % 2 ? keys[rng() % set_keys] : static_cast<int>(rng());
  bench::compare_items(
      state, lookups,
      [&] {
        size_t found = 0;
        for (int q : queries) found += ours.find(q) != nullptr;
        benchmark::DoNotOptimize(found);
      },
      [&] {
        size_t found = 0;
        for (int q : queries) found += theirs.find(q) != theirs.end();
        benchmark::DoNotOptimize(found);
      });
}
BENCHMARK(set_find_10k_keys_vs_unordered_set)->UseManualTime()->Unit(benchmark::kMillisecond);

// A small object of the kind pools hold (a shared part, a work item).
struct pooled_rec {
  uint64_t a = 1, b = 2, c = 3;
  uint32_t d = 4;
};

constexpr int pool_batch = 1024;
constexpr int pool_rounds = 256;

// Creates a batch, destroys it in a shuffled order, again and again.
template <class create_fn, class destroy_fn>
void pool_pattern(const std::vector<int>& order, create_fn&& create, destroy_fn&& destroy) {
  pooled_rec* live[pool_batch];
  for (int round = 0; round < pool_rounds; ++round) {
    for (int i = 0; i < pool_batch; ++i) live[i] = create();
    benchmark::DoNotOptimize(live);
    for (int i : order) destroy(live[i]);
  }
}

template <class lock_t>
void pool_create_destroy_vs_new_delete(benchmark::State& state) {
  std::vector<int> order(pool_batch);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(64));
  segregated_storage<pooled_rec, 256, lock_t> pool;
  bench::compare_items(
      state, int64_t(pool_batch) * pool_rounds,
      [&] { pool_pattern(order, [&] { return pool.create(); }, [&](pooled_rec* p) { pool.destroy(p); }); },
      [&] { pool_pattern(order, [] { return new pooled_rec; }, [](pooled_rec* p) { delete p; }); });
}
// The pool as threads share it (spin lock), and as one thread owns it (no lock).
BENCHMARK(pool_create_destroy_vs_new_delete<threading::spin_lock>)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(pool_create_destroy_vs_new_delete<threading::empty_lock>)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
