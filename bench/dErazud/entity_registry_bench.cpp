// The entity registry's lookups against what a programmer would otherwise write: a std::unordered_map of std::weak_ptr
// behind a std::shared_mutex (by id, readers share the lock) or a std::mutex (by name).
//
// 20,000 entities live under random ids (or names); both sides answer the same precomputed sequence of lookups, each
// one handing out a counted weak pointer that is dropped again. By id the lookups run on 1 and on 8 threads at once.
// The reference never looks at an entity (it cannot see renames or copies); the registry checks the found entity's
// current name and copy bit, which is work the reference does not do.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_compare.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"

namespace {

constexpr int entity_count = 20000;
constexpr int lookups_per_thread = 200000;

class bench_entity : public uobject {};
using bench_entity_t = uobject_t<bench_entity, 1, 0u>;

// What the reference side stores: a shared object of an entity's size, so that both sides spread their entities over
// the same amount of memory.
struct ref_entity {
  uint16_t id = 0;
  std::string name;
  char body[sizeof(bench_entity_t) - sizeof(std::string) - 8] = {};
};

struct world {
  std::unique_ptr<entities_server> registry = std::make_unique<entities_server>();
  std::vector<std::shared_ptr<ref_entity>> theirs;
  std::vector<uint16_t> ids;
  std::vector<str_shared> names;
  std::vector<std::string> name_texts;

  std::shared_mutex by_id_lock;
  std::unordered_map<uint16_t, std::weak_ptr<ref_entity>> by_id;
  std::mutex by_name_lock;
  std::unordered_map<std::string, std::weak_ptr<ref_entity>> by_name;

  world() {
    std::mt19937 rng(7);
    std::vector<uint16_t> all(65535 - 512);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(512 + i);
    std::shuffle(all.begin(), all.end(), rng);
    ids.assign(all.begin(), all.begin() + entity_count);
    by_id.reserve(entity_count);
    by_name.reserve(entity_count);
    for (int i = 0; i < entity_count; ++i) {
      char text[32];
      std::snprintf(text, sizeof(text), "entity_%05d_%u", i, ids[i]);
      name_texts.emplace_back(text);
      names.emplace_back(text);

      gtl::intrusive_ptr<uobject> e(new bench_entity_t());
      e->name(names.back(), 0);
      registry->e_register(e, ids[i]);
      registry->e_cache_name(gtl::weak_ptr<uobject>(e));

      auto r = std::make_shared<ref_entity>();
      r->id = ids[i];
      r->name = text;
      by_id.emplace(ids[i], r);
      by_name.emplace(text, r);
      theirs.push_back(std::move(r));
    }
  }
};

world& the_world() {
  static world w;
  return w;
}

// Indexes into the entity list, the same for both sides.
std::vector<uint32_t> sequence(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> pick(0, entity_count - 1);
  std::vector<uint32_t> out(count);
  for (uint32_t& x : out) x = pick(rng);
  return out;
}

template <class F>
void on_threads(int threads, F&& body) {
  if (threads == 1) {
    body(0);
    return;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back([&body, t] { body(t); });
  for (std::thread& th : pool) th.join();
}

void find_by_id(benchmark::State& state) {
  world& w = the_world();
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::vector<uint32_t>> seqs;
  for (int t = 0; t < threads; ++t) seqs.push_back(sequence(100 + t, lookups_per_thread));

  auto ours = [&] {
    on_threads(threads, [&](int t) {
      uint64_t found = 0;
      for (uint32_t i : seqs[t]) {
        const gtl::weak_ptr<uobject> e = w.registry->e_find(w.ids[i]);
        found += e.shared_part() != nullptr;
      }
      benchmark::DoNotOptimize(found);
    });
  };
  auto reference = [&] {
    on_threads(threads, [&](int t) {
      uint64_t found = 0;
      for (uint32_t i : seqs[t]) {
        std::weak_ptr<ref_entity> e;
        {
          std::shared_lock<std::shared_mutex> guard(w.by_id_lock);
          const auto it = w.by_id.find(w.ids[i]);
          if (it != w.by_id.end()) e = it->second;
        }
        found += !e.expired();
      }
      benchmark::DoNotOptimize(found);
    });
  };
  bench::compare_items(state, int64_t{threads} * lookups_per_thread, ours, reference);
}
BENCHMARK(find_by_id)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

void find_by_name(benchmark::State& state) {
  world& w = the_world();
  const std::vector<uint32_t> seq = sequence(5, lookups_per_thread);

  auto ours = [&] {
    uint64_t found = 0;
    for (uint32_t i : seq) {
      const gtl::weak_ptr<uobject> e = w.registry->e_find(w.names[i]);
      found += e.shared_part() != nullptr;
    }
    benchmark::DoNotOptimize(found);
  };
  auto reference = [&] {
    uint64_t found = 0;
    for (uint32_t i : seq) {
      std::weak_ptr<ref_entity> e;
      {
        std::lock_guard<std::mutex> guard(w.by_name_lock);
        const auto it = w.by_name.find(w.name_texts[i]);
        if (it != w.by_name.end()) e = it->second;
      }
      found += !e.expired();
    }
    benchmark::DoNotOptimize(found);
  };
  bench::compare_items(state, lookups_per_thread, ours, reference);
}
BENCHMARK(find_by_name)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
