// The menu, session and utility console commands: opening and closing menus, the network side of a session (every
// level, single player too, runs inside an entity registry acting as a server), videos, weather and a few switches.
//
// There is at most one entity registry: "server" and "connect" replace it (the old one is disconnected first) and it
// lives until the next "disconnect". The commands run on the thread interpreting console text.
#pragma once

#include <cstdint>

#include "dErazud/console/console.h"

class cmd_mainmenu final : public uconsole::command {
 public:
  cmd_mainmenu() : command("mainmenu", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_showmenu final : public uconsole::command {
 public:
  cmd_showmenu() : command("showmenu", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_hidemenu final : public uconsole::command {
 public:
  cmd_hidemenu() : command("hidemenu", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_hidemenu_all final : public uconsole::command {
 public:
  cmd_hidemenu_all() : command("hidemenu_all", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_hidemenu_attached final : public uconsole::command {
 public:
  cmd_hidemenu_attached() : command("hidemenu_attached", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_notification final : public uconsole::command {
 public:
  cmd_notification() : command("notification", 0x1F) {}
  void execute(const char* args) override;
};

// "server" and "connect": a new registry replaces the old one, then the network core connects.
class cmd_connect final : public uconsole::command {
 public:
  explicit cmd_connect(const char* name) : command(name, 0x1F) {}
  void execute(const char* args) override;
};

class cmd_disconnect final : public uconsole::command {
 public:
  cmd_disconnect() : command("disconnect", 0x1F) {}
  void execute(const char* args) override;
  // Takes the level's registry down (nothing without one); `arg`'s first digit goes to the network core.
  static void disconnect(const char* arg);
};

class cmd_host final : public uconsole::command {
 public:
  cmd_host() : command("host", 0x0F) {}
  void execute(const char* args) override;
};

class cmd_join final : public uconsole::command {
 public:
  cmd_join() : command("join", 0x0F) {}
  void execute(const char* args) override;
};

class cmd_join_xbox final : public uconsole::command {
 public:
  cmd_join_xbox() : command("join_xbox", 0x0F) {}
  void execute(const char* args) override;
  void info(uconsole::status_text& out) override;
};

class cmd_stop_video final : public uconsole::command {
 public:
  cmd_stop_video() : command("stop_video", 0x1F) {}
  void execute(const char* args) override;
};

class cmd_skip_video final : public uconsole::command {
 public:
  cmd_skip_video() : command("skip_video", 0x1F) {}
  void execute(const char* args) override;
};

// "weather <preset>[,<blend seconds>]": blends to the preset (10 s unless given).
class cmd_weather final : public uconsole::command {
 public:
  cmd_weather() : command("weather", 0x0F) {}
  void execute(const char* args) override;
  void status(uconsole::status_text& out) override;
  void info(uconsole::status_text& out) override;
};

class cmd_weapon_count final : public uconsole::command {
 public:
  cmd_weapon_count() : command("weapon_count", 0x1F) {}
  void execute(const char* args) override;
};

// Runs only while the session service allows a storage change.
class cmd_change_storage final : public uconsole::command {
 public:
  cmd_change_storage() : command("change_storage", 0x1C) {}
  void execute(const char* args) override;
  bool enabled() const override;
};

// "ps3_profiler_graph 0|1": 0 hides the profiler graph and turns the pure picture on, 1 shows it.
class cmd_ps3_profiler_graph final : public uconsole::command {
 public:
  cmd_ps3_profiler_graph() : command("ps3_profiler_graph", 0x1C) {}
  void execute(const char* args) override;
  void status(uconsole::status_text& out) override;
  void enum_values(uconsole::enum_values_t& out) override;
  bool enabled() const override { return true; }

 private:
  uint8_t state_ = 0;  // shown by `status`
};

// Restores the key and gamepad defaults, saves the configuration and tells the player to restart.
class cmd_set_setting_defs final : public uconsole::command {
 public:
  cmd_set_setting_defs() : command("setting_defaults", 0x1C) {}
  void execute(const char* args) override;
};
