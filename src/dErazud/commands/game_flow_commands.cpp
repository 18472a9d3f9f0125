#include "dErazud/commands/game_flow_commands.h"

#include <cstdlib>
#include <cstring>

#include "dErazud/commands/utility_commands.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/network/network.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/session/game_session.h"
#include "uCore/core/u_core.h"
#include "uCore/log/log.h"
#include "uCore/memory/u_memory.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A network game with a live session: only the host's own flow may change levels then.
bool in_network_session() {
  return engine.multiplayer.load(std::memory_order_acquire) != 0 &&
         net_core::session.load(std::memory_order_acquire) != 0;
}

// Level names become content paths under "\maps\": no drive, no parent folder, no absolute part.
bool plain_level_name(const char* name) {
  if (!name || !*name || name[0] == '/' || name[0] == '\\') return false;
  if (std::strchr(name, ':')) return false;
  for (const char* p = name; *p; ++p) {
    const bool part_start = p == name || p[-1] == '\\' || p[-1] == '/';
    if (part_start && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '\\' || p[2] == '/')) return false;
  }
  return true;
}

// The level word of a "map" text: the first blank-delimited word with leading and trailing backslashes dropped and
// every run of them collapsed to one. False (with a log line) when there is no word, it is longer than 127 characters
// or it is not a plain content name.
bool read_level_word(const char* args, char (&out)[128]) {
  out[0] = 0;
  if (!args) return false;
  while (is_blank(*args)) ++args;
  size_t length = 0;
  while (args[length] && !is_blank(args[length])) ++length;
  if (length == 0) return false;
  if (length >= sizeof(out)) {
    log_printf("! map: level name longer than %u characters refused", static_cast<unsigned>(sizeof(out) - 1));
    return false;
  }
  // Copy without leading backslashes and with every run collapsed; a trailing one is dropped after.
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = args[i];
    if (c == '\\' && (n == 0 || out[n - 1] == '\\')) continue;
    out[n++] = c;
  }
  if (n > 0 && out[n - 1] == '\\') --n;
  out[n] = 0;
  if (n == 0) return false;
  if (std::strcmp(out, "000") != 0 && !plain_level_name(out)) {
    log_printf("! map: '%s' is not a level name", out);
    out[0] = 0;
    return false;
  }
  return true;
}

}  // namespace

void change_map(const char* level, bool deferred) {
  if (!level || !plain_level_name(level)) {
    if (level && *level) log_printf("! change_map: '%s' is not a level name", level);
    return;
  }
  int unused = 0;
  if (!engine.level_exists(level, igame_level::level_revision, unused)) return;
  console()->execute("disconnect 1");
  if (net_core::session.load(std::memory_order_acquire) != 0) console()->execute("server 1");
  if (deferred)
    console()->execute_deferred("map %s", level);
  else
    console()->execute("map %s", level);
}

void cmd_quit::execute(const char*) {
  console()->hide();
  if (g_benchmark.load(std::memory_order_acquire) == 0) console()->execute("config_save_exit");
  // No queued "gameload" may start a level while the process goes down.
  if (command* gameload = console()->command_find("gameload")) console()->command_remove(gameload);
  console()->execute("disconnect");
  log_flush(0);
  g_application_must_quit.store(1, std::memory_order_release);
}

void cmd_quit_menu::execute(const char*) {
  console()->hide();
  const str_shared menu = core.menu_level();
  console()->execute("change_map %s", menu.c_str() ? menu.c_str() : "");
}

void cmd_map::execute(const char* args) {
  char word[128];
  if (!read_level_word(args, word)) return;
  const str_shared level = std::strcmp(word, "000") == 0 ? core.menu_level() : str_shared(word);
  if (!level.c_str() || !*level.c_str()) return;

  if (g_game) {
    g_game->maploader_mp(level);
    g_game->reset_stored_narrative();
  }
  if (engine.multiplayer.load(std::memory_order_acquire) == 0) console()->execute("gamepad_preset");
  engine.scheduler.commit_sync();
  if (!g_entities) console()->execute("server");
  if (g_level) return;
  if (g_entities && g_entities->is_server()) {
    memory()->_state_pointer();
    engine.loader_execute(level.c_str(), 0, 0, -1);
  }
}

void cmd_change_map::execute(const char* args) {
  const char* name = args ? args : "";
  const str_shared menu = core.menu_level();
  const char* menu_name = menu.c_str() ? menu.c_str() : "";
  if (in_network_session() && (!*menu_name || !std::strstr(name, menu_name))) return;
  if (std::strcmp(name, "000") == 0) name = menu_name;
  change_map(name, false);
}

void cmd_change_map_cl::execute(const char* args) { change_map(args, true); }

void cmd_change_map_nl::execute(const char* args) {
  if (g_game) g_game->on_next_level("", args ? args : "");
}

void cmd_restart::execute(const char*) {
  if (!g_level || !g_level->name.c_str()) return;
  console()->execute("change_map %s", g_level->name.c_str());
}

void cmd_return_to_main_menu::execute(const char*) {
  if (in_network_session()) return;
  if (g_game) g_game->return_to_menu = 1;
  const str_shared menu = core.menu_level();
  change_map(menu.c_str(), false);
}

void cmd_continue_game::execute(const char*) {
  if (g_game) g_game->continue_game();
}

void cmd_gamesave::execute(const char* args) {
  if (g_game) g_game->gamesave(args && *args ? args : "auto_save");
}

void cmd_add_save_cb::execute(const char*) { save_deferred(); }

namespace {

constexpr unsigned state_storage_failed = 3;
constexpr unsigned state_new_game_pending = 8;
constexpr unsigned state_level_missing = 27;
constexpr unsigned state_level_newer = 28;
constexpr unsigned save_container_kind = 56;
constexpr unsigned new_game_save_kinds = 0x338;

// The load kinds of `cengine::load_kind`.
constexpr uint8_t load_none = 0;
constexpr uint8_t load_quick_save = 1;
constexpr uint8_t load_auto_save = 2;
constexpr uint8_t load_continue_unusable = 3;
constexpr uint8_t load_continue_save = 4;
constexpr uint8_t load_continue = 5;
constexpr uint8_t load_failed_check = 6;

gtl::intrusive_ptr<save_data_manager> save_storage() {
  game_service* service = game_service::instance();
  return service ? service->save_manager() : gtl::intrusive_ptr<save_data_manager>();
}

void push_platform_state(unsigned state) {
  if (xbox_state* platform = xbox_state::instance()) platform->push_state(state, false);
}

// A console argument split at blanks into at most two words, in a 256-byte copy. False (with a log line) when the
// argument does not fit.
struct two_words {
  char buffer[256];
  const char* first = nullptr;
  const char* second = nullptr;

  bool split(const char* args, const char* command) {
    buffer[0] = 0;
    const char* text = args ? args : "";
    const size_t length = std::strlen(text);
    if (length >= sizeof(buffer)) {
      log_printf("! %s: argument longer than %u characters refused", command,
                 static_cast<unsigned>(sizeof(buffer) - 1));
      return false;
    }
    std::memcpy(buffer, text, length + 1);
    char* p = buffer;
    for (const char** word : {&first, &second}) {
      while (*p && is_blank(*p)) ++p;
      if (!*p) break;
      *word = p;
      while (*p && !is_blank(*p)) ++p;
      if (*p) *p++ = 0;
    }
    return true;
  }
};

}  // namespace

void gameload(const char* save, const char* command, int quick, int automatic) {
  if (!g_level) return;
  static const str_shared failed_signal("main_menu_signal_gameload_failed");
  const char* requested = save;

  str_shared save_level;
  short revision = -1;
  int player_only = 0;
  const int usable =
      g_game ? g_game->check_save(save_level, save, revision, player_only, quick, automatic, 1, 0) : 0;

  uint8_t kind = engine.load_kind.load(std::memory_order_acquire);
  if (kind == load_continue)
    kind = usable ? load_continue_save : load_continue_unusable;
  else if (kind == load_none)
    kind = !usable ? load_failed_check : automatic ? load_auto_save : quick ? load_quick_save : load_none;
  engine.load_kind.store(kind, std::memory_order_release);

  const char* level = save_level.c_str() ? save_level.c_str() : "";
  bool good = usable != 0;
  if (good && *level) {
    // The save's container must open as well; without a platform state machine there is none to check.
    if (xbox_state* platform = xbox_state::instance()) {
      good = platform->content_open(save, 0, nullptr, save_container_kind) != 0;
      if (good) platform->content_close(save_container_kind);
    }
  }

  const int16_t running_revision = g_game ? g_game->running_level_revision : igame_level::level_revision;
  bool running_level_at_revision = false;
  if (*level && g_level->name.c_str() && std::strcmp(level, g_level->name.c_str()) == 0) {
    const short used = good && !player_only ? revision : igame_level::level_revision;
    running_level_at_revision = used == running_revision;
    if (good && running_level_at_revision) {
      engine.loader_execute_QL(level, save, nullptr, 0);
      return;
    }
  }
  if (!*level) {
    engine.loader_execute_QL(g_level->name.c_str(), save, nullptr, 0);
    return;
  }

  bool failed = false;
  int unused = 0;
  if (!good) {
    const gtl::intrusive_ptr<save_data_manager> storage = save_storage();
    if (storage && storage->failed()) {
      push_platform_state(state_storage_failed);
      failed = true;
    }
  }
  if (!failed && (!plain_level_name(level) || !engine.level_exists(level, igame_level::level_revision, unused))) {
    push_platform_state(state_level_missing);
    failed = true;
  }
  if (!failed && ((revision != -1 && revision > igame_level::level_revision) || igame_level::level_revision == -1)) {
    push_platform_state(state_level_newer);
    failed = true;
  }
  if (failed) {
    g_level->signal(failed_signal, nullptr, 0, gtl::weak_ptr<uobject>());
    engine.load_kind.store(load_none, std::memory_order_release);
    return;
  }

  const short load_revision = player_only ? -2 : revision;
  if (running_level_at_revision) {
    // The running level is reloaded only once it has started; before that the request is dropped.
    if (g_level->frame_count >= igame_level::startgame_trigger_frame)
      engine.loader_execute(level, 0, 1, load_revision);
    else
      engine.load_kind.store(load_none, std::memory_order_release);
    return;
  }
  if (engine.loader_execute(level, quick || automatic ? 1 : 0, 1, load_revision)) {
    if (g_game) g_game->cancel_save();
    console()->execute_deferred("%s %s", command, requested ? requested : "");
  }
}

void cmd_gameload::execute(const char* args) {
  console()->hide();
  if (!args || !*args) {
    gameload(nullptr, "gameload", 0, 1);
    return;
  }
  gameload(args, "gameload", igame::is_quick_save(args), igame::is_auto_save(args));
}

void cmd_gameload_slot::execute(const char* args) {
  console()->hide();
  two_words words;
  if (!words.split(args, "gameload_slot") || !words.first) return;
  const int quick = igame::is_quick_save(words.first);
  const int automatic = igame::is_auto_save(words.first);
  if (!quick && !automatic) return;
  const gtl::intrusive_ptr<save_data_manager> storage = save_storage();
  if (words.second && storage) {
    int slot = std::atoi(words.second);
    slot = slot < 0 ? 0 : slot > 255 ? 255 : slot;
    if (slot != storage->game_slot.load(std::memory_order_acquire)) {
      storage->game_slot.store(static_cast<uint16_t>(slot), std::memory_order_release);
      game_stats::set_gameslot(static_cast<uint16_t>(slot));
      if (g_game) g_game->on_profile_changed();
      console()->execute("config_load %s", console()->user_config_name);
      console()->execute("config_save_exit");
    }
  }
  gameload(words.first, "gameload", quick, automatic);
}

void cmd_new_game::execute(const char* args) {
  xbox_state* platform = xbox_state::instance();
  if (platform && platform->find_state_flag(state_new_game_pending)) return;
  two_words words;
  if (!words.split(args, "new_game")) return;
  if (!words.first) {
    log_printf("! new_game: no level named");
    return;
  }

  uint16_t slot = 0;
  if (platform && platform->slot_select == 1) {
    slot = platform->pending_slot < 0 ? 0 : static_cast<uint16_t>(platform->pending_slot);
    platform->pending_slot = -1;
  }
  if (const gtl::intrusive_ptr<save_data_manager> storage = save_storage()) {
    storage->game_slot.store(slot, std::memory_order_release);
    game_stats::set_gameslot(slot);
    int size = 0;
    if (storage->check_file(str_shared(console()->user_config_name), size, nullptr, nullptr)) {
      console()->execute("config_load %s", console()->user_config_name);
    } else {
      console()->execute("net_restore_defaults local");
      console()->execute("config_save_exit");
    }
    if (g_game) g_game->new_game_plus_move_player();
    storage->delete_saves(new_game_save_kinds);
  }
  if (g_game) g_game->clear_last_save_info();
  if (words.second) console()->execute_deferred("r_video %s async", words.second);

  uint8_t difficulty = 255;
  if (platform) {
    difficulty = platform->pending_difficulty;
    platform->pending_difficulty = 255;
  }
  igame::time_in_game::init();
  console()->execute("g_game_difficulty %d", difficulty);
  console()->execute_deferred("change_map %s", words.first);
}
