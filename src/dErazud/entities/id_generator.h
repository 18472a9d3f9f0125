// A set of N entity ids handed out lowest-first from a moving cursor.
//
// The set is a bitmap (a set bit is a free id) in blocks of 256 ids, with one summary word per block that is non-zero
// exactly when the block has a free id. A search starts at the cursor's block and takes the lowest free id of the first
// block with a free id; every change moves the cursor to the block after the one it touched, so an id just given back
// is not the next one handed out. The registry's owner thread uses it; it has no lock of its own.
#pragma once

#include <cstdint>

template <uint32_t N>
class id_generator {
  static_assert(N % 256 == 0, "whole blocks of 256 ids");

 public:
  static constexpr uint32_t count = N;
  static constexpr uint32_t blocks = N / 256;
  static constexpr uint16_t none = 0xFFFF;

  id_generator() {
    for (uint32_t& w : m_bitmap) w = 0xFFFFFFFFu;
    for (uint32_t& s : m_summary) s = 0xFFFFFFFFu;
  }

  // A free id, now used; `none` when every id is used.
  uint16_t new_id() {
    for (uint32_t step = 0; step < blocks; ++step) {
      const uint32_t block = (m_cursor + step) % blocks;
      if (!m_summary[block]) continue;
      for (uint32_t word = block * 8; word < block * 8 + 8; ++word) {
        if (!m_bitmap[word]) continue;
        const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(m_bitmap[word]));
        m_bitmap[word] &= ~(1u << bit);
        touch(block);
        return static_cast<uint16_t>(word * 32 + bit);
      }
    }
    return none;
  }
  // Marks the id used; answers whether it was free. Ids outside the set answer false and change nothing.
  bool use(uint32_t id) {
    if (id >= N) return false;
    const uint32_t mask = 1u << (id % 32);
    const bool was_free = (m_bitmap[id / 32] & mask) != 0;
    m_bitmap[id / 32] &= ~mask;
    touch(id / 256);
    return was_free;
  }
  // Gives the id back. Ids outside the set change nothing.
  void free(uint32_t id) {
    if (id >= N) return;
    m_bitmap[id / 32] |= 1u << (id % 32);
    touch(id / 256);
  }
  bool is_free(uint32_t id) const { return id < N && (m_bitmap[id / 32] >> (id % 32) & 1u) != 0; }
  uint32_t cursor() const { return m_cursor; }

 private:
  // Recomputes the block's summary and moves the cursor past it.
  void touch(uint32_t block) {
    uint32_t any = 0;
    for (uint32_t word = block * 8; word < block * 8 + 8; ++word) any |= m_bitmap[word];
    m_summary[block] = any;
    m_cursor = (block + 1) % blocks;
  }

  uint32_t m_cursor = 0;        // the block at which the next search starts
  uint32_t m_bitmap[N / 32];    // bit i % 32 of word i / 32: id i is free
  uint32_t m_summary[N / 256];  // per block: the OR of its 8 bitmap words
};
