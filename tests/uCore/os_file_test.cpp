#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "uCore/core/u_core.h"
#include "uCore/vfs/content_path.h"
#include "uCore/vfs/os_file.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}


// A temporary root with a content folder (set as the engine's) and a data home (XDG_DATA_HOME).
class os_layer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.made());
    content = root + "/content";
    data_home = root + "/data";
    ASSERT_EQ(::mkdir(content.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(data_home.c_str(), 0755), 0);
    vfs::set_content_folder(content.c_str());
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_xdg = old, had_xdg = true;
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  }
  void TearDown() override {
    vfs::set_content_folder(nullptr);
    if (had_xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
  }

  test_support::temp_folder folder{"kovex_os"};
  const std::string root = folder.path;
  std::string content, data_home, saved_xdg;
  bool had_xdg = false;
};

TEST(content_path, folder_from_raw_arguments_or_beside_the_executable) {
  struct item {
    std::vector<const char*> args;
    const char* exe_dir;
    const char* expected;
  };
  const item items[] = {
      {{"game", "-content", "/srv/Game Data/"}, "/opt/kf", "/srv/Game Data"},
      {{"game", "-quit", "-CONTENT", "/Mixed/Case"}, "/opt/kf", "/Mixed/Case"},
      {{"game"}, "/opt/kf", "/opt/kf/content"},
      {{"game", "-content"}, "/opt/kf", "/opt/kf/content"},
      {{"game"}, "/", "/content"},
  };
  for (const item& i : items) {
    char out[256];
    ASSERT_TRUE(vfs::content_folder_for(i.args.data(), i.args.size(), i.exe_dir, out, sizeof(out)));
    EXPECT_STREQ(out, i.expected);
  }
  const char* args[] = {"game"};
  char tiny[8];
  EXPECT_FALSE(vfs::content_folder_for(args, 1, "/opt/kf", tiny, sizeof(tiny)));
}

TEST(content_path, content_and_os_names) {
  vfs::path_string out;
  vfs::patch_os_name(out, "content\\levels\\l01.bin");
  EXPECT_STREQ(out.c_str(), "content/levels/l01.bin");
  vfs::make_content_path(out, "content\\config.bin");
  EXPECT_STREQ(out.c_str(), (std::string(_path_content_root) + "content\\config.bin").c_str());
}

TEST_F(os_layer, bundle_paths_map_inside_the_content_folder_only) {
  struct item {
    const char* path;
    const char* rest;  // expected text after "<content>/", null when refused
  };
  const item items[] = {
      {"@bundle/content.vfx", "content.vfx"},
      {"@bundle/levels\\l01\\level.bin", "levels/l01/level.bin"},
      {"@bundle/a..b/...", "a..b/..."},
      {"@bundle/", ""},
      {"@bundle/../secret", nullptr},
      {"@bundle/a/../../secret", nullptr},
      {"@bundle/a\\..\\..\\secret", nullptr},
      {"@bundle/..", nullptr},
      {"@bundle//etc/passwd", nullptr},
      {"@bundle/\\etc\\passwd", nullptr},
      {"plain/path", nullptr},
  };
  for (const item& i : items) {
    char out[512];
    const bool mapped = vfs::map_bundle_path(i.path, out, sizeof(out));
    EXPECT_EQ(mapped, i.rest != nullptr) << i.path;
    if (mapped) {
      EXPECT_EQ(std::string(out), content + "/" + i.rest) << i.path;
    }
  }
}

TEST_F(os_layer, bundle_files_open_and_escapes_fail) {
  write_file(content + "/content.vfx", "index");
  write_file(root + "/secret", "outside");
  char out[512];
  EXPECT_EQ(_get_fname_in_bundle("@bundle/content.vfx", out, sizeof(out)), 1);
  EXPECT_EQ(std::string(out), content + "/content.vfx");
  EXPECT_EQ(_get_fname_in_bundle("@bundle/missing.vfx", out, sizeof(out)), 0);
  EXPECT_EQ(_get_fname_in_bundle("@bundle/../secret", out, sizeof(out)), 0);

  vfs::x_reader reader;
  ASSERT_TRUE(reader.open("@bundle/content.vfx"));
  EXPECT_EQ(reader.length(), 5u);
  char text[6] = {};
  EXPECT_TRUE(reader.read(text, 5));
  EXPECT_STREQ(text, "index");
  EXPECT_FALSE(reader.open("@bundle/missing.vfx"));
  EXPECT_FALSE(reader.open("@bundle/../secret"));
  EXPECT_FALSE(vfs::exists_os("@bundle/../secret"));
  EXPECT_TRUE(vfs::exists_os("@bundle/content.vfx"));
  _finddata_t entry{};
  EXPECT_EQ(_findfirst("@bundle/../*", &entry), -1);
  EXPECT_FALSE(vfs::wopen_os("@bundle/../planted"));
  EXPECT_EQ(::access((root + "/planted").c_str(), F_OK), -1);
}

TEST_F(os_layer, mkdir_reports_new_folders_only) {
  const std::string folder = root + "/fresh";
  EXPECT_EQ(_mkdir(folder.c_str()), 1);
  EXPECT_EQ(_mkdir(folder.c_str()), 0);
  EXPECT_EQ(_mkdir((root + "/missing/child").c_str()), 0);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07000, 0u);  // no set-id or sticky bits
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
}

TEST_F(os_layer, existence_and_size_of_files_and_folders) {
  write_file(root + "/file.bin", "12345");
  ::mkdir((root + "/folder").c_str(), 0755);
  struct item {
    std::string path;
    bool file;
    bool folder;
    uint32_t size;
  };
  const item items[] = {
      {root + "/file.bin", true, false, 5},
      {root + "/folder", false, true, 0},
      {root + "/missing", false, false, 0},
      {root + "\\file.bin", true, false, 5},
  };
  for (const item& i : items) {
    EXPECT_EQ(vfs::exists_os(i.path.c_str()), i.file) << i.path;
    EXPECT_EQ(vfs::folder_exists_os(i.path.c_str()), i.folder) << i.path;
    EXPECT_EQ(vfs::file_size_os(i.path.c_str()), i.size) << i.path;
    EXPECT_FALSE(vfs::folder_exists_os_net(i.path.c_str()));
  }
  vfs::path_string os_path;
  uint32_t size = 0;
  EXPECT_NE(vfs::exists_os_impl(os_path, (root + "\\file.bin").c_str(), 1, &size), 0u);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::string(os_path.c_str()), root + "/file.bin");
  EXPECT_EQ(vfs::exists_os_impl(os_path, (root + "/file.bin").c_str(), 0, nullptr), 0u);
}

TEST_F(os_layer, wildcard_characters_in_names_are_literal_for_queries) {
  write_file(root + "/a*b", "star");
  write_file(root + "/axb", "other");  // what the pattern a?b would match
  EXPECT_TRUE(vfs::exists_os((root + "/a*b").c_str()));
  EXPECT_FALSE(vfs::exists_os((root + "/a?b").c_str()));
  EXPECT_FALSE(vfs::exists_os((root + "/a[x]b").c_str()));
  EXPECT_EQ(vfs::file_size_os((root + "/a?b").c_str()), 0u);
  EXPECT_EQ(vfs::file_size_os((root + "/a*b").c_str()), 4u);
}

TEST_F(os_layer, rename_creates_folders_and_overwrites_only_when_asked) {
  const std::string target = root + "/saves/slot1/profile.bin";
  write_file(root + "/a.tmp", "first");
  ASSERT_TRUE(vfs::file_rename_os((root + "/a.tmp").c_str(), target.c_str(), true));
  EXPECT_EQ(read_all(target), "first");
  write_file(root + "/b.tmp", "second");
  EXPECT_FALSE(vfs::file_rename_os((root + "/b.tmp").c_str(), target.c_str(), false));
  EXPECT_EQ(read_all(target), "first");
  EXPECT_EQ(read_all(root + "/b.tmp"), "second");
  ASSERT_TRUE(vfs::file_rename_os((root + "/b.tmp").c_str(), target.c_str(), true));
  EXPECT_EQ(read_all(target), "second");
  EXPECT_FALSE(vfs::exists_os((root + "/b.tmp").c_str()));
  EXPECT_FALSE(vfs::file_rename_os((root + "/none.tmp").c_str(), target.c_str(), true));
  EXPECT_EQ(read_all(target), "second");
  EXPECT_TRUE(vfs::file_delete_os(target.c_str()));
  EXPECT_FALSE(vfs::file_delete_os(target.c_str()));
}

TEST_F(os_layer, x_reader_short_read_advances_by_what_came) {
  write_file(root + "/ten.bin", "0123456789");
  vfs::x_reader reader;
  ASSERT_TRUE(reader.open((root + "/ten.bin").c_str()));
  EXPECT_EQ(reader.length(), 10u);
  char buffer[8] = {};
  EXPECT_TRUE(reader.read(buffer, 4));
  EXPECT_EQ(reader.position(), 4u);
  ASSERT_TRUE(reader.seek(8));
  EXPECT_FALSE(reader.read(buffer, 4));
  EXPECT_EQ(reader.position(), 10u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  reader.close();
  EXPECT_FALSE(reader.is_open());
  EXPECT_EQ(reader.length(), 0u);
  EXPECT_FALSE(reader.open((root + "/none.bin").c_str()));
}

TEST_F(os_layer, writer_creates_folders_and_private_files) {
  const std::string path = root + "\\profiles\\user\\user.cfg";
  const std::string os_path = root + "/profiles/user/user.cfg";
  write_file(root + "/stale", "");
  {
    vfs::iwriter_ptr writer = vfs::wopen_os(path.c_str());
    ASSERT_TRUE(writer);
    writer->w_printf("%s %s\r\n", "name", "value");
    EXPECT_EQ(writer->tell(), 12u);
    writer->seek(0);
    writer->w("N", 1);
    EXPECT_TRUE(writer->valid());
  }
  EXPECT_EQ(read_all(os_path), "Name value\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(os_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ::chmod((root + "/stale").c_str(), 0644);
  ASSERT_TRUE(vfs::wopen_os((root + "/stale").c_str()));
  ASSERT_EQ(::stat((root + "/stale").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_FALSE(vfs::wopen_os(""));
  EXPECT_FALSE(vfs::wopen_os(nullptr));
  EXPECT_FALSE(vfs::wopen_os((root + "/stale/under_a_file").c_str()));

  const int fd = _open((root + "/created").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(_filelength(fd), 0);
  ::close(fd);
  ASSERT_EQ(::stat((root + "/created").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Every entry of a search as "name" or "name/" for folders.
std::set<std::string> search(const std::string& pattern) {
  std::set<std::string> names;
  _finddata_t entry{};
  const intptr_t handle = _findfirst(pattern.c_str(), &entry);
  if (handle < 0) return names;
  do names.insert(std::string(entry.name) + (entry.attrib & _A_SUBDIR ? "/" : ""));
  while (_findnext(handle, &entry) == 0);
  _findclose(handle);
  return names;
}

TEST_F(os_layer, searches_keep_their_own_state) {
  ::mkdir((root + "/one").c_str(), 0755);
  ::mkdir((root + "/two").c_str(), 0755);
  ::mkdir((root + "/one/sub").c_str(), 0755);
  for (const char* name : {"/one/a.h", "/one/b.h", "/one/c.fx", "/two/x.h", "/two/y.h"}) write_file(root + name, "x");

  EXPECT_EQ(search(root + "/one/*"), (std::set<std::string>{"a.h", "b.h", "c.fx", "sub/"}));
  EXPECT_TRUE(search(root + "/one/*.none").empty());

  // Two searches interleaved: each runs through its own matches.
  _finddata_t first{};
  _finddata_t second{};
  const intptr_t h1 = _findfirst((root + "/one/*.h").c_str(), &first);
  const intptr_t h2 = _findfirst((root + "/two/*.h").c_str(), &second);
  ASSERT_GE(h1, 0);
  ASSERT_GE(h2, 0);
  EXPECT_NE(h1, h2);
  std::set<std::string> got1{first.name};
  std::set<std::string> got2{second.name};
  EXPECT_EQ(first.size, 1);
  EXPECT_NE(first.time_write, 0);
  while (true) {
    const bool more1 = _findnext(h1, &first) == 0;
    if (more1) got1.insert(first.name);
    const bool more2 = _findnext(h2, &second) == 0;
    if (more2) got2.insert(second.name);
    if (!more1 && !more2) break;
  }
  EXPECT_EQ(_findclose(h1), 0);
  EXPECT_EQ(_findclose(h2), 0);
  EXPECT_EQ(_findnext(h1, &first), -1);
  EXPECT_EQ(got1, (std::set<std::string>{"a.h", "b.h"}));
  EXPECT_EQ(got2, (std::set<std::string>{"x.h", "y.h"}));

  // Searches on several threads at once.
  std::latch start(4);
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 50; ++i) {
        const bool ok = t % 2 ? search(root + "/two/*") == std::set<std::string>{"x.h", "y.h"}
                              : search(root + "/one/*.h") == std::set<std::string>{"a.h", "b.h"};
        good[t] += ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(4, 50));
}

TEST_F(os_layer, path_build_creates_every_folder) {
  vfs::path_build_os((root + "/deep\\er/est/file.bin").c_str());
  EXPECT_TRUE(vfs::folder_exists_os((root + "/deep/er/est").c_str()));
  EXPECT_FALSE(vfs::exists_os((root + "/deep/er/est/file.bin").c_str()));
  vfs::path_build_os("@bundle/levels/l01/x.bin");
  EXPECT_TRUE(vfs::folder_exists_os((content + "/levels/l01").c_str()));
  vfs::path_build_os("@bundle/../escaped/x.bin");
  EXPECT_FALSE(vfs::folder_exists_os((root + "/escaped").c_str()));
}

TEST_F(os_layer, user_data_folder_follows_the_data_home) {
  char out[512];
  ASSERT_TRUE(vfs::user_data_folder(out, sizeof(out)));
  EXPECT_EQ(std::string(out), data_home + "/KovexFendra");

  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/player/", 1);
  ASSERT_TRUE(vfs::user_data_folder(out, sizeof(out)));
  EXPECT_EQ(std::string(out), "/home/player/.local/share/KovexFendra");
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(vfs::user_data_folder(out, sizeof(out)));
  EXPECT_EQ(std::string(out), "/home/player/.local/share/KovexFendra");
  EXPECT_FALSE(vfs::user_data_folder(out, 10));
  if (home) setenv("HOME", saved_home.c_str(), 1);
  else unsetenv("HOME");
}

}  // namespace
