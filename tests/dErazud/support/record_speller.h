// Spells a parameter record's archive image value by value, in either form: bare (a flat stream holding only the
// values) or debug-named (each value, section and array preceded by its name and tag). Tests spell a record from its
// key table and check that the engine's writer makes the same bare bytes and that its reader accepts both forms.
#pragma once

#include <cstdint>
#include <string>

#include "dErazud/archive/u_archive.h"
#include "uCore/archive_fixture.h"

namespace record_test {

using archive_test::bytes;

// Follows every record in the tests' images: a reader that consumed too little or too much misses it.
constexpr uint32_t end_mark = 0x5EA1u;

class speller {
 public:
  explicit speller(bool debug) : m_debug(debug), m_named(false) {}

  template <class T>
  void value(const char* name, const char* tag, const T& v) {
    if (m_debug)
      m_named.value(name, tag, v);
    else
      m_bare.value(v);
  }
  void fp32(const char* name, float v) { value(name, "fp32", v); }
  void u32(const char* name, uint32_t v) { value(name, "u32", v); }
  void u8(const char* name, uint8_t v) { value(name, "u8", v); }
  void boolean(const char* name, bool v) { value(name, "bool", uint8_t{v ? uint8_t{1} : uint8_t{0}}); }
  void vec2f(const char* name, const _vec2<float>& v) { value(name, "vec2f", v); }
  void vec3f(const char* name, const _vec3<float>& v) { value(name, "vec3f", v); }
  void angle(const char* name, float v) {
    if (m_debug)
      m_named.wrapped(name, "angle", "fp32", v);
    else
      m_bare.value(v);
  }
  void stringz(const char* name, const std::string& s) {
    if (m_debug) {
      m_named.pair(name, "stringz");
      m_named.body().text(s);
    } else {
      m_bare.text(s);
    }
  }
  // Opens a section (or an array element): only debug-named streams show it.
  void section(const char* name) {
    if (m_debug) m_named.pair(name, "section");
  }
  void array(const char* name, uint32_t count) {
    if (m_debug) {
      m_named.pair(name, "array");
      m_named.pair(name, "section");
    }
    u32("count", count);
  }

  // Closes the image with the end mark that read_clean checks.
  bytes finish() {
    u32("end", end_mark);
    if (m_debug) return m_named.finish();
    bytes out{archive_core::flag_flat};
    out.insert(out.end(), m_bare.out.begin(), m_bare.out.end());
    return out;
  }

 private:
  bool m_debug;
  archive_test::debug_writer m_named;
  archive_test::byte_writer m_bare;
};

// The bytes a record's writer makes into a flat engine archive.
template <class F>
bytes written(F&& save) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    save(*a);
    a->w_u32(0, "end", end_mark);
  }
  return bytes(storage->data(), storage->data() + storage->size());
}

// Reads `b` with `load`; answers whether the archive stayed free of errors (debug pairs all matched, nothing missing)
// and the end mark followed the record.
template <class F>
bool read_clean(const bytes& b, F&& load) {
  u_archive_ptr a = create_u_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())));
  if (!a) return false;
  load(*a);
  uint32_t end = 0;
  a->r_u32(0, "end", end);
  return !a->error() && end == end_mark;
}

}  // namespace record_test
