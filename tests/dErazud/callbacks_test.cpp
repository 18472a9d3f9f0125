#include "dErazud/callbacks/serializable_callback.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/entities/entities.h"
#include "dErazud/standins/vs_standin.h"
#include "uCore/archive_fixture.h"
#include "uCore/compression/crc32.h"
#include "dErazud/map_entities.h"

namespace {

using archive_test::bytes;

// An entity whose save answers the tests choose.
class cplayer : public uobject {
 public:
  cplayer(uint16_t id, const char* entity_name) {
    props = id;
    name(str_shared(entity_name), 0);
  }
  bool is_dynamic() const override { return dynamic; }
  bool need_save() const override { return saved; }
  bool need_vs_qsave(const vs::core* script) const override { return script == saved_script; }

  void activate_addon() { ++activations; }
  void reactivate() { activations += 100; }
  void unregistered() { activations += 1000; }

  bool dynamic = false;
  bool saved = true;
  const vs::core* saved_script = nullptr;
  int activations = 0;
};

// The object that owns a script; its script parent is an entity.
class script_owner : public uobject {
 public:
  gtl::weak_ptr<uobject> vs_parent() const override { return parent; }
  gtl::weak_ptr<uobject> parent;
};

class test_block : public vs::block {
 public:
  void fire() { ++fired; }
  int fired = 0;
};

// A second class with a member at the same place, to show that codes name the class as well as the method.
class other_block : public vs::block {
 public:
  void fire() { fired += 10; }
  int fired = 0;
};

const callback_registration g_register_addon("cplayer:activate_addon", &cplayer::activate_addon);
const callback_registration g_register_fire("test_block:fire", &test_block::fire);
const callback_registration g_register_other("other_block:fire", &other_block::fire);
// A second entry with an existing code: loading finds the first.
const callback_registration g_register_again("cplayer:activate_addon", &cplayer::reactivate);

uint32_t crc_of(const char* text) { return compression::crc32(text, std::strlen(text)); }

void append_u32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The entity registry of a level, as far as saved callbacks look things up.
class test_entities final : public map_entities {
 public:
  cplayer* add(uint16_t id, const char* name) { return add_entity<cplayer>(id, name); }
};

class CallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved_entities = g_entities;
    g_entities = &m_entities;
    m_player = m_entities.add(37, "player");
    m_owner->parent = gtl::weak_ptr<uobject>(m_player);
    m_script.owner = m_owner.get();
    m_block.set(&m_script);
    m_player->saved_script = &m_script;
    standins::vs_register_block(7, &m_block);
  }
  void TearDown() override {
    g_entities = m_saved_entities;
    standins::vs_clear_blocks();
  }

  // What `write` stores, without the flags byte.
  template <class F>
  static bytes written(F&& write) {
    vfs::istorage_ptr storage = vfs::istorage::create();
    {
      u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
      write(*a);
    }
    const bytes all = archive_test::storage_bytes(*storage);
    return bytes(all.begin() + 1, all.end());
  }
  static bytes saved(const serializable_callback& cb, int check) {
    return written([&](u_archive& a) { serializable_callback::serialize(a, "cb", cb, check); });
  }
  // Reads one callback from `body` (flags byte added), then a u32 that must follow it.
  static serializable_callback restored(const bytes& body, uint32_t* after = nullptr) {
    bytes b{archive_core::flag_flat};
    b.insert(b.end(), body.begin(), body.end());
    u_archive_ptr a = create_u_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())));
    serializable_callback cb = serializable_callback::both_tags(&s_scratch, &test_block::fire);  // must be cleared
    serializable_callback::deserialize(*a, "cb", cb);
    if (after) a->r_u32(0, "after", *after);
    EXPECT_FALSE(a->error());
    return cb;
  }

  static inline test_block s_scratch;
  test_entities m_entities;
  cplayer* m_player = nullptr;
  gtl::intrusive_ptr<script_owner> m_owner{new script_owner()};
  vs::core m_script;
  test_block m_block;

 private:
  entities_core* m_saved_entities = nullptr;
};

}  // namespace

TEST_F(CallbacksTest, KindsComeFromTheTagBits) {
  const serializable_callback entity = serializable_callback::entity(m_player, &cplayer::activate_addon);
  const serializable_callback block = serializable_callback::block(&m_block, &test_block::fire);
  const serializable_callback both = serializable_callback::both_tags(&m_block, &test_block::fire);
  const serializable_callback transient = serializable_callback::transient(m_player, &cplayer::activate_addon);
  EXPECT_EQ(serializable_callback().kind(), 0u);
  EXPECT_EQ(block.kind(), 1u);
  EXPECT_EQ(entity.kind(), 2u);
  EXPECT_EQ(both.kind(), 3u);
  EXPECT_GE(transient.kind(), 4u);
  EXPECT_EQ(entity.target(), static_cast<uobject*>(m_player));
  EXPECT_EQ(entity.target_word() & 3, 2u);
  EXPECT_EQ(block.target_word() >> 63, 1u);

  // Calling reaches the member on the target; the empty callback does nothing.
  entity();
  transient();
  block();
  both();
  serializable_callback()();
  EXPECT_EQ(m_player->activations, 2);
  EXPECT_EQ(m_block.fired, 2);

  EXPECT_EQ(entity, serializable_callback::entity(m_player, &cplayer::activate_addon));
  EXPECT_FALSE(entity == serializable_callback::entity(m_player, &cplayer::reactivate));
  EXPECT_FALSE(entity == transient);
}

TEST_F(CallbacksTest, RegistryCodesAreTheCrcOfTheText) {
  const callback_registry& registry = serializable_calltarget_registry_instance();
  uint32_t code = 0;
  ASSERT_TRUE(registry.find_code(serializable_callback::entity(m_player, &cplayer::activate_addon).method(), code));
  EXPECT_EQ(code, crc_of("cplayer:activate_addon"));
  ASSERT_TRUE(registry.find_code(serializable_callback::block(&m_block, &test_block::fire).method(), code));
  EXPECT_EQ(code, crc_of("test_block:fire"));
  // The same member at the same place of another class keeps its own code.
  other_block other;
  ASSERT_TRUE(registry.find_code(serializable_callback::block(&other, &other_block::fire).method(), code));
  EXPECT_EQ(code, crc_of("other_block:fire"));
  EXPECT_FALSE(registry.find_code(serializable_callback().method(), code));
}

TEST_F(CallbacksTest, EntityCallbackGoldenBytes) {
  const serializable_callback cb = serializable_callback::entity(m_player, &cplayer::activate_addon);
  bytes expected = {0x02, 0x01};
  for (const char c : std::string("player")) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0);
  expected.push_back(0x25);
  expected.push_back(0x00);
  append_u32(expected, crc_of("cplayer:activate_addon"));
  EXPECT_EQ(saved(cb, 0), expected);
  EXPECT_EQ(saved(cb, 1), expected);
}

TEST_F(CallbacksTest, BlockCallbackGoldenBytesAndRoundTrip) {
  const serializable_callback cb = serializable_callback::block(&m_block, &test_block::fire);
  bytes expected = {0x01};
  append_u32(expected, 7);  // the stand-in's block reference
  append_u32(expected, crc_of("test_block:fire"));
  const bytes body = saved(cb, 1);
  EXPECT_EQ(body, expected);
  EXPECT_TRUE(serializable_callback::need_serialize(cb));

  const serializable_callback back = restored(body);
  EXPECT_EQ(back, cb);
  back();
  EXPECT_EQ(m_block.fired, 1);

  // A block that no longer exists restores empty, and the reader stays in step.
  standins::vs_clear_blocks();
  bytes then = body;
  append_u32(then, 0xABCDEF01u);
  uint32_t after = 0;
  EXPECT_TRUE(restored(then, &after).empty());
  EXPECT_EQ(after, 0xABCDEF01u);
}

// The save test of an entity, and `check` writing a failing target as the empty callback.
TEST_F(CallbacksTest, SaveTestDecidesWhatCheckWrites) {
  struct save_case {
    const char* what;
    bool dynamic;
    bool saved;
    uint64_t flags;
    bool expected;
  };
  const save_case cases[] = {
      {"placed", false, true, 0, true},
      {"dynamic", true, true, 0, false},
      {"not saved", false, false, 0, false},
      {"bit 42 without bit 46", false, true, uobject::props_disable_qsave, false},
      {"bits 42 and 46", false, true, uobject::props_disable_qsave | uobject::props_copy, true},
      {"bit 46 alone", false, true, uobject::props_copy, true},
  };
  const serializable_callback cb = serializable_callback::entity(m_player, &cplayer::activate_addon);
  const serializable_callback block_cb = serializable_callback::block(&m_block, &test_block::fire);
  for (const save_case& c : cases) {
    SCOPED_TRACE(c.what);
    m_player->dynamic = c.dynamic;
    m_player->saved = c.saved;
    m_player->props = 37 | c.flags;
    EXPECT_EQ(serializable_callback::need_serialize(cb), c.expected);
    EXPECT_EQ(saved(cb, 1).size() > 1, c.expected);
    if (!c.expected) {
      EXPECT_EQ(saved(cb, 1), bytes{0x00});
    }
    // A block's save test goes through its script's owner to the same entity.
    EXPECT_EQ(serializable_callback::need_serialize(block_cb), c.expected);
    EXPECT_EQ(saved(block_cb, 1).size() > 1, c.expected);
  }
}

TEST_F(CallbacksTest, DynamicEntityIsSavedInvalidWithoutCheckAndRestoresEmpty) {
  m_player->dynamic = true;
  const serializable_callback cb = serializable_callback::entity(m_player, &cplayer::activate_addon);
  EXPECT_EQ(saved(cb, 1), bytes{0x00});
  const bytes body = saved(cb, 0);
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body[0], 0x02);
  EXPECT_EQ(body[1], 0x00);
  bytes then = body;
  append_u32(then, 0x600DF00Du);
  uint32_t after = 0;
  EXPECT_TRUE(restored(then, &after).empty());
  EXPECT_EQ(after, 0x600DF00Du);
}

TEST_F(CallbacksTest, BlockWhoseScriptNeedNotBeSavedFailsTheTest) {
  const serializable_callback cb = serializable_callback::block(&m_block, &test_block::fire);
  m_player->saved_script = nullptr;
  EXPECT_FALSE(serializable_callback::need_serialize(cb));
  EXPECT_EQ(saved(cb, 1), bytes{0x00});
  m_player->saved_script = &m_script;
  m_owner->parent = nullptr;
  EXPECT_FALSE(serializable_callback::need_serialize(cb));
}

TEST_F(CallbacksTest, TransientAndUnregisteredCallbacks) {
  const serializable_callback transient = serializable_callback::transient(m_player, &cplayer::activate_addon);
  EXPECT_FALSE(serializable_callback::need_serialize(transient));
  EXPECT_TRUE(saved(transient, 0).empty());
  EXPECT_TRUE(saved(transient, 1).empty());

  // Kind 3 stores its kind byte only and is never kept.
  const serializable_callback both = serializable_callback::both_tags(&m_block, &test_block::fire);
  EXPECT_FALSE(serializable_callback::need_serialize(both));
  EXPECT_EQ(saved(both, 0), bytes{0x03});

  // A member function the registry does not hold cannot be named in a save: the empty callback, check or not.
  cplayer loose(38, "loose");
  const serializable_callback unregistered = serializable_callback::entity(&loose, &cplayer::unregistered);
  EXPECT_EQ(saved(unregistered, 0), bytes{0x00});
  EXPECT_EQ(saved(unregistered, 1), bytes{0x00});
}

// Kinds other than 1 and 2, codes no entry holds and entities that are not there give the empty callback; the value
// after the callback is still read in place.
TEST_F(CallbacksTest, UnreadableCallbacksRestoreEmptyAndKeepThePlace) {
  auto entity_body = [](uint8_t valid, uint16_t id, uint32_t code) {
    bytes b = {0x02, valid, 'x', 0, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    append_u32(b, code);
    return b;
  };
  bytes unknown_block_code = {0x01};
  append_u32(unknown_block_code, 7);
  append_u32(unknown_block_code, crc_of("test_block:nothing"));
  struct read_case {
    const char* what;
    bytes body;
  };
  const read_case cases[] = {
      {"kind 0", {0x00}},
      {"kind 3", {0x03}},
      {"kind 4", {0x04}},
      {"kind 200", {0xC8}},
      {"unknown entity code", entity_body(1, 37, crc_of("cplayer:nothing"))},
      {"block code on an entity", entity_body(1, 37, crc_of("test_block:fire"))},
      {"missing entity", entity_body(1, 99, crc_of("cplayer:activate_addon"))},
      {"invalid entity", entity_body(0, 37, crc_of("cplayer:activate_addon"))},
      {"unknown block code", unknown_block_code},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes b = c.body;
    append_u32(b, 0x12345678u);
    uint32_t after = 0;
    EXPECT_TRUE(restored(b, &after).empty());
    EXPECT_EQ(after, 0x12345678u);
  }
}

TEST_F(CallbacksTest, EntityCallbackRoundTripCallsTheRestoredEntity) {
  const bytes body = saved(serializable_callback::entity(m_player, &cplayer::activate_addon), 1);
  // After a reload the entity with id 37 is another object.
  m_entities.by_id.clear();
  cplayer* reloaded = m_entities.add(37, "player");
  const serializable_callback back = restored(body);
  ASSERT_EQ(back.kind(), serializable_callback::kind_entity);
  EXPECT_EQ(back.entity_target(), reloaded);
  back();
  EXPECT_EQ(reloaded->activations, 1);  // the first entry of the code, not the later one
}

TEST_F(CallbacksTest, PlayerStateLoadRestoresOnlyLowIds) {
  cplayer* far = m_entities.add(600, "far");
  cplayer* near = m_entities.add(100, "near");
  const bytes to_far = saved(serializable_callback::entity(far, &cplayer::activate_addon), 1);
  const bytes to_near = saved(serializable_callback::entity(near, &cplayer::activate_addon), 1);

  m_entities.player_load_filter(true);
  EXPECT_TRUE(restored(to_far).empty());
  EXPECT_EQ(restored(to_near).entity_target(), near);

  m_entities.player_load_filter(false);
  EXPECT_EQ(restored(to_far).entity_target(), far);
}

TEST_F(CallbacksTest, WithoutARegistryNothingIsRestored) {
  const bytes body = saved(serializable_callback::entity(m_player, &cplayer::activate_addon), 1);
  g_entities = nullptr;
  EXPECT_TRUE(restored(body).empty());
}

// Debug-named archives name every field of the saved form.
TEST_F(CallbacksTest, DebugNamedEntityCallbackReads) {
  archive_test::debug_writer w(true);
  w.value("type", "u8", uint8_t{2});
  w.value("valid", "bool", uint8_t{1});
  w.pair("name", "stringz");
  w.text("player");
  w.value("entity", "u16", uint16_t{37});
  w.value("code", "u32", crc_of("cplayer:activate_addon"));
  w.value("after", "u32", uint32_t{5});
  const bytes b = w.finish();
  u_archive_ptr a = create_u_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())));
  serializable_callback cb;
  serializable_callback::deserialize(*a, "cb", cb);
  EXPECT_EQ(cb.entity_target(), m_player);
  uint32_t after = 0;
  a->r_u32(0, "after", after);
  EXPECT_EQ(after, 5u);
  EXPECT_FALSE(a->error());
}
