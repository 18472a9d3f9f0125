// Package indexes: a base index and one patch layer, loaded from the content root the way the game loads them, then
// looked up by path (with and without copies and revision limits).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "uCore/vfs/package_registry.h"
#include "uCore/vfs/package_writer.h"

using fuzz_support::bytes;
using kind = vfs::package_index_writer::kind;

namespace {

const char* const lookups[] = {"",
                               "content",
                               "content\\config.bin",
                               "content\\scripts\\a.bin",
                               "content\\scripts\\deep\\b.bin",
                               "levels\\l1\\map.bin",
                               "content\\scripts\\",
                               "content\\\\a"};

void add_text(vfs::package_index_writer& index, vfs::package_data_writer& data, uint16_t package, const char* path,
              const char* text, bool lz4) {
  const uint32_t n = uint32_t(std::strlen(text));
  index.add_file(path, package, lz4 ? data.add_lz4(text, n) : data.add_stored(text, n));
}

// A base index with copies and levels, and a patch layer that replaces a file, adds a folder and links older ones.
void make_layers(bytes& base, bytes& patch, uint32_t version) {
  vfs::package_index_writer b(kind::base, version);
  vfs::package_data_writer data;
  const uint16_t p0 = b.add_package("d.vfs0", {"l1", "l2"}, 0);
  const uint16_t p1 = b.add_package("s.vfs1", {}, 7);
  add_text(b, data, p0, "content\\config.bin", "config bytes", false);
  add_text(b, data, p0, "content\\scripts\\a.bin", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true);
  add_text(b, data, p1, "content\\scripts\\deep\\b.bin", "bee", false);
  add_text(b, data, p0, "levels\\l1\\map.bin", "map", false);
  b.add_folder("empty");
  b.add_copy("content\\config.bin", p1, data.add_stored("config bytes", 12));
  b.stamp = 0x01020304;
  b.content_version = "1.0.0";
  base = b.image();

  vfs::package_index_writer p(kind::patch, version);
  vfs::package_data_writer patch_data;
  const uint16_t q = p.add_package("patch.vfs0");
  add_text(p, patch_data, q, "content\\scripts\\a.bin", "patched", false);
  add_text(p, patch_data, q, "added\\new.bin", "new", true);
  p.add_older_folders(b);
  patch = p.image();
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  for (uint32_t version = 1; version <= vfs::package_version_max; ++version) {
    bytes base, patch;
    make_layers(base, patch, version);
    const std::string v = std::to_string(version);
    sink.add(("base_and_patch_v" + v).c_str(), fuzz_support::pair_of(base, patch));
    sink.add(("base_only_v" + v).c_str(), fuzz_support::pair_of(base, {}));
  }
}

// Input: a pair (fuzz_support.h) of the base index and the first patch layer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = fuzz_support::write_index_layers(data, size);

  // Open type 0: the base index and its patch layers, as the game reads them, without opening data files.
  vfs::package_registry registry(root.c_str(), nullptr, 0);
  for (const char* path : lookups) {
    uint32_t layer = 0;
    registry.find(path, false, &layer);
    registry.find(path, true, &layer);
    registry.find_revision(path, true, &layer, vfs::revision_data::of_revision(-1));
  }
  for (uint32_t layer = 0; layer < vfs::package_registry::layer_count; ++layer)
    if (const vfs::package_registry::file* root_folder = registry.root(layer)) registry.find_tail(root_folder);

  // Open type 1: the patch layer alone, as tools read one index.
  vfs::package_registry single(root.c_str(), (root + "patch.vfx0").c_str(), 1);
  for (const char* path : lookups) single.find(path, true);
  return 0;
}
