// File lists: the files (and optionally folders) of a content folder over every package layer, matched against
// comma-separated wildcard masks, optionally recursive and through a filter, sorted and without duplicates.
//
// Loaders enumerate content folders with `file_list` (all shader sources of a folder, every level, the motion clips of
// a folder). Names come back relative to the listed folder, lower-cased (A to Z only), with backslashes between
// components; folders end with a backslash. A file present in several layers is listed once, with the lowest package
// index. In masks, * matches any run of characters (backslashes too) and ? any one character; masks are compared as
// given against the lower-cased names.
//
// The walk is a `file_list_iterator_base` over a stack of at most 16 levels: each folder lists the copies of itself in
// newer layers first, then its own children in index order, entering subfolders depth-first as they are met (a
// seventeenth level is not entered). `file_list_iterator_package_impl` walks the package tree,
// `file_list_iterator_os_impl` OS folders.
//
// Threads: an iterator belongs to one thread. The package tree does not change after start-up and is read without a
// lock; OS searches keep their own state, so listings may run on several threads at once.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/u_string.h"

namespace vfs {

class package_registry;

inline constexpr uint32_t file_attrib_folder = 0x10;
inline constexpr uint32_t file_attrib_hidden = 0x02;

// An entry an iterator reports. From the package tree: time = the file's package index (folders 0), size = its
// unpacked size (folders: child count). From OS folders: modification time, size and the search attribute.
struct iterator_file {
  u_string name;
  uint64_t time = 0;
  uint64_t size = 0;
  uint32_t attrib = 0;

  bool is_folder() const { return (attrib & file_attrib_folder) != 0; }
};

// One element of a listing; ordered by name (bytes), then time.
struct file {
  u_string_inline<37> name;
  int64_t time = 0;
  int64_t size = 0;
  uint32_t attrib = 0;

  bool is_folder() const { return (attrib & file_attrib_folder) != 0; }
  friend bool operator<(const file& a, const file& b);
};

using file_filter = fastdelegate::FastDelegate1<iterator_file&, int>;

class file_list_iterator_base {
 public:
  static constexpr int max_levels = 16;

  // `folder` is the listed folder (a content path ending with a backslash, empty for the root); `masks` the
  // comma-separated masks (null or empty: every name).
  file_list_iterator_base(const char* folder, const char* masks, int files, int folders, int strip_extension,
                          int flat, file_filter filter);
  virtual ~file_list_iterator_base();
  file_list_iterator_base(const file_list_iterator_base&) = delete;
  file_list_iterator_base& operator=(const file_list_iterator_base&) = delete;

  // The next reported entry: 1, or 0 at the end.
  int next(iterator_file& out);
  // Whether an entry met in `folder` (its path relative to the listed folder) is reported; on success the entry's
  // name becomes the reported relative name.
  bool check_found(const char* folder, iterator_file& entry, bool is_file);

 protected:
  // Pushes level `level` for the current entry's folder, whose relative path is `path`.
  virtual void find(const char* path, int level) = 0;
  // Advances the level: true with a fresh current entry; false when the level was popped or another level was
  // pushed above it.
  virtual bool findnext(int level) = 0;
  virtual bool hidden() const = 0;
  virtual bool subdir() const = 0;

  // The current entry of the top level, as the walk found it.
  iterator_file& current() { return entries_[depth_ - 1]; }
  const iterator_file& current() const { return entries_[depth_ - 1]; }
  // Starts level `level` (the stack then holds level + 1 levels) with its relative path.
  void push_level(int level, const char* path);
  void pop_level() { --depth_; }
  int depth() const { return depth_; }
  const u_string& folder() const { return folder_; }
  const u_string& level_path(int level) const { return paths_[level]; }

 private:
  u_string folder_;
  u_vector16<u_string> masks_;
  file_filter filter_;
  bool files_, folders_, strip_extension_, flat_;
  int depth_ = 0;
  u_string paths_[max_levels];           // each level's path relative to the listed folder
  iterator_file entries_[max_levels];    // each level's current entry
};

// The walk over the package tree of a registry.
class file_list_iterator_package_impl : public file_list_iterator_base {
 public:
  using file_list_iterator_base::file_list_iterator_base;

  // Resolves the listed folder (null registry: the process's) and pushes the first level; false when the folder is
  // not found.
  bool init(const package_registry* registry);

 protected:
  void find(const char* path, int level) override;
  bool findnext(int level) override;
  bool hidden() const override { return false; }
  bool subdir() const override;

 private:
  struct file_list_package_data {
    const void* folder = nullptr;  // the folder record (package_registry::file)
    uint32_t layer = 0;
    int step = -2;  // -2 just entered, -1 newer layers done, 0..n the next child
  };

  // Pushes a level for a folder record of a layer.
  void push_folder(int level, const char* path, const void* folder, uint32_t layer);

  const package_registry* registry_ = nullptr;
  file_list_package_data data_[max_levels];
};

// The walk over OS folders; searches "*.*" in each folder (by the POSIX rules only names with a dot match).
class file_list_iterator_os_impl : public file_list_iterator_base {
 public:
  using file_list_iterator_base::file_list_iterator_base;
  ~file_list_iterator_os_impl() override;

  // Pushes the first level over the listed folder (an OS path or a "@bundle/" path); false when it has no entry.
  bool init();

 protected:
  void find(const char* path, int level) override;
  bool findnext(int level) override;
  bool hidden() const override { return (current().attrib & file_attrib_hidden) != 0; }
  bool subdir() const override { return (current().attrib & file_attrib_folder) != 0; }

 private:
  struct file_list_os_data {
    intptr_t handle = -1;
    bool first = true;  // the entry of _findfirst has not been handed out yet
    uint64_t device = 0;  // the listed folder itself, so that a link back to a folder being listed is not entered
    uint64_t inode = 0;
  };

  file_list_os_data data_[max_levels];
};

// Lists `folder` into `out` (appending), then sorts `out` and removes entries with equal names (the first, with the
// lowest time, stays). Returns the new count.
uint32_t file_list(u_vector<file>& out, const char* folder, const char* masks, int files, int folders,
                   int strip_extension, int flat, file_filter filter = file_filter());
// The same as interned names, sorted by handle value without duplicate handles.
uint32_t file_list(u_vector_cap<str_shared, 131072>& out, const char* folder, const char* masks, int files,
                   int folders, int strip_extension, int flat, file_filter filter = file_filter());
// Every file of a registry's tree (null: the process's), recursively.
uint32_t file_list(u_vector<file>& out, const package_registry* registry);

str_shared file2str_shared(const file& f);

}  // namespace vfs

template <>
struct u_relocatable<vfs::file> : std::true_type {};
