// The frame hand-over: frames of an idle engine (the stand-ins, no window) against the least two threads can do to
// take turns, a ping-pong over two POSIX semaphores. The ratio is the time of an engine frame over one round trip.
#include <semaphore.h>

#include <atomic>
#include <thread>

#include "bench_compare.h"
#include "dErazud/engine/engine.h"
#include "dErazud/window/window.h"

namespace {

constexpr int frame_count = 100000;

// Two threads taking turns: the main thread posts `go` and waits for `back`, the other does the reverse.
class ping_pong {
 public:
  ping_pong() {
    sem_init(&go_, 0, 0);
    sem_init(&back_, 0, 0);
    other_ = std::thread([this] {
      for (;;) {
        sem_wait(&go_);
        if (stop_.load(std::memory_order_acquire)) return;
        sem_post(&back_);
      }
    });
  }
  ~ping_pong() {
    stop_.store(true, std::memory_order_release);
    sem_post(&go_);
    other_.join();
    sem_destroy(&go_);
    sem_destroy(&back_);
  }
  void round_trips(int n) {
    for (int i = 0; i < n; ++i) {
      sem_post(&go_);
      sem_wait(&back_);
    }
  }

 private:
  sem_t go_;
  sem_t back_;
  std::atomic<bool> stop_{false};  // read by the other thread after each wake
  std::thread other_;
};

void BM_frame_handover(benchmark::State& state) {
  if (!derazud_initialize()) {
    state.SkipWithError("the engine did not start");
    derazud_destroy();
    return;
  }
  engine.window.ready = 1;
  {
    ping_pong reference;
    bench::compare_items(
        state, frame_count,
        [] {
          for (int i = 0; i < frame_count; ++i) engine.run_primary();
        },
        [&] { reference.round_trips(frame_count); });
  }
  derazud_destroy();
}
BENCHMARK(BM_frame_handover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
