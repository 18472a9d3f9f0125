#include "uCore/memory/tlsf.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace {

// A control and one pool laid over plain memory.
struct tlsf_arena {
  explicit tlsf_arena(size_t pool_bytes) : storage((tlsf_size() + pool_bytes) / 8 + 1) {
    tlsf = tlsf_create_with_pool(storage.data(), tlsf_size() + pool_bytes);
    pool = reinterpret_cast<char*>(storage.data()) + tlsf_size();
    bytes = pool_bytes;
  }
  int faults() const { return tlsf_check(tlsf) + tlsf_check_pool(pool); }

  std::vector<uint64_t> storage;
  tlsf_t tlsf;
  char* pool;
  size_t bytes;
};

bool aligned_to(const void* p, size_t align) { return reinterpret_cast<uintptr_t>(p) % align == 0; }

struct live_rec {
  size_t usable;
  size_t size;
  uint8_t fill;
};

// Largest free payload the reference map leaves: the widest gap between live blocks (each owns an 8-byte header).
size_t largest_gap(const std::map<char*, live_rec>& live, const char* pool, size_t bytes) {
  size_t best = 0;
  const char* from = pool;
  for (const auto& [p, rec] : live) {
    const char* start = p - 8;
    if (start > from) best = std::max(best, size_t(start - from));
    from = p + rec.usable;
  }
  if (pool + bytes > from) best = std::max(best, size_t(pool + bytes - from));
  return best;
}

TEST(tlsf, random_sequence_matches_reference) {
  tlsf_arena arena(4 << 20);
  ASSERT_NE(arena.tlsf, nullptr);
  std::mt19937 rng(20210426);
  std::map<char*, live_rec> live;  // the reference: what is allocated, and what each block must still hold
  const size_t aligns[] = {16, 32, 64, 128, 4096};
  size_t failures = 0;

  auto release = [&](std::map<char*, live_rec>::iterator it) {
    char* p = it->first;
    for (size_t i = 0; i < it->second.size; ++i) ASSERT_EQ(uint8_t(p[i]), it->second.fill) << "block overwritten";
    tlsf_free(arena.tlsf, p);
    live.erase(it);
  };

  for (int step = 0; step < 100000; ++step) {
    if (live.empty() || rng() % 100 < 55) {
      const unsigned kind = rng() % 100;
      const size_t size = kind < 70 ? rng() % 257 : kind < 95 ? rng() % 8192 : rng() % (256 << 10);
      const size_t align = rng() % 4 == 0 ? aligns[rng() % std::size(aligns)] : 8;
      char* p = static_cast<char*>(align > 8 ? tlsf_memalign(arena.tlsf, align, size) : tlsf_malloc(arena.tlsf, size));
      if (!p) {
        // Good fit: a free block comfortably above the request is always found.
        ASSERT_LT(largest_gap(live, arena.pool, arena.bytes), 2 * size + 2 * align + 256) << "step " << step;
        ++failures;
        continue;
      }
      const size_t usable = tlsf_block_size(p);
      ASSERT_TRUE(aligned_to(p, align)) << "step " << step;
      ASSERT_GE(usable, size);
      ASSERT_GE(p - 8, arena.pool);
      ASSERT_LE(p + usable, arena.pool + arena.bytes);
      auto next = live.lower_bound(p);
      if (next != live.end()) {
        ASSERT_LE(p + usable, next->first - 8) << "overlaps the next block";
      }
      if (next != live.begin()) {
        auto prev = std::prev(next);
        ASSERT_LE(prev->first + prev->second.usable, p - 8) << "overlaps the previous block";
      }
      const uint8_t fill = uint8_t(rng());
      std::memset(p, fill, size);
      live.emplace(p, live_rec{usable, size, fill});
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      release(it);
    }
    if (step % 1000 == 0) {
      ASSERT_EQ(arena.faults(), 0) << "step " << step;
    }
  }
  EXPECT_GT(failures, 0u) << "the sequence should run the pool full now and then";
  while (!live.empty()) release(live.begin());
  ASSERT_EQ(arena.faults(), 0);
  // Everything merged back: one block takes nearly the whole pool.
  void* all = tlsf_malloc(arena.tlsf, arena.bytes - arena.bytes / 16);
  EXPECT_NE(all, nullptr);
  EXPECT_EQ(tlsf_free_blocks(arena.tlsf), 1u);
}

TEST(tlsf, memalign_table) {
  tlsf_arena arena(1 << 20);
  const size_t aligns[] = {16, 32, 64, 128, 4096, 65536};
  const size_t sizes[] = {0, 1, 24, 100, 128, 5000};
  for (size_t align : aligns) {
    for (size_t size : sizes) {
      void* small = tlsf_malloc(arena.tlsf, 8);  // shifts the next block off any alignment it had by chance
      void* p = tlsf_memalign(arena.tlsf, align, size);
      ASSERT_NE(p, nullptr) << align << " " << size;
      EXPECT_TRUE(aligned_to(p, align)) << align << " " << size;
      EXPECT_GE(tlsf_block_size(p), size);
      EXPECT_EQ(arena.faults(), 0) << align << " " << size;
      tlsf_free(arena.tlsf, p);
      tlsf_free(arena.tlsf, small);
      EXPECT_EQ(arena.faults(), 0);
    }
  }
  EXPECT_EQ(tlsf_memalign(arena.tlsf, 48, 64), nullptr) << "not a power of two";
  EXPECT_EQ(tlsf_free_blocks(arena.tlsf), 1u);
}

TEST(tlsf, requests_and_pools_out_of_range) {
  tlsf_arena arena(64 << 10);
  EXPECT_EQ(tlsf_block_size(nullptr), 0u);
  tlsf_free(arena.tlsf, nullptr);
  void* zero = tlsf_malloc(arena.tlsf, 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_GE(tlsf_block_size(zero), 8u);
  tlsf_free(arena.tlsf, zero);
  EXPECT_EQ(tlsf_malloc(arena.tlsf, 64 << 10), nullptr) << "larger than the pool";
  EXPECT_EQ(tlsf_malloc(arena.tlsf, SIZE_MAX), nullptr);
  EXPECT_EQ(tlsf_memalign(arena.tlsf, 64, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(arena.faults(), 0);

  alignas(8) static char spare[4096];
  std::vector<uint64_t> control(tlsf_size() / 8 + 1);
  tlsf_t t = tlsf_create(control.data());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tlsf_create(spare + 4), nullptr) << "misaligned control";
  EXPECT_EQ(tlsf_add_pool(t, spare + 4, 1024), nullptr) << "misaligned pool";
  EXPECT_EQ(tlsf_add_pool(t, spare, 16), nullptr) << "no room for a block";
  EXPECT_EQ(tlsf_add_pool(t, spare, tlsf_pool_size_max() + 8), nullptr) << "above 4 GiB";
  EXPECT_EQ(tlsf_check(t), 0);
  EXPECT_EQ(tlsf_create_with_pool(spare, tlsf_size() / 2), nullptr);
}

TEST(tlsf, pool_of_four_gib) {
  const size_t bytes = size_t(1) << 32;
  void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  std::vector<uint64_t> control(tlsf_size() / 8 + 1);
  tlsf_t t = tlsf_create(control.data());
  ASSERT_NE(tlsf_add_pool(t, mem, bytes), nullptr);
  // Only block headers are written: the pages stay mostly untouched.
  void* big = tlsf_malloc(t, size_t(3) << 30);
  ASSERT_NE(big, nullptr);
  EXPECT_GE(tlsf_block_size(big), size_t(3) << 30);
  void* aligned = tlsf_memalign(t, 1 << 20, size_t(512) << 20);
  ASSERT_NE(aligned, nullptr);
  EXPECT_TRUE(aligned_to(aligned, 1 << 20));
  EXPECT_EQ(tlsf_malloc(t, size_t(1) << 30), nullptr);
  EXPECT_EQ(tlsf_check(t) + tlsf_check_pool(mem), 0);
  tlsf_free(t, big);
  tlsf_free(t, aligned);
  EXPECT_EQ(tlsf_check(t) + tlsf_check_pool(mem), 0);
  EXPECT_EQ(tlsf_free_blocks(t), 1u);
  munmap(mem, bytes);
}

}  // namespace
