// Helpers shared by the archive tests: byte views of storages, readers over byte vectors, and a writer of
// debug-named streams (which the engine reads but never writes).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "uCore/archive/archive.h"
#include "uCore/compression/crc32.h"

namespace archive_test {

using bytes = std::vector<uint8_t>;

inline bytes storage_bytes(const vfs::istorage& s) { return bytes(s.data(), s.data() + s.size()); }

// The archive reads the bytes in place: they must outlive it (hence no temporaries).
inline archive_ptr read_archive(const bytes& b, archive_stable* table = nullptr) {
  return create_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())), table);
}
archive_ptr read_archive(bytes&& b, archive_stable* table = nullptr) = delete;
inline archive_ptr read_archive(const vfs::istorage& s, archive_stable* table = nullptr) {
  return create_archive_stream(nullptr, vfs::reader_base(s.data(), s.size()), table);
}

// Little-endian appends.
struct byte_writer {
  bytes out;

  template <class T>
  void value(const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
  }
  void u8(uint8_t v) { value(v); }
  void u32(uint32_t v) { value(v); }
  void text(const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  void raw(const bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
  // A chunk around what `fill` appends.
  template <class F>
  void chunk(uint32_t id, F&& fill) {
    u32(id);
    const size_t size_at = out.size();
    u32(0);
    fill();
    const uint32_t size = static_cast<uint32_t>(out.size() - size_at - 4);
    std::memcpy(out.data() + size_at, &size, 4);
  }
};

// Builds a debug-named stream: every value is preceded by its (name, tag) pair; texts are inline, or table indices
// when `with_table` (the table chunk then follows the body chunk).
class debug_writer {
 public:
  explicit debug_writer(bool with_table, bool flat = true) : m_table(with_table), m_flat(flat) {}

  uint8_t flags() const {
    return static_cast<uint8_t>(archive_core::flag_debug_names | (m_flat ? archive_core::flag_flat : 0) |
                                (m_table ? archive_core::flag_string_table : 0));
  }

  void text(const std::string& s) {
    if (!m_table) return m_body.text(s);
    auto [it, fresh] = m_index.emplace(s, static_cast<uint32_t>(m_texts.size()));
    if (fresh) m_texts.push_back(s);
    m_body.u32(it->second);
  }
  void pair(const std::string& name, const std::string& tag) {
    text(name);
    text(tag);
  }
  template <class T>
  void value(const std::string& name, const std::string& tag, const T& v) {
    pair(name, tag);
    m_body.value(v);
  }
  template <class T>
  void wrapped(const std::string& name, const std::string& outer, const std::string& inner, const T& v) {
    pair(name, outer);
    pair(name, inner);
    m_body.value(v);
  }
  byte_writer& body() { return m_body; }

  bytes finish() const {
    byte_writer w;
    w.u8(flags());
    if (!m_table) {
      w.raw(m_body.out);
      return w.out;
    }
    w.chunk(0, [&] { w.raw(m_body.out); });
    w.chunk(0, [&] {
      w.u32(static_cast<uint32_t>(m_texts.size()));
      for (const std::string& s : m_texts) w.text(s);
    });
    return w.out;
  }

 private:
  bool m_table;
  bool m_flat;
  byte_writer m_body;
  std::map<std::string, uint32_t> m_index;
  std::vector<std::string> m_texts;
};

}  // namespace archive_test
