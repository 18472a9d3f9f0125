// The configuration, edition and revision packages, the language table, the choice of languages and the
// localisation-table holder, on content written by the project's writers into a temporary content root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dErazud/config/config_package.h"
#include "dErazud/config/config_writer.h"
#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/standins/hud_standin.h"
#include "dErazud/localization/string_table.h"
#include "dErazud/session/game_session.h"
#include "engine_fixture.h"
#include "rIduraz/interface/render_server.h"
#include "support/command_table_keeper.h"
#include "uCore/log/log.h"
#include "uCore/packaged_content_fixture.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/vfs/ropen.h"
#include "uSound/interface/sound_manager.h"
#include "dErazud/null_doubles.h"

using engine_test::call_log;
using engine_test::recording_command;
using engine_test::recording_scope;

namespace {

using config_package::language_record;

std::string text_of(const vfs::ireader_ptr& r) {
  return r ? std::string(reinterpret_cast<const char*>(r->data()), r->length()) : std::string("<null>");
}

constexpr uint8_t text_only = language_type_rec::prop_text;
constexpr uint8_t voice_only = language_type_rec::prop_voice;
constexpr uint8_t both = language_type_rec::prop_text | language_type_rec::prop_voice;

// The table of the edition package, deliberately not in id order.
std::vector<language_type_rec> edition_languages() {
  return {language_record("de", 7, "de_DE", both), language_record("en", 2, "en_US", both),
          language_record("pl", 5, "pl_PL", voice_only), language_record("ru", 9, "ru_RU", text_only),
          language_record("fr", 4, "fr_FR", text_only)};
}

// Log lines that begin with a prefix, gathered from the moment the watch is made.
class log_watch {
 public:
  explicit log_watch(const char* prefix) {
    std::lock_guard<std::mutex> guard(lock());
    prefix_() = prefix;
    lines_().clear();
    log_add_callback(&sink);
  }
  ~log_watch() { log_rem_callback(&sink); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(lock());
    return lines_();
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;  // guards prefix_ and lines_
    return m;
  }
  static std::string& prefix_() {
    static std::string p;
    return p;
  }
  static std::vector<std::string>& lines_() {
    static std::vector<std::string> l;
    return l;
  }
  static void sink(const char* text) {
    std::lock_guard<std::mutex> guard(lock());
    if (text && std::strncmp(text, prefix_().c_str(), prefix_().size()) == 0) lines_().push_back(text);
  }
};

// A content root with the configuration package, the revision tables, two string tables and the edition package.
class config_content : public ::testing::Test {
 protected:
  test_support::command_table_keeper kept_commands_;  // first: outlives the doubles

  void SetUp() override {
    // An engine start-up of an earlier test leaves its sound manager installed; these tests install their own.
    saved_sound_ = std::exchange(g_sound, nullptr);
    reset_engine();
    ASSERT_FALSE(content.root.empty());

    config_package::package_writer config;
    config.add("content\\scripts\\weapons.bin", std::vector<uint8_t>{'w', '1'});
    config.add_id(config_package::chunk_id("content\\scripts\\empty.bin"), nullptr, 0);
    config.add("content\\scripts\\vs\\door.vs", std::vector<uint8_t>{'c', 'f', 'g'});
    const std::vector<language_type_rec> table = edition_languages();
    config.add(config_package::language_table_path, config_package::write_language_table(table.data(), table.size(),
                                                                                         "ignored"));

    vfs::package_index_writer index(vfs::package_index_writer::kind::base);
    vfs::package_data_writer data;
    const uint16_t p = index.add_package("d.vfs0");
    auto add = [&](const char* path, const std::vector<uint8_t>& bytes) {
      index.add_file(path, p, data.add_lz4(bytes.data(), uint32_t(bytes.size())));
    };
    add(config_package::config_path, config.bytes());
    add("content\\localization\\stable_de.lng", std::vector<uint8_t>(37, 'd'));
    add("content\\localization\\stable_en.lng", std::vector<uint8_t>(11, 'e'));
    for (int revision : {-1, 3, 12}) {
      const std::string folder = revision == -1 ? "content" : "content_" + two_digits(revision);
      config_package::package_writer vs;
      vs.add("content\\scripts\\vs\\door.vs", tagged("vs", revision));
      config_package::package_writer as;
      as.add("content\\scripts\\as\\walk.as", tagged("as", revision));
      add((folder + "\\vs_refs.bin").c_str(), vs.bytes());
      add((folder + "\\as_refs.bin").c_str(), as.bytes());
    }
    ASSERT_TRUE(content.save_data("d.vfs0", data));
    ASSERT_TRUE(content.save_index(0, index));
    write_edition(edition_languages(), "  Collector's EDITION \t");
    content.install();
  }

  void TearDown() override {
    reset_engine();
    g_sound = saved_sound_;
  }

  static std::string two_digits(int n) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02d", n);
    return text;
  }
  static std::vector<uint8_t> tagged(const char* kind, int revision) {
    const std::string text = std::string(kind) + std::to_string(revision);
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  void write_edition(const std::vector<language_type_rec>& table, const char* sku_name, uint8_t key = 0xA7) {
    config_package::package_writer sku;
    sku.add(config_package::language_table_path,
            config_package::write_language_table(table.data(), table.size(), sku_name));
    sku.add(config_package::texture_aliases_path, std::vector<uint8_t>{'t', 'x'});
    ASSERT_TRUE(sku.save_edition(content.os_path(config_package::sku_file_name).c_str(), key));
  }

  static void reset_engine() {
    engine.stable.destroy();
    engine.stable.reload_requested.store(0);
    engine.close_config();
    engine.languages.clear();
    engine.text_languages.clear();
    engine.sku_name = str_shared();
    engine.current_language = str_shared();
    engine.requested_language = str_shared();
  }

  test_content::packaged_content content;
  usound::sound_manager* saved_sound_ = nullptr;
};

// ---- lookups ----

TEST_F(config_content, config_lookups_find_the_lower_cased_path_in_any_case) {
  struct lookup_case {
    const char* name;
    const char* expected;
  } const cases[] = {
      {"content\\scripts\\weapons.bin", "w1"},
      {"CONTENT\\SCRIPTS\\WEAPONS.BIN", "w1"},
      {"Content\\Scripts\\Weapons.Bin", "w1"},
      {"content\\scripts\\empty.bin", "<null>"},  // a chunk of size 0 counts as absent
      {"content\\scripts\\unknown.bin", "<null>"},
      {"", "<null>"},
  };
  for (const lookup_case& c : cases) EXPECT_EQ(text_of(engine.load_config(c.name)), c.expected) << c.name;

  // The id is the CRC-32 of the lower-cased path; the caller's text stays as it was.
  EXPECT_EQ(config_package::chunk_id("CONTENT\\Scripts\\WEAPONS.bin"), 0x707B061Eu);  // zlib's CRC-32 of the lower case
  char name[] = "CONTENT\\SCRIPTS\\WEAPONS.BIN";
  EXPECT_EQ(text_of(engine.load_config(name)), "w1");
  EXPECT_STREQ(name, "CONTENT\\SCRIPTS\\WEAPONS.BIN");
}

TEST_F(config_content, the_edition_package_is_unscrambled_and_found_in_any_case) {
  EXPECT_EQ(text_of(engine.load_config_sku("Content\\Scripts\\Texture_Aliases_EX.bin")), "tx");
  EXPECT_EQ(text_of(engine.load_config_sku("content\\scripts\\weapons.bin")), "<null>");  // not in this package
}

TEST_F(config_content, a_chunk_reader_outlives_its_closed_package) {
  vfs::ireader_ptr chunk = engine.load_config("content\\scripts\\weapons.bin");
  engine.close_config();
  EXPECT_EQ(text_of(chunk), "w1");
}

TEST_F(config_content, revision_tables_follow_the_revision_and_compare_names_as_given) {
  struct revision_case {
    short revision;
    const char* vs;
    const char* as;
  } const cases[] = {{-1, "vs-1", "as-1"}, {3, "vs3", "as3"}, {12, "vs12", "as12"}};
  for (const revision_case& c : cases) {
    ASSERT_TRUE(engine.load_config_rev(c.revision)) << c.revision;
    EXPECT_EQ(engine.config_revision(), c.revision);
    EXPECT_EQ(text_of(engine.read_config_rev("content\\scripts\\vs\\door.vs", true)), c.vs) << c.revision;
    EXPECT_EQ(text_of(engine.read_config_rev("content\\scripts\\as\\walk.as", false)), c.as) << c.revision;
    // The tables take the name as given: upper case finds nothing there.
    EXPECT_EQ(text_of(engine.read_config_rev("CONTENT\\SCRIPTS\\VS\\DOOR.VS", true)), "<null>") << c.revision;
  }

  // A revision without tables: false, nothing open, lookups fall back on the configuration package.
  EXPECT_FALSE(engine.load_config_rev(7));
  EXPECT_EQ(engine.config_revision(), config_package::no_revision);
  EXPECT_EQ(text_of(engine.read_config_rev("CONTENT\\SCRIPTS\\VS\\DOOR.VS", true)), "cfg");
  EXPECT_EQ(text_of(engine.read_config_rev("content\\scripts\\as\\walk.as", false)), "<null>");
  // After the failure the earlier revision opens again instead of being taken as open.
  ASSERT_TRUE(engine.load_config_rev(12));
  EXPECT_EQ(text_of(engine.read_config_rev("content\\scripts\\vs\\door.vs", true)), "vs12");
}

TEST_F(config_content, the_open_revision_is_not_reopened) {
  ASSERT_TRUE(engine.load_config_rev(3));
  // With the data file emptied, an open would fail: the open revision answers from what it holds.
  ASSERT_EQ(::truncate(content.os_path("d.vfs0").c_str(), 0), 0);
  EXPECT_TRUE(engine.load_config_rev(3));
  EXPECT_EQ(text_of(engine.read_config_rev("content\\scripts\\vs\\door.vs", true)), "vs3");
  EXPECT_FALSE(engine.load_config_rev(-1));
}

// ---- the language table ----

TEST_F(config_content, the_language_table_is_read_sorted_by_id_with_the_edition_name) {
  recording_scope recording;
  engine.init_languages();
  std::vector<std::string> names;
  std::vector<uint32_t> ids;
  for (const language_type_rec& l : engine.languages) {
    names.push_back(l.name.c_str());
    ids.push_back(l.id);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"en", "fr", "pl", "de", "ru"}));
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 4, 5, 7, 9}));
  EXPECT_STREQ(engine.languages[2].locale.c_str(), "pl_PL");
  EXPECT_FALSE(engine.languages[2].text());
  EXPECT_TRUE(engine.languages[2].voice());

  std::vector<std::string> texts;
  for (const str_shared& t : engine.text_languages) texts.push_back(t.c_str());
  EXPECT_EQ(texts, (std::vector<std::string>{"en", "fr", "de", "ru"}));
  EXPECT_STREQ(engine.requested_lang().c_str(), "en");
  EXPECT_EQ(engine.current_lang().c_str(), nullptr);  // nothing loaded yet
  EXPECT_STREQ(engine.sku_name.c_str(), "collector's edition");
  EXPECT_EQ(call_log::instance().count("sound.reload_languages"), 0u);  // no sound manager here

  EXPECT_TRUE(engine.is_lang_supported(str_shared("de")));
  EXPECT_FALSE(engine.is_lang_supported(str_shared("pl")));
  EXPECT_STREQ(engine.find_sound_locale(str_shared("pl")).c_str(), "pl_PL");
  EXPECT_STREQ(engine.find_sound_locale(str_shared("ru")).c_str(), "");  // text only
}

TEST_F(config_content, a_missing_or_short_edition_package_gives_the_builtin_language) {
  struct sku_case {
    const char* name;
    std::vector<uint8_t> bytes;  // empty with `remove`: no file at all
    bool remove;
    const char* why;
  } const cases[] = {
      {"missing", {}, true, "is missing"},
      {"empty", {}, false, "shorter than its 4-byte header"},
      {"three bytes", {1, 2, 3}, false, "shorter than its 4-byte header"},
      {"header only", {9, 0, 0, 0}, false, "holds no language table"},
  };
  for (const sku_case& c : cases) {
    reset_engine();
    const std::string path = content.os_path(config_package::sku_file_name);
    std::remove(path.c_str());
    if (!c.remove) {
      ASSERT_TRUE(config_package::save_file(path.c_str(), c.bytes.data(), c.bytes.size()));
    }
    log_watch watch("config:");
    engine.init_languages();
    const std::vector<std::string> lines = watch.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    ASSERT_EQ(engine.languages.size(), 1u) << c.name;
    EXPECT_STREQ(engine.languages[0].name.c_str(), "en");
    EXPECT_TRUE(engine.languages[0].text() && engine.languages[0].voice());
    EXPECT_STREQ(engine.requested_lang().c_str(), "en");
    EXPECT_EQ(text_of(engine.load_config_sku(config_package::texture_aliases_path)), "<null>") << c.name;
  }
}

// A language table whose archive is damaged is reported, and start-up goes on with the built-in language; a stored
// count of 2^32 languages ends at the end of the data (the 17-byte edition package of the first row).
TEST_F(config_content, a_damaged_language_table_gives_the_builtin_language) {
  struct table_case {
    const char* name;
    std::vector<uint8_t> table;
  } const cases[] = {
      {"preset bit and a 2^32 count", {0x18, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"bit 0x40", {0x50, 0x01, 0x00, 0x00, 0x00, 'e', 'n', 0}},
      {"a 2^32-2 count over no records", {0x10, 0xFE, 0xFF, 0xFF, 0xFF}},
  };
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_engine();
    config_package::package_writer sku;
    sku.add(config_package::language_table_path, c.table);
    const std::string path = content.os_path(config_package::sku_file_name);
    ASSERT_TRUE(sku.save_edition(path.c_str(), 0xA7));
    log_watch watch("config:");
    engine.init_languages();
    const std::vector<std::string> lines = watch.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("holds no language table"), std::string::npos) << lines[1];
    ASSERT_EQ(engine.languages.size(), 1u);
    EXPECT_STREQ(engine.languages[0].name.c_str(), "en");
  }
}

TEST_F(config_content, language_records_write_and_read_the_same_fields) {
  const std::vector<language_type_rec> table = edition_languages();
  const std::vector<uint8_t> bytes = config_package::write_language_table(table.data(), 1, "x");
  // flags 0x10, count 1, "de\0", id 7, "de_DE\0", props 0b11, "x\0".
  const std::vector<uint8_t> expected = {0x10, 1, 0, 0, 0, 'd', 'e', 0, 7, 0, 0, 0, 'd', 'e', '_', 'D', 'E', 0, 3,
                                         'x', 0};
  EXPECT_EQ(bytes, expected);
}

TEST_F(config_content, lang_text_takes_only_text_languages) {
  engine.init_languages();
  struct text_case {
    const char* lang;
    bool reload;
    const char* requested;
    bool reload_flag;
  } const cases[] = {
      {"de", false, "de", false}, {"pl", true, "de", false},  // voice only: ignored, flag untouched
      {"xx", true, "de", false},  {"", false, "de", false},
      {"DE", false, "de", false},  // names are exact
      {"ru", true, "ru", true},
  };
  for (const text_case& c : cases) {
    engine.lang_text(str_shared(c.lang), nullptr, c.reload);
    EXPECT_STREQ(engine.requested_lang().c_str(), c.requested) << c.lang;
    EXPECT_EQ(engine.stable.reload_requested.load() != 0, c.reload_flag) << c.lang;
  }
}

TEST_F(config_content, the_lang_text_command_requests_and_reports) {
  engine.stable.initialize();
  engine.init_languages();
  uconsole::server* con = console();
  engine.current_language = str_shared("en");
  con->execute_text("lang_text fr");
  EXPECT_STREQ(engine.requested_lang().c_str(), "fr");
  EXPECT_STREQ(con->get_token("lang_text"), "fr");  // requested and not yet current
  con->execute_text("lang_text pl");                // not a text language
  EXPECT_STREQ(engine.requested_lang().c_str(), "fr");
  engine.current_language = str_shared("fr");
  EXPECT_STREQ(con->get_token("lang_text"), "fr");
  uconsole::status_text info = {};
  con->command_find("lang_text")->info(info);
  EXPECT_STREQ(info, "<language_text #>");
}

// ---- the system language ----

// A sound manager that has a fixed set of voice languages and records the one selected.
class sound_double final : public usound::sound_manager {
 public:
  explicit sound_double(std::set<std::string> present) : present_(std::move(present)) {}
  void _initialize(usound::configuration*) override {}
  void load() override {}
  void _destroy() override {}
  void pause(bool) override {}
  void reload_languages() override { ++reloads; }
  bool language_donwloaded(const str_shared& l) const override {
    return l.c_str() && present_.count(l.c_str()) != 0;
  }
  void language(const str_shared& l) override { selected = l.c_str() ? l.c_str() : ""; }

  std::string selected = "<none>";
  int reloads = 0;

 private:
  std::set<std::string> present_;
};

struct system_language_case {
  const char* name;
  std::set<std::string> present;  // voice languages the sound manager has
  const char* voice;
  const char* text;
  const char* current;
  const char* selected_voice;
  const char* requested;  // after the call
};

class system_language : public config_content, public ::testing::WithParamInterface<system_language_case> {};

TEST_P(system_language, chooses_voice_and_text_and_saves) {
  const system_language_case& c = GetParam();
  sound_double sound(c.present);
  usound::sound_manager* saved = g_sound;
  g_sound = &sound;
  engine.init_languages();
  EXPECT_EQ(sound.reloads, 1);
  engine.current_language = str_shared(c.current);
  engine.requested_language = str_shared("ru");

  recording_scope recording;
  recording_command save("config_save");
  console()->command_add(&save);
  engine.apply_system_language(str_shared(c.voice), str_shared(c.text));
  console()->execute_commit();
  g_sound = saved;

  EXPECT_EQ(sound.selected, c.selected_voice);
  EXPECT_STREQ(engine.requested_lang().c_str(), c.requested);
  EXPECT_EQ(call_log::instance().count("cmd:config_save"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    config_content, system_language,
    ::testing::Values(
        system_language_case{"voice_present", {"de", "en"}, "de", "fr", "", "de", "fr"},
        // "pl" is missing: the first other voice language (in id order) that the sound manager has.
        system_language_case{"voice_falls_back", {"de", "pl"}, "en", "", "", "pl", "ru"},
        system_language_case{"voice_falls_back_text_follows", {"de"}, "en", "xx", "", "de", "de"},
        // No text from the platform: a current text language is kept.
        system_language_case{"empty_text_keeps_current", {"en"}, "en", "", "fr", "en", "fr"},
        // The text is not a text language: the voice language takes its place.
        system_language_case{"unknown_text_takes_voice", {"en"}, "en", "xx", "", "en", "en"},
        // Neither is a text language: the request stays.
        system_language_case{"nothing_usable", {"pl"}, "pl", "xx", "", "pl", "ru"}),
    [](const ::testing::TestParamInfo<system_language_case>& info) { return std::string(info.param.name); });

// ---- the string table ----

// A renderer whose video is switched by the test; it records the fonts it reloads.
class video_renderer final : public null_renderer {
 public:
  bool is_video_playing() override { return playing; }
  void reload_fonts(const str_shared&) override { ++font_reloads; }

  bool playing = false;
  int font_reloads = 0;
};

class recording_hud final : public standins::hud_manager {
 public:
  void retranslate() override { ++retranslations; }
  int retranslations = 0;
};

class game_double final : public null_game {
 public:
  // everything else does nothing
};

class string_tables : public config_content {
 protected:
  void SetUp() override {
    config_content::SetUp();
    saved_render_ = g_render;
    saved_game_ = g_game;
    g_render = &renderer;
    game.hud = &hud;
    g_game = &game;
    g_streamer = &server;
    server.initialize();
    engine.init_languages();
  }
  void TearDown() override {
    server.destroy();
    g_streamer = nullptr;
    g_render = saved_render_;
    g_game = saved_game_;
    config_content::TearDown();
  }
  // Works off everything queued on the streaming server; starting it again keeps it ready for more.
  void drain() {
    server.destroy();
    server.initialize();
  }

  video_renderer renderer;
  recording_hud hud;
  game_double game;
  streaming::server server;

 private:
  riduraz::server* saved_render_ = nullptr;
  igame* saved_game_ = nullptr;
};

TEST_F(string_tables, a_switch_waits_for_the_end_of_a_video) {
  recording_scope recording;
  engine.lang_text(str_shared("de"), nullptr, false);
  engine.update_language();  // the serial part's language step
  EXPECT_FALSE(engine.stable.idle());
  EXPECT_STREQ(engine.current_lang().c_str(), "de");
  drain();  // the streaming item has produced the table

  renderer.playing = true;
  engine.stable.check_new_stable();
  EXPECT_EQ(engine.stable.current(), nullptr);
  EXPECT_FALSE(engine.stable.idle());
  EXPECT_EQ(renderer.font_reloads, 0);

  renderer.playing = false;
  engine.stable.check_new_stable();
  ASSERT_NE(engine.stable.current(), nullptr);
  EXPECT_STREQ(engine.stable.current()->file_name().c_str(), "content\\localization\\stable_de.lng");
  EXPECT_EQ(engine.stable.current()->file_size(), 37u);
  EXPECT_TRUE(engine.stable.idle());
  EXPECT_EQ(renderer.font_reloads, 1);
  EXPECT_EQ(hud.retranslations, 1);
  EXPECT_EQ(call_log::instance().count("subtitle_manager.retranslate"), 1u);

  // Nothing further to load: the serial step stays idle.
  engine.update_language();
  EXPECT_TRUE(engine.stable.idle());
  // A reload of the same language loads it again.
  engine.lang_text(str_shared("de"), nullptr, true);
  engine.update_language();
  EXPECT_FALSE(engine.stable.idle());
  EXPECT_EQ(engine.stable.reload_requested.load(), 0);
}

TEST_F(string_tables, wait_for_stable_loads_the_requested_language_without_retranslating) {
  engine.wait_for_stable();
  ASSERT_NE(engine.stable.current(), nullptr);
  EXPECT_STREQ(engine.stable.current()->file_name().c_str(), "content\\localization\\stable_en.lng");
  EXPECT_EQ(engine.stable.current()->file_size(), 11u);
  EXPECT_STREQ(engine.current_lang().c_str(), "en");
  EXPECT_TRUE(engine.stable.idle());
  EXPECT_EQ(renderer.font_reloads, 0);
  EXPECT_EQ(hud.retranslations, 0);
  EXPECT_TRUE(engine.localizable_signs_allowed());
  EXPECT_FALSE(engine.jp_font_corrections() || engine.ko_font_corrections() || engine.cjk_font_corrections());
}

TEST_F(string_tables, a_missing_string_table_does_not_leave_anyone_waiting) {
  engine.lang_text(str_shared("fr"), nullptr, false);  // there is no stable_fr.lng
  log_watch watch("localisation:");
  engine.wait_for_stable();
  ASSERT_NE(engine.stable.current(), nullptr);
  EXPECT_EQ(engine.stable.current()->file_size(), 0u);
  EXPECT_TRUE(engine.stable.idle());
  EXPECT_EQ(watch.lines().size(), 1u);
  // Asking again with nothing to load returns at once.
  engine.wait_for_stable();
  EXPECT_TRUE(engine.stable.idle());
}

}  // namespace
