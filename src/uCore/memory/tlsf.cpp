#include "uCore/memory/tlsf.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Size classes: the first level is the power of two of the size, the second splits it into 32 linear steps. Sizes
// below 256 bytes share first level 0 in steps of 8 bytes.
constexpr unsigned sl_index_count_log2 = 5;
constexpr unsigned sl_index_count = 1u << sl_index_count_log2;
constexpr unsigned align_size_log2 = 3;
constexpr size_t align_size = size_t(1) << align_size_log2;
constexpr unsigned fl_index_max = 32;  // blocks below 4 GiB
constexpr unsigned fl_index_shift = sl_index_count_log2 + align_size_log2;
constexpr unsigned fl_index_count = fl_index_max - fl_index_shift + 1;
constexpr size_t small_block_size = size_t(1) << fl_index_shift;

// A block is its 8-byte header, then its payload. The payload of a free block holds the free-list links, and its last
// word holds the pointer back to it that the next physical block reads when merging (`prev_phys`).
//
// The size and the flags are separate words: the previous-free flag changes whenever the physical neighbour is
// allocated or freed, while the size of a used block never changes, so the holder of a block may read its usable size
// while another thread works on the neighbours under the pool's lock.
struct block_header {
  uint32_t size;   // payload bytes
  uint32_t flags;  // bit 0: this block is free, bit 1: the previous physical block is free
  block_header* next_free;
  block_header* prev_free;
};

constexpr uint32_t block_free_bit = 1;
constexpr uint32_t block_prev_free_bit = 2;
constexpr size_t block_header_overhead = 2 * sizeof(uint32_t);
// Smallest payload: the two free links and the next block's back pointer.
constexpr size_t block_size_min = sizeof(block_header);
constexpr size_t block_size_max = size_t(1) << fl_index_max;
// Smallest split-off block: header and minimum payload.
constexpr size_t block_split_min = block_header_overhead + block_size_min;

static_assert(sizeof(block_header) == 3 * sizeof(size_t));
static_assert(offsetof(block_header, next_free) == block_header_overhead);
static_assert(sizeof(size_t) == 8, "the kit is laid out for 64-bit pointers");
static_assert(fl_index_count <= 32 && sl_index_count <= 32, "bitmaps are 32 bits");

struct control {
  block_header null_block;  // end of every free list
  uint32_t fl_bitmap;
  uint32_t sl_bitmap[fl_index_count];
  block_header* blocks[fl_index_count][sl_index_count];
};

int lowest_bit(uint32_t word) { return __builtin_ctz(word); }
int highest_bit(size_t word) { return 63 - __builtin_clzll(word); }

size_t block_size(const block_header* b) { return b->size; }
void block_set_size(block_header* b, size_t size) { b->size = static_cast<uint32_t>(size); }
bool block_is_last(const block_header* b) { return b->size == 0; }
bool block_is_free(const block_header* b) { return (b->flags & block_free_bit) != 0; }
void block_set_free(block_header* b) { b->flags |= block_free_bit; }
void block_set_used(block_header* b) { b->flags &= ~block_free_bit; }
bool block_is_prev_free(const block_header* b) { return (b->flags & block_prev_free_bit) != 0; }
void block_set_prev_free(block_header* b) { b->flags |= block_prev_free_bit; }
void block_set_prev_used(block_header* b) { b->flags &= ~block_prev_free_bit; }

char* block_to_ptr(const block_header* b) {
  return const_cast<char*>(reinterpret_cast<const char*>(b)) + block_header_overhead;
}
block_header* block_from_ptr(const void* ptr) {
  return reinterpret_cast<block_header*>(const_cast<char*>(static_cast<const char*>(ptr)) - block_header_overhead);
}
block_header* block_next(const block_header* b) {
  return reinterpret_cast<block_header*>(block_to_ptr(b) + block_size(b));
}
// The back pointer sits in the word just before a block's header (the last word of the previous payload); it is
// valid only while the previous block is free.
block_header* block_prev(const block_header* b) {
  block_header* prev;
  std::memcpy(&prev, reinterpret_cast<const char*>(b) - sizeof(block_header*), sizeof(prev));
  return prev;
}
block_header* block_link_next(block_header* b) {
  block_header* next = block_next(b);
  std::memcpy(reinterpret_cast<char*>(next) - sizeof(block_header*), &b, sizeof(b));
  return next;
}
void block_mark_as_free(block_header* b) {
  block_header* next = block_link_next(b);
  block_set_prev_free(next);
  block_set_free(b);
}
void block_mark_as_used(block_header* b) {
  block_set_prev_used(block_next(b));
  block_set_used(b);
}

size_t align_up(size_t x, size_t align) { return (x + (align - 1)) & ~(align - 1); }
size_t align_down(size_t x, size_t align) { return x - (x & (align - 1)); }
char* align_ptr(char* ptr, size_t align) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  return ptr + (align_up(p, align) - p);
}

// Payload size for a request: aligned, at least the minimum; 0 when the request cannot be met by any block.
size_t adjust_request_size(size_t size, size_t align) {
  if (size >= block_size_max) return 0;
  const size_t aligned = align_up(size, align);
  if (aligned >= block_size_max) return 0;
  return aligned < block_size_min ? block_size_min : aligned;
}

void mapping_insert(size_t size, int* fli, int* sli) {
  if (size < small_block_size) {
    *fli = 0;
    *sli = static_cast<int>(size / (small_block_size / sl_index_count));
  } else {
    const int fl = highest_bit(size);
    *sli = static_cast<int>(size >> (fl - sl_index_count_log2)) ^ static_cast<int>(sl_index_count);
    *fli = fl - static_cast<int>(fl_index_shift - 1);
  }
}

// Rounds the request up to the next class boundary, so that any block of the class found holds it.
void mapping_search(size_t size, int* fli, int* sli) {
  if (size >= small_block_size) size += (size_t(1) << (highest_bit(size) - sl_index_count_log2)) - 1;
  mapping_insert(size, fli, sli);
}

block_header* search_suitable_block(control* c, int* fli, int* sli) {
  int fl = *fli;
  uint32_t sl_map = c->sl_bitmap[fl] & (~0u << *sli);
  if (!sl_map) {
    const uint32_t fl_map = (fl + 1 < 32) ? (c->fl_bitmap & (~0u << (fl + 1))) : 0;
    if (!fl_map) return nullptr;
    fl = lowest_bit(fl_map);
    *fli = fl;
    sl_map = c->sl_bitmap[fl];
  }
  const int sl = lowest_bit(sl_map);
  *sli = sl;
  return c->blocks[fl][sl];
}

void remove_free_block(control* c, block_header* b, int fl, int sl) {
  block_header* prev = b->prev_free;
  block_header* next = b->next_free;
  next->prev_free = prev;
  prev->next_free = next;
  if (c->blocks[fl][sl] == b) {
    c->blocks[fl][sl] = next;
    if (next == &c->null_block) {
      c->sl_bitmap[fl] &= ~(1u << sl);
      if (!c->sl_bitmap[fl]) c->fl_bitmap &= ~(1u << fl);
    }
  }
}

void insert_free_block(control* c, block_header* b, int fl, int sl) {
  block_header* current = c->blocks[fl][sl];
  b->next_free = current;
  b->prev_free = &c->null_block;
  current->prev_free = b;
  c->blocks[fl][sl] = b;
  c->fl_bitmap |= 1u << fl;
  c->sl_bitmap[fl] |= 1u << sl;
}

void block_remove(control* c, block_header* b) {
  int fl, sl;
  mapping_insert(block_size(b), &fl, &sl);
  remove_free_block(c, b, fl, sl);
}

void block_insert(control* c, block_header* b) {
  int fl, sl;
  mapping_insert(block_size(b), &fl, &sl);
  insert_free_block(c, b, fl, sl);
}

bool block_can_split(const block_header* b, size_t size) { return block_size(b) >= size + block_split_min; }

// Cuts `b` to `size` payload bytes; the rest becomes a new free block, which is returned (not yet in a list).
block_header* block_split(block_header* b, size_t size) {
  block_header* remaining = reinterpret_cast<block_header*>(block_to_ptr(b) + size);
  const size_t remain_size = block_size(b) - (size + block_header_overhead);
  block_set_size(remaining, remain_size);
  remaining->flags = 0;
  block_set_size(b, size);
  block_mark_as_free(remaining);
  return remaining;
}

block_header* block_absorb(block_header* prev, block_header* b) {
  block_set_size(prev, block_size(prev) + block_size(b) + block_header_overhead);
  block_link_next(prev);
  return prev;
}

block_header* block_merge_prev(control* c, block_header* b) {
  if (block_is_prev_free(b)) {
    block_header* prev = block_prev(b);
    block_remove(c, prev);
    b = block_absorb(prev, b);
  }
  return b;
}

block_header* block_merge_next(control* c, block_header* b) {
  block_header* next = block_next(b);
  if (block_is_free(next)) {
    block_remove(c, next);
    b = block_absorb(b, next);
  }
  return b;
}

void block_trim_free(control* c, block_header* b, size_t size) {
  if (block_can_split(b, size)) {
    block_header* remaining = block_split(b, size);
    block_link_next(b);
    block_set_prev_free(remaining);
    block_insert(c, remaining);
  }
}

// Gives the first `gap` bytes of the free block back as a free block of its own; returns the block after the gap.
block_header* block_trim_free_leading(control* c, block_header* b, size_t gap) {
  block_header* remaining = b;
  if (block_can_split(b, gap - block_header_overhead)) {
    remaining = block_split(b, gap - block_header_overhead);
    block_set_prev_free(remaining);
    block_link_next(b);
    block_insert(c, b);
  }
  return remaining;
}

block_header* block_locate_free(control* c, size_t size) {
  int fl = 0, sl = 0;
  mapping_search(size, &fl, &sl);
  if (fl >= static_cast<int>(fl_index_count)) return nullptr;
  block_header* b = search_suitable_block(c, &fl, &sl);
  if (b) remove_free_block(c, b, fl, sl);
  return b;
}

void* block_prepare_used(control* c, block_header* b, size_t size) {
  if (!b) return nullptr;
  block_trim_free(c, b, size);
  block_mark_as_used(b);
  return block_to_ptr(b);
}

}  // namespace

size_t tlsf_size() { return sizeof(control); }
size_t tlsf_align_size() { return align_size; }
size_t tlsf_pool_overhead() { return 2 * block_header_overhead; }
size_t tlsf_pool_size_max() { return block_size_max; }

tlsf_t tlsf_create(void* mem) {
  if (!mem || (reinterpret_cast<uintptr_t>(mem) % align_size) != 0) return nullptr;
  control* c = static_cast<control*>(mem);
  c->null_block.size = 0;
  c->null_block.flags = 0;
  c->null_block.next_free = &c->null_block;
  c->null_block.prev_free = &c->null_block;
  c->fl_bitmap = 0;
  for (unsigned i = 0; i < fl_index_count; ++i) {
    c->sl_bitmap[i] = 0;
    for (unsigned j = 0; j < sl_index_count; ++j) c->blocks[i][j] = &c->null_block;
  }
  return c;
}

tlsf_t tlsf_create_with_pool(void* mem, size_t bytes) {
  if (bytes < tlsf_size()) return nullptr;
  tlsf_t tlsf = tlsf_create(mem);
  if (!tlsf) return nullptr;
  if (!tlsf_add_pool(tlsf, static_cast<char*>(mem) + tlsf_size(), bytes - tlsf_size())) return nullptr;
  return tlsf;
}

void tlsf_destroy(tlsf_t) {}

pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, size_t bytes) {
  if (!tlsf || !mem || (reinterpret_cast<uintptr_t>(mem) % align_size) != 0) return nullptr;
  if (bytes < tlsf_pool_overhead() + block_size_min || bytes > tlsf_pool_size_max()) return nullptr;
  const size_t pool_bytes = align_down(bytes - tlsf_pool_overhead(), align_size);

  // One free block over the whole pool; the previous-free bit of the first block is clear, so nothing ever reads the
  // word before the pool. It ends at a zero-sized used block that stops merging.
  block_header* b = static_cast<block_header*>(mem);
  block_set_size(b, pool_bytes);
  b->flags = block_free_bit;
  block_insert(static_cast<control*>(tlsf), b);
  block_header* last = block_link_next(b);
  last->size = 0;
  last->flags = block_prev_free_bit;
  return mem;
}

void* tlsf_malloc(tlsf_t tlsf, size_t bytes) {
  control* c = static_cast<control*>(tlsf);
  const size_t adjust = adjust_request_size(bytes, align_size);
  if (!adjust) return nullptr;
  return block_prepare_used(c, block_locate_free(c, adjust), adjust);
}

void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t bytes) {
  if (align <= align_size) return tlsf_malloc(tlsf, bytes);
  if ((align & (align - 1)) != 0 || align >= block_size_max) return nullptr;
  control* c = static_cast<control*>(tlsf);
  const size_t adjust = adjust_request_size(bytes, align_size);
  if (!adjust) return nullptr;

  // Room for the alignment and for a leading free block cut off in front of the aligned start.
  const size_t gap_minimum = block_split_min;
  const size_t size_with_gap = adjust_request_size(adjust + align + gap_minimum, align);
  if (!size_with_gap) return nullptr;

  block_header* b = block_locate_free(c, size_with_gap);
  if (!b) return nullptr;
  char* ptr = block_to_ptr(b);
  char* aligned = align_ptr(ptr, align);
  size_t gap = static_cast<size_t>(aligned - ptr);
  if (gap && gap < gap_minimum) {
    // Too small a gap to become a free block: move on to the next aligned address far enough away.
    const size_t gap_remain = gap_minimum - gap;
    const size_t offset = gap_remain > align ? gap_remain : align;
    aligned = align_ptr(aligned + offset, align);
    gap = static_cast<size_t>(aligned - ptr);
  }
  if (gap) b = block_trim_free_leading(c, b, gap);
  return block_prepare_used(c, b, adjust);
}

void tlsf_free(tlsf_t tlsf, void* ptr) {
  if (!ptr) return;
  control* c = static_cast<control*>(tlsf);
  block_header* b = block_from_ptr(ptr);
  block_mark_as_free(b);
  b = block_merge_prev(c, b);
  b = block_merge_next(c, b);
  block_insert(c, b);
}

size_t tlsf_block_size(const void* ptr) { return ptr ? block_size(block_from_ptr(ptr)) : 0; }

int tlsf_check(tlsf_t tlsf) {
  const control* c = static_cast<const control*>(tlsf);
  int faults = 0;
  if (c->fl_bitmap >> fl_index_count) ++faults;
  for (unsigned i = 0; i < fl_index_count; ++i) {
    const bool fl_set = (c->fl_bitmap & (1u << i)) != 0;
    if (fl_set != (c->sl_bitmap[i] != 0)) ++faults;
    for (unsigned j = 0; j < sl_index_count; ++j) {
      const bool sl_set = (c->sl_bitmap[i] & (1u << j)) != 0;
      const block_header* b = c->blocks[i][j];
      if (sl_set != (b != &c->null_block)) ++faults;
      if (!sl_set) continue;
      const block_header* prev = &c->null_block;
      for (; b != &c->null_block; prev = b, b = b->next_free) {
        int fli, sli;
        if (!block_is_free(b)) ++faults;
        if (block_is_prev_free(b)) ++faults;  // free neighbours are always merged
        if (block_is_free(block_next(b))) ++faults;
        if (!block_is_prev_free(block_next(b))) ++faults;
        if (block_size(b) < block_size_min) ++faults;
        if (b->prev_free != prev) ++faults;
        mapping_insert(block_size(b), &fli, &sli);
        if (fli != static_cast<int>(i) || sli != static_cast<int>(j)) ++faults;
      }
    }
  }
  return faults;
}

int tlsf_check_pool(pool_t pool) {
  if (!pool) return 1;
  int faults = 0;
  bool prev_free = false;
  const block_header* prev = nullptr;
  for (const block_header* b = static_cast<const block_header*>(pool);; b = block_next(b)) {
    if (block_is_prev_free(b) != prev_free) ++faults;
    if (prev_free && block_prev(b) != prev) ++faults;
    if (block_is_last(b)) {
      if (block_is_free(b)) ++faults;
      break;
    }
    if (block_size(b) < block_size_min || block_size(b) % align_size != 0) {
      ++faults;
      break;  // the chain cannot be followed past a broken size
    }
    if (prev_free && block_is_free(b)) ++faults;  // free neighbours are always merged
    prev_free = block_is_free(b);
    prev = b;
  }
  return faults;
}

size_t tlsf_free_blocks(tlsf_t tlsf) {
  const control* c = static_cast<const control*>(tlsf);
  size_t n = 0;
  for (unsigned i = 0; i < fl_index_count; ++i)
    for (unsigned j = 0; j < sl_index_count; ++j)
      for (const block_header* b = c->blocks[i][j]; b != &c->null_block; b = b->next_free) ++n;
  return n;
}

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user) {
  if (!pool) return;
  for (block_header* b = static_cast<block_header*>(pool); !block_is_last(b); b = block_next(b))
    walker(block_to_ptr(b), block_size(b), !block_is_free(b), user);
}
