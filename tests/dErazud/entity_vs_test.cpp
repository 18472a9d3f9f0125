// The entity's visual scripts: the script list, the shared-script holder, script references in spawn data and save
// games, deferred unloads, and the update steps that depend on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/null_doubles.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/standins/standins.h"
#include "dErazud/standins/vs_standin.h"
#include "dErazud/support/entity_fakes.h"
#include "support/log_capture.h"
#include "support/u_archive_bytes.h"
#include "uCore/archive_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;
using test_fakes::reader;

bytes written(uint8_t flags, const std::function<void(u_archive&)>& write) {
  return test_fakes::write_with(write, flags);
}

constexpr const char* known_script = "scripts\\door.vs";
constexpr const char* unknown_script = "scripts\\gone.vs";
constexpr uint32_t sentinel = 0xC0FFEEu;

// A block with a one-byte value; the block at index 3 also has the named state "armed".
class test_block final : public vs::block {
 public:
  explicit test_block(uint16_t index) : index_(index) {}
  str_shared state_name() const override { return index_ == 3 ? str_shared("armed") : str_shared(); }
  bool state() const override { return on; }
  void state(bool value) override { on = value; }

  uint8_t value = 0;
  bool on = false;

 private:
  uint16_t index_;
};

int g_cores_deleted = 0;  // the test's own thread only

// A script of two values ("counter", "level") and two blocks (indices 3 and 7), both exposed; its exposed table
// also holds a free entry and duplicates.
class test_core final : public vs::core {
 public:
  test_core() {
    blocks_[0].value = 30;
    blocks_[1].value = 70;
    for (uint16_t index : {7, 0xFFFF, 3, 7, 3}) exposed.push_back(index);
  }
  ~test_core() override { ++g_cores_deleted; }

  bool load(u_archive& a) override {
    a.r_u32(0, "counter", counter);
    a.r_fp32(0, "level", level);
    return true;
  }
  void save(u_archive& a, bool full) const override {
    saved_full = full;
    a.w_u32(0, "counter", counter);
    a.w_fp32(0, "level", level);
  }
  bool load_ref(const char* reference, const vs::block_id_pair_vec* pairs, const int&, bool, bool) override {
    if (!standins::vs_script_known(reference)) return false;
    built_from.clear();
    for (const vs::block_id_pair& pair : *pairs) {
      built_from.push_back(pair.index);
      const test_block* source = static_cast<const test_block*>(pair.target);
      if (test_block* mine = block_of(pair.index)) mine->value = source->value;
    }
    return true;
  }
  vs::block* create_block(const char*, uint16_t index) override { return new test_block(index); }
  bool load_block(u_archive& a, vs::block* target) override {
    a.r_u8(0, "value", static_cast<test_block*>(target)->value);
    return true;
  }
  void save_block(u_archive& a, uint16_t index) const override {
    const test_block* b = const_cast<test_core*>(this)->block_of(index);
    a.w_u8(0, "value", b ? b->value : 0);
  }
  bool load_active(u_archive& a, uint16_t) override {
    a.r_u32(0, "active", counter);
    return true;
  }
  void save_active(u_archive& a) const override { a.w_u32(0, "active", counter); }
  void clone_ref_exposeds(const str_shared&, u_archive&) override { ++clones; }
  uint32_t block_count() const override { return 2; }
  vs::block* block_at(uint32_t i) const override { return const_cast<test_block*>(&blocks_[i]); }

  test_block* block_of(uint16_t index) {
    if (index == 3) return &blocks_[0];
    if (index == 7) return &blocks_[1];
    return nullptr;
  }

  uint32_t counter = 0;
  float level = 0.f;
  mutable bool saved_full = false;
  int clones = 0;
  std::vector<uint16_t> built_from;

 private:
  test_block blocks_[2] = {test_block(3), test_block(7)};
};

vs::core* make_test_core() { return new test_core(); }

// An entity class that supports shared scripts.
class shared_entity : public uobject {
 public:
  common_vss** vss() override { return &holder; }
  common_vss* holder = nullptr;
};

gtl::intrusive_ptr<shared_entity> make_shared_entity() {
  return gtl::intrusive_ptr<shared_entity>(new uobject_t<shared_entity, 1, 0u>());
}

test_core* filled_core() {
  test_core* core = new test_core();
  core->counter = 41;
  core->level = 2.5f;
  return core;
}



class EntityScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    standins::vs_set_core_maker(&make_test_core);
    standins::vs_register_script(known_script);
    saved_mode_ = engine.save_mode;
    g_cores_deleted = 0;
  }
  void TearDown() override {
    // The state step asks the engine's scheduler for real-time updates of the test's entities; they are gone.
    engine.scheduler.clean_up();
    {
      threading::scoped_lock<threading::spin_lock> guard(engine.scheduler.list_lock);
      engine.scheduler.realtime_requests.clear();
      engine.scheduler.once_list.clear();
    }
    engine.save_mode = saved_mode_;
    standins::vs_set_core_maker(nullptr);
    standins::vs_clear_scripts();
  }

 private:
  uint8_t saved_mode_ = 0;
};

// ---- golden bytes of a script reference ----

struct ref_case {
  const char* name;
  uint8_t save_mode;
  int mode1_allowed;
  int no_quick_save;
  bool dynamic_state;  // the whole state is written rather than the exposed blocks
};

const ref_case ref_cases[] = {
    {"mode0", 0, 0, 0, true},
    {"mode0_no_quick_save", 0, 0, 1, true},
    {"mode1_allowed", 1, 1, 0, true},
    {"mode1_not_allowed", 1, 0, 0, false},
    {"mode1_allowed_no_quick_save", 1, 1, 1, true},
    {"mode2", 2, 0, 0, true},
    {"mode2_no_quick_save", 2, 1, 1, false},
    {"mode3", 3, 1, 0, false},
};

class ScriptReference : public EntityScripts, public ::testing::WithParamInterface<ref_case> {};

TEST_P(ScriptReference, writes_the_state_the_save_mode_allows_and_reads_it_back) {
  const ref_case& c = GetParam();
  engine.save_mode = c.save_mode;
  test_core* core = filled_core();
  core->block_of(3)->value = 33;
  core->block_of(3)->on = true;
  core->block_of(7)->value = 77;
  const str_shared reference(known_script);

  const bytes got = written(archive_core::flag_flat, [&](u_archive& a) {
    uobject::save_vs_ref(a, "vs_ref", "Ref", core, reference, c.mode1_allowed, c.no_quick_save, nullptr, 0, 0);
    a.w_u32(0, "after", sentinel);
  });
  const bytes expected = written(archive_core::flag_flat, [&](u_archive& a) {
    a.w_vs_ref(0, "vs_ref", "Ref", reference);
    a.w_bool(0, "vs_ref_dyn_state_exist", c.dynamic_state);
    if (c.dynamic_state) {
      a.w_u32(0, "counter", 41);
      a.w_fp32(0, "level", 2.5f);
    } else {
      a.w_u32(0, "count", 2);  // "exposed_blocks": 3 then 7
      a.w_u16(0, "blkid", 3);
      a.w_u8(0, "value", 33);
      a.w_u16(0, "blkid", 7);
      a.w_u8(0, "value", 77);
    }
    a.w_bool(0, "armed", true);
    a.w_u32(0, "after", sentinel);
  });
  EXPECT_EQ(got, expected);
  if (c.dynamic_state) {
    EXPECT_TRUE(core->saved_full);
  }

  vs::core* read = nullptr;
  str_shared read_reference;
  u_archive_ptr a = reader(got);
  ASSERT_TRUE(uobject::load_vs_ref(*a, "vs_ref", read, read_reference, nullptr, 1, nullptr, 0, 0));
  uint32_t after = 0;
  a->r_u32(0, "after", after);
  EXPECT_EQ(after, sentinel);
  EXPECT_FALSE(a->error());
  EXPECT_STREQ(read_reference.c_str(), known_script);
  ASSERT_NE(read, nullptr);
  test_core* back = static_cast<test_core*>(read);
  if (c.dynamic_state) {
    EXPECT_EQ(back->counter, 41u);
    EXPECT_EQ(back->level, 2.5f);
    EXPECT_EQ(back->clones, 1);
  } else {
    EXPECT_EQ(back->built_from, (std::vector<uint16_t>{3, 7}));
    EXPECT_EQ(back->block_of(3)->value, 33);
    EXPECT_EQ(back->block_of(7)->value, 77);
  }
  EXPECT_TRUE(back->block_of(3)->on);
  uobject::clear_vs_vs(read);
  delete core;
}

INSTANTIATE_TEST_SUITE_P(SaveModes, ScriptReference, ::testing::ValuesIn(ref_cases),
                         [](const ::testing::TestParamInfo<ref_case>& info) { return std::string(info.param.name); });

TEST_F(EntityScripts, a_reference_given_an_exposed_list_never_writes_the_whole_state) {
  engine.save_mode = 0;
  test_core* core = filled_core();
  const bytes got = written(archive_core::flag_flat, [&](u_archive& a) {
    uobject::save_vs_ref(a, "k", nullptr, core, str_shared(known_script), 0, 0, nullptr, 1, 0);
  });
  u_archive_ptr a = reader(got);
  a->r_vs_ref(0, "k");
  bool dynamic_state = true;
  a->r_bool(0, "k_dyn_state_exist", dynamic_state);
  EXPECT_FALSE(dynamic_state);
  delete core;
}

TEST_F(EntityScripts, an_empty_reference_reads_no_exposed_blocks) {
  for (int with_core = 0; with_core < 2; ++with_core) {
    SCOPED_TRACE(with_core);
    engine.save_mode = 2;  // no-quick-save in mode 2: no dynamic state
    test_core* core = with_core ? filled_core() : nullptr;
    const bytes got = written(archive_core::flag_flat, [&](u_archive& a) {
      uobject::save_vs_ref(a, "vs_ref", nullptr, core, str_shared(), 0, 1, nullptr, 0, 0);
      a.w_u32(0, "after", sentinel);
    });
    const bytes expected = written(archive_core::flag_flat, [&](u_archive& a) {
      a.w_vs_ref(0, "vs_ref", nullptr, str_shared());
      a.w_bool(0, "vs_ref_dyn_state_exist", false);
      a.w_u32(0, "after", sentinel);
    });
    EXPECT_EQ(got, expected);
    vs::core* read = nullptr;
    str_shared reference("stale");
    u_archive_ptr a = reader(got);
    EXPECT_TRUE(uobject::load_vs_ref(*a, "vs_ref", read, reference, nullptr, 1, nullptr, 0, 0));
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(reference.c_str(), nullptr);
    uint32_t after = 0;
    a->r_u32(0, "after", after);
    EXPECT_EQ(after, sentinel);
    delete core;
  }
}

TEST_F(EntityScripts, exposed_ids_are_written_sorted_and_unique) {
  engine.save_mode = 1;  // not allowed: exposed blocks
  struct exposed_case {
    std::vector<uint16_t> given;  // empty: the core's table {7, free, 3, 7, 3}
    std::vector<uint16_t> ids;
  };
  const exposed_case cases[] = {{{}, {3, 7}}, {{9, 2, 9, 0xFFFF, 5}, {2, 5, 9}}};
  for (const exposed_case& c : cases) {
    test_core* core = filled_core();
    vs::block_id_pair_vec given;
    for (uint16_t id : c.given) given.push_back(vs::block_id_pair{nullptr, id});
    const bytes got = written(archive_core::flag_flat, [&](u_archive& a) {
      uobject::save_vs_ref(a, "r", nullptr, core, str_shared(known_script), 0, 0, c.given.empty() ? nullptr : &given,
                           0, 0);
    });
    u_archive_ptr a = reader(got);
    a->r_vs_ref(0, "r");
    bool dynamic_state = true;
    a->r_bool(0, "r_dyn_state_exist", dynamic_state);
    EXPECT_FALSE(dynamic_state);
    uint32_t count = 0;
    a->r_u32(0, "count", count);
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < count && !a->error(); ++i) {
      uint16_t id = 0;
      uint8_t value = 0;
      a->r_u16(0, "blkid", id);
      a->r_u8(0, "value", value);
      ids.push_back(id);
    }
    EXPECT_EQ(ids, c.ids);
    delete core;
  }
}

TEST_F(EntityScripts, the_readers_caller_list_receives_the_exposed_blocks) {
  engine.save_mode = 1;
  test_core* core = filled_core();
  const bytes got = written(archive_core::flag_flat, [&](u_archive& a) {
    uobject::save_vs_ref(a, "r", nullptr, core, str_shared(known_script), 0, 0, nullptr, 0, 0);
  });
  vs::block_id_pair_vec pairs;
  pairs.push_back(vs::block_id_pair{nullptr, 99});  // released before reading
  vs::core* read = nullptr;
  str_shared reference;
  u_archive_ptr a = reader(got);
  EXPECT_TRUE(uobject::load_vs_ref(*a, "r", read, reference, nullptr, 1, &pairs, 0, 1));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].index, 3);
  EXPECT_EQ(pairs[1].index, 7);
  // With `keep` the script is not built from its file.
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(static_cast<test_core*>(read)->built_from.empty());
  for (vs::block_id_pair& pair : pairs) delete pair.target;
  uobject::clear_vs_vs(read);
  delete core;
}

// ---- unknown files and counts past the data ----

TEST_F(EntityScripts, an_unknown_shared_script_is_dropped_and_the_entity_reads_on) {
  engine.save_mode = 1;
  test_core* core = filled_core();
  const bytes got = written(archive_core::flag_flat, [&](u_archive& a) {
    uobject::save_vs_ref(a, "vs_ref", nullptr, core, str_shared(unknown_script), 0, 0, nullptr, 0, 0);
    a.w_u32(0, "after", sentinel);
  });
  delete core;
  // The blocks of the file are known from its kind; the file itself is gone. The named state "armed" was written by
  // a script that existed: without the script nothing tells how many states follow, so this script writes none.
  const bytes without_states(got.begin(), got.end() - 1 - 4);
  bytes image = without_states;
  const bytes tail = written(archive_core::flag_flat, [&](u_archive& a) { a.w_u32(0, "after", sentinel); });
  image.insert(image.end(), tail.begin() + 1, tail.end());

  log_capture log;
  g_cores_deleted = 0;
  vs::core* read = nullptr;
  str_shared reference;
  u_archive_ptr a = reader(image);
  EXPECT_TRUE(uobject::load_vs_ref(*a, "vs_ref", read, reference, nullptr, 1, nullptr, 0, 0));
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(g_cores_deleted, 1);
  uint32_t after = 0;
  a->r_u32(0, "after", after);
  EXPECT_EQ(after, sentinel);
  EXPECT_FALSE(a->error());
  EXPECT_EQ(log.matching("unknown shared script").size(), 1u);
}

TEST_F(EntityScripts, an_entry_without_its_script_keeps_its_reference_and_the_stream_stays_whole) {
  engine.save_mode = 0;
  named_vs_list list;
  named_vs& gone = list.push_back();
  gone.name = str_shared("gone");
  gone.reference = str_shared(unknown_script);
  const bytes got = written(archive_core::flag_flat, [&](u_archive& a) {
    uobject::save_vss(a, list, "vs_list", nullptr);
    a.w_u32(0, "after", sentinel);
  });
  named_vs_list back;
  u_archive_ptr a = reader(got);
  EXPECT_TRUE(uobject::load_vss(*a, back, nullptr, "vs_list"));
  uint32_t after = 0;
  a->r_u32(0, "after", after);
  EXPECT_EQ(after, sentinel);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_STREQ(back[0].reference.c_str(), unknown_script);
  EXPECT_EQ(back[0].core, nullptr);
}

TEST_F(EntityScripts, counts_above_what_the_stream_holds_are_rejected) {
  engine.save_mode = 1;
  // An "exposed_blocks" count of 9 with two elements, and a script list of 5 with one entry.
  const bytes blocks = written(archive_core::flag_flat, [&](u_archive& a) {
    a.w_vs_ref(0, "r", nullptr, str_shared(known_script));
    a.w_bool(0, "r_dyn_state_exist", false);
    a.w_u32(0, "count", 9);
    a.w_u16(0, "blkid", 3);
    a.w_u8(0, "value", 1);
    a.w_u16(0, "blkid", 7);
    a.w_u8(0, "value", 2);
  });
  vs::core* read = nullptr;
  str_shared reference;
  u_archive_ptr a = reader(blocks);
  EXPECT_FALSE(uobject::load_vs_ref(*a, "r", read, reference, nullptr, 1, nullptr, 0, 0));
  EXPECT_EQ(read, nullptr);

  const bytes list = written(archive_core::flag_flat, [&](u_archive& w) {
    w.w_u32(0, "count", 5);
    w.w_stringz(0, "vs_name", "door");
    w.w_bool(0, "vs_debug", false);
    w.w_bool(0, "vs_active", true);
    w.w_bool(0, "disable_qsave", false);
    w.w_bool(0, "save_on_nextlevel", false);
    w.w_vs_ref(0, "vs_ref", nullptr, str_shared());
    w.w_bool(0, "vs_ref_dyn_state_exist", false);
  });
  named_vs_list entries;
  u_archive_ptr b = reader(list);
  EXPECT_FALSE(uobject::load_vss(*b, entries, nullptr, "vs_list"));
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(EntityScripts, a_script_list_round_trips_in_both_archive_forms) {
  engine.save_mode = 0;
  for (uint8_t flags : {archive_core::flag_flat, archive_core::flag_debug_names}) {
    SCOPED_TRACE(int(flags));
    named_vs_list list;
    named_vs& door = list.push_back();
    door.name = str_shared("door");
    door.reference = str_shared(known_script);
    door.core = filled_core();
    door.no_quick_save = 1;
    named_vs& empty = list.push_back();
    empty.name = str_shared("spare");
    empty.save_on_next_level = 1;
    const bytes got = written(flags, [&](u_archive& a) {
      uobject::save_vss(a, list, "vs_list", "Scripts");
      a.w_u32(0, "after", sentinel);
    });
    named_vs_list back;
    u_archive_ptr a = reader(got);
    ASSERT_TRUE(uobject::load_vss(*a, back, nullptr, "vs_list"));
    uint32_t after = 0;
    a->r_u32(0, "after", after);
    EXPECT_EQ(after, sentinel);
    EXPECT_FALSE(a->error());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_STREQ(back[0].name.c_str(), "door");
    EXPECT_STREQ(back[0].reference.c_str(), known_script);
    EXPECT_EQ(back[0].no_quick_save, 1);
    ASSERT_NE(back[0].core, nullptr);
    EXPECT_EQ(static_cast<test_core*>(back[0].core)->counter, 41u);
    EXPECT_STREQ(back[1].name.c_str(), "spare");
    EXPECT_EQ(back[1].save_on_next_level, 1);
    EXPECT_EQ(back[1].core, nullptr);
    uobject::clear_vss(back, 0);
    uobject::clear_vss(list, 0);
  }
}

// ---- the list, the holder and save-game state ----

TEST_F(EntityScripts, enum_vs_lists_the_own_entry_even_without_a_core) {
  test_fakes::entity_ref e = test_fakes::make_entity();
  for (int qsave_off = 0; qsave_off < 2; ++qsave_off) {
    e->props_set(uobject::props_disable_qsave, qsave_off != 0);
    named_vs_list list;
    e->enum_vs(list, 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].name.c_str(), "_vs");
    EXPECT_EQ(list[0].core, nullptr);
    EXPECT_EQ(list[0].no_quick_save, qsave_off);
  }
  EXPECT_EQ(e->has_vs_refs(), 0);
}

TEST_F(EntityScripts, the_holder_goes_when_both_vectors_are_empty) {
  gtl::intrusive_ptr<shared_entity> e = make_shared_entity();
  EXPECT_TRUE(e->on_add_common_vs(0, 0));
  EXPECT_TRUE(e->on_add_common_vs(0, 1));
  ASSERT_NE(e->holder, nullptr);
  EXPECT_EQ(e->holder->common[1].no_quick_save, 1);
  e->holder->common[0].core = filled_core();
  e->holder->common[0].name = str_shared("first");
  e->holder->common[1].name = str_shared("second");

  named_vs_list list;
  e->enum_vs(list, 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[1].name.c_str(), "first");

  EXPECT_TRUE(e->on_remove_common_vs(0, 0));
  EXPECT_EQ(g_cores_deleted, 1);
  ASSERT_NE(e->holder, nullptr);
  EXPECT_STREQ(e->holder->common[0].name.c_str(), "second");
  // A removed script keeps the holder alive after the last common one went.
  e->holder->removed.push_back(named_vs());
  EXPECT_TRUE(e->on_remove_common_vs(0, 0));
  ASSERT_NE(e->holder, nullptr);
  EXPECT_EQ(e->has_vs_refs(), 1);
  EXPECT_EQ(e->has_removed_vs_refs(), 1);
  e->holder->removed.clear();
  e->try_delete_common_vss();
  EXPECT_EQ(e->holder, nullptr);
  e->clear_vs_vs();
}

TEST_F(EntityScripts, need_vs_qsave_answers_one_for_an_unlisted_core) {
  gtl::intrusive_ptr<shared_entity> e = make_shared_entity();
  test_core unlisted;
  EXPECT_TRUE(e->need_vs_qsave(&unlisted));
  e->on_add_common_vs(0, 0);  // no-quick-save set
  e->holder->common[0].core = filled_core();
  EXPECT_FALSE(e->need_vs_qsave(e->holder->common[0].core));
  e->holder->common[0].no_quick_save = 0;
  EXPECT_TRUE(e->need_vs_qsave(e->holder->common[0].core));
  vs::core* own = e->vs_vs(1);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->owner, e.get());
  e->props_set(uobject::props_disable_qsave, true);
  EXPECT_FALSE(e->need_vs_qsave(own));
  e->clear_vs_vs();
  EXPECT_EQ(e->script_core, nullptr);
  EXPECT_EQ(e->holder, nullptr);
}

TEST_F(EntityScripts, save_game_state_covers_the_listed_cores_without_no_quick_save) {
  gtl::intrusive_ptr<shared_entity> e = make_shared_entity();
  static_cast<test_core*>(e->vs_vs(1))->counter = 5;
  e->on_add_common_vs(0, 0);
  e->on_add_common_vs(0, 1);
  e->holder->common[0].core = filled_core();  // no-quick-save: skipped
  e->holder->common[1].core = filled_core();
  e->holder->common[1].no_quick_save = 0;
  static_cast<test_core*>(e->holder->common[1].core)->counter = 6;
  const bytes got = written(archive_core::flag_flat, [&](u_archive& a) { e->save_vs_active(a); });
  const bytes expected = written(archive_core::flag_flat, [&](u_archive& a) {
    a.w_u32(0, "vs", 3);
    a.w_u32(0, "active", 5);
    a.w_u32(0, "active", 6);
  });
  EXPECT_EQ(got, expected);
  static_cast<test_core*>(e->script_core)->counter = 0;
  static_cast<test_core*>(e->holder->common[1].core)->counter = 0;
  u_archive_ptr a = reader(got);
  EXPECT_TRUE(e->load_vs_active(*a, 1));
  EXPECT_EQ(static_cast<test_core*>(e->script_core)->counter, 5u);
  EXPECT_EQ(static_cast<test_core*>(e->holder->common[1].core)->counter, 6u);
  // A state cut short fails the load.
  const bytes cut(got.begin(), got.end() - 2);
  u_archive_ptr b = reader(cut);
  EXPECT_FALSE(e->load_vs_active(*b, 1));
  e->clear_vs_vs();
}

// ---- deferred unload ----

class EntityScriptsWithGame : public EntityScripts {
 protected:
  void SetUp() override {
    EntityScripts::SetUp();
    saved_game_ = g_game;
    g_game = &game_;
  }
  void TearDown() override {
    game_.link_callbacks.prepare();
    game_.link_callbacks.commit();
    g_game = saved_game_;
    EntityScripts::TearDown();
  }

  null_game game_;

 private:
  igame* saved_game_ = nullptr;
};

int g_unload_notes = 0;
void note_unload(vs::core*) { ++g_unload_notes; }

TEST_F(EntityScriptsWithGame, a_deferred_unload_destroys_the_core_from_the_temporary_queue) {
  vs::core* core = filled_core();
  vs::core* const kept = core;
  uobject::unload_vs_vs(core, 1);
  EXPECT_EQ(core, kept);  // still reachable until the queue runs
  EXPECT_EQ(g_cores_deleted, 0);
  EXPECT_EQ(game_.link_callbacks.pending_size(), 1u);
  game_.link_callbacks.prepare();
  game_.link_callbacks.commit();
  EXPECT_EQ(g_cores_deleted, 1);

  // Clearing a list with deferral notifies each core first.
  named_vs_list list;
  for (int i = 0; i < 2; ++i) {
    named_vs& entry = list.push_back();
    entry.core = filled_core();
    entry.core->on_unload = &note_unload;
  }
  list.push_back(named_vs());
  g_unload_notes = 0;
  uobject::clear_vss(list, 1);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(g_unload_notes, 2);
  EXPECT_EQ(g_cores_deleted, 1);
  game_.link_callbacks.prepare();
  game_.link_callbacks.commit();
  EXPECT_EQ(g_cores_deleted, 3);
}

// ---- the update steps ----

TEST_F(EntityScriptsWithGame, removed_scripts_keep_the_entity_awake_until_the_transform_step_clears_them) {
  gtl::intrusive_ptr<shared_entity> e = make_shared_entity();
  EXPECT_TRUE(e->update_type() & uobject::ut_may_sleep);
  e->holder = new common_vss();
  named_vs& removed = e->holder->removed.push_back();
  removed.core = filled_core();
  EXPECT_FALSE(e->update_type() & uobject::ut_may_sleep);

  _matrix<float> xform = e->transform;
  e->update_xform(time_span(), xform);
  EXPECT_EQ(e->holder, nullptr);
  EXPECT_TRUE(e->update_type() & uobject::ut_may_sleep);
  EXPECT_EQ(game_.link_callbacks.pending_size(), 1u);
  EXPECT_EQ(g_cores_deleted, 0);
}

std::vector<std::string> g_calls;  // the test's own thread only
void record_call(const char* call) { g_calls.push_back(call); }

TEST_F(EntityScripts, the_state_step_links_the_own_graph_once) {
  test_fakes::entity_ref e = test_fakes::make_entity();
  e->update_state(time_span());  // no graph: nothing
  ASSERT_NE(e->vs_vs(1), nullptr);
  g_calls.clear();
  standins::set_observer(&record_call);
  e->update_state(time_span());
  e->update_state(time_span());
  standins::set_observer(nullptr);
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), std::string("vs.core.link")), 1);
  EXPECT_EQ(e->script_core->linked, 1);
  e->clear_vs_vs();
}

}  // namespace
