// The core object: what the whole engine asks about the process.
//
// `core` (one per process) holds the application, user and platform names, the build number, the edition key, the two
// level revision numbers and, through `params()`, the command line, which is read from the OS once, lower-cased and
// kept. `u_core::_initialize` starts the core library: platform timing and processor count (`platform`), the package
// registry of the file system, the log and the edition key. Later calls only count; `_destroy` undoes the first when
// the count returns to 0.
//
// Threads: `_initialize` and `_destroy` run on the main thread before other engine threads start and after they end.
// `params()` may be called from any thread at any time (also before `_initialize` and during static initialisation);
// the names and the key are read-only between start-up and shutdown. The level revision numbers are written by the
// game on the main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/core/u_platform.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/u_string.h"

class u_core {
 public:
  static constexpr char title_text[] = "Kovex Fendra";
  static constexpr char default_edition[] = "zorq";
  static constexpr char second_edition[] = "zudivi";
  // The folder of the main-menu level of each edition, below the edition's own folder.
  static constexpr char menu_level_folder[] = "000";
  static constexpr char second_edition_menu_level_folder[] = "menu";
  static constexpr size_t edition_word_max = 1023;

  u_core() = default;
  ~u_core() = default;
  u_core(const u_core&) = delete;
  u_core& operator=(const u_core&) = delete;

  // `text` and `flag` are not used; `log_flag` is handed to log_create.
  void _initialize(const char* application_name, const char* text, int log_flag, int flag);
  void _destroy(int = 0, bool = false);
  static int _initialized();

  // The command line (see command_line.h), read from the OS on the first call.
  static const char* params();

  // The edition's main-menu level ("zorq\000" for the default edition).
  str_shared menu_level() const;

  // Content completeness, from the package registry (an absent registry has no content).
  bool content_downloaded() const;
  uint8_t level_state(uint8_t& progress, const str_shared& name) const;
  uint8_t sound_state(uint8_t& progress, const str_shared& name) const;
  bool level_downloaded(const str_shared& name) const;
  bool sound_downloaded(const str_shared& name) const;
  void push_sound_to_download(const str_shared& name, const str_shared& language);

  // Appends the core's information lines (build, names, content root, versions) to `list`; without a list nothing is
  // kept. With `brief` only the build line.
  void get_dbg_log_info(int level, bool brief, u_vector32<str_shared>* list) const;

  // The two level revision numbers (-2 and -1 until the game sets them).
  void set_level_revisions(int16_t first, int16_t second) {
    level_revision[0] = first;
    level_revision[1] = second;
  }
  int16_t level_revision_number(unsigned which) const { return level_revision[which ? 1 : 0]; }

  u_string application_name;  // lower-cased
  u_string user_name;
  u_string platform_name;
  str_shared platform_name_shared;
  u_string version;
  u_string content_version;  // replaced by the package index's content version when it has one
  uint32_t build = 0;
  str_shared edition_key;
  char title[sizeof(title_text)] = {};
  int16_t level_revision[2] = {-2, -1};
};

extern u_core core;

// Count of _initialize calls not yet matched by _destroy.
extern std::atomic<int> init_counter;

// The content root ("@bundle/" after start-up); content paths of the file system are relative to it.
extern char _path_content_root[264];

// Formats a line of at most 4,095 characters and appends it to `list` when one is given.
void dbg_log_write(int level, u_vector32<str_shared>* list, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace u_core_detail {

// The edition key a command line selects: the word after "-build_key " when it is exactly one of the two editions,
// else the default one.
const char* edition_key_for(const char* command_line);
// The menu level path of an edition key, into `out` (out_size bytes). Returns `out`.
char* menu_level_for(const char* key, char* out, size_t out_size);

}  // namespace u_core_detail
