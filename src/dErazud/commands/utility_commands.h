// The small commands of the standard console table: help, pause, the renderer reset, the AI vision debug switches,
// the New Game Plus and downloaded-voice network properties, the stored game difficulty, and the free functions that
// sit with them (the pure-picture switch of photo mode and the deferred autosave).
//
// The commands run on the thread running console text. The deferred autosave runs from the engine's timer queue on
// the secondary thread; it asks again, one game millisecond later, until the level has passed its start trigger.
#pragma once

#include <cstdint>

#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"

// The AI debug switches: bit 0x1 "ai_dbg_feel_vision", bit 0x2 "ai_dbg_feel_vision_ex".
extern int g_ai_mask;

// Sends the AI debug options to the AI server when it exists: option 0 := g_ai_mask & 1, option 1 := g_ai_mask & 2.
void setup_ai_options();
// Sets (on) or clears the pure-picture bit 0x100000 of `g_commonflags`; photo mode calls it.
void g_pure_picture(bool on);
// Queues the deferred autosave on the timer queue, due one millisecond after the current game time.
void save_deferred();

// The deferred autosave: saves "auto_save" once the level has run five frames past its start trigger, never on the
// menu level.
class deferred_save {
 public:
  static deferred_save& instance();
  void exec();
};

// A statistics record: a first word, then a count and a byte total.
struct counter_rec {
  uint32_t first;
  uint32_t count;
  uint32_t bytes;
};
// Sort predicates for descending order of the count (the byte total).
bool pred_counter(const counter_rec& a, const counter_rec& b);
bool pred_bytes(const counter_rec& a, const counter_rec& b);

// "help [command]": computes the status and info of the command, or of every command; they are shown nowhere.
class cmd_help final : public uconsole::command {
 public:
  cmd_help() : command("help", 0x1F) {}
  void execute(const char* args) override;
  void info(uconsole::status_text& out) override;
};

// "pause [on|1|off|0]": no argument toggles; "off" and "0" resume; anything else pauses.
class cmd_pause final : public uconsole::command {
 public:
  cmd_pause() : command("pause", 0x1C) {}
  void execute(const char* args) override;
};

// "r_reset": the renderer resets its deferred state when it is ready.
class cmd_r_reset final : public uconsole::command {
 public:
  cmd_r_reset() : command("r_reset", 0x1F) {}
  void execute(const char* args) override;
};

// An AI debug switch: the variable's own behaviour, then the options go to the AI server.
template <class T>
class ai_command final : public T {
 public:
  ai_command(const char* name, uint32_t bit) : T(name, &g_ai_mask, bit, bit, bit, 0x0C) {}
  void execute(const char* args) override {
    T::execute(args);
    setup_ai_options();
  }
};

// "new_game_plus_allowed n": bit 0 of the player's network property 305 := n != 0.
class cmd_new_game_plus final : public uconsole::command {
 public:
  cmd_new_game_plus() : command("new_game_plus_allowed", 0x1C) {}
  void execute(const char* args) override;
};

// "store_game_difficulty n": the platform state's stored game difficulty := n cut to a byte.
class cmd_store_game_difficulty final : public uconsole::command {
 public:
  cmd_store_game_difficulty() : command("store_game_difficulty", 0x0C) {}
  void execute(const char* args) override;
};

// "check_dowloaded_sounds": the player's network property 303 := the mask of fully downloaded voice languages.
class cmd_check_dowloaded_sounds final : public uconsole::command {
 public:
  cmd_check_dowloaded_sounds() : command("check_dowloaded_sounds", 0x1C) {}
  void execute(const char* args) override;

  // Whether a voice language's sound package is fully downloaded.
  using downloaded_fn = bool (*)(const str_shared& language);
  // The command's work with the download test given; `execute` asks the core.
  static void check(downloaded_fn downloaded);
};
