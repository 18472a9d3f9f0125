// The game-flow console commands: loading, changing, restarting and leaving levels, and saving the game.
//
// Menus, scripts, the command line and start-up drive the level flow with console text ("map %s", "change_map %s").
// A level change is always: "disconnect" (the old level and registry go), then "map" (a new registry; the loader
// builds the level on the secondary thread). "map" never replaces a running level; "change_map" disconnects first.
// The commands run on the thread interpreting console text, normally the primary thread during the console commit.
#pragma once

#include "dErazud/console/console.h"

// Changes to the level when its "level.bin" exists at the installed revision: "disconnect 1", "server 1" in a
// network session, then "map" with the name (queued when `deferred`, else at once). Nothing happens otherwise.
void change_map(const char* level, bool deferred);

// Loads a save: a quick load into the running level when the save belongs to it at the running revision, otherwise
// the save's level is loaded and "<command> <save>" queued so that the same command loads the save once that level
// runs. A missing level or a newer level revision fails with a platform state and the level's signal
// "main_menu_signal_gameload_failed". Nothing happens without a level.
void gameload(const char* save, const char* command, int quick, int automatic);

class cmd_quit final : public uconsole::command {
 public:
  cmd_quit() : command("quit", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_quit_menu final : public uconsole::command {
 public:
  cmd_quit_menu() : command("quit_menu", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_map final : public uconsole::command {
 public:
  cmd_map() : command("map", 0x0F) {}
  void execute(const char* args) override;
};

class cmd_change_map final : public uconsole::command {
 public:
  cmd_change_map() : command("change_map", 0x0F) {}
  void execute(const char* args) override;
};

// The final "map" text is queued instead of executed.
class cmd_change_map_cl final : public uconsole::command {
 public:
  cmd_change_map_cl() : command("change_map_cl", 0x0F) {}
  void execute(const char* args) override;
};

// Hands the next-level text to the game.
class cmd_change_map_nl final : public uconsole::command {
 public:
  cmd_change_map_nl() : command("change_map_nl", 0x0F) {}
  void execute(const char* args) override;
};

class cmd_restart final : public uconsole::command {
 public:
  cmd_restart() : command("restart", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_return_to_main_menu final : public uconsole::command {
 public:
  cmd_return_to_main_menu() : command("return_to_main_menu", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_continue_game final : public uconsole::command {
 public:
  cmd_continue_game() : command("continue", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_gamesave final : public uconsole::command {
 public:
  cmd_gamesave() : command("gamesave", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_gameload final : public uconsole::command {
 public:
  cmd_gameload() : command("gameload", 0x1F) {}
  void execute(const char* args) override;
};

// "gameload_slot <save> [slot]": loads a quick or automatic save after switching to the game slot.
class cmd_gameload_slot final : public uconsole::command {
 public:
  cmd_gameload_slot() : command("gameload_slot", 0x1F) {}
  void execute(const char* args) override;
};

// "new_game <level> [video]": a fresh game in the chosen slot and difficulty, then the level.
class cmd_new_game final : public uconsole::command {
 public:
  cmd_new_game() : command("new_game", 0x1F) {}
  void execute(const char* args) override;
};

// Queues the deferred autosave on the timer queue, one game millisecond from now.
class cmd_add_save_cb final : public uconsole::command {
 public:
  cmd_add_save_cb() : command("add_save_cb", 0x1F) {}
  void execute(const char* args) override;
};
