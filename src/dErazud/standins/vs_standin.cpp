// Stand-in of the visual scripting core: a block reference is a u32 ("block") resolved through a table that tests
// fill; unknown blocks are written as no_block_ref and read back as null. A block names itself in logs by the entity
// its script belongs to.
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

}  // namespace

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
