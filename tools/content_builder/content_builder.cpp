// The sample-content builder: `content_builder <folder>` writes the sample game's content into the folder, which the
// game then runs on with "-content <folder>".
//
// Layout of the folder:
//   content.vfx, content0.vfs0   the base index and its data file: "content\config.bin" (the language table,
//                                "content\scripts\gamedata.bin" with the binding presets and the disk-writing
//                                indicator, the cover types of
//                                "content\scripts\cover_manager.bin" and the class parameters of the interest
//                                marker under "content\scripts\static_data\"), the base revision tables
//                                "content\vs_refs.bin" and "content\as_refs.bin", and the English string table
//   patch.vfx0, patch0.vfs0      one patch layer: the German string table, in a folder the base layer already has
//   sku_cfg.bin                  the edition package: the language table and the edition's texture aliases
//   typed_strings.bin            the names behind the class ids the engine creates objects by
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/config/config_package.h"
#include "dErazud/config/config_writer.h"
#include "dErazud/cover/u_cover_manager.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/render_params.h"
#include "dErazud/object/static_data_writer.h"
#include "dErazud/archive/u_archive.h"
#include "uCore/archive/archive.h"
#include "uCore/compression/crc32.h"
#include "uCore/strings/typed_strings.h"
#include "uCore/vfs/package_writer.h"

namespace {

using config_package::language_record;

// The sample game's default layouts: records of (key, second key, action, hold).
struct sample_bind {
  const char* key;
  const char* shift;
  const char* action;
  bool hold;
};

void add_binds(u_vector16<input_preset::key_bind>& list, std::initializer_list<sample_bind> binds) {
  for (const sample_bind& b : binds) {
    input_preset::key_bind rec;
    rec.key = str_shared(b.key);
    rec.shift = str_shared(b.shift);
    rec.action = str_shared(b.action);
    rec.hold = b.hold;
    list.push_back(rec);
  }
}

void add_storage(presets_storage& presets, const char* name, std::initializer_list<sample_bind> binds) {
  input_preset::key_bind_storage* storage = presets.gamepad_.emplace_back();
  if (!storage) return;
  storage->name = str_shared(name);
  add_binds(storage->records, binds);
}

// The game data file: the section of binding presets and the disk-writing indicator item.
std::vector<uint8_t> sample_gamedata() {
  igame::game_data data;
  presets_storage& p = data.presets;
  const std::initializer_list<sample_bind> pad = {
      {"padA", "", "jump", false},         {"padB", "", "crouch", false},
      {"padX", "", "use", false},          {"padY", "", "wpn_next", false},
      {"padRIGHT_TRIGGER", "", "wpn_fire", false}, {"padLEFT_TRIGGER", "", "wpn_aim", true},
      {"padLEFT_THUMB", "", "sprint", false},      {"padSTART", "", "pause", false},
      {"padRIGHT_SHOULDER", "", "wpn_reload", false}, {"padLEFT_SHOULDER", "padRIGHT_SHOULDER", "time", false}};
  add_storage(p, "preset1", pad);
  add_storage(p, "preset2",
              {{"padA", "", "jump", false}, {"padB", "", "crouch", false}, {"padX", "", "wpn_reload", false},
               {"padRIGHT_SHOULDER", "", "wpn_fire", false}, {"padLEFT_SHOULDER", "", "wpn_aim", true},
               {"padSTART", "", "pause", false}});
  add_storage(p, "preset3",
              {{"padB", "", "jump", false}, {"padA", "", "crouch", false}, {"padRIGHT_TRIGGER", "", "wpn_fire", false},
               {"padLEFT_TRIGGER", "", "wpn_aim", true}, {"padSTART", "", "pause", false}});
  add_storage(p, "preset4",
              {{"padA", "", "jump", false}, {"padRIGHT_THUMB", "", "crouch", false},
               {"padRIGHT_TRIGGER", "", "wpn_fire", false}, {"padLEFT_TRIGGER", "", "wpn_aim", true},
               {"padSTART", "", "pause", false}});
  add_storage(p, "keyboard_defaults",
              {{"kW", "", "forward", false}, {"kS", "", "back", false}, {"kA", "", "lstrafe", false},
               {"kD", "", "rstrafe", false}, {"kSPACE", "", "jump", false}, {"kLCONTROL", "", "crouch", false},
               {"kLSHIFT", "", "sprint", false}, {"mouse0", "", "wpn_fire", false}, {"mouse1", "", "wpn_aim", true},
               {"kR", "", "wpn_reload", false}, {"kE", "", "use", false}, {"kESCAPE", "", "pause", false},
               {"kGRAVE", "", "console", false}});
  add_storage(p, "menu_pc_preset", {{"kRETURN", "", "menu_ok", false}, {"kESCAPE", "", "menu_cancel", false}});
  add_storage(p, "menu_xbox_preset", {{"padA", "", "menu_ok", false}, {"padB", "", "menu_cancel", false}});
  for (int i = 0; i < 5; ++i) {
    input_preset::popup_bind_storage* popup = p.popup_.emplace_back();
    if (!popup) break;
    popup->name = str_shared("preset");
    const char* keys[] = {"padDPAD_UP", "padDPAD_DOWN", "padDPAD_LEFT", "padDPAD_RIGHT"};
    const char* actions[] = {"popup_weapons", "popup_devices", "popup_secondary", "popup_equipment"};
    for (int k = 0; k < 4; ++k) {
      input_preset::popup_bind rec;
      rec.key = str_shared(keys[(k + i) % 4]);
      rec.shift = str_shared("");
      rec.action = str_shared(actions[k]);
      rec.align = static_cast<uint8_t>(k);
      rec.base = static_cast<uint8_t>(i);
      popup->records.push_back(rec);
    }
  }
  add_binds(p.gamepad_custom_, pad);
  data.indicator.set_image(str_shared("ui\\ui_kf_save_load_icon512"), ui_rect{});

  vfs::istorage_ptr storage = vfs::istorage::create();
  if (!storage) return {};
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    if (!a) return {};
    data.save(a);
    if (a->error()) return {};
  }
  if (storage->failed()) return {};
  return std::vector<uint8_t>(storage->data(), storage->data() + storage->size());
}

std::vector<uint8_t> bytes_of(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// An archive with nothing in it: the flags byte of a flat archive.
// The console font's glyph description: the printable ASCII characters in cells of 16 x 16 texels, 16 to a row of a
// 256 x 128 texture.
std::vector<uint8_t> sample_font() {
  std::vector<fnt_glyph> glyphs;
  for (uint32_t c = 32; c < 127; ++c) {
    fnt_glyph g;
    g.id = c;
    g.x = static_cast<uint16_t>((c - 32) % 16 * 16 + 1);
    g.y = static_cast<uint16_t>((c - 32) / 16 * 16 + 1);
    g.width = 14;
    g.height = 14;
    g.xadvance = 12;
    glyphs.push_back(g);
  }
  return write_fnt(16, 256, 128, "console_0.dds", glyphs);
}

std::vector<uint8_t> empty_archive() {
  vfs::istorage_ptr storage = vfs::istorage::create();
  if (!storage) return {};
  create_archive_stream(storage.get(), archive_core::flag_flat);  // released at once: the stream is complete
  return std::vector<uint8_t>(storage->data(), storage->data() + storage->size());
}

// Makes the folder and its missing parents.
bool make_folders(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string parent = path.substr(0, at);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// The cover configuration: the 34 cover inner types, two cover types and two link inner types.
std::vector<uint8_t> sample_cover_tables() {
  auto tables = std::make_unique<ucover::manager>();
  static const char* const first_types[] = {"none", "low", "high", "corner_left", "corner_right", "window"};
  if (!tables->inner_type_names.resize(ucover::inner_type_max)) return {};
  for (uint32_t i = 0; i < ucover::inner_type_max; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "type_%02u", i);
    tables->inner_type_names[i] = i < 6 ? first_types[i] : name;
  }
  if (!tables->cover_types.resize(2) || !tables->link_inner_types.resize(2)) return {};
  ucover::cover_type& low = tables->cover_types[0];
  low.name = "low_wall";
  low.type = 1;
  low.shape = 0;
  low.aabb_min = {-0.5f, 0.0f, -0.2f};
  low.aabb_max = {0.5f, 1.0f, 0.2f};
  low.radius = 1;
  ucover::cover_type& high = tables->cover_types[1];
  high.name = "high_wall";
  high.type = 2;
  high.shape = 0;
  high.aabb_min = {-0.5f, 0.0f, -0.2f};
  high.aabb_max = {0.5f, 2.0f, 0.2f};
  high.radius = 1;
  high.g2g = true;
  tables->link_inner_types[0] = {0x01, 0};
  tables->link_inner_types[1] = {0x02, 1};
  return ucover::write_config_tables(*tables);
}

bool fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "content_builder: cannot write %s '%s'\n", what, path.c_str());
  return false;
}

bool build(const std::string& out) {
  const std::vector<language_type_rec> languages = {
      language_record("en", 1, "en_US", language_type_rec::prop_text | language_type_rec::prop_voice),
      language_record("de", 2, "de_DE", language_type_rec::prop_text),
  };
  const std::vector<uint8_t> language_table =
      config_package::write_language_table(languages.data(), languages.size(), "Sample");
  const std::vector<uint8_t> gamedata = sample_gamedata();
  if (language_table.empty() || gamedata.empty()) return fail("the language table or the game data", out);

  config_package::package_writer config;
  config.add(config_package::language_table_path, language_table);
  config.add("content\\scripts\\gamedata.bin", gamedata);
  {
    const std::vector<uint8_t> covers = sample_cover_tables();
    if (covers.empty()) return fail("the cover tables", out);
    config.add(ucover::config_record_path, covers);
  }
  {
    // The interest marker's class parameters (its manager and class share the class name's id; key 0).
    uobject::static_params marker;
    marker.caption = str_shared("interest marker");
    marker.editable = true;
    marker.visible_for_ai = true;
    marker.usage_distance = 2.f;
    const uint32_t id = u_identifier("O_INTEREST");
    char path[1024];
    static_data_path(path, id, id, 0);
    const std::vector<uint8_t> record = write_static_data(marker);
    if (record.empty()) return fail("the static data", out);
    config.add(path, record);
  }

  config_package::package_writer sku;
  sku.add(config_package::language_table_path, language_table);
  sku.add(config_package::texture_aliases_path, empty_archive());

  // The revision tables of the base revision hold no graphs yet.
  const config_package::package_writer vs_refs;
  const config_package::package_writer as_refs;

  vfs::package_index_writer base(vfs::package_index_writer::kind::base);
  vfs::package_data_writer base_data;
  const uint16_t p = base.add_package("content0.vfs0");
  auto add = [&](vfs::package_index_writer& index, vfs::package_data_writer& data, uint16_t package, const char* path,
                 const std::vector<uint8_t>& bytes) {
    return index.add_file(path, package, data.add_lz4(bytes.data(), uint32_t(bytes.size())));
  };
  bool ok = add(base, base_data, p, config_package::config_path, config.bytes()) &&
            add(base, base_data, p, config_package::base_vs_refs, vs_refs.bytes()) &&
            add(base, base_data, p, config_package::base_as_refs, as_refs.bytes()) &&
            add(base, base_data, p, "content\\localization\\stable_en.lng", bytes_of("sample string table: en\n")) &&
            add(base, base_data, p, fnt_path("console").c_str(), sample_font());
  if (!ok) return fail("the base index", out);

  vfs::package_index_writer patch(vfs::package_index_writer::kind::patch);
  patch.add_older_folders(base);
  vfs::package_data_writer patch_data;
  const uint16_t q = patch.add_package("patch0.vfs0");
  if (!add(patch, patch_data, q, "content\\localization\\stable_de.lng", bytes_of("sample string table: de\n")))
    return fail("the patch index", out);

  const typed_string_rec names[] = {{"G_PERSIS", 1}, {"UPGRADE_TAGS", 1}};
  std::vector<uint8_t> typed;
  typed_strings_write(names, sizeof(names) / sizeof(names[0]), typed);

  struct file_rec {
    const char* name;
    bool written;
  } const files[] = {
      {"content0.vfs0", base_data.save((out + "/content0.vfs0").c_str())},
      {"content.vfx", base.save((out + "/content.vfx").c_str())},
      {"patch0.vfs0", patch_data.save((out + "/patch0.vfs0").c_str())},
      {"patch.vfx0", patch.save((out + "/patch.vfx0").c_str())},
      {"sku_cfg.bin", sku.save_edition((out + "/sku_cfg.bin").c_str(), 0x5C)},
      {"typed_strings.bin", config_package::save_file((out + "/typed_strings.bin").c_str(), typed.data(), typed.size())},
  };
  for (const file_rec& f : files)
    if (!f.written) return fail("the file", out + "/" + f.name);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !argv[1][0]) {
    std::fprintf(stderr, "usage: content_builder <output folder>\n");
    return 2;
  }
  const std::string out = argv[1];
  if (!make_folders(out)) {
    std::fprintf(stderr, "content_builder: cannot make the folder '%s': %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  if (!build(out)) return 1;
  std::printf("content_builder: sample content written to '%s'\n", out.c_str());
  return 0;
}
