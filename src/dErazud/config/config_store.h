// Configuration scripts: the user's settings kept as console text.
//
// Two scripts exist per user in the user's save storage: the user script (the console's `user_config_name`, "user.cfg")
// with the settings of this machine and the profile script (`profile_config_name`, "profile.cfg") with the values that
// follow the player's profile. A command is saved when its storage class (`flags & cf_storage_mask`) is 1; its
// `default_storage()` picks the destination: 0 the user script and the start-up snapshot, 1 the user script only,
// 2 the profile script only. A script is a list of lines "name status\r\n" in registry (name) order; reading accepts
// any run of CR and LF as a line end, cuts lines at 4,095 characters and runs every line as console text (never as a
// format), so unknown names and rejected values are skipped line by line.
//
// Besides the files the engine keeps two in-memory scripts: the built-in shared defaults and the snapshot of the
// user-saved variables taken at start-up (`user_config_default`); `config_reset` replays both and resets the bindings.
//
// Script names come from console text: only plain file names inside the user's data folder are used (no folder part,
// drive or ".."); any other name is refused with one log line and nothing is read or written.
//
// Threads: `user_config_lock()` serialises every pass over the registry that reads or writes settings (saving,
// snapshotting, loading a script); it is recursive, since a script line may load or save a script itself. Script lines
// run on the thread that executed "config_load"; files are written by the save-content work item, on that thread, on
// the game's pending-work processing or on a streaming thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dErazud/console/console.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/threading/threading.h"
#include "uCore/vfs/storage.h"

namespace vfs {
class reader_base;
}  // namespace vfs

// Guards the passes over the registry that read or write settings.
threading::mutex& user_config_lock();

// "config_save [user file] [profile file]": writes both scripts through the game's pending work.
class cmd_save_cfg : public uconsole::command {
 public:
  static constexpr size_t args_capacity = 256;  // argument text, terminator included

  cmd_save_cfg() : cmd_save_cfg("config_save", 0x1F) {}
  void execute(const char* args) override { save(args, 0); }

  using command::save;
  // Splits the arguments into the two file names (defaults: the console's script names) and saves the user script,
  // then the profile script; with `at_once` both are written before the call returns.
  void save(const char* args, int at_once);

 protected:
  cmd_save_cfg(const char* name, uint8_t flags) : command(name, flags) {}

 private:
  using filter_t = bool (*)(const uconsole::command*);
  void save_impl(const char* file, filter_t filter, const wchar_t* title, int at_once);
  void write_line(uconsole::command* c);  // the registry walk's visitor

  // The storage being filled and the filter of the current walk; both written and read under user_config_lock().
  gtl::intrusive_ptr<vfs::istorage> storage_;
  filter_t filter_ = nullptr;
};

// "config_save_exit": the same, written at once (quitting).
class cmd_save_cfg_exit final : public cmd_save_cfg {
 public:
  cmd_save_cfg_exit() : cmd_save_cfg("config_save_exit", 0x1F) {}
  void execute(const char* args) override { save(args, 1); }
};

// "config_load <name>": runs the script "<name without its extension>.cfg".
class cmd_load_cfg final : public uconsole::command {
 public:
  static constexpr size_t name_capacity = 1024;  // script name with ".cfg", terminator included
  static constexpr size_t line_capacity = 4096;  // one script line, terminator included
  static constexpr int max_depth = 8;            // scripts that load scripts, nested
  static constexpr int max_loads = 256;          // scripts run by one outermost load, itself included

  cmd_load_cfg() : command("config_load", 0x0F) {}
  void execute(const char* name) override;

  // Runs the named script of the user's storage (kind 2 the user script, 4 the profile script), else the OS file of
  // that name; false when neither exists or the name is refused.
  static bool load_config(const char* file, unsigned kind);
};

// "config_reset": `config_reset()`.
class cmd_default_user_cfg final : public uconsole::command {
 public:
  cmd_default_user_cfg() : command("config_reset", 0x1C) {}
  void execute(const char*) override;
};

// The in-memory scripts behind "config_reset".
class default_config_storage {
 public:
  // Replaces the snapshot with the lines of every command of storage class 1 and `default_storage()` 0.
  void store_user();
  // Runs the snapshot's lines (nothing before a snapshot was taken).
  void restore_user();
  // Runs the built-in shared defaults.
  void apply_shared();
  // A reference to the snapshot (null before one was taken).
  gtl::intrusive_ptr<vfs::istorage> snapshot();

 private:
  threading::spin_lock lock_;  // guards snapshot_ (the reference itself, not the bytes)
  gtl::intrusive_ptr<vfs::istorage> snapshot_;
};

extern default_config_storage user_config_default;

// The built-in shared defaults: lines "name value" separated by line feeds.
extern const char default_derazud_user_config[];

// Runs every line of the reader as console text: any run of CR and LF ends a line, lines are cut at 4,095 characters.
void execute_script_lines(vfs::reader_base& reader);

// Start-up: applies the shared defaults, then takes the snapshot.
void config_default_init();
// Restores the snapshot, applies the shared defaults, then runs "keyboard_defaults" and "gamepad_custom_defaults".
void config_reset();
