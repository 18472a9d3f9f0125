// Stand-in registry with no packages: every lookup fails, nothing is downloaded, no level or sound has packages.
#include <atomic>
#include <mutex>

#include "uCore/vfs/package_registry.h"

namespace vfs {

namespace {

// The process-wide registry. Created and destroyed under g_registry_lock; read without it once published.
std::atomic<package_registry*> g_registry{nullptr};
std::mutex g_registry_lock;

}  // namespace

package_registry::package_registry() = default;
package_registry::~package_registry() = default;

const package_registry::file* package_registry::find(const char*, bool, uint32_t* layer_found) const {
  if (layer_found) *layer_found = 0;
  return nullptr;
}

bool package_registry::content_downloaded() const { return false; }

uint8_t package_registry::level_state(uint8_t& percent, const str_shared&) const {
  percent = 0;
  return 255;
}

uint8_t package_registry::sound_state(uint8_t& percent, const str_shared&) const {
  percent = 0;
  return 255;
}

package_registry* registry() {
  package_registry* current = g_registry.load(std::memory_order_acquire);
  if (current) return current;
  std::lock_guard<std::mutex> guard(g_registry_lock);
  current = g_registry.load(std::memory_order_relaxed);
  if (!current) {
    current = new package_registry();
    g_registry.store(current, std::memory_order_release);
  }
  return current;
}

bool registry_exists() { return g_registry.load(std::memory_order_acquire) != nullptr; }

void registry_destroy() {
  std::lock_guard<std::mutex> guard(g_registry_lock);
  delete g_registry.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace vfs
