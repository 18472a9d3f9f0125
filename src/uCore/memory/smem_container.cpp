#include "uCore/memory/smem_container.h"

#include <cstring>
#include <new>

#include "uCore/memory/u_memory.h"

smem_container* g_shared_memory_container = nullptr;

static_assert(sizeof(smem_block) <= smem_block::data_offset);

smem_container::smem_container() : mutex_("memory::shared::block") {
  void* table = memory()->main_realloc(nullptr, sizeof(smem_block*) * bucket_count, 8, "smem_container", false);
  if (!table) return;  // an empty table: every dock fails
  buckets_ = static_cast<smem_block**>(table);
  for (unsigned i = 0; i < bucket_count; ++i) buckets_[i] = nullptr;
  count_ = bucket_count;
}

smem_container::~smem_container() {
  clean();
  threading::scoped_lock<threading::mutex> lock(mutex_);
  memory()->main_realloc(buckets_, 0, 8, "smem_container", true);
  buckets_ = nullptr;
  count_ = 0;
}

smem_block* smem_container::dock(uint32_t key, uint32_t count, uint32_t element_size, const void* data,
                                 const char*) {
  const uint64_t length = uint64_t(count) * element_size;
  if (length > UINT32_MAX - smem_block::data_offset - 15) return nullptr;
  if (length && !data) return nullptr;

  threading::scoped_lock<threading::mutex> lock(mutex_);
  if (!count_) return nullptr;
  smem_block** head = &buckets_[key % count_];
  for (smem_block *prev = nullptr, *b = *head; b; prev = b, b = b->next_) {
    if (b->key_ != key || b->length_ != length) continue;
    // Equal key and length are not enough: different data may share a CRC-32.
    if (length && std::memcmp(b->data(), data, length) != 0) continue;
    if (prev) {
      prev->next_ = b->next_;
      b->next_ = *head;
      *head = b;
    }
    b->refs_.fetch_add(1, std::memory_order_relaxed);
    return b;
  }

  const size_t size = (smem_block::data_offset + length + 15) & ~size_t(15);
  void* mem = memory()->main_realloc(nullptr, size, 16, "mem_shared_data", false);
  if (!mem) return nullptr;
  smem_block* b = new (mem) smem_block();
  b->refs_.store(1, std::memory_order_relaxed);  // the caller's
  b->key_ = key;
  b->length_ = static_cast<uint32_t>(length);
  if (length) std::memcpy(reinterpret_cast<char*>(b) + smem_block::data_offset, data, length);
  b->next_ = *head;
  *head = b;
  return b;
}

void smem_container::clean() {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  for (unsigned i = 0; i < count_; ++i) {
    smem_block** link = &buckets_[i];
    while (smem_block* b = *link) {
      if (b->refs() != 0) {
        link = &b->next_;
        continue;
      }
      *link = b->next_;
      b->~smem_block();
      memory()->main_realloc(b, 0, 16, "mem_shared_data", true);
    }
  }
}

size_t smem_container::block_count() const {
  threading::scoped_lock<threading::mutex> lock(mutex_);
  size_t n = 0;
  for (unsigned i = 0; i < count_; ++i)
    for (const smem_block* b = buckets_[i]; b; b = b->next_) ++n;
  return n;
}
