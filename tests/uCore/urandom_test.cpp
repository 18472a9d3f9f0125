#include "uCore/random/urandom.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The 1998 seeding: state[0] = seed | 1, state[i] = state[i - 1] * 69069 (mod 2^32).
std::vector<uint32_t> seeded_words(uint32_t seed) {
  std::vector<uint32_t> words(624);
  words[0] = seed | 1u;
  for (size_t i = 1; i < words.size(); ++i) words[i] = static_cast<uint32_t>(uint64_t{words[i - 1]} * 69069u);
  return words;
}

// The standard library's MT19937 loaded with those words as its state, positioned so that its next call regenerates:
// from there on both generators are the same algorithm over the same state.
std::mt19937 reference_from_seed(uint32_t seed) {
  std::stringstream state;
  for (uint32_t w : seeded_words(seed)) state << w << ' ';
  state << 624;
  std::mt19937 engine;
  state >> engine;
  return engine;
}

}  // namespace

TEST(urandom, simple_steps_from_one) {
  urandom::simple s;
  EXPECT_EQ(s.state(), 1u);
  EXPECT_EQ(s.draw(), 41u);
  EXPECT_EQ(s.state(), 2745024u);

  struct row {
    uint64_t state;
    uint64_t next;
  };
  const row rows[] = {
      {0, 2531011}, {1, 2745024}, {0xFFFFFFFFFFFFFFFFull, 2531011 - 214013},  // wraps in 64 bits
  };
  for (const row& r : rows) EXPECT_EQ(urandom::simple::step(r.state), r.next);
}

TEST(urandom, draws_stay_in_fifteen_bits) {
  urandom::simple s(12345);
  for (int i = 0; i < 100000; ++i) ASSERT_LE(s.draw(), 32767u);
}

TEST(urandom, advance_equals_repeated_draws) {
  std::mt19937_64 seeds(7);
  const uint64_t counts[] = {0, 1, 2, 3, 17, 1000, 100000};
  for (uint64_t n : counts) {
    const uint64_t start = seeds();
    urandom::simple jumped(start), stepped(start);
    jumped.advance(n);
    for (uint64_t i = 0; i < n; ++i) stepped.draw();
    EXPECT_EQ(jumped.state(), stepped.state()) << n;
  }
}

TEST(urandom, process_wide_generators_are_shared_safely) {
  // Both start at 1; other tests and core start-up may already have advanced them, so only check that concurrent
  // draws are well-defined (the sanitizer builds watch this) and stay in range.
  std::vector<std::thread> threads;
  std::vector<uint32_t> maxima(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &maxima] {
      urandom::simple& g = (t % 2) ? urandom::game : urandom::primary;
      for (int i = 0; i < 20000; ++i)
        maxima[static_cast<size_t>(t)] = std::max(maxima[static_cast<size_t>(t)], g.draw());
    });
  }
  for (std::thread& t : threads) t.join();
  for (uint32_t m : maxima) EXPECT_LE(m, 32767u);
}

TEST(urandom, normal_f_stays_in_unit_range) {
  urandom::normal n;
  double sum = 0;
  const int draws = 200000;
  for (int i = 0; i < draws; ++i) {
    const float v = n.f();
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
    sum += v;
  }
  EXPECT_NEAR(sum / draws, 0.5, 0.01);
}

TEST(urandom, normal_f_norm_has_unit_deviation) {
  urandom::normal n(99);
  double sum = 0, squares = 0;
  const int draws = 200000;
  for (int i = 0; i < draws; ++i) {
    const double v = n.f_norm(2.0f, 0.0f);
    sum += v;
    squares += v * v;
  }
  const double mean = sum / draws;
  EXPECT_NEAR(mean, 0.0, 0.05);
  EXPECT_NEAR(std::sqrt(squares / draws - mean * mean), 2.0, 0.05);
}

TEST(urandom, mersenne_twister_matches_the_reference_after_1998_seeding) {
  for (uint32_t seed : {4357u, 4356u, 1u, 0xDEADBEEFu}) {
    seed_mtx(seed);
    std::mt19937 reference = reference_from_seed(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(random_mtx(), reference()) << "seed " << seed << " draw " << i;
  }
}

TEST(urandom, mersenne_twister_reload_returns_the_first_word) {
  seed_mtx(4357);
  std::mt19937 reference = reference_from_seed(4357);
  EXPECT_EQ(reload_mtx(), reference());
  EXPECT_EQ(random_mtx(), reference());
}

TEST(urandom, mersenne_twister_seeds_itself_on_first_use) {
  // Needs a process whose twister was never touched.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::mt19937 reference = reference_from_seed(4357);
        bool same = true;
        for (int i = 0; i < 700; ++i) same = same && random_mtx() == reference();
        _exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(urandom, process_wide_generators_start_at_one) {
  // Needs a process in which nothing has drawn yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(urandom::primary.state() == 1 && urandom::game.state() == 1 ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

TEST(urandom, mersenne_twister_serialises_threads) {
  // Every draw of every thread comes from one sequence: together they are exactly its first values.
  const int threads = 4, per_thread = 5000;
  seed_mtx(2024);
  std::vector<std::vector<uint32_t>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&got, t] {
      for (int i = 0; i < per_thread; ++i) got[static_cast<size_t>(t)].push_back(random_mtx());
    });
  for (std::thread& t : pool) t.join();
  std::vector<uint32_t> all, expected;
  for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::mt19937 reference = reference_from_seed(2024);
  for (int i = 0; i < threads * per_thread; ++i) expected.push_back(reference());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}
