// Writers of the configuration package form (config_package.h): the configuration package, the edition package and
// the revision tables, and the language table that the edition package carries. The content builder and the tests
// make these files with them.
//
// Threads: a writer belongs to one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "dErazud/config/config_package.h"

namespace config_package {

class package_writer {
 public:
  // A chunk for the file at a content path, under the CRC-32 of the lower-cased path (the configuration and edition
  // packages, and the revision tables, whose loaders lower-case their paths themselves).
  void add(const char* path, const void* data, uint32_t size);
  void add(const char* path, const std::vector<uint8_t>& data) { add(path, data.data(), uint32_t(data.size())); }
  // A chunk under an id of the caller's choosing.
  void add_id(uint32_t id, const void* data, uint32_t size);

  // The package body: the chunks one after another.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The edition form: a 4-byte header whose first byte is `key`, then the body with every byte XOR `key`.
  std::vector<uint8_t> edition_image(uint8_t key) const;

  // Write the file (OS path); false when it cannot be written whole.
  bool save(const char* os_path) const;
  bool save_edition(const char* os_path, uint8_t key) const;

 private:
  std::vector<uint8_t> bytes_;
};

// One record of the language table.
language_type_rec language_record(const char* name, uint32_t id, const char* locale, uint8_t props);

// The chunk "content\scripts\language_type.bin": a flat keyed archive with the array "language_type" of the records
// and the section "sku_type_modifier" holding "build_sku_name".
std::vector<uint8_t> write_language_table(const language_type_rec* languages, size_t count, const char* sku_name);

// Writes bytes to an OS file whole; false when it cannot.
bool save_file(const char* os_path, const void* data, size_t size);

}  // namespace config_package
