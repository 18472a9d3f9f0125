#include "uCore/vfs/file_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "uCore/log/log.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/vfs/os_file.h"
#include "uCore/vfs/package_registry.h"

namespace vfs {

namespace {

using record = package_registry::file;

// path + lower-cased name (+ a backslash for a folder).
bool relative_name(u_string& out, const char* path, const char* name, bool folder) {
  u_string lowered(name ? name : "");
  sz_lower_ascii(lowered.data(), lowered.c_str(), lowered.size());
  return out.assign(path ? path : "") && out.append(lowered) && (!folder || out.append("\\", 1));
}

// Sorts by name then time and keeps the first of each run of equal names.
uint32_t sort_unique(u_vector<file>& out) {
  file* first = out.data();
  std::sort(first, first + out.size());
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (kept && out[kept - 1].name == out[i].name) continue;
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  while (out.size() > kept) out.pop_back();
  return uint32_t(out.size());
}

// Runs the walk into `out`; a list that cannot take more entries is cut there, with one log line.
void collect(file_list_iterator_base& it, u_vector<file>& out, const char* folder) {
  iterator_file entry;
  while (it.next(entry)) {
    file f;
    f.name.assign(entry.name.c_str(), entry.name.size());
    f.time = int64_t(entry.time);
    f.size = int64_t(entry.size);
    f.attrib = entry.attrib;
    if (!out.push_back(std::move(f))) {
      char line[400];
      std::snprintf(line, sizeof(line), "! vfs: file list of '%s' cut at %u entries", folder ? folder : "",
                    unsigned(out.size()));
      add_one(line);
      return;
    }
  }
}

}  // namespace

bool operator<(const file& a, const file& b) {
  const int c = std::strcmp(a.name.c_str(), b.name.c_str());
  return c != 0 ? c < 0 : a.time < b.time;
}

// ---- the walk ----

file_list_iterator_base::file_list_iterator_base(const char* folder, const char* masks, int files, int folders,
                                                 int strip_extension, int flat, file_filter filter)
    : folder_(folder ? folder : ""),
      filter_(filter),
      files_(files != 0),
      folders_(folders != 0),
      strip_extension_(strip_extension != 0),
      flat_(flat != 0) {
  for (const char* p = masks; p && *p;) {
    const char* comma = std::strchr(p, ',');
    const size_t n = comma ? size_t(comma - p) : std::strlen(p);
    if (n) masks_.push_back(u_string(p, n));
    p = comma ? comma + 1 : p + n;
  }
}

file_list_iterator_base::~file_list_iterator_base() = default;

void file_list_iterator_base::push_level(int level, const char* path) {
  paths_[level].assign(path ? path : "");
  entries_[level] = iterator_file();
  depth_ = level + 1;
}

bool file_list_iterator_base::check_found(const char* folder, iterator_file& entry, bool is_file) {
  u_string name;
  if (!relative_name(name, folder, entry.name.c_str(), !is_file)) return false;
  if (is_file) {
    if (!files_) return false;
    if (flat_ && std::strchr(name.c_str(), '\\')) return false;
    if (!masks_.empty()) {
      bool any = false;
      for (const u_string& mask : masks_)
        if ((any = sz_wildcard_match(mask.c_str(), name.c_str()))) break;
      if (!any) return false;
    }
    if (strip_extension_) {
      const char* last = std::strrchr(name.c_str(), '\\');
      const char* dot = std::strchr(last ? last + 1 : name.c_str(), '.');
      if (dot) name.assign(name.c_str(), size_t(dot - name.c_str()));
    }
  } else if (!folders_) {
    return false;
  }
  entry.name = std::move(name);
  return !filter_ || filter_(entry) != 0;
}

int file_list_iterator_base::next(iterator_file& out) {
  while (depth_ > 0) {
    const int level = depth_ - 1;
    if (!findnext(level)) continue;
    if (hidden()) continue;
    iterator_file& entry = entries_[level];
    if (subdir()) {
      iterator_file reported = entry;
      const bool report = check_found(paths_[level].c_str(), reported, false);
      // Entering the folder pushes the level above this one; `entry` stays this level's.
      if (!flat_ && depth_ < max_levels) {
        u_string path;
        if (relative_name(path, paths_[level].c_str(), entry.name.c_str(), true)) find(path.c_str(), depth_);
      }
      if (report) {
        out = std::move(reported);
        return 1;
      }
    } else if (files_) {
      iterator_file reported = entry;
      if (check_found(paths_[level].c_str(), reported, true)) {
        out = std::move(reported);
        return 1;
      }
    }
  }
  return 0;
}

// ---- package tree ----

bool file_list_iterator_package_impl::init(const package_registry* registry) {
  registry_ = registry ? registry : vfs::registry();
  if (!registry_) return false;
  const record* start = nullptr;
  uint32_t layer = 0;
  u_string path(folder().c_str());
  while (path.size() && path.c_str()[path.size() - 1] == '\\') path.assign(path.c_str(), path.size() - 1);
  if (path.empty()) {
    start = registry_->root(0);
  } else {
    // The oldest copy of the folder: its links lead through every newer copy, so the listing covers all layers (a
    // plain lookup gives the newest copy, which links to nothing).
    for (uint32_t limit = 0; limit < package_registry::layer_count && !start; ++limit) {
      revision_data rev;
      rev.kind = 2;
      rev.layer_limit = limit;
      start = registry_->find_revision(path.c_str(), false, &layer, rev);
    }
  }
  if (!start || !start->is_folder()) return false;
  push_folder(0, "", start, layer);
  return true;
}

void file_list_iterator_package_impl::push_folder(int level, const char* path, const void* folder, uint32_t layer) {
  push_level(level, path);
  data_[level] = {folder, layer, -2};
}

void file_list_iterator_package_impl::find(const char* path, int level) {
  const file_list_package_data& parent = data_[level - 1];
  const auto* folder = static_cast<const record*>(parent.folder);
  const record* child = registry_->record(parent.layer, folder->first_child + uint32_t(parent.step - 1));
  if (child && child->is_folder()) push_folder(level, path, child, parent.layer);
}

bool file_list_iterator_package_impl::findnext(int level) {
  file_list_package_data& d = data_[level];
  const auto* folder = static_cast<const record*>(d.folder);
  if (d.step == -2) {
    d.step = -1;
    uint32_t layer = 0;
    const record* newer = folder->has_link() ? registry_->linked(folder, &layer) : nullptr;
    if (newer && newer->is_folder() && depth() < max_levels) {
      push_folder(depth(), level_path(level).c_str(), newer, layer);  // the newer copy lists first
      return false;
    }
  }
  if (d.step == -1) d.step = 0;
  if (uint32_t(d.step) < folder->child_count) {
    const record* child = registry_->record(d.layer, folder->first_child + uint32_t(d.step));
    ++d.step;
    if (!child) return false;  // a damaged range ends the folder at the next call
    iterator_file& entry = current();
    entry.name.assign(child->name.c_str() ? child->name.c_str() : "");
    entry.time = child->is_folder() ? 0 : child->package;
    entry.size = child->is_folder() ? child->child_count : child->unpacked_size;
    entry.attrib = child->is_folder() ? file_attrib_folder : 0;
    return true;
  }
  pop_level();
  return false;
}

bool file_list_iterator_package_impl::subdir() const { return current().is_folder(); }

// ---- OS folders ----

file_list_iterator_os_impl::~file_list_iterator_os_impl() {
  for (int level = 0; level < depth(); ++level)
    if (data_[level].handle >= 0) _findclose(data_[level].handle);
}

bool file_list_iterator_os_impl::init() {
  find("", 0);
  return depth() > 0;
}

void file_list_iterator_os_impl::find(const char* path, int level) {
  u_string pattern(folder().c_str());
  if (pattern.size() && pattern.c_str()[pattern.size() - 1] != '\\' && pattern.c_str()[pattern.size() - 1] != '/')
    pattern.append("/", 1);
  pattern.append(path);
  pattern.append("*.*");
  for (char* p = pattern.data(); *p; ++p)
    if (*p == '\\') *p = '/';
  // A folder reached again through a link (a folder linking to itself or an ancestor) is not listed again: the walk
  // would repeat to the deepest level.
  u_string here(pattern.c_str(), pattern.size() - 3);
  if (here.empty()) here.assign(".", 1);
  char os[4096];
  struct stat info {};
  if (!_get_fname_in_bundle(here.c_str(), os, sizeof(os)) || ::stat(os, &info) != 0) return;
  for (int l = 0; l < level; ++l)
    if (data_[l].device == uint64_t(info.st_dev) && data_[l].inode == uint64_t(info.st_ino)) return;
  _finddata_t found;
  const intptr_t handle = _findfirst(pattern.c_str(), &found);
  if (handle < 0) return;  // nothing to list there
  push_level(level, path);
  data_[level] = {handle, true, uint64_t(info.st_dev), uint64_t(info.st_ino)};
  iterator_file& entry = current();
  entry.name.assign(found.name);
  entry.time = uint64_t(found.time_write);
  entry.size = uint64_t(found.size);
  entry.attrib = found.attrib;
}

bool file_list_iterator_os_impl::findnext(int level) {
  file_list_os_data& d = data_[level];
  if (d.first) {
    d.first = false;
    return true;
  }
  _finddata_t found;
  if (_findnext(d.handle, &found) != 0) {
    _findclose(d.handle);
    d.handle = -1;
    pop_level();
    return false;
  }
  iterator_file& entry = current();
  entry.name.assign(found.name);
  entry.time = uint64_t(found.time_write);
  entry.size = uint64_t(found.size);
  entry.attrib = found.attrib;
  return true;
}

// ---- listings ----

uint32_t file_list(u_vector<file>& out, const char* folder, const char* masks, int files, int folders,
                   int strip_extension, int flat, file_filter filter) {
  file_list_iterator_package_impl it(folder, masks, files, folders, strip_extension, flat, filter);
  if (it.init(nullptr)) collect(it, out, folder);
  return sort_unique(out);
}

uint32_t file_list(u_vector_cap<str_shared, 131072>& out, const char* folder, const char* masks, int files,
                   int folders, int strip_extension, int flat, file_filter filter) {
  u_vector<file> list;
  file_list(list, folder, masks, files, folders, strip_extension, flat, filter);
  for (const file& f : list)
    if (!out.push_back(file2str_shared(f))) break;
  str_shared* first = out.data();
  std::sort(first, first + out.size());
  str_shared* last = std::unique(first, first + out.size());
  while (out.size() > size_t(last - first)) out.pop_back();
  return uint32_t(out.size());
}

uint32_t file_list(u_vector<file>& out, const package_registry* registry) {
  file_list_iterator_package_impl it("", "*", 1, 0, 0, 0, file_filter());
  if (it.init(registry)) collect(it, out, "");
  return sort_unique(out);
}

str_shared file2str_shared(const file& f) { return str_shared(f.name.c_str()); }

}  // namespace vfs
