// File lists over the package tree: every file of a base index and a patch layer, and a masked listing of folders
// and files of one folder, as the loaders list shader sources, levels and motion clips.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "uCore/vfs/file_list.h"
#include "uCore/vfs/package_registry.h"
#include "uCore/vfs/package_writer.h"

using fuzz_support::bytes;
using kind = vfs::package_index_writer::kind;

namespace {

void add_text(vfs::package_index_writer& index, vfs::package_data_writer& data, uint16_t package, const char* path) {
  index.add_file(path, package, data.add_stored(path, uint32_t(std::strlen(path))));
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  vfs::package_index_writer base(kind::base);
  vfs::package_data_writer data;
  const uint16_t p = base.add_package("d.vfs0");
  for (const char* path : {"shaders\\a.fx", "shaders\\b.h", "shaders\\sub\\c.fx", "shaders\\sub\\deeper\\d.fx",
                           "Levels\\One\\map.bin", "levels\\two\\map.bin", "names\\UPPER.TXT"})
    add_text(base, data, p, path);
  vfs::package_index_writer patch(kind::patch);
  vfs::package_data_writer patch_data;
  const uint16_t q = patch.add_package("patch.vfs0");
  add_text(patch, patch_data, q, "shaders\\b.h");
  add_text(patch, patch_data, q, "shaders\\sub\\e.fx");
  add_text(patch, patch_data, q, "levels\\three\\map.bin");
  patch.add_older_folders(base);
  const bytes base_image = base.image();
  sink.add("base_and_patch", fuzz_support::pair_of(base_image, patch.image()));
  sink.add("base_only", fuzz_support::pair_of(base_image, {}));
}

// Input: a pair (fuzz_support.h) of the base index and the first patch layer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = fuzz_support::write_index_layers(data, size);
  vfs::package_registry registry(root.c_str(), nullptr, 0);

  u_vector<vfs::file> everything;
  vfs::file_list(everything, &registry);

  struct listing_rec {
    const char* folder;
    const char* masks;
    int files, folders, strip_extension, flat;
  };
  const listing_rec listings[] = {{"shaders\\", "*.fx,*.h", 1, 0, 0, 0},
                                  {"", nullptr, 0, 1, 0, 0},
                                  {"levels\\", "*\\map.bin", 1, 1, 1, 1}};
  for (const listing_rec& l : listings) {
    vfs::file_list_iterator_package_impl it(l.folder, l.masks, l.files, l.folders, l.strip_extension, l.flat,
                                            vfs::file_filter());
    if (!it.init(&registry)) continue;
    vfs::iterator_file entry;
    while (it.next(entry)) {
    }
  }
  return 0;
}
