#include "dErazud/archive/u_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dErazud/environment/environment.h"
#include "dErazud/standins/environment_standin.h"
#include "uCore/archive_fixture.h"
#include "uCore/compression/crc32.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"
#include "dErazud/null_doubles.h"

namespace {

using archive_test::bytes;

// ---- doubles: a skeleton with name tables, a skeletal model, a renderer, a sound manager, a prefetch recorder ----

template <class V>
void sort_by_handle(V& table) {
  std::sort(table.begin(), table.end(),
            [](const uskeleton::name_id_rec& a, const uskeleton::name_id_rec& b) { return a.name < b.name; });
}

std::string numbered(const char* format, int i) {
  char text[32];
  std::snprintf(text, sizeof(text), format, i);
  return text;
}

// Motion sets of 40 and 10 motions ("set0_NN", "set1_NN"), three bones, two locators, one auxiliary bone, two parts
// and parameter groups of 3 and 2; "collected" is known only to the motion collections (id 77).
class test_skeleton_value final : public uskeleton::skeleton_value {
 public:
  test_skeleton_value() {
    name = "skeletons\\human";
    const int counts[2] = {40, 10};
    for (int s = 0; s < 2; ++s) {
      uskeleton::motion_set set;
      for (int i = 0; i < counts[s]; ++i) {
        const str_shared motion(numbered(s ? "set1_%02d" : "set0_%02d", i).c_str());
        set.motions.push_back(motion);
        set.by_name.push_back(uskeleton::name_id_rec{motion, static_cast<uint16_t>(i)});
      }
      sort_by_handle(set.by_name);
      motion_sets.push_back(std::move(set));
    }
    for (const char* b : {"bone_root", "bone_spine", "bone_head"}) bones.push_back(str_shared(b));
    for (const char* l : {"loc_hand", "loc_muzzle"}) locators.push_back(str_shared(l));
    aux_bones.push_back(str_shared("aux_cape"));
    // The tables number bones first, then locators, then auxiliary bones; one entry carries the top-bit flag.
    uint16_t index = 0;
    for (const str_shared& b : bones) attach_points[0].push_back(uskeleton::name_id_rec{b, index++});
    for (const str_shared& l : locators) attach_points[1].push_back(uskeleton::name_id_rec{l, index++});
    for (const str_shared& a : aux_bones)
      attach_points[2].push_back(uskeleton::name_id_rec{a, static_cast<uint16_t>(index++ | attp_flag)});
    for (auto& table : attach_points) sort_by_handle(table);
    parts.push_back(uskeleton::bone_part{str_shared("upper"), {}});
    parts.push_back(uskeleton::bone_part{str_shared("lower"), {}});
  }
  uint16_t motion_id_coll(const str_shared& motion, std::atomic<uint32_t>*) const override {
    return motion == str_shared("collected") ? 77 : 0xFFFF;
  }
};

struct test_model_value : uskeleton::model_value {
  explicit test_model_value(const uskeleton::skeleton_value* s) {
    name = "models\\soldier";
    skeleton = s;
    u_vector16<str_shared> first, second;
    for (const char* p : {"p_alpha", "p_beta", "p_gamma"}) first.push_back(str_shared(p));
    for (const char* p : {"p_delta", "p_epsilon"}) second.push_back(str_shared(p));
    param_groups.push_back(std::move(first));
    param_groups.push_back(std::move(second));
  }
};

class test_skeleton final : public uskeleton::skeleton {
 public:
  explicit test_skeleton(const uskeleton::model_value* v) : m_value(v) {}
  void commit_renderstate() override {}
  const uskeleton::model_value* value() const override { return m_value; }

 private:
  const uskeleton::model_value* m_value;
};

class test_model final : public riduraz::model_skeleton {
 public:
  test_model(const char* name, uskeleton::skeleton* control) : m_name(name), m_control(control) {}
  str_shared name() const override { return m_name; }
  uskeleton::skeleton* control() const override { return m_control; }

 private:
  str_shared m_name;
  uskeleton::skeleton* m_control;
};

struct model_request {
  std::string name;
  vfs::ireader* reader;
  uint32_t flags;
  std::string log_link;
};

class recording_renderer final : public null_renderer {
 public:
  riduraz::model_ptr model_create(const str_shared& name, vfs::ireader* reader, uint32_t flags,
                                  const char* log_link) override {
    requests.push_back(model_request{name.c_str(), reader, flags, log_link ? log_link : ""});
    return riduraz::model_ptr(new test_model(name.c_str(), nullptr));
  }
  std::vector<model_request> requests;
};

class recording_sound final : public usound::sound_manager {
 public:
  void _initialize(usound::configuration*) override {}
  void load() override {}
  void _destroy() override {}
  void pause(bool) override {}
  // Known sounds are prepared (stopped) unless named "busy"; unknown ones get no emitter.
  void create(usound::sound& handle, const str_shared& name) override {
    handle = usound::sound();
    created.push_back(name.c_str());
    for (auto& def : definitions)
      if (def->name == name) {
        handle.id = 900 + static_cast<uint32_t>(&def - definitions.data());
        handle.definition = def.get();
        handle.emitter = gtl::intrusive_ptr<usound::play_feedback>(new usound::play_feedback());
        handle.emitter->state = name == str_shared("busy") ? usound::play_feedback::state_playing
                                                            : usound::play_feedback::state_stopped;
      }
  }
  std::vector<gtl::intrusive_ptr<usound::sound_def>> definitions;
  std::vector<std::string> created;
};

struct prefetch_request {
  const uskeleton::model_value* value;
  std::string value_name;
  std::string text;
  std::string skeleton;
  std::string motion;
};

class recording_skeleton_manager final : public uskeleton::skeleton_manager {
 public:
  void mpf_request(const uskeleton::requester_t& who, const str_shared& skeleton, const str_shared& motion) override {
    requests.push_back(prefetch_request{who.value, who.name.c_str() ? who.name.c_str() : "", who.text ? who.text : "",
                                        skeleton.c_str() ? skeleton.c_str() : "", motion.c_str()});
  }
  std::vector<prefetch_request> requests;
};

coloranim g_flicker;
coloranim* find_coloranim(const str_shared& name) { return name == g_flicker.name ? &g_flicker : nullptr; }

class UArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved_render = g_render;
    m_saved_sound = g_sound;
    m_saved_skeleton = g_skeleton;
    g_render = &m_renderer;
    g_sound = &m_sound;
    g_skeleton = &m_prefetch;
    g_flicker.name = "flicker";
    standins::set_coloranim_lookup(&find_coloranim);
    for (const char* n : {"steps", "busy"}) {
      auto def = gtl::intrusive_ptr<usound::sound_def>(new usound::sound_def());
      def->name = n;
      m_sound.definitions.push_back(def);
    }
  }
  void TearDown() override {
    g_render = m_saved_render;
    g_sound = m_saved_sound;
    g_skeleton = m_saved_skeleton;
    standins::set_coloranim_lookup(nullptr);
  }

  // A writer; `bytes_of` gives what it wrote after its flags byte once released.
  static u_archive_ptr writer(vfs::istorage_ptr& storage) {
    storage = vfs::istorage::create();
    return create_u_archive_stream(storage.get(), archive_core::flag_flat);
  }
  static bytes body_of(const vfs::istorage_ptr& storage) {
    bytes all = archive_test::storage_bytes(*storage);
    return bytes(all.begin() + 1, all.end());
  }
  static u_archive_ptr reader(const bytes& b) {
    return create_u_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())));
  }

  test_skeleton_value m_skeleton_value;
  test_model_value m_value{&m_skeleton_value};
  test_skeleton m_control{&m_value};
  test_model m_model{"models\\soldier", &m_control};
  test_model m_plain_model{"models\\crate", nullptr};
  recording_renderer m_renderer;
  recording_sound m_sound;
  recording_skeleton_manager m_prefetch;

 private:
  riduraz::server* m_saved_render = nullptr;
  usound::sound_manager* m_saved_sound = nullptr;
  uskeleton::skeleton_manager* m_saved_skeleton = nullptr;
};

bytes text_bytes(const std::string& s) {
  bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
bytes crc_bytes(const std::string& s) {
  const uint32_t crc = compression::crc32(s.data(), s.size());
  return bytes{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
}

}  // namespace

TEST_F(UArchiveTest, ManagerRegistersTheEngineArchiveOnce) {
  archive_manager* manager = archive_manager::instance();
  ASSERT_NE(manager, nullptr);
  {
    // A second instance takes over while it lives and leaves the registration empty when it goes.
    u_archive_manager_impl other;
    EXPECT_EQ(archive_manager::instance(), &other);
  }
  EXPECT_EQ(archive_manager::instance(), nullptr);
  // Put the process-wide registration back for the other tests of this process.
  struct restore : archive_manager {
    static void to(archive_manager* m) { set_instance(m); }
  };
  restore::to(manager);
}

// Every kind of reference is stored as the asset's name, or with key bit 1 as the name's CRC-32; a missing asset is
// the empty name (a lone 0, or CRC 0).
TEST_F(UArchiveTest, ReferencesAreStoredByNameOrCrc) {
  usound::sound steps;
  steps.definition = m_sound.definitions[0].get();
  struct write_case {
    const char* what;
    std::function<void(u_archive&, uint64_t)> write;
    std::string stored;
  };
  const std::vector<write_case> cases = {
      {"model", [&](u_archive& a, uint64_t k) { a.w_model(k, "m", nullptr, &m_plain_model); }, "models\\crate"},
      {"null model", [&](u_archive& a, uint64_t k) { a.w_model(k, "m", nullptr, nullptr); }, ""},
      {"motion by id", [&](u_archive& a, uint64_t k) { a.w_anim(k, "a", nullptr, &m_value, 45); }, "set1_05"},
      {"motion name", [&](u_archive& a, uint64_t k) { a.w_anim_str(k, "a", nullptr, &m_model, "set0_07"); },
       "set0_07"},
      {"part", [&](u_archive& a, uint64_t k) { a.w_part_str(k, "p", nullptr, &m_model, "lower"); }, "lower"},
      {"parameter", [&](u_archive& a, uint64_t k) { a.w_param(k, "p", nullptr, &m_value, 3); }, "p_delta"},
      {"attach point", [&](u_archive& a, uint64_t k) { a.w_attp(k, "t", nullptr, 5, &m_model); }, "aux_cape"},
      {"sound", [&](u_archive& a, uint64_t k) { a.w_sound(k, "s", nullptr, steps); }, "steps"},
      {"empty sound", [&](u_archive& a, uint64_t k) { a.w_sound(k, "s", nullptr, usound::sound()); }, ""},
      {"colour animation", [&](u_archive& a, uint64_t k) { a.w_color_anim(k, "c", nullptr, &g_flicker); },
       "flicker"},
      {"script", [&](u_archive& a, uint64_t k) { a.w_vs_ref(k, "v", nullptr, "scripts\\door"); }, "scripts\\door"},
  };
  for (const write_case& c : cases)
    for (const uint64_t key : {uint64_t{0}, archive_core::key_crc}) {
      SCOPED_TRACE(std::string(c.what) + (key ? " (crc)" : " (name)"));
      vfs::istorage_ptr storage;
      {
        u_archive_ptr a = writer(storage);
        c.write(*a, key);
      }
      const bytes expected =
          key ? (c.stored.empty() ? bytes{0, 0, 0, 0} : crc_bytes(c.stored)) : text_bytes(c.stored);
      EXPECT_EQ(body_of(storage), expected);
    }
}

TEST_F(UArchiveTest, ModelReferenceAsksTheRendererOnlyForANamedModel) {
  vfs::istorage_ptr storage;
  {
    u_archive_ptr a = writer(storage);
    a->w_model(0, "model", nullptr, &m_plain_model);
    a->w_model(0, "model", nullptr, nullptr);
  }
  const bytes b = archive_test::storage_bytes(*storage);
  u_archive_ptr a = reader(b);
  riduraz::model_ptr first = a->r_model(0, "model", "{object:crate_01}");
  ASSERT_TRUE(first);
  EXPECT_STREQ(first->name().c_str(), "models\\crate");
  ASSERT_EQ(m_renderer.requests.size(), 1u);
  EXPECT_EQ(m_renderer.requests[0].name, "models\\crate");
  EXPECT_EQ(m_renderer.requests[0].reader, nullptr);
  EXPECT_EQ(m_renderer.requests[0].flags, 1u);
  EXPECT_EQ(m_renderer.requests[0].log_link, "{object:crate_01}");
  EXPECT_FALSE(a->r_model(0, "model", nullptr));
  EXPECT_EQ(m_renderer.requests.size(), 1u);
  EXPECT_FALSE(a->error());
}

// Motion ids number the motion sets one after the other; names are resolved by binary search within each set.
TEST_F(UArchiveTest, MotionIdsRoundTripAcrossMotionSets) {
  struct motion_case {
    uint16_t written;
    const char* stored;
    uint16_t read;
  };
  const motion_case cases[] = {
      {45, "set1_05", 45},   // local id 5 of the second set, the first holding 40
      {0, "set0_00", 0},
      {39, "set0_39", 39},
      {49, "set1_09", 49},   // the last motion
      {50, "", 0xFFFF},      // past the last set
      {0xFFFF, "", 0xFFFF},
  };
  for (const motion_case& c : cases) {
    SCOPED_TRACE(c.written);
    vfs::istorage_ptr storage;
    {
      u_archive_ptr a = writer(storage);
      a->w_anim(0, "anim", nullptr, &m_value, c.written);
    }
    EXPECT_EQ(body_of(storage), text_bytes(c.stored));
    const bytes b = archive_test::storage_bytes(*storage);
    EXPECT_EQ(reader(b)->r_anim(0, "anim", &m_value, "test"), c.read);
    EXPECT_EQ(reader(b)->r_anim(0, "anim", &m_model, "test"), c.read);
  }
}

TEST_F(UArchiveTest, MotionLookupFallsBackToTheCollectionsAndPrefetchesNamedMotions) {
  vfs::istorage_ptr storage;
  {
    u_archive_ptr a = writer(storage);
    a->w_anim_str(0, "anim", nullptr, &m_value, "collected");
    a->w_anim_str(0, "anim", nullptr, &m_value, "nowhere");
    a->w_anim_str(0, "anim", nullptr, &m_value, str_shared());
    a->w_anim_str(0, "anim", nullptr, &m_value, "set1_02");
    a->w_anim_str(0, "anim", nullptr, &m_value, "set0_03");
    a->w_anim_str(0, "anim", nullptr, &m_value, "set0_04");
  }
  const bytes b = archive_test::storage_bytes(*storage);
  u_archive_ptr a = reader(b);
  EXPECT_EQ(a->r_anim(0, "anim", &m_value, "door"), 77);
  EXPECT_EQ(a->r_anim(0, "anim", &m_value, "door"), 0xFFFF);
  EXPECT_EQ(a->r_anim(0, "anim", &m_value, "door"), 0xFFFF);
  EXPECT_EQ(a->r_anim(0, "anim", static_cast<const uskeleton::model_value*>(nullptr), "door"), 0xFFFF);
  EXPECT_STREQ(a->r_anim_str(0, "anim", str_shared("skeletons\\dog"), "kennel").c_str(), "set0_03");
  EXPECT_STREQ(a->r_anim_str(0, "anim", &m_plain_model, "crate").c_str(), "set0_04");
  EXPECT_FALSE(a->error());

  // Prefetches only for non-empty names that have a skeleton to come from.
  ASSERT_EQ(m_prefetch.requests.size(), 3u);
  EXPECT_EQ(m_prefetch.requests[0].motion, "collected");
  EXPECT_EQ(m_prefetch.requests[0].skeleton, "skeletons\\human");
  EXPECT_EQ(m_prefetch.requests[0].value, &m_value);
  EXPECT_EQ(m_prefetch.requests[0].value_name, "models\\soldier");
  EXPECT_EQ(m_prefetch.requests[0].text, "door");
  EXPECT_EQ(m_prefetch.requests[1].motion, "nowhere");
  EXPECT_EQ(m_prefetch.requests[2].motion, "set0_03");
  EXPECT_EQ(m_prefetch.requests[2].skeleton, "skeletons\\dog");
  EXPECT_EQ(m_prefetch.requests[2].value, nullptr);
}

// Attach points count bones, then locators, then auxiliary bones.
TEST_F(UArchiveTest, AttachPointsRoundTrip) {
  struct attp_case {
    uint16_t written;
    const riduraz::model* model;
    const char* stored;
    uint16_t read;
  };
  const attp_case cases[] = {
      {0, &m_model, "bone_root", 0},
      {2, &m_model, "bone_head", 2},         // the last bone
      {3, &m_model, "loc_hand", 3},          // one past the last bone: the first locator
      {5, &m_model, "aux_cape", 5},          // flagged in its table; the flag is not part of the index
      {6, &m_model, "", 0xFFFF},             // past every table
      {0xFFFF, &m_model, "", 0xFFFF},
      {0, &m_plain_model, "", 0xFFFF},       // no skeleton control
      {0, nullptr, "", 0xFFFF},
  };
  for (const attp_case& c : cases) {
    SCOPED_TRACE(c.written);
    vfs::istorage_ptr storage;
    {
      u_archive_ptr a = writer(storage);
      a->w_attp(0, "attp", nullptr, c.written, c.model, true, false, true);
    }
    EXPECT_EQ(body_of(storage), text_bytes(c.stored));
    const bytes b = archive_test::storage_bytes(*storage);
    EXPECT_EQ(reader(b)->r_attp(0, "attp", c.model), c.read);
  }
}

TEST_F(UArchiveTest, ParametersAndPartsRoundTrip) {
  test_model_value no_skeleton{nullptr};
  struct param_case {
    uint16_t written;
    const uskeleton::model_value* value;
    const char* stored;
    uint16_t read;
  };
  const param_case cases[] = {
      {0, &m_value, "p_alpha", 0},
      {3, &m_value, "p_delta", 3},         // first of the second group
      {4, &m_value, "p_epsilon", 4},
      {5, &m_value, "", 0xFFFF},           // past the parameters
      {0xFFFF, &m_value, "", 0xFFFF},
      {1, &no_skeleton, "", 0xFFFF},       // a model value without skeleton
  };
  for (const param_case& c : cases) {
    SCOPED_TRACE(c.written);
    vfs::istorage_ptr storage;
    {
      u_archive_ptr a = writer(storage);
      a->w_param(0, "param", nullptr, c.value, c.written);
    }
    EXPECT_EQ(body_of(storage), text_bytes(c.stored));
    const bytes b = archive_test::storage_bytes(*storage);
    EXPECT_EQ(reader(b)->r_param(0, "param", c.value), c.read);
  }

  vfs::istorage_ptr storage;
  {
    u_archive_ptr a = writer(storage);
    a->w_part_str(0, "part", nullptr, &m_model, "lower");
    a->w_part_str(0, "part", nullptr, &m_model, "middle");
    a->w_part_str(0, "part", nullptr, &m_model, "upper");
  }
  const bytes b = archive_test::storage_bytes(*storage);
  u_archive_ptr a = reader(b);
  EXPECT_EQ(a->r_part(0, "part", &m_model), 1);
  EXPECT_EQ(a->r_part(0, "part", &m_model), 0xFFFF);
  EXPECT_EQ(a->r_part(0, "part", &m_plain_model), 0xFFFF);
}

// A sound reference keeps the handle's id and definition only when the manager prepared the sound (state stopped).
TEST_F(UArchiveTest, SoundReferencesKeepOnlyPreparedSounds) {
  const str_shared unknown("unknown_sound");  // a CRC resolves only to a living name
  for (const uint64_t key : {uint64_t{0}, archive_core::key_crc}) {
    SCOPED_TRACE(key);
    m_sound.created.clear();
    vfs::istorage_ptr storage;
    {
      u_archive_ptr a = writer(storage);
      for (size_t i = 0; i < m_sound.definitions.size(); ++i) {
        usound::sound s;
        s.definition = m_sound.definitions[i].get();
        a->w_sound(key, "sound", nullptr, s);
      }
      a->w_sound(key, "sound", nullptr, usound::sound());
      a->w_vs_ref(key, "sound", nullptr, unknown);
    }
    const bytes b = archive_test::storage_bytes(*storage);
    u_archive_ptr a = reader(b);
    const usound::sound steps = a->r_sound(key, "sound");
    EXPECT_EQ(steps.id, 900u);
    EXPECT_EQ(steps.definition.get(), m_sound.definitions[0].get());
    const usound::sound busy = a->r_sound(key, "sound");
    EXPECT_EQ(busy.id, 0u);
    EXPECT_EQ(busy.definition.get(), nullptr);
    const usound::sound none = a->r_sound(key, "sound");
    EXPECT_EQ(none.definition.get(), nullptr);
    const usound::sound unknown = a->r_sound(key, "sound");
    EXPECT_EQ(unknown.definition.get(), nullptr);
    EXPECT_EQ(m_sound.created, (std::vector<std::string>{"steps", "busy", "unknown_sound"}));
    EXPECT_FALSE(a->error());
  }
}

TEST_F(UArchiveTest, ColourAnimationsAndScriptReferencesResolveByName) {
  vfs::istorage_ptr storage;
  {
    u_archive_ptr a = writer(storage);
    a->w_color_anim(0, "ca", nullptr, &g_flicker);
    a->w_vs_ref(0, "ca", nullptr, "pulse");
    a->w_color_anim(0, "ca", nullptr, nullptr);
    a->w_vs_ref(0, "vs", nullptr, "scripts\\door");
    a->w_vs_ref(0, "vs", nullptr, str_shared());
  }
  const bytes b = archive_test::storage_bytes(*storage);
  u_archive_ptr a = reader(b);
  EXPECT_EQ(a->r_color_anim(0, "ca"), &g_flicker);
  EXPECT_EQ(a->r_color_anim(0, "ca"), nullptr);
  EXPECT_EQ(a->r_color_anim(0, "ca"), nullptr);
  EXPECT_STREQ(a->r_vs_ref(0, "vs").c_str(), "scripts\\door");
  EXPECT_TRUE(a->r_vs_ref(0, "vs").is_null());
  EXPECT_FALSE(a->error());
}

// Debug-named archives put the kind's tag before the pair that the text itself carries.
TEST_F(UArchiveTest, DebugNamedReferencesSkipTheirKindTag) {
  archive_test::debug_writer w(false);
  w.pair("anim", "animation_str");
  w.pair("anim", "stringz");
  w.body().text("set1_05");
  w.pair("attp", "attp_str");
  w.pair("attp", "stringcrc");
  w.pair("attp", "u32");
  w.body().raw(crc_bytes("loc_hand"));
  w.pair("snd", "choose");
  w.pair("snd", "stringz");
  w.body().text("steps");
  w.value("after", "u32", uint32_t{0xC0FFEE});
  const bytes b = w.finish();
  u_archive_ptr a = reader(b);
  EXPECT_EQ(a->r_anim(0, "anim", &m_model, "t"), 45);
  EXPECT_EQ(a->r_attp(archive_core::key_crc, "attp", &m_model), 3);
  EXPECT_EQ(a->r_sound(0, "snd").id, 900u);
  uint32_t after = 0;
  a->r_u32(0, "after", after);
  EXPECT_EQ(after, 0xC0FFEEu);
  EXPECT_FALSE(a->error());
}

TEST_F(UArchiveTest, CutReferencesReadEmptyAndFlagTheArchive) {
  const bytes cut_crc = {archive_core::flag_flat, 0x12, 0x34};
  u_archive_ptr a = reader(cut_crc);
  EXPECT_EQ(a->r_attp(archive_core::key_crc, "attp", &m_model), 0xFFFF);
  EXPECT_TRUE(a->error());

  const bytes cut_text = {archive_core::flag_flat, 's', 'e', 't'};
  u_archive_ptr b = reader(cut_text);
  EXPECT_FALSE(b->r_model(0, "model", nullptr));
  EXPECT_TRUE(m_renderer.requests.empty());
  EXPECT_TRUE(b->error());
}

// A flags byte with bits no writer makes (the creator's preset bit, the meaningless 0x40 and 0x80) is refused at
// once: the archive reads as empty, so an array with a huge stored count hands out nothing.
TEST_F(UArchiveTest, FlagsNoWriterMakesReadAsEmpty) {
  struct flags_case {
    const char* name;
    bytes data;
  } const cases[] = {
      {"preset and flat", {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}},
      {"preset alone", {0x08, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"0x40 with flat", {0x50, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"0x80 with flat", {0x90, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const flags_case& c : cases) {
    SCOPED_TRACE(c.name);
    u_archive_ptr a = reader(c.data);
    EXPECT_TRUE(a->error());
    u_archive_array_handle array = a->r_array_s(0, "list");
    uint32_t elements = 0;
    while (array && array->next() && elements < 4) ++elements;
    EXPECT_EQ(elements, 0u);
    uint32_t value = 1;
    a->r_u32(0, "value", value);
    EXPECT_EQ(value, 0u);
  }
}

// A storage archive ignores the debug bit it is given, writes flat sections and reads back what it wrote.
TEST_F(UArchiveTest, StorageArchiveReadsBackAHundredValues) {
  u_archive_storage_ptr a = create_u_archive_storage(nullptr, 1, archive_core::flag_debug_names);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->flags(), archive_core::flag_flat);
  for (uint32_t i = 0; i < 100; ++i) {
    switch (i % 4) {
      case 0: a->w_u32(0, "v", i * 2654435761u); break;
      case 1: a->w_fp32(0, "v", static_cast<float>(i) * 0.25f); break;
      case 2: a->w_stringz(0, "v", numbered("value_%d", static_cast<int>(i)).c_str()); break;
      default: a->w_attp(0, "v", nullptr, static_cast<uint16_t>(i % 6), &m_model); break;
    }
  }
  a->reset_for_reading(nullptr);
  EXPECT_TRUE(a->is_reading());
  for (uint32_t i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    switch (i % 4) {
      case 0: {
        uint32_t v = 0;
        a->r_u32(0, "v", v);
        EXPECT_EQ(v, i * 2654435761u);
        break;
      }
      case 1: {
        float v = 0;
        a->r_fp32(0, "v", v);
        EXPECT_EQ(v, static_cast<float>(i) * 0.25f);
        break;
      }
      case 2: {
        u_string v;
        a->r_stringz(0, "v", v);
        EXPECT_STREQ(v.c_str(), numbered("value_%d", static_cast<int>(i)).c_str());
        break;
      }
      default:
        EXPECT_EQ(a->r_attp(0, "v", &m_model), i % 6);
        break;
    }
  }
  EXPECT_FALSE(a->error());
  EXPECT_EQ(a->elapsed(0), 0u);
}
