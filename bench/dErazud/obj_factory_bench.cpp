// Factory lookup by class id: the sorted object factory table against std::unordered_map<uint32_t, manager*> over the
// same 600 class ids (CRC-32 identifiers of class names), sought in a fixed random order that mixes present and
// absent ids.
#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench_compare.h"
#include "dErazud/object/obj_factory.h"
#include "uCore/compression/crc32.h"

namespace {

constexpr int class_count = 600;
constexpr int lookups = 4096;

class null_manager final : public obj_manager_base {
 public:
  void* create(const int*) override { return nullptr; }
};

void BM_factory_lookup(benchmark::State& state) {
  std::vector<null_manager> managers(class_count);
  obj_factory_table table;
  std::unordered_map<uint32_t, obj_manager_base*> map;
  std::vector<uint32_t> ids;
  for (int i = 0; i < class_count; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "GAME_CLASS_%03d", i);
    const uint32_t id = u_identifier(name);
    ids.push_back(id);
    table.insert(table.size(), obj_factory_entry_rec{id, &managers[i]});
    map.emplace(id, &managers[i]);
  }
  std::sort(table.begin(), table.end(),
            [](const obj_factory_entry_rec& a, const obj_factory_entry_rec& b) { return a.class_id < b.class_id; });
  std::mt19937 rng(3);
  std::vector<uint32_t> sought(lookups);
  for (uint32_t& id : sought) id = rng() % 8 == 0 ? uint32_t(rng()) : ids[rng() % ids.size()];

  size_t found_ours = 0, found_map = 0;
  bench::compare_items(
      state, lookups,
      [&] {
        for (uint32_t id : sought) found_ours += obj_factory_find(table, id) != nullptr;
        benchmark::DoNotOptimize(found_ours);
      },
      [&] {
        for (uint32_t id : sought) {
          const auto it = map.find(id);
          found_map += it != map.end() && it->second != nullptr;
        }
        benchmark::DoNotOptimize(found_map);
      });
  if (found_ours != found_map) state.SkipWithError("the two lookups disagree");
  table.clear();  // the managers belong to the vector above
}
BENCHMARK(BM_factory_lookup)->UseManualTime();

}  // namespace
