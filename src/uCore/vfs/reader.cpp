#include "uCore/vfs/reader.h"

#include "uCore/memory/u_memory.h"
#include "uCore/strings/str_container.h"

namespace vfs {

namespace {

bool is_line_end(uint8_t c) { return c == '\r' || c == '\n'; }

}  // namespace

bool reader_base::r(void* out, uint32_t size) {
  const uint32_t left = elapsed();
  const uint32_t n = size < left ? size : left;
  if (n) std::memcpy(out, m_data + m_position, n);
  if (n < size) std::memset(static_cast<uint8_t*>(out) + n, 0, size - n);
  m_position += n;
  return n == size;
}

bool reader_base::header_at(uint32_t offset, uint32_t& id, uint32_t& size) const {
  if (offset > m_size || m_size - offset < chunk_header_size) return false;
  std::memcpy(&id, m_data + offset, 4);
  std::memcpy(&size, m_data + offset + 4, 4);
  return true;
}

bool reader_base::scan(uint32_t id, uint32_t& offset, uint32_t& size) {
  uint64_t at = 0;
  m_position = 0;
  while (at < m_size) {
    uint32_t chunk_id = 0;
    uint32_t chunk_size = 0;
    if (!header_at(static_cast<uint32_t>(at), chunk_id, chunk_size)) {
      m_position = m_size;
      return false;
    }
    if (chunk_id == id) {
      offset = static_cast<uint32_t>(at);
      size = chunk_size;
      return true;
    }
    at += chunk_header_size + static_cast<uint64_t>(chunk_size);
    m_position = at < m_size ? static_cast<uint32_t>(at) : m_size;
  }
  return false;
}

ireader_ptr reader_base::make_child(uint32_t offset, uint32_t size) const {
  ireader* child = new ireader(m_data + offset + chunk_header_size, size, offset + chunk_header_size + size);
  return ireader_ptr(child);
}

uint32_t reader_base::chunk_find(uint32_t id) {
  uint32_t offset = 0;
  uint32_t size = 0;
  if (!scan(id, offset, size)) return 0;
  if (!fits(offset, size)) {
    // Data past the end of the range: absent.
    m_position = m_size;
    return 0;
  }
  m_position = offset + chunk_header_size;
  return size;
}

int reader_base::chunk_read(uint32_t id, void* buffer, uint32_t capacity) {
  uint32_t offset = 0;
  uint32_t size = 0;
  if (!scan(id, offset, size)) return 0;
  if (size == 0 || size > capacity || !fits(offset, size)) {
    m_position = offset + chunk_header_size;
    return 0;
  }
  std::memcpy(buffer, m_data + offset + chunk_header_size, size);
  m_position = offset + chunk_header_size + size;
  return 1;
}

ireader_ptr reader_base::chunk_open(uint32_t id) {
  uint32_t offset = 0;
  uint32_t size = 0;
  if (!scan(id, offset, size)) return nullptr;
  m_position = offset + chunk_header_size;
  if (size == 0 || !fits(offset, size)) return nullptr;
  return make_child(offset, size);
}

int reader_base::chunk_open_try_current(uint32_t id, reader_base& child) {
  uint32_t chunk_id = 0;
  uint32_t size = 0;
  uint32_t offset = m_position;
  if (!header_at(offset, chunk_id, size) || chunk_id != id) {
    if (!scan(id, offset, size)) return 0;
  }
  if (size == 0 || !fits(offset, size)) {
    m_position = offset + chunk_header_size;
    return 0;
  }
  set_child(child, offset, size);
  m_position = offset + chunk_header_size + size;
  return 1;
}

uint32_t reader_base::chunk_open_at_current_position(uint32_t id, reader_base& child) {
  const uint32_t offset = m_position;
  const uint32_t size = chunk_skip_at_current_position(id);
  if (size) set_child(child, offset, size);
  return size;
}

ireader_ptr reader_base::chunk_open_at_current_position(uint32_t id) {
  reader_base child;
  const uint32_t offset = m_position;
  const uint32_t size = chunk_open_at_current_position(id, child);
  if (!size) return nullptr;
  return make_child(offset, size);
}

uint32_t reader_base::chunk_skip_at_current_position(uint32_t) {
  uint32_t chunk_id = 0;
  uint32_t size = 0;
  const uint32_t offset = m_position;
  if (!header_at(offset, chunk_id, size)) {
    m_position = m_size;
    return 0;
  }
  m_position = offset + chunk_header_size;
  if (size == 0 || !fits(offset, size)) return 0;
  m_position += size;
  return size;
}

int reader_base::chunk_try_open_at_current_position(uint32_t id, reader_base& child) {
  uint32_t chunk_id = 0;
  uint32_t size = 0;
  const uint32_t offset = m_position;
  if (!header_at(offset, chunk_id, size)) return 0;
  if (id != 0 && chunk_id != id) return 0;
  m_position = offset + chunk_header_size;
  if (!fits(offset, size)) return 0;
  set_child(child, offset, size);
  m_position = offset + chunk_header_size + size;
  return 1;
}

int reader_base::chunk_try_open_at_current_position(uint32_t id, uint32_t& size) {
  uint32_t chunk_id = 0;
  uint32_t chunk_size = 0;
  const uint32_t offset = m_position;
  if (!header_at(offset, chunk_id, chunk_size)) return 0;
  if (id != 0 && chunk_id != id) return 0;
  m_position = offset + chunk_header_size;
  if (!fits(offset, chunk_size)) return 0;
  size = chunk_size;
  return 1;
}

ireader_ptr reader_base::chunk_try_open_at_current_position(uint32_t id) {
  const uint32_t offset = m_position;
  reader_base child;
  if (!chunk_try_open_at_current_position(id, child) || child.length() == 0) return nullptr;
  return make_child(offset, child.length());
}

ireader_ptr reader_base::chunk_open_iterator(uint32_t& id, const reader_base* previous) {
  const uint32_t offset = previous ? previous->end_in_parent() : 0;
  uint32_t chunk_id = 0;
  uint32_t size = 0;
  if (!header_at(offset, chunk_id, size)) return nullptr;
  if (!fits(offset, size)) {
    m_position = m_size;
    return nullptr;
  }
  id = chunk_id;
  m_position = offset + chunk_header_size;
  return make_child(offset, size);
}

// ---- strings ----

uint32_t reader_base::stringz_length() const {
  const uint32_t left = elapsed();
  if (!left) return 0;
  const void* zero = std::memchr(m_data + m_position, 0, left);
  return zero ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - (m_data + m_position)) : left;
}

void reader_base::r_string(char* buffer, uint32_t capacity) {
  const uint32_t start = m_position;
  uint32_t end = start;
  if (end < m_size) ++end;  // the line's first character never ends it
  while (end < m_size && !is_line_end(m_data[end])) ++end;
  const uint32_t length = end - start;
  if (capacity) {
    const uint32_t n = length < capacity - 1 ? length : capacity - 1;
    if (n) std::memcpy(buffer, m_data + start, n);
    buffer[n] = 0;
  }
  while (end < m_size && is_line_end(m_data[end])) ++end;
  m_position = end;
}

uint32_t reader_base::r_string(u_string& text) {
  const uint32_t start = m_position;
  uint32_t end = start;
  if (end < m_size) ++end;
  while (end < m_size && !is_line_end(m_data[end])) ++end;
  const uint32_t length = end - start;
  text.assign(reinterpret_cast<const char*>(m_data + start), length);
  while (end < m_size && is_line_end(m_data[end])) ++end;
  m_position = end;
  return length;
}

void reader_base::r_stringz(char* buffer, uint32_t capacity) {
  const uint32_t length = stringz_length();
  if (capacity) {
    const uint32_t n = length < capacity - 1 ? length : capacity - 1;
    if (n) std::memcpy(buffer, m_data + m_position, n);
    buffer[n] = 0;
  }
  advance(static_cast<int64_t>(length) + 1);
}

void reader_base::r_stringz(str_shared& text, str_shared::str_type type) {
  if (!m_data || m_size == 0) {
    text.release();
    return;
  }
  const uint32_t length = stringz_length();
  text = string_container()->do_dock(reinterpret_cast<const char*>(m_data + m_position), length, type);
  advance(static_cast<int64_t>(length) + 1);
}

void reader_base::r_stringz(u_string& text) {
  const uint32_t length = stringz_length();
  text.assign(m_data ? reinterpret_cast<const char*>(m_data + m_position) : "", length);
  advance(static_cast<int64_t>(length) + 1);
}

void reader_base::skip_stringz() { advance(static_cast<int64_t>(stringz_length()) + 1); }

// ---- counted readers ----

ireader::~ireader() = default;

ireader_ptr ireader::create(const void* data, uint32_t size) { return ireader_ptr(new ireader(data, size)); }

autofree_reader::~autofree_reader() {
  if (m_data) xmem_realloc(const_cast<uint8_t*>(m_data), 0, 0, "file-buffer");
}

ireader_ptr autofree_reader::create(void* buffer, uint32_t size) {
  autofree_reader* reader = new autofree_reader(buffer, size);
  if (!reader) {
    if (buffer) xmem_realloc(buffer, 0, 0, "file-buffer");
    return nullptr;
  }
  return ireader_ptr(reader);
}

}  // namespace vfs
