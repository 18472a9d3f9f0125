// The tests' temporary folder: made fresh under /tmp with its prefix, removed with all it holds.
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(temp_folder, is_fresh_and_goes_with_everything_in_it) {
  std::string kept;
  {
    test_support::temp_folder a{"kovex_tf"};
    test_support::temp_folder b{"kovex_tf"};
    ASSERT_TRUE(a.made());
    ASSERT_TRUE(b.made());
    EXPECT_NE(a.path, b.path);
    EXPECT_EQ(a.path.rfind("/tmp/kovex_tf_", 0), 0u) << a.path;
    EXPECT_TRUE(fs::is_empty(a.path));
    EXPECT_EQ(a.root(), a.path + "/");
    EXPECT_EQ(a.file("x.bin"), a.path + "/x.bin");
    fs::create_directories(a.file("sub/deeper"));
    std::ofstream(a.file("sub/deeper/f.txt")) << "text";
    std::ofstream(a.file("top.txt")) << "text";
    kept = a.path;
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(temp_folder, one_that_could_not_be_made_removes_nothing) {
  // A prefix with a missing folder in it: mkdtemp fails and the object owns no folder.
  const std::string parent = "/tmp/kovex_tf_absent_parent";
  ASSERT_FALSE(fs::exists(parent));
  {
    test_support::temp_folder t{"kovex_tf_absent_parent/x"};
    EXPECT_FALSE(t.made());
    EXPECT_TRUE(t.path.empty());
  }
  EXPECT_TRUE(fs::exists("/tmp"));
}

}  // namespace
