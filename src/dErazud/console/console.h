// The console: the engine's one registry of named commands and variables, and the interpreter of console text.
//
// Every tunable of the engine and the game is a `uconsole::command` (the variable kinds are in console_vars.h). Menus,
// the command line, start-up, configuration scripts and script blocks act by executing console text: the first word is
// the command's name (exact, case-sensitive), the rest after one blank is its argument text; ';' ends the text (the
// rest is a comment); tab and line feed count as blanks and runs of blanks as one. Unknown names, disabled commands and
// values a variable rejects are ignored without a message. A name typed alone runs a command flagged `cf_no_args`;
// any other command then only computes its status.
//
// There is exactly one console, `uconsole::server_impl`, made on first use by `console()` (so a static initialiser may
// register before `main`) and deleted by `uconsole::destroy()` at engine shutdown. Commands are not owned by the
// console: a command registers itself or is registered by its owner, and its destructor unregisters it from the live
// console (nothing happens once the console is gone, and the console is not rebuilt for it).
//
// Text runs in one of three ways:
// - `execute` runs it now on the calling thread, under the recursive "console" mutex (a command may execute text);
// - `execute_deferred` queues it for the frame's console commit, `execute_deferred2` for the commit after that; text a
//   command queues with `execute_deferred` while the commit runs still runs in that same commit;
// - `execute_user` (typed text) is recorded in the history and queued like `execute_deferred`.
// `execute_commit` runs the queued texts once per frame on the primary thread, without the "console" mutex.
//
// The execute forms are printf-style. Text from outside (typed lines, script lines, the command line, menu texts) must
// never be the format: pass it through the plain forms `execute_text`, `execute_deferred_text` and
// `execute_deferred2_text`, or as the argument of "%s". `execute` keeps at most 4,094 characters of the formatted text,
// the deferred forms 510, typed text 4,094.
//
// Threads: the execute forms and the history may be used from any thread; each queue and the history have their own
// spin lock; registration, removal and lookups are serialised by the registry mutex, which is never held while a
// command runs. A command object must outlive every thread that may still run it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "dErazud/console/console_overlay.h"
#include "uCore/containers/u_vector.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"
#include "uInput/manager/input_manager.h"

namespace vfs {
class istorage;
}

namespace uconsole {

// Bits of `command::flags`.
enum command_flags : uint8_t {
  cf_storage_mask = 0x03,  // storage class: 1 = written to the configuration scripts; 0 and 3 = not written
  cf_saved = 0x01,
  cf_enabled = 0x04,     // a disabled command is ignored by the interpreter
  cf_lower_args = 0x08,  // 'A'-'Z' in the argument text are lower-cased before `execute`
  cf_no_args = 0x10,     // the name typed alone calls `execute("")` instead of computing the status
  cf_kind_mask = 0x1F,   // the bits a command's constructor sets; bit 5 is always clear, bits 6-7 unused
};

// One value a command accepts, with its caption for option menus (a caption starting with "$" is a text id).
struct enum_value {
  str_shared first;   // the value text `execute` accepts
  str_shared second;  // the caption
};
using enum_values_t = u_vector<enum_value>;

using status_text = char[260];

// The kind of a command: which of the variable kinds of console_vars.h it is, or a plain command. Each kind's
// constructor sets it, so a caller tells the kinds apart without a type test.
enum class command_kind : uint8_t { plain, integer, floating, boolean, token, vector };

// The base of every command and variable. It is registered by the text `name` points to, which must live as long as
// the command.
class command {
 public:
  command(const char* name, uint8_t flags, command_kind kind = command_kind::plain);
  virtual ~command();  // unregisters the name from the live console
  command(const command&) = delete;
  command& operator=(const command&) = delete;

  virtual void execute(const char* args) = 0;
  virtual void status(status_text& out);         // base: the empty text
  virtual void info(status_text& out);           // base: "no arguments"
  virtual void enum_values(enum_values_t& out);  // base: adds nothing
  // Writes the script line "name status\r\n"; nothing when the status is empty.
  virtual void save(const gtl::intrusive_ptr<vfs::istorage>& storage);
  virtual bool enabled() const { return (flags & cf_enabled) != 0; }
  virtual int default_storage() const { return 0; }  // 2 sends the value to the profile script

  const char* name;
  uint8_t flags;
  const command_kind kind;
};

// The console's interface (the overlay's drawing and key handling belong to the same object).
class server {
 public:
  virtual ~server() = default;

  // The overlay: drawing by the renderer's console pass, key repeat once per frame on the secondary thread.
  virtual void render() = 0;
  virtual void render_finder() = 0;
  virtual void on_frame() = 0;

  // Registers under the command's name; a command already registered under that name is replaced.
  virtual void command_add(command* c) = 0;
  // Unregisters the entry bearing the command's name, whichever command it holds.
  virtual void command_remove(command* c) = 0;
  virtual command* command_find(const char* name) = 0;

  virtual void show() = 0;
  virtual void hide() = 0;

  virtual void execute(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void execute_deferred(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void execute_deferred2(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void execute_user(const char* text) = 0;
  // History browsing: older or newer entry; the entry (also copied into the input line), or the empty string.
  virtual str_shared select_command(bool older) = 0;
  virtual void execute_commit() = 0;
  // Calls the delegate for every registered command in name order. The registry is not locked while the delegate
  // runs, so it may register and unregister; an entry removed meanwhile may be skipped.
  virtual void enumerate(fastdelegate::FastDelegate<void(command*)> visit) = 0;

  using history_t = u_vector_cap<str_shared, 131072>;
  virtual history_t user_log() const = 0;  // a copy of the history, oldest first
  virtual void user_log(const history_t& history) = 0;

  virtual bool finder_active() = 0;
  virtual void finder_coords(float& top, float& bottom, float& line_height) = 0;

  // Status text of the named command (null when absent), in a buffer of the calling thread that stays valid until its
  // next call of get_token or get_string.
  virtual const char* get_token(const char* name) = 0;
  virtual command* get_float(const char* name) = 0;
  // The value of a float (integer) variable; 0 when the name is not registered as a variable of that kind.
  virtual float get_float_value(const char* name) = 0;
  virtual command* get_integer(const char* name) = 0;
  virtual int get_integer_value(const char* name) = 0;

  // Plain-text forms: the text is taken literally, never as a format.
  void execute_text(const char* text) { execute("%s", text); }
  void execute_deferred_text(const char* text) { execute_deferred("%s", text); }
  void execute_deferred2_text(const char* text) { execute_deferred2("%s", text); }
};

// Also the overlay's input receiver (console_overlay.h).
class server_impl final : public server, public uinput::receiver {
 public:
  static constexpr size_t execute_buffer = 4096;  // `execute` keeps at most 4,094 characters
  static constexpr size_t deferred_buffer = 512;  // the deferred forms keep at most 510
  static constexpr size_t registry_reserve = 225;

  server_impl();
  ~server_impl() override;

  void render() override;
  void render_finder() override;
  void on_frame() override;
  void command_add(command* c) override;
  void command_remove(command* c) override;
  command* command_find(const char* name) override;
  void show() override;
  void hide() override;
  void execute(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void execute_deferred(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void execute_deferred2(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void execute_user(const char* text) override;
  str_shared select_command(bool older) override;
  void execute_commit() override;
  void enumerate(fastdelegate::FastDelegate<void(command*)> visit) override;
  history_t user_log() const override;
  void user_log(const history_t& history) override;
  bool finder_active() override;
  void finder_coords(float& top, float& bottom, float& line_height) override;
  const char* get_token(const char* name) override;
  command* get_float(const char* name) override;
  float get_float_value(const char* name) override;
  command* get_integer(const char* name) override;
  int get_integer_value(const char* name) override;

  const char* get_string(const char* name) { return get_token(name); }
  // Executes "config_load %s" with the name.
  void execute_script(const char* name);

  // ---- the overlay (console_overlay.cpp) ----
  void r_on_key_press(int action, int key, int modifiers, int repeat) override;
  void r_on_key_release(int action, int key, int modifiers, int repeat) override;
  void r_on_key_hold(int action, int key, int modifiers) override;
  void r_on_mouse_move(float dx, float dy, int wheel_steps, int modifiers) override;
  void r_on_pad(float, float, float, float, float, float, float, float) override {}
  // No clipboard on this platform: nothing is pasted and nothing is read (0).
  void paste_from_clipboard(bool) {}
  int get_clipboard(char (&)[execute_buffer]) { return 0; }
  // The background material was made (the console pass draws it).
  bool has_background();
  uint32_t scroll_offset() const { return overlay_.scroll.load(std::memory_order_relaxed); }
  // The completion list: selected index (-1 none), visible window and number of matches.
  void finder_state(int32_t& selected, int32_t& first, int32_t& last, uint16_t& count);

  size_t command_count() const;
  bool shown() const { return shown_.load(std::memory_order_acquire); }
  // The overlay's input line, written by history browsing and the overlay's key handling; read it on that thread.
  const char* input_line() const { return input_line_; }
  uint32_t history_position() const;

  // Default script names, written at start-up ("user.cfg", "profile.cfg").
  char user_config_name[64] = {};
  char profile_config_name[64] = {};

 private:
  struct entry {
    const char* name;
    command* cmd;
  };
  using queue_t = u_vector<str_shared>;

  // Interprets one text in place; `size` is the size of its buffer.
  void execute_command(char* text, size_t size);
  // Index of the first entry whose name is not below `name`; call with registry_lock_ held.
  size_t lower_bound(const char* name) const;
  void enqueue(queue_t& queue, threading::spin_lock& lock, const char* format, va_list args)
      __attribute__((format(printf, 4, 0)));

  // The overlay's key handling and completion list.
  void on_press_key(int key, int modifiers, bool repeat);
  void update_finder();
  void finder_move_up();
  void finder_move_down();
  void set_finder_scroll_position(int32_t entry);
  // Drops a command that leaves the registry from the completion list.
  void finder_forget(command* c);
  friend void release_render_resources();

  threading::mutex mutex_{"console"};  // serialises `execute`; recursive, so commands may execute text
  mutable threading::mutex registry_lock_{"console-registry"};  // guards registry_
  u_vector<entry> registry_;                                    // sorted by strcmp of the names

  threading::spin_lock pending_lock_;  // guards pending_
  queue_t pending_;                    // runs at the next commit
  threading::spin_lock next_lock_;     // guards next_frame_; taken after pending_lock_ when both are held
  queue_t next_frame_;                 // joins the pending queue at the start of the next commit

  mutable threading::spin_lock history_lock_;  // guards history_, history_position_ and input_line_
  history_t history_;                          // newest last
  uint32_t history_position_ = 0;              // 0 = not browsing, k = the k-th newest entry is shown
  char input_line_[execute_buffer] = {};

  std::atomic<bool> shown_{false};  // the overlay is open; written by show/hide, read by the frame threads
  overlay_rec overlay_;
};

// The console when it exists, else null; never makes one.
server_impl* existing_console();
// Makes the console (called by console() only).
server_impl* create();
// Empties the registry and deletes the console; commands destroyed later unregister nothing.
void destroy();
// Drops the overlay's font and background material before the renderer goes away.
void release_render_resources();

}  // namespace uconsole

template <>
struct u_relocatable<uconsole::enum_value> : std::true_type {};  // two handles

// The console, made on first use (also from a static initialiser). Any thread may call it.
uconsole::server_impl* console();

// The engine's standard command table, registered when the console is made.
void cmd_register();
