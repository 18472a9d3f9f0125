// The entity's visual scripts: its own core, the holder of its shared scripts, and the script references of spawn
// data and save games.
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject.h"
#include "uCore/log/log.h"

namespace {

constexpr const char* own_core_name = "_vs";

// "<key><suffix>", cut to the buffer.
const char* key_name(char (&buffer)[256], const char* key, const char* suffix) {
  std::snprintf(buffer, sizeof(buffer), "%s%s", key ? key : "", suffix);
  return buffer;
}

// Shell sort with the gaps 1, 4, 13, ... (small lists of block indices).
void shell_sort(uint16_t* items, size_t count) {
  size_t gap = 1;
  while (gap < count / 3) gap = 3 * gap + 1;
  for (; gap > 0; gap /= 3)
    for (size_t i = gap; i < count; ++i) {
      const uint16_t v = items[i];
      size_t j = i;
      for (; j >= gap && items[j - gap] > v; j -= gap) items[j] = items[j - gap];
      items[j] = v;
    }
}

// The exposed block indices a reference stores: the given list, else the core's table; no free entries, no
// duplicates, ascending.
void exposed_indices(const vs::core& core, const vs::block_id_pair_vec* given, u_vector<uint16_t>& out) {
  auto add = [&out](uint16_t index) {
    if (index == vs::core::no_block) return;
    for (uint16_t seen : out)
      if (seen == index) return;
    out.push_back(index);
  };
  if (given)
    for (const vs::block_id_pair& pair : *given) add(pair.index);
  else
    for (uint16_t index : core.exposed) add(index);
  shell_sort(out.data(), out.size());
}

// Whether a reference writes the core's whole dynamic state rather than its exposed blocks.
bool dynamic_state_allowed(int mode1_allowed, int no_quick_save, int save_on_next_level) {
  const bool in_transition = g_level && g_level->passing_to_next_level;
  if (!save_on_next_level && in_transition) return false;
  switch (engine.save_mode) {
    case 0:
      return true;
    case 1:
      return mode1_allowed != 0;
    case 2:
      return no_quick_save == 0;
    default:
      return false;
  }
}

// One log line "! vs: <what> "<detail>" of "<entity>"".
void log_failure(const char* what, const char* detail, const uobject* owner) {
  const str_shared entity = owner ? owner->name() : str_shared();
  log_printf("! vs: %s \"%s\" of \"%s\"\n", what, detail ? detail : "", entity.c_str() ? entity.c_str() : "");
}

// The game's temporary callback: destroys a core whose unload was deferred.
void destroy_core(void* core) { delete static_cast<vs::core*>(core); }

}  // namespace

// ---- holder ----

common_vss::~common_vss() {
  common.release();
  removed.release();
}

void common_vss::enum_vs(named_vs_list& list, int with_removed) const {
  enum_vss(list);
  if (with_removed)
    for (const named_vs& entry : removed) list.push_back(entry);
}

void common_vss::enum_vss(named_vs_list& list) const {
  for (const named_vs& entry : common) list.push_back(entry);
}

// ---- ownership ----

vs::core* uobject::vs_vs(int create) {
  if (!script_core && create) create_vs(script_core, this);
  return script_core;
}

void uobject::create_vs(vs::core*& core, uobject* owner) {
  core = vs::core::create();
  if (!core) return;
  core->owner = owner;
  core->owner_index = -1;
  core->id = vs::core_manager::create_id(core);
  if (owner) core->name(owner->name());
}

const common_vss* uobject::vss_holder() const {
  common_vss** holder = const_cast<uobject*>(this)->vss();
  return holder ? *holder : nullptr;
}

void uobject::enum_vs(named_vs_list& list, int with_removed) const {
  named_vs own;
  own.name = str_shared(own_core_name);
  own.core = script_core;
  own.no_quick_save = props_test(props_disable_qsave) ? 1 : 0;
  list.push_back(own);
  if (const common_vss* holder = vss_holder()) holder->enum_vs(list, with_removed);
}

void uobject::enum_vss(named_vs_list& list) const {
  if (const common_vss* holder = vss_holder()) holder->enum_vss(list);
}

int uobject::has_vs_refs() const {
  const common_vss* holder = vss_holder();
  return holder ? int(holder->common.size() + holder->removed.size()) : 0;
}

int uobject::has_removed_vs_refs() const {
  const common_vss* holder = vss_holder();
  return holder ? int(holder->removed.size()) : 0;
}

bool uobject::need_vs_qsave(const vs::core* script) const {
  named_vs_list list;
  enum_vs(list, 1);
  for (const named_vs& entry : list)
    if (entry.core == script) return entry.no_quick_save == 0;
  return true;
}

void uobject::clear_vs_vs() {
  unload_vs_vs(script_core, 0);
  common_vss** holder = vss();
  if (!holder || !*holder) return;
  clear_vss((*holder)->removed, 0);
  clear_vss((*holder)->common, 0);
  delete *holder;
  *holder = nullptr;
}

void uobject::unload_vs_vs(vs::core*& core, int deferred) {
  if (!core) return;
  core->unload();
  if (!deferred) {
    clear_vs_vs(core);
    return;
  }
  // The core may still run this frame: the game destroys it from its temporary queue; the reference stays valid until
  // then. Without a game nothing would ever run the queue, so the core goes at once.
  if (g_game)
    g_game->link_callbacks.add(igame::tmp_callback{core, &destroy_core});
  else
    clear_vs_vs(core);
}

void uobject::clear_vs_vs(vs::core*& core) {
  delete core;
  core = nullptr;
}

void uobject::clear_vss(named_vs_list& list, int deferred) {
  while (!list.empty()) {
    vs::core* core = list.front().core;
    list.erase(0);
    if (!core) continue;
    if (deferred && core->on_unload) core->on_unload(core);
    unload_vs_vs(core, deferred ? 1 : 0);
  }
}

void uobject::try_delete_common_vss() {
  common_vss** holder = vss();
  if (!holder || !*holder || !(*holder)->empty()) return;
  delete *holder;
  *holder = nullptr;
}

bool uobject::on_add_common_vs(unsigned, unsigned) {
  common_vss** holder = vss();
  if (!holder) return true;
  if (!*holder) *holder = new common_vss();
  named_vs& entry = (*holder)->common.push_back();
  entry = named_vs();
  entry.no_quick_save = 1;
  return true;
}

bool uobject::on_remove_common_vs(unsigned, unsigned index) {
  common_vss** holder = vss();
  if (!holder || !*holder || index >= (*holder)->common.size()) return true;
  unload_vs_vs((*holder)->common[index].core, 0);
  (*holder)->common.erase(index);
  try_delete_common_vss();
  return true;
}

// ---- spawn data ----

bool uobject::load_vs_vs(vs::core*& core, archive_array_base<u_archive>* array, uobject* owner) {
  if (!array || array->count() == 0) return true;
  u_archive* element = array->next(0);
  if (!element) return false;
  if (!core) create_vs(core, owner);
  if (!core) return false;
  if (!core->load(*element) || element->error()) {
    log_failure("unreadable own script", "_vs", owner);
    clear_vs_vs(core);
    return false;
  }
  return true;
}

void uobject::save_vs_vs(const vs::core* core, archive_array_base<u_archive>* array) {
  if (!core || !array) return;
  if (u_archive* element = array->next(0)) core->save(*element, true);
}

bool uobject::load_vss(u_archive& archive, named_vs_list& list, uobject* owner, const char* key) {
  u_archive_array_handle array = archive.r_array_s(0, key, "rec_%04d");
  if (!array) return !archive.error();
  while (u_archive* element = array->next(0)) {
    named_vs entry;
    bool debug = false;
    bool active = false;
    bool no_quick_save = false;
    bool save_on_next_level = false;
    element->r_stringz(0, "vs_name", entry.name, str_shared::st_string);
    element->r_bool(0, "vs_debug", debug);
    element->r_bool(0, "vs_active", active);
    element->r_bool(0, "disable_qsave", no_quick_save);
    element->r_bool(0, "save_on_nextlevel", save_on_next_level);
    entry.no_quick_save = no_quick_save ? 1 : 0;
    entry.save_on_next_level = save_on_next_level ? 1 : 0;
    const bool read = load_vs_ref(*element, "vs_ref", entry.core, entry.reference, owner, active ? 1 : 0, nullptr, 0, 0);
    if (!list.push_back(entry)) clear_vs_vs(entry.core);
    if (!read || element->error()) break;
  }
  // A count above what the stream holds ends the array with the archive's error flag set.
  return !archive.error() && !(array->owner() && array->owner()->error());
}

void uobject::save_vss(u_archive& archive, const named_vs_list& list, const char* key, const char* caption) {
  u_archive_array_handle array =
      archive.w_array_s(0, key, "rec_%04d", static_cast<uint32_t>(list.size()), "VS %04d", caption);
  if (!array) return;
  for (const named_vs& entry : list) {
    u_archive* element = array->next(0);
    if (!element) break;
    element->w_stringz(0, "vs_name", entry.name);
    element->w_bool(0, "vs_debug", false);
    element->w_bool(0, "vs_active", true);
    element->w_bool(0, "disable_qsave", entry.no_quick_save != 0);
    element->w_bool(0, "save_on_nextlevel", entry.save_on_next_level != 0);
    save_vs_ref(*element, "vs_ref", "Ref", entry.core, entry.reference, 0, entry.no_quick_save, nullptr, 0,
                entry.save_on_next_level);
  }
}

// ---- script references ----

bool uobject::load_vs_ref(u_archive& archive, const char* key, vs::core*& core, str_shared& reference,
                          uobject* owner, int active, vs::block_id_pair_vec* exposed, uint8_t load_flags, int keep) {
  char name[256];
  if (exposed) exposed->clear();
  clear_vs_vs(core);
  reference = archive.r_vs_ref(0, key);
  const bool has_reference = reference.c_str() && *reference.c_str();
  if (has_reference) {
    vs::core::touch_ref(reference);
    create_vs(core, owner);
  }
  bool dynamic_state = false;
  archive.r_bool(0, key_name(name, key, "_dyn_state_exist"), dynamic_state);
  if (archive.error()) return false;

  if (dynamic_state) {
    u_archive_ptr section = archive.do_r_section_s(0, key_name(name, key, "_dyn_state"));
    if (!section) return false;
    // A whole state always follows the flag: a core is needed to read it even without a file.
    if (!core) create_vs(core, owner);
    if (!core || !core->load(*section) || section->error()) {
      log_failure("unreadable script state", name, owner);
      clear_vs_vs(core);
      return false;
    }
    core->clone_ref_exposeds(reference, *section);
  } else {
    if (!has_reference) return true;
    vs::block_id_pair_vec collected;
    vs::block_id_pair_vec& pairs = exposed ? *exposed : collected;
    bool read = true;
    if (u_archive_array_handle array = archive.r_array_s(0, "exposed_blocks", "rec_%04d")) {
      while (u_archive* element = array->next(0)) {
        uint16_t index = vs::core::no_block;
        element->r_u16(0, "blkid", index);
        vs::block* block = element->error() ? nullptr : core->create_block(reference.c_str(), index);
        // Without the block its data cannot be passed over: the rest of the reference is unreadable.
        if (!block || !core->load_block(*element, block) || element->error()) {
          delete block;
          read = false;
          break;
        }
        if (!pairs.push_back(vs::block_id_pair{block, index})) delete block;
      }
      if (array->owner() && array->owner()->error()) read = false;
    }
    if (archive.error()) read = false;
    if (!read)
      log_failure("unreadable exposed blocks of the shared script", reference.c_str(), owner);
    if (read && active && !keep) {
      const int index = -1;
      if (!core->load_ref(reference.c_str(), &pairs, index, true, load_flags != 0)) {
        log_failure("unknown shared script", reference.c_str(), owner);
        clear_vs_vs(core);
      }
    }
    if (!exposed) {
      for (vs::block_id_pair& pair : collected) delete pair.target;
      collected.clear();
    }
    if (!read) {
      if (!keep) clear_vs_vs(core);
      return false;
    }
    if (keep || !core) return true;
  }

  if (!active || !core) return !archive.error();
  for (uint32_t i = 0, n = core->block_count(); i < n; ++i) {
    vs::block* block = core->block_at(i);
    const str_shared state_name = block ? block->state_name() : str_shared();
    if (!state_name.c_str() || !*state_name.c_str()) continue;
    bool on = false;
    archive.r_bool(0, state_name.c_str(), on);
    if (archive.error()) return false;
    block->state(on);
  }
  return true;
}

void uobject::save_vs_ref(u_archive& archive, const char* key, const char* caption, const vs::core* core,
                          const str_shared& reference, int mode1_allowed, int no_quick_save,
                          const vs::block_id_pair_vec* exposed, int exposed_given, int save_on_next_level) {
  char name[256];
  archive.w_vs_ref(0, key, caption, reference);
  const bool dynamic_state =
      core && !exposed_given && dynamic_state_allowed(mode1_allowed, no_quick_save, save_on_next_level);
  archive.w_bool(0, key_name(name, key, "_dyn_state_exist"), dynamic_state);
  if (!core) {
    // The reader of a non-empty reference expects the exposed blocks: an entry whose file was unknown when it was
    // loaded keeps its reference and writes an empty list, so that the next value is where the reader looks.
    if (reference.c_str() && *reference.c_str())
      archive.w_array_s(0, "exposed_blocks", "rec_%04d", 0, "Item %04d");
    return;
  }
  if (dynamic_state) {
    if (u_archive_ptr section = archive.do_w_section_s(0, key_name(name, key, "_dyn_state"), caption))
      core->save(*section, exposed == nullptr);
  } else {
    // The reader stops after the flag for an empty reference: so does the writer, or the stream would fall apart.
    if (!reference.c_str() || !*reference.c_str()) return;
    u_vector<uint16_t> indices;
    exposed_indices(*core, exposed, indices);
    u_archive_array_handle array = archive.w_array_s(0, "exposed_blocks", "rec_%04d",
                                                     static_cast<uint32_t>(indices.size()), "Item %04d");
    if (!array) return;
    for (uint16_t index : indices) {
      u_archive* element = array->next(0);
      if (!element) break;
      element->w_u16(0, "blkid", index);
      core->save_block(*element, index);
    }
  }
  for (uint32_t i = 0, n = core->block_count(); i < n; ++i) {
    const vs::block* block = core->block_at(i);
    const str_shared state_name = block ? block->state_name() : str_shared();
    if (state_name.c_str() && *state_name.c_str()) archive.w_bool(0, state_name.c_str(), block->state());
  }
}

// ---- save games ----

void uobject::save_vs_active(u_archive& archive) const {
  named_vs_list list;
  enum_vs(list, 1);
  archive.w_u32(0, "vs", static_cast<uint32_t>(list.size()));
  for (const named_vs& entry : list)
    if (entry.core && !entry.no_quick_save) entry.core->save_active(archive);
}

bool uobject::load_vs_active(u_archive& archive, uint16_t version) {
  named_vs_list list;
  enum_vs(list, 1);
  uint32_t count = 0;
  archive.r_u32(0, "vs", count);
  if (archive.error()) return false;
  for (const named_vs& entry : list)
    if (entry.core && !entry.no_quick_save) {
      if (!entry.core->load_active(archive, version) || archive.error()) {
        log_failure("unreadable save-game state of a script", entry.name.c_str(), this);
        return false;
      }
    }
  return true;
}

void uobject::relink_vs_active() {
  named_vs_list list;
  enum_vs(list, 1);
  for (const named_vs& entry : list)
    if (entry.core && !entry.no_quick_save) entry.core->force_relink();
}
