#include "uCore/core/u_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "uCore/core/build_info.h"
#include "uCore/core/command_line.h"
#include "uCore/log/log.h"
#include "uCore/memory/u_memory.h"
#include "uCore/random/urandom.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/strings/typed_strings.h"
#include "uCore/threading/threading.h"
#include "uCore/vfs/package_registry.h"

u_core core;
std::atomic<int> init_counter{0};
char _path_content_root[264] = {};

namespace {

// The command line; written once under g_command_line_once, read-only afterwards. Constant-initialised, so params()
// works before any static object of the engine is made.
char g_command_line[u_command_line::max_length + 1];
std::once_flag g_command_line_once;

// An unreadable argument list gives an empty command line.
void build_command_line() {
  const u_command_line::process_arguments raw;
  u_command_line::compose(g_command_line, sizeof(g_command_line), raw.args(), raw.count());
}

}  // namespace

namespace u_core_detail {

const char* edition_key_for(const char* command_line) {
  char word[u_core::edition_word_max + 1];
  u_command_line::option_word(command_line, "-build_key ", word, sizeof(word));
  if (std::strcmp(word, u_core::second_edition) == 0) return u_core::second_edition;
  return u_core::default_edition;
}

char* menu_level_for(const char* key, char* out, size_t out_size) {
  if (key && std::strcmp(key, u_core::second_edition) == 0)
    std::snprintf(out, out_size, "%s\\%s", u_core::second_edition, u_core::second_edition_menu_level_folder);
  else
    std::snprintf(out, out_size, "%s\\%s", key ? key : "", u_core::menu_level_folder);
  return out;
}

}  // namespace u_core_detail

const char* u_core::params() {
  std::call_once(g_command_line_once, &build_command_line);
  return g_command_line;
}

void u_core::_initialize(const char* application, const char*, int log_flag, int) {
  urandom::game.advance(100000);
  if (init_counter.load(std::memory_order_acquire) == 0) {
    application_name = application;
    sz_lower_ascii(application_name.data(), application_name.c_str(), application_name.size());
    platform.initialize_begin();
    version = "0";
    content_version = "0";
    build = static_cast<uint32_t>(build_number());
    threading::cpuinit();
    user_name = "user";
    platform_name = "linux";
    std::snprintf(_path_content_root, sizeof(_path_content_root), "%s", "@bundle/");
    vfs::registry();
    log_create(log_flag);
    // The string table's loader of "typed_strings.bin" reads the command line and reports through the log from now on.
    typed_strings_set_command_line(&u_core::params);
    typed_strings_set_log(&slog);
    platform.initialize_end();
    std::memcpy(title, title_text, sizeof(title));
    edition_key = str_shared(u_core_detail::edition_key_for(params()));
  }
  platform_name_shared = str_shared(platform_name.c_str());
  init_counter.fetch_add(1, std::memory_order_acq_rel);
}

void u_core::_destroy(int, bool) {
  // An unmatched call leaves the count at 0 rather than below it.
  int count = init_counter.load(std::memory_order_acquire);
  do {
    if (count <= 0) return;
  } while (!init_counter.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  if (count != 1) return;
  log_flush(0);
  if (vfs::registry_exists()) vfs::registry_destroy();
}

int u_core::_initialized() { return init_counter.load(std::memory_order_acquire); }

str_shared u_core::menu_level() const {
  char path[u_core::edition_word_max + 64];
  return str_shared(u_core_detail::menu_level_for(edition_key.c_str(), path, sizeof(path)));
}

bool u_core::content_downloaded() const { return vfs::registry_exists() && vfs::registry()->content_downloaded(); }

uint8_t u_core::level_state(uint8_t& progress, const str_shared& name) const {
  progress = 0;
  return vfs::registry_exists() ? vfs::registry()->level_state(progress, name) : 255;
}

uint8_t u_core::sound_state(uint8_t& progress, const str_shared& name) const {
  progress = 0;
  return vfs::registry_exists() ? vfs::registry()->sound_state(progress, name) : 255;
}

bool u_core::level_downloaded(const str_shared& name) const {
  uint8_t progress = 0;
  return level_state(progress, name) == 4 && progress == 100;
}

bool u_core::sound_downloaded(const str_shared& name) const {
  uint8_t progress = 0;
  return sound_state(progress, name) == 4 && progress == 100;
}

void u_core::push_sound_to_download(const str_shared&, const str_shared&) {}

void u_core::get_dbg_log_info(int level, bool brief, u_vector32<str_shared>* list) const {
  dbg_log_write(level, list, "core: build %u (%s), %s on %s", build, __DATE__, application_name.c_str(),
                platform_name.c_str());
  if (brief) return;
  const char* key = edition_key.c_str() ? edition_key.c_str() : "";
  dbg_log_write(level, list, "core: edition '%s', user '%s', title '%s'", key, user_name.c_str(), title);
  dbg_log_write(level, list, "core: content root '%s'", _path_content_root);
  dbg_log_write(level, list, "core: version '%s', content version '%s'", version.c_str(), content_version.c_str());
}

void dbg_log_write(int, u_vector32<str_shared>* list, const char* format, ...) {
  if (!list) return;
  char line[u_command_line::max_length + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format ? format : "", args);
  va_end(args);
  list->push_back(str_shared(line));
}
