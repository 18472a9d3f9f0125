#include "dErazud/callbacks/serializable_callback.h"

#include "dErazud/archive/u_archive.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "uCore/log/log.h"
#include "uCore/compression/crc32.h"

// ---- registry ----

callback_registry& serializable_calltarget_registry_instance() {
  static callback_registry registry;
  return registry;
}

uint32_t callback_registry::code_of(const char* name) { return u_identifier(name); }

bool callback_registry::find_code(const callback_method& method, uint32_t& code) const {
  if (method.empty()) return false;
  for (const callback_registry_rec& rec : m_entries)
    if (rec.entity_method == method || rec.block_method == method || rec.game_method == method) {
      code = rec.code;
      return true;
    }
  return false;
}

const callback_registry_rec* callback_registry::find(uint32_t code) const {
  for (const callback_registry_rec& rec : m_entries)
    if (rec.code == code) return &rec;
  return nullptr;
}

// ---- save test ----

bool serializable_callback::entity_saveable(const uobject* entity) {
  if (!entity || entity->is_dynamic() || !entity->need_save()) return false;
  const uint64_t word = entity->props.load(std::memory_order_relaxed);
  return !((word & uobject::props_disable_qsave) && !(word & uobject::props_copy));
}

bool serializable_callback::block_saveable(const vs::block* target) {
  const vs::core* script = target ? target->get() : nullptr;
  const uobject* owner = script ? script->owner : nullptr;
  if (!owner) return false;
  const gtl::intrusive_ptr<uobject> parent = owner->vs_parent().lock();
  return entity_saveable(parent.get()) && parent->need_vs_qsave(script);
}

namespace {

// The game object as the target word of its callbacks holds it.
const void* game_object() { return g_game; }

// The registry entry of a saved code; logs a code no entry holds (a save from another build, or damaged).
const callback_registry_rec* find_logged(uint32_t code) {
  const callback_registry_rec* rec = serializable_calltarget_registry_instance().find(code);
  if (!rec) log_printf("! callbacks: saved function code %08x is not registered; the callback is left empty", code);
  return rec;
}

}  // namespace

bool serializable_callback::need_serialize(const serializable_callback& cb) {
  if (cb.is_game(game_object())) {
    uint32_t code = 0;
    return serializable_calltarget_registry_instance().find_code(cb.m_method, code);
  }
  switch (cb.kind()) {
    case kind_entity:
      return entity_saveable(cb.entity_target());
    case kind_block:
      return block_saveable(cb.block_target());
    default:
      return false;
  }
}

// ---- saved form ----

void serializable_callback::serialize(u_archive& archive, const char* name, const serializable_callback& cb,
                                      int check) {
  (void)name;
  uint32_t kind = cb.kind();
  if (kind >= kind_transient) return;
  uint32_t code = 0;
  if (cb.is_game(game_object()) && serializable_calltarget_registry_instance().find_code(cb.m_method, code)) {
    archive.w_u8(0, "type", saved_kind_game);
    archive.w_u32(0, "code", code);
    return;
  }
  if (kind == kind_entity || kind == kind_block) {
    // A function the registry does not hold could never be called again: the empty callback keeps the stream whole.
    if (!serializable_calltarget_registry_instance().find_code(cb.m_method, code)) kind = kind_empty;
    else if (check && !need_serialize(cb)) kind = kind_empty;
  }
  archive.w_u8(0, "type", static_cast<uint8_t>(kind));
  if (kind == kind_block) {
    vs::block::serialize(archive, cb.block_target());
    archive.w_u32(0, "code", code);
  } else if (kind == kind_entity) {
    const uobject* entity = cb.entity_target();
    archive.w_bool(0, "valid", !entity->is_dynamic());
    archive.w_stringz(0, "name", entity->name());
    archive.w_u16(0, "entity", entity->id());
    archive.w_u32(0, "code", code);
  }
}

void serializable_callback::deserialize(u_archive& archive, const char* name, serializable_callback& cb) {
  (void)name;
  cb.clear();
  uint8_t kind = 0;
  archive.r_u8(0, "type", kind);
  if (kind == kind_block) {
    vs::block* target = nullptr;
    vs::block::deserialize(archive, target, 0);
    uint32_t code = 0;
    archive.r_u32(0, "code", code);
    const callback_registry_rec* rec = target ? find_logged(code) : nullptr;
    if (rec && !rec->block_method.empty()) cb = make(target, tag_block, rec->block_method);
  } else if (kind == kind_entity) {
    bool valid = false;
    uint16_t id = 0;
    uint32_t code = 0;
    archive.r_bool(0, "valid", valid);
    archive.r_stringz(0, "name", static_cast<char*>(nullptr), 0);
    archive.r_u16(0, "entity", id);
    archive.r_u32(0, "code", code);
    entities_core* entities = g_entities;
    if (!valid || !entities) return;
    if (entities->player_load_filter() && id >= player_load_id_limit) return;
    uobject* target = entities->e_find(id, nullptr, 0).get();
    const callback_registry_rec* rec = target ? find_logged(code) : nullptr;
    if (rec && !rec->entity_method.empty()) cb = make(target, tag_entity, rec->entity_method);
  } else if (kind == saved_kind_game) {
    uint32_t code = 0;
    archive.r_u32(0, "code", code);
    const callback_registry_rec* rec = find_logged(code);
    void* target = const_cast<void*>(game_object());
    if (rec && !rec->game_method.empty() && target) cb = make(static_cast<igame*>(target), 0, rec->game_method);
  }
}
