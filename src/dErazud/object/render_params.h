// Render parameter records: what entities keep of the renderer's descriptions and read from their archives.
//
// - `riduraz::light_data`: one light (hanging lamps, wicks, lasers, device lights), read by `load_light_data` from a
//   section of an archive and written back by `save_light_data` in the same key order. Loading repairs ranges
//   (`range_far` at least 0.02, `range_near` inside [0.01, far - 0.1] except for the probe-like types 12, 13, 16) and
//   rewrites the flag bits that come from the archive; bits 17, 27-29 and 31 belong to the light code and survive.
// - `flares_data`: a lens-flare set attached to a bone; the colour multiplier lives with the caller and is only read
//   from records of version 46 on.
// - `char_info` and `load_fnt`: glyph records of bitmap fonts and the reader of binary BMFont descriptions (block
//   layout of version 3). Every block is bounds-checked against the file: a damaged file gives fewer glyphs, never a
//   read or write outside the file or the glyph table. `write_fnt` is the matching writer (content tools, tests).
// - `out_stat`: one line of the renderer's on-screen statistics, red for warnings.
//
// Everything here runs on the thread that loads the record or owns the font.
#pragma once

#include <cstdint>
#include <vector>

#include "uCore/core/math_types.h"
#include "uCore/strings/str_shared.h"

class u_archive;
class coloranim;
namespace riduraz {
class font;
class model;
}  // namespace riduraz

namespace riduraz {

struct light_data {
  // Bits of `flags`; the light type (1 to 16) is in bits 0-4 and the cube faces in bits 10-15.
  enum flags_e : uint32_t {
    lf_type_mask = 0x1F,
    lf_affect_via = 1u << 5,
    lf_active = 1u << 6,
    lf_playershadow = 1u << 7,
    lf_pure = 1u << 8,
    lf_envlink = 1u << 9,
    lf_faces_shift = 10,
    lf_faces_mask = 0x3Fu << 10,
    lf_cleared = 1u << 16,  // cleared by every load
    lf_sscale = 1u << 18,
    lf_skip_stealth = 1u << 19,
    lf_omni_stealth = 1u << 20,
    lf_mul_by_ao = 1u << 21,
    lf_fademode = 1u << 22,
    lf_reverse_play = 1u << 23,
    lf_linear_falloff = 1u << 24,
    lf_projector_mode = 1u << 25,
    lf_visual_luma_mode = 1u << 26,
    lf_fake_gi = 1u << 30,
  };

  uint32_t flags = 0;
  _vec3<float> position{};
  _vec3<float> direction{};
  _vec3<float> right{};
  float range_near = 0.f;
  float range_far = 0.f;
  float cone = 0.f;  // radians
  float source_size = 0.f;
  float quality = 0.f;
  float brightness = 0.f;
  float lod_scale = 0.f;
  uint32_t light_word = 0;  // the light code's own; loading and saving leave it alone
  str_shared texture;
  uint32_t ca_start = 0;  // game time (ms) at which the colour animation started: the load time
  uint8_t light_reserved[8] = {};  // the light code's own
  const coloranim* color_ca = nullptr;
  _vec4<float> color{};
  _vec3<float> data1{};
  _vec2<float> data2{};

  uint32_t type() const { return flags & lf_type_mask; }
};

}  // namespace riduraz

// Whether a light of this type may multiply by ambient occlusion (bit 21).
bool light_type_keeps_mul_by_ao(uint32_t type);

// Reads the light from the section `name` (nothing changes when the section is absent: false). The texture and
// colour animation are resolved; `ca_start` becomes the current game time.
bool load_light_data(u_archive& archive, const char* name, riduraz::light_data& light);
// Writes the values `load_light_data` reads, in its order; opens no section (`name`, `caption` serve tools).
void save_light_data(uint64_t key, uint64_t key2, u_archive& archive, const char* name,
                     const riduraz::light_data& light, const char* caption);

struct flares_data {
  static constexpr uint32_t color_mul_version = 46;  // first version with the section, the bone name and "cmul"

  str_shared name;  // the flare set
  str_shared bone;
  uint16_t bone_index = 0xFFFF;
  uint8_t axis = 0;

  // `version` is the owner's record version; `name` is the section of version 46 on.
  void load(u_archive& archive, uint32_t version, const char* section, const riduraz::model* model,
            _vec4<float>& color_mul);
  void save(u_archive& archive, const char* section, const riduraz::model* model, const _vec4<float>& color_mul) const;
};

struct char_info {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t xoffset = 0;
  uint16_t yoffset = 0;
  uint16_t xadvance = 0;

  void load(u_archive& archive);
  void save(u_archive& archive) const;
  bool operator==(const char_info&) const = default;
};

// The characters a localised font draws: glyph i of the table is the character `chars[i]`.
struct fnt_string_table {
  const uint32_t* chars = nullptr;
  uint32_t count = 0;
};

// Glyph entries without a string table.
inline constexpr uint32_t fnt_plain_chars = 256;

// The path of a font's description: "content\textures\" + name + ".fnt".
str_shared fnt_path(const char* font_name);

// Reads a BMFont binary description through the virtual file system. A file that cannot be opened leaves everything
// unchanged (false). Otherwise `chars` holds N zeroed entries (N = the table's count, 256 without a table) and the
// glyphs found; a glyph rectangle grows by one texel to the left and the top.
bool load_fnt(const char* path, const fnt_string_table* table, std::vector<char_info>& chars, float& line_height,
              _vec2<float>& texel_scale);
// The same over a file's bytes.
void load_fnt_bytes(const uint8_t* data, size_t size, const fnt_string_table* table, std::vector<char_info>& chars,
                    float& line_height, _vec2<float>& texel_scale);

// One glyph as a BMFont file stores it.
struct fnt_glyph {
  uint32_t id = 0;
  uint16_t x = 0, y = 0, width = 0, height = 0;
  int16_t xoffset = 0, yoffset = 0, xadvance = 0;
  uint8_t page = 0, channel = 15;
};

// A BMFont binary description (version 3) with info, common, one page and the chars block; `with_chars` false leaves
// the chars block out.
std::vector<uint8_t> write_fnt(uint16_t line_height, uint16_t scale_w, uint16_t scale_h, const char* page_file,
                               const std::vector<fnt_glyph>& glyphs, bool with_chars = true);

// Prints one statistics line: nothing (false) when `warnings_only` is set and the line is no warning; otherwise red
// (0xFFEF1F1F) for a warning, light grey (0xFFEFEFEF) else, and `is_warning` is returned. At most 254 characters;
// an empty line only sets the colour.
bool out_stat(riduraz::font& font, bool warnings_only, bool is_warning, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
