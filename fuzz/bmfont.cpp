// A bitmap font's binary glyph description (".fnt"), read into the 256 plain glyphs or, when the first input byte is
// odd, into the glyphs of a small localisation table.
#include <cstdint>
#include <vector>

#include "dErazud/object/render_params.h"
#include "fuzz_support.h"

using fuzz_support::bytes;

namespace {

const uint32_t table_chars[] = {'A', 'B', 0x410, 0x44F, 300};

std::vector<fnt_glyph> sample_glyphs() {
  std::vector<fnt_glyph> glyphs;
  for (uint32_t id : {uint32_t{'A'}, uint32_t{'B'}, uint32_t{0x410}, uint32_t{300}}) {
    fnt_glyph g;
    g.id = id;
    g.x = static_cast<uint16_t>(id % 200);
    g.y = 0;
    g.width = 8;
    g.height = 12;
    g.xadvance = 9;
    glyphs.push_back(g);
  }
  return glyphs;
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    const char* names[2][2] = {{"plain_chars", "plain_no_chars"}, {"table_chars", "table_no_chars"}};
    for (bool with_chars : {true, false}) {
      bytes input = {mode};
      const bytes file = write_fnt(24, 256, 256, "font_0.dds", sample_glyphs(), with_chars);
      input.insert(input.end(), file.begin(), file.end());
      sink.add(names[mode][with_chars ? 0 : 1], input);
    }
  }
}

// Input: one mode byte, then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fnt_string_table table{table_chars, sizeof(table_chars) / sizeof(table_chars[0])};
  const bytes file(data + 1, data + size);
  std::vector<char_info> chars;
  float line_height = 0.f;
  _vec2<float> texel{};
  load_fnt_bytes(file.data(), file.size(), (data[0] & 1) ? &table : nullptr, chars, line_height, texel);
  return 0;
}
