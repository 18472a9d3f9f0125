// Small content packages for the registry and opening tests, built with the package writers in a temporary folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "uCore/core/u_core.h"
#include "uCore/log/log.h"
#include "uCore/vfs/content_path.h"
#include "uCore/vfs/package_registry.h"
#include "uCore/vfs/package_writer.h"
#include "uCore/vfs/ropen.h"

namespace package_test {

using kind = vfs::package_index_writer::kind;

struct file_entry {
  std::string path;
  std::string bytes;
  bool lz4 = false;
};

// The index name of patch layer 1 to 7.
inline const char* patch_index_name(uint32_t layer) {
  static const char* const names[] = {"content.vfx",  "patch.vfx0",   "patch_00.vfx", "patch_01_shared.vfx",
                                      "patch_01.vfx", "patch_02.vfx", "patch_03.vfx", "patch_04.vfx"};
  return layer < 8 ? names[layer] : "";
}

using test_support::temp_folder;

inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

// Word salad: compresses well, with matches at every distance.
inline std::string text_bytes(size_t n, uint32_t seed) {
  static const char* const words[] = {"the",  "engine", "streams", "packets", "of",   "level", "data",  "while",
                                      "move", "across", "a",       "grid",    "cover", "saves", "loads", "\n"};
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(n + 16);
  while (out.size() < n) {
    out += words[rng() % (sizeof(words) / sizeof(words[0]))];
    out += ' ';
  }
  out.resize(n);
  return out;
}

// One layer: an index and one data file holding its files. Returns the index writer, which later layers take their
// older folders from.
struct layer_desc {
  std::string index_name;
  std::string data_name;
  std::vector<file_entry> files;
  std::vector<std::string> levels;
  uint32_t group = 0;
};

inline vfs::package_index_writer make_layer(const std::string& root, kind k, const layer_desc& layer,
                                            const std::vector<const vfs::package_index_writer*>& older = {}) {
  vfs::package_index_writer index(k);
  vfs::package_data_writer data;
  const uint16_t package = index.add_package(layer.data_name.c_str(), layer.levels, layer.group);
  for (const file_entry& f : layer.files) {
    const vfs::package_placement_rec where = f.lz4 ? data.add_lz4(f.bytes.data(), uint32_t(f.bytes.size()))
                                                   : data.add_stored(f.bytes.data(), uint32_t(f.bytes.size()));
    index.add_file(f.path.c_str(), package, where);
  }
  for (const vfs::package_index_writer* o : older) index.add_older_folders(*o);
  write_file(root + layer.index_name, index.image());
  write_file(root + layer.data_name, data.bytes());
  return index;
}

// The bytes of a packaged file, or "<null>".
inline std::string open_text(vfs::package_registry& registry, const char* path,
                             const vfs::revision_data& rev = vfs::revision_data()) {
  vfs::ireader_ptr r = vfs::ropen_package_revision(&registry, path, false, nullptr, rev);
  if (!r) return "<null>";
  return std::string(reinterpret_cast<const char*>(r->data()), r->length());
}

// Log lines that contain a text, counted while the watcher lives.
class log_watch {
 public:
  explicit log_watch(std::string needle) {
    needle_() = std::move(needle);
    count_() = 0;
    log_add_callback(&sink);
  }
  ~log_watch() { log_rem_callback(&sink); }
  int count() const { return count_(); }

 private:
  static void sink(const char* text) {
    if (text && std::string(text).find(needle_()) != std::string::npos) ++count_();
  }
  static std::string& needle_() {
    static std::string n;
    return n;
  }
  static int& count_() {
    static int c = 0;
    return c;
  }
};

// Makes the process's registry read "@bundle/" from a folder while it lives.
class global_content {
 public:
  explicit global_content(const std::string& folder) {
    std::snprintf(saved_, sizeof(saved_), "%s", _path_content_root);
    std::snprintf(_path_content_root, sizeof(_path_content_root), "%s", vfs::bundle_prefix);
    vfs::set_content_folder(folder.c_str());
    vfs::registry_destroy();
    vfs::registry();
  }
  ~global_content() {
    vfs::registry_destroy();
    vfs::set_content_folder(nullptr);
    std::snprintf(_path_content_root, sizeof(_path_content_root), "%s", saved_);
  }
  global_content(const global_content&) = delete;
  global_content& operator=(const global_content&) = delete;

 private:
  char saved_[sizeof(_path_content_root)];
};

}  // namespace package_test
