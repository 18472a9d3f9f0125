#include "uCore/vfs/package_writer.h"

#include <cstring>

#include "uCore/compression/lz4_stream.h"
#include "uCore/vfs/os_file.h"
#include "uCore/vfs/ropen.h"

namespace vfs {

namespace {

using registry_t = package_registry;

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put_stringz(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

bool save_bytes(const char* os_path, const std::vector<uint8_t>& bytes) {
  file_writer out(os_path);
  if (!out.valid()) return false;
  if (!bytes.empty()) out.w(bytes.data(), uint32_t(bytes.size()));
  return out.valid();
}

// The key that scrambles the name of record i.
uint8_t name_key(size_t i) { return uint8_t(0x5A + i * 29); }

}  // namespace

// ---- data files ----

std::vector<uint8_t> package_lz4_stream(const void* data, uint32_t size) {
  std::vector<uint8_t> out;
  if (!data || size == 0) return out;
  const uint32_t packets = (size + block_size - 1) / block_size;
  out.resize(size_t(packets) * size_t(compression::lz4_output_packet_size()));
  // The input stays in place, so each packet is compressed with the bytes before it as its dictionary.
  compression::compress::lz4_stream_compressor compressor;
  compressor.reset();
  const auto* in = static_cast<const uint8_t*>(data);
  size_t written = 0;
  for (uint32_t done = 0; done < size;) {
    const uint32_t take = std::min(size - done, block_size);
    const int packet = compressor.compress_continue(in + done, out.data() + written, int(take),
                                                    int(out.size() - written));
    if (packet <= 0) return {};
    written += size_t(packet);
    done += take;
  }
  out.resize(written);
  return out;
}

package_placement_rec package_data_writer::add_stored(const void* data, uint32_t size) {
  package_placement_rec where{uint32_t(bytes_.size()), size, size};
  if (size) bytes_.insert(bytes_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return where;
}

package_placement_rec package_data_writer::add_lz4(const void* data, uint32_t size) {
  std::vector<uint8_t> stream = package_lz4_stream(data, size);
  if (stream.empty() || stream.size() == size) return add_stored(data, size);
  package_placement_rec where{uint32_t(bytes_.size()), size, uint32_t(stream.size())};
  bytes_.insert(bytes_.end(), stream.begin(), stream.end());
  return where;
}

bool package_data_writer::save(const char* os_path) const { return save_bytes(os_path, bytes_); }

// ---- indexes ----

package_index_writer::package_index_writer(kind k, uint32_t v) : layer_kind(k), version(v) {
  nodes_.push_back(node_rec{});
}

uint16_t package_index_writer::add_package(const char* data_file, std::vector<std::string> levels, uint32_t group) {
  packages.push_back(package_rec{data_file ? data_file : "", std::move(levels), group});
  return uint16_t(packages.size() - 1);
}

int64_t package_index_writer::node_of(const char* path, bool make, bool last_is_file) {
  if (!path || !*path) return -1;
  uint32_t current = 0;
  std::string walked;
  for (const char* p = path;;) {
    const char* end = std::strchr(p, '\\');
    const size_t length = end ? size_t(end - p) : std::strlen(p);
    if (length == 0 || length > 254) return -1;
    const std::string name(p, length);
    walked += walked.empty() ? name : "\\" + name;
    const bool last = !end;
    int64_t found = -1;
    for (uint32_t c : nodes_[current].children)
      if (nodes_[c].name == name) found = c;
    if (found < 0) {
      if (!make) return -1;
      node_rec n;
      n.name = name;
      n.path = walked;
      n.folder = !(last && last_is_file);
      nodes_.push_back(std::move(n));
      found = int64_t(nodes_.size() - 1);
      nodes_[current].children.push_back(uint32_t(found));
    }
    if (last) return found;
    if (!nodes_[size_t(found)].folder) return -1;  // a path through a file
    current = uint32_t(found);
    p = end + 1;
  }
}

bool package_index_writer::add_file(const char* path, uint16_t package, const package_placement_rec& where,
                                    uint16_t flags) {
  const size_t before = nodes_.size();
  const int64_t n = node_of(path, true, true);
  if (n < 0 || size_t(n) < before || nodes_[size_t(n)].folder) return false;  // bad path, or added already
  node_rec& node = nodes_[size_t(n)];
  node.package = package;
  node.flags = uint16_t(flags & ~registry_t::flag_folder);
  node.where = where;
  built_ = false;
  return true;
}

bool package_index_writer::add_folder(const char* path) {
  const int64_t n = node_of(path, true, false);
  if (n < 0 || !nodes_[size_t(n)].folder) return false;
  nodes_[size_t(n)].explicit_folder = true;
  built_ = false;
  return true;
}

bool package_index_writer::add_copy(const char* path, uint16_t package, const package_placement_rec& where) {
  const int64_t n = node_of(path, false, true);
  if (n < 0 || nodes_[size_t(n)].folder) return false;
  copy_rec c;
  c.flags = nodes_[size_t(n)].flags;
  c.package = package;
  c.offset = where.offset;
  c.unpacked = where.unpacked_size;
  c.stored = where.stored_size;
  nodes_[size_t(n)].copies.push_back(c);
  built_ = false;
  return true;
}

void package_index_writer::add_older_folder(const char* path) {
  if (path && *path) older_.insert(path);
  built_ = false;
}

void package_index_writer::add_older_folders(const package_index_writer& older) {
  for (size_t i = 1; i < older.nodes_.size(); ++i)
    if (older.nodes_[i].folder) older_.insert(older.nodes_[i].path);
  older_.insert(older.older_.begin(), older.older_.end());
  built_ = false;
}

bool package_index_writer::has_own_content(const node_rec& n) const {
  if (n.explicit_folder) return true;
  for (uint32_t c : n.children)
    if (!nodes_[c].folder || !is_linked(nodes_[c])) return true;
  return false;
}

bool package_index_writer::build() {
  records.clear();
  copies.clear();
  built_ = true;
  const bool patch = layer_kind == kind::patch;

  // Linked folders of a patch layer, in tree order; they are children of the root, the deep ones last.
  std::vector<uint32_t> linked_top, linked_deep;
  if (patch) {
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
      const uint32_t n = stack.back();
      stack.pop_back();
      const node_rec& node = nodes_[n];
      if (n != 0 && node.folder && is_linked(node) && has_own_content(node)) {
        if (node.path.size() > 254) return false;
        (node.path.find('\\') == std::string::npos ? linked_top : linked_deep).push_back(n);
      }
      for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
        if (nodes_[*it].folder) stack.push_back(*it);
    }
  }

  auto children_of = [&](uint32_t n) {
    std::vector<uint32_t> list;
    for (uint32_t c : nodes_[n].children)
      if (!nodes_[c].folder || !is_linked(nodes_[c])) list.push_back(c);
    if (patch && n == 0) {
      list.insert(list.end(), linked_top.begin(), linked_top.end());
      list.insert(list.end(), linked_deep.begin(), linked_deep.end());
    }
    return list;
  };
  auto record_of = [&](uint32_t n) {
    const node_rec& node = nodes_[n];
    record_rec r;
    r.key = name_key(records.size());
    if (node.folder) {
      const bool linked = n != 0 && is_linked(node);
      r.flags = uint16_t(registry_t::flag_folder | (patch && !linked ? registry_t::flag_new : 0));
      r.name = linked ? node.path : node.name;
    } else {
      r.flags = node.flags;
      r.field16 = node.package;
      r.field32 = node.where.offset;
      r.unpacked = node.where.unpacked_size;
      r.stored = node.where.stored_size;
      r.name = node.name;
    }
    return r;
  };

  // Breadth first: the children of each folder are consecutive records.
  std::vector<std::pair<uint32_t, uint32_t>> queue{{0u, 0u}};  // node, record
  records.push_back(record_of(0));
  for (size_t q = 0; q < queue.size(); ++q) {
    const auto [node, record] = queue[q];
    const std::vector<uint32_t> list = children_of(node);
    if (list.size() > 0xFFFF) return false;
    records[record].field16 = uint16_t(list.size());
    records[record].field32 = list.empty() ? 0 : uint32_t(records.size());
    for (uint32_t c : list) {
      const uint32_t index = uint32_t(records.size());
      records.push_back(record_of(c));
      if (nodes_[c].folder) {
        queue.emplace_back(c, index);
      } else if (!patch) {
        for (copy_rec copy : nodes_[c].copies) {
          copy.target = index;
          copies.push_back(copy);
        }
      }
    }
  }
  return true;
}

size_t package_index_writer::counts_offset() const {
  return 8 + (version >= 2 ? content_version.size() + 1 : 0) + sizeof(identifier);
}

std::vector<uint8_t> package_index_writer::image() {
  if (!built_) build();
  std::vector<uint8_t> out;
  put_u32(out, version);
  put_u32(out, stamp);
  if (version >= 2) put_stringz(out, content_version);
  out.insert(out.end(), identifier, identifier + sizeof(identifier));
  const bool patch = layer_kind == kind::patch;
  put_u32(out, uint32_t(packages.size()));
  put_u32(out, uint32_t(records.size()));
  put_u32(out, patch ? 0 : uint32_t(copies.size()));
  for (const package_rec& p : packages) {
    put_stringz(out, p.name);
    put_u32(out, uint32_t(p.levels.size()));
    for (const std::string& level : p.levels) put_stringz(out, level);
    put_u32(out, p.group);
  }
  for (const record_rec& r : records) {
    put_u16(out, r.flags);
    put_u16(out, r.field16);
    put_u32(out, r.field32);
    if (!(r.flags & registry_t::flag_folder)) {
      put_u32(out, r.unpacked);
      put_u32(out, r.stored);
    }
    const size_t length = std::min<size_t>(r.name.size(), 254) + 1;
    out.push_back(uint8_t(length));
    out.push_back(r.key);
    for (size_t i = 0; i + 1 < length; ++i) out.push_back(uint8_t(r.name[i]) ^ r.key);
    out.push_back(r.key);  // the terminator
  }
  if (!patch) {
    for (const copy_rec& c : copies) {
      put_u16(out, c.flags);
      put_u16(out, c.package);
      put_u32(out, c.offset);
      put_u32(out, c.unpacked);
      put_u32(out, c.stored);
      put_u32(out, c.target);
    }
  }
  return out;
}

bool package_index_writer::save(const char* os_path) { return save_bytes(os_path, image()); }

}  // namespace vfs
