// The entity's spawn image, its save-game image and the undoing of the spawn image.
#include <cmath>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/camera/model_track_player.h"
#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/network/network.h"
#include "dErazud/object/attp_io.h"
#include "dErazud/object/icform.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_proxy.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/timing/engine_timing.h"
#include "rIduraz/interface/render_server.h"
#include "uAI/interface/engine_singleton.h"
#include "uCore/archive/archive_array.h"
#include "uCore/core/half_float.h"
#include "uCore/log/log.h"
#include "uCore/strings/str_container.h"
#include "uSkeleton/interface/animated_control.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

// Render flag bits that spawn data carries.
constexpr uint16_t rf_oflag0 = 0x40;
constexpr uint16_t rf_oflag1 = 0x80;
constexpr uint16_t rf_oflag6 = 0x01;
// Spatial flag bits that spawn data carries.
constexpr uint32_t sf_oflag3_clear = 0x20;  // "oflags" bit 3 is stored inverted
constexpr uint32_t sf_oflag4 = 0x02;
constexpr uint32_t sf_spawn_pending = 0x400;

// "sflags" bit i and the `props` bit it sets (bit 4, "inactive", is applied apart).
constexpr uint64_t sflag_props[7] = {uobject::props_net_sync,       uobject::props_disable_qsave,
                                     uobject::props_never_sleeps,   uobject::props_force_realtime,
                                     uobject::props_inactive,       uobject::props_fp64_xform,
                                     uobject::props_ignore_in_pickup};

// Bits 49-54 of `props` are run-time only and never reach a save.
constexpr uint32_t props1_runtime_mask = 0x3Fu << 17;

// The save-game "flags" byte.
constexpr uint8_t af_animated = 0x01;
constexpr uint8_t af_scripted = 0x02;
constexpr uint8_t af_fx = 0x04;
constexpr uint8_t af_rootmover = 0x08;
constexpr uint8_t af_attached = 0x20;
constexpr uint8_t af_mode2 = 0x40;
constexpr uint8_t af_mode3 = 0x80;

// A reader of one image: runs each value's read while the archive is sound, and stops at the first value after
// which the archive reports an error (data missing, or a debug pair of another name or type), with a log line naming
// the entity and the key. Nothing behind the failing value is read.
class image_reader {
 public:
  image_reader(u_archive& archive, const uobject& entity, const char* image)
      : m_archive(archive), m_entity(entity), m_image(image) {}

  template <class F>
  bool step(const char* key, F&& read) {
    if (!m_ok) return false;
    read();
    if (m_archive.error()) fail(key, "is damaged or ends early");
    return m_ok;
  }
  // A fault the archive does not see (a count the stream cannot hold, an absent section).
  void fail(const char* key, const char* what) {
    if (!m_ok) return;
    m_ok = false;
    m_archive.set_error();
    const str_shared name = m_entity.name();
    log_printf("entity '%s' (id %u): the %s %s at \"%s\"", name.c_str() ? name.c_str() : "", m_entity.id(), m_image,
               what, key);
  }
  bool ok() const { return m_ok; }

 private:
  u_archive& m_archive;
  const uobject& m_entity;
  const char* m_image;
  bool m_ok = true;
};

float row_length(const _vec4<float>& row) { return std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z); }

bool rows_finite(const _matrix<float>& m) {
  for (const _vec4<float>& row : m.row)
    if (!std::isfinite(row.x) || !std::isfinite(row.y) || !std::isfinite(row.z)) return false;
  return true;
}

void set_spatial(std::atomic<uint32_t>& flags, uint32_t bits, bool on) {
  if (on)
    flags.fetch_or(bits, std::memory_order_relaxed);
  else
    flags.fetch_and(~bits, std::memory_order_relaxed);
}

uint32_t game_time_ms() { return engine.timing.game_time_ms; }

}  // namespace

// ---- spawn image ----

uint8_t uobject::spawn_oflags() const {
  const uint32_t sf = spatial_flags().load(std::memory_order_relaxed);
  uint8_t bits = 0;
  if (render_flags & rf_oflag0) bits |= 0x01;
  if (render_flags & rf_oflag1) bits |= 0x02;
  if (sf & sf_no_impostor) bits |= 0x04;
  if (!(sf & sf_oflag3_clear)) bits |= 0x08;
  if (sf & sf_oflag4) bits |= 0x10;
  if (props_test(props_no_impostor)) bits |= 0x20;
  if (render_flags & rf_oflag6) bits |= 0x40;
  return bits;
}

uint8_t uobject::spawn_sflags() const {
  uint8_t bits = 0;
  for (unsigned i = 0; i < 7; ++i)
    if (props_test(sflag_props[i])) bits = static_cast<uint8_t>(bits | (1u << i));
  return bits;
}

void uobject::hard_reset_scale(_matrix<float>& m, const char* label) {
  (void)label;
  for (int i = 0; i < 3; ++i) {
    _vec4<float>& row = m.row[i];
    const float x = row.x * row.x + row.y * row.y + row.z * row.z;
    if (!(x > 0.f)) continue;
    float r = 1.f / std::sqrt(x);
    r = r * (3.f - x * r * r) * 0.5f;  // one Newton step
    row.x *= r;
    row.y *= r;
    row.z *= r;
  }
}

bool uobject::load_dynamic(const archive_ref& archive_ptr, uint16_t version) {
  (void)version;
  u_archive& a = *archive_ptr;
  image_reader in(a, *this, "spawn image");

  scheduler_stamp = -1;
  empty_bounding_box(bounding_box);
  attach_index = attach_index_none;
  attach_mode = 0;
  attach_flag = 0;
  attach_offset = m43f_identity;

  str_shared read_name;
  if (!in.step("name", [&] { a.r_stringz(0, "name", read_name, str_shared::st_string); })) return false;
  if (name().size() == 0 && read_name.size() != 0) name(read_name, 1);

  uint8_t oflags = 0;
  if (!in.step("oflags", [&] { a.r_bool8(0, "oflags", oflags); })) return false;
  auto render_bit = [&](uint16_t bit, bool on) {
    render_flags = static_cast<uint16_t>(on ? (render_flags | bit) : (render_flags & ~bit));
  };
  render_bit(rf_oflag0, oflags & 0x01);
  render_bit(rf_oflag1, oflags & 0x02);
  set_spatial(spatial_flags(), sf_no_impostor, oflags & 0x04);
  set_spatial(spatial_flags(), sf_oflag3_clear, !(oflags & 0x08));
  set_spatial(spatial_flags(), sf_oflag4, oflags & 0x10);
  props_set(props_no_impostor, oflags & 0x20);

  uint8_t sflags = 0;
  if (!in.step("sflags", [&] { a.r_bool8(0, "sflags", sflags); })) return false;
  // Bit 47 came from "oflags" just above: clearing it here would lose "oflags" bit 5 on every load.
  for (unsigned i = 0; i < 7; ++i)
    if (i != 4) props_set(sflag_props[i], (sflags >> i) & 1);
  if (!g_level || g_level->frame_count < igame_level::startgame_trigger_frame)
    props_set(props_inactive, (sflags & 0x10) != 0);

  if (!in.step("cull_distance", [&] { a.r_fp32(0, "cull_distance", view_distance); })) return false;

  _matrix<float> m = m4f_identity;
  if (!in.step("pose", [&] { a.r_pose(0, "", m); })) return false;
  if (!rows_finite(m)) {
    const str_shared n = name();
    log_printf("entity '%s': the spawn transform is not finite; the identity is used", n.c_str() ? n.c_str() : "");
    m = m4f_identity;
  }
  const float lengths[3] = {row_length(m.row[0]), row_length(m.row[1]), row_length(m.row[2])};
  _vec3<float> new_scale = v3f_one;
  if (std::fabs(lengths[0] - 1.f) <= 0.01f && std::fabs(lengths[1] - 1.f) <= 0.01f &&
      std::fabs(lengths[2] - 1.f) <= 0.01f) {
  } else if (lengths[0] >= 1e-7f && lengths[1] >= 1e-7f && lengths[2] >= 1e-7f && (scale_type() & 1)) {
    new_scale = {lengths[0], lengths[1], lengths[2]};
  } else {
    hard_reset_scale(m, "load_dynamic");
  }
  force_transform(m, 1);
  {
    threading::owner_lock_guard guard(owner_thread);
    scale = new_scale;
  }

  str_shared visual;
  if (!in.step("visual", [&] { a.r_stringz(0, "visual", visual, str_shared::st_string); })) return false;
  if (pending_model_name.size() != 0) visual = std::exchange(pending_model_name, str_shared());
  if (visual.size() == 0)
    visual = dlc_model_name();
  else
    dlc_model_name(visual);
  if (visual.size() != 0 && g_render) {
    const str_shared n = name();
    model = g_render->model_create(visual, nullptr, is_scaled() ? 3u : 1u, n.c_str());
  } else {
    model = nullptr;
  }
  props_set(props_shown, false);
  on_create_model();
  saved_center = center();
  saved_radius = radius();
  saved_time = game_time_ms();
  render_flags = static_cast<uint16_t>((render_flags & ~0x3u) | ((oflags >> 6) & 0x3u) | rf_always);
  moved = 0;

  uint16_t dao = 0;
  if (!in.step("dao_val", [&] { a.r_u16(0, "dao_val", dao); })) return false;
  distance_fade = float_to_half(dao / 100.f);
  aux_value.w = float_to_half((render_flags & rf_alt_fade) ? dao * 0.02f : dao / 100.f);

  _vec4<float> aux{};
  if (!in.step("render_aux_val", [&] { a.r_color(0, "render_aux_val", aux); })) return false;
  aux_value.x = float_to_half(aux.x);
  aux_value.y = float_to_half(aux.y);
  aux_value.z = float_to_half(aux.z);

  {
    u_archive_array_handle array;
    const char* key = vss_ver();
    if (!in.step(key, [&] { array = a.r_array_s(0, key, "rec_%04d"); })) return false;
    if (!array) {
      in.fail(key, "ends early");
      return false;
    }
    if (array->count() > 1) {
      in.fail(key, "holds more script cores than one");
      return false;
    }
    if (!load_vs_vs(script_core, array.get(), this) || a.error()) {
      in.fail(key, "holds a damaged script core");
      return false;
    }
  }

  bool vs_active = false;
  if (!in.step("vs_active", [&] { a.r_bool(0, "vs_active", vs_active); })) return false;
  on_load_dynamic();

  uint16_t sector_read = 0xFFFF;
  if (!in.step("spatial_sector", [&] { a.r_u16(0, "spatial_sector", sector_read); })) return false;
  sector = sector_read;
  if (sector_read != 0xFFFF) spatial_flags().fetch_and(~spatial_entity::sf_sector_stale, std::memory_order_relaxed);

  uint8_t chunk = 0;
  if (!in.step("qsave_chunk", [&] { a.r_u8(0, "qsave_chunk", chunk); })) return false;
  if (chunk == 15) props.fetch_or(props_qsave_chunk_mask, std::memory_order_relaxed);

  if (common_vss** holder = vss()) {
    named_vs_list common;
    named_vs_list removed;
    if (!load_vss(a, common, this, "commons_vs") || a.error()) {
      clear_vss(common, 0);  // the scripts read before the damage are owned by nobody else
      in.fail("commons_vs", "is damaged or ends early");
      return false;
    }
    if (!load_vss(a, removed, this, "removed_vs") || a.error()) {
      clear_vss(common, 0);
      clear_vss(removed, 0);
      in.fail("removed_vs", "is damaged or ends early");
      return false;
    }
    if (common.size() + removed.size() != 0) {
      common_vss* made = new common_vss();
      made->common = std::move(common);
      made->removed = std::move(removed);
      *holder = made;
    }
  }

  update_impostor_flag();
  return true;
}

void uobject::save_dynamic(const archive_ref& archive_ptr) const {
  u_archive& a = *archive_ptr;
  a.w_stringz(0, "name", name());
  a.w_u8(0, "oflags", spawn_oflags());

  const uint8_t sflags = spawn_sflags();
  static const char* const names[7] = {"net_synchronization", "disable_qsave",   "neversleep",      "force_realtime",
                                       "inactive",            "need_fp64_xform", "ignore_in_pickup"};
  static const char* const captions[7] = {"Network", "Base\\Disable Qsave", "Base\\Never Sleeps",
                                          "Base\\Force Realtime", nullptr, nullptr, "Game\\Ignore in pickup"};
  bool8_item items[7];
  for (unsigned i = 0; i < 7; ++i) items[i] = {0, names[i], captions[i], ((sflags >> i) & 1) != 0};
  a.w_bool8(0, items, 7);

  a.w_fp32(0, "cull_distance", view_distance);
  // The editor's scale hint (scale_type() 15) lives in the key word, which the bytes do not keep.
  a.w_pose(0, "", transform, "Base\\Transform");
  a.w_stringz(0, "visual", model ? model->name() : str_shared());
  a.w_u16(0, "dao_val", static_cast<uint16_t>(std::lround(half_to_float(distance_fade) * 100.f)));
  const _vec4<float> aux{half_to_float(aux_value.x), half_to_float(aux_value.y), half_to_float(aux_value.z),
                         half_to_float(aux_value.w)};
  a.w_color(0, "render_aux_val", aux);
  {
    u_archive_array_handle array = a.w_array_s(0, vss_ver(), "rec_%04d", script_core ? 1u : 0u, "Item %04d");
    save_vs_vs(script_core, array.get());
  }
  a.w_bool(0, "vs_active", true);
  a.w_u16(0, "spatial_sector", 0xFFFF);
  a.w_u8(0, "qsave_chunk",
         static_cast<uint8_t>((props.load(std::memory_order_relaxed) & props_qsave_chunk_mask) >>
                              props_qsave_chunk_shift));
  if (common_vss** holder = const_cast<uobject*>(this)->vss()) {
    named_vs_list empty;
    save_vss(a, *holder ? (*holder)->common : empty, "commons_vs", "Common VS");
    save_vss(a, *holder ? (*holder)->removed : empty, "removed_vs", nullptr);
  }
}

void uobject::on_load_dynamic() {
  spatial_flags().fetch_and(~sf_spawn_pending, std::memory_order_relaxed);
  update_bounding_box();
  spatial_register();
  if (!wanted.load(std::memory_order_relaxed)) engine.scheduler.register_(gtl::weak_ptr<uobject>(this));
  scheduler_rtp_enable("spawn");
  engine.scheduler.run_twice(gtl::weak_ptr<uobject>(this));
}

namespace {
void take_proxy_word(std::atomic<int32_t>& word) {
  int32_t expected = 0;
  while (!word.compare_exchange_weak(expected, -1, std::memory_order_acquire)) expected = 0;
}
}  // namespace

void uobject::update_proxy_backlinks() {
  take_proxy_word(proxy_lock);
  u_vector<gtl::weak_ptr<uobject_proxy>> holders;
  for (const gtl::weak_ptr<uobject_proxy>& proxy : proxies) holders.push_back(proxy);
  proxies.clear();  // also frees a heap block and returns to the inline room
  proxy_lock.store(0, std::memory_order_release);
  // The proxies are told outside the word: voiding a link does not come back to this list.
  for (const gtl::weak_ptr<uobject_proxy>& proxy : holders)
    if (uobject_proxy* holder = proxy.get()) holder->remove_entity(this, 1);
}

size_t uobject::on_added_to_proxy(const gtl::weak_ptr<uobject_proxy>& proxy) {
  take_proxy_word(proxy_lock);
  proxies.push_back(proxy);
  const size_t place = proxies.size() - 1;
  proxy_lock.store(0, std::memory_order_release);
  return place;
}

void uobject::on_removed_from_proxy(const gtl::weak_ptr<uobject_proxy>& proxy) {
  take_proxy_word(proxy_lock);
  for (size_t i = proxies.size(); i-- > 0;)
    if (proxies[i].get() == proxy.get()) proxies.erase(i);
  proxy_lock.store(0, std::memory_order_release);
}

void uobject::unload_dynamic() {
  update_proxy_backlinks();
  clear_vs_vs();
  for (size_t i = children.size(); i-- > 0;)
    if (i < children.size()) destroy_child(&children[i]);
  const gtl::weak_ptr<uobject> self(this);
  net_core::relevant_unregister(self);
  if (gtl::intrusive_ptr<uobject> up = parent_ref.lock()) {
    const parent_context ctx = pc_destroying;
    up->remove_child(this, ctx);
    parent_ref = nullptr;
  }
  delete std::exchange(track_player, nullptr);
  on_delete_model();
  if (agent) delete_agents();
  if (g_game) {
    g_game->frame_callbacks.remove_all(this);
    g_game->serial_callbacks.remove_all(this);
    g_game->link_callbacks.remove_all(this);
  }
  engine.timing.timers.remove(serializable_callback::entity(this, &uobject::aux_clear_data_serial));
  engine.timing.timers.remove(serializable_callback::entity(this, &uobject::vs_replace_model));
  uai::engine_singleton::instance()->on_object_unload(this);
  if (wanted.load(std::memory_order_relaxed)) engine.scheduler.unregister_(self);
  spatial_unregister(0);
  spatial_flags().fetch_and(~(sf_spawn_pending | sf_fast_explosion), std::memory_order_relaxed);
  {
    threading::owner_lock_guard guard(owner_thread);
    transform = m4f_identity;
  }
  if (g_level) {
    if (g_level->control_entity() == this) g_level->control_entity(nullptr);
    if (g_level->view_entity() == this) g_level->view_entity(nullptr);
  }
}

void uobject::delete_agents() {
  uai::engine_singleton* ai = uai::engine_singleton::instance();
  for (void*& set : obstacle_sets)
    if (set) ai->register_os_destroy(std::exchange(set, nullptr));
  if (agent) ai->register_agent_destroy(std::exchange(agent, nullptr));
}

// ---- save-game image ----

bool uobject::rootmover_mode_is_valid(uint8_t mode, int animated, int scripted) {
  switch (mode) {
    case 0:
      return animated != 0;
    case 1:
      return animated != 0 || scripted != 0;
    case 2:
      return true;
    default:
      return false;
  }
}

bool uobject::rootmover_load_active(u_archive& archive, uint16_t version, uint8_t mode) {
  if (!root_mover) create_rootmover(mode, 0, 1);
  update_once();
  scheduler_rtp_enable("root-mover motion startup");
  props.fetch_and(~props_sleep_mask, std::memory_order_relaxed);
  return load_rootmover(archive, version);
}

void uobject::rootmover_save_active(u_archive& archive) const {
  if (root_mover) root_mover->save_active(archive);
}

int uobject::try_create_fx() {
  uskeleton::skeleton* skel = model ? model->skeleton() : nullptr;
  if (!skel) return 0;
  if (skel->is_fx()) return 1;
  if (!skel->fx_enabled()) return 0;
  skel->create_fx();
  return skel->is_fx() ? 1 : 0;
}

void uobject::save_active(const archive_ref& archive_ptr) const {
  u_archive& a = *archive_ptr;
  const uint64_t word = props.load(std::memory_order_relaxed);
  a.w_u32(0, "_props0", static_cast<uint32_t>(word));
  a.w_u32(0, "_props1", static_cast<uint32_t>(word >> 32) & ~props1_runtime_mask);
  save_vs_active(a);

  uskeleton::skeleton* skel = model ? model->skeleton() : nullptr;
  animated_control* animated = skel ? skel->is_animated() : nullptr;
  scripted_control* scripted = skel && need_scripted() ? skel->is_scripted() : nullptr;
  uskeleton::facial_control* fx = skel ? skel->is_fx() : nullptr;
  uint8_t flags = 0;
  if (animated) flags |= af_animated;
  if (scripted) flags |= af_scripted;
  if (fx) flags |= af_fx;
  if (root_mover && rootmover_mode_is_valid(root_mover->mode, animated != nullptr, scripted != nullptr))
    flags |= af_rootmover;
  if (attach_mode) flags |= af_attached;
  if (attach_mode == 2) flags |= af_mode2;
  if (attach_mode == 3) flags |= af_mode3;
  a.w_u8(0, "flags", flags);
  a.w_u8(0, "flags1", track_player ? 1 : 0);
  if (track_player) track_player->save_active(a);
  if (flags & af_rootmover) a.w_u8(0, "rmove_mode", root_mover->mode);
  if (flags & af_attached) a.w_pose(0, "_att_offset", attach_offset);
  if (skel) a.w_u8(0, "game_mtl_override", skel->material_override);
  if (animated) animated->save_active(a);
  if (scripted) scripted->save_active(a);
  if (flags & af_rootmover) rootmover_save_active(a);
  if (fx) fx->save_active(a);
}

bool uobject::load_active(const archive_ref& archive_ptr, uint16_t version) {
  u_archive& a = *archive_ptr;
  image_reader in(a, *this, "save image");

  uint32_t low = 0;
  uint32_t high = 0;
  if (!in.step("_props0", [&] { a.r_u32(0, "_props0", low); })) return false;
  if (!in.step("_props1", [&] { a.r_u32(0, "_props1", high); })) return false;
  {
    const uint64_t before = props.load(std::memory_order_relaxed);
    uint64_t word = (uint64_t{high} << 32) | low;
    word = (word & ~uint64_t{0xFFFF}) | (before & 0xFFFF);
    word = cform ? (word | props_collidable) : (word & ~props_collidable);
    word &= ~props_net_relevant;
    props.store(word, std::memory_order_relaxed);
  }
  if (!in.step("vs", [&] { load_vs_active(a, version); })) return false;

  uint8_t flags = 0;
  uint8_t flags1 = 0;
  if (!in.step("flags", [&] { a.r_u8(0, "flags", flags); })) return false;
  if (!in.step("flags1", [&] { a.r_u8(0, "flags1", flags1); })) return false;
  if (flags1 & 1) {
    delete std::exchange(track_player, nullptr);
    track_player = model_track_player::create(gtl::weak_ptr<uobject>(this));
    if (!track_player) {
      in.fail("flags1", "holds a model-track player that could not be made");
      return false;
    }
    if (!in.step("flags1", [&] { track_player->load_active(a); })) return false;
  }
  uint8_t rmove_mode = 4;
  if ((flags & af_rootmover) && !in.step("rmove_mode", [&] { a.r_u8(0, "rmove_mode", rmove_mode); })) return false;
  if (flags & af_attached) {
    attach_mode = (flags & af_mode3) ? 3 : (flags & af_mode2) ? 2 : 1;
    if (!in.step("_att_offset", [&] { a.r_pose(0, "_att_offset", attach_offset); })) return false;
  }

  uskeleton::skeleton* skel = model ? model->skeleton() : nullptr;
  const bool animated = (flags & af_animated) != 0;
  const bool scripted = (flags & af_scripted) != 0;
  bool mover_read = false;
  auto read_mover = [&] {
    if (!(flags & af_rootmover)) return true;
    // A block the saved controls cannot drive is still read, to stay in step, and the mover deleted below.
    mover_read = rootmover_mode_is_valid(rmove_mode, animated, scripted);
    return in.step("rootmover", [&] { rootmover_load_active(a, version, rmove_mode); });
  };

  if (version < 50 && !skel) return true;
  if (skel && !in.step("game_mtl_override", [&] { a.r_u8(0, "game_mtl_override", skel->material_override); }))
    return false;
  if (animated) {
    animated_control* control = skel ? skel->is_animated() : nullptr;
    if (!control) {
      in.fail("flags", "holds an animated-control state the model cannot take");
      return false;
    }
    if (!in.step("animated", [&] { control->load_active(a, version); })) return false;
    if (version < 50 && !read_mover()) return false;
  }
  if (scripted) {
    scripted_control* control = skel ? skel->is_scripted() : nullptr;
    if (!control) {
      in.fail("flags", "holds a scripted-control state the model cannot take");
      return false;
    }
    if (!in.step("scripted", [&] { control->load_active(a, version); })) return false;
  }
  if (version >= 50 && !read_mover()) return false;
  if (root_mover && !mover_read) delete_rootmover();

  if (flags & af_fx) {
    if (!try_create_fx() || !skel) {
      in.fail("flags", "holds a facial state the model cannot take");
      return false;
    }
    if (!in.step("fx", [&] { skel->is_fx()->load_active(a, version); })) return false;
  }
  return true;
}

void uobject::on_after_load_active() { relink_vs_active(); }

// ---- attach points in images ----

namespace {

constexpr uint32_t attp_none_id = 0xFFFFFFFFu;
constexpr uint16_t attp_index_bits = 0x7FFF;

const uskeleton::skeleton_value* skeleton_of_value(const uskeleton::model_value* value) {
  return value ? value->skeleton : nullptr;
}

const uskeleton::model_value* model_value_of(const gtl::weak_ptr<uobject>& entity) {
  const gtl::intrusive_ptr<uobject> live = entity.lock();
  const uskeleton::skeleton* skeleton = live ? live->skeleton() : nullptr;
  return skeleton ? skeleton->value() : nullptr;
}

// The name the skeleton's tables give the index; none when no table holds it.
str_shared attp_name_of(const uskeleton::skeleton_value* definition, uint16_t index) {
  if (!definition) return str_shared();
  for (const auto& table : definition->attach_points)
    for (const uskeleton::name_id_rec& entry : table)
      if ((entry.id & attp_index_bits) == index) return entry.name;
  return str_shared();
}

}  // namespace

void save_attp(u_archive& archive, const char* key, const str_shared& name) {
  archive.w_u32(0, key, name.size() == 0 ? attp_none_id : name.crc());
}

str_shared load_attp(u_archive& archive, const char* key) {
  uint32_t id = attp_none_id;
  archive.r_u32(0, key, id);
  if (archive.error() || id == attp_none_id) return str_shared("");
  str_container* strings = string_container();
  return strings ? strings->dock_crc(id, str_shared::st_string) : str_shared();
}

void save_attp(u_archive& archive, const char* key, uint16_t index, const uskeleton::model_value* value) {
  save_attp(archive, key, attp_name_of(skeleton_of_value(value), index));
}

uint16_t load_attp(u_archive& archive, const char* key, const uskeleton::model_value* value) {
  const str_shared name = load_attp(archive, key);
  const uskeleton::skeleton_value* definition = skeleton_of_value(value);
  if (name.size() == 0 || !definition) return 0xFFFF;
  for (const auto& table : definition->attach_points)
    if (const uskeleton::name_id_rec* found = uskeleton::find_by_handle(table, name))
      return static_cast<uint16_t>(found->id & attp_index_bits);
  return 0xFFFF;
}

void save_attp(u_archive& archive, const char* key, uint16_t index, const gtl::weak_ptr<uobject>& entity) {
  save_attp(archive, key, index, model_value_of(entity));
}

uint16_t load_attp(u_archive& archive, const char* key, const gtl::weak_ptr<uobject>& entity) {
  return load_attp(archive, key, model_value_of(entity));
}
