#include "dErazud/object/render_params.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/renderable.h"
#include "dErazud/scheduler/dead_xform_feedback.h"
#include "rIduraz/interface/font.h"
#include "uCore/archive_fixture.h"
#include "uCore/packaged_content_fixture.h"
#include "support/u_archive_bytes.h"

namespace {

using test_fakes::write_with;
using test_fakes::reader;

using archive_test::bytes;
using riduraz::light_data;



light_data sample_light(uint32_t type) {
  light_data l;
  l.flags = type;
  l.color = {1.f, 0.5f, 0.25f, 1.f};
  l.brightness = 2.5f;
  l.range_far = 12.f;
  l.lod_scale = 1.5f;
  l.data1 = {1.f, 2.f, 3.f};
  l.data2 = {4.f, 5.f};
  l.range_near = 0.5f;
  l.source_size = 0.3f;
  l.cone = 0.75f;
  l.quality = 0.9f;
  l.position = {10.f, 20.f, 30.f};
  l.direction = {0.f, 0.f, 1.f};
  l.right = {1.f, 0.f, 0.f};
  l.texture = "lights\\spot_a";
  return l;
}

bytes save_light(const light_data& l) {
  return write_with([&](u_archive& a) { save_light_data(0, 0, a, "light", l, "Light"); });
}

light_data load_light(const bytes& image, uint32_t preset_flags = 0) {
  light_data l;
  l.flags = preset_flags;
  u_archive_ptr a = reader(image);
  EXPECT_TRUE(load_light_data(*a, "light", l));
  return l;
}

// ---- lights ----

struct light_case {
  const char* name;
  uint32_t type;
  float far_in, near_in, source_in;
  bool mul_by_ao_in;
  float far_out, near_out, source_out;
  bool mul_by_ao_out;
};

const light_case light_cases[] = {
    {"type1_near_past_far", 1, 5.f, 6.f, 0.3f, false, 5.f, 4.9f, 0.3f, false},
    {"type1_far_0", 1, 0.f, 3.f, 0.3f, false, 0.02f, 0.01f, 0.3f, false},
    {"type1_near_0", 1, 5.f, 0.f, 0.3f, false, 5.f, 0.01f, 0.3f, false},
    {"type12_keeps_near", 12, 5.f, 6.f, 0.3f, false, 5.f, 6.f, 0.3f, false},
    {"type13_keeps_near", 13, 5.f, 6.f, 0.3f, false, 5.f, 6.f, 0.3f, false},
    {"type16_keeps_near", 16, 0.f, 0.f, 0.3f, false, 0.02f, 0.f, 0.3f, false},
    {"source_size_0", 3, 5.f, 1.f, 0.f, false, 5.f, 1.f, 0.01f, false},
    {"type2_mul_by_ao_dropped", 2, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, false},
    {"type3_mul_by_ao_dropped", 3, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, false},
    {"type1_mul_by_ao", 1, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, true},
    {"type4_mul_by_ao", 4, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, true},
    {"type7_mul_by_ao", 7, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, true},
    {"type10_mul_by_ao", 10, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, true},
    {"type12_mul_by_ao", 12, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, true},
    {"type14_mul_by_ao", 14, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, true},
    {"type15_mul_by_ao_dropped", 15, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, false},
    {"type16_mul_by_ao", 16, 5.f, 1.f, 0.3f, true, 5.f, 1.f, 0.3f, true},
};

class light_record : public ::testing::TestWithParam<light_case> {};

TEST_P(light_record, loads_repaired_ranges_and_type_bound_flags) {
  const light_case& c = GetParam();
  light_data source = sample_light(c.type);
  source.range_far = c.far_in;
  source.range_near = c.near_in;
  source.source_size = c.source_in;
  if (c.mul_by_ao_in) source.flags |= light_data::lf_mul_by_ao;
  const light_data got = load_light(save_light(source));
  EXPECT_EQ(got.type(), c.type);
  EXPECT_FLOAT_EQ(got.range_far, c.far_out);
  EXPECT_FLOAT_EQ(got.range_near, c.near_out);
  EXPECT_FLOAT_EQ(got.source_size, c.source_out);
  EXPECT_EQ((got.flags & light_data::lf_mul_by_ao) != 0, c.mul_by_ao_out);
}

INSTANTIATE_TEST_SUITE_P(edge_cases, light_record, ::testing::ValuesIn(light_cases),
                         [](const ::testing::TestParamInfo<light_case>& info) { return std::string(info.param.name); });

TEST(light_record_flags, archive_bits_are_rewritten_and_the_light_codes_bits_kept) {
  light_data source = sample_light(4);
  const uint32_t archive_bits = light_data::lf_affect_via | light_data::lf_active | light_data::lf_playershadow |
                                light_data::lf_pure | light_data::lf_envlink | light_data::lf_sscale |
                                light_data::lf_skip_stealth | light_data::lf_omni_stealth |
                                light_data::lf_mul_by_ao | light_data::lf_fademode | light_data::lf_reverse_play |
                                light_data::lf_linear_falloff | light_data::lf_projector_mode |
                                light_data::lf_visual_luma_mode | light_data::lf_fake_gi;
  source.flags |= archive_bits | (0x2Au << light_data::lf_faces_shift);
  const bytes image = save_light(source);

  // The destination holds bits 16, 17, 27-29 and 31 and stale archive bits: 16 is cleared, the light code's kept.
  const uint32_t own_bits = (1u << 17) | (7u << 27) | (1u << 31);
  const light_data got = load_light(image, own_bits | light_data::lf_cleared);
  EXPECT_EQ(got.flags, 4u | archive_bits | (0x2Au << light_data::lf_faces_shift) | own_bits);

  // Every archive bit alone lands on its own light bit.
  for (uint32_t bit = 5; bit < 32; ++bit) {
    if (!(archive_bits & (1u << bit))) continue;
    light_data one = sample_light(4);
    one.flags |= 1u << bit;
    EXPECT_EQ(load_light(save_light(one)).flags, 4u | (1u << bit)) << "bit " << bit;
  }
}

TEST(light_record_flags, a_load_rewrites_archive_bits_that_the_image_does_not_hold) {
  const light_data got = load_light(save_light(sample_light(1)), light_data::lf_active | light_data::lf_fake_gi);
  EXPECT_EQ(got.flags & (light_data::lf_active | light_data::lf_fake_gi), 0u);
}

void expect_same_light(const light_data& a, const light_data& b) {
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.color.x, b.color.x);
  EXPECT_EQ(a.color.w, b.color.w);
  EXPECT_EQ(a.brightness, b.brightness);
  EXPECT_EQ(a.range_far, b.range_far);
  EXPECT_EQ(a.range_near, b.range_near);
  EXPECT_EQ(a.lod_scale, b.lod_scale);
  EXPECT_EQ(a.data1.z, b.data1.z);
  EXPECT_EQ(a.data2.y, b.data2.y);
  EXPECT_EQ(a.source_size, b.source_size);
  EXPECT_EQ(a.cone, b.cone);
  EXPECT_EQ(a.quality, b.quality);
  EXPECT_EQ(a.position.y, b.position.y);
  EXPECT_EQ(a.direction.z, b.direction.z);
  EXPECT_EQ(a.right.x, b.right.x);
  EXPECT_EQ(a.texture, b.texture);
  EXPECT_EQ(a.color_ca, b.color_ca);
}

TEST(light_record_round_trip, saving_a_loaded_light_writes_the_same_bytes) {
  for (uint32_t type : {1u, 2u, 12u, 16u}) {
    light_data source = sample_light(type);
    source.flags |= light_data::lf_sscale | light_data::lf_linear_falloff | (0x15u << light_data::lf_faces_shift);
    const bytes first = save_light(source);
    const light_data loaded = load_light(first);
    expect_same_light(loaded, source);
    EXPECT_EQ(save_light(loaded), first) << "type " << type;
  }
}

// The light as a debug-named archive spells it out, in a section, with an "ibl_gen_radius" of 7.
bytes debug_light(const light_data& l, uint8_t flags1, uint8_t flags2) {
  archive_test::debug_writer w(false);
  w.pair("light", "section");
  w.value("type", "u8", static_cast<uint8_t>(l.type()));
  w.wrapped("color", "color", "vec4f", l.color);
  w.value("brightness", "fp32", l.brightness);
  w.value("range_far", "fp32", l.range_far);
  w.value("lod_scale", "fp32", l.lod_scale);
  w.value("data1", "vec3f", l.data1);
  w.value("data2", "vec2f", l.data2);
  w.value("ibl_gen_radius", "fp32", 7.f);
  w.value("range_near", "fp32", l.range_near);
  w.value("source_size", "fp32", l.source_size);
  w.wrapped("cone", "angle", "fp32", l.cone);
  w.value("quality", "fp32", l.quality);
  w.value("position", "vec3f", l.position);
  w.value("direction", "vec3f", l.direction);
  w.value("right", "vec3f", l.right);
  w.pair("color_ca", "choose");
  w.pair("color_ca", "stringz");
  w.body().text("");
  w.pair("texture", "choose");
  w.pair("texture", "stringz");
  w.body().text(l.texture.c_str());
  w.wrapped("faces", "flags8", "u8", static_cast<uint8_t>((l.flags & light_data::lf_faces_mask) >> 10));
  w.value("light_flags1", "bool8", flags1);
  w.value("light_flags2", "bool8", flags2);
  return w.finish();
}

TEST(light_record_round_trip, a_debug_named_light_reads_as_the_bare_one_and_saves_ibl_radius_as_0) {
  light_data source = sample_light(7);
  source.flags |= light_data::lf_sscale | light_data::lf_mul_by_ao | light_data::lf_active | (3u << 10);
  // sscale is "light_flags1" bit 2, mul_by_ao bit 7; active is "light_flags2" bit 3.
  const bytes debug = debug_light(source, 0x84, 0x08);
  light_data from_debug;
  {
    u_archive_ptr a = reader(debug);
    ASSERT_TRUE(load_light_data(*a, "light", from_debug));
  }
  const bytes bare = save_light(source);
  const light_data from_bare = load_light(bare);
  expect_same_light(from_debug, from_bare);
  EXPECT_EQ(save_light(from_debug), bare);  // the 7 read from the debug image is written as 0
}

TEST(light_record_round_trip, a_debug_named_light_with_a_wrong_key_fails_the_load) {
  archive_test::debug_writer w(false);
  w.pair("light", "section");
  w.value("kind", "u8", uint8_t{1});
  const bytes image = w.finish();
  light_data l;
  u_archive_ptr a = reader(image);
  EXPECT_FALSE(load_light_data(*a, "light", l));
}

// ---- flares ----

TEST(flares_record, version_45_reads_the_old_keys_and_leaves_the_colour_multiplier) {
  const bytes image = write_with([](u_archive& a) {
    a.w_stringz(0, "flares", "lens_big");
    a.w_stringz(0, "flares_bone", "");
    a.w_u8(0, "flares_axis", 2);
  });
  flares_data f;
  _vec4<float> color_mul{1.f, 2.f, 3.f, 4.f};
  u_archive_ptr a = reader(image);
  f.load(*a, 45, "flares", nullptr, color_mul);
  EXPECT_FALSE(a->error());
  EXPECT_STREQ(f.name.c_str(), "lens_big");
  EXPECT_EQ(f.bone_index, 0xFFFF);
  EXPECT_EQ(f.axis, 2);
  EXPECT_EQ(color_mul.x, 1.f);
  EXPECT_EQ(color_mul.w, 4.f);
}

TEST(flares_record, version_46_reads_the_bone_name_and_the_colour_multiplier) {
  flares_data source;
  source.name = "lens_small";
  source.bone = "head";
  source.axis = 1;
  const _vec4<float> written{0.5f, 0.25f, 0.125f, 1.f};
  const bytes image = write_with([&](u_archive& a) { source.save(a, "flares", nullptr, written); });

  flares_data f;
  _vec4<float> color_mul{1.f, 1.f, 1.f, 1.f};
  u_archive_ptr a = reader(image);
  f.load(*a, 46, "flares", nullptr, color_mul);
  EXPECT_FALSE(a->error());
  EXPECT_STREQ(f.name.c_str(), "lens_small");
  EXPECT_STREQ(f.bone.c_str(), "head");
  EXPECT_EQ(f.bone_index, 0xFFFF);  // no model to find the bone in
  EXPECT_EQ(f.axis, 1);
  EXPECT_EQ(color_mul.x, 0.5f);
  EXPECT_EQ(color_mul.z, 0.125f);

  archive_test::debug_writer w(false);
  w.pair("flares", "section");
  w.pair("name", "choose");
  w.pair("name", "stringz");
  w.body().text("lens_small");
  w.pair("bone", "attp_str");
  w.pair("bone", "stringz");
  w.body().text("head");
  w.value("axis", "u8", uint8_t{1});
  w.wrapped("cmul", "color", "vec4f", written);
  const bytes debug = w.finish();
  flares_data d;
  _vec4<float> debug_mul{};
  u_archive_ptr b = reader(debug);
  d.load(*b, 46, "flares", nullptr, debug_mul);
  EXPECT_FALSE(b->error());
  EXPECT_EQ(d.name, f.name);
  EXPECT_EQ(d.bone, f.bone);
  EXPECT_EQ(d.axis, f.axis);
  EXPECT_EQ(debug_mul.y, 0.25f);
}

// ---- glyph records ----

TEST(char_info_record, round_trips_through_bare_and_debug_named_archives) {
  const char_info source{1, 2, 3, 4, 5, 6, 7};
  const bytes image = write_with([&](u_archive& a) { source.save(a); });
  char_info bare;
  {
    u_archive_ptr a = reader(image);
    bare.load(*a);
    EXPECT_FALSE(a->error());
  }
  EXPECT_EQ(bare, source);

  archive_test::debug_writer w(false);
  const char* keys[] = {"x", "y", "width", "height", "xoffset", "yoffset", "xadvance"};
  for (uint16_t i = 0; i < 7; ++i) w.value(keys[i], "u16", static_cast<uint16_t>(i + 1));
  const bytes debug = w.finish();
  char_info named;
  u_archive_ptr a = reader(debug);
  named.load(*a);
  EXPECT_FALSE(a->error());
  EXPECT_EQ(named, source);
}

struct fnt_result {
  std::vector<char_info> chars;
  float line_height = -1.f;
  _vec2<float> texel{-1.f, -1.f};
};

fnt_result read_fnt(const bytes& file, const fnt_string_table* table = nullptr) {
  fnt_result r;
  load_fnt_bytes(file.data(), file.size(), table, r.chars, r.line_height, r.texel);
  return r;
}

fnt_glyph glyph(uint32_t id, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  fnt_glyph g;
  g.id = id;
  g.x = x;
  g.y = y;
  g.width = w;
  g.height = h;
  g.xoffset = 1;
  g.yoffset = 2;
  g.xadvance = 9;
  return g;
}

struct growth_case {
  const char* name;
  uint16_t x, y, w, h;
  char_info expected;
};

const growth_case growth_cases[] = {
    {"inside", 10, 20, 8, 12, {9, 19, 9, 13, 1, 2, 9}},
    {"at_left_edge", 0, 20, 8, 12, {0, 19, 9, 13, 1, 2, 9}},
    {"at_top_edge", 10, 0, 8, 12, {9, 0, 9, 13, 1, 2, 9}},
    {"at_corner", 0, 0, 1, 1, {0, 0, 2, 2, 1, 2, 9}},
};

class glyph_growth : public ::testing::TestWithParam<growth_case> {};

TEST_P(glyph_growth, grows_one_texel_left_and_up) {
  const growth_case& c = GetParam();
  const fnt_result r = read_fnt(write_fnt(32, 256, 128, "font_0.dds", {glyph('A', c.x, c.y, c.w, c.h)}));
  ASSERT_EQ(r.chars.size(), fnt_plain_chars);
  EXPECT_EQ(r.chars['A'], c.expected);
  EXPECT_EQ(r.line_height, 32.f);
  EXPECT_FLOAT_EQ(r.texel.x, 1.f / 256.f);
  EXPECT_FLOAT_EQ(r.texel.y, 1.f / 128.f);
}

INSTANTIATE_TEST_SUITE_P(table, glyph_growth, ::testing::ValuesIn(growth_cases),
                         [](const ::testing::TestParamInfo<growth_case>& info) { return std::string(info.param.name); });

TEST(load_fnt, a_file_without_chars_block_gives_zeroed_entries) {
  fnt_result r;
  r.chars.assign(300, char_info{1, 1, 1, 1, 1, 1, 1});
  const bytes file = write_fnt(20, 64, 64, "p.dds", {glyph('A', 1, 1, 1, 1)}, false);
  load_fnt_bytes(file.data(), file.size(), nullptr, r.chars, r.line_height, r.texel);
  ASSERT_EQ(r.chars.size(), fnt_plain_chars);
  for (const char_info& c : r.chars) EXPECT_EQ(c, char_info());
  EXPECT_EQ(r.line_height, 20.f);
}

TEST(load_fnt, an_id_of_256_or_more_without_table_is_skipped) {
  const bytes file = write_fnt(20, 64, 64, "p.dds", {glyph(300, 5, 5, 5, 5), glyph(256, 5, 5, 5, 5),
                                                     glyph('B', 3, 4, 5, 6)});
  const fnt_result r = read_fnt(file);
  ASSERT_EQ(r.chars.size(), fnt_plain_chars);
  EXPECT_EQ(r.chars['B'], (char_info{2, 3, 6, 7, 1, 2, 9}));  // the glyphs behind the skipped ones still load
  int filled = 0;
  for (const char_info& c : r.chars) filled += c.width != 0;
  EXPECT_EQ(filled, 1);
}

TEST(load_fnt, a_string_table_maps_ids_to_their_position_and_an_unknown_id_ends_the_reading) {
  const uint32_t ids[] = {0x410, 'A', 300};
  const fnt_string_table table{ids, 3};
  const bytes file = write_fnt(20, 64, 64, "p.dds",
                               {glyph(300, 10, 10, 1, 1), glyph('A', 20, 20, 1, 1), glyph('Z', 30, 30, 1, 1),
                                glyph(0x410, 40, 40, 1, 1)});
  const fnt_result r = read_fnt(file, &table);
  ASSERT_EQ(r.chars.size(), 3u);
  EXPECT_EQ(r.chars[2].x, 9);
  EXPECT_EQ(r.chars[1].x, 19);
  EXPECT_EQ(r.chars[0], char_info());  // behind the unknown 'Z'

  const fnt_string_table empty{ids, 0};
  EXPECT_TRUE(read_fnt(file, &empty).chars.empty());
}

TEST(load_fnt, every_cut_of_a_file_reads_inside_its_bytes) {
  const bytes file = write_fnt(20, 64, 64, "p.dds", {glyph('A', 1, 2, 3, 4), glyph('B', 5, 6, 7, 8)});
  for (size_t n = 0; n <= file.size(); ++n) {
    // A copy of exactly n bytes, so that ASan sees any read past the cut.
    const bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
    const fnt_result r = read_fnt(cut);
    ASSERT_EQ(r.chars.size(), fnt_plain_chars);
    if (n == file.size()) {
      EXPECT_EQ(r.chars['B'].x, 4);
    }
  }
}

TEST(load_fnt, block_sizes_past_the_end_of_the_file_end_the_reading) {
  // A common block claiming 1000 bytes in a file that ends right after its 8 read bytes, then an info block whose
  // size passes the end, and an unknown block type that only moves past its header.
  bytes file = {'B', 'M', 'F', 3, 9, 0, 0, 0, 0, 2, 0xE8, 3, 0, 0, 16, 0, 0, 0, 64, 0, 32, 0};
  fnt_result r = read_fnt(file);
  EXPECT_EQ(r.line_height, 16.f);
  EXPECT_FLOAT_EQ(r.texel.x, 1.f / 64.f);
  file = {'B', 'M', 'F', 3, 1, 0xFF, 0xFF, 0xFF, 0xFF, 2};
  r = read_fnt(file);
  EXPECT_EQ(r.line_height, -1.f);
  file = {'B', 'M', 'F', 3, 4, 0xFF, 0xFF, 0xFF, 0x7F, 'A', 0, 0, 0, 1, 0};
  r = read_fnt(file);
  EXPECT_EQ(r.chars['A'], char_info());
}

TEST(load_fnt, a_file_that_cannot_be_opened_leaves_everything_unchanged) {
  std::vector<char_info> chars(3, char_info{1, 2, 3, 4, 5, 6, 7});
  float line_height = 5.f;
  _vec2<float> texel{0.5f, 0.5f};
  EXPECT_FALSE(load_fnt(fnt_path("no_such_font").c_str(), nullptr, chars, line_height, texel));
  EXPECT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].xadvance, 7);
  EXPECT_EQ(line_height, 5.f);
  EXPECT_STREQ(fnt_path("console").c_str(), "content\\textures\\console.fnt");
}

TEST(load_fnt, reads_a_description_from_the_content_packages) {
  test_content::packaged_content content;
  ASSERT_FALSE(content.root.empty());
  const bytes file = write_fnt(18, 128, 64, "menu_0.dds", {glyph('Q', 10, 20, 8, 12)});
  vfs::package_index_writer index(vfs::package_index_writer::kind::base);
  vfs::package_data_writer data;
  const uint16_t p = index.add_package("d.vfs0");
  index.add_file(fnt_path("menu").c_str(), p, data.add_lz4(file.data(), uint32_t(file.size())));
  ASSERT_TRUE(content.save_data("d.vfs0", data));
  ASSERT_TRUE(content.save_index(0, index));
  content.install();

  std::vector<char_info> chars;
  float line_height = 0.f;
  _vec2<float> texel{};
  ASSERT_TRUE(load_fnt(fnt_path("menu").c_str(), nullptr, chars, line_height, texel));
  ASSERT_EQ(chars.size(), fnt_plain_chars);
  EXPECT_EQ(chars['Q'], (char_info{9, 19, 9, 13, 1, 2, 9}));
  EXPECT_EQ(line_height, 18.f);
  EXPECT_FLOAT_EQ(texel.y, 1.f / 64.f);
}

// ---- statistics lines ----

class recording_font final : public riduraz::font {
 public:
  void reset_size() override {}
  void set_h_alignment(urender::h_alignment) override {}
  float current_height() const override { return 10.f; }
  void out_set(float, float) override {}
  bool out_prev(const char*, ...) override { return false; }
  void out_next(const char* format, ...) override {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    lines.emplace_back(line);
  }
  void set_color(unsigned color) override { colors.push_back(color); }
  void draw(urender::font::rendermode, int, unsigned, int, int) override {}

  std::vector<unsigned> colors;
  std::vector<std::string> lines;
};

struct stat_case {
  const char* name;
  bool warnings_only;
  bool is_warning;
  const char* text;
  bool returned;
  std::vector<unsigned> colors;
  std::vector<std::string> lines;
};

class out_stat_table : public ::testing::TestWithParam<stat_case> {};

TEST_P(out_stat_table, prints_and_answers) {
  const stat_case& c = GetParam();
  recording_font font;
  EXPECT_EQ(out_stat(font, c.warnings_only, c.is_warning, "%s", c.text), c.returned);
  EXPECT_EQ(font.colors, c.colors);
  EXPECT_EQ(font.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    table, out_stat_table,
    ::testing::Values(stat_case{"warnings_only_plain_line", true, false, "fps 60", false, {}, {}},
                      stat_case{"warnings_only_warning", true, true, "low memory", true, {0xFFEF1F1Fu}, {"low memory"}},
                      stat_case{"warning", false, true, "low memory", true, {0xFFEF1F1Fu}, {"low memory"}},
                      stat_case{"plain_line", false, false, "fps 60", false, {0xFFEFEFEFu}, {"fps 60"}},
                      stat_case{"empty_warning", false, true, "", true, {0xFFEF1F1Fu}, {}},
                      stat_case{"empty_plain_line", false, false, "", false, {0xFFEFEFEFu}, {}}),
    [](const ::testing::TestParamInfo<stat_case>& info) { return std::string(info.param.name); });

TEST(out_stat, a_long_line_is_cut_to_254_characters) {
  recording_font font;
  const std::string text(400, 'x');
  out_stat(font, false, false, "%s", text.c_str());
  ASSERT_EQ(font.lines.size(), 1u);
  EXPECT_EQ(font.lines[0], std::string(254, 'x'));
}

TEST(renderable_defaults, occlusion_fields_start_as_the_light_server_expects) {
  renderable visual;
  EXPECT_EQ(visual.ao_flags & renderable::ao_owned_bits, 0x0C1);
  EXPECT_EQ(visual.ao_frame, 255);
  EXPECT_EQ(visual.ao_recompute, 0);
  EXPECT_EQ(visual.ao_target, 0);
  EXPECT_EQ(visual.ao_vector.w, 0);
  EXPECT_EQ(visual.render_state, nullptr);
  EXPECT_EQ(visual.dcast_uobject(), nullptr);
}

// ---- dead-transform feedback ----

class dead_xform_ring : public ::testing::Test {
 protected:
  static constexpr uint32_t ring = 5;
  void SetUp() override {
    saved_queue_ = dead_xform_queue.load();
    saved_counter_ = dead_xform_feedback_counter[ring].load();
    dead_xform_queue = ring;
  }
  void TearDown() override {
    dead_xform_queue = saved_queue_;
    dead_xform_feedback_counter[ring] = saved_counter_;
  }
  static uint32_t slot(const void* record) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record) >> 4); }
  static uint32_t entry(uint32_t index) { return dead_xform_feedback[ring][index % dead_xform_queue_size].load(); }

  uint32_t saved_queue_ = 0;
  uint32_t saved_counter_ = 0;
};

TEST_F(dead_xform_ring, releasing_a_state_reports_every_slot_at_the_counter_mod_512) {
  renderable visual;
  visual.do_create_renderstate();
  ASSERT_NE(visual.render_state, nullptr);
  ASSERT_TRUE(visual.render_state->xforms.resize(3));
  uint32_t addresses[3];
  for (int i = 0; i < 3; ++i) addresses[i] = slot(&visual.render_state->xforms[i]);
  dead_xform_feedback_counter[ring] = 510;
  visual.do_destroy_renderstate();
  EXPECT_EQ(visual.render_state, nullptr);
  EXPECT_EQ(dead_xform_feedback_counter[ring].load(), 513u);
  EXPECT_EQ(entry(510), addresses[0]);
  EXPECT_EQ(entry(511), addresses[1]);
  EXPECT_EQ(entry(0), addresses[2]);
}

TEST_F(dead_xform_ring, set_keeps_one_slot_and_reports_the_others) {
  renderable visual;
  visual.do_create_renderstate();
  entity_renderstate& state = *visual.render_state;
  ASSERT_TRUE(state.xforms.resize(3));
  ASSERT_TRUE(state.models.resize(3));
  const uint32_t first = slot(&state.xforms[0]);
  const uint32_t second = slot(&state.xforms[1]);
  const uint32_t third = slot(&state.xforms[2]);
  dead_xform_feedback_counter[ring] = 100;

  _matrix<float> m = m4f_identity;
  m.row[3] = {1.f, 2.f, 3.f, 1.f};
  ASSERT_TRUE(state.set(m, nullptr));
  ASSERT_EQ(state.xforms.size(), 1u);
  EXPECT_EQ(state.models.size(), 1u);
  EXPECT_EQ(state.xforms[0].current.row[0].w, 1.f);  // position x, in the transposed rows
  EXPECT_EQ(state.xforms[0].current.row[2].w, 3.f);
  EXPECT_EQ(entry(100), second);
  EXPECT_EQ(entry(101), third);
  // The first record is reported too when the list moved back to the inline slot.
  const bool moved = slot(&state.xforms[0]) != first;
  EXPECT_EQ(dead_xform_feedback_counter[ring].load(), moved ? 103u : 102u);
  if (moved) {
    EXPECT_EQ(entry(102), first);
  }
  visual.do_destroy_renderstate();
}

}  // namespace
