#include "dErazud/commands/utility_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/network/network.h"
#include "dErazud/object/uobject.h"
#include "dErazud/session/game_session.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/window/window.h"
#include "rIduraz/interface/render_server.h"
#include "uAI/interface/engine_singleton.h"
#include "uCore/core/u_core.h"
#include "uSound/interface/sound_manager.h"

int g_ai_mask = 0;

namespace {

constexpr int pure_picture_bit = 0x100000;
constexpr unsigned prop_new_game_plus = 305;
constexpr unsigned prop_downloaded_sounds = 303;
constexpr unsigned voice_language_count = 15;

callback_registration g_deferred_save_registration("deferred_save:exec", &deferred_save::exec);

void queue_deferred_save() {
  engine.timing.timers.add(serializable_callback::transient(&deferred_save::instance(), &deferred_save::exec),
                           engine.timing.game_time_ms + 1);
}

// Computes a command's status and info; the texts are shown nowhere.
void describe(uconsole::command* c) {
  if (!c) return;
  uconsole::status_text status;
  uconsole::status_text info;
  status[0] = info[0] = 0;
  c->status(status);
  c->info(info);
}

struct help_visitor {
  void visit(uconsole::command* c) { describe(c); }
};

}  // namespace

void setup_ai_options() {
  if (!g_uai_server) return;
  const int mask = uconsole::value_access::load(&g_ai_mask);
  const int option0 = 0;
  const float value0 = static_cast<float>(mask & 1);
  g_uai_server->set_debug_option(&option0, &value0);
  const int option1 = 1;
  const float value1 = static_cast<float>(mask & 2);
  g_uai_server->set_debug_option(&option1, &value1);
}

void g_pure_picture(bool on) {
  const int flags = uconsole::value_access::load(&g_commonflags);
  uconsole::value_access::store(&g_commonflags, on ? (flags | pure_picture_bit) : (flags & ~pure_picture_bit));
}

void save_deferred() { queue_deferred_save(); }

deferred_save& deferred_save::instance() {
  static deferred_save target;
  return target;
}

void deferred_save::exec() {
  igame_level* level = g_level;
  if (!level) return;
  if (level->frame_count < igame_level::startgame_trigger_frame + 5) {
    queue_deferred_save();
    return;
  }
  const str_shared menu = core.menu_level();
  const char* name = level->name.c_str();
  const char* menu_name = menu.c_str();
  if (name && menu_name && std::strcmp(name, menu_name) == 0) return;
  if (g_game) g_game->gamesave("auto_save");
}

bool pred_counter(const counter_rec& a, const counter_rec& b) { return a.count > b.count; }
bool pred_bytes(const counter_rec& a, const counter_rec& b) { return a.bytes > b.bytes; }

// ---- commands ----

void cmd_help::execute(const char* args) {
  uconsole::server_impl* con = console();
  if (args && args[0]) {
    describe(con->command_find(args));
    return;
  }
  help_visitor visitor;
  con->enumerate(fastdelegate::MakeDelegate(&visitor, &help_visitor::visit));
}

void cmd_help::info(uconsole::status_text& out) {
  std::snprintf(out, sizeof(out), "%s", "<command> or without argiments");
}

void cmd_pause::execute(const char* args) {
  bool paused;
  if (!args || !args[0])
    paused = !(engine.timing.paused.load(std::memory_order_acquire) && !engine.timing.paused_step);
  else
    paused = !(std::strcmp(args, "off") == 0 || std::strcmp(args, "0") == 0);
  engine.pause(paused);
}

void cmd_r_reset::execute(const char*) {
  if (engine.window.ready && g_render) g_render->reset_deferred();
}

void cmd_new_game_plus::execute(const char* args) {
  igame_level* level = g_level;
  if (!level || !level->player) return;
  level->player->net_prop("cmd_new_game_plus::execute", prop_new_game_plus, 0, std::atoi(args ? args : "") != 0,
                          str_shared(), 0);
}

void cmd_store_game_difficulty::execute(const char* args) {
  if (xbox_state* state = xbox_state::instance())
    state->stored_game_difficulty = static_cast<uint8_t>(std::atoi(args ? args : ""));
}

void cmd_check_dowloaded_sounds::execute(const char*) {
  check([](const str_shared& language) { return core.sound_downloaded(language); });
}

void cmd_check_dowloaded_sounds::check(downloaded_fn downloaded) {
  igame_level* level = g_level;
  if (!g_sound || !level || !level->player || net_core::session.load(std::memory_order_acquire) != 0 ||
      engine.multiplayer.load(std::memory_order_acquire) != 0)
    return;
  uobject* player = level->player;
  const uint32_t previous = player->net_props.size() > prop_downloaded_sounds
                                ? static_cast<uint32_t>(player->net_props[prop_downloaded_sounds])
                                : 0u;
  uint32_t mask = 0;
  str_shared newly;
  for (unsigned id = 0; id < voice_language_count; ++id) {
    const str_shared lang = game_service::lang_id_to_str(id);
    if (lang.c_str() == nullptr || !downloaded(lang)) continue;
    mask |= 1u << id;
    if (newly.c_str() == nullptr && (previous & (1u << id)) == 0) newly = lang;
  }
  if (mask == 0 || mask == previous) return;
  g_sound->apply_language();
  player->net_prop("cmd_check_dowloaded_sounds::execute", prop_downloaded_sounds, 0xFFFFFFFFu,
                   static_cast<int>(mask), str_shared(), 0);
  if (previous != 0 && newly.c_str() != nullptr && !(newly == g_sound->current_language()))
    if (xbox_state* state = xbox_state::instance()) state->dowloaded_sounds_changed(newly);
}
