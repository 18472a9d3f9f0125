// The configuration, edition and revision packages, the language table and the localisation-table holder.
#include "dErazud/config/config_package.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/localization/string_table.h"
#include "dErazud/localization/subtitle_manager.h"
#include "dErazud/session/game_session.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/archive/archive.h"
#include "uCore/log/log.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/strings/sz_string.h"
#include "uCore/vfs/content_path.h"
#include "uCore/vfs/ropen.h"
#include "uSound/interface/sound_manager.h"

// ---- the engine's lookups ----

vfs::ireader_ptr cengine::load_config(const char* name) const {
  vfs::ireader_ptr package;
  {
    threading::scoped_lock<threading::mutex> guard(config_lock_);
    if (!config_package_) {
      config_package_ = vfs::ropen(config_package::config_path);
      if (!config_package_ && !config_missing_logged_) {
        config_missing_logged_ = true;
        log_printf("config: '%s' is missing; its tables are absent", config_package::config_path);
      }
    }
    package = config_package_;
  }
  return config_package::find_chunk(package.get(), config_package::chunk_id(name));
}

vfs::ireader_ptr cengine::load_config_sku(const char* name) const {
  vfs::ireader_ptr package;
  {
    threading::scoped_lock<threading::mutex> guard(config_lock_);
    if (!sku_package_) {
      vfs::path_string path;
      vfs::make_content_path(path, config_package::sku_file_name);
      // A missing or short file is reported by the language table's reader, which falls back on its own table.
      if (vfs::ireader_ptr file = vfs::ropen_os(path.c_str()))
        sku_package_ = config_package::unscramble_sku(*file, path.c_str());
    }
    package = sku_package_;
  }
  return config_package::find_chunk(package.get(), config_package::chunk_id(name));
}

bool cengine::load_config_rev(short revision) const {
  threading::scoped_lock<threading::mutex> guard(config_lock_);
  if (revision == config_revision_) return true;
  vs_refs_ = nullptr;
  as_refs_ = nullptr;
  config_revision_ = config_package::no_revision;
  char vs_path[64];
  char as_path[64];
  if (revision == -1) {
    std::snprintf(vs_path, sizeof(vs_path), "%s", config_package::base_vs_refs);
    std::snprintf(as_path, sizeof(as_path), "%s", config_package::base_as_refs);
  } else {
    std::snprintf(vs_path, sizeof(vs_path), config_package::revision_vs_refs, static_cast<int>(revision));
    std::snprintf(as_path, sizeof(as_path), config_package::revision_as_refs, static_cast<int>(revision));
  }
  // Package paths are found in any letter case; the tables' own names are lower case.
  sz_lower_ascii(vs_path);
  sz_lower_ascii(as_path);
  as_refs_ = vfs::ropen(as_path);
  if (!as_refs_) return false;
  vs_refs_ = vfs::ropen(vs_path);
  if (!vs_refs_) return false;
  config_revision_ = revision;
  return true;
}

int16_t cengine::config_revision() const {
  threading::scoped_lock<threading::mutex> guard(config_lock_);
  return config_revision_;
}

vfs::ireader_ptr cengine::read_config_rev(const char* name, bool vs) const {
  vfs::ireader_ptr table;
  {
    threading::scoped_lock<threading::mutex> guard(config_lock_);
    table = vs ? vs_refs_ : as_refs_;
  }
  if (!table) return load_config(name);
  return config_package::find_chunk(table.get(), config_package::chunk_id_as_given(name));
}

void cengine::close_config() const {
  threading::scoped_lock<threading::mutex> guard(config_lock_);
  config_package_ = nullptr;
  sku_package_ = nullptr;
  vs_refs_ = nullptr;
  as_refs_ = nullptr;
  config_revision_ = config_package::no_revision;
  config_missing_logged_ = false;
}

// ---- the language table ----

namespace {

// The language table and the edition name read from the edition package; false when it gives no language.
bool read_language_table(const vfs::ireader_ptr& chunk, u_vector<language_type_rec>& table, str_shared& sku_name) {
  if (!chunk) return false;
  archive_ptr a = create_archive_stream(chunk.get(), *chunk);
  if (!a) return false;
  if (archive_array_handle array = a->r_array_s(0, config_package::language_array_name)) {
    while (archive* element = array->next()) {
      language_type_rec rec;
      rec.load(*element);
      if (rec.name.size() == 0) continue;  // a nameless language cannot be asked for
      table.push_back(static_cast<language_type_rec&&>(rec));
    }
  }
  if (pool_ptr<archive> section = a->do_r_section_s(0, config_package::sku_section_name)) {
    char text[256] = {};
    section->r_stringz(0, config_package::sku_name_field, text, sizeof(text));
    sz_lower_ascii(text);
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n') ++begin;
    size_t length = std::strlen(begin);
    while (length > 0 && (begin[length - 1] == ' ' || begin[length - 1] == '\t' || begin[length - 1] == '\r' ||
                          begin[length - 1] == '\n'))
      --length;
    char trimmed[256];
    std::snprintf(trimmed, sizeof(trimmed), "%.*s", static_cast<int>(length), begin);
    sku_name = str_shared(trimmed);
  }
  if (a->error()) log_printf("config: the language table of the edition package is damaged; what was read is kept");
  return !table.empty();
}

}  // namespace

void cengine::init_languages() {
  languages.clear();
  text_languages.clear();
  sku_name = str_shared("");
  if (!read_language_table(load_config_sku(config_package::language_table_path), languages, sku_name)) {
    vfs::path_string path;
    vfs::make_content_path(path, config_package::sku_file_name);
    const vfs::ireader_ptr file = vfs::ropen_os(path.c_str());
    const char* why = !file                                          ? "is missing"
                      : file->length() < config_package::sku_header_size ? "is shorter than its 4-byte header"
                                                                         : "holds no language table";
    log_printf("config: the edition package '%s' %s; the built-in language '%s' is used", path.c_str(), why,
               config_package::builtin_language().name.c_str());
    languages.clear();
    languages.push_back(config_package::builtin_language());
  }
  std::stable_sort(languages.begin(), languages.end(),
                   [](const language_type_rec& a, const language_type_rec& b) { return a.id < b.id; });
  for (const language_type_rec& l : languages)
    if (l.text()) text_languages.push_back(l.name);
  {
    // No table is loaded for the new list yet: the renderer's start-up wait loads the requested language's.
    threading::scoped_lock<threading::spin_lock> guard(language_lock);
    current_language = str_shared();
    requested_language = text_languages.empty() ? str_shared() : text_languages[0];
  }
  if (g_sound) g_sound->reload_languages();
}

bool cengine::is_lang_supported(const str_shared& lang) const {
  for (const language_type_rec& l : languages)
    if (l.text() && l.name == lang) return true;
  return false;
}

str_shared cengine::find_sound_locale(const str_shared& lang) const {
  for (const language_type_rec& l : languages)
    if (l.voice() && l.name == lang) return l.locale;
  return str_shared("");
}

str_shared cengine::current_lang() const {
  threading::scoped_lock<threading::spin_lock> guard(language_lock);
  return current_language;
}

str_shared cengine::requested_lang() const {
  threading::scoped_lock<threading::spin_lock> guard(language_lock);
  return requested_language;
}

void cengine::lang_text(const str_shared& lang, const char*, bool reload) {
  if (!is_lang_supported(lang)) return;
  threading::scoped_lock<threading::spin_lock> guard(language_lock);
  requested_language = lang;
  if (reload) stable.reload_requested.store(1, std::memory_order_release);
}

void cengine::apply_system_language() {
  str_shared voice;
  str_shared text;
  if (game_service* session = game_service::instance()) {
    voice = session->voice_language;
    text = session->text_language;
  }
  apply_system_language(voice, text);
}

void cengine::apply_system_language(const str_shared& voice, const str_shared& text) {
  str_shared chosen = voice;
  if (g_sound) {
    if (!g_sound->language_donwloaded(voice)) {
      for (const language_type_rec& l : languages) {
        if (l.voice() && !(l.name == voice) && g_sound->language_donwloaded(l.name)) {
          chosen = l.name;
          break;
        }
      }
    }
    g_sound->language(chosen);
  }

  str_shared candidate = text.size() != 0 ? text : current_lang();
  if (!(candidate == chosen) && !is_lang_supported(candidate)) candidate = chosen;
  if (is_lang_supported(candidate)) {
    threading::scoped_lock<threading::spin_lock> guard(language_lock);
    requested_language = candidate;
  }
  console()->execute_deferred_text("config_save");
}

void cengine::update_language() {
  if (!stable.idle()) return;
  str_shared requested;
  {
    threading::scoped_lock<threading::spin_lock> guard(language_lock);
    if (current_language == requested_language && stable.reload_requested.load(std::memory_order_acquire) == 0)
      return;
    requested = requested_language;
  }
  for (const language_type_rec& l : languages) {
    if (l.text() && l.name == requested) {
      {
        threading::scoped_lock<threading::spin_lock> guard(language_lock);
        current_language = l.name;
      }
      stable.load_new_stable(l.name);
      return;
    }
  }
}

void cengine::wait_for_stable() {
  cengine& e = engine;
  bool start = false;
  str_shared lang;
  {
    threading::scoped_lock<threading::spin_lock> guard(e.language_lock);
    start = !(e.current_language == e.requested_language) ||
            e.stable.reload_requested.load(std::memory_order_acquire) != 0;
    lang = e.requested_language;
  }
  if (start) {
    for (const language_type_rec& l : e.languages) {
      if (l.text() && l.name == lang) {
        {
          threading::scoped_lock<threading::spin_lock> guard(e.language_lock);
          e.current_language = l.name;
        }
        e.stable.load_new_stable(l.name);
        break;
      }
    }
  }
  e.stable.wait_for_new_stable();
}

bool cengine::jp_font_corrections() const { return (stable.font_flags() & stable_holder::font_jp) != 0; }
bool cengine::ko_font_corrections() const { return (stable.font_flags() & stable_holder::font_ko) != 0; }
bool cengine::cjk_font_corrections() const { return (stable.font_flags() & stable_holder::font_cjk) != 0; }
bool cengine::localizable_signs_allowed() const { return (stable.font_flags() & stable_holder::font_no_signs) == 0; }

// ---- the localisation-table holder ----

namespace {

// Loads the string table of one language on the streaming server and hands it to the holder.
class load_new_stable_wi final : public streaming::wi {
 public:
  load_new_stable_wi(cengine::stable_holder& holder, const str_shared& file) : wi(file), holder_(holder) {}

  void process() override { holder_.set_pending(load_table(reader.get(), name.c_str())); }

  // A table loaded from the file's bytes; a missing file gives an empty table (and one log line), so that nobody
  // waits for a table that never comes.
  static localization::stable* load_table(vfs::ireader* bytes, const char* file) {
    localization::stable* table = new (std::nothrow) localization::stable();
    if (!table) {
      log_printf("localisation: no memory for the string table '%s'", file);
      return nullptr;
    }
    if (!table->load(bytes, file)) log_printf("localisation: the string table '%s' could not be loaded", file);
    return table;
  }

 private:
  cengine::stable_holder& holder_;
};

uint8_t flags_of(const localization::stable* table) {
  if (!table) return 0;
  return static_cast<uint8_t>((table->jp_font_corrections() ? cengine::stable_holder::font_jp : 0) |
                              (table->ko_font_corrections() ? cengine::stable_holder::font_ko : 0) |
                              (table->script_kind() == 1 ? cengine::stable_holder::font_cjk : 0) |
                              (table->no_localized_signs() != 0 ? cengine::stable_holder::font_no_signs : 0));
}

// The console's view of the language: the argument asks for a text language of the table.
class cmd_lang_text final : public uconsole::command {
 public:
  cmd_lang_text() : command("lang_text", uconsole::cf_enabled) {}

  void execute(const char* args) override {
    if (args && *args) engine.lang_text(str_shared(args), nullptr, false);
  }
  void status(uconsole::status_text& out) override {
    const str_shared requested = engine.requested_lang();
    const str_shared current = engine.current_lang();
    const str_shared& shown = requested.size() != 0 && !(requested == current) ? requested : current;
    std::snprintf(out, sizeof(out), "%s", shown.c_str() ? shown.c_str() : "");
  }
  void info(uconsole::status_text& out) override { std::snprintf(out, sizeof(out), "%s", "<language_text #>"); }
};

cmd_lang_text& lang_text_command() {
  static cmd_lang_text command;
  return command;
}

}  // namespace

void cengine::stable_holder::initialize() { console()->command_add(&lang_text_command()); }

void cengine::stable_holder::destroy() {
  delete pending_.exchange(nullptr, std::memory_order_acq_rel);
  delete current_;
  current_ = nullptr;
  font_flags_.store(0, std::memory_order_relaxed);
  loading.store(0, std::memory_order_release);
}

void cengine::stable_holder::set_pending(localization::stable* table) {
  delete pending_.exchange(table, std::memory_order_acq_rel);
}

void cengine::stable_holder::load_new_stable(const str_shared& lang) {
  loading.store(1, std::memory_order_release);
  reload_requested.store(0, std::memory_order_release);
  delete pending_.exchange(nullptr, std::memory_order_acq_rel);
  str_shared file;
  file.sprintf("content\\localization\\stable_%s.lng", lang.c_str() ? lang.c_str() : "");
  if (g_streamer && g_streamer->running()) {
    if (load_new_stable_wi* item = new load_new_stable_wi(*this, file)) {
      g_streamer->add_norm(item);
      return;
    }
  }
  // No streaming server to do it: load on this thread.
  set_pending(load_new_stable_wi::load_table(vfs::ropen(file.c_str()).get(), file.c_str()));
}

bool cengine::stable_holder::take_pending() {
  localization::stable* table = pending_.exchange(nullptr, std::memory_order_acq_rel);
  if (!table) return false;
  delete current_;
  current_ = table;
  font_flags_.store(flags_of(table), std::memory_order_relaxed);
  return true;
}

void cengine::stable_holder::check_new_stable() {
  if (g_render && g_render->is_video_playing()) return;
  if (!take_pending()) return;
  if (g_render) g_render->reload_fonts(current_->font_name());
  subtitle_manager::retranslate();
  if (g_game && g_game->hud) g_game->hud->retranslate();
  loading.store(0, std::memory_order_release);
}

void cengine::stable_holder::wait_for_new_stable() {
  while (!take_pending()) {
    if (idle()) {
      log_printf("localisation: no string table is being loaded; nothing to wait for");
      return;
    }
    threading::yield(0);
  }
  loading.store(0, std::memory_order_release);
}
