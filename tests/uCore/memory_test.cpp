#include "uCore/memory/u_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <latch>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "uCore/memory/smem_container.h"
#include "uCore/strings/str_container.h"

namespace {

bool aligned_to(const void* p, size_t align) { return reinterpret_cast<uintptr_t>(p) % align == 0; }

bool holds(const void* p, size_t size, uint8_t fill) {
  for (size_t i = 0; i < size; ++i)
    if (static_cast<const uint8_t*>(p)[i] != fill) return false;
  return true;
}

bool in_pool(const void* p, unsigned slot) {
  const char* mem = static_cast<const char*>(memory()->pool_memory(memory()->pool_at(slot)));
  return p >= mem && static_cast<const char*>(p) < mem + memory()->pool_size(slot);
}

int main_faults() { return memory()->pool_validate(memory()->main_pool()); }

// Pools a test makes, destroyed when it ends so the next test finds the table as it was.
struct pool_guard {
  ~pool_guard() {
    for (void* pool : pools) memory()->pool_destroy(pool);
  }
  void* create(const char* name, size_t size, void* mem = nullptr) {
    void* pool = memory()->pool_create(name, size, mem);
    if (pool) pools.push_back(pool);
    return pool;
  }
  std::vector<void*> pools;
};

}  // namespace

TEST(memory, heap_is_made_with_its_main_pool_and_tables) {
  u_memory* heap = memory();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(memory(), heap);
  ASSERT_GE(heap->pool_count(), 1u);
  EXPECT_STREQ(heap->pool_name(0), "global");
  EXPECT_EQ(heap->pool_size(0), u_memory::main_pool_bytes(std::getenv(u_memory::main_pool_setting)));
  EXPECT_NE(g_shared_memory_container, nullptr);
  EXPECT_NE(g_string_container.load(), nullptr);
  EXPECT_EQ(main_faults(), 0);
}

TEST(memory, main_pool_setting_table) {
  const uint64_t fallback = u_memory::main_pool_bytes(nullptr);
  struct row {
    const char* setting;
    uint64_t bytes;
  };
  const row rows[] = {
      {nullptr, fallback},        {"", fallback},           {"256", 256ull << 20},
      {"16", 16ull << 20},        {"15", fallback},         {"4095", 4095ull << 20},
      {"4096", fallback},         {"12abc", fallback},      {"-64", fallback},
      {"99999999999999999999999", fallback},
  };
  for (const row& r : rows) EXPECT_EQ(u_memory::main_pool_bytes(r.setting), r.bytes) << (r.setting ? r.setting : "null");
#if defined(ENGINE_SANITIZE_BUILD)
  EXPECT_LT(fallback, u_memory::main_pool_default_bytes);
#else
  EXPECT_EQ(fallback, 0x8BC00000ull);
#endif
}

TEST(memory, main_realloc_table) {
  // `initial` 0 starts from null; otherwise from a block of that many bytes filled with a pattern. Sizes `usable` and
  // `above` stand for the usable size of that block and one byte more.
  constexpr size_t usable = SIZE_MAX, above = SIZE_MAX - 1;
  struct row {
    const char* what;
    size_t initial;
    size_t size;
    size_t alignment;
    bool null_result;
    bool same_pointer;
    size_t aligned;
  };
  const row rows[] = {
      {"null, size 0: nothing", 0, 0, 16, true, false, 0},
      {"size 128, alignment 64", 0, 128, 64, false, false, 64},
      {"size 100, alignment 64: ordinary", 0, 100, 64, false, false, 8},
      {"size 32, alignment 16", 0, 32, 16, false, false, 16},
      {"size 4096, alignment 4096", 0, 4096, 4096, false, false, 4096},
      {"size 24, alignment 8", 0, 24, 8, false, false, 8},
      {"size 48, alignment 48: rounded up to 64", 0, 48, 48, false, false, 64},
      {"smaller request keeps the block", 100, 50, 8, false, true, 8},
      {"usable size keeps the block", 100, usable, 8, false, true, 8},
      {"fitting aligned request keeps the block", 100, 64, 64, false, true, 8},
      {"one byte more moves it", 100, above, 8, false, false, 8},
      {"growth with alignment", 100, 4096, 64, false, false, 64},
      {"size 0 frees", 100, 0, 8, true, false, 0},
  };
  u_memory* heap = memory();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    void* old = nullptr;
    size_t size = r.size;
    if (r.initial) {
      old = heap->main_realloc(nullptr, r.initial, 8, "test", true);
      ASSERT_NE(old, nullptr);
      std::memset(old, 0x5A, r.initial);
      if (size == usable) size = heap->pool_block_size(old);
      if (size == above) size = heap->pool_block_size(old) + 1;
    }
    void* p = heap->main_realloc(old, size, r.alignment, "test", true);
    if (r.null_result) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p == old, r.same_pointer);
      EXPECT_TRUE(aligned_to(p, r.aligned)) << p;
      EXPECT_GE(heap->pool_block_size(p), size);
      if (r.initial) {
        EXPECT_TRUE(holds(p, r.initial, 0x5A)) << "contents carried over";
      }
      heap->main_realloc(p, 0, r.alignment, "test", true);
    }
    EXPECT_EQ(main_faults(), 0);
  }
  EXPECT_EQ(heap->pool_block_size(nullptr), 0u);
  EXPECT_EQ(heap->mblock_size(nullptr, 0), 0u);
}

TEST(memory, failed_growth_returns_null_and_keeps_the_block) {
  u_memory* heap = memory();
  pool_guard pools;
  void* small = pools.create("test_small", 64 << 10);
  ASSERT_NE(small, nullptr);

  struct row {
    const char* what;
    void* pool;  // null: the main pool through main_realloc
    size_t grow_to;
  };
  const row rows[] = {
      {"private pool", small, 60 << 10},
      {"private pool, beyond its size", small, 1 << 20},
      {"main pool, beyond its size", nullptr, size_t(8) << 30},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto realloc = [&](void* p, size_t size) {
      return r.pool ? heap->pool_realloc(r.pool, p, size, 16, "test", true)
                    : heap->main_realloc(p, size, 16, "test", true);
    };
    void* before = realloc(nullptr, 20000);
    void* p = realloc(nullptr, 1000);
    void* after = realloc(nullptr, 20000);  // leaves no free block large enough in the small pool
    ASSERT_TRUE(before && p && after);
    std::memset(p, 0xC3, 1000);
    EXPECT_EQ(realloc(p, r.grow_to), nullptr);
    EXPECT_TRUE(holds(p, 1000, 0xC3));
    EXPECT_EQ(heap->pool_validate(r.pool ? r.pool : heap->main_pool()), 0);
    realloc(before, 0);
    realloc(p, 0);
    realloc(after, 0);
  }
}

TEST(memory, failure_collects_unreferenced_shared_blocks_unless_quiet) {
  u_memory* heap = memory();
  smem_container& shared = *g_shared_memory_container;
  const char data[] = "unreferenced shared data";
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    const size_t before = shared.block_count();
    smem_block* b = shared.dock(0xC011EC7u, sizeof(data), 1, data, "test");
    ASSERT_NE(b, nullptr);
    b->release();
    ASSERT_EQ(shared.block_count(), before + 1);
    EXPECT_EQ(heap->main_realloc(nullptr, size_t(8) << 30, 16, "test", quiet), nullptr);
    EXPECT_EQ(shared.block_count(), quiet ? before + 1 : before);
    shared.clean();
  }
}

TEST(memory, pool_create_and_destroy_keep_the_table_in_order) {
  u_memory* heap = memory();
  pool_guard pools;
  const unsigned base = heap->pool_count();
  void* a = pools.create("test_a", 64 << 10);
  void* b = pools.create("test_b", 64 << 10);
  void* c = pools.create("test_c", 64 << 10);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(heap->pool_count(), base + 3);

  heap->pool_destroy(a);
  pools.pools.erase(pools.pools.begin());
  ASSERT_EQ(heap->pool_count(), base + 2);
  EXPECT_EQ(heap->pool_at(base), b);
  EXPECT_EQ(heap->pool_at(base + 1), c);
  EXPECT_STREQ(heap->pool_name(base), "test_b");
  EXPECT_STREQ(heap->pool_name(base + 1), "test_c");
  EXPECT_EQ(heap->pool_memory(a), nullptr);
  EXPECT_EQ(heap->pool_validate(b) + heap->pool_validate(c), 0);

  // Handles in no slot and the main pool are left alone.
  heap->pool_destroy(a);
  heap->pool_destroy(nullptr);
  heap->pool_destroy(heap->main_pool());
  EXPECT_EQ(heap->pool_count(), base + 2);
  EXPECT_STREQ(heap->pool_name(0), "global");
  EXPECT_EQ(main_faults(), 0);
}

TEST(memory, ninth_pool_create_returns_null_and_changes_nothing) {
  u_memory* heap = memory();
  pool_guard pools;
  while (heap->pool_count() < u_memory::max_pools) ASSERT_NE(pools.create("test_fill", 64 << 10), nullptr);
  std::vector<void*> table;
  for (unsigned i = 0; i < u_memory::max_pools; ++i) table.push_back(heap->pool_at(i));

  EXPECT_EQ(heap->pool_create("test_ninth", 64 << 10, nullptr), nullptr);
  EXPECT_EQ(heap->pool_count(), u_memory::max_pools);
  for (unsigned i = 0; i < u_memory::max_pools; ++i) EXPECT_EQ(heap->pool_at(i), table[i]);
}

TEST(memory, pool_over_caller_memory) {
  u_memory* heap = memory();
  pool_guard pools;
  EXPECT_EQ(pools.create("test_tiny", 16), nullptr) << "no room for a block";

  // Memory from the main pool goes back there when the pool is destroyed.
  void* from_main = heap->main_realloc(nullptr, 256 << 10, 16, "test", true);
  ASSERT_NE(from_main, nullptr);
  void* pool = heap->pool_create("test_in_main", 256 << 10, from_main);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(heap->pool_memory(pool), from_main);
  void* p = heap->pool_realloc(pool, nullptr, 1000, 8, "test", true);
  EXPECT_TRUE(p >= from_main && static_cast<char*>(p) < static_cast<char*>(from_main) + (256 << 10));
  heap->pool_destroy(pool);
  EXPECT_EQ(main_faults(), 0);

  // Memory from elsewhere stays the caller's (the vector frees it), even when it starts off the pool's alignment.
  std::vector<char> own(64 << 10);
  pool = pools.create("test_own", own.size() - 4, own.data() + 4);
  ASSERT_NE(pool, nullptr);
  p = heap->pool_realloc(pool, nullptr, 1000, 8, "test", true);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(aligned_to(p, 8));
  EXPECT_EQ(heap->pool_validate(pool), 0);
  heap->pool_destroy(pool);
  pools.pools.clear();
  EXPECT_EQ(heap->pool_validate(pool), 1) << "a handle in no slot";
}

TEST(memory, xmem_falls_back_to_the_main_pool_when_full) {
  u_memory* heap = memory();
  xmem_enable();
  xmem_enable();  // once only
  unsigned slot = 0;
  for (unsigned i = 0; i < heap->pool_count(); ++i)
    if (std::strcmp(heap->pool_name(i), "xmem") == 0) slot = i;
  ASSERT_NE(slot, 0u);
  EXPECT_EQ(heap->pool_size(slot), 0x8000000u);
  void* const xmem = heap->pool_at(slot);

  // Fill the pool: one large block, then ever smaller ones until not even the smallest fits. Nothing is touched.
  std::vector<void*> held;
  for (size_t chunk = 0x8000000 - (8 << 20); chunk >= 8; chunk /= 2) {
    for (;;) {
      void* p = xmem_realloc(nullptr, chunk, 8, "test");
      if (!in_pool(p, slot)) {
        // From the main pool, or null when a small main pool cannot take the chunk either.
        EXPECT_TRUE(!p || in_pool(p, 0));
        xmem_realloc(p, 0, 8, "test");
        break;
      }
      held.push_back(p);
    }
  }
  ASSERT_GT(heap->pool_block_size(held.front()), 0x6000000u) << "the first block takes most of the pool";

  void* p = xmem_realloc(nullptr, 4096, 16, "test");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(in_pool(p, 0)) << "a main-pool block";
  std::memset(p, 0x77, 4096);
  void* grown = xmem_realloc(p, 8192, 16, "test");
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(in_pool(grown, 0));
  EXPECT_TRUE(holds(grown, 4096, 0x77));
  EXPECT_EQ(xmem_realloc(grown, 100, 16, "test"), grown) << "already large enough";

  // Freed in the main pool: both pools stay whole (a block freed into the wrong pool shows in either check).
  EXPECT_EQ(xmem_realloc(grown, 0, 16, "test"), nullptr);
  EXPECT_EQ(main_faults(), 0);
  EXPECT_EQ(heap->pool_validate(xmem), 0);

  EXPECT_EQ(xmem_realloc(nullptr, size_t(8) << 30, 16, "test"), nullptr) << "both pools refuse, quietly";
  xmem_realloc(nullptr, 0, 16, "test");
  for (void* q : held) xmem_realloc(q, 0, 8, "test");
  EXPECT_EQ(heap->pool_validate(xmem), 0);
  void* again = xmem_realloc(nullptr, 4096, 16, "test");
  EXPECT_TRUE(in_pool(again, slot)) << "room in xmem again";
  xmem_realloc(again, 0, 16, "test");
}

TEST(smem_container, dock_compares_key_length_and_bytes) {
  smem_container& shared = *g_shared_memory_container;
  shared.clean();
  const size_t before = shared.block_count();
  const uint8_t a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t b[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 99};
  const uint32_t key = 0x12345678;

  smem_block* x = shared.dock(key, 16, 1, a, "test");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->refs(), 1u);
  EXPECT_EQ(x->length(), 16u);
  EXPECT_EQ(x->key(), key);
  EXPECT_EQ(std::memcmp(x->data(), a, 16), 0);
  EXPECT_TRUE(aligned_to(x, 16));

  struct row {
    const char* what;
    uint32_t count, element_size;
    const uint8_t* data;
    bool same_block;
  };
  const row rows[] = {
      {"same data", 16, 1, a, true},
      {"same length as 8 x 2", 8, 2, a, true},
      {"same key and length, different bytes", 16, 1, b, false},
      {"shorter", 15, 1, a, false},
  };
  std::vector<smem_block*> docked;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    smem_block* y = shared.dock(key, r.count, r.element_size, r.data, "test");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y == x, r.same_block);
    EXPECT_EQ(y->length(), r.count * r.element_size);
    EXPECT_EQ(std::memcmp(y->data(), r.data, y->length()), 0);
    docked.push_back(y);
  }
  EXPECT_EQ(x->refs(), 3u);
  EXPECT_EQ(shared.block_count(), before + 3);

  // Held blocks survive a clean; unheld ones go.
  for (smem_block* y : docked) y->release();
  EXPECT_EQ(x->refs(), 1u);
  shared.clean();
  EXPECT_EQ(shared.block_count(), before + 1);
  EXPECT_EQ(std::memcmp(x->data(), a, 16), 0);
  x->add_ref();
  x->release();
  x->release();
  shared.clean();
  EXPECT_EQ(shared.block_count(), before);

  EXPECT_EQ(shared.dock(key, 0x10000, 0x10000, a, "test"), nullptr) << "length beyond 32 bits";
  EXPECT_EQ(shared.dock(key, 4, 1, nullptr, "test"), nullptr);
  smem_block* empty = shared.dock(key, 0, 4, nullptr, "test");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length(), 0u);
  empty->release();
  shared.clean();
  EXPECT_EQ(main_faults(), 0);
}

TEST(smem_container, own_table_is_emptied_by_its_destructor) {
  const uint8_t data[40] = {7};
  smem_container* table = new (memory()->main_realloc(nullptr, sizeof(smem_container), 8, "test", true))
      smem_container();
  smem_block* held = table->dock(7, 40, 1, data, "test");
  smem_block* unheld = table->dock(8, 40, 1, data, "test");
  ASSERT_TRUE(held && unheld);
  unheld->release();
  EXPECT_EQ(table->block_count(), 2u);
  table->clean();
  EXPECT_EQ(table->block_count(), 1u);
  held->release();
  table->~smem_container();
  memory()->main_realloc(table, 0, 8, "test", true);
  EXPECT_EQ(main_faults(), 0);
}

TEST(smem_container, docking_races_clean_without_losing_a_held_block) {
  smem_container& shared = *g_shared_memory_container;
  shared.clean();
  const size_t before = shared.block_count();
  constexpr int threads = 4, rounds = 3000, keys = 8;
  std::latch start(threads + 1);
  std::atomic<int> running{threads};  // dockers still at work; the cleaner stops at 0
  std::atomic<int> bad{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < rounds; ++i) {
        uint32_t data[8];
        const uint32_t k = uint32_t((i + t) % keys);
        for (uint32_t& d : data) d = k * 2654435761u;
        smem_block* b = shared.dock(k, 8, 4, data, "test");
        if (!b || std::memcmp(b->data(), data, sizeof(data)) != 0) bad.fetch_add(1);
        if (b) b->release();
      }
      running.fetch_sub(1);
    });
  }
  start.arrive_and_wait();
  while (running.load() > 0) shared.clean();
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(bad.load(), 0);
  shared.clean();
  EXPECT_EQ(shared.block_count(), before);
}

TEST(memory, main_realloc_from_many_threads) {
  constexpr int threads = 8, steps = 20000, slots = 64;
  std::latch start(threads);
  std::atomic<int> bad{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      u_memory* heap = memory();
      std::mt19937 rng(1234 + t);
      struct held_rec {
        uint8_t* p = nullptr;
        size_t size = 0;
      } held[slots];
      const uint8_t fill = uint8_t(t + 1);
      const size_t aligns[] = {8, 16, 64};
      start.arrive_and_wait();
      for (int i = 0; i < steps; ++i) {
        held_rec& h = held[rng() % slots];
        const size_t align = aligns[rng() % 3];
        if (!h.p) {
          h.size = 1 + rng() % 4096;
          h.p = static_cast<uint8_t*>(heap->main_realloc(nullptr, h.size, align, "stress", true));
          if (!h.p) {
            bad.fetch_add(1);
            continue;
          }
          std::memset(h.p, fill, h.size);
        } else if (!holds(h.p, h.size, fill) || heap->pool_block_size(h.p) < h.size) {
          // The usable size is read without the heap mutex while other threads change the neighbours.
          bad.fetch_add(1);
        } else if (rng() % 2) {
          const size_t size = h.size + rng() % 8192;
          uint8_t* p = static_cast<uint8_t*>(heap->main_realloc(h.p, size, align, "stress", true));
          if (!p) {
            bad.fetch_add(1);
            continue;
          }
          std::memset(p + h.size, fill, size - h.size);
          h = {p, size};
        } else {
          heap->main_realloc(h.p, 0, align, "stress", true);
          h = {};
        }
      }
      for (held_rec& h : held) heap->main_realloc(h.p, 0, 8, "stress", true);
    });
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(main_faults(), 0);
}
