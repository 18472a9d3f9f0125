// Writers of content packages: data files and package indexes (base and patch layers), the forms package_registry.h
// reads. The content builder and the tests build packages with them.
//
// `package_data_writer` appends files to one data file in memory, as they are or as an LZ4 stream whose packets each
// unpack to `block_size` bytes (the last one to the rest), and tells where each file went.
//
// `package_index_writer` collects a tree of files by content path and writes it in tree order. A base index lists
// every folder below its parent and may carry copies (further places where a file's bytes lie). A patch index lists
// only what its layer adds: a folder that exists in older layers (declared with `add_older_folder(s)`) is written as a
// link record named by its full path, after the root's own children; a folder new in the layer has flag 0x04. `build`
// turns the tree into `records`, `copies` and the header fields, which a test may alter before `image` writes them.
//
// Threads: a writer belongs to one thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "uCore/vfs/package_registry.h"

namespace vfs {

// Where a file's bytes lie in a data file.
struct package_placement_rec {
  uint32_t offset = 0;
  uint32_t unpacked_size = 0;
  uint32_t stored_size = 0;  // equal to the unpacked size when stored as is
};

class package_data_writer {
 public:
  // Appends the bytes as they are.
  package_placement_rec add_stored(const void* data, uint32_t size);
  // Appends the bytes as an LZ4 stream; a stream exactly as long as the bytes would read as stored, so those bytes
  // are stored as they are instead. Empty data is stored (size 0).
  package_placement_rec add_lz4(const void* data, uint32_t size);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint32_t size() const { return uint32_t(bytes_.size()); }
  // Writes the data file (OS path); false when it cannot be written whole.
  bool save(const char* os_path) const;

 private:
  std::vector<uint8_t> bytes_;
};

// Writes `bytes` as the LZ4 stream of package data (packets of block_size unpacked bytes) and returns it; empty for
// empty input or when liblz4 fails.
std::vector<uint8_t> package_lz4_stream(const void* data, uint32_t size);

class package_index_writer {
 public:
  enum class kind { base, patch };

  struct package_rec {
    std::string name;  // data-file name, relative to the content root
    std::vector<std::string> levels;
    uint32_t group = 0;
  };
  // One record as written: folders use field16 as child count and field32 as first child; files as package index
  // and offset.
  struct record_rec {
    uint16_t flags = 0;
    uint16_t field16 = 0;
    uint32_t field32 = 0;
    uint32_t unpacked = 0;
    uint32_t stored = 0;
    std::string name;
    uint8_t key = 0;
  };
  struct copy_rec {
    uint16_t flags = 0;
    uint16_t package = 0;
    uint32_t offset = 0;
    uint32_t unpacked = 0;
    uint32_t stored = 0;
    uint32_t target = 0;  // record index of the file copied
  };

  explicit package_index_writer(kind k = kind::base, uint32_t version = package_version_max);

  // A data file of this index; returns its index among the index's packages.
  uint16_t add_package(const char* data_file, std::vector<std::string> levels = {}, uint32_t group = 0);
  // A file at a content path (folders along the path are added). `package` counts among this index's packages, or
  // among all packages of the registry with `package_registry::flag_absolute` in `flags`. False for a bad path
  // (empty component, a component of more than 254 bytes, a path through a file) or a path added twice.
  bool add_file(const char* path, uint16_t package, const package_placement_rec& where, uint16_t flags = 0);
  bool add_folder(const char* path);
  // A further place of a file already added (base indexes).
  bool add_copy(const char* path, uint16_t package, const package_placement_rec& where);
  // Patch layers: folders that exist in older layers.
  void add_older_folder(const char* path);
  void add_older_folders(const package_index_writer& older);

  // Fills `records` and `copies` from the tree; false when a linked folder's path is too long for a name.
  bool build();
  // The index file of the header fields, `packages`, `records` and `copies` as they are now (building first when
  // nothing is built yet).
  std::vector<uint8_t> image();
  bool save(const char* os_path);
  // Offset of the package count in the image (the counts of packages, records and copies follow in that order).
  size_t counts_offset() const;

  kind layer_kind;
  uint32_t version;
  uint32_t stamp = 0;
  std::string content_version;
  uint8_t identifier[16] = {};
  std::vector<package_rec> packages;
  std::vector<record_rec> records;
  std::vector<copy_rec> copies;

 private:
  struct node_rec {
    std::string name;  // one component
    std::string path;  // full path
    bool folder = true;
    bool explicit_folder = false;
    uint16_t package = 0;
    uint16_t flags = 0;
    package_placement_rec where;
    std::vector<uint32_t> children;  // node indices, in order of addition
    std::vector<copy_rec> copies;    // target is filled by build
  };

  // The node of a path (made when `make`), or -1.
  int64_t node_of(const char* path, bool make, bool last_is_file);
  bool is_linked(const node_rec& n) const { return layer_kind == kind::patch && older_.count(n.path) != 0; }
  bool has_own_content(const node_rec& n) const;

  std::vector<node_rec> nodes_;
  std::set<std::string> older_;
  bool built_ = false;
};

}  // namespace vfs
