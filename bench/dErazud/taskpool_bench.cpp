// The task pool against the pool a programmer would write with the standard library: a std::deque of
// std::function behind a std::mutex, with a std::condition_variable for idle workers.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "dErazud/taskpool/taskpool.h"

namespace {

constexpr int task_count = 1000000;

// A task with no work: the cost measured is the pool's own.
void nothing() { benchmark::ClobberMemory(); }

class std_pool {
 public:
  explicit std_pool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~std_pool() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void add(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      queue_.push_back(std::move(f));
    }
    work_.notify_one();
  }

  void wait_idle() {
    std::unique_lock<std::mutex> hold(mutex_);
    idle_.wait(hold, [this] { return queue_.empty() && active_ == 0; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      work_.wait(hold, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stop_ and nothing left
      std::function<void()> f = std::move(queue_.front());
      queue_.pop_front();
      ++active_;
      hold.unlock();
      f();
      hold.lock();
      if (--active_ == 0 && queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;  // guards everything below
  std::condition_variable work_, idle_;
  std::deque<std::function<void()>> queue_;
  unsigned active_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

unsigned bench_workers() {
  return std::max(2u, threading::taskpool_worker_count(std::thread::hardware_concurrency()));
}

// One producer queues 1M tasks for the workers and waits (without helping) until they are done.
void BM_taskpool_workers_1m_tasks(benchmark::State& state) {
  const unsigned workers = bench_workers();
  auto pool = std::make_unique<threading::engine_taskpool>();
  pool->start_workers(workers);
  std_pool reference(workers);
  const threading::task t(&nothing);
  bench::compare_items(
      state, task_count,
      [&] {
        for (int i = 0; i < task_count; ++i) pool->add(t);
        while (!pool->idle()) threading::yield(0);
      },
      [&] {
        for (int i = 0; i < task_count; ++i) reference.add(&nothing);
        reference.wait_idle();
      });
  state.counters["workers"] = workers;
  pool->stop_workers();
}
BENCHMARK(BM_taskpool_workers_1m_tasks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One thread queues and takes back 1M tasks, one at a time.
void BM_taskpool_add_execute_one_thread(benchmark::State& state) {
  auto pool = std::make_unique<threading::engine_taskpool>();
  std::mutex mutex;  // guards queue
  std::deque<std::function<void()>> queue;
  const threading::task t(&nothing);
  bench::compare_items(
      state, task_count,
      [&] {
        for (int i = 0; i < task_count; ++i) {
          pool->add(t);
          pool->execute_nrm();
        }
      },
      [&] {
        for (int i = 0; i < task_count; ++i) {
          {
            std::lock_guard<std::mutex> hold(mutex);
            queue.push_back(&nothing);
          }
          std::function<void()> f;
          {
            std::lock_guard<std::mutex> hold(mutex);
            f = std::move(queue.front());
            queue.pop_front();
          }
          f();
        }
      });
}
BENCHMARK(BM_taskpool_add_execute_one_thread)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
