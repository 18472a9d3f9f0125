#include "uCore/threading/threading.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// What a spawned thread saw about itself, handed back through a semaphore.
struct spawn_probe {
  threading::semaphore done;
  size_t stack_size = 0;
  char os_name[32] = {};
  void* user_seen = nullptr;

  void run(void* user) {
    user_seen = user;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack_size);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), os_name, sizeof(os_name));
    done.signal();
  }
};

}  // namespace

TEST(threading, spawned_thread_has_one_mebibyte_stack_and_its_name) {
  struct row {
    unsigned requested_stack;
    const char* name;
    const char* os_name;
  };
  const row rows[] = {
      {0, "IO-download", "IO-download"},
      {0x10000, "A0 :: dErazud :: Primary", "A0 :: dErazud :"},  // cut to 15 bytes for the OS only
      {0x400000, "video", "video"},
  };
  for (const row& r : rows) {
    spawn_probe probe;
    int marker = 0;
    const pthread_t t = threading::spawn(-1, threading::thread_entry(&probe, &spawn_probe::run), r.name,
                                         r.requested_stack, &marker);
    ASSERT_NE(t, pthread_t{});
    ASSERT_TRUE(probe.done.wait());
    EXPECT_EQ(probe.stack_size, threading::spawn_stack_size) << r.name;
    EXPECT_STREQ(probe.os_name, r.os_name);
    EXPECT_EQ(probe.user_seen, &marker);
  }
}

TEST(threading, semaphore_counts_signals) {
  threading::semaphore s;
  EXPECT_FALSE(s.trywait(0));
  EXPECT_EQ(s.signal(3), 1);
  const bool expected[] = {true, true, true, false};
  for (bool e : expected) EXPECT_EQ(s.trywait(0), e);
  s.signal();
  EXPECT_TRUE(s.wait());
  EXPECT_FALSE(s.trywait(0));
}

TEST(threading, trywait_waits_its_units_of_five_microseconds) {
  threading::semaphore s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.trywait(200));
  // The wait may be longer, never shorter than 200 x 5 us.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(1000));
}

TEST(threading, trywait_of_a_large_count_does_not_wrap_into_a_short_wait) {
  // 858,994 x 5,000 ns is 4,294,970,000 ns; in 32 bits it would wrap to 2,704 ns.
  const struct {
    unsigned units;
    uint64_t ns;
  } rows[] = {{0, 0}, {1, 5000}, {200, 1000000}, {858993, 4294965000ull}, {858994, 4294970000ull},
              {0xFFFFFFFFu, 21474836475000ull}};
  for (const auto& r : rows) EXPECT_EQ(threading::trywait_wait_ns(r.units), r.ns) << r.units;
  // A signal already there is taken at once whatever the count.
  threading::semaphore s;
  s.signal();
  EXPECT_TRUE(s.trywait(858994));
}

TEST(threading, recursive_mutex_trylock_from_owner_and_other_thread) {
  threading::mutex m("test");
  m.lock();
  EXPECT_TRUE(m.trylock());  // the owner may take it again
  bool other = true;
  std::thread t([&] { other = m.trylock(); });
  t.join();
  EXPECT_FALSE(other);
  m.unlock();
  m.unlock();
  std::thread t2([&] {
    other = m.trylock();
    if (other) m.unlock();
  });
  t2.join();
  EXPECT_TRUE(other);
}

TEST(threading, owner_lock_reentry_leaves_it_held) {
  threading::owner_lock lock;
  EXPECT_EQ(lock.owner(), 0u);
  ASSERT_TRUE(lock.lock());
  EXPECT_EQ(lock.owner(), threading::current_thread_id());
  {
    threading::owner_lock_guard inner(lock);  // re-entry: does not take, does not release
  }
  EXPECT_EQ(lock.owner(), threading::current_thread_id());
  EXPECT_FALSE(lock.lock());
  lock.unlock();
  EXPECT_EQ(lock.owner(), 0u);
}

TEST(threading, owner_lock_and_spin_lock_exclude_other_threads) {
  threading::owner_lock owner;
  threading::spin_lock spin;
  long counter_a = 0, counter_b = 0;  // guarded by owner and spin respectively
  std::atomic<int> ready{0};
  auto work = [&] {
    ready.fetch_add(1);
    while (ready.load() < 4) {
    }
    for (int i = 0; i < 20000; ++i) {
      {
        threading::owner_lock_guard g(owner);
        ++counter_a;
      }
      threading::scoped_lock<threading::spin_lock> g(spin);
      ++counter_b;
    }
  };
  std::thread t[4] = {std::thread(work), std::thread(work), std::thread(work), std::thread(work)};
  for (auto& x : t) x.join();
  EXPECT_EQ(counter_a, 80000);
  EXPECT_EQ(counter_b, 80000);
}

TEST(threading, thread_ids_are_distinct_and_non_zero) {
  uint32_t other = 0;
  std::thread t([&] { other = threading::current_thread_id(); });
  t.join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(threading::current_thread_id(), 0u);
  EXPECT_NE(other, threading::current_thread_id());
}
