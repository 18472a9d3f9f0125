#include "uCore/archive/archive_stable.h"

#include <cstring>
#include <utility>

#include "uCore/strings/str_container.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/storage.h"

uint32_t archive_stable::bucket_of(const str_shared& text) {
  if (text.is_null()) return 0;
  const uint32_t h = text.crc();
  return (h | (h >> 16)) % bucket_count;
}

uint32_t archive_stable::write(const str_shared& text) {
  u_vector16<entry_rec>& bucket = m_buckets[bucket_of(text)];
  for (size_t k = 0; k < bucket.size(); ++k) {
    if (bucket[k].text != text) continue;
    const uint32_t index = bucket[k].index;
    if (k > 0) std::swap(bucket[k], bucket[k - 1]);  // frequent texts drift to the front
    return index;
  }
  if (m_next >= max_texts) return invalid_index;
  if (!bucket.push_back(entry_rec{text, m_next})) return invalid_index;
  return m_next++;
}

int archive_stable::read_begin(vfs::reader_base& reader, uint32_t* body_size, bool* damaged) {
  if (reader.elapsed() < min_stream_size) return 0;
  const uint32_t p = reader.tell();
  const uint32_t size = reader.length();
  const uint8_t* base = reader.data();
  uint32_t body = 0;
  std::memcpy(&body, base + p + 4, 4);
  // The body must leave room for the table chunk's header and count behind it.
  const uint64_t body_end = uint64_t{p} + vfs::reader_base::chunk_header_size + body;
  if (body_end + vfs::reader_base::chunk_header_size + 4 > size) return 0;

  bool bad = false;
  uint32_t table_size = 0;
  std::memcpy(&table_size, base + body_end + 4, 4);
  const uint64_t table_begin = body_end + vfs::reader_base::chunk_header_size;
  uint64_t table_end = table_begin + table_size;
  if (table_end > size) {
    bad = true;
    table_end = size;
  }
  vfs::reader_base table(base + table_begin, static_cast<uint32_t>(table_end - table_begin));
  if (table.length() < 4) bad = true;
  uint32_t count = table.r_u32();
  m_index.clear(true);
  if (count > max_texts) {
    bad = true;
    count = 0;
  }
  if (count > table.elapsed()) {  // every text takes at least its terminator
    bad = true;
    count = table.elapsed();
  }
  if (!m_index.resize(count)) {
    bad = true;
    count = 0;
  }
  str_container* strings = string_container();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = table.pointer();
    const void* zero = std::memchr(at, 0, table.elapsed());
    if (!zero) {
      bad = true;
      m_index.resize(i);
      break;
    }
    const uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - at);
    m_index[i] = strings->do_dock(reinterpret_cast<const char*>(at), length, str_shared::st_string);
    table.advance(int64_t{length} + 1);
  }

  if (!build_views()) bad = true;
  reader.seek(p + vfs::reader_base::chunk_header_size);
  if (body_size) *body_size = body;
  if (damaged && bad) *damaged = true;
  return 1;
}

bool archive_stable::write_end(vfs::storage_base& storage) {
  bool ok = storage.close_chunk();  // the body
  ok = storage.open_chunk(0) && ok;
  const uint32_t count = m_next;
  storage.w_u32(count);

  // Indices are 0 .. count - 1 without gaps: place each entry at its index.
  u_vector32<const str_shared*> order;
  const auto put = [&storage](const str_shared* text) {
    if (text && !text->is_null())
      storage.w(text->c_str(), text->size() + 1);
    else
      storage.w_u8(0);
  };
  if (order.resize(count)) {
    for (const u_vector16<entry_rec>& bucket : m_buckets)
      for (const entry_rec& entry : bucket)
        if (entry.index < count) order[entry.index] = &entry.text;
    for (uint32_t i = 0; i < count; ++i) put(order[i]);
  } else {
    // No memory for the order: look every index up instead.
    for (uint32_t i = 0; i < count; ++i) {
      const str_shared* found = nullptr;
      for (const u_vector16<entry_rec>& bucket : m_buckets)
        for (const entry_rec& entry : bucket)
          if (entry.index == i) found = &entry.text;
      put(found);
    }
  }
  ok = storage.close_chunk() && ok;

  for (u_vector16<entry_rec>& bucket : m_buckets) bucket.clear(true);
  m_next = 0;
  return ok && !storage.failed();
}

void archive_stable::reset_for_reading() {
  clear_index();
  if (!m_index.resize(m_next)) return;
  for (const u_vector16<entry_rec>& bucket : m_buckets)
    for (const entry_rec& entry : bucket)
      if (entry.index < m_next) m_index[entry.index] = entry.text;
  build_views();
}

bool archive_stable::build_views() {
  m_views.clear(true);
  if (!m_views.resize(m_index.size())) {
    m_index.clear(true);
    return false;
  }
  for (size_t i = 0; i < m_index.size(); ++i)
    m_views[i] =
        m_index[i].is_null() ? archive_text_rec{"", 0} : archive_text_rec{m_index[i].c_str(), m_index[i].size()};
  return true;
}
