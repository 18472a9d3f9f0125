#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "uCore/containers/segregated_storage.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_set.h"
#include "uCore/containers/u_svector.h"
#include "uCore/containers/u_vector.h"

namespace {

// An element that counts live instances and copies, and is not relocatable by bytes.
struct tracked {
  static inline int live = 0;
  static inline int copies = 0;
  int value = 0;
  tracked() { ++live; }
  explicit tracked(int v) : value(v) { ++live; }
  tracked(const tracked& o) : value(o.value) {
    ++live;
    ++copies;
  }
  tracked(tracked&& o) noexcept : value(o.value) {
    o.value = -1;
    ++live;
  }
  tracked& operator=(const tracked& o) {
    value = o.value;
    ++copies;
    return *this;
  }
  tracked& operator=(tracked&& o) noexcept {
    value = o.value;
    o.value = -1;
    return *this;
  }
  ~tracked() { --live; }
};
static_assert(!u_relocatable_v<tracked>);

// Allocator policy double: refuses any block larger than `limit` bytes.
struct refusing_alloc {
  static inline size_t limit = SIZE_MAX;
  static inline int refused = 0;
  static void* realloc(void* p, size_t size, size_t alignment) {
    if (size > limit) {
      ++refused;
      return nullptr;
    }
    return allocator_t::realloc(p, size, alignment);
  }
};

class containers : public ::testing::Test {
 protected:
  void SetUp() override {
    tracked::live = 0;
    tracked::copies = 0;
    refusing_alloc::limit = SIZE_MAX;
    refusing_alloc::refused = 0;
  }
  void TearDown() override { EXPECT_EQ(tracked::live, 0) << "elements leaked or destroyed twice"; }
};

template <class V>
std::vector<int> values(const V& v) {
  std::vector<int> out;
  for (const auto& x : v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(x)>, tracked>)
      out.push_back(x.value);
    else if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>)
      out.push_back(std::stoi(x));
    else
      out.push_back(static_cast<int>(x));
  }
  return out;
}

template <class T>
T make(int v) {
  if constexpr (std::is_same_v<T, std::string>)
    return std::to_string(v);
  else
    return T(v);
}

TEST_F(containers, growth_from_empty_runs_by_one_half) {
  u_vector32<int> v;
  std::vector<size_t> capacities;
  for (int i = 0; i < 42; ++i) {
    ASSERT_TRUE(v.push_back(i));
    if (capacities.empty() || capacities.back() != v.capacity()) capacities.push_back(v.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 3, 4, 6, 9, 13, 19, 28, 42}));
}

TEST_F(containers, sixteen_bit_vector_holds_at_most_65535) {
  u_vector16<uint8_t> v;
  ASSERT_TRUE(v.resize(65535));
  uint8_t* data = v.data();
  EXPECT_FALSE(v.push_back(7));
  EXPECT_FALSE(v.try_reserve(65536));
  EXPECT_FALSE(v.reserve(65536));
  EXPECT_FALSE(v.resize(65536));
  EXPECT_EQ(v.size(), 65535u);
  EXPECT_EQ(v.capacity(), 65535u);
  EXPECT_EQ(v.data(), data);
}

TEST_F(containers, growth_is_clamped_to_the_maximum) {
  struct row {
    size_t capacity, after_push;
  };
  const row rows[] = {
      {40000, 60000},  // one half more
      {43690, 65535},  // one half more lands exactly on the maximum
      {43691, 43692},  // one half more passes the maximum: exactly the requested count
      {50000, 50001},
      {65534, 65535},
  };
  for (const row& r : rows) {
    u_vector16<uint8_t> v;
    ASSERT_TRUE(v.reserve(r.capacity));
    ASSERT_TRUE(v.resize(r.capacity));
    ASSERT_EQ(v.capacity(), r.capacity);
    ASSERT_TRUE(v.push_back(1));
    EXPECT_EQ(v.capacity(), r.after_push) << "from " << r.capacity;
  }
  u_vector_cap<int, 100> capped;  // a smaller maximum on a 32-bit count
  ASSERT_TRUE(capped.resize(100));
  EXPECT_FALSE(capped.push_back(1));
}

template <class T>
void grows_with_exact_count_when_the_grown_block_is_refused() {
  u_vector<T, refusing_alloc, uint32_t> v;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(v.push_back(make<T>(i)));
  while (v.size() < v.capacity()) ASSERT_TRUE(v.push_back(make<T>(static_cast<int>(v.size()))));
  const size_t full = v.size();

  refusing_alloc::limit = (full + 1) * sizeof(T);  // the grown block (one half more) is refused, count + 1 is not
  ASSERT_TRUE(v.push_back(make<T>(static_cast<int>(full))));
  EXPECT_EQ(v.capacity(), full + 1);
  EXPECT_GE(refusing_alloc::refused, 1);

  refusing_alloc::limit = 0;  // nothing at all: the push fails and changes nothing
  const T* data = v.data();
  EXPECT_FALSE(v.push_back(make<T>(-5)));
  EXPECT_FALSE(v.insert(0, make<T>(-5)));
  EXPECT_EQ(v.data(), data);
  EXPECT_EQ(v.size(), full + 1);
  std::vector<int> expected(full + 1);
  for (size_t i = 0; i <= full; ++i) expected[i] = static_cast<int>(i);
  EXPECT_EQ(values(v), expected);
  refusing_alloc::limit = SIZE_MAX;
}

TEST_F(containers, grows_with_exact_count_when_the_grown_block_is_refused) {
  grows_with_exact_count_when_the_grown_block_is_refused<int>();
  grows_with_exact_count_when_the_grown_block_is_refused<tracked>();
}

TEST_F(containers, pushing_an_own_element_at_full_capacity_copies_it) {
  {
    u_vector16<tracked> v;
    for (int i = 0; i < 4; ++i) v.push_back(tracked(i + 10));
    ASSERT_EQ(v.size(), v.capacity());
    tracked::copies = 0;
    ASSERT_TRUE(v.push_back(v[0]));
    EXPECT_EQ(v.back().value, 10);
    EXPECT_EQ(tracked::copies, 1);  // one copy into the temporary; the rest are moves
    while (v.size() < v.capacity()) v.push_back(tracked(0));
    ASSERT_TRUE(v.insert(0, v.back()));
    EXPECT_EQ(v[0].value, v.back().value);
    while (v.size() < v.capacity()) v.push_back(tracked(0));
    ASSERT_NE(v.emplace_back(v[1]), nullptr);
    EXPECT_EQ(v.back().value, v[1].value);
  }
  u_vector16<std::string> s;
  s.push_back(std::string(100, 'x'));  // long enough to live on the heap
  ASSERT_EQ(s.size(), s.capacity());
  ASSERT_TRUE(s.push_back(s[0]));
  EXPECT_EQ(s[1], std::string(100, 'x'));
}

template <class V>
void erase_order_table() {
  using T = std::decay_t<decltype(*std::declval<V&>().begin())>;
  enum kind { erase, erase_fast, erase_swap };
  struct row {
    kind k;
    size_t index;
    std::vector<int> expected;
  };
  const row rows[] = {
      {erase, 1, {0, 2, 3, 4}},      {erase, 0, {1, 2, 3, 4}},      {erase, 4, {0, 1, 2, 3}},
      {erase_fast, 1, {0, 4, 2, 3}}, {erase_fast, 4, {0, 1, 2, 3}}, {erase_fast, 0, {4, 1, 2, 3}},
      {erase_swap, 1, {0, 4, 2, 3}}, {erase_swap, 4, {0, 1, 2, 3}}, {erase_swap, 0, {4, 1, 2, 3}},
  };
  for (const row& r : rows) {
    V v;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(v.push_back(make<T>(i)));
    if (r.k == erase) v.erase(r.index);
    if (r.k == erase_fast) v.erase_fast(r.index);
    if (r.k == erase_swap) v.erase_swap(r.index);
    EXPECT_EQ(values(v), r.expected) << "kind " << r.k << " index " << r.index;
  }
}

TEST_F(containers, erase_forms_keep_or_change_the_order) {
  erase_order_table<u_vector16<int>>();
  erase_order_table<u_vector16<std::string>>();
  erase_order_table<u_vector16<tracked>>();
  erase_order_table<u_hvector<int, 2>>();
  erase_order_table<u_hvector<tracked, 8>>();
  erase_order_table<u_svector<int, 8>>();
  erase_order_table<u_svector<tracked, 8>>();
}

TEST_F(containers, inline_vector_moves_to_heap_on_third_and_back_on_clear) {
  u_hvector<tracked, 2> v;
  EXPECT_TRUE(v.is_inline());
  EXPECT_EQ(v.capacity(), 2u);
  v.push_back(tracked(1));
  v.push_back(tracked(2));
  const void* object_begin = &v;
  const void* object_end = reinterpret_cast<const char*>(&v) + sizeof(v);
  EXPECT_TRUE(v.is_inline());
  EXPECT_TRUE(v.data() >= object_begin && static_cast<const void*>(v.data()) < object_end);
  v.push_back(tracked(3));
  EXPECT_FALSE(v.is_inline());
  EXPECT_EQ(v.capacity(), 3u);
  EXPECT_EQ(values(v), (std::vector<int>{1, 2, 3}));

  u_hvector<tracked, 2> moved(std::move(v));  // a heap block changes hands
  EXPECT_EQ(values(moved), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(v.is_inline());
  EXPECT_TRUE(v.empty());

  moved.clear();
  EXPECT_TRUE(moved.is_inline());
  EXPECT_EQ(moved.capacity(), 2u);
  EXPECT_EQ(moved.size(), 0u);

  for (int i = 0; i < 5; ++i) moved.push_back(tracked(i));  // on the heap again
  const tracked source[] = {tracked(7), tracked(8), tracked(9), tracked(10)};
  ASSERT_TRUE(moved.assign(source, source + 4));  // more than the inline buffer holds: stays on the heap
  EXPECT_EQ(values(moved), (std::vector<int>{7, 8, 9, 10}));
  EXPECT_FALSE(moved.is_inline());
  moved.clear();

  tracked& made = moved.push_back();  // the default-constructed new last element
  EXPECT_EQ(&made, &moved.back());
  moved.push_back(tracked(9));
  u_hvector<tracked, 2> copy(moved);  // inline elements are copied into the copy's own buffer
  u_hvector<tracked, 2> taken(std::move(moved));
  EXPECT_EQ(values(copy), (std::vector<int>{0, 9}));
  EXPECT_EQ(values(taken), (std::vector<int>{0, 9}));
  EXPECT_TRUE(taken.is_inline());
}

TEST_F(containers, fixed_vector_refuses_past_its_capacity) {
  u_svector<tracked, 3> v;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(v.push_back(tracked(i)));
  EXPECT_FALSE(v.push_back(tracked(3)));
  EXPECT_FALSE(v.insert(0, tracked(3)));
  EXPECT_EQ(v.emplace_back(4), nullptr);
  EXPECT_FALSE(v.resize(4));
  int more[] = {1};
  EXPECT_FALSE(v.append(more, more + 1));
  EXPECT_EQ(values(v), (std::vector<int>{0, 1, 2}));
  u_svector<tracked, 3> moved(std::move(v));
  EXPECT_EQ(values(moved), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(v.empty());
}

TEST_F(containers, resize_assign_append_and_aliasing_ranges) {
  u_vector32<int> v;
  ASSERT_TRUE(v.resize(4));
  EXPECT_EQ(values(v), (std::vector<int>{0, 0, 0, 0}));  // plain data is zero-filled
  for (int i = 0; i < 4; ++i) v[i] = i + 1;
  ASSERT_TRUE(v.append(v.begin(), v.end()));  // a range inside the vector, across a growth
  EXPECT_EQ(values(v), (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4}));
  ASSERT_TRUE(v.assign(v.begin() + 5, v.end()));
  EXPECT_EQ(values(v), (std::vector<int>{2, 3, 4}));
  ASSERT_TRUE(v.resize(1));
  EXPECT_EQ(values(v), (std::vector<int>{2}));

  u_vector16<tracked> t;
  for (int i = 0; i < 3; ++i) t.push_back(tracked(i));
  ASSERT_TRUE(t.append(t.begin(), t.end()));
  ASSERT_TRUE(t.assign(t.begin() + 1, t.begin() + 3));
  EXPECT_EQ(values(t), (std::vector<int>{1, 2}));
  t.clear();
  EXPECT_GT(t.capacity(), 0u);
  t.clear(true);
  EXPECT_EQ(t.capacity(), 0u);
  EXPECT_EQ(t.data(), nullptr);
}

// Random operations on a vector of non-relocatable elements against std::vector.
TEST_F(containers, vector_matches_std_vector_on_random_operations) {
  std::mt19937 rng(20210426);
  u_vector32<std::string> v;
  std::vector<std::string> ref;
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(rng() % 8);
    const std::string x = std::to_string(rng() % 1000) + std::string(rng() % 3 ? 0 : 40, '#');
    if (op <= 2 || ref.empty()) {
      ASSERT_TRUE(v.push_back(x));
      ref.push_back(x);
    } else {
      const size_t i = rng() % ref.size();
      if (op == 3) {
        ASSERT_TRUE(v.insert(i, x));
        ref.insert(ref.begin() + static_cast<ptrdiff_t>(i), x);
      } else if (op == 4) {
        v.erase(i);
        ref.erase(ref.begin() + static_cast<ptrdiff_t>(i));
      } else if (op == 5) {
        v.erase_fast(i);
        ref[i] = ref.back();
        ref.pop_back();
      } else if (op == 6) {
        ASSERT_TRUE(v.push_back(v[i]));
        ref.push_back(ref[i]);
      } else {
        const size_t n = rng() % (ref.size() + 8);
        ASSERT_TRUE(v.resize(n));
        ref.resize(n);
      }
    }
    ASSERT_EQ(v.size(), ref.size());
  }
  ASSERT_TRUE(std::equal(v.begin(), v.end(), ref.begin(), ref.end()));
  u_vector32<std::string> copy(v);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), ref.begin(), ref.end()));
}

TEST_F(containers, set_and_map_match_std_on_random_input) {
  std::mt19937 rng(1106);
  u_set<int, int, u_set_less, u_vector32<int>> set;
  std::set<int> ref_set;
  u_map<int, int, u_set_less, u_vector32<u_pair<int, int>>> map;
  std::map<int, int> ref_map;
  for (int step = 0; step < 30000; ++step) {
    const int key = static_cast<int>(rng() % 2000) - 1000;
    const int value = static_cast<int>(rng());
    switch (rng() % 4) {
      case 0: {
        bool inserted = false;
        ASSERT_NE(set.insert(key, &inserted), nullptr);
        EXPECT_EQ(inserted, ref_set.insert(key).second);
        const int* stored = map.insert(key, value);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(*stored, ref_map.emplace(key, value).first->second);
        break;
      }
      case 1:
        EXPECT_EQ(set.erase(key), ref_set.erase(key) == 1);
        EXPECT_EQ(map.erase(key), ref_map.erase(key) == 1);
        break;
      case 2:
        ASSERT_NE(map.assign(key, value), nullptr);
        ref_map[key] = value;
        break;
      default: {
        EXPECT_EQ(set.contains(key), ref_set.count(key) == 1);
        const int* found = map.find(key);
        const auto it = ref_map.find(key);
        ASSERT_EQ(found != nullptr, it != ref_map.end());
        if (found) {
          EXPECT_EQ(*found, it->second);
        }
        break;
      }
    }
  }
  EXPECT_TRUE(std::equal(set.begin(), set.end(), ref_set.begin(), ref_set.end()));
  ASSERT_EQ(map.size(), ref_map.size());
  size_t i = 0;
  for (const auto& [k, val] : ref_map) {
    EXPECT_EQ(map[i].first, k);
    EXPECT_EQ(map[i].second, val);
    ++i;
  }
}

TEST_F(containers, batch_inserter_sorts_dedupes_and_merges) {
  std::mt19937 rng(77);
  u_set<int, int, u_set_less, u_vector32<int>> set;
  std::set<int> ref;
  for (int round = 0; round < 20; ++round) {
    u_batch_inserter<int, u_set_less, u_vector32<int>> batch;
    const int n = static_cast<int>(rng() % 3000);
    for (int i = 0; i < n; ++i) {
      const int x = static_cast<int>(rng() % 5000);
      ASSERT_TRUE(batch.add(x));
      ref.insert(x);
    }
    ASSERT_TRUE(batch.commit(set));
    EXPECT_TRUE(batch.empty());
    ASSERT_TRUE(std::equal(set.begin(), set.end(), ref.begin(), ref.end())) << "round " << round;
  }

  // An element equal to one already in the set leaves the set's element in place.
  u_map<int, int> map;
  map.insert(5, 50);
  u_batch_inserter<u_pair<int, int>, pair_less_eq<>> pairs;
  pairs.add({7, 70});
  pairs.add({5, 99});
  pairs.add({3, 30});
  pairs.add({7, 71});
  ASSERT_TRUE(pairs.commit(map));
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(*map.find(5), 50);
  EXPECT_EQ(map[0].first, 3);
  EXPECT_EQ(map[2].first, 7);
}

TEST_F(containers, pool_of_64_takes_its_second_block_on_the_65th_create) {
  using pool_t = segregated_storage<tracked, 64, threading::spin_lock, true>;
  pool_t pool;
  EXPECT_EQ(pool.block_count(), 0u);
  std::vector<tracked*> objects;
  for (int i = 0; i < 64; ++i) objects.push_back(pool.create(i));
  EXPECT_EQ(pool.block_count(), 1u);
  for (int i = 1; i < 64; ++i) {  // the first block hands out its objects in address order
    EXPECT_EQ(reinterpret_cast<char*>(objects[i]) - reinterpret_cast<char*>(objects[i - 1]),
              static_cast<ptrdiff_t>(pool_t::slot_size));
  }
  objects.push_back(pool.create(64));
  EXPECT_EQ(pool.block_count(), 2u);
  EXPECT_EQ(pool.count(), 65u);
  EXPECT_EQ(objects[64]->value, 64);

  tracked* returned = objects[10];
  pool.destroy(returned);
  EXPECT_EQ(pool.create_by_single_param(7), returned);  // the last object returned is the next handed out
  EXPECT_EQ(returned->value, 7);
  for (tracked* o : objects) pool.destroy(o);
  EXPECT_EQ(pool.count(), 0u);
  EXPECT_EQ(pool.block_count(), 2u);  // blocks stay until the pool dies
}

TEST_F(containers, pool_serves_many_threads_under_its_lock) {
  struct item {
    int value;
  };
  segregated_storage<item, 32, threading::spin_lock, true> pool;
  constexpr int threads = 4;
  std::latch start(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&pool, &start, t] {
      start.arrive_and_wait();
      std::vector<item*> mine;
      for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 50; ++i) mine.push_back(pool.create(item{t * 1000 + i}));
        for (int i = 0; i < 50; ++i) EXPECT_EQ(mine[i]->value, t * 1000 + i);
        for (item* o : mine) pool.destroy(o);
        mine.clear();
      }
    });
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(pool.count(), 0u);
}

TEST_F(containers, renderer_pool_allocator_falls_back_to_the_main_heap) {
  u_vector<int, rmem_alloc, uint32_t> small;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(small.push_back(i));
  if (rmem_alloc::pool()) {
    EXPECT_TRUE(rmem_alloc::in_pool(small.data()));
  }

  // Larger than the whole pool: comes from the main heap, and a pool block grown past the pool keeps its bytes.
  u_vector<int, rmem_alloc, uint32_t> big;
  ASSERT_TRUE(big.resize(rmem_alloc::pool_size / sizeof(int) + 1));
  EXPECT_FALSE(rmem_alloc::in_pool(big.data()));
  ASSERT_TRUE(small.reserve(rmem_alloc::pool_size / sizeof(int) + 1));
  EXPECT_FALSE(rmem_alloc::in_pool(small.data()));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(small[i], i);

  u_vector<int, vfs::xmem_allocator, uint32_t> transient;
  ASSERT_TRUE(transient.resize(100000));
  EXPECT_EQ(transient[99999], 0);
}

TEST_F(containers, vectors_of_vectors_move_by_bytes_and_keep_contents) {
  static_assert(u_relocatable_v<u_vector16<std::string>>);
  static_assert(!u_relocatable_v<u_hvector<int, 4>>);
  u_vector16<u_vector16<tracked>> outer;
  for (int i = 0; i < 30; ++i) {
    u_vector16<tracked> inner;
    for (int j = 0; j <= i; ++j) inner.push_back(tracked(j));
    ASSERT_TRUE(outer.push_back(std::move(inner)));
  }
  u_vector16<u_hvector<tracked, 2>> hybrids;  // moved through their move constructors
  for (int i = 0; i < 30; ++i) {
    u_hvector<tracked, 2> h;
    for (int j = 0; j < i % 4; ++j) h.push_back(tracked(j));
    ASSERT_TRUE(hybrids.push_back(std::move(h)));
  }
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(outer[i].size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(outer[i].back().value, i);
    ASSERT_EQ(hybrids[i].size(), static_cast<size_t>(i % 4));
    for (int j = 0; j < i % 4; ++j) EXPECT_EQ(hybrids[i][j].value, j);
  }
}

}  // namespace
