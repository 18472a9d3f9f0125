#include "uCore/guid/guid.h"

#include <atomic>
#include <cstring>

#include "uCore/random/urandom.h"
#include "uCore/strings/sz_helpers.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The generator of generate_guid: 16 steps of the engine's recurrence per GUID, seeded from the calendar time once.
std::atomic<uint64_t>& guid_state() {
  static std::atomic<uint64_t> state{timing::system_time()};  // advanced by compare-exchange, 16 steps per GUID
  return state;
}

char* put_hex(char* out, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = hex_digits[value & 0xF];
    value >>= 4;
  }
  return out + digits;
}

// Reads exactly `digits` hexadecimal characters; stops at the first other character (the terminator included).
bool read_hex(const char*& p, int digits, uint64_t& value) {
  uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = sz_hex_digit(p[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  p += digits;
  value = v;
  return true;
}

bool read_char(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

}  // namespace

const guid& guid::zero() {
  static constexpr guid null_id{};
  return null_id;
}

bool guid::is_null() const { return *this == zero(); }

bool operator==(const guid& a, const guid& b) { return std::memcmp(&a, &b, sizeof(guid)) == 0; }

guid generate_guid() {
  std::atomic<uint64_t>& state = guid_state();
  uint8_t bytes[16];
  uint64_t x = state.load(std::memory_order_relaxed);
  for (;;) {
    uint64_t next = x;
    for (uint8_t& b : bytes) {
      next = urandom::simple::step(next);
      b = static_cast<uint8_t>(((next >> 16) & 0x7FFF) % 255);
    }
    if (state.compare_exchange_weak(x, next, std::memory_order_relaxed)) break;
  }
  guid id;
  std::memcpy(&id, bytes, sizeof(id));
  return id;
}

char* u_guid_to_string(const guid& id, char* text) {
  char* p = put_hex(text, id.data1, 8);
  *p++ = '-';
  p = put_hex(p, id.data2, 4);
  *p++ = '-';
  p = put_hex(p, id.data3, 4);
  *p++ = '-';
  p = put_hex(p, id.data4[0], 2);
  p = put_hex(p, id.data4[1], 2);
  *p++ = '-';
  for (int i = 2; i < 8; ++i) p = put_hex(p, id.data4[i], 2);
  *p = 0;
  return text;
}

bool u_guid_from_string(const char*& cursor, guid& id, bool whole) {
  if (!cursor) return false;
  const char* p = cursor;
  const bool braced = read_char(p, '{');
  guid read{};
  uint64_t v;
  if (!read_hex(p, 8, v)) return false;
  read.data1 = static_cast<uint32_t>(v);
  if (!read_char(p, '-') || !read_hex(p, 4, v)) return false;
  read.data2 = static_cast<uint16_t>(v);
  if (!read_char(p, '-') || !read_hex(p, 4, v)) return false;
  read.data3 = static_cast<uint16_t>(v);
  if (!read_char(p, '-')) return false;
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && !read_char(p, '-')) return false;
    if (!read_hex(p, 2, v)) return false;
    read.data4[i] = static_cast<uint8_t>(v);
  }
  if (braced && !read_char(p, '}')) return false;
  if (whole && *p) return false;
  id = read;
  cursor = p;
  return true;
}

char* guid2str(const guid& id, char* text, size_t size) {
  char full[guid_text_length + 1];
  u_guid_to_string(id, full);
  if (text && size) {
    const size_t n = size - 1 < guid_text_length ? size - 1 : guid_text_length;
    std::memcpy(text, full, n);
    text[n] = 0;
  }
  return text;
}

const char* guid2str(const guid& id, u_string& text) {
  char full[guid_text_length + 1];
  text.assign(u_guid_to_string(id, full));
  return text.c_str();
}

bool str2guid(const char* text, guid& id, int, const char*) {
  const char* cursor = text;
  return u_guid_from_string(cursor, id, true);
}

char* guids2str(const guid_list& list, char* text, size_t size) {
  if (!text || size == 0) return text;
  text[0] = 0;
  if (list.empty() || (list.size() == 1 && list[0].is_null())) {
    if (size >= 2) std::memcpy(text, "0", 2);
    return text;
  }
  size_t pos = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (size - pos < guid_text_length + 1) break;
    u_guid_to_string(list[i], text + pos);
    pos += guid_text_length;
    if (i + 1 == list.size() || size - pos < 2) break;
    text[pos++] = ',';
    text[pos] = 0;
  }
  return text;
}

size_t str2guids(const char* text, guid_list& list) {
  const char* cursor = text;
  guid id{};
  while (cursor && u_guid_from_string(cursor, id, false)) {
    if (!list.push_back(id)) break;
    if (*cursor != ',') break;
    ++cursor;
  }
  return list.size();
}
