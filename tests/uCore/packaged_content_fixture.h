// A temporary content root with package indexes and data files written by the package writers, installed as the
// process's registry for the length of a test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "uCore/core/u_core.h"
#include "uCore/vfs/package_registry.h"
#include "uCore/vfs/package_writer.h"

namespace test_content {

// Bytes that LZ4 packs well but not trivially; the same for the same seed.
inline std::vector<uint8_t> compressible(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(rng() % 5 + (i / 4096) % 7 * 16);
  return v;
}

inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

class packaged_content {
 public:
  packaged_content() {
    std::memcpy(saved_root_, _path_content_root, sizeof(saved_root_));
  }
  ~packaged_content() {
    vfs::registry_destroy();
    std::memcpy(_path_content_root, saved_root_, sizeof(saved_root_));
  }
  packaged_content(const packaged_content&) = delete;
  packaged_content& operator=(const packaged_content&) = delete;

  std::string os_path(const char* name) const { return root + "/" + name; }

  // Saves data files and indexes (layer 0 = "content.vfx", 1 = "patch.vfx0") and makes them the process's registry.
  bool save_data(const char* name, const vfs::package_data_writer& data) const {
    return data.save(os_path(name).c_str());
  }
  bool save_index(uint32_t layer, vfs::package_index_writer& index) const {
    const char* names[] = {"content.vfx", "patch.vfx0", "patch_00.vfx"};
    return layer < 3 && index.save(os_path(names[layer]).c_str());
  }
  void install() const {
    std::snprintf(_path_content_root, sizeof(_path_content_root), "%s/", root.c_str());
    vfs::registry_destroy();
    vfs::registry();
  }

  test_support::temp_folder folder{"kovex_pc"};
  std::string root = folder.path;

 private:
  char saved_root_[sizeof(_path_content_root)];
};

}  // namespace test_content
