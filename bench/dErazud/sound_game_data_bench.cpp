// Sound game data made and dropped from many threads, against the record a programmer would make with the standard
// library: std::make_shared of a 64-byte record holding the same fields (a weak source reference, two positions and the
// packed word), on glibc's malloc.
//
// The work is the sound events of a busy frame: 8 threads each make 100,000 records, keeping up to `window` of them
// alive at once (the sounds in flight) and dropping the oldest as they go. The argument is the window.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "dErazud/object/uobject_sound.h"

namespace {

constexpr int thread_count = 8;
constexpr int records_per_thread = 100000;

// What std::make_shared holds: the same fields as the pooled record, filled the same way; 64 bytes with the
// shared_ptr's control block beside it.
struct plain_record {
  std::weak_ptr<void> source;
  _vec3<float> position;
  _vec3<float> second;
  uint32_t packed;
  uint32_t pad[5];
};
static_assert(sizeof(plain_record) == 64);

uint32_t pack(unsigned event_type, unsigned delay_ms, unsigned pulse) {
  return (event_type & 0x7F) | ((delay_ms / 100 < 255 ? delay_ms / 100 : 255) << 7) |
         ((pulse == 0xFFFFFFFFu ? 5000 : pulse & 0x7FFF) << 15);
}

template <class make_fn>
void run_threads(int window, make_fn make) {
  std::vector<std::thread> threads;
  threads.reserve(thread_count);
  for (int t = 0; t < thread_count; ++t)
    threads.emplace_back([window, &make] {
      using record_ptr = decltype(make(0));
      std::vector<record_ptr> ring(static_cast<size_t>(window));
      for (int i = 0; i < records_per_thread; ++i) ring[size_t(i % window)] = make(i);
      benchmark::DoNotOptimize(ring.data());
    });
  for (std::thread& t : threads) t.join();
}

void game_data_vs_make_shared(benchmark::State& state) {
  const int window = int(state.range(0));
  const _vec3<float> at{1.f, 2.f, 3.f};
  auto ours = [&] {
    run_threads(window, [&](int i) { return create_game_data(nullptr, at, nullptr, unsigned(i), nullptr, 250, 700); });
  };
  auto reference = [&] {
    run_threads(window, [&](int i) {
      auto r = std::make_shared<plain_record>();
      r->position = at;
      r->second = v3f_zero;
      r->packed = pack(unsigned(i), 250, 700);
      return r;
    });
  };
  bench::compare_items(state, int64_t(thread_count) * records_per_thread, ours, reference);
}
BENCHMARK(game_data_vs_make_shared)->Arg(1)->Arg(32)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
