#include "uCore/memory/suballocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A suballocator of its own pool table, so the program's string allocator is left alone.
struct small_suballocator : ::testing::Test {
  static constexpr uint32_t n = 0x4000;  // pool 0 is 384 KiB, later pools 16 KiB
  void* pools[suballocator_max_pools];
  suballocator sub{n, pools};
};

TEST_F(small_suballocator, handles_are_pool_and_offset) {
  struct block_rec {
    uint32_t handle;
    size_t size;
  };
  std::vector<block_rec> blocks;
  for (uint32_t i = 0; sub.pool_count() < 4; ++i) {
    const size_t size = 64 + (i * 397) % 1500;
    const uint32_t h = sub.allocate(size);
    ASSERT_NE(h, 0u);
    blocks.push_back({h, size});
    std::memset(sub.pointer(h), int(blocks.size() & 0xFF), size);
  }
  EXPECT_EQ(sub.pool_span(0), 24 * n);
  for (uint32_t p = 1; p < sub.pool_count(); ++p) EXPECT_EQ(sub.pool_span(p), n);

  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint32_t pool = blocks[i].handle >> 24, offset = blocks[i].handle & 0xFFFFFF;
    ASSERT_LT(pool, sub.pool_count());
    EXPECT_GT(offset, 0u) << "offset 0 is the pool's control";
    EXPECT_LE(offset + blocks[i].size, sub.pool_span(pool));
    EXPECT_EQ(sub.pointer(blocks[i].handle), static_cast<char*>(pools[pool]) + offset);
    // No block overlaps another: each still holds its own fill.
    const auto* bytes = static_cast<const uint8_t*>(sub.pointer(blocks[i].handle));
    for (size_t b = 0; b < blocks[i].size; ++b) ASSERT_EQ(bytes[b], uint8_t((i + 1) & 0xFF));
  }
  // Pools are tried in index order: a block that pool 0 still has room for goes there.
  EXPECT_EQ(sub.allocate(8) >> 24, 0u);
}

TEST_F(small_suballocator, freed_blocks_are_reused_by_handle_and_by_pointer) {
  // Blocks too large for a later pool: pool 0 fills up and then allocation fails.
  constexpr size_t big = 0x10000;
  std::vector<uint32_t> held;
  while (const uint32_t h = sub.allocate(big)) held.push_back(h);
  ASSERT_GE(held.size(), 4u);
  EXPECT_EQ(sub.pool_count(), 1u);

  int outside = 0;
  sub.deallocate(static_cast<void*>(&outside));  // in no pool: ignored
  sub.deallocate(pools[0]);                      // the control itself is not strictly inside a pool
  sub.deallocate(uint32_t(0x05000010));          // a pool that does not exist
  sub.deallocate(uint32_t(0));
  EXPECT_EQ(sub.allocate(big), 0u);

  sub.deallocate(held[1]);
  const uint32_t again = sub.allocate(big);
  EXPECT_NE(again, 0u);
  EXPECT_EQ(again >> 24, 0u);
  sub.deallocate(sub.pointer(held[2]));
  EXPECT_NE(sub.allocate(big), 0u);
  EXPECT_EQ(sub.allocate(big), 0u);
}

TEST_F(small_suballocator, a_request_no_fresh_pool_holds_makes_no_pool) {
  EXPECT_EQ(sub.allocate(24 * n), 0u);
  EXPECT_EQ(sub.pool_count(), 1u);
}

TEST_F(small_suballocator, a_reentrant_call_leaves_the_owner_word_held) {
  const uint32_t self = threading::current_thread_id();
  ASSERT_TRUE(sub.owner().lock());
  const uint32_t h = sub.allocate(32);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(sub.owner().owner(), self);
  sub.deallocate(h);
  EXPECT_EQ(sub.owner().owner(), self);
  sub.owner().unlock();
  EXPECT_EQ(sub.owner().owner(), 0u);
  // Outside a held word the call takes and releases it.
  sub.deallocate(sub.allocate(32));
  EXPECT_EQ(sub.owner().owner(), 0u);
}

TEST(str_allocator, pool_zero_is_24_pools_of_512_kib) {
  EXPECT_EQ(smem().pool_size(), 0x80000u);
  EXPECT_EQ(smem().pool_span(0), 12582912u);
  EXPECT_EQ(smem().pointer(0), g_suballocator_pools[0]);
}

}  // namespace
