// A record that walks every kind of value a keyed archive holds (numbers, vectors, poses, texts, arrays of every
// element kind, sections and arrays of sections), written and read in the same order. The archive tests round-trip it
// under every writer flag set; the archive fuzz targets read damaged streams through it and seed from what `save`
// writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "uCore/archive/archive.h"
#include "uCore/compression/crc32.h"

namespace archive_sample {

struct sample {
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int32_t s32 = 0;
  int64_t s64 = 0;
  float fp32 = 0;
  bool flag = false;
  bool bits[8] = {};
  uint64_t flags64 = 0;
  _vec2<float> v2 = {};
  _vec3<float> v3 = {};
  _vec4<float> v4 = {};
  _vec3<int32_t> v3i = {};
  _vec4<int16_t> v4s = {};
  float angle = 0;
  uint32_t color = 0;
  _vec4<float> colorf = {};
  _matrix<float> pose = {};
  matrix_43T pose43 = {};
  uint32_t time = 0;
  time_span span = {};
  float q8 = 0;
  uint16_t link = 0;
  guid_list guids;
  std::string text, empty, null_plain;
  str_shared shared, null_text;
  u_vector32<uint8_t> bytes8;
  u_vector16<uint16_t> words;
  u_vector32<uint32_t> dwords;
  u_vector16<float> floats;
  u_vector32<uint32_t> ids;
  u_vector32<int32_t> ints;
  u_vector16<uint16_t> frames;
  u_vector32<str_shared> chosen;
  u_vector32<str_shared> names;
  uint32_t section_value = 0;
  std::vector<std::pair<uint32_t, std::string>> records;
  std::vector<uint32_t> plain_records;
  uint32_t tail = 0;
};

inline sample make_sample() {
  sample s;
  s.u8 = 0xA5;
  s.u16 = 0xBEEF;
  s.u32 = 0xDEADBEEF;
  s.u64 = 0x0123456789ABCDEFull;
  s.s32 = -7;
  s.s64 = -1234567890123ll;
  s.fp32 = 3.25f;
  s.flag = true;
  const bool bits[8] = {true, false, true, true, false, false, false, true};
  std::copy(bits, bits + 8, s.bits);
  s.flags64 = 0x8000000000000001ull;
  s.v2 = {1.5f, -2.5f};
  s.v3 = {1, 2, 3};
  s.v4 = {4, 5, 6, 7};
  s.v3i = {-1, 0, 1};
  s.v4s = {-1, 2, -3, 4};
  s.angle = 1.25f;
  s.color = 0x80FF4020;
  s.colorf = {0.25f, 0.5f, 0.75f, 1};
  for (int i = 0; i < 4; ++i) s.pose.row[i] = {float(i), float(i + 1), float(i + 2), i == 3 ? 1.0f : 0.0f};
  for (int i = 0; i < 3; ++i) s.pose43.row[i] = {float(i), -float(i), 0.5f, 2};
  s.time = 1500;
  s.span = {-42};
  s.q8 = 1.0f;
  s.link = 37;
  guid g = {};
  g.data1 = 0x11223344;
  s.guids.push_back(g);
  s.text = "hello";
  s.empty = "";
  s.shared = str_shared("shared text");
  for (uint8_t i = 0; i < 5; ++i) s.bytes8.push_back(uint8_t(i * 3));
  for (uint16_t i = 0; i < 4; ++i) s.words.push_back(uint16_t(i * 1000));
  for (uint32_t i = 0; i < 3; ++i) s.dwords.push_back(i * 0x01010101u);
  s.floats.push_back(0.5f);
  s.floats.push_back(-8);
  s.ids.push_back(compression::crc32_stringz("id_a"));
  s.ids.push_back(compression::crc32_stringz("id_b"));
  s.ints.push_back(-5);
  s.frames.push_back(9);
  s.frames.push_back(10);
  s.chosen.push_back(str_shared("alpha"));
  s.chosen.push_back(str_shared("beta"));
  s.names.push_back(str_shared("one"));
  s.names.push_back(str_shared("two"));
  s.names.push_back(str_shared("one"));
  s.section_value = 11;
  s.records = {{1, "first"}, {2, "second"}, {3, "first"}};
  s.plain_records = {100, 200};
  s.tail = 0xC0FFEE;
  return s;
}

// False when a section, an array or one of its elements cannot be made, or a counted array offers more elements than
// its count; what could be written is written.
template <class A>
bool save(A& a, const sample& s) {
  a.w_u8(0, "u8", s.u8);
  a.w_u16(0, "u16", s.u16);
  a.w_u32(0, "u32", s.u32);
  a.w_u64(0, "u64", s.u64);
  a.w_s32(0, "s32", s.s32);
  a.w_s64(0, "s64", s.s64);
  a.w_fp32(0, "fp32", s.fp32);
  a.w_bool(0, "flag", s.flag);
  bool8_item items[8];
  for (int i = 0; i < 8; ++i) items[i].value = s.bits[i];
  a.w_bool8(0, items, 8);
  a.w_flags64(0, "flags64", s.flags64);
  a.w_vec2f(0, "v2", s.v2);
  a.w_vec3f(0, "v3", s.v3);
  a.w_vec4f(0, "v4", s.v4);
  a.w_vec3i(0, "v3i", s.v3i);
  a.w_vec4s16(0, "v4s", s.v4s);
  a.w_angle(0, "angle", s.angle);
  a.w_color(0, "color", s.color);
  a.w_color(0, "colorf", s.colorf);
  a.w_pose(0, "pose", s.pose);
  a.w_pose(0, "pose43", s.pose43);
  a.w_time(0, "time", s.time);
  a.w_time_span(0, "span", s.span);
  a.w_fp32_q8(0, "q8", s.q8, 2.0f);
  a.w_entity_link(0, "link", s.link);
  a.w_guids(0, s.guids);
  a.w_stringz(0, "text", s.text.c_str());
  a.w_stringz(0, "empty", s.empty.c_str());
  a.w_stringz(0, "null plain", static_cast<const char*>(nullptr));
  a.w_stringz(0, "shared", s.shared);
  a.w_stringz(0, "null shared", s.null_text);
  a.w_u8_array(0, "bytes8", s.bytes8);
  a.w_u16_array(0, "words", s.words);
  a.w_u32_array(0, "dwords", s.dwords);
  a.w_fp32_array(0, "floats", s.floats);
  a.w_identifier_array(0, "ids", s.ids);
  a.w_s32_array(0, "ints", s.ints);
  a.w_tex_frames(0, "frames", s.frames);
  a.w_choose_array(0, "chosen", s.chosen);
  a.w_str_array(0, "names", s.names);
  {
    auto section = a.do_w_section_s(0, "section");
    if (!section) return false;
    section->w_u32(0, "inner", s.section_value);
  }
  {
    auto arr = a.w_array_s(0, "records", "rec_%04d", archive_core::unknown_count);
    if (!arr) return false;
    for (const auto& [id, name] : s.records) {
      auto* e = arr->next();
      if (!e) return false;
      e->w_u32(0, "id", id);
      e->w_stringz(0, "name", name.c_str());
    }
  }
  bool counted = true;
  {
    auto arr = a.w_array_i_s(0, uint32_t(s.plain_records.size()));
    if (!arr) return false;
    for (uint32_t v : s.plain_records) {
      auto* e = arr->next();
      if (!e) return false;
      e->w_u32(0, "v", v);
    }
    counted = arr->next() == nullptr;
  }
  a.w_u32(0, "tail", s.tail);
  return counted;
}

template <class A>
void load(A& a, sample& s) {
  a.r_u8(0, "u8", s.u8);
  a.r_u16(0, "u16", s.u16);
  a.r_u32(0, "u32", s.u32);
  a.r_u64(0, "u64", s.u64);
  a.r_s32(0, "s32", s.s32);
  a.r_s64(0, "s64", s.s64);
  a.r_fp32(0, "fp32", s.fp32);
  a.r_bool(0, "flag", s.flag);
  a.r_bool8(0, "bits", s.bits, 8);
  a.r_flags64(0, "flags64", s.flags64);
  a.r_vec2f(0, "v2", s.v2);
  a.r_vec3f(0, "v3", s.v3);
  a.r_vec4f(0, "v4", s.v4);
  a.r_vec3i(0, "v3i", s.v3i);
  a.r_vec4s16(0, "v4s", s.v4s);
  a.r_angle(0, "angle", s.angle);
  a.r_color(0, "color", s.color);
  a.r_color(0, "colorf", s.colorf);
  a.r_pose(0, "pose", s.pose);
  a.r_pose(0, "pose43", s.pose43);
  a.r_time(0, "time", s.time);
  a.r_time_span(0, "span", s.span);
  a.r_fp32_q8(0, "q8", s.q8, 2.0f);
  a.r_entity_link(0, "link", s.link);
  a.r_guids(0, s.guids);
  u_string text;
  a.r_stringz(0, "text", text);
  s.text = text.c_str();
  a.r_stringz(0, "empty", text);
  s.empty = text.c_str();
  a.r_stringz(0, "null plain", text);
  s.null_plain = text.c_str();
  a.r_stringz(0, "shared", s.shared, str_shared::st_string);
  a.r_stringz(0, "null shared", s.null_text, str_shared::st_string);
  a.r_u8_array(0, "bytes8", s.bytes8);
  a.r_u16_array(0, "words", s.words);
  a.r_u32_array(0, "dwords", s.dwords);
  a.r_fp32_array(0, "floats", s.floats);
  a.r_identifier_array(0, "ids", s.ids);
  a.r_s32_array(0, "ints", s.ints);
  a.r_tex_frames(0, "frames", s.frames);
  a.r_choose_array(0, "chosen", s.chosen);
  a.do_r_str_array(0, "names", str_shared::st_string, s.names);
  if (auto section = a.do_r_section_s(0, "section")) section->r_u32(0, "inner", s.section_value);
  s.records.clear();
  if (auto arr = a.r_array_s(0, "records")) {
    while (auto* e = arr->next()) {
      uint32_t id = 0;
      u_string name;
      e->r_u32(0, "id", id);
      e->r_stringz(0, "name", name);
      s.records.emplace_back(id, name.c_str());
    }
  }
  s.plain_records.clear();
  if (auto arr = a.r_array_i_s(0)) {
    while (auto* e = arr->next()) {
      uint32_t v = 0;
      e->r_u32(0, "v", v);
      s.plain_records.push_back(v);
    }
  }
  a.r_u32(0, "tail", s.tail);
}

}  // namespace archive_sample
