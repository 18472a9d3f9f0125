// The cover manager: every cover point of the loaded level, with its named ids, groups, authored links, navigation
// links, human combat covers, and the cover-type tables of the game's configuration.
//
// There is one manager, `ucover_manager`, for the whole process. The level drives it: `load_static` reads the
// configuration tables ("content\scripts\cover_manager.bin") with the level's static data, `on_load_level` reads the
// level's cover set from "nav_map.covers" in the level folder, `load_active`/`save_active` carry the lock state
// through save games, and `unload_dynamic` drops everything level-bound (the configuration tables stay).
//
// A cover's position in `covers` is its id. `cover_ids` registers the ids in use; a stored duplicate gets a fresh
// one. Links name covers by id and resolve lazily (cover.h).
//
// Files:
//   "nav_map.covers": u32 0x63767273 ("srvc"), u32 version 11, then an archive: arrays "unames", "ugroups",
//   "ucovers", "ulinks" (records "rec_%04d"), "ulinks_pe" (records "rec_%06d"), values "pe_dist_coefs"
//   (fp32_array) and "pe_dist_infos" (u8_array).
//   "cover_manager.bin": arrays "_G.types.cover_inner_type", "cover_type", "link_inner_type".
//
// Threads: loading, saving, spawning and destroying run on the loader or secondary thread while no search runs.
// Searches (several threads) rebuild `cover_ptrs` under `ptr_lock` and the link order under `global_cover_lock`.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/cover/cover.h"
#include "dErazud/cover/cover_links.h"
#include "dErazud/cover/cover_search.h"
#include "dErazud/cover/human_combat_covers.h"
#include "dErazud/entities/id_generator.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/u_string.h"

namespace ucover {

// The file names and layout constants.
inline constexpr uint32_t covers_magic = 0x63767273u;
inline constexpr uint32_t covers_version = 11;
inline constexpr const char* covers_file_name = "nav_map.covers";
inline constexpr const char* config_record_path = "content\\scripts\\cover_manager.bin";
inline constexpr uint32_t inner_type_max = 34;       // the "max" record's id
inline constexpr uint32_t inner_type_invalid = 255;  // the "invalid" record's id

class manager {
 public:
  struct named_id {
    str_shared name;
    uint16_t id = no_cover_id;
  };
  struct token {
    const char* name = nullptr;
    uint32_t value = 0;
  };

  manager();
  ~manager();
  manager(const manager&) = delete;
  manager& operator=(const manager&) = delete;

  // ---- life cycle and persistence ----

  // Reads the configuration tables from the configuration package (empty tables and one log line when missing).
  void load_static();
  void load(u_archive& a);
  void save(u_archive& a) const;
  // Reads the level's cover set from "nav_map.covers" in the current level's folder (empty when missing or rejected).
  void on_load_level();
  // The same from a level folder path (the name is appended; the file is opened through the file system).
  void load_level_folder(const char* folder);
  // Reads the cover file's bytes (magic, version, archive); false (cover set left empty) when rejected.
  bool load_covers_file(const uint8_t* data, size_t size);
  void load_dyn(u_archive& a, int mode);
  // Not const: it drops the links that no longer resolve before writing them.
  void save_dyn(u_archive& a, int mode);
  void load_precalc(u_archive& a);
  void save_precalc(u_archive& a) const;
  void load_human_combat_covers();
  void unload_dynamic();
  void load_active(u_archive& a, uint16_t version);
  void save_active(u_archive& a) const;

  // ---- covers, groups, links ----

  ucover_link spawn_cover(u_archive& a, uint16_t id, eload_mode mode);
  void destroy_cover(const gtl::weak_ptr<cover>& which);
  group* spawn_group(u_archive& a, uint16_t id, int flag);
  void destroy_group(group* which);
  void destroy_group(uint16_t index);
  link* spawn_link(u_archive& a, uint16_t id);
  void destroy_link(link* which);
  // Registers a cover id as used; returns the id to use (a fresh one when it was used; 0xFFFF with a log line when
  // every id is used).
  uint16_t id_check(uint16_t id);
  // Gives a cover id back.
  void id_free(uint16_t id);
  // Removes the links whose ends no longer resolve to live covers, keeping the order of the rest.
  void cleanup_links();

  // The cover with that id (null for 0xFFFF or past the end).
  cover* cover_at(uint16_t id) const { return id < covers.size() ? covers[id].get() : nullptr; }
  // A cover's group or type: null for 511 / 255 and for indices past the tables (bad records mean "none").
  const group* group_at(uint32_t index) const { return index < groups.size() ? &groups[index] : nullptr; }
  const cover_type* type_of(const cover& c) const {
    return c.cover_type_id < cover_types.size() ? &cover_types[c.cover_type_id] : nullptr;
  }
  // The level folder the cover set was loaded from (with its trailing separator), empty when none.
  const char* level_folder() const { return level_folder_.c_str(); }

  // ---- searches, lookups and combat poses (cover_search.cpp) ----

  // The pose's offset in cover space (x lateral, y up, z forward), metres; null past the last pose.
  const _vec3<float>* cover_offset(uint32_t pose) const;
  const _vec3<float>* cover_enter270_offset(uint32_t pose) const;
  const char* cover_name(e_combat_pose pose) const;
  // The position in `covers` of the first cover whose navigation index is `index`; 0xFFFFFFFF when none.
  uint32_t find_cover(int index) const;
  // Rebuilds `cover_ptrs` (sorted by key) when it is not valid.
  void update_cover_ptrs() const;
  // The cover whose key is the first not below key(pos) (the last one when all are below), its entry in `index`;
  // null when there are no covers.
  const cover* find_cover_ptr(const _vector& pos, uint32_t& index) const;
  // Rates one candidate; the stop flag when it was taken, else 0.
  int process_cover(const cover& candidate, const cover*& best, float& best_rate, const uobject* searcher,
                    const uobject* owner, const _vector& pos, const cover_rating& rating, float shape_radius,
                    const cover_search_params& params) const;
  // The best cover not visible to the player.
  void find_cover_invisible(const cover*& best, const uobject* searcher, const _vector& pos, const cover_rating& rating,
                            const cover_search_params& params) const;
  // The best cover within `radius` of pos.
  void find_cover_near_point(const cover*& best, const uobject* searcher, const _vector& pos, float radius,
                             const cover_rating& rating, const cover_search_params& params) const;
  // Two independent searches over the covers within `radius` of pos.
  void find_cover_near_point2(const cover*& best1, const cover*& best2, const uobject* searcher, const _vector& pos,
                              float radius, const cover_rating& rating1, const cover_rating& rating2,
                              const cover_search_params& params1, const cover_search_params& params2) const;
  // The best cover of all, held in the locker for `owner`.
  void find_cover(cover_locker& locker, const gtl::weak_ptr<uobject>& owner, const uobject* searcher,
                  const _vector& pos, const cover_rating& rating, const cover_search_params& params) const;
  // The best cover within `radius` of the anchor, rated from pos, held in the locker.
  void find_cover_near_anchor(cover_locker& locker, const gtl::weak_ptr<uobject>& owner, const uobject* searcher,
                              const _vector& pos, const _vector& anchor, float radius, const cover_rating& rating,
                              const cover_search_params& params) const;
  // A random cover of the group (group0) and inner type that the entity may lock; null when none.
  const cover* choose_cover(const uobject* entity, uint16_t group, uint8_t inner_type) const;
  // The covers of a named group (only the cover field of each entry); `out` untouched for an empty or unknown name.
  void covers_of_group(u_vector<cover_ptr>& out, const str_shared& group) const;
  // The group's index, 511 when unknown.
  uint16_t cover_group_id(const str_shared& name) const;

  // ---- link queries (cover_links.cpp) ----
  // A lookup answers a pointer into its list, or the list's end when nothing matches; authored links are sorted by
  // from-cover first when they are not (under global_cover_lock), navigation links resolved once.

  void validate_links() const;
  void validate_pe_links() const;
  const link* find_link(const gtl::weak_ptr<cover>& from) const;
  const link* find_link(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to) const;
  // The single link of `from` whatever its target; with more, the one to `to`.
  const link* find_link_or_only(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to) const;
  const pe_link* find_pe_link(const gtl::weak_ptr<cover>& from) const;
  const pe_link* find_pe_link(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to) const;
  // The first link of the cover sharing a bit with `kinds` (any when its low byte is 0) whose target the entity may
  // lock; null when none.
  const link* follow_link(const cover* from, const uobject* entity, uint32_t kinds) const;
  const link* follow_link(const link& which, const uobject* entity) const;
  // The first navigation-link target of the cover whose cover type has that inner type and that the entity may lock.
  gtl::weak_ptr<cover> follow_pe_link(const cover* from, const uobject* entity, uint32_t inner_type) const;
  link* add_link(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to);
  // 1 when a link between the two was removed, 0 otherwise.
  int remove_link(const gtl::weak_ptr<cover>& from, const gtl::weak_ptr<cover>& to);
  const struct link_inner_type* link_inner_type(uint8_t kinds) const;
  // Ranks the entries by the chains of move links between their covers (ends of chains 1) and orders them by rank;
  // entries on a cycle keep rank -1.
  void sort_by_links(u_vector16<cover_entry>& entries) const;
  void on_pass_cover(const gtl::weak_ptr<cover>& passed, const link* by, const gtl::weak_ptr<uobject>& entity);
  void add_pass_listener(pass_listener* listener);
  void remove_pass_listener(pass_listener* listener);

  // ---- human combat covers (human_combat_covers.cpp) ----

  using hcc_visitor = fastdelegate::FastDelegate3<const cover&, const human_combat_cover&, float>;
  int find_corresponding_hcc(const gtl::weak_ptr<cover>& which, const human_combat_cover*& out) const;
  // Visits every human combat cover within `radius` of the point and less than `height` above or below it.
  void process_hcc_near_pos(const _vector& pos, float radius, float height, hcc_visitor visit) const;
  bool find_nearest_hcc(const _vec3<float>& pos, float radius, float height, gtl::weak_ptr<cover>& out,
                        const human_combat_cover*& out_record) const;
  // The best-rated human combat cover around the evaluator's point; answers its rating (the lowest float when none).
  float find_human_combat_cover(const cover*& out, const human_combat_cover*& out_record,
                                const human_combat_cover_evaluator& evaluator, uint32_t behaviour) const;
  int est_distance(const cover& a, const human_combat_cover& ra, const cover& b, const human_combat_cover& rb,
                   float& straight, float& walk) const;
  int est_distance(const cover& a, uint32_t i, const cover& b, uint32_t j, float& straight, float& walk) const;

  // ---- fields ----

  u_vector16<gtl::intrusive_ptr<cover>> covers;  // position = cover id; each cover on the heap, so weak references
                                                 // survive the vector's growth
  u_vector16<named_id> named_ids;
  u_vector16<group> groups;
  u_vector16<link> links;
  uint8_t links_sorted = 1;  // `links` is ordered by from-cover
  uint8_t pe_links_resolved = 1;
  u_vector16<pe_link> pe_links;
  hcc_vector hccs;                   // ascending by cover id
  hcc_position_vector hcc_positions;  // inline room for 512; ascending by (major, minor) cell
  uint32_t hcc_x_major = 1;
  u_vector16<float> pe_dist_coefs;
  u_vector<uint8_t, allocator_t, uint32_t> pe_dist_infos;
  u_vector16<token> inner_type_tokens;  // names point into inner_type_names
  u_vector16<u_string> inner_type_names;
  u_vector16<cover_type> cover_types;
  u_vector16<::ucover::link_inner_type> link_inner_types;
  id_generator<65536> cover_ids;
  mutable std::atomic<uint32_t> ptr_lock{0};  // guards the rebuild of cover_ptrs (0 free, all ones held)
  mutable u_vector16<cover_ptr> cover_ptrs;
  mutable std::atomic<uint32_t> cover_ptrs_valid{0};  // cover_ptrs matches covers; cleared when covers change
  u_vector16<pass_listener*> pass_listeners;

 private:
  u_string level_folder_;
};

// The cover at position id of the manager's covers; null for 0xFFFF (the guid is not used).
cover* a_find_cover(const uint16_t& id, const struct guid* guids = nullptr);

// Writes a whole "nav_map.covers" file (magic, version, the cover set of `from` saved with mode 0).
std::vector<uint8_t> write_covers_file(manager& from);
// Writes "cover_manager.bin" from the tables of `from`.
std::vector<uint8_t> write_config_tables(const manager& from);

}  // namespace ucover

extern ucover::manager ucover_manager;
