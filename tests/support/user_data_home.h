// A user data home of its own for a test: XDG_DATA_HOME points at a fresh temporary folder while the object lives and
// goes back to what it was after, so the user data folder (saves, configuration scripts) is `folder` inside it.
// Files of that folder are read and written whole. One owner, one thread; the process environment is shared, so only
// one lives at a time.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_folder.h"
#include "uCore/vfs/content_path.h"

namespace test_support {

class user_data_home {
 public:
  explicit user_data_home(const char* prefix) : home(prefix) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old, had_old_ = true;
    if (home.made()) setenv("XDG_DATA_HOME", home.path.c_str(), 1);
  }
  ~user_data_home() {
    if (had_old_)
      setenv("XDG_DATA_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  user_data_home(const user_data_home&) = delete;
  user_data_home& operator=(const user_data_home&) = delete;

  bool made() const { return home.made(); }
  std::string path(const std::string& name) const { return folder + "/" + name; }
  // The file's bytes, or "<absent>" when it cannot be opened.
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    if (!in) return "<absent>";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Makes the folder when needed and replaces the file.
  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(folder);
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  temp_folder home;
  const std::string folder = home.path + "/" + vfs::user_data_folder_name;

 private:
  bool had_old_ = false;
  std::string old_;
};

}  // namespace test_support
