// The package registry: the tree of content files that the package indexes describe, where each file's bytes lie,
// and how complete the content is.
//
// Shipped content is a base index ("content.vfx" under the content root) and up to seven patch indexes, each a layer
// of the same tree; the bytes of the files lie in data files that the indexes name (packages). A file in a newer
// layer hides the same file in older ones: a folder of an older layer links to its copy in the next newer layer that
// has one, and a lookup asks the newest linked copy first. A `revision_data` descriptor can cap the newest layer a
// lookup may use. Base files may also have copies, further places in the data files where the same bytes lie; a
// lookup with `nearest` picks the copy closest to where the layer's last read ended, so that reads stay sequential.
//
// Index files (little-endian, no padding): u32 version (1 to 3), u32 stamp, a zero-terminated content version (version
// 2 and up), 16 identifier bytes, u32 package count, u32 record count, u32 copy count; then the package entries
// {stringz data-file name, u32 n, n stringz level names, u32 group}, the records in tree order (record 0 is the root;
// a folder's children are consecutive), and, in the base index only, the copy records. A record is u16 flags, u16
// package index (folders: child count), u32 offset (folders: first child), u32 unpacked size and u32 stored size
// (files only), u8 name length with terminator, u8 key, the name's bytes each XOR the key. A patch layer names a
// folder of an older layer by its full path (flags 0x08 without 0x04) and lists such folders at the end of its
// root's children; a folder new in the layer has 0x04. The writers beside the reader are in package_writer.h.
//
// Damaged or hostile indexes are rejected whole (the base index, or the one patch layer) with one log line naming the
// file; linked folders that name nothing in the older layers are skipped. Nothing is read outside the index image.
//
// A lookup walks the path component by component; each layer keeps an index from (folder, name) to child, filled at
// load, so a component costs one hash probe and nothing is interned while looking up.
//
// Ownership and threads: one registry exists per process; `registry()` creates and loads it on its first call (the
// core does so at start-up, before other threads use the file system) and `registry_destroy()` ends it at shutdown.
// Other registries (tools, tests) are plain objects. After loading the tables do not change: lookups read them from any
// thread without a lock. The nearest-read slots and the package progress bytes are relaxed atomics (hints and
// reports). Seeking and reading data files happens under `vfs_lock()` (opening is ropen.h); the add-on table has its
// own spin lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/containers/u_svector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"
#include "uCore/vfs/os_file.h"
#include "uCore/vfs/reader.h"

namespace vfs {

inline constexpr uint32_t package_version_max = 3;
inline bool package_version_ok(uint32_t version) { return version >= 1 && version <= package_version_max; }

// Which patch layers a lookup may use. Kind 0: all (layer limit 8). Kind 1: the revision is one of the core's two
// level revision numbers (the second when `flag` is 1), then as kind 2. Kind 2: revisions -1, 0, 1, 2, 3 give the
// layer limits 2, 4, 5, 6, 7; any other revision leaves the limit as it is.
struct revision_data {
  uint32_t layer_limit = 8;
  int16_t revision = 1000;
  uint8_t kind = 0;
  uint8_t flag = 0;

  // A kind-2 descriptor of a revision, resolved.
  static revision_data of_revision(int16_t revision);
  // Resolves the descriptor in place (kind 1 becomes kind 2 with its revision taken from the core).
  void init_layers();
  // The newest layer this (resolved) descriptor lets a lookup use.
  uint32_t limit() const { return kind == 2 ? layer_limit : 8; }
};

class package_registry {
 public:
  static constexpr uint32_t layer_count = 8;     // base (0) and patch layers 1 to 7
  static constexpr size_t max_packages = 127;    // further package entries are dropped
  static constexpr uint32_t group_addon = 53;    // groups from here on are add-on number + 53
  static constexpr uint32_t group_never = 0xFFFFFFFFu;
  static constexpr uint16_t flag_new = 0x04;      // folder: new in its layer, links to nothing older
  static constexpr uint16_t flag_folder = 0x08;
  static constexpr uint16_t flag_absolute = 0x10;  // file: the package index is absolute
  static constexpr uint8_t progress_busy = 0x80;   // progress byte: in-progress mark above the percent

  // A record of the tree (folder or file), or a copy of a base file.
  struct file {
    str_shared name;      // one path component (copies: the name of the file they copy)
    uint16_t flags = 0;
    uint16_t package = 0;  // files: absolute package index; folders: 0
    // Files.
    uint32_t offset = 0;  // in the data file
    uint32_t unpacked_size = 0;
    uint32_t stored_size = 0;  // equal to the unpacked size, or 0, for bytes stored as they are
    int32_t copy = -1;         // next copy in the copy table (newest first), -1 for none
    // Folders.
    uint32_t child_count = 0;
    uint32_t first_child = 0;  // index in the same layer
    uint32_t link_index = 0;   // the same folder in a newer layer: its index there ...
    uint8_t link_layer = 0;    // ... and that layer (0: none)

    bool is_folder() const { return (flags & flag_folder) != 0; }
    // True when the bytes in the data file are the file's bytes (no LZ4 stream).
    bool is_stored() const { return stored_size == 0 || stored_size == unpacked_size; }
    // Bytes the file takes in its data file.
    uint32_t stored_bytes() const { return stored_size ? stored_size : unpacked_size; }
    bool has_link() const { return link_layer != 0 && (flags & flag_new) == 0; }
  };

  // One data file.
  class package {
   public:
    package() = default;
    package(const package&) = delete;
    package& operator=(const package&) = delete;

    // Opens the data file when needed and sets the state: group -1 gives 0; an add-on group gives 4 when the
    // add-on is mounted, else 0; any other gives 4 when the data file opens, else 0. State 4 makes the percent 100.
    uint8_t init_state(const package_registry& owner);
    // Opens the data file if it is closed: 4 when open, else 0.
    uint8_t init_state_os(uint32_t);
    // Raises the percent to p (0..100), keeping the in-progress mark; never lowers it. Returns the byte.
    uint8_t update_progress(int p);
    uint8_t progress_byte() const { return progress.load(std::memory_order_relaxed); }
    uint8_t percent() const { return progress_byte() & 0x7F; }
    // The state of the completeness reports: 4 complete, 2 in progress, 1 otherwise.
    uint8_t state() const;
    // The open data file; opened on demand, a failure is reported through critical_io_error. Call under vfs_lock().
    x_reader* checked_handle();

    str_shared name;  // data-file name as in the index
    str_shared path;  // content root + name
    u_vector16<str_shared> levels;
    uint32_t group = 0;
    x_reader reader;                   // guarded by vfs_lock()
    std::atomic<uint8_t> progress{0};  // percent (bits 0-6) and in-progress mark; relaxed, a report only

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;
  };

  // A mounted add-on and the folder that holds its content.
  struct addon_rec {
    uint8_t addon = 0;
    str_shared folder;
  };

  // Loads the content root's base index and patches, opens every data file and becomes the process's registry.
  package_registry();
  // Open type 0: root + "content.vfx" with its patches, no data file opened; 1: only `index_path`, as one layer with
  // no links; other types: empty.
  package_registry(const char* root, const char* index_path, int open_type);
  ~package_registry();
  package_registry(const package_registry&) = delete;
  package_registry& operator=(const package_registry&) = delete;

  // Loads root + "content.vfx" and the patch layers into an empty registry.
  void load_tree(const char* root);
  // Loads one index as the only layer (no links, flag 0x04 cleared). False when it is missing or damaged.
  bool load_patch_file(const char* index_path);
  // Runs init_state on every package.
  void init_states();

  // Resolution of a content path (backslash-separated, exact bytes): the winning file or folder record, or null.
  // `layer_found` receives the layer it came from; with `nearest` a base file may be replaced by its nearest copy.
  const file* find(const char* path, bool nearest, uint32_t* layer_found = nullptr) const;
  const file* find(const str_shared& path, bool nearest) const;
  const file* find_revision(const char* path, bool nearest, uint32_t* layer_found, const revision_data& rev) const;
  const file* find_revision(const str_shared& path, bool nearest, const revision_data& rev) const;
  // The same below a folder record of the given layer.
  const file* find(uint32_t layer, const file* folder, const char* path, bool nearest, uint32_t* layer_found) const;
  const file* find_revision(uint32_t layer, const file* folder, const char* path, bool nearest,
                            uint32_t* layer_found, const revision_data& rev) const;
  // Among a file of the layer and its copies, the one closest to where the layer's last read ended (with `nearest`;
  // else the file); the layer's slot then moves past it.
  const file* find_nearest(uint32_t layer, const file* f, bool nearest) const;
  const file* find_nearest_revision(uint32_t layer, const file* f, bool nearest, const revision_data& rev) const;
  // The newest linked copy of a folder (the folder itself without links); `layer` in/out: the folder's layer.
  const file* find_tail(const file* folder, uint32_t* layer = nullptr) const;
  const file* find_tail_revision(const file* folder, const revision_data& rev, uint32_t* layer = nullptr) const;

  // Opens a file of this registry with the default descriptor (ropen.h).
  ireader_ptr ropen(const char* path);

  // ---- the tables (read-only after loading) ----
  uint32_t layer_size(uint32_t layer) const { return layer < layer_count ? layers_[layer].size() : 0; }
  // Record `index` of a layer, or null.
  const file* record(uint32_t layer, uint32_t index) const {
    return layer < layer_count && index < layers_[layer].size() ? &layers_[layer][index] : nullptr;
  }
  const file* root(uint32_t layer = 0) const { return record(layer, 0); }
  // The folder a folder links to (null without a link).
  const file* linked(const file* folder, uint32_t* layer = nullptr) const;
  uint32_t copy_count() const { return copies_.size(); }
  const file* copy_record(int32_t index) const {
    return index >= 0 && uint32_t(index) < copies_.size() ? &copies_[uint32_t(index)] : nullptr;
  }
  size_t package_count() const { return packages_.size(); }
  package* package_at(size_t index) const { return index < packages_.size() ? packages_[index] : nullptr; }
  // The header fields of the newest index loaded.
  uint32_t stamp() const { return stamp_; }
  const uint8_t* identifier() const { return identifier_; }

  // ---- completeness ----
  // True when every non-sound package of a content group is complete and the average percent is 100 (sound and
  // add-on packages count 100). An empty registry gives false.
  bool content_downloaded() const;
  // The lowest state and the average percent of the packages that hold a level / a language's sounds / the listed
  // packages; none gives state 255 and percent 0.
  uint8_t level_state(uint8_t& percent, const str_shared& level) const;
  uint8_t sound_state(uint8_t& percent, const str_shared& name) const;
  uint8_t packages_state(uint8_t& percent, const uint32_t* indices, size_t count) const;
  // Re-runs init_state for the unfinished sound packages of a language; the folder plays no part.
  void push_sound(const str_shared& name, const str_shared& folder);
  // Marks every package of the group complete.
  void update_installed(uint32_t group);
  // True (and the add-on's content folder) when the add-on is mounted.
  bool is_dlc_mounted(str_shared& folder, uint8_t addon) const;

  // Hooks without work on this platform.
  void create_os() {}
  void destroy_os() {}
  void push_sound_os(const str_shared&) {}
  void reopen_packages() {}
  // Sets a package's path to root + name and its progress to 0.
  static void prepare_package(package& p, const char* root);

  // The registry and its packages live on the engine heap (null when it is exhausted).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;

 private:
  // One entry of a layer's child index; short names are kept in the entry so that a lookup touches one line.
  struct child_slot_rec {
    static constexpr uint32_t inline_size = 16;
    uint32_t folder;  // index of the parent folder in the layer
    uint32_t hash;    // of the child's name
    uint32_t child;   // index of the child; empty slot when ~0u
    uint16_t length;  // of the name
    uint16_t is_folder;
    union {
      char inline_text[inline_size];  // names of up to inline_size bytes
      const char* text;               // longer ones: the record's interned text
    };
    const char* name() const { return length <= inline_size ? inline_text : text; }
  };
  struct parsed_index;

  void clear();
  // Reads an index file whole; null when it cannot be opened.
  static ireader_ptr read_index(const char* path);
  bool load_index(uint32_t layer, const char* path, int open_type);
  void commit_layer(uint32_t layer, const parsed_index& parsed, const char* path, int open_type);
  void link_patch_layer(uint32_t layer, const parsed_index& parsed, const char* path, uint32_t package_offset);
  void link_bases();
  void build_child_index(uint32_t layer);
  const child_slot_rec* find_child(uint32_t layer, uint32_t folder, const char* name, uint32_t length) const;
  // Resolution below folder `folder` of `layer`, following links to layers up to `limit`.
  const file* resolve(uint32_t layer, uint32_t folder, const char* path, uint32_t limit, uint32_t* layer_found) const;
  const file* find_limited(uint32_t layer, const file* folder, const char* path, bool nearest, uint32_t* layer_found,
                           uint32_t limit) const;
  uint8_t report(uint8_t& percent, bool (*holds)(const package&, const void*), const void* what) const;
  uint32_t index_of(uint32_t layer, const file* record) const;

  u_vector32<file> layers_[layer_count];
  u_vector32<file> copies_;
  u_vector32<child_slot_rec> child_index_[layer_count];  // per layer, (folder, name) -> child; power-of-two size
  u_svector<package*, max_packages> packages_;
  // Nearest-read slots, one per layer: package index (high half) and the offset past the last read (low half).
  // Relaxed: the value is only a hint for choosing a copy.
  mutable std::atomic<uint64_t> slots_[layer_count] = {};
  u_vector16<addon_rec> addons_;           // guarded by addon_lock_
  mutable threading::spin_lock addon_lock_;  // guards addons_
  str_shared root_;                          // the content root the indexes were read from
  uint32_t stamp_ = 0;
  uint8_t identifier_[16] = {};
};

// The process's registry, created and loaded on the first call.
package_registry* registry();
bool registry_exists();
void registry_destroy();

// The recursive mutex "vfs": serialises seeking and reading of data files.
threading::mutex& vfs_lock();

// Whether a name (and its first bytes, or the file when `data` is null) looks like a package index: the text from
// the name's last '.' contains ".vfx" or begins with ".patc" (any case). The index stamp when the version is 1 to 3,
// else 0.
uint32_t check_package(const char* name, const void* data, uint32_t size);

}  // namespace vfs
