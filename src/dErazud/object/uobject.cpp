#include "dErazud/object/uobject.h"

#include <immintrin.h>
#include <sched.h>

#include <cstring>
#include <utility>

#include "dErazud/archive/u_archive.h"
#include "dErazud/camera/model_track_player.h"
#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/icform.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/vs/vs_block.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/debug/debug.h"
#include "uCore/log/log.h"

// Console variables of the entity code ("sound_propagation_delay" is read by the free-sound records).
uconsole::c_int g_sound_propagation_delay("sound_propagation_delay", 300, 0, 25500);
uconsole::c_fp g_update_lod_distance("update_lod_distance", 128.f, 1.f, 1000.f);
uconsole::c_int g_check_ser_task_update_type("check_ser_task_update_type", 0, 0, 1);
uconsole::c_int g_check_ser_task_update_type_debug("check_ser_task_update_type_debug", 0, 0, 1);
uconsole::c_int g_dbg_auto_offset("dbg_auto_offset", 0, 0, 1);

namespace {

// A queued model rebuild survives save and load under this name.
callback_registration r_vs_replace_model("uobject:vs_replace_model", &uobject::vs_replace_model);

// Takes a 0 / -1 spin word: pauses while it is held and yields the processor after a while, so that a preempted
// holder gets to run.
void take_spin_word(std::atomic<int32_t>& word) {
  for (unsigned spins = 0;;) {
    int32_t expected = 0;
    if (word.compare_exchange_weak(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    if (++spins > 64)
      sched_yield();
    else
      _mm_pause();
  }
}

void set_spatial(std::atomic<uint32_t>& word, uint32_t bits, bool on) {
  if (on)
    word.fetch_or(bits, std::memory_order_relaxed);
  else
    word.fetch_and(~bits, std::memory_order_relaxed);
}

}  // namespace

namespace {

// The first word of a `uobject` subobject: the table of virtual operations of the class it belongs to.
const void* table_of(const uobject* object) {
  const void* table;
  std::memcpy(&table, static_cast<const void*>(object), sizeof(table));
  return table;
}

// The table of a bare `uobject`, taken in the constructor body, where the object is still a `uobject` only.
std::atomic<const void*> g_bare_table{nullptr};

}  // namespace

uobject::uobject(int) : transform(m4f_identity), time(ts_invalid) {
  if (!g_bare_table.load(std::memory_order_relaxed)) g_bare_table.store(table_of(this), std::memory_order_relaxed);
}

void uobject::intrusive_destroy(uobject* object) {
  R_ASSERT2(table_of(object) != g_bare_table.load(std::memory_order_relaxed),
            "a bare uobject is deleted: entities are destroyed through their concrete class");
  delete object;
}

uobject::~uobject() {
  // A mover still running when its entity goes is dropped unfinished: root motion is switched off and a timed move's
  // failure callback fires, while the model and the fields it reads are still there.
  delete std::exchange(root_mover, nullptr);
  delete std::exchange(track_player, nullptr);
  // A colour blend still running goes back to its pool.
  if (color_blend) aux_data_clear();
  take_spin_word(proxy_lock);
  proxies.clear();
  proxy_lock.store(0, std::memory_order_release);
  // Children, parent reference, collision form, model: in that order.
  children.clear();
  parent_ref = nullptr;
  cform = nullptr;
  model = nullptr;
}

void uobject::set_id(uint16_t id) {
  uint64_t word = props.load(std::memory_order_relaxed);
  while (!props.compare_exchange_weak(word, (word & ~props_id_mask) | id, std::memory_order_relaxed)) {
  }
}

void uobject::set_spawn_id(uint16_t id) {
  constexpr uint64_t mask = uint64_t{0xFFFF} << props_spawn_id_shift;
  uint64_t word = props.load(std::memory_order_relaxed);
  while (!props.compare_exchange_weak(word, (word & ~mask) | (uint64_t{id} << props_spawn_id_shift),
                                      std::memory_order_relaxed)) {
  }
}

str_shared uobject::name() const {
  take_spin_word(m_name_lock);
  str_shared copy = m_name;
  m_name_lock.store(0, std::memory_order_release);
  return copy;
}

void uobject::name(const str_shared& name, int update_cache) {
  str_shared old = name;
  take_spin_word(m_name_lock);
  std::swap(old, m_name);
  m_name_lock.store(0, std::memory_order_release);
  if (script_core) script_core->name(name);
  if (update_cache && g_entities) g_entities->e_cache_name(gtl::weak_ptr<uobject>(this));
}

bool uobject::name_is(const str_shared& name) const {
  take_spin_word(m_name_lock);
  const bool same = m_name == name;
  m_name_lock.store(0, std::memory_order_release);
  return same;
}

// ---- flags ----

void uobject::update_flags_from_static_data() {
  spatial_flags().fetch_and(~0xFFFFu, std::memory_order_relaxed);
  if (!sparams) return;
  set_spatial(spatial_flags(), sf_visible_for_ai, sparams->visible_for_ai);
  set_spatial(spatial_flags(), sf_block_ai_los, sparams->block_ai_los);
  set_spatial(spatial_flags(), sf_fast_explosion, sparams->accept_fast_explosion);
  set_spatial(spatial_flags(), sf_collidable, sparams->collideable);
}

void uobject::block_ai_los(int on) { set_spatial(spatial_flags(), sf_block_ai_los, on != 0); }

void uobject::update_flags() {
  const uint32_t variable = variable_flags();
  const uint32_t before = spatial_flags().load(std::memory_order_relaxed) & 0xFFFFu;
  update_flags_from_static_data();
  set_spatial(spatial_flags(), sf_collidable, (sparams && sparams->collideable) || props_test(props_collidable));
  for (const gtl::weak_ptr<uobject>& link : children)
    if (const gtl::intrusive_ptr<uobject> child = link.lock())
      spatial_flags().fetch_or(child->spatial_flags().load(std::memory_order_relaxed), std::memory_order_relaxed);
  if (const gtl::intrusive_ptr<uobject> up = parent_ref.lock()) up->update_flags();
  // Among the low 16 bits only the variable ones may change.
  const uint32_t keep = 0xFFFFu & ~variable;
  spatial_flags().fetch_and(~keep | before, std::memory_order_relaxed);
  spatial_flags().fetch_or(before & keep, std::memory_order_relaxed);
}

int uobject::update_impostor_flag() {
  const bool may = model && !props_test(props_no_impostor) &&
                   !(spatial_flags().load(std::memory_order_relaxed) & sf_no_impostor);
  set_spatial(spatial_flags(), sf_impostor, may);
  return may ? 1 : 0;
}

void uobject::interest(const interest_info& info) {
  const bool on = info.importance != 0 && info.distance_limit() > 0.1f;
  set_spatial(spatial_flags(), sf_interest, on);
  set_spatial(spatial_flags(), sf_interest_look, on && info.interest_type == 7);
}

int uobject::save_chunk() const {
  const unsigned chunk = unsigned((props.load(std::memory_order_relaxed) & props_qsave_chunk_mask) >>
                                  props_qsave_chunk_shift);
  return chunk == 15 ? -1 : int(chunk);
}

int uobject::need_spatial() const { return model && !props_test(props_destroying) ? 1 : 0; }

int uobject::holder_attp(const uobject* child) const {
  const uobject* active = active_child(2, 0);
  return active && active == child ? 1 : 4;
}

// ---- class parameters ----

bool uobject::static_params::load(u_archive& archive) {
  u_archive_ptr section = archive.do_r_section_s(0, "__edit");
  if (!section) {
    log_printf("static data: class %08X key %08X has no '__edit' section", class_id, key);
    return false;
  }
  u_archive& a = *section;
  bool ok = true;
  // Stops at the first value that runs past the end: nothing is read beyond it.
  auto step = [&](auto&& read) {
    if (!ok) return;
    read();
    if (a.error()) ok = false;
  };
  step([&] { a.r_stringz(0, "caption", caption, str_shared::st_string); });
  step([&] { a.r_bool(0, "editable", editable); });
  step([&] { a.r_bool(0, "visible_for_ai", visible_for_ai); });
  step([&] { a.r_bool(0, "block_ai_los", block_ai_los); });
  step([&] { a.r_bool(0, "accept_fast_explosion", accept_fast_explosion); });
  step([&] { a.r_bool(0, "collideable", collideable); });
  step([&] { a.r_fp32(0, "usage_distance", usage_distance); });
  if (!ok) log_printf("static data: class %08X key %08X: the '__edit' section ends early", class_id, key);
  return ok;
}

void uobject::static_params::save(u_archive& archive) const {
  archive.w_stringz(0, "caption", caption);
  archive.w_bool(0, "editable", editable);
  archive.w_bool(0, "visible_for_ai", visible_for_ai);
  archive.w_bool(0, "block_ai_los", block_ai_los);
  archive.w_bool(0, "accept_fast_explosion", accept_fast_explosion);
  archive.w_bool(0, "collideable", collideable);
  archive.w_fp32(0, "usage_distance", usage_distance);
}
