// Interned strings against the standard containers a user would otherwise reach for. Each benchmark times both sides
// in the same iteration; the reported time is ours and the counter "ratio" is our time over the reference's (below 1
// is faster).
#include <benchmark/benchmark.h>

#include "bench_compare.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "uCore/strings/str_container.h"

namespace {

// Names shaped like the engine's: paths, class and parameter names, 10 to 40 characters.
std::vector<std::string> make_names(size_t count, unsigned seed) {
  static const char* const parts[] = {"objects", "weapons", "props",  "level",  "static", "dynamic", "npc",
                                      "human",   "monster", "sounds", "decals", "fx",     "rifle",   "door",
                                      "lamp",    "crate",   "wall",   "metal",  "wood",   "glass"};
  std::mt19937 rng(seed);
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string n = parts[rng() % std::size(parts)];
    n += '\\';
    n += parts[rng() % std::size(parts)];
    n += '_';
    n += std::to_string(i);
    n += rng() % 2 ? ".model" : "";
    names.push_back(std::move(n));
  }
  return names;
}

// Finding known names (100k, and 10k for a table that is not past its bucket count): dock and release by text
// against std::unordered_set<std::string>::find.
void dock_known_names(benchmark::State& state) {
  const std::vector<std::string> names = make_names(size_t(state.range(0)), 7);
  std::vector<str_shared> held;
  for (const auto& n : names) held.emplace_back(n.c_str());
  const std::unordered_set<std::string> set(names.begin(), names.end());
  // The same names in another order, so neither side walks them in the order it stored them.
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));

  bench::compare_items(
      state, names.size(),
      [&] {
        for (size_t i : order) {
          str_shared s(names[i].c_str());
          benchmark::DoNotOptimize(s.handle());
        }
      },
      [&] {
        for (size_t i : order) benchmark::DoNotOptimize(set.find(names[i]) != set.end());
      });
}
BENCHMARK(dock_known_names)->Arg(100000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Copying and dropping a 24-character name: one atomic increment and decrement against a string copy.
void copy_and_release_names(benchmark::State& state) {
  constexpr size_t count = 1024, rounds = 64;
  std::vector<std::string> text;
  std::vector<str_shared> shared;
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "npc\\human_soldier_%05zu", i);  // 24 characters
    text.emplace_back(name);
    shared.emplace_back(name);
  }
  bench::compare_items(
      state, count * rounds,
      [&] {
        for (size_t r = 0; r < rounds; ++r)
          for (const str_shared& s : shared) {
            str_shared copy = s;
            benchmark::DoNotOptimize(copy);
          }
      },
      [&] {
        for (size_t r = 0; r < rounds; ++r)
          for (const std::string& s : text) {
            std::string copy = s;
            benchmark::DoNotOptimize(copy);
          }
      });
}
BENCHMARK(copy_and_release_names)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Copying a list of 1,024 such names and dropping the copy.
void copy_name_lists(benchmark::State& state) {
  constexpr size_t count = 1024;
  std::vector<std::string> text;
  std::vector<str_shared> shared;
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "npc\\human_soldier_%05zu", i);
    text.emplace_back(name);
    shared.emplace_back(name);
  }
  bench::compare_items(
      state, count,
      [&] {
        std::vector<str_shared> copy = shared;
        benchmark::DoNotOptimize(copy.data());
      },
      [&] {
        std::vector<std::string> copy = text;
        benchmark::DoNotOptimize(copy.data());
      });
}
BENCHMARK(copy_name_lists)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
