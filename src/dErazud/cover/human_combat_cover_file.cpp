// The human-combat-cover file: u32 version, u32 count N, N records of 224 bytes, N index entries of 20 bytes, then
// an optional axis byte. Little-endian, as the records lie in memory.
#include <algorithm>
#include <cstring>

#include "dErazud/cover/human_combat_covers.h"

namespace ucover {

namespace {

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

void append_u32(u_vector32<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, sizeof(v));
  out.append(b, b + 4);
}

int16_t cell_of(float coordinate) {
  // Truncation toward zero, clamped first so that the conversion stays defined for far or NaN positions.
  if (!(coordinate > -32767.f)) return -32767;
  if (coordinate > 32767.f) return 32767;
  return static_cast<int16_t>(coordinate);
}

}  // namespace

bool read_human_combat_covers(const uint8_t* data, size_t size, hcc_vector& hccs, hcc_position_vector& positions,
                              uint32_t& x_major, const char** error) {
  hccs.release();
  positions.release();
  const char* reason = nullptr;
  if (error) *error = nullptr;
  if (!data || size == 0) return false;
  if (size < hcc_file_header_size) {
    if (error) *error = "the file is shorter than its header";
    return false;
  }
  const uint32_t version = read_u32(data);
  const uint32_t count = read_u32(data + 4);
  if (version != hcc_file_version) {
    reason = "the version is not 11";
  } else if (count == 0) {
    return false;
  } else if (count > hcc_vector::maximum || count > hcc_position_vector::maximum) {
    reason = "the count is larger than a level can hold";
  } else {
    // 64-bit sizes: a 32-bit count times 244 cannot wrap here.
    const uint64_t body = uint64_t{count} * hcc_file_entry_size;
    if (uint64_t{size} - hcc_file_header_size < body) reason = "the file is shorter than its count promises";
  }
  if (reason) {
    if (error) *error = reason;
    return false;
  }
  if (!hccs.resize(count) || !positions.resize(count)) {
    hccs.release();
    positions.release();
    if (error) *error = "no memory for the records";
    return false;
  }
  const uint8_t* p = data + hcc_file_header_size;
  std::memcpy(hccs.data(), p, size_t{count} * sizeof(human_combat_cover));
  p += size_t{count} * sizeof(human_combat_cover);
  std::memcpy(positions.data(), p, size_t{count} * sizeof(hcc_position));
  p += size_t{count} * sizeof(hcc_position);
  x_major = p < data + size ? *p : 1u;
  return true;
}

bool write_human_combat_covers(const human_combat_cover* hccs, const hcc_position* positions, size_t count,
                               uint32_t x_major, bool with_axis, u_vector32<uint8_t>& out) {
  out.clear();
  if (count > hcc_vector::maximum || (count && (!hccs || !positions))) return false;
  const size_t total = hcc_file_header_size + count * hcc_file_entry_size + (with_axis ? 1 : 0);
  if (!out.reserve(total)) return false;
  append_u32(out, hcc_file_version);
  append_u32(out, static_cast<uint32_t>(count));
  const uint8_t* records = reinterpret_cast<const uint8_t*>(hccs);
  const uint8_t* entries = reinterpret_cast<const uint8_t*>(positions);
  if (count) {
    out.append(records, records + count * sizeof(human_combat_cover));
    out.append(entries, entries + count * sizeof(hcc_position));
  }
  if (with_axis) {
    const uint8_t axis = x_major ? 1 : 0;
    out.push_back(axis);
  }
  return true;
}

bool write_human_combat_covers(const hcc_vector& hccs, const hcc_position_vector& positions, uint32_t x_major,
                               bool with_axis, u_vector32<uint8_t>& out) {
  if (hccs.size() != positions.size()) {
    out.clear();
    return false;
  }
  return write_human_combat_covers(hccs.data(), positions.data(), hccs.size(), x_major, with_axis, out);
}

hcc_position make_hcc_position(const _vec3<float>& pos, uint32_t x_major, uint16_t cover_index, uint16_t hcc_index) {
  hcc_position e{};
  e.x = pos.x;
  e.y = pos.y;
  e.z = pos.z;
  e.major_cell = cell_of(x_major ? pos.x : pos.z);
  e.minor_cell = cell_of(x_major ? pos.z : pos.x);
  e.cover_index = cover_index;
  e.hcc_index = hcc_index;
  return e;
}

void sort_hcc_positions(hcc_position_vector& positions) {
  std::stable_sort(positions.begin(), positions.end(), [](const hcc_position& a, const hcc_position& b) {
    return hcc_key(a.major_cell, a.minor_cell) < hcc_key(b.major_cell, b.minor_cell);
  });
}

}  // namespace ucover
