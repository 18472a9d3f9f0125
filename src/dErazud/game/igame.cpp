#include "dErazud/game/igame.h"

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <cstdlib>

#include "dErazud/archive/u_archive.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/environment.h"
#include "dErazud/localization/diary_manager.h"
#include "dErazud/menu/main_menu.h"
#include "dErazud/object/hierarchy.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_proxy.h"
#include "dErazud/object/uobject_zone.h"
#include "dErazud/session/save_data_manager.h"
#include "uCore/log/log.h"
#include "uCore/strings/sz_helpers.h"
#include "rIduraz/interface/flares.h"
#include "rIduraz/interface/render_server.h"
#include "uAI/interface/ai_box_update_manager.h"
#include "uCore/compression/crc32.h"
#include "uCore/core/u_core.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSound/interface/sound_manager.h"

namespace {

// The game data file of the configuration package.
constexpr char game_data_prefix[] = "content\\scripts\\";
constexpr char game_data_name[] = "gamedata";
constexpr char game_data_extension[] = ".bin";
// The section of the game data that holds the disk-writing indicator item.
constexpr char indicator_section_name[] = "ui.ui_disk_writing_zorq";

// The pause reason held while the application is inactive.
const str_shared& app_inactive_reason() {
  static const str_shared reason("app_inactive");
  return reason;
}

// Nulls the owner's pointer before the object goes, so that nothing reaches a half-destroyed manager through it.
template <class T>
void release(T*& pointer) {
  T* object = pointer;
  pointer = nullptr;
  delete object;
}

// "g_qte_mode": how quick-time events are answered.
const u_token qte_mode_token[] = {{"$qte_tap", 0}, {"$qte_hold", 1}, {"$qte_press", 2}, {nullptr, 0}};
uconsole::c_int_token g_qte_mode("g_qte_mode", 0, 0, 2, qte_mode_token);
// "g_extra_saves": a named save gets a generated file name.
uconsole::c_int g_extra_saves("g_extra_saves", 1, 0, 1);

// "g_game_profile": stores the profile index (0 to 255); text outside that range changes nothing.
class c_game_profile final : public uconsole::command {
 public:
  c_game_profile() : command("g_game_profile", uconsole::cf_enabled) { console()->command_add(this); }
  void execute(const char* args) override {
    char* end = nullptr;
    const long value = args ? std::strtol(args, &end, 10) : -1;
    if (!args || end == args || value < 0 || value > 255) return;
    uconsole::value_access::store(&profile, static_cast<int>(value));
  }
  void status(uconsole::status_text& out) override {
    std::snprintf(out, sizeof(out), "%d", uconsole::value_access::load(&profile));
  }
  void info(uconsole::status_text& out) override { std::snprintf(out, sizeof(out), "%s", "integer value in range [0,255]"); }
  int profile = 0;  // written by the thread running console text, read relaxed
};
c_game_profile g_game_profile;

}  // namespace

int igame::game_profile() { return uconsole::value_access::load(&g_game_profile.profile); }
int igame::qte_mode_setting() { return g_qte_mode.get_value(); }
int igame::extra_saves() { return g_extra_saves.get_value(); }

igame::igame() {
  console()->show();
  camera_mgr = new camera_manager();
  track_mgr = new track_manager();
  foliage_mgr = new cfoliage();
  weather_mgr = new weather::manager();
  char path[64];
  std::snprintf(path, sizeof(path), "%s%s%s", game_data_prefix, game_data_name, game_data_extension);
  load_game_data(path);
  diary_mgr = diary_manager::create_instance();
  move_mgr = new move_manager();
  ai_box_mgr = new ai_box_update_manager();
  loaded_save_revision = igame_level::level_revision;
  core.set_level_revisions(igame_level::level_revision, igame_level::level_revision);
}

// Reads the game data into a scratch record and keeps it only when it read whole: a missing, cut-short or foreign
// file leaves the defaults, with one log line.
void igame::load_game_data(const char* path) {
  data.load(nullptr);  // the defaults: the presets named and empty
  const vfs::ireader_ptr file = engine.load_config(path);
  if (!file) {
    log_printf("! game data: cannot open \"%s\"; the control defaults are empty", path);
    return;
  }
  const u_archive_ptr archive = create_u_archive_stream(file);
  if (!archive) {
    log_printf("! game data: \"%s\" is not an archive; the control defaults are empty", path);
    return;
  }
  game_data read;
  read.load(archive);
  if (archive->error() || !read.has_presets) {
    log_printf("! game data: \"%s\" is damaged or of another kind; the control defaults are empty", path);
    return;
  }
  data = std::move(read);
}

void igame::game_data::load(const pool_ptr<u_archive>& archive) {
  // Without the section the presets are only named.
  const pool_ptr<u_archive> presets_section = archive ? archive->do_r_section_s(0, presets_section_name) : nullptr;
  has_presets = presets_section != nullptr;
  presets.load(presets_section);
  if (!archive) return;
  if (const pool_ptr<u_archive> item = archive->do_r_section_s(0, indicator_section_name)) indicator.load(*item);
}

void igame::game_data::save(const pool_ptr<u_archive>& archive) const {
  if (!archive) return;
  if (pool_ptr<u_archive> section = archive->do_w_section_s(0, presets_section_name)) presets.save(section);
  if (pool_ptr<u_archive> item = archive->do_w_section_s(0, indicator_section_name)) indicator.save(*item);
}

igame::~igame() {
  release(camera_mgr);
  release(track_mgr);
  release(foliage_mgr);
  release(weather_mgr);
  release(diary_mgr);
  release(move_mgr);
  release(ai_box_mgr);
  console()->hide();
  for (size_t i = 0; i < pending_count_; ++i) delete pending_[i].item;
  pending_count_ = 0;
}

void igame::on_app_start() {
  if (umainmenu::menu_manager* menu = mainmenu()) menu->init();
  const int hud_args[1] = {-1};
  if (engine.factory_create)
    hud = static_cast<igame_hud*>(engine.factory_create(u_identifier("HUD_MNGR"), hud_args));
  engine.loader_log("hud+menu");
  flares_mgr = g_render ? g_render->create_flares_manager() : nullptr;
  if (flares_mgr) flares_mgr->load();
  if (foliage_mgr) foliage_mgr->load();
  if (weather_mgr) weather_mgr->load();
  engine.loader_log("env+flares");
}

void igame::on_app_end() {
  serial_late_callbacks.remove(serializable_callback::game(this, &igame::on_app_inactive_pause));
  if (igame_hud* const old_hud = hud) {
    hud = nullptr;
    old_hud->_destruct();
    delete old_hud;
  }
  if (foliage_mgr) foliage_mgr->unload();
  if (weather_mgr) weather_mgr->unload();
  if (flares_mgr) {
    flares_mgr->unload();
    release(flares_mgr);
  }
}

void igame::on_app_activate() {
  if (!app_inactive_pause.is_null()) {
    engine.pop_pause(app_inactive_pause, 0);
    app_inactive_pause.release();
  }
  if (g_sound) g_sound->mute(false);
}

void igame::on_app_deactivate() {
  if (g_benchmark.load(std::memory_order_relaxed)) return;
  if (!app_inactive_pause.is_null()) return;  // the pause is held already
  if (!engine.multiplayer.load(std::memory_order_relaxed)) {
    const igame_level* level = g_level;
    umainmenu::menu_manager* menu = mainmenu();
    if (level && level->name != core.menu_level() && engine.engine_state.load() == es_running &&
        !(menu && menu->active_menu())) {
      // The pause is pushed by the primary's next serial step, once the menu is open. A second loss before that step
      // queues neither again: the pause would be pushed twice and popped once, and the menu toggled shut.
      if (serial_late_callbacks.add_if_not_exist(serializable_callback::game(this, &igame::on_app_inactive_pause)))
        console()->execute_deferred("%s", "mainmenu");
    }
  }
  if (g_sound) g_sound->mute(true);
}

void igame::on_app_inactive_pause() {
  if (!app_inactive_pause.is_null()) return;  // held already: one push for one pop
  app_inactive_pause = app_inactive_reason();
  engine.push_pause(app_inactive_pause);
}

void igame::vs_destroy_queue(const gtl::weak_ptr<uobject>& entity, int mode) {
  threading::scoped_lock<threading::spin_lock> guard(destroy_lock_);
  destroy_queue_.push_back(destroy_rec{entity, mode});
}

u_vector<igame::destroy_rec> igame::destroy_queue() const {
  threading::scoped_lock<threading::spin_lock> guard(destroy_lock_);
  return destroy_queue_;
}

void igame::vs_destroy_process() {
  u_vector<destroy_rec> run;
  {
    threading::scoped_lock<threading::spin_lock> guard(destroy_lock_);
    run.swap(destroy_queue_);
  }
  u_vector<destroy_rec> kept;
  for (const destroy_rec& rec : run) {
    const gtl::intrusive_ptr<uobject> entity = rec.entity.lock();
    if (!entity) continue;
    if (!vs_destroy_entity(*entity)) {
      kept.push_back(rec);
      continue;
    }
    if (const uobject_zone* zone = entity->dcast_uobject_zone())
      for (const gtl::weak_ptr<uobject>& inside : zone->live_inside())
        if (const gtl::intrusive_ptr<uobject> member = inside.lock()) member->vs_destroy(nullptr, {}, rec.mode);
    if (const uobject_proxy* proxy = entity->dcast_uobject_proxy()) {
      u_vector<gtl::intrusive_ptr<uobject>> linked;
      for (const uobject_link& link : proxy->entity_links())
        if (uobject* target = link.object()) linked.push_back(gtl::intrusive_ptr<uobject>(target));
      for (const gtl::intrusive_ptr<uobject>& target : linked) target->vs_destroy(nullptr, {}, rec.mode);
    }
    entity->vs_destroy(nullptr, {}, rec.mode);
  }
  if (kept.empty()) return;
  threading::scoped_lock<threading::spin_lock> guard(destroy_lock_);
  // Entities that stayed go before those queued while this run went on.
  for (const destroy_rec& rec : destroy_queue_) kept.push_back(rec);
  destroy_queue_.swap(kept);
}

void igame::push_pending_wi(save_content_wi* item, int kind) {
  if (!item) return;
  save_content_wi* older = nullptr;
  bool queued = false;
  {
    threading::scoped_lock<threading::spin_lock> guard(pending_lock_);
    for (size_t i = 0; i < pending_count_ && !queued; ++i)
      if (pending_[i].kind == kind && pending_[i].item->file_name == item->file_name) {
        older = pending_[i].item;
        pending_[i].item = item;
        queued = true;
      }
    if (!queued && pending_count_ < pending_capacity) {
      pending_[pending_count_++] = pending_rec{item, kind};
      queued = true;
    }
  }
  delete older;
  if (!queued) {
    item->save(0);
    delete item;
  }
}

void igame::process_pending_wi() {
  for (;;) {
    save_content_wi* item;
    {
      threading::scoped_lock<threading::spin_lock> guard(pending_lock_);
      if (pending_count_ == 0) return;
      item = pending_[0].item;
      for (size_t i = 1; i < pending_count_; ++i) pending_[i - 1] = pending_[i];
      --pending_count_;
    }
    item->save(0);
    delete item;
  }
}

namespace {

// A hexadecimal number of at most eight significant digits; further digits are skipped. False when none is there.
bool read_hex(const char*& p, uint32_t& out) {
  out = 0;
  int digits = 0;
  while (*p == ' ') ++p;
  for (int d; (d = sz_hex_digit(*p)) >= 0; ++p) {
    if (digits < 8) out = (out << 4) | static_cast<uint32_t>(d);
    ++digits;
  }
  while (*p == ' ') ++p;
  return digits > 0;
}

}  // namespace

void igame::read_prop_map(const char*& cursor, prop_table& table) {
  if (!cursor) return;
  const char* p = std::strchr(cursor, '(');
  if (!p) {
    cursor += std::strlen(cursor);
    return;
  }
  ++p;
  for (;;) {
    uint32_t id = 0;
    if (!read_hex(p, id)) break;  // an empty entry (or text that is not a number) ends the list
    uint32_t value = 0;
    if (*p == '=') {
      ++p;
      read_hex(p, value);
    }
    const size_t first = static_cast<size_t>(
        std::lower_bound(table.begin(), table.end(), id, [](const prop_rec& e, uint32_t key) { return e.id < key; }) -
        table.begin());
    if (first < table.size() && table[first].id == id)
      table[first].value = static_cast<int32_t>(value);
    else
      table.insert(first, prop_rec{id, static_cast<int32_t>(value)});  // a full table takes no more
    if (*p != ',') break;
    ++p;
  }
  // Behind the list: past its ')', or at the end of the text when it has none.
  while (*p && *p != ')') ++p;
  if (*p == ')') ++p;
  cursor = p;
}

namespace {

// The index of an end's named bone or attach point: 0xFFFF for no name; false when the end's skeleton does not know
// the name (or the end has no entity or skeleton to know it).
bool resolve_joint_bone(const uobject* entity, const str_shared& bone, uint16_t& index) {
  index = uobject::attach_index_none;
  if (bone.size() == 0) return true;
  const uskeleton::skeleton* skeleton = entity ? entity->skeleton() : nullptr;
  if (!skeleton) return false;
  index = find_attach_point(skeleton->definition(), bone);
  return index != uobject::attach_index_none;
}

}  // namespace

int igame::prepare_physic_link(cphysics_shell*& source_shell, const str_shared& source_bone,
                               uint16_t& source_bone_index, gtl::weak_ptr<uobject>& source,
                               cphysics_shell*& destination_shell, const str_shared& destination_bone,
                               uint16_t& destination_bone_index, gtl::weak_ptr<uobject>& destination,
                               const char* message) {
  const gtl::intrusive_ptr<uobject> source_entity = source.lock();
  const gtl::intrusive_ptr<uobject> destination_entity = destination.lock();
  source_shell = source_entity ? source_entity->slow_physics_shell() : nullptr;
  destination_shell = destination_entity ? destination_entity->slow_physics_shell() : nullptr;
  const bool valid = destination_entity && resolve_joint_bone(source_entity.get(), source_bone, source_bone_index) &&
                     resolve_joint_bone(destination_entity.get(), destination_bone, destination_bone_index);
  if (valid) return 1;
  const str_shared name = destination_entity ? destination_entity->name() : str_shared();
  log_printf(message, name.c_str() ? name.c_str() : "");
  return 0;
}
