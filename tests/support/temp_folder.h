// Helpers shared by the tests and benchmarks of every module (included as "support/<file>.h").
//
// `temp_folder` is a fresh folder under /tmp for the files a test or benchmark makes; it goes, with everything in it,
// when the object goes. One owner, one thread.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class temp_folder {
 public:
  // `prefix` names the folder ("/tmp/<prefix>_XXXXXX") so that a leftover one shows whose it was.
  explicit temp_folder(const char* prefix = "kovex") {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~temp_folder() {
    // Only a folder this object made is removed: `path` stays empty when none could be made.
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  bool made() const { return !path.empty(); }
  // The folder with a final slash, and a file in it.
  std::string root() const { return path + "/"; }
  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;  // empty when no folder could be made
};

}  // namespace test_support
