#include "uCore/vfs/storage.h"

namespace vfs {

iwriter::~iwriter() = default;

bool storage_base::w_at(uint32_t offset, const void* bytes, uint32_t size) {
  if (static_cast<uint64_t>(offset) + size > m_data.size() || !data()) return false;
  if (size) std::memcpy(data() + offset, bytes, size);
  return true;
}

void storage_base::seek(uint32_t offset) {
  uint8_t* block = *m_data.block;
  if (!block) return;
  m_data.cursor = block + (offset < m_data.capacity ? offset : m_data.capacity);
}

void storage_base::clear() {
  m_data.cursor = *m_data.block;
  m_data.filled = 0;
  m_data.failed = false;
  m_chunks.clear();
}

bool storage_base::open_chunk(uint32_t id) {
  const uint32_t size_field = tell() + 4;
  if (!m_chunks.push_back(size_field)) {
    m_data.failed = true;
    return false;
  }
  w_u32(id);
  w_u32(0);
  return !failed();
}

bool storage_base::close_chunk() {
  if (m_chunks.empty()) return false;
  const uint32_t size_field = m_chunks.back();
  m_chunks.pop_back();
  const uint32_t end = tell();
  if (static_cast<uint64_t>(size_field) + 4 > end) return false;  // its header was dropped or overwritten
  const uint32_t size = end - size_field - 4;
  return w_at(size_field, &size, 4);
}

istorage::istorage() : storage_base(&m_block) { m_data.reserve_cold(0, false, false); }

istorage::istorage(uint32_t known_length) : storage_base(&m_block) { m_data.reserve_cold(known_length, true, false); }

istorage::~istorage() { m_data.release(); }

istorage_ptr istorage::create() { return istorage_ptr(new istorage()); }

istorage_ptr istorage::create(uint32_t known_length) { return istorage_ptr(new istorage(known_length)); }

}  // namespace vfs
