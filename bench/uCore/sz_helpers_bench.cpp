// Item lists, u_string and the draw generator against what a user would otherwise write: std::string_view splitting,
// std::string and std::minstd_rand. Each benchmark times both sides in the same iteration; the reported time is ours
// and the counter "ratio" is our time over the reference's (below 1 is faster).
#include <benchmark/benchmark.h>

#include "bench_compare.h"

#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "uCore/random/urandom.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/strings/u_string.h"

namespace {

std::vector<std::string> names(size_t n, size_t length) {
  std::mt19937 rng(9);
  std::vector<std::string> out(n);
  for (std::string& s : out) {
    s.resize(length);
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  }
  return out;
}

void item_iteration_vs_string_view(benchmark::State& state) {
  std::string list;
  for (const std::string& name : names(1000, 12)) list += name + ",";
  bench::compare(
      state,
      [&] {
        char item[64];
        size_t total = 0;
        for (const char* cursor = list.c_str(); sz_item_it(cursor, ',', item, sizeof(item), false);) total += item[0];
        benchmark::DoNotOptimize(total);
      },
      [&] {
        char item[64];
        size_t total = 0;
        std::string_view rest(list);
        while (!rest.empty()) {
          const size_t end = rest.find(',');
          const std::string_view piece = rest.substr(0, end);
          piece.copy(item, std::min(piece.size(), sizeof(item) - 1));
          item[std::min(piece.size(), sizeof(item) - 1)] = 0;
          total += item[0];
          rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        benchmark::DoNotOptimize(total);
      });
}
BENCHMARK(item_iteration_vs_string_view)->UseManualTime()->Unit(benchmark::kMicrosecond);

void u_string_assign_vs_std_string(benchmark::State& state) {
  const std::vector<std::string> texts = names(10000, static_cast<size_t>(state.range(0)));
  bench::compare(
      state,
      [&] {
        u_string s;
        for (const std::string& t : texts) s.assign(t.c_str(), t.size());
        benchmark::DoNotOptimize(s.c_str());
      },
      [&] {
        std::string s;
        for (const std::string& t : texts) s.assign(t.c_str(), t.size());
        benchmark::DoNotOptimize(s.c_str());
      });
}
BENCHMARK(u_string_assign_vs_std_string)->Arg(24)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

void simple_draws_vs_minstd(benchmark::State& state) {
  urandom::simple ours(1);
  std::minstd_rand reference(1);
  bench::compare(
      state,
      [&] {
        uint32_t total = 0;
        for (int i = 0; i < 100000; ++i) total += ours.draw();
        benchmark::DoNotOptimize(total);
      },
      [&] {
        uint32_t total = 0;
        for (int i = 0; i < 100000; ++i) total += static_cast<uint32_t>(reference() & 0x7FFF);
        benchmark::DoNotOptimize(total);
      });
}
BENCHMARK(simple_draws_vs_minstd)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
