// Stand-in of the visual scripting core: a block reference is a u32 ("block") resolved through a table that tests
// fill; unknown blocks are written as no_block_ref and read back as null. A block names itself in logs by the entity
// its script belongs to. A script holds no blocks and no state: it writes and reads nothing, and builds from a shared
// script file only when tests registered the file's name. Each operation is reported to the call observer.
#include <atomic>
#include <cstring>
#include <mutex>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject.h"
#include "dErazud/standins/standins.h"
#include "dErazud/standins/vs_standin.h"

namespace {

struct block_ref_rec {
  uint32_t ref;
  vs::block* target;
};

constexpr uint32_t max_blocks = 256;
std::mutex g_blocks_lock;              // guards g_blocks and g_block_count
block_ref_rec g_blocks[max_blocks];    // the registered references
uint32_t g_block_count = 0;

constexpr uint32_t max_scripts = 64;
std::mutex g_scripts_lock;              // guards g_scripts and g_script_count
str_shared g_scripts[max_scripts];      // the known shared script files
uint32_t g_script_count = 0;

std::atomic<standins::vs_core_maker> g_core_maker{nullptr};
std::atomic<uint32_t> g_next_core_id{0};

}  // namespace

void standins::vs_register_script(const char* reference) {
  std::lock_guard<std::mutex> guard(g_scripts_lock);
  if (g_script_count < max_scripts) g_scripts[g_script_count++] = str_shared(reference);
}

void standins::vs_clear_scripts() {
  std::lock_guard<std::mutex> guard(g_scripts_lock);
  for (uint32_t i = 0; i < g_script_count; ++i) g_scripts[i] = str_shared();
  g_script_count = 0;
}

bool standins::vs_script_known(const char* reference) {
  if (!reference || !*reference) return false;
  std::lock_guard<std::mutex> guard(g_scripts_lock);
  for (uint32_t i = 0; i < g_script_count; ++i)
    if (g_scripts[i].c_str() && std::strcmp(g_scripts[i].c_str(), reference) == 0) return true;
  return false;
}

void standins::vs_set_core_maker(vs_core_maker maker) { g_core_maker.store(maker, std::memory_order_relaxed); }

void standins::vs_register_block(uint32_t ref, vs::block* target) {
  std::lock_guard<std::mutex> guard(g_blocks_lock);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < g_block_count; ++i)
    if (g_blocks[i].ref != ref && g_blocks[i].target != target) g_blocks[kept++] = g_blocks[i];
  g_block_count = kept;
  if (target && g_block_count < max_blocks) g_blocks[g_block_count++] = block_ref_rec{ref, target};
}

void standins::vs_clear_blocks() {
  std::lock_guard<std::mutex> guard(g_blocks_lock);
  g_block_count = 0;
}

void vs::block::serialize(u_archive& archive, const block* target) {
  uint32_t ref = standins::no_block_ref;
  {
    std::lock_guard<std::mutex> guard(g_blocks_lock);
    for (uint32_t i = 0; i < g_block_count; ++i)
      if (target && g_blocks[i].target == target) ref = g_blocks[i].ref;
  }
  archive.w_u32(0, "block", ref);
}

void vs::block::deserialize(u_archive& archive, block*& out, int) {
  uint32_t ref = standins::no_block_ref;
  archive.r_u32(0, "block", ref);
  out = nullptr;
  if (ref == standins::no_block_ref) return;
  std::lock_guard<std::mutex> guard(g_blocks_lock);
  for (uint32_t i = 0; i < g_block_count; ++i)
    if (g_blocks[i].ref == ref) out = g_blocks[i].target;
}

void vs::block::e_gen_log_link(sz_string<512ul>& text) const {
  const core* script = get();
  const gtl::intrusive_ptr<uobject> entity = script && script->owner ? script->owner->vs_parent().lock() : nullptr;
  const str_shared entity_name = entity ? entity->name() : str_shared();
  const char* name = entity_name.c_str();
  text.printf("%s", entity ? (name ? name : "") : "vs: no_parent");
}

void vs::core::name(const str_shared&) { standins::called("vs.core.name"); }

vs::core* vs::core::create() {
  const standins::vs_core_maker maker = g_core_maker.load(std::memory_order_relaxed);
  return maker ? maker() : new core();
}

uint32_t vs::core_manager::create_id(core*) { return g_next_core_id.fetch_add(1, std::memory_order_relaxed) + 1; }

void vs::core::unload() { standins::called("vs.core.unload"); }

bool vs::core::load(u_archive&) {
  standins::called("vs.core.load");
  return true;
}

void vs::core::save(u_archive&, bool) const { standins::called("vs.core.save"); }

bool vs::core::load_ref(const char* reference, const block_id_pair_vec*, const int&, bool, bool) {
  standins::called("vs.core.load_ref");
  return standins::vs_script_known(reference);
}

vs::block* vs::core::create_block(const char*, uint16_t) { return nullptr; }

bool vs::core::load_block(u_archive&, block*) { return true; }

void vs::core::save_block(u_archive&, uint16_t) const {}

bool vs::core::load_active(u_archive&, uint16_t) {
  standins::called("vs.core.load_active");
  return true;
}

void vs::core::save_active(u_archive&) const { standins::called("vs.core.save_active"); }

void vs::core::force_relink() {
  linked = 0;
  standins::called("vs.core.force_relink");
  link(0);
}

void vs::core::link(unsigned) {
  if (linked) return;
  linked = 1;
  standins::called("vs.core.link");
}

void vs::core::clone_ref_exposeds(const str_shared&, u_archive&) { standins::called("vs.core.clone_ref_exposeds"); }

void vs::core::touch_ref(const str_shared&) { standins::called("vs.core.touch_ref"); }
