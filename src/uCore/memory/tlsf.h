// Two-level segregated-fit allocator: the kit under every heap pool.
//
// A control (free-list heads and their bitmaps) lives in a block the caller provides; memory is added to it as pools,
// each one contiguous range of at most 4 GiB. Free blocks are kept in 25 x 32 size classes; allocation finds a class
// with two bit scans and free merges with both physical neighbours, so both are constant-time. Every block carries an
// 8-byte header; user pointers are 8-byte aligned, and `tlsf_memalign` gives any power-of-two alignment.
//
// Threads: a control and its pools are not locked here; the owner serialises every call on one control. The one
// exception is `tlsf_block_size`, which the holder of a block may call while another thread works on the control.
#pragma once

#include <cstddef>

using tlsf_t = void*;
using pool_t = void*;

// Bytes the caller provides for a control (8-byte aligned).
size_t tlsf_size();
// Alignment of every user pointer (8) and of the memory handed to tlsf_create / tlsf_add_pool.
size_t tlsf_align_size();
// Bytes of a pool that no block can use (the first header and the end marker).
size_t tlsf_pool_overhead();
// Largest pool, overhead included: 4 GiB.
size_t tlsf_pool_size_max();

// Makes an empty control in `mem` (tlsf_size() bytes); null when `mem` is misaligned.
tlsf_t tlsf_create(void* mem);
// A control at the start of `mem` and the rest of the block as its first pool.
tlsf_t tlsf_create_with_pool(void* mem, size_t bytes);
void tlsf_destroy(tlsf_t tlsf);

// Adds [mem, mem + bytes) as one free block; null when misaligned, too small or above tlsf_pool_size_max().
pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, size_t bytes);

// Null when no free block can hold `bytes`; a request of 0 gets the smallest block.
void* tlsf_malloc(tlsf_t tlsf, size_t bytes);
// `align` must be a power of two.
void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t bytes);
void tlsf_free(tlsf_t tlsf, void* ptr);

// Usable bytes of a block (at least what was asked); 0 for null.
size_t tlsf_block_size(const void* ptr);

// Consistency checks: the number of faults found (0 when sound). tlsf_check walks the free lists and bitmaps of a
// control, tlsf_check_pool the physical block chain of one pool.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(pool_t pool);

// Blocks in the free lists of a control; with tlsf_walk_pool over its pools this shows a free block that was lost or
// taken in from elsewhere.
size_t tlsf_free_blocks(tlsf_t tlsf);
// Calls `walker` on every block of a pool in address order.
using tlsf_walker = void (*)(void* ptr, size_t size, bool used, void* user);
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user);
