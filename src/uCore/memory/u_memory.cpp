#include "uCore/memory/u_memory.h"

#include <sys/mman.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "uCore/memory/smem_container.h"
#include "uCore/memory/tlsf.h"
#include "uCore/strings/str_container.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr uint64_t mib = 1ull << 20;
constexpr uint64_t main_pool_min_bytes = 16 * mib;
constexpr uint64_t main_pool_max_bytes = 4095 * mib;
constexpr uint64_t huge_page_bytes = 2 * mib;

#if defined(ENGINE_SANITIZE_BUILD)
// Sanitizer builds scan the pool for pointers at exit (see map_system), which reads every page: keep it small.
constexpr uint64_t main_pool_build_default = 512 * mib;
#else
constexpr uint64_t main_pool_build_default = u_memory::main_pool_default_bytes;
#endif

// Whole MiB in [16, 4095], or 0 when the text is anything else.
uint64_t parse_pool_mib(const char* text) {
  if (!text || !*text) return 0;
  uint64_t value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(*c - '0');
    if (value > main_pool_max_bytes / mib) return 0;
  }
  const uint64_t bytes = value * mib;
  return bytes >= main_pool_min_bytes ? bytes : 0;
}

// Pool memory from the system: reserved address space, backed by memory page by page as it is touched.
void* map_system(uint64_t bytes) {
  void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  // Large pages for the pool where the system offers them on request: walks over big node and object pools miss the
  // TLB far less. Only advice; without such pages (or with them switched off) nothing changes.
  if (bytes >= huge_page_bytes) madvise(mem, bytes, MADV_HUGEPAGE);
#if defined(__SANITIZE_ADDRESS__)
  // Blocks in the pools may hold the only pointer to a system allocation; let the leak checker see them.
  __lsan_register_root_region(mem, bytes);
#endif
  return mem;
}

void unmap_system(void* mem, uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_unregister_root_region(mem, bytes);
#endif
  munmap(mem, bytes);
}

}  // namespace

uint64_t u_memory::main_pool_bytes(const char* setting) {
  const uint64_t bytes = parse_pool_mib(setting);
  return bytes ? bytes : main_pool_build_default;
}

u_memory::u_memory() : mutex_("global-heap") {
  const char* setting = std::getenv(main_pool_setting);
  if (setting && !parse_pool_mib(setting))
    std::fprintf(stderr, "heap: ignoring %s=\"%.32s\": whole MiB from 16 to 4095 expected\n", main_pool_setting,
                 setting);
  // When the address space cannot be had, settle for less rather than run without a heap.
  for (uint64_t bytes = main_pool_bytes(setting); bytes >= main_pool_min_bytes; bytes /= 2) {
    if (make_pool(&pools_[0], "global", bytes, nullptr)) {
      count_ = 1;
      break;
    }
  }
  if (!count_) std::fprintf(stderr, "heap: no address space for the main pool; every allocation will fail\n");
}

u_memory::~u_memory() {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  count_ = 0;
}

bool u_memory::make_pool(pool_rec* rec, const char* name, uint64_t size, void* memory) {
  if (size > tlsf_pool_size_max()) return false;
  void* control = std::malloc(tlsf_size());
  if (!control) return false;
  if (!tlsf_create(control)) {
    std::free(control);
    return false;
  }
  const bool system_memory = memory == nullptr;
  if (system_memory) {
    memory = map_system(size);
    if (!memory) {
      std::free(control);
      return false;
    }
  }
  // Caller memory may start off the kit's alignment: the pool begins at the first aligned byte.
  const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t aligned = (start + tlsf_align_size() - 1) & ~(uintptr_t(tlsf_align_size()) - 1);
  void* kit_pool = nullptr;
  if (aligned - start < size)
    kit_pool = tlsf_add_pool(control, reinterpret_cast<void*>(aligned), size - (aligned - start));
  if (!kit_pool) {
    if (system_memory) unmap_system(memory, size);
    std::free(control);
    return false;
  }
  *rec = {control, memory, size, name, kit_pool, system_memory};
  return true;
}

void u_memory::release_pool(const pool_rec& rec) {
  tlsf_destroy(rec.control);
  std::free(rec.control);
  const pool_rec& main = pools_[0];
  const char* mem = static_cast<const char*>(rec.memory);
  const char* main_mem = static_cast<const char*>(main.memory);
  if (rec.system_memory)
    unmap_system(rec.memory, rec.size);
  else if (mem >= main_mem && mem < main_mem + main.size)
    main_realloc(rec.memory, 0, 0, rec.name, true);
}

void* u_memory::realloc_in(pool_handle pool, void* pointer, size_t size, size_t alignment) {
  if (!pool) return nullptr;
  if (size == 0) {
    if (pointer) tlsf_free(pool, pointer);
    return nullptr;
  }
  const size_t usable = tlsf_block_size(pointer);
  if (pointer && usable >= size) return pointer;
  void* block = (size % 16 == 0 && alignment >= 16) ? tlsf_memalign(pool, std::bit_ceil(alignment), size)
                                                      : tlsf_malloc(pool, size);
  if (!block) return nullptr;
  if (pointer) {
    std::memcpy(block, pointer, usable);
    tlsf_free(pool, pointer);
  }
  return block;
}

void* u_memory::main_realloc(void* pointer, size_t size, size_t alignment, const char*, bool quiet) {
  calls_.fetch_add(1, std::memory_order_relaxed);
  void* block;
  // The usable size of a block its caller holds may be read without the mutex (see tlsf.cpp).
  const size_t usable = tlsf_block_size(pointer);
  if (pointer && size && usable >= size) return pointer;
  if (!pointer || !size) {
    threading::scoped_lock<threading::mutex> lock(mutex_);
    block = realloc_in(pools_[0].control, pointer, size, alignment);
  } else {
    // A move copies outside the mutex: the caller owns the old block until it is freed.
    {
      threading::scoped_lock<threading::mutex> lock(mutex_);
      block = realloc_in(pools_[0].control, nullptr, size, alignment);
    }
    if (block) {
      std::memcpy(block, pointer, usable);
      threading::scoped_lock<threading::mutex> lock(mutex_);
      realloc_in(pools_[0].control, pointer, 0, 0);
    }
  }
  // Collected after the heap mutex is released: the tables' own locks are always taken before the heap's.
  if (!block && size && !quiet) collect_unreferenced();
  return block;
}

void* u_memory::pool_realloc(pool_handle pool, void* pointer, size_t size, size_t alignment, const char*, bool quiet) {
  void* block = realloc_in(pool, pointer, size, alignment);
  if (!block && size && !quiet) collect_unreferenced();
  return block;
}

u_memory::pool_handle u_memory::pool_create(const char* name, size_t size, void* memory) {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  if (count_ >= max_pools) return nullptr;
  pool_rec rec;
  if (!make_pool(&rec, name, size, memory)) return nullptr;
  pools_[count_++] = rec;
  return rec.control;
}

void u_memory::pool_destroy(pool_handle pool) {
  if (!pool) return;
  threading::scoped_lock<threading::mutex> lock(mutex_);
  unsigned slot = 1;  // the main pool holds every engine block and is never destroyed
  while (slot < count_ && pools_[slot].control != pool) ++slot;
  if (slot >= count_) return;
  const pool_rec rec = pools_[slot];
  for (; slot + 1 < count_; ++slot) pools_[slot] = pools_[slot + 1];
  pools_[--count_] = {};
  release_pool(rec);
}

void* u_memory::pool_memory(pool_handle pool) {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  for (unsigned i = 0; i < count_; ++i)
    if (pools_[i].control == pool) return pools_[i].memory;
  return nullptr;
}

int u_memory::pool_validate(pool_handle pool) {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  int faults = 0;
  bool found = false;
  size_t free_in_pools = 0;
  for (unsigned i = 0; i < count_; ++i) {
    if (pools_[i].control != pool) continue;
    if (!found) faults += tlsf_check(pool);
    found = true;
    faults += tlsf_check_pool(pools_[i].kit_pool);
    tlsf_walk_pool(
        pools_[i].kit_pool,
        [](void*, size_t, bool used, void* user) {
          if (!used) ++*static_cast<size_t*>(user);
        },
        &free_in_pools);
  }
  if (!found) return 1;
  // Every free block of the pool is in the lists, and nothing else is.
  if (free_in_pools != tlsf_free_blocks(pool)) ++faults;
  return faults;
}

size_t u_memory::pool_block_size(const void* pointer) const { return tlsf_block_size(pointer); }
size_t u_memory::mblock_size(const void* pointer, int) const { return tlsf_block_size(pointer); }

unsigned u_memory::pool_count() const {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  return count_;
}

const char* u_memory::pool_name(unsigned slot) const {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  return slot < count_ ? pools_[slot].name : nullptr;
}

u_memory::pool_handle u_memory::pool_at(unsigned slot) const {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  return slot < count_ ? pools_[slot].control : nullptr;
}

uint64_t u_memory::pool_size(unsigned slot) const {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  return slot < count_ ? pools_[slot].size : 0;
}

void u_memory::collect_unreferenced() {
  str_container_clean_global();
  if (smem_container* shared = g_shared_memory_container) shared->clean();
}

void u_memory::_compact(int) { collect_unreferenced(); }
void u_memory::_dump() { collect_unreferenced(); }
void u_memory::_dump_refs(int) { collect_unreferenced(); }
void u_memory::_dump_dups(int) { collect_unreferenced(); }
void u_memory::_loss(int) { collect_unreferenced(); }
void u_memory::_state_diff(int) { collect_unreferenced(); }
uint32_t u_memory::_state_pointer() {
  collect_unreferenced();
  return 0xFFFFFFFFu;
}

// ---- publication ----

namespace {

alignas(u_memory) unsigned char g_heap_storage[sizeof(u_memory)];
// The heap as every thread sees it: stored (release) once the heap and its tables are made.
std::atomic<u_memory*> g_heap{nullptr};
// Made once, by memory() or memory_init(), whichever comes first.
std::once_flag g_heap_once;
// The heap as the thread that is making it sees it while the tables are built: their construction allocates.
thread_local u_memory* t_heap_in_construction = nullptr;

void destroy_heap() { reinterpret_cast<u_memory*>(g_heap_storage)->~u_memory(); }

u_memory* construct_heap() {
  u_memory* heap = new (g_heap_storage) u_memory();
  std::atexit(destroy_heap);
  return heap;
}

// The heap exists before main, whoever allocates first.
[[maybe_unused]] const bool g_heap_made_early = (memory(), true);

}  // namespace

u_memory* memory() {
  if (u_memory* heap = g_heap.load(std::memory_order_acquire)) return heap;
  if (t_heap_in_construction) return t_heap_in_construction;
  std::call_once(g_heap_once, [] {
    u_memory* heap = construct_heap();
    t_heap_in_construction = heap;
    str_container_create_global();  // the interned-string table, then the shared-block table
    void* block = heap->main_realloc(nullptr, sizeof(smem_container), 8, "smem_container", false);
    if (block) g_shared_memory_container = new (block) smem_container();
    t_heap_in_construction = nullptr;
    g_heap.store(heap, std::memory_order_release);
  });
  return g_heap.load(std::memory_order_acquire);
}

void memory_init() {
  if (g_heap.load(std::memory_order_acquire)) return;
  std::call_once(g_heap_once, [] { g_heap.store(construct_heap(), std::memory_order_release); });
}
