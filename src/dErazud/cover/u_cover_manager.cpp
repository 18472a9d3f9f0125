// The cover manager: configuration tables, the level's cover set, the cover-id registry and the link clean-up.
#include "dErazud/cover/u_cover_manager.h"

#include <cstdio>
#include <cstring>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "uCore/log/log.h"
#include "uCore/vfs/content_path.h"
#include "uCore/vfs/ropen.h"

ucover::manager ucover_manager;

namespace ucover {

namespace {

constexpr const char* inner_type_array = "_G.types.cover_inner_type";
constexpr const char* cover_type_array = "cover_type";
constexpr const char* link_inner_type_array = "link_inner_type";
constexpr const char* hcc_file_kind = "human_combat_covers";

// A level file by content path: from the packages, else loose in the content folder ("@bundle/", which refuses
// paths leaving it).
vfs::ireader_ptr open_level_file(const char* path) {
  if (vfs::ireader_ptr packaged = vfs::ropen(path)) return packaged;
  vfs::path_string bundle;
  bundle.printf("%s%s", vfs::bundle_prefix, path);
  return vfs::ropen_os(bundle.c_str());
}

// A reader over the whole of the reader's bytes.
u_archive_ptr archive_over(const uint8_t* data, size_t size) {
  return create_u_archive_stream(nullptr, vfs::reader_base(data, static_cast<uint32_t>(size)));
}

}  // namespace

manager::manager() = default;

manager::~manager() {
  unload_dynamic();
}

// ---- configuration tables ----

void manager::load_static() {
  char path[128];
  std::snprintf(path, sizeof(path), "%s%s%s", "content\\scripts\\", "cover_manager", ".bin");
  vfs::ireader_ptr reader = engine.load_config(path);
  u_archive_ptr a = reader ? create_u_archive_stream(reader) : u_archive_ptr();
  if (!a) {
    inner_type_tokens.release();
    inner_type_names.release();
    cover_types.release();
    link_inner_types.release();
    log_printf("! covers: '%s' is missing from the configuration; covers have no types", path);
    return;
  }
  load(*a);
}

void manager::load(u_archive& a) {
  inner_type_tokens.release();
  inner_type_names.release();
  cover_types.release();
  link_inner_types.release();

  if (u_archive_array_handle array = a.r_array_s(0, inner_type_array, "rec_%04d")) {
    const uint32_t n = array->count() == archive_core::unknown_count ? 0 : array->count();
    // The last two tokens are the "max" entry and the terminator; fewer than two records give no table.
    if (n >= 2 && inner_type_names.resize(n - 2) && inner_type_tokens.resize(n)) {
      while (u_archive* rec = array->next()) {
        uint32_t id = 0;
        u_string name;
        rec->r_u32(0, "id", id);
        rec->r_stringz(0, "name", name);
        if (id == inner_type_max || id == inner_type_invalid) continue;
        if (id >= n - 2) {
          log_printf("! covers: cover inner type %u '%.63s' is past the table of %u; skipped", id, name.c_str(), n - 2);
          continue;
        }
        inner_type_names[id] = name;
        inner_type_tokens[id] = token{inner_type_names[id].c_str(), id};
      }
      inner_type_tokens[n - 2] = token{"", inner_type_invalid};
      inner_type_tokens[n - 1] = token{nullptr, 0};
    } else {
      inner_type_names.release();
      inner_type_tokens.release();
    }
  } else {
    log_printf("! covers: the configuration has no \"%s\"; no cover inner types", inner_type_array);
  }

  if (u_archive_array_handle array = a.r_array_s(0, cover_type_array, "rec_%04d")) {
    const uint32_t n = array->count() == archive_core::unknown_count ? 0 : array->count();
    if (n && cover_types.resize(n)) {
      while (u_archive* rec = array->next()) {
        uint32_t id = 0;
        cover_type t;
        uint32_t type = 0;
        rec->r_u32(0, "id", id);
        rec->r_u32(0, "type", type);
        t.type = static_cast<uint8_t>(type);
        rec->r_vec3f(0, "aabb_min", t.aabb_min);
        rec->r_vec3f(0, "aabb_max", t.aabb_max);
        rec->r_u8(0, "shape", t.shape);
        rec->r_stringz(0, "name", t.name);
        rec->r_u8(0, "icon", t.icon);
        rec->r_bool(0, "g2g", t.g2g);
        rec->r_u8(0, "radius", t.radius);
        rec->r_u64(0, "nav_mtl_types", t.nav_mtl_types);
        if (id >= n) {
          log_printf("! covers: cover type %u '%.63s' is past the table of %u; skipped", id, t.name.c_str(), n);
          continue;
        }
        cover_types[id] = t;
      }
    }
  } else {
    log_printf("! covers: the configuration has no \"%s\"; no cover types", cover_type_array);
  }

  if (u_archive_array_handle array = a.r_array_s(0, link_inner_type_array, "rec_%04d")) {
    const uint32_t n = array->count() == archive_core::unknown_count ? 0 : array->count();
    if (n && link_inner_types.resize(n)) {
      while (u_archive* rec = array->next()) {
        uint32_t id = 0;
        ::ucover::link_inner_type t;
        rec->r_u32(0, "id", id);
        rec->r_u8(0, "mask", t.mask);
        rec->r_u8(0, "icon", t.icon);
        if (id >= n) {
          log_printf("! covers: link inner type %u is past the table of %u; skipped", id, n);
          continue;
        }
        link_inner_types[id] = t;
      }
    }
  } else {
    log_printf("! covers: the configuration has no \"%s\"; no link inner types", link_inner_type_array);
  }
}

void manager::save(u_archive& a) const {
  const uint32_t k = static_cast<uint32_t>(inner_type_names.size());
  if (u_archive_array_handle array = a.w_array_s(0, inner_type_array, "rec_%04d", k + 2, "Item %04d")) {
    for (uint32_t i = 0; i < k + 2; ++i) {
      u_archive* rec = array->next();
      if (!rec) break;
      const uint32_t id = i < k ? i : (i == k ? k : inner_type_invalid);
      rec->w_u32(0, "id", id);
      rec->w_stringz(0, "name", i < k ? inner_type_names[i].c_str() : (i == k ? "max" : "invalid"));
    }
  }
  if (u_archive_array_handle array =
          a.w_array_s(0, cover_type_array, "rec_%04d", static_cast<uint32_t>(cover_types.size()), "Item %04d")) {
    for (uint32_t i = 0; i < cover_types.size(); ++i) {
      u_archive* rec = array->next();
      if (!rec) break;
      const cover_type& t = cover_types[i];
      rec->w_u32(0, "id", i);
      rec->w_u32(0, "type", t.type);
      rec->w_vec3f(0, "aabb_min", t.aabb_min);
      rec->w_vec3f(0, "aabb_max", t.aabb_max);
      rec->w_u8(0, "shape", t.shape);
      rec->w_stringz(0, "name", t.name);
      rec->w_u8(0, "icon", t.icon);
      rec->w_bool(0, "g2g", t.g2g);
      rec->w_u8(0, "radius", t.radius);
      rec->w_u64(0, "nav_mtl_types", t.nav_mtl_types);
    }
  }
  if (u_archive_array_handle array = a.w_array_s(0, link_inner_type_array, "rec_%04d",
                                                 static_cast<uint32_t>(link_inner_types.size()), "Item %04d")) {
    for (uint32_t i = 0; i < link_inner_types.size(); ++i) {
      u_archive* rec = array->next();
      if (!rec) break;
      rec->w_u32(0, "id", i);
      rec->w_u8(0, "mask", link_inner_types[i].mask);
      rec->w_u8(0, "icon", link_inner_types[i].icon);
    }
  }
}

// ---- the level's cover set ----

void manager::on_load_level() { load_level_folder(g_level ? g_level->folder.c_str() : ""); }

void manager::load_level_folder(const char* folder) {
  unload_dynamic();
  level_folder_ = folder ? folder : "";
  char path[512];
  const int length = std::snprintf(path, sizeof(path), "%s%s", level_folder_.c_str(), covers_file_name);
  if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) {
    log_printf("! covers: the level folder '%.255s' is too long; the level has no covers", level_folder_.c_str());
    return;
  }
  vfs::ireader_ptr reader = open_level_file(path);
  if (!reader) return;  // a level without covers
  if (!load_covers_file(reader->data(), reader->length()))
    log_printf("! covers: '%.255s' is not a cover file of version %u; the level has no covers", path,
               covers_version);
}

bool manager::load_covers_file(const uint8_t* data, size_t size) {
  if (!data || size < 8) return false;
  uint32_t magic = 0;
  uint32_t version = 0;
  std::memcpy(&magic, data, 4);
  std::memcpy(&version, data + 4, 4);
  if (magic != covers_magic || version != covers_version) return false;
  u_archive_ptr a = archive_over(data + 8, size - 8);
  if (!a) return false;
  load_dyn(*a, 0);
  return true;
}

void manager::load_dyn(u_archive& a, int mode) {
  if (u_archive_array_handle array = a.r_array_s(0, "unames", "rec_%04d")) {
    while (u_archive* rec = array->next()) {
      named_id named;
      rec->r_stringz(0, "name", named.name, str_shared::st_string);
      rec->r_u16(0, "id", named.id);
      named_ids.push_back(static_cast<named_id&&>(named));
    }
  }
  if (mode == 0) {
    if (u_archive_array_handle array = a.r_array_s(0, "ugroups", "rec_%04d")) {
      const int flag = engine.engine_state.load(std::memory_order_relaxed) != es_quick_loading;
      while (u_archive* rec = array->next()) {
        if (!groups.push_back(group())) break;
        groups.back().load_dynamic(*rec, 0xFFFF, flag);
      }
    }
  }
  if (u_archive_array_handle array = a.r_array_s(0, "ucovers", "rec_%04d")) {
    if (array->count() != archive_core::unknown_count) covers.reserve(array->count());
    while (u_archive* rec = array->next()) spawn_cover(*rec, 0xFFFF, mode != 0 ? load_spawned : load_level);
  }
  if (u_archive_array_handle array = a.r_array_s(0, "ulinks", "rec_%04d")) {
    if (array->count() != archive_core::unknown_count) links.reserve(array->count());
    bool any = false;
    while (u_archive* rec = array->next()) {
      if (!links.push_back(link())) break;
      link& added = links.back();
      added.load_dynamic(*rec, 0xFFFF, mode != 0 ? load_spawned : load_level);
      added.from.try_link();
      added.to.try_link();
      any = true;
    }
    if (any) links_sorted = 0;
  }
  load_precalc(a);
}

void manager::save_dyn(u_archive& a, int mode) {
  if (u_archive_array_handle array =
          a.w_array_s(0, "unames", "rec_%04d", static_cast<uint32_t>(named_ids.size()), "Item %04d")) {
    for (const named_id& named : named_ids) {
      u_archive* rec = array->next();
      if (!rec) break;
      rec->w_stringz(0, "name", named.name);
      rec->w_u16(0, "id", named.id);
    }
  }
  if (u_archive_array_handle array =
          a.w_array_s(0, "ugroups", "rec_%04d", static_cast<uint32_t>(groups.size()), "Item %04d")) {
    for (const group& g : groups) {
      u_archive* rec = array->next();
      if (!rec) break;
      g.save_dynamic(*rec, mode);
    }
  }
  if (u_archive_array_handle array =
          a.w_array_s(0, "ucovers", "rec_%04d", static_cast<uint32_t>(covers.size()), "Item %04d")) {
    for (const gtl::intrusive_ptr<cover>& c : covers) {
      u_archive* rec = array->next();
      if (!rec) break;
      c->save_dynamic(*rec, mode);
    }
  }
  cleanup_links();
  if (u_archive_array_handle array =
          a.w_array_s(0, "ulinks", "rec_%04d", static_cast<uint32_t>(links.size()), "Item %04d")) {
    for (const link& l : links) {
      u_archive* rec = array->next();
      if (!rec) break;
      l.save_dynamic(*rec, mode);
    }
  }
  save_precalc(a);
}

void manager::load_precalc(u_archive& a) {
  if (u_archive_array_handle array = a.r_array_s(0, "ulinks_pe", "rec_%06d")) {
    if (array->count() != archive_core::unknown_count) pe_links.reserve(array->count());
    bool any = false;
    while (u_archive* rec = array->next()) {
      if (!pe_links.push_back(pe_link())) break;
      pe_links.back().load(*rec);
      any = true;
    }
    if (any) pe_links_resolved = 0;
  }
  a.r_fp32_array(0, "pe_dist_coefs", pe_dist_coefs);
  a.r_u8_array(0, "pe_dist_infos", pe_dist_infos);
  load_human_combat_covers();
}

void manager::save_precalc(u_archive& a) const {
  if (u_archive_array_handle array =
          a.w_array_s(0, "ulinks_pe", "rec_%06d", static_cast<uint32_t>(pe_links.size()), "Item %06d")) {
    for (const pe_link& l : pe_links) {
      u_archive* rec = array->next();
      if (!rec) break;
      l.save(*rec);
    }
  }
  a.w_fp32_array(0, "pe_dist_coefs", pe_dist_coefs);
  a.w_u8_array(0, "pe_dist_infos", pe_dist_infos);
}

void manager::load_human_combat_covers() {
  hccs.release();
  hcc_positions.release();
  if (level_folder_.length() == 0) return;
  char path[512];
  const int length = std::snprintf(path, sizeof(path), "%snav_map.%s", level_folder_.c_str(), hcc_file_kind);
  if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) return;
  vfs::ireader_ptr reader = open_level_file(path);
  if (!reader) return;
  const char* error = nullptr;
  if (!read_human_combat_covers(reader->data(), reader->length(), hccs, hcc_positions, hcc_x_major, &error) && error)
    log_printf("! covers: '%.255s': %s; the level has no human combat covers", path, error);
}

void manager::unload_dynamic() {
  links.release();
  links_sorted = 1;
  pe_links.release();
  pe_links_resolved = 1;
  cover_ptrs.release();
  cover_ptrs_valid.store(0, std::memory_order_relaxed);
  pe_dist_coefs.release();
  pe_dist_infos.release();
  groups.release();
  named_ids.release();
  for (gtl::intrusive_ptr<cover>& c : covers)
    if (c) c->unload_dynamic();
  covers.release();
  hccs.release();
  hcc_positions.release();
}

// ---- save games ----

void manager::load_active(u_archive& a, uint16_t version) {
  uint32_t count = 0;
  a.r_u32(0, "covers", count);
  const uint32_t known = static_cast<uint32_t>(covers.size());
  for (uint32_t i = 0; i < count && i < known; ++i) covers[i]->load_active(a, version);
  if (count <= known) return;
  // Records for covers this level does not have: read past them.
  for (uint32_t i = known; i < count && !a.error(); ++i) {
    uint16_t who = 0;
    int64_t next = 0;
    uint8_t held = 0;
    a.r_u16(0, "_owner", who);
    a.r_s64(0, "_next_lock", next);
    a.r_u8(0, "_lock_count", held);
  }
  log_printf("! covers: the save holds the state of %u covers, the level has %u; the rest is dropped", count, known);
}

void manager::save_active(u_archive& a) const {
  a.w_u32(0, "covers", static_cast<uint32_t>(covers.size()));
  for (const gtl::intrusive_ptr<cover>& c : covers) c->save_active(a);
}

// ---- covers, groups, links ----

ucover_link manager::spawn_cover(u_archive& a, uint16_t id, eload_mode mode) {
  cover_ptrs_valid.store(0, std::memory_order_relaxed);
  gtl::intrusive_ptr<cover> made(new cover());
  if (!made || !covers.push_back(made)) return ucover_link();
  made->load_dynamic(a, id, mode);
  return ucover_link(made.get());
}

void manager::destroy_cover(const gtl::weak_ptr<cover>& which) {
  cover* target = which.get();
  if (!target) return;
  size_t index = covers.size();
  for (size_t i = 0; i < covers.size(); ++i)
    if (covers[i].get() == target) index = i;
  if (index == covers.size()) return;
  cover_ptrs_valid.store(0, std::memory_order_relaxed);
  links_sorted = 0;
  target->unload_dynamic();
  if (index + 1 != covers.size()) swap(*covers[index], *covers.back());
  covers.pop_back();
  cleanup_links();
}

group* manager::spawn_group(u_archive& a, uint16_t id, int flag) {
  if (!groups.push_back(group())) return nullptr;
  groups.back().load_dynamic(a, id, flag);
  return &groups.back();
}

void manager::destroy_group(group* which) {
  if (!which || which < groups.begin() || which >= groups.end()) return;
  destroy_group(static_cast<uint16_t>(which - groups.begin()));
}

void manager::destroy_group(uint16_t index) {
  if (index >= groups.size()) return;
  groups[index].unload_dynamic();
  if (index + 1u != groups.size()) std::swap(groups[index], groups.back());
  groups.pop_back();
}

link* manager::spawn_link(u_archive& a, uint16_t id) {
  if (!links.push_back(link())) return nullptr;
  links.back().load_dynamic(a, id, load_link);
  links_sorted = 0;
  return &links.back();
}

void manager::destroy_link(link* which) {
  if (!which || which < links.begin() || which >= links.end()) return;
  which->unload_dynamic();
  links.erase_fast(static_cast<size_t>(which - links.begin()));
  links_sorted = 0;
}

uint16_t manager::id_check(uint16_t id) {
  if (cover_ids.use(id)) return id;
  const uint16_t fresh = cover_ids.new_id();
  if (fresh == id_generator<65536>::none)
    log_printf("! covers: cover id %u is taken and no cover id is free", id);
  return fresh;
}

void manager::id_free(uint16_t id) { cover_ids.free(id); }

void manager::cleanup_links() {
  size_t kept = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    if (!links[i].from.object() || !links[i].to.object()) continue;
    if (kept != i) links[kept] = static_cast<link&&>(links[i]);
    ++kept;
  }
  while (links.size() > kept) links.pop_back();
}

cover* a_find_cover(const uint16_t& id, const guid*) { return ucover_manager.cover_at(id); }

// ---- writers ----

namespace {

std::vector<uint8_t> storage_bytes(const vfs::istorage_ptr& storage) {
  if (!storage || storage->failed()) return {};
  return std::vector<uint8_t>(storage->data(), storage->data() + storage->size());
}

}  // namespace

std::vector<uint8_t> write_covers_file(manager& from) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  if (!storage) return {};
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    if (!a) return {};
    from.save_dyn(*a, 0);
    if (a->error()) return {};
  }
  std::vector<uint8_t> body = storage_bytes(storage);
  std::vector<uint8_t> out(8);
  std::memcpy(out.data(), &covers_magic, 4);
  std::memcpy(out.data() + 4, &covers_version, 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> write_config_tables(const manager& from) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  if (!storage) return {};
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    if (!a) return {};
    from.save(*a);
    if (a->error()) return {};
  }
  return storage_bytes(storage);
}

}  // namespace ucover
