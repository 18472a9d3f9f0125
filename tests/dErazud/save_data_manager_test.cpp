// The user's save storage in a temporary data folder: a save replaces its file whole or leaves the old one, refuses
// names that leave the folder, and writes once; the manager reads back what was written.
#include "dErazud/session/save_data_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/user_data_home.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/storage.h"

namespace {

namespace fs = std::filesystem;

class SaveStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(data_.made()); }
  static gtl::intrusive_ptr<vfs::istorage> bytes(const char* text) {
    gtl::intrusive_ptr<vfs::istorage> s = vfs::istorage::create();
    s->w_string(text);
    return s;
  }

  test_support::user_data_home data_{"save_storage"};
  const std::string& folder_ = data_.folder;
  std::string path(const std::string& name) const { return data_.path(name); }
  std::string read(const std::string& name) const { return data_.read(name); }
  void write(const std::string& name, const std::string& bytes) const { data_.write(name, bytes); }
};

TEST_F(SaveStorageTest, ASaveReplacesTheFileWholeOrLeavesTheOldOne) {
  struct row {
    const char* name;
    const char* file;        // the file name the item carries (null: none)
    const char* old_bytes;   // in the file before the save (null: no file)
    bool blocked;            // the temporary file cannot be made
    int result;
    const char* after;       // the file's bytes after the save
  };
  const row rows[] = {
      {"new_file", "a.cfg", nullptr, false, 1, "new"},
      {"replaced_file", "a.cfg", "old", false, 1, "new"},
      {"blocked_write_keeps_the_old_file", "a.cfg", "old", true, 0, "old"},
      {"blocked_write_of_a_new_file", "a.cfg", nullptr, true, 0, "<absent>"},
      {"no_name", nullptr, nullptr, false, 0, "<absent>"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(folder_);
    if (r.old_bytes) write("a.cfg", r.old_bytes);
    if (r.blocked) fs::create_directories(path("a.cfg.tmp"));
    save_content_wi item(r.file ? str_shared(r.file) : str_shared(), bytes("new"), L"title");
    EXPECT_EQ(item.save(0), r.result);
    EXPECT_EQ(read("a.cfg"), r.after);
    if (!r.blocked) {
      EXPECT_FALSE(fs::exists(path("a.cfg.tmp")));
    }
  }
}

TEST_F(SaveStorageTest, NamesThatLeaveTheFolderWriteNothing) {
  const char* names[] = {"../evil", "sub/file", "c:\\x", "..", ".", "/tmp/abs", "a\\b"};
  fs::create_directories(folder_);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    save_content_wi item(str_shared(name), bytes("x"), nullptr);
    EXPECT_EQ(item.save(0), 0);
  }
  EXPECT_FALSE(fs::exists(data_.home.file("evil")));
  EXPECT_FALSE(fs::exists(path("sub")));
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(SaveStorageTest, AnItemWritesOnceAndTheManagerReadsItBack) {
  save_content_wi item(str_shared("b.cfg"), bytes("first"), nullptr);
  EXPECT_EQ(item.save(0), 1);
  write("b.cfg", "changed");
  EXPECT_EQ(item.save(0), 1);  // already written: the result stands and the file is not touched
  EXPECT_EQ(read("b.cfg"), "changed");

  gtl::intrusive_ptr<save_data_manager> manager = create_desktop_save_data_manager();
  ASSERT_TRUE(manager);
  int size = 0;
  EXPECT_EQ(manager->check_file(str_shared("b.cfg"), size, nullptr, nullptr), 1);
  EXPECT_EQ(size, 7);
  EXPECT_EQ(manager->check_file(str_shared("../b.cfg"), size, nullptr, nullptr), 0);
  gtl::intrusive_ptr<vfs::ireader> r = manager->read_file("b.cfg", 2, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data()), r->length()), "changed");
  EXPECT_FALSE(manager->read_file("absent.cfg", 2, nullptr));
  EXPECT_FALSE(manager->read_file("b.cfg", 2, ".."));
}

}  // namespace
