// The package registry: the tree of content files described by the package indexes, and how complete the content is.
//
// One registry exists per process. `registry()` creates it on its first call (the core does this at start-up on the
// main thread, before other threads use the file system) and `registry_destroy()` ends it at core shutdown;
// `registry_exists()` tells whether it is there. Lookups return the record of the copy that wins, or null.
#pragma once

#include <cstdint>

#include "uCore/strings/str_shared.h"

namespace vfs {

class package_registry {
 public:
  struct file;  // a record of the tree (folder or file)

  package_registry();
  ~package_registry();
  package_registry(const package_registry&) = delete;
  package_registry& operator=(const package_registry&) = delete;

  // The record of `path` (relative to the content root, backslash-separated), or null.
  const file* find(const char* path, bool nearest, uint32_t* layer_found = nullptr) const;

  // True when every content package is complete; false for an empty registry.
  bool content_downloaded() const;
  // State of the packages that hold a level / a language's sounds (4 complete, 255 none); `percent` 0 to 100.
  uint8_t level_state(uint8_t& percent, const str_shared& level) const;
  uint8_t sound_state(uint8_t& percent, const str_shared& name) const;
};

package_registry* registry();
bool registry_exists();
void registry_destroy();

}  // namespace vfs
