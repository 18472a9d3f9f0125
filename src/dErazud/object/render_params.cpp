#include "dErazud/object/render_params.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/timing/engine_timing.h"
#include "rIduraz/interface/font.h"
#include "uCore/vfs/ropen.h"
#include "uSkeleton/interface/skeleton_manager.h"

using riduraz::light_data;

namespace {

// One archive flag bit and the light flag bit it sets.
struct flag_bit {
  uint8_t archive_bit;
  uint32_t light_bit;
  const char* name;
  const char* caption;
};

// "light_flags1", bit 7 (mul_by_ao) handled apart.
constexpr flag_bit flags1_bits[] = {
    {0, light_data::lf_affect_via, "affect_via", "Affect Atmosphere"},
    {1, light_data::lf_playershadow, "playershadow", "Player Shadow"},
    {2, light_data::lf_sscale, "sscale", "SScale"},
    {3, light_data::lf_pure, "pure", "Pure"},
    {4, light_data::lf_envlink, "envlink", "Envlink"},
    {5, light_data::lf_omni_stealth, "omni_stealth", "Omni Stealth"},
    {6, light_data::lf_skip_stealth, "skip_stealth", "Skip Stealth"},
};
constexpr uint8_t mul_by_ao_bit = 7;

// "light_flags2"; bit 7 is unused and written as 0.
constexpr flag_bit flags2_bits[] = {
    {0, light_data::lf_reverse_play, "reverse_play", "Reverse Play Color Anim"},
    {1, light_data::lf_linear_falloff, "linear_falloff", "Linear Falloff"},
    {2, light_data::lf_fademode, "fademode", "Fademode"},
    {3, light_data::lf_active, "active", nullptr},
    {4, light_data::lf_projector_mode, "projector_mode", "Luminosity Mode\\Projector"},
    {5, light_data::lf_visual_luma_mode, "visual_luma_mode", "Luminosity Mode\\Visual (10m only!)"},
    {6, light_data::lf_fake_gi, "fake_gi", "Fake GI"},
};

// The bits a load rewrites: 5-9, 16, 18-26 and 30.
constexpr uint32_t rewritten_bits = 0x3E0u | light_data::lf_cleared | 0x07FC0000u | light_data::lf_fake_gi;

// Key flag bits the writer adds for tools.
constexpr uint64_t key_probe_texture = 0x210000;
constexpr uint64_t key_tool_bit = 0x20000;
constexpr uint64_t key_falloff_bit = 0x10000;

constexpr uint32_t probe_type = 16;

bool type_keeps_any_near(uint32_t type) { return type == 12 || type == 13 || type == 16; }

}  // namespace

bool light_type_keeps_mul_by_ao(uint32_t type) {
  switch (type) {
    case 1: case 4: case 7: case 10: case 12: case 14: case 16:
      return true;
    default:
      return false;
  }
}

bool load_light_data(u_archive& archive, const char* name, light_data& light) {
  u_archive_ptr section = archive.do_r_section_s(0, name);
  if (!section) return false;
  u_archive& a = *section;

  uint8_t type = 0;
  a.r_u8(0, "type", type);
  uint32_t flags = (light.flags & ~light_data::lf_type_mask) | (type & light_data::lf_type_mask);
  a.r_color(0, "color", light.color);
  a.r_fp32(0, "brightness", light.brightness);
  a.r_fp32(0, "range_far", light.range_far);
  a.r_fp32(0, "lod_scale", light.lod_scale);
  a.r_vec3f(0, "data1", light.data1);
  a.r_vec2f(0, "data2", light.data2);
  float ignored = 0.f;
  a.r_fp32(0, "ibl_gen_radius", ignored);
  a.r_fp32(0, "range_near", light.range_near);
  light.range_far = std::max(light.range_far, 0.02f);
  if (!type_keeps_any_near(flags & light_data::lf_type_mask))
    light.range_near = std::clamp(light.range_near, 0.01f, std::max(light.range_far - 0.1f, 0.01f));
  a.r_fp32(0, "source_size", light.source_size);
  light.source_size = std::max(light.source_size, 0.01f);
  a.r_angle(0, "cone", light.cone);
  a.r_fp32(0, "quality", light.quality);
  a.r_vec3f(0, "position", light.position);
  a.r_vec3f(0, "direction", light.direction);
  a.r_vec3f(0, "right", light.right);
  light.color_ca = a.r_color_anim(0, "color_ca");
  light.ca_start = engine.timing.game_time_ms;
  a.r_choose(0, "texture", light.texture);
  uint8_t faces = 0;
  a.r_flags8(0, "faces", faces);
  flags = (flags & ~light_data::lf_faces_mask) | (uint32_t{faces & 0x3Fu} << light_data::lf_faces_shift);

  uint8_t flags1 = 0;
  uint8_t flags2 = 0;
  a.r_bool8(0, "light_flags1", flags1);
  a.r_bool8(0, "light_flags2", flags2);
  flags &= ~rewritten_bits;
  for (const flag_bit& bit : flags1_bits)
    if (flags1 & (1u << bit.archive_bit)) flags |= bit.light_bit;
  if ((flags1 & (1u << mul_by_ao_bit)) && light_type_keeps_mul_by_ao(flags & light_data::lf_type_mask))
    flags |= light_data::lf_mul_by_ao;
  for (const flag_bit& bit : flags2_bits)
    if (flags2 & (1u << bit.archive_bit)) flags |= bit.light_bit;
  light.flags = flags;
  return !a.error();
}

void save_light_data(uint64_t key, uint64_t key2, u_archive& archive, const char* name, const light_data& light,
                     const char* caption) {
  (void)name;
  (void)caption;
  const uint32_t type = light.type();
  archive.w_u8(key, "type", static_cast<uint8_t>(type));
  archive.w_color(key, "color", light.color);
  archive.w_fp32(key, "brightness", light.brightness);
  archive.w_fp32(key, "range_far", light.range_far);
  archive.w_fp32(key, "lod_scale", light.lod_scale);
  archive.w_vec3f(key, "data1", light.data1);
  archive.w_vec2f(key, "data2", light.data2);
  archive.w_fp32(key, "ibl_gen_radius", 0.f);
  archive.w_fp32(key, "range_near", light.range_near);
  archive.w_fp32(0, "source_size", light.source_size);
  archive.w_angle(key, "cone", light.cone);
  archive.w_fp32(key2, "quality", light.quality);
  archive.w_vec3f(key, "position", light.position);
  archive.w_vec3f(key, "direction", light.direction);
  archive.w_vec3f(key, "right", light.right);
  archive.w_color_anim(key, "color_ca", "Color Anim", light.color_ca);
  archive.w_stringz(type == probe_type ? key | key_probe_texture : key, "texture", light.texture);
  archive.w_u8(key2, "faces", static_cast<uint8_t>((light.flags & light_data::lf_faces_mask) >>
                                                    light_data::lf_faces_shift));

  bool8_item items1[8];
  for (const flag_bit& bit : flags1_bits) {
    uint64_t item_key = key2;
    if (bit.light_bit == light_data::lf_sscale ||
        (bit.light_bit == light_data::lf_playershadow && type == probe_type))
      item_key |= key_tool_bit;
    items1[bit.archive_bit] = {item_key, bit.name, bit.caption, (light.flags & bit.light_bit) != 0};
  }
  items1[mul_by_ao_bit] = {key2, "mul_by_ao", light_type_keeps_mul_by_ao(type) ? "Mul by AO" : "",
                           (light.flags & light_data::lf_mul_by_ao) != 0};
  archive.w_bool8(key2, items1, 8);

  bool8_item items2[8];
  for (const flag_bit& bit : flags2_bits) {
    uint64_t item_key = key2;
    const char* item_caption = bit.caption;
    if (bit.light_bit == light_data::lf_linear_falloff) {
      if (type == probe_type)
        item_caption = "Light Probe\\Spherical Falloff";
      else
        item_key |= key_falloff_bit;
    }
    items2[bit.archive_bit] = {item_key, bit.name, item_caption, (light.flags & bit.light_bit) != 0};
  }
  items2[7] = {key2, nullptr, nullptr, false};
  archive.w_bool8(key2, items2, 8);
}

void flares_data::load(u_archive& archive, uint32_t version, const char* section, const riduraz::model* model,
                       _vec4<float>& color_mul) {
  if (version < color_mul_version) {
    archive.r_choose(0, "flares", name);
    bone_index = archive.r_attp(0, "flares_bone", model);
    archive.r_u8(0, "flares_axis", axis);
    return;
  }
  u_archive_ptr s = archive.do_r_section_s(0, section);
  if (!s) return;
  s->r_choose(0, "name", name);
  s->r_debug_info_impl(0, "bone", "attp_str");
  s->r_stringz(0, "bone", bone, str_shared::st_string);
  const uskeleton::model_value* value = u_archive::model_value_of(model);
  bone_index = u_archive::attp_index(value ? value->skeleton : nullptr, bone);
  s->r_u8(0, "axis", axis);
  s->r_color(0, "cmul", color_mul);
}

void flares_data::save(u_archive& archive, const char* section, const riduraz::model* model,
                       const _vec4<float>& color_mul) const {
  (void)section;
  archive.w_stringz(0, "name", name);
  archive.w_attp_str(0, "bone", "Flares\\Bone", bone, model);
  archive.w_u8(0, "axis", axis);
  archive.w_color(0, "cmul", color_mul);
}

void char_info::load(u_archive& archive) {
  archive.r_u16(0, "x", x);
  archive.r_u16(0, "y", y);
  archive.r_u16(0, "width", width);
  archive.r_u16(0, "height", height);
  archive.r_u16(0, "xoffset", xoffset);
  archive.r_u16(0, "yoffset", yoffset);
  archive.r_u16(0, "xadvance", xadvance);
}

void char_info::save(u_archive& archive) const {
  archive.w_u16(0, "x", x);
  archive.w_u16(0, "y", y);
  archive.w_u16(0, "width", width);
  archive.w_u16(0, "height", height);
  archive.w_u16(0, "xoffset", xoffset);
  archive.w_u16(0, "yoffset", yoffset);
  archive.w_u16(0, "xadvance", xadvance);
}

// ---- BMFont descriptions ----

namespace {

constexpr uint8_t fnt_info = 1;
constexpr uint8_t fnt_common = 2;
constexpr uint8_t fnt_pages = 3;
constexpr uint8_t fnt_chars = 4;
constexpr uint8_t fnt_kerning = 5;
constexpr uint32_t fnt_header_size = 4;
constexpr uint32_t fnt_block_header = 5;
constexpr uint32_t fnt_common_size = 15;
constexpr uint32_t fnt_char_size = 20;

template <class T>
T take(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}

// Entry of a glyph id: the id itself without a table, else its position among the table's characters; -1 none.
int64_t glyph_entry(const fnt_string_table* table, uint32_t id) {
  if (!table) return id;
  for (uint32_t i = 0; i < table->count; ++i)
    if (table->chars[i] == id) return i;
  return -1;
}

}  // namespace

str_shared fnt_path(const char* font_name) {
  char path[512];
  std::snprintf(path, sizeof(path), "content\\textures\\%s.fnt", font_name ? font_name : "");
  return str_shared(path);
}

void load_fnt_bytes(const uint8_t* data, size_t size, const fnt_string_table* table, std::vector<char_info>& chars,
                    float& line_height, _vec2<float>& texel_scale) {
  const uint32_t n = table ? table->count : fnt_plain_chars;
  chars.assign(n, char_info());
  if (table && !table->chars) return;

  uint64_t pos = fnt_header_size;
  while (pos + fnt_block_header <= size) {
    const uint8_t type = data[pos];
    const uint64_t block_size = take<uint32_t>(data + pos + 1);
    const uint64_t body = pos + fnt_block_header;
    const uint64_t block_end = body + block_size;
    switch (type) {
      case fnt_common: {
        if (body + 8 > size) return;  // the fields read lie past the end of the file
        line_height = take<uint16_t>(data + body);
        const uint16_t scale_w = take<uint16_t>(data + body + 4);
        const uint16_t scale_h = take<uint16_t>(data + body + 6);
        texel_scale = {1.f / float(scale_w), 1.f / float(scale_h)};
        pos = std::min<uint64_t>(body + fnt_common_size, size);
        break;
      }
      case fnt_chars: {
        if (block_size < fnt_char_size) {
          pos = body;
          break;
        }
        if (n == 0) return;
        const uint64_t count = block_size / fnt_char_size;
        uint64_t at = body;
        for (uint64_t i = 0; i < count; ++i, at += fnt_char_size) {
          if (at + fnt_char_size > size) return;  // a chars block cut short by the end of the file
          const uint8_t* record = data + at;
          const int64_t entry = glyph_entry(table, take<uint32_t>(record));
          if (entry < 0) return;
          if (entry >= n) continue;  // an id past the plain table (256 and above): no entry to hold it
          char_info& c = chars[static_cast<size_t>(entry)];
          c.x = take<uint16_t>(record + 4);
          c.y = take<uint16_t>(record + 6);
          c.width = take<uint16_t>(record + 8);
          c.height = take<uint16_t>(record + 10);
          c.xoffset = take<uint16_t>(record + 12);
          c.yoffset = take<uint16_t>(record + 14);
          c.xadvance = take<uint16_t>(record + 16);
          // One texel more to the left and the top; a glyph at the texture's edge stays at 0.
          if (c.x > 0) --c.x;
          if (c.y > 0) --c.y;
          ++c.width;
          ++c.height;
        }
        pos = at;
        break;
      }
      case fnt_info:
      case fnt_pages:
      case fnt_kerning:
        if (block_end > size) return;
        pos = block_end;
        break;
      default:
        pos = body;
        break;
    }
  }
}

bool load_fnt(const char* path, const fnt_string_table* table, std::vector<char_info>& chars, float& line_height,
              _vec2<float>& texel_scale) {
  vfs::ireader_ptr file = vfs::ropen(path);
  if (!file) return false;
  load_fnt_bytes(file->pointer(), file->elapsed(), table, chars, line_height, texel_scale);
  return true;
}

std::vector<uint8_t> write_fnt(uint16_t line_height, uint16_t scale_w, uint16_t scale_h, const char* page_file,
                               const std::vector<fnt_glyph>& glyphs, bool with_chars) {
  std::vector<uint8_t> out = {'B', 'M', 'F', 3};
  auto put = [&out](const auto& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(v));
  };
  auto block = [&](uint8_t type, uint32_t size) {
    put(type);
    put(size);
  };
  // info: size, bit field, charset, stretch, aa, padding 4, spacing 2, outline, then the face name.
  const char face[] = "sans";
  block(fnt_info, 14 + sizeof(face));
  put(int16_t{16});
  put(uint8_t{0});
  put(uint8_t{0});
  put(uint16_t{100});
  put(uint8_t{1});
  for (int i = 0; i < 4; ++i) put(uint8_t{0});
  put(uint8_t{1});
  put(uint8_t{1});
  put(uint8_t{0});
  out.insert(out.end(), face, face + sizeof(face));
  // common: line height, base, scale width, scale height, pages, bit field, four channel bytes.
  block(fnt_common, fnt_common_size);
  put(line_height);
  put(static_cast<uint16_t>(line_height * 3 / 4));
  put(scale_w);
  put(scale_h);
  put(uint16_t{1});
  put(uint8_t{0});
  for (int i = 0; i < 4; ++i) put(uint8_t{0});
  const size_t page_length = std::strlen(page_file) + 1;
  block(fnt_pages, static_cast<uint32_t>(page_length));
  out.insert(out.end(), page_file, page_file + page_length);
  if (with_chars) {
    block(fnt_chars, static_cast<uint32_t>(glyphs.size() * fnt_char_size));
    for (const fnt_glyph& g : glyphs) {
      put(g.id);
      put(g.x);
      put(g.y);
      put(g.width);
      put(g.height);
      put(g.xoffset);
      put(g.yoffset);
      put(g.xadvance);
      put(g.page);
      put(g.channel);
    }
  }
  return out;
}

bool out_stat(riduraz::font& font, bool warnings_only, bool is_warning, const char* format, ...) {
  if (warnings_only && !is_warning) return false;
  font.set_color(is_warning ? 0xFFEF1F1Fu : 0xFFEFEFEFu);
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, 255, format, args);  // at most 254 characters
  va_end(args);
  if (line[0] != '\0') font.out_next("%s", line);
  return is_warning;
}
