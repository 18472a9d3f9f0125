// Loading the package indexes: the base layer, the patch layers and their links, and the process's registry.
#include "uCore/vfs/package_registry.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "uCore/core/u_core.h"
#include "uCore/log/log.h"
#include "uCore/memory/u_memory.h"
#include "uCore/strings/str_container.h"
#include "uCore/vfs/ropen.h"

namespace vfs {

namespace {

// The process-wide registry. Created and destroyed under g_registry_lock; read without it once published.
std::atomic<package_registry*> g_registry{nullptr};
std::mutex g_registry_lock;  // guards creation and destruction of g_registry

constexpr const char base_index_name[] = "content";
constexpr const char index_suffix[] = ".vfx";
constexpr const char always_group_2[] = "patch_00.vfs0";

// The index name of a patch layer (1 to 7) under the root.
void patch_index_name(path_string& out, const char* root, uint32_t layer) {
  if (layer == 1)
    out.printf("%s%s%s%d", root, "patch", index_suffix, 0);
  else if (layer == 3)
    out.printf("%s%s%02d_%s%s", root, "patch_", 1, "shared", index_suffix);
  else
    out.printf("%s%s_%02d%s", root, "patch", layer == 2 ? 0 : int(layer) - 3, index_suffix);
}

// A bounded cursor over an index image: every read checks the bytes left first.
class index_cursor {
 public:
  index_cursor(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  uint64_t left() const { return size_ - position_; }
  bool u8(uint8_t& v) { return take(&v, 1); }
  bool u16(uint16_t& v) { return take(&v, 2); }
  bool u32(uint32_t& v) { return take(&v, 4); }
  bool bytes(uint32_t n, const uint8_t*& out) {
    if (left() < n) return false;
    out = data_ + position_;
    position_ += n;
    return true;
  }
  // A zero-terminated text whose terminator lies inside the image.
  bool stringz(const char*& out) {
    const void* zero = std::memchr(data_ + position_, 0, size_ - position_);
    if (!zero) return false;
    out = reinterpret_cast<const char*>(data_ + position_);
    position_ = uint32_t(static_cast<const uint8_t*>(zero) - data_) + 1;
    return true;
  }

 private:
  bool take(void* out, uint32_t n) {
    if (left() < n) return false;
    std::memcpy(out, data_ + position_, n);  // little-endian host
    position_ += n;
    return true;
  }

  const uint8_t* data_;
  uint32_t size_;
  uint32_t position_ = 0;
};

// A record's package index made absolute: relative ones count from the packages present before the layer's own.
// An index past the table stays past it (such files do not open).
uint16_t absolute_package(uint32_t index, uint16_t flags, uint32_t package_offset) {
  if (!(flags & package_registry::flag_absolute)) index += package_offset;
  return uint16_t(std::min<uint32_t>(index, 0xFFFF));
}

// The descrambled name of a record: length L (terminator included) bytes XOR the key, the last one the terminator.
// The text ends at its first zero byte.
void descramble(const uint8_t* bytes, uint8_t length, uint8_t key, char (&out)[256]) {
  uint32_t n = length ? length - 1u : 0u;
  for (uint32_t i = 0; i < n; ++i) out[i] = char(bytes[i] ^ key);
  out[n] = 0;
}

// A data-file name is joined to the content (or add-on) folder: it must be relative and never climb out of it.
bool stays_in_root(const char* name) {
  if (name[0] == '/' || name[0] == '\\') return false;
  for (const char* part = name;;) {
    const char* end = part;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
    if (!*end) return true;
    part = end + 1;
  }
}

}  // namespace

// An index image checked and split into its parts; the texts point into the image.
struct package_registry::parsed_index {
  struct entry_rec {
    const char* name;
    uint32_t level_count;
    const char* levels;  // the first of level_count zero-terminated texts
    uint32_t group;
  };
  struct record_rec {
    uint16_t flags;
    uint16_t field16;  // files: package index; folders: child count
    uint32_t field32;  // files: offset; folders: first child
    uint32_t unpacked;
    uint32_t stored;
    const uint8_t* name;
    uint8_t length;
    uint8_t key;
  };
  struct copy_rec {
    uint16_t flags;
    uint16_t package;
    uint32_t offset;
    uint32_t unpacked;
    uint32_t stored;
    uint32_t target;
  };

  uint32_t version = 0;
  uint32_t stamp = 0;
  const char* content_version = nullptr;
  const uint8_t* identifier = nullptr;
  u_vector32<entry_rec> packages;
  u_vector32<record_rec> records;
  u_vector32<copy_rec> copies;

  // Checks and splits the image; null when sound, else what is wrong. `with_copies`: the copy records are read;
  // `packages_before`: packages already in the registry (absolute package indices count from 0 over all of them).
  const char* parse(const uint8_t* data, uint32_t size, bool with_copies, uint32_t packages_before);
  // Null when the records form one tree under record 0, else what is wrong.
  const char* check_tree() const;
};

const char* package_registry::parsed_index::check_tree() const {
  // Records are in tree order: a folder's children come after it. With that, one parent per record rules out a
  // folder listing itself or an ancestor, which would make every walk of the tree endless.
  u_vector32<uint8_t> parented;
  if (!parented.resize(records.size())) return "out of memory";
  for (uint32_t i = 0; i < records.size(); ++i) {
    const record_rec& r = records[i];
    if (!(r.flags & flag_folder) || r.field16 == 0) continue;
    if (r.field32 <= i) return "a folder lists itself or a record before it";
    for (uint32_t c = r.field32; c < r.field32 + r.field16; ++c)
      if (parented[c]++) return "a record is listed by two folders";
  }
  for (uint32_t i = 1; i < records.size(); ++i)
    if (!parented[i]) return "a record is listed by no folder";
  return nullptr;
}

const char* package_registry::parsed_index::parse(const uint8_t* data, uint32_t size, bool with_copies,
                                                  uint32_t packages_before) {
  index_cursor in(data, size);
  if (!in.u32(version) || !in.u32(stamp)) return "shorter than its header";
  if (!package_version_ok(version)) return "unknown version";
  if (version >= 2 && !in.stringz(content_version)) return "content version without terminator";
  uint32_t package_count = 0, record_count = 0, copy_count = 0;
  if (!in.bytes(16, identifier) || !in.u32(package_count) || !in.u32(record_count) || !in.u32(copy_count))
    return "shorter than its header";
  // The smallest package entry takes 9 bytes, a record 10, a copy record 20.
  const uint64_t least = uint64_t(package_count) * 9 + uint64_t(record_count) * 10 +
                         (with_copies ? uint64_t(copy_count) * 20 : 0);
  if (least > in.left()) return "counts larger than the file";
  if (!packages.reserve(package_count) || !records.reserve(record_count) ||
      (with_copies && !copies.reserve(copy_count)))
    return "out of memory";

  for (uint32_t i = 0; i < package_count; ++i) {
    entry_rec e{};
    if (!in.stringz(e.name) || !in.u32(e.level_count)) return "package entry past the end";
    if (!stays_in_root(e.name)) return "package name leaves the content folder";
    if (e.level_count > in.left()) return "level count larger than the file";
    e.levels = nullptr;
    for (uint32_t l = 0; l < e.level_count; ++l) {
      const char* level = nullptr;
      if (!in.stringz(level)) return "level name past the end";
      if (l == 0) e.levels = level;
    }
    if (!in.u32(e.group)) return "package entry past the end";
    packages.push_back(e);
  }

  uint64_t children = 0;
  for (uint32_t i = 0; i < record_count; ++i) {
    record_rec r{};
    if (!in.u16(r.flags) || !in.u16(r.field16) || !in.u32(r.field32)) return "record past the end";
    const bool folder = (r.flags & flag_folder) != 0;
    if (!folder && (!in.u32(r.unpacked) || !in.u32(r.stored))) return "record past the end";
    if (!in.u8(r.length) || !in.u8(r.key) || !in.bytes(r.length, r.name)) return "name past the end";
    if (folder) {
      if (r.field16 && uint64_t(r.field32) + r.field16 > record_count) return "child records out of range";
      children += r.field16;
    } else if (r.flags & flag_absolute) {
      if (uint64_t(r.field16) >= uint64_t(packages_before) + package_count) return "package index out of range";
    } else if (r.field16 >= package_count) {
      return "package index out of range";
    }
    if (i == 0 && !folder) return "root is not a folder";
    records.push_back(r);
  }
  // In a tree every record but the root has one parent.
  if (record_count && children > record_count - 1u) return "child records out of range";
  if (const char* fault = check_tree()) return fault;

  if (with_copies) {
    for (uint32_t i = 0; i < copy_count; ++i) {
      copy_rec c{};
      if (!in.u16(c.flags) || !in.u16(c.package) || !in.u32(c.offset) || !in.u32(c.unpacked) || !in.u32(c.stored) ||
          !in.u32(c.target))
        return "copy record past the end";
      if (c.target >= record_count || (records[c.target].flags & flag_folder)) return "copy target out of range";
      if (c.package >= package_count) return "package index out of range";
      copies.push_back(c);
    }
  }
  return nullptr;
}

// ---- construction ----

package_registry::package_registry() {
  package_registry* expected = nullptr;
  g_registry.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
  load_tree(_path_content_root);
  str_container::load_stable(false);
  init_states();
}

package_registry::package_registry(const char* root, const char* index_path, int open_type) {
  if (open_type == 0)
    load_tree(root);
  else if (open_type == 1)
    load_patch_file(index_path);
}

package_registry::~package_registry() {
  package_registry* self = this;
  g_registry.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  clear();
}

void* package_registry::operator new(size_t size) noexcept {
  return memory()->main_realloc(nullptr, size, 16, "package_registry", false);
}
void package_registry::operator delete(void* pointer) noexcept {
  memory()->main_realloc(pointer, 0, 16, "package_registry", false);
}
void* package_registry::package::operator new(size_t size) noexcept {
  return memory()->main_realloc(nullptr, size, 16, "package", false);
}
void package_registry::package::operator delete(void* pointer) noexcept {
  memory()->main_realloc(pointer, 0, 16, "package", false);
}

void package_registry::clear() {
  {
    std::lock_guard<threading::mutex> guard(vfs_lock());
    for (package* p : packages_) delete p;  // closes the data files
    packages_.clear();
  }
  for (uint32_t l = 0; l < layer_count; ++l) {
    layers_[l].clear();
    child_index_[l].clear();
    slots_[l].store(0, std::memory_order_relaxed);
  }
  copies_.clear();
  addon_lock_.lock();
  addons_.clear();
  addon_lock_.unlock();
}

void package_registry::load_tree(const char* root) {
  root_ = str_shared(root ? root : "");
  path_string path;
  path.printf("%s%s%s", root_.c_str(), base_index_name, index_suffix);
  if (!load_index(0, path.c_str(), 0)) return;
  for (uint32_t layer = 1; layer < layer_count; ++layer) {
    patch_index_name(path, root_.c_str(), layer);
    load_index(layer, path.c_str(), 0);
  }
  link_bases();
}

bool package_registry::load_patch_file(const char* index_path) {
  if (!index_path) return false;
  // The data files lie beside the index.
  const char* slash = std::strrchr(index_path, '/');
  const char* backslash = std::strrchr(index_path, '\\');
  const char* cut = slash > backslash ? slash : backslash;
  char root[sizeof(path_string)] = {};
  if (cut && size_t(cut - index_path + 1) < sizeof(root)) std::memcpy(root, index_path, size_t(cut - index_path + 1));
  root_ = str_shared(root);
  return load_index(0, index_path, 1);
}

void package_registry::init_states() {
  for (package* p : packages_) p->init_state(*this);
}

ireader_ptr package_registry::read_index(const char* path) { return ropen_os(path, 0, nullptr); }

bool package_registry::load_index(uint32_t layer, const char* path, int open_type) {
  ireader_ptr image = read_index(path);
  if (!image) return false;  // a missing index leaves the layer empty
  parsed_index parsed;
  const bool with_copies = layer == 0 && open_type == 0;
  const char* fault = parsed.parse(image->data(), image->length(), with_copies, uint32_t(packages_.size()));
  if (fault) {
    log_printf("vfs: package index '%s' rejected: %s", path, fault);
    return false;
  }
  commit_layer(layer, parsed, path, open_type);
  return true;
}

void package_registry::commit_layer(uint32_t layer, const parsed_index& parsed, const char* path, int open_type) {
  if (parsed.content_version) core.content_version = parsed.content_version;
  stamp_ = parsed.stamp;
  std::memcpy(identifier_, parsed.identifier, sizeof(identifier_));

  // Packages: appended after those of older layers; entries past the table's capacity are dropped.
  const uint32_t package_offset = uint32_t(packages_.size());
  uint32_t dropped = 0;
  for (const parsed_index::entry_rec& e : parsed.packages) {
    if (packages_.full()) {
      ++dropped;
      continue;
    }
    package* p = new package();
    if (!p) {
      ++dropped;
      continue;
    }
    p->name = str_shared(e.name);
    p->group = std::strcmp(e.name, always_group_2) == 0 ? 2u : e.group;
    const char* level = e.levels;
    for (uint32_t l = 0; l < e.level_count; ++l) {
      p->levels.push_back(str_shared(level));
      level += std::strlen(level) + 1;
    }
    str_shared folder;
    const bool addon = p->group != group_never && p->group >= group_addon &&
                       is_dlc_mounted(folder, uint8_t(p->group - group_addon));
    prepare_package(*p, addon ? folder.c_str() : root_.c_str());
    packages_.push_back(p);
  }
  if (dropped) log_printf("vfs: package index '%s': %u package entries beyond %zu dropped", path, dropped, max_packages);

  u_vector32<file>& table = layers_[layer];
  table.clear();
  if (!table.resize(parsed.records.size())) {
    log_printf("vfs: package index '%s' rejected: out of memory", path);
    return;
  }
  if (layer > 0 && open_type == 0) {
    link_patch_layer(layer, parsed, path, package_offset);
  } else {
    char name[256];
    for (uint32_t i = 0; i < parsed.records.size(); ++i) {
      const parsed_index::record_rec& r = parsed.records[i];
      file& f = table[i];
      descramble(r.name, r.length, r.key, name);
      f.name = str_shared(name);
      f.flags = r.flags;
      if (open_type == 1) f.flags = uint16_t(f.flags & ~flag_new);
      if (f.is_folder()) {
        f.child_count = r.field16;
        f.first_child = r.field16 ? r.field32 : 0;
      } else {
        f.package = absolute_package(r.field16, r.flags, package_offset);
        f.offset = r.field32;
        f.unpacked_size = r.unpacked;
        f.stored_size = r.stored;
      }
    }
    // Copies take the name of the file they copy and join the head of its chain.
    for (const parsed_index::copy_rec& c : parsed.copies) {
      file copy;
      file& original = table[c.target];
      copy.name = original.name;
      copy.flags = uint16_t(c.flags & ~flag_folder);
      copy.package = absolute_package(c.package, 0, package_offset);
      copy.offset = c.offset;
      copy.unpacked_size = c.unpacked;
      copy.stored_size = c.stored;
      copy.copy = original.copy;
      if (!copies_.push_back(std::move(copy))) break;
      original.copy = int32_t(copies_.size() - 1);
    }
  }
  build_child_index(layer);
}

void package_registry::link_patch_layer(uint32_t layer, const parsed_index& parsed, const char* path,
                                        uint32_t package_offset) {
  u_vector32<file>& table = layers_[layer];
  uint32_t skipped = 0;
  char name[256];
  for (uint32_t i = 0; i < parsed.records.size(); ++i) {
    const parsed_index::record_rec& r = parsed.records[i];
    file& f = table[i];
    f.flags = r.flags;
    descramble(r.name, r.length, r.key, name);
    if (f.is_folder()) {
      f.child_count = r.field16;
      f.first_child = r.field16 ? r.field32 : 0;
    } else {
      f.package = absolute_package(r.field16, r.flags, package_offset);
      f.offset = r.field32;
      f.unpacked_size = r.unpacked;
      f.stored_size = r.stored;
    }
    if (i > 0 && f.is_folder() && !(f.flags & flag_new)) {
      // A folder of an older layer, named by its full path: the newest copy of it links here.
      file& root = table[0];
      if (root.name.size() == 0 && std::strchr(name, '\\') && root.child_count > 0) --root.child_count;
      uint32_t found_layer = 0;
      const file* found = name[0] ? resolve(0, 0, name, layer - 1, &found_layer) : nullptr;
      if (found && found->is_folder()) {
        while (found->has_link()) {
          found_layer = found->link_layer;
          found = &layers_[found_layer][found->link_index];
        }
      }
      if (!found || !found->is_folder() || found_layer >= layer) {
        ++skipped;  // stays a folder without name or children: nothing finds it
        f.child_count = 0;
        f.first_child = 0;
        continue;
      }
      file& tail = layers_[found_layer][index_of(found_layer, found)];
      tail.link_layer = uint8_t(layer);
      tail.link_index = i;
      tail.flags = uint16_t(tail.flags & ~flag_new);
      f.name = tail.name;
    } else {
      f.name = str_shared(name);
      if (f.is_folder() && (f.flags & flag_new)) {
        f.link_layer = uint8_t(layer);
        f.link_index = i;
      }
    }
  }
  if (skipped)
    log_printf("vfs: package index '%s': %u linked folders not found in older layers were skipped", path, skipped);
}

void package_registry::link_bases() {
  file* previous = nullptr;
  for (uint32_t layer = 0; layer < layer_count; ++layer) {
    if (layers_[layer].size() == 0) break;
    file& root = layers_[layer][0];
    if (root.name.size() != 0 || root.name.is_null()) continue;
    if (previous) {
      previous->link_layer = uint8_t(layer);
      previous->link_index = 0;
      previous->flags = uint16_t(previous->flags & ~flag_new);
    }
    previous = &root;
  }
}

// ---- packages ----

void package_registry::prepare_package(package& p, const char* root) {
  path_string path;
  path.printf("%s%s", root ? root : "", p.name.c_str() ? p.name.c_str() : "");
  p.path = str_shared(path.c_str());
  p.progress.store(0, std::memory_order_relaxed);
}

uint8_t package_registry::package::init_state(const package_registry& owner) {
  uint8_t state = 0;
  if (group == group_never) {
    state = 0;
  } else if (group >= group_addon) {
    str_shared folder;
    state = owner.is_dlc_mounted(folder, uint8_t(group - group_addon)) ? 4 : 0;
  } else {
    state = init_state_os(0);
  }
  if (state == 4) update_progress(100);
  return state;
}

uint8_t package_registry::package::init_state_os(uint32_t) {
  std::lock_guard<threading::mutex> guard(vfs_lock());
  if (!reader.is_open()) reader.open(path.c_str());
  return reader.is_open() ? 4 : 0;
}

uint8_t package_registry::package::update_progress(int p) {
  const uint8_t percent = uint8_t(p < 0 ? 0 : (p > 100 ? 100 : p));
  uint8_t current = progress.load(std::memory_order_relaxed);
  while ((current & 0x7F) < percent &&
         !progress.compare_exchange_weak(current, uint8_t((current & progress_busy) | percent),
                                         std::memory_order_relaxed)) {
  }
  return progress.load(std::memory_order_relaxed);
}

uint8_t package_registry::package::state() const {
  const uint8_t byte = progress_byte();
  if ((byte & 0x7F) == 100) return 4;
  return (byte & progress_busy) ? 2 : 1;
}

x_reader* package_registry::package::checked_handle() {
  if (!reader.is_open() && !reader.open(path.c_str())) {
    critical_io_error(path.c_str(), "", "", "", 0);
    return nullptr;
  }
  return &reader;
}

// ---- the process's registry ----

package_registry* registry() {
  package_registry* current = g_registry.load(std::memory_order_acquire);
  if (current) return current;
  std::lock_guard<std::mutex> guard(g_registry_lock);
  current = g_registry.load(std::memory_order_acquire);
  if (!current) {
    // The constructor publishes itself first, so that lookups made while it loads reach it.
    current = new package_registry();
    if (current) g_registry.store(current, std::memory_order_release);
  }
  return current;
}

bool registry_exists() { return g_registry.load(std::memory_order_acquire) != nullptr; }

void registry_destroy() {
  std::lock_guard<std::mutex> guard(g_registry_lock);
  delete g_registry.exchange(nullptr, std::memory_order_acq_rel);
}

threading::mutex& vfs_lock() {
  // Never destroyed: data files may still be read while static objects go away.
  alignas(threading::mutex) static unsigned char storage[sizeof(threading::mutex)];
  static threading::mutex* const lock = new (storage) threading::mutex("vfs");
  return *lock;
}

uint32_t check_package(const char* name, const void* data, uint32_t size) {
  if (!name) return 0;
  const char* dot = std::strrchr(name, '.');
  if (!dot || (!std::strstr(dot, index_suffix) && strncasecmp(dot, ".patc", 5) != 0)) return 0;
  ireader_ptr file;
  if (!data) {
    file = ropen_os(name, 0, nullptr);
    if (!file) return 0;
    data = file->data();
    size = file->length();
  }
  if (size < 8) return 0;
  uint32_t version = 0, stamp = 0;
  std::memcpy(&version, data, 4);
  std::memcpy(&stamp, static_cast<const uint8_t*>(data) + 4, 4);
  return package_version_ok(version) ? stamp : 0;
}

}  // namespace vfs
