// The cover search against what a programmer would otherwise write, and its scaling across threads.
//
// near_point_20000: 20,000 covers spread over a 200 m square at heights 0..3 m, 64 query points per run inside it,
// radius 15 m, a rating that rates every cover the same. Ours walks the key window of the manager's sorted covers
// (`find_cover_near_point`); the alternative loops over every cover with the same distance test and hands each
// candidate inside to the same per-cover tests and rating (`process_cover`).
//
// near_point_8_threads: the same queries, 8 threads each running the whole query set at once, against one thread
// running it 8 times. The ratio is the inverse of the scaling.
#include <cfloat>
#include <random>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "dErazud/cover/u_cover_manager.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"

namespace {

constexpr uint32_t cover_count = 20000;
constexpr float half_side = 100.f;
constexpr float radius = 15.f;
constexpr int query_count = 64;

class searcher_entity : public uobject {};

struct flat_rating {
  int rate(const ucover::cover& c, const _vector& direction, float distance, float& rate, int& stop) {
    (void)c, (void)direction, (void)distance;
    rate = 1.f;
    stop = 0;
    return 1;
  }
};

struct search_world {
  search_world() : searcher(new uobject_t<searcher_entity, 1, 0u>()) {
    std::mt19937 rng(4321);
    std::uniform_real_distribution<float> across(-half_side, half_side), up(0.f, 3.f);
    ucover::cover_type type;
    manager.cover_types.push_back(type);
    for (uint32_t i = 0; i < cover_count; ++i) {
      gtl::intrusive_ptr<ucover::cover> c(new ucover::cover());
      c->position = {across(rng), up(rng), across(rng)};
      c->cover_id = static_cast<uint16_t>(i);
      manager.covers.push_back(c);
    }
    manager.cover_ptrs_valid.store(0);
    for (int q = 0; q < query_count; ++q) queries.push_back({across(rng), up(rng), across(rng), 0.f});
    // Sort the covers once outside the timed runs.
    const ucover::cover* best = nullptr;
    run_ours(best);
  }

  uint32_t run_ours(const ucover::cover*& best) const {
    flat_rating rating;
    uint32_t found = 0;
    for (const _vector& q : queries) {
      manager.find_cover_near_point(best, searcher.get(), q, radius,
                                    ucover::cover_rating(&rating, &flat_rating::rate), {});
      found += best != nullptr;
    }
    return found;
  }

  uint32_t run_brute_force(const ucover::cover*& best) const {
    flat_rating rating;
    const ucover::cover_rating rate(&rating, &flat_rating::rate);
    uint32_t found = 0;
    const float radius_sq = radius * radius;
    for (const _vector& q : queries) {
      best = nullptr;
      float best_rate = -FLT_MAX;
      for (const gtl::intrusive_ptr<ucover::cover>& c : manager.covers) {
        const float dx = c->position.x - q.x, dy = c->position.y - q.y, dz = c->position.z - q.z;
        if (!(dx * dx + dy * dy + dz * dz <= radius_sq)) continue;
        if (manager.process_cover(*c, best, best_rate, searcher.get(), searcher.get(), q, rate, FLT_MAX, {})) break;
      }
      found += best != nullptr;
    }
    return found;
  }

  ucover::manager manager;
  gtl::intrusive_ptr<uobject> searcher;
  std::vector<_vector> queries;
};

search_world& world() {
  static search_world w;
  return w;
}

void near_point_20000(benchmark::State& state) {
  const search_world& w = world();
  bench::compare_items(
      state, query_count,
      [&] {
        const ucover::cover* best = nullptr;
        benchmark::DoNotOptimize(w.run_ours(best));
      },
      [&] {
        const ucover::cover* best = nullptr;
        benchmark::DoNotOptimize(w.run_brute_force(best));
      });
}
BENCHMARK(near_point_20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void near_point_8_threads(benchmark::State& state) {
  constexpr int threads = 8;
  const search_world& w = world();
  bench::compare_items(
      state, int64_t(threads) * query_count,
      [&] {
        std::vector<std::thread> crew;
        for (int t = 0; t < threads; ++t)
          crew.emplace_back([&] {
            const ucover::cover* best = nullptr;
            benchmark::DoNotOptimize(w.run_ours(best));
          });
        for (std::thread& t : crew) t.join();
      },
      [&] {
        for (int t = 0; t < threads; ++t) {
          const ucover::cover* best = nullptr;
          benchmark::DoNotOptimize(w.run_ours(best));
        }
      });
}
BENCHMARK(near_point_8_threads)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
