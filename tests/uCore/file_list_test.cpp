#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "uCore/packaged_content_fixture.h"
#include "uCore/vfs/file_list.h"
#include "uCore/vfs/package_writer.h"

namespace {

// A base layer and one patch layer. The patch replaces shaders\dup.h, adds files to shaders and shaders\sub and a
// new folder; deep\ nests 17 levels.
class file_lists : public ::testing::Test {
 protected:
  static constexpr int deep_levels = 17;

  void SetUp() override {
    vfs::package_data_writer data0, data1;
    vfs::package_index_writer base;
    const uint16_t p0 = base.add_package("data0.bin");
    auto put = [&](vfs::package_index_writer& index, vfs::package_data_writer& data, uint16_t package,
                   const std::string& path, uint32_t size) {
      const std::vector<uint8_t> bytes(size, uint8_t(path.size()));
      ASSERT_TRUE(index.add_file(path.c_str(), package, data.add_stored(bytes.data(), size))) << path;
    };
    for (const char* path : {"shaders\\a.h", "shaders\\b.fx", "shaders\\c.txt", "shaders\\sub\\d.h",
                             "shaders\\Upper.H", "shaders\\dup.h", "x\\a.b.c", "x\\plain",
                             "names\\Mixed\xC3\xBC.TXT"})
      put(base, data0, p0, path, 10);
    std::string deep = "deep";
    for (int level = 1; level <= deep_levels; ++level) {
      deep += "\\l" + std::to_string(level);
      put(base, data0, p0, deep + "\\f" + std::to_string(level) + ".txt", 5);
    }
    ASSERT_TRUE(base.add_folder("empty"));

    vfs::package_index_writer patch(vfs::package_index_writer::kind::patch);
    const uint16_t p1 = patch.add_package("data1.bin");
    patch.add_older_folders(base);
    for (const char* path : {"shaders\\dup.h", "shaders\\new.fx", "shaders\\sub\\e.h", "fresh\\n.h"})
      put(patch, data1, p1, path, 20);

    ASSERT_TRUE(content.save_data("data0.bin", data0));
    ASSERT_TRUE(content.save_data("data1.bin", data1));
    ASSERT_TRUE(content.save_index(0, base));
    ASSERT_TRUE(content.save_index(1, patch));
    content.install();
  }

  static std::vector<std::string> names(const u_vector<vfs::file>& list) {
    std::vector<std::string> out;
    for (const vfs::file& f : list) out.push_back(f.name.c_str());
    return out;
  }

  test_content::packaged_content content;
};

TEST_F(file_lists, masks_select_files_over_every_layer) {
  using v = std::vector<std::string>;
  struct item {
    const char* masks;
    int flat;
    v expected;
  };
  const item items[] = {
      {"*.h,*.fx", 0, {"a.h", "b.fx", "dup.h", "new.fx", "sub\\d.h", "sub\\e.h", "upper.h"}},
      {"*.H", 0, {}},
      {"sub*", 0, {"sub\\d.h", "sub\\e.h"}},
      {"?.h", 0, {"a.h"}},
      {"*.h,*.h", 0, {"a.h", "dup.h", "sub\\d.h", "sub\\e.h", "upper.h"}},
      {"*", 1, {"a.h", "b.fx", "c.txt", "dup.h", "new.fx", "upper.h"}},
      {nullptr, 1, {"a.h", "b.fx", "c.txt", "dup.h", "new.fx", "upper.h"}},
      {"*.fx,", 0, {"b.fx", "new.fx"}},
  };
  for (const item& c : items) {
    SCOPED_TRACE(c.masks ? c.masks : "(no masks)");
    u_vector<vfs::file> out;
    EXPECT_EQ(vfs::file_list(out, "shaders\\", c.masks, 1, 0, 0, c.flat), c.expected.size());
    EXPECT_EQ(names(out), c.expected);
  }
}

TEST_F(file_lists, a_file_in_two_layers_is_listed_once_with_the_lowest_package) {
  u_vector<vfs::file> out;
  vfs::file_list(out, "shaders\\", "dup.h", 1, 0, 0, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].time, 0);  // package 0 of the base, not package 1 of the patch
  EXPECT_EQ(out[0].size, 10);
  EXPECT_FALSE(out[0].is_folder());
}

TEST_F(file_lists, folders_end_with_a_backslash) {
  u_vector<vfs::file> out;
  vfs::file_list(out, "", nullptr, 0, 1, 0, 0);
  const auto listed = names(out);
  for (const char* folder : {"empty\\", "fresh\\", "names\\", "shaders\\", "shaders\\sub\\", "x\\", "deep\\l1\\"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), folder), listed.end()) << folder;
  for (const vfs::file& f : out) {
    EXPECT_TRUE(f.is_folder()) << f.name.c_str();
    EXPECT_EQ(f.name.c_str()[f.name.size() - 1], '\\') << f.name.c_str();
  }
  u_vector<vfs::file> flat;
  vfs::file_list(flat, "", nullptr, 0, 1, 0, 1);
  EXPECT_EQ(names(flat), (std::vector<std::string>{"deep\\", "empty\\", "fresh\\", "names\\", "shaders\\", "x\\"}));
}

TEST_F(file_lists, strip_extension_cuts_the_last_component_at_its_first_dot) {
  u_vector<vfs::file> out;
  vfs::file_list(out, "", "x\\*", 1, 0, 1, 0);
  EXPECT_EQ(names(out), (std::vector<std::string>{"x\\a", "x\\plain"}));
}

TEST_F(file_lists, upper_case_ascii_is_lowered_and_other_bytes_kept) {
  u_vector<vfs::file> out;
  vfs::file_list(out, "names\\", nullptr, 1, 0, 0, 0);
  EXPECT_EQ(names(out), (std::vector<std::string>{"mixed\xC3\xBC.txt"}));
}

TEST_F(file_lists, a_seventeenth_level_is_not_entered) {
  u_vector<vfs::file> out;
  vfs::file_list(out, "deep\\", "*", 1, 1, 0, 0);
  size_t deepest = 0;
  bool has_last_folder = false;
  for (const vfs::file& f : out) {
    const std::string name = f.name.c_str();
    const size_t depth = std::count(name.begin(), name.end(), '\\') + (f.is_folder() ? 0 : 1);
    deepest = std::max(deepest, depth);
    if (f.is_folder() && depth == 16) has_last_folder = true;
  }
  EXPECT_EQ(deepest, 16u);       // entries down to 16 levels below the listed folder
  EXPECT_TRUE(has_last_folder);  // the folder of the sixteenth level is reported, not entered
  EXPECT_EQ(out.size(), 16u + 15u);  // folders l1..l16, files f1..f15
}

TEST_F(file_lists, sorted_by_name_then_package_without_duplicates) {
  u_vector<vfs::file> out;
  vfs::file out_first;
  out_first.name = "shaders\\dup.h";
  out_first.time = 7;
  ASSERT_TRUE(out.push_back(std::move(out_first)));  // entries already in the list take part
  vfs::file_list(out, "", "*", 1, 0, 0, 0);
  for (size_t i = 1; i < out.size(); ++i) EXPECT_LT(std::string(out[i - 1].name.c_str()), out[i].name.c_str());
  const auto listed = names(out);
  const auto dup = std::find(listed.begin(), listed.end(), "shaders\\dup.h");
  ASSERT_NE(dup, listed.end());
  EXPECT_EQ(out[size_t(dup - listed.begin())].time, 0);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "fresh\\n.h"), listed.end());
}

TEST_F(file_lists, filter_decides_last) {
  struct reject_sub {
    int calls = 0;
    int keep(vfs::iterator_file& f) {
      ++calls;
      return std::string(f.name.c_str()).find("sub") == std::string::npos;
    }
  } filter;
  u_vector<vfs::file> out;
  vfs::file_list(out, "shaders\\", "*.h", 1, 0, 0, 0, vfs::file_filter(&filter, &reject_sub::keep));
  EXPECT_EQ(names(out), (std::vector<std::string>{"a.h", "dup.h", "upper.h"}));
  EXPECT_EQ(filter.calls, 6);  // a, dup (twice: two layers), upper, d, e
}

TEST_F(file_lists, interned_and_registry_wide_forms) {
  u_vector_cap<str_shared, 131072> interned;
  EXPECT_EQ(vfs::file_list(interned, "shaders\\", "*.fx", 1, 0, 0, 0), 2u);
  ASSERT_EQ(interned.size(), 2u);
  EXPECT_LT(interned[0].handle(), interned[1].handle());
  std::vector<std::string> texts = {interned[0].c_str(), interned[1].c_str()};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"b.fx", "new.fx"}));

  u_vector<vfs::file> all;
  vfs::file_list(all, vfs::registry());
  // 9 base files, the deep files down to 16 levels below the root (f1..f14), 3 files new in the patch (dup.h is in
  // both layers).
  EXPECT_EQ(all.size(), 9u + 14u + 3u);
}

TEST_F(file_lists, unknown_folder_lists_nothing) {
  u_vector<vfs::file> out;
  EXPECT_EQ(vfs::file_list(out, "no_such\\", "*", 1, 1, 0, 0), 0u);
  EXPECT_EQ(vfs::file_list(out, "shaders\\a.h\\", "*", 1, 1, 0, 0), 0u);
}

TEST(file_list_os, walks_os_folders_with_the_dotted_pattern) {
  test_content::packaged_content tmp;  // only its folder
  const std::string root = tmp.root;
  ::mkdir((root + "/sub.d").c_str(), 0755);
  ::mkdir((root + "/nodotdir").c_str(), 0755);
  for (const char* name : {"a.txt", "B.dat", "nodot", "sub.d/c.txt", "nodotdir/d.txt"})
    std::ofstream(root + "/" + name) << "x";
  vfs::file_list_iterator_os_impl it(root.c_str(), "*", 1, 1, 0, 0, vfs::file_filter());
  ASSERT_TRUE(it.init());
  std::vector<std::string> seen;
  vfs::iterator_file f;
  while (it.next(f)) seen.push_back(f.name.c_str());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b.dat", "sub.d\\", "sub.d\\c.txt"}));
}

// A folder linking back to itself or an ancestor is listed once, not again at every level below it.
TEST(file_list_os, links_back_to_a_folder_being_listed_are_not_entered) {
  test_content::packaged_content tmp;  // only its folder
  const std::string root = tmp.root;
  ::mkdir((root + "/sub.d").c_str(), 0755);
  std::ofstream(root + "/sub.d/f.txt") << "x";
  ASSERT_EQ(::symlink(".", (root + "/sub.d/self.d").c_str()), 0);
  ASSERT_EQ(::symlink("..", (root + "/sub.d/up.d").c_str()), 0);
  vfs::file_list_iterator_os_impl it(root.c_str(), "*", 1, 1, 0, 0, vfs::file_filter());
  ASSERT_TRUE(it.init());
  std::vector<std::string> seen;
  vfs::iterator_file f;
  while (it.next(f) && seen.size() < 100) seen.push_back(f.name.c_str());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"sub.d\\", "sub.d\\f.txt", "sub.d\\self.d\\", "sub.d\\up.d\\"}));
}

}  // namespace
