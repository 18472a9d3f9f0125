// Lookups in the package registry: path resolution over the layers, nearest copies, and the completeness reports.
#include <cstring>
#include <mutex>

#include "uCore/core/u_core.h"
#include "uCore/vfs/package_registry.h"
#include "uCore/vfs/ropen.h"

namespace vfs {

namespace {

constexpr uint32_t no_child = ~0u;
constexpr const char sounds_marker[] = "_sounds_";

// Hash of a name's bytes, eight at a time.
uint32_t name_hash(const char* text, uint32_t length) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
  while (length >= 8) {
    uint64_t word;
    std::memcpy(&word, text, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
    text += 8;
    length -= 8;
  }
  if (length) {
    uint64_t word = 0;
    for (uint32_t i = 0; i < length; ++i) word |= uint64_t(uint8_t(text[i])) << (8 * i);
    h = (h ^ word) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
  }
  return uint32_t(h ^ (h >> 32));
}

uint32_t slot_of(uint32_t folder, uint32_t hash) {
  uint32_t x = hash + folder * 0x9E3779B1u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  return x;
}

}  // namespace

// ---- revision descriptors ----

revision_data revision_data::of_revision(int16_t revision) {
  revision_data rev;
  rev.revision = revision;
  rev.kind = 2;
  rev.init_layers();
  return rev;
}

void revision_data::init_layers() {
  if (kind == 0) {
    layer_limit = 8;
    return;
  }
  if (kind == 1) {
    revision = core.level_revision_number(flag == 1 ? 1 : 0);
    kind = 2;
  }
  if (kind != 2) return;
  switch (revision) {
    case -1: layer_limit = 2; break;
    case 0: layer_limit = 4; break;
    case 1: layer_limit = 5; break;
    case 2: layer_limit = 6; break;
    case 3: layer_limit = 7; break;
    default: break;
  }
}

// ---- the child index ----

void package_registry::build_child_index(uint32_t layer) {
  u_vector32<child_slot_rec>& index = child_index_[layer];
  index.clear();
  const u_vector32<file>& table = layers_[layer];
  uint64_t children = 0;
  for (const file& f : table)
    if (f.is_folder()) children += f.child_count;
  if (children == 0) return;
  uint32_t capacity = 8;
  while (capacity < children * 2) capacity *= 2;
  if (!index.resize(capacity)) return;  // without memory lookups in this layer find nothing
  for (child_slot_rec& slot : index) {
    std::memset(&slot, 0, sizeof(slot));
    slot.child = no_child;
  }
  const uint32_t mask = capacity - 1;
  for (uint32_t folder = 0; folder < table.size(); ++folder) {
    const file& f = table[folder];
    if (!f.is_folder()) continue;
    for (uint32_t c = f.first_child; c < f.first_child + f.child_count; ++c) {
      const str_shared& name = table[c].name;
      if (name.is_null() || name.size() > 0xFFFF) continue;
      const uint32_t hash = name_hash(name.c_str(), name.size());
      for (uint32_t s = slot_of(folder, hash) & mask;; s = (s + 1) & mask) {
        child_slot_rec& slot = index[s];
        if (slot.child == no_child) {
          slot.folder = folder;
          slot.hash = hash;
          slot.child = c;
          slot.length = uint16_t(name.size());
          slot.is_folder = uint16_t(table[c].is_folder());
          if (slot.length <= child_slot_rec::inline_size)
            std::memcpy(slot.inline_text, name.c_str(), slot.length);
          else
            slot.text = name.c_str();
          break;
        }
        if (slot.folder == folder && table[slot.child].name == name) break;  // the first of equal names wins
      }
    }
  }
}

const package_registry::child_slot_rec* package_registry::find_child(uint32_t layer, uint32_t folder,
                                                                     const char* name, uint32_t length) const {
  const u_vector32<child_slot_rec>& index = child_index_[layer];
  if (index.size() == 0) return nullptr;
  const uint32_t hash = name_hash(name, length);
  const uint32_t mask = index.size() - 1;
  for (uint32_t s = slot_of(folder, hash) & mask;; s = (s + 1) & mask) {
    const child_slot_rec& slot = index[s];
    if (slot.child == no_child) return nullptr;
    if (slot.folder == folder && slot.hash == hash && slot.length == length &&
        std::memcmp(slot.name(), name, length) == 0)
      return &slot;
  }
}

uint32_t package_registry::index_of(uint32_t layer, const file* record) const {
  const u_vector32<file>& table = layers_[layer];
  if (table.size() == 0 || record < table.data() || record >= table.data() + table.size()) return no_child;
  return uint32_t(record - table.data());
}

// ---- resolution ----

// Links always lead to a newer layer, so the recursion is at most eight deep; components are walked in a loop.
const package_registry::file* package_registry::resolve(uint32_t layer, uint32_t folder, const char* path,
                                                        uint32_t limit, uint32_t* layer_found) const {
  for (;;) {
    if (folder >= layers_[layer].size()) return nullptr;  // an empty base tree
    const file& dir = layers_[layer][folder];
    if (dir.has_link() && dir.link_layer <= limit && dir.link_layer > layer) {
      const file* newer = resolve(dir.link_layer, dir.link_index, path, limit, layer_found);
      if (newer) return newer;
    }
    const char* end = strchrnul(path, '\\');
    const child_slot_rec* c = find_child(layer, folder, path, uint32_t(end - path));
    if (!c) return nullptr;
    // The last component, or a folder named with a trailing backslash.
    if (!*end || (end[1] == 0 && c->is_folder)) {
      if (layer_found) *layer_found = layer;
      return &layers_[layer][c->child];
    }
    if (!c->is_folder) return nullptr;  // a file followed by more components
    folder = c->child;
    path = end + 1;
  }
}

const package_registry::file* package_registry::find_limited(uint32_t layer, const file* folder, const char* path,
                                                             bool nearest, uint32_t* layer_found,
                                                             uint32_t limit) const {
  if (layer_found) *layer_found = 0;
  if (!path || layer >= layer_count) return nullptr;
  const uint32_t start = index_of(layer, folder);
  if (start == no_child || !folder->is_folder()) return nullptr;
  if (!*path) {
    if (layer_found) *layer_found = layer;
    return folder;
  }
  uint32_t found_layer = 0;
  const file* f = resolve(layer, start, path, limit, &found_layer);
  if (!f) return nullptr;
  if (layer_found) *layer_found = found_layer;
  return nearest ? find_nearest(found_layer, f, true) : f;
}

const package_registry::file* package_registry::find(const char* path, bool nearest, uint32_t* layer_found) const {
  return find_limited(0, root(0), path, nearest, layer_found, 8);
}

const package_registry::file* package_registry::find(const str_shared& path, bool nearest) const {
  return find(path.c_str(), nearest, nullptr);
}

const package_registry::file* package_registry::find_revision(const char* path, bool nearest, uint32_t* layer_found,
                                                              const revision_data& rev) const {
  revision_data resolved = rev;
  resolved.init_layers();
  return find_limited(0, root(0), path, nearest, layer_found, resolved.limit());
}

const package_registry::file* package_registry::find_revision(const str_shared& path, bool nearest,
                                                              const revision_data& rev) const {
  return find_revision(path.c_str(), nearest, nullptr, rev);
}

const package_registry::file* package_registry::find(uint32_t layer, const file* folder, const char* path,
                                                     bool nearest, uint32_t* layer_found) const {
  return find_limited(layer, folder, path, nearest, layer_found, 8);
}

const package_registry::file* package_registry::find_revision(uint32_t layer, const file* folder, const char* path,
                                                              bool nearest, uint32_t* layer_found,
                                                              const revision_data& rev) const {
  revision_data resolved = rev;
  resolved.init_layers();
  return find_limited(layer, folder, path, nearest, layer_found, resolved.limit());
}

const package_registry::file* package_registry::find_nearest(uint32_t layer, const file* f, bool nearest) const {
  if (!f || !nearest || f->is_folder() || layer >= layer_count) return f;
  const uint64_t slot = slots_[layer].load(std::memory_order_relaxed);
  const uint32_t slot_package = uint32_t(slot >> 32), slot_end = uint32_t(slot);
  const file* best = nullptr;
  uint64_t best_distance = 0;
  for (const file* c = f; c; c = copy_record(c->copy)) {
    if (c->package != slot_package) continue;
    const uint64_t distance = c->offset > slot_end ? c->offset - slot_end : slot_end - c->offset;
    if (!best || distance < best_distance) {
      best = c;
      best_distance = distance;
    }
  }
  if (!best) best = f;
  const uint32_t end = best->offset + best->stored_bytes();
  slots_[layer].store(uint64_t(best->package) << 32 | end, std::memory_order_relaxed);
  return best;
}

const package_registry::file* package_registry::find_nearest_revision(uint32_t layer, const file* f, bool nearest,
                                                                      const revision_data&) const {
  return find_nearest(layer, f, nearest);
}

const package_registry::file* package_registry::linked(const file* folder, uint32_t* layer) const {
  if (!folder || !folder->is_folder() || !folder->has_link()) return nullptr;
  if (layer) *layer = folder->link_layer;
  return record(folder->link_layer, folder->link_index);
}

const package_registry::file* package_registry::find_tail(const file* folder, uint32_t* layer) const {
  return find_tail_revision(folder, revision_data(), layer);
}

const package_registry::file* package_registry::find_tail_revision(const file* folder, const revision_data& rev,
                                                                   uint32_t* layer) const {
  revision_data resolved = rev;
  resolved.init_layers();
  const uint32_t limit = resolved.limit();
  while (folder && folder->has_link() && folder->link_layer <= limit) {
    const file* next = record(folder->link_layer, folder->link_index);
    if (!next) break;
    if (layer) *layer = folder->link_layer;
    folder = next;
  }
  return folder;
}

ireader_ptr package_registry::ropen(const char* path) { return ropen_package(this, path, false, nullptr); }

// ---- completeness ----

uint8_t package_registry::report(uint8_t& percent, bool (*holds)(const package&, const void*),
                                 const void* what) const {
  uint32_t count = 0, sum = 0;
  uint8_t state = 255;
  for (const package* p : packages_) {
    if (!holds(*p, what)) continue;
    ++count;
    sum += p->percent();
    const uint8_t s = p->state();
    if (s < state) state = s;
  }
  percent = uint8_t(count ? sum / count : 0);
  return count ? state : 255;
}

bool package_registry::content_downloaded() const {
  if (packages_.empty()) return false;
  uint32_t sum = 0;
  for (const package* p : packages_) {
    const bool sound = p->name.c_str() && std::strstr(p->name.c_str(), sounds_marker);
    const bool addon = p->group != group_never && p->group >= group_addon;
    if (!sound && p->group < group_addon && p->state() != 4) return false;
    sum += (sound || addon) ? 100u : p->percent();
  }
  return sum == 100u * uint32_t(packages_.size());
}

uint8_t package_registry::level_state(uint8_t& percent, const str_shared& level) const {
  return report(
      percent,
      [](const package& p, const void* what) {
        const str_shared& wanted = *static_cast<const str_shared*>(what);
        for (const str_shared& l : p.levels)
          if (l == wanted) return true;
        return false;
      },
      &level);
}

namespace {

// True when the package's data file holds the sounds of the language: its name contains "_sounds_" + language.
bool holds_sounds(const package_registry::package& p, const char* language) {
  if (!p.name.c_str() || !language) return false;
  char marker[300];
  std::snprintf(marker, sizeof(marker), "%s%s", sounds_marker, language);
  return std::strstr(p.name.c_str(), marker) != nullptr;
}

}  // namespace

uint8_t package_registry::sound_state(uint8_t& percent, const str_shared& name) const {
  return report(
      percent,
      [](const package& p, const void* what) { return holds_sounds(p, static_cast<const char*>(what)); },
      name.c_str());
}

uint8_t package_registry::packages_state(uint8_t& percent, const uint32_t* indices, size_t count) const {
  uint32_t listed = 0, sum = 0;
  uint8_t state = 255;
  for (size_t i = 0; indices && i < count; ++i) {
    const package* p = package_at(indices[i]);
    if (!p) continue;
    ++listed;
    sum += p->percent();
    const uint8_t s = p->state();
    if (s < state) state = s;
  }
  percent = uint8_t(listed ? sum / listed : 0);
  return listed ? state : 255;
}

void package_registry::push_sound(const str_shared& name, const str_shared&) {
  for (package* p : packages_) {
    const uint8_t byte = p->progress_byte();
    if (holds_sounds(*p, name.c_str()) && (byte & 0x7F) < 100 && !(byte & progress_busy)) p->init_state(*this);
  }
}

void package_registry::update_installed(uint32_t group) {
  std::lock_guard<threading::mutex> guard(vfs_lock());
  for (package* p : packages_)
    if (p->group == group) p->update_progress(100);
}

bool package_registry::is_dlc_mounted(str_shared& folder, uint8_t addon) const {
  addon_lock_.lock();
  bool found = false;
  for (const addon_rec& a : addons_) {
    if (a.addon != addon) continue;
    folder = a.folder;
    found = true;
    break;
  }
  addon_lock_.unlock();
  return found;
}

}  // namespace vfs
