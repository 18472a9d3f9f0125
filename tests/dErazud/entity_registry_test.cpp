// The entity registry: lookups by id under the player-load filter, registration and its replacement log, the id
// generators, the name cache with its copy rule, pruning and renames, disconnect, and a many-reader stress.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/entities/entities.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "uCore/strings/str_container.h"
#include "uSkeleton/interface/skeleton_manager.h"
#include "support/log_capture.h"

namespace {

class reg_entity : public uobject {
 public:
  explicit reg_entity(const char* name_text = nullptr, bool weapon = false) : m_weapon(weapon) {
    if (name_text) name(str_shared(name_text), 0);
  }
  ~reg_entity() override { ++destroyed; }
  bool is_weapon_item() const override { return m_weapon; }
  void create_backlinks() override { backlinks_order.push_back(id()); }

  static inline std::atomic<int> destroyed{0};
  static inline std::vector<uint16_t> backlinks_order;

 private:
  bool m_weapon;
};

using entity_ref = gtl::intrusive_ptr<uobject>;

entity_ref make_entity(const char* name_text = nullptr, bool weapon = false) {
  return entity_ref(new uobject_t<reg_entity, 1, 0u>(name_text, weapon));
}

// A registry of its own as `g_entities`, restored afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = g_entities;
    m_registry = std::make_unique<entities_server>();
    g_entities = m_registry.get();
  }
  void TearDown() override {
    g_entities = m_saved;
    m_registry.reset();
  }

  // Registers a fresh entity under the id (and caches its name when it has one).
  entity_ref add(uint16_t id, const char* name_text = nullptr, bool weapon = false) {
    entity_ref e = make_entity(name_text, weapon);
    m_registry->e_register(e, id);
    if (name_text) m_registry->e_cache_name(gtl::weak_ptr<uobject>(e));
    return e;
  }

  entities_core& reg() { return *m_registry; }

  std::unique_ptr<entities_server> m_registry;
  entities_core* m_saved = nullptr;
};

// ---- by id ----

class RegistryFixtureTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    m_100 = add(100, "hundred");
    m_600 = add(600, "six_hundred");
    m_idless = add(entities_core::id_none, "idless");
  }
  entity_ref m_100, m_600, m_idless;
};

struct find_case {
  const char* name;
  uint16_t id;
  bool filter;
  bool simple;  // e_find_simple rather than e_find
  int expect;   // 0 none, 100 or 600: the entity under that id
};

const find_case k_find_cases[] = {
    {"registered_low", 100, false, false, 100},
    {"registered_high", 600, false, false, 600},
    {"none_id", 0xFFFF, false, false, 0},
    {"none_id_simple", 0xFFFF, false, true, 0},
    {"free_id", 7, false, false, 0},
    {"free_last_id", 65534, false, false, 0},
    {"filter_hides_high", 600, true, false, 0},
    {"filter_keeps_low", 100, true, false, 100},
    {"filter_ignored_by_simple", 600, true, true, 600},
    {"filter_free_high", 511, true, false, 0},
    {"beyond_both_generators", 65280, false, false, 0},
    {"beyond_both_generators_simple", 65400, false, true, 0},
};

class RegistryFindTest : public RegistryFixtureTest, public ::testing::WithParamInterface<find_case> {};

TEST_P(RegistryFindTest, answers_the_entity_under_the_id_or_nothing) {
  const find_case& c = GetParam();
  reg().player_load_filter(c.filter);
  const gtl::weak_ptr<uobject> found = c.simple ? reg().e_find_simple(c.id) : reg().e_find(c.id);
  const uobject* expected = c.expect == 100 ? m_100.get() : c.expect == 600 ? m_600.get() : nullptr;
  EXPECT_EQ(found.get(), expected);
  // The answer is counted: it stays a valid weak reference after the lookup.
  if (expected) {
    EXPECT_NE(found.shared_part(), nullptr);
  }
  if (!c.simple) {
    EXPECT_EQ(a_find_entity(c.id).get(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryFindTest, ::testing::ValuesIn(k_find_cases),
                         [](const ::testing::TestParamInfo<find_case>& info) { return std::string(info.param.name); });

TEST_F(RegistryFixtureTest, register_writes_the_id_into_props_and_counts_table_entries_only) {
  EXPECT_EQ(m_100->id(), 100);
  EXPECT_EQ(m_600->id(), 600);
  EXPECT_EQ(m_idless->id(), entities_core::id_none);
  EXPECT_EQ(m_100->props.load() & ~uint64_t{0xFFFF}, uint64_t{0xFFFF0000});  // the other bits untouched
  EXPECT_EQ(reg().registered_count(), 2u);
  EXPECT_EQ(reg().idless_count(), 1u);
}

TEST_F(RegistryFixtureTest, unregister_frees_the_entry_and_the_idless_list_closes_its_gap) {
  entity_ref second_idless = add(entities_core::id_none, "second_idless");
  entity_ref third_idless = add(entities_core::id_none);
  reg().e_unregister(gtl::weak_ptr<uobject>(m_idless), 0);
  EXPECT_EQ(reg().idless_count(), 2u);
  reg().e_unregister(gtl::weak_ptr<uobject>(m_idless), 0);  // not listed any more: nothing changes
  EXPECT_EQ(reg().idless_count(), 2u);

  reg().e_unregister(gtl::weak_ptr<uobject>(m_600), 0);
  EXPECT_EQ(reg().e_find(600).get(), nullptr);
  EXPECT_EQ(reg().registered_count(), 1u);
  // The table held the only other reference: dropping ours ends the entity.
  const int before = reg_entity::destroyed.load();
  const gtl::weak_ptr<uobject> watch(m_600);
  m_600 = nullptr;
  EXPECT_EQ(reg_entity::destroyed.load(), before + 1);
  EXPECT_TRUE(watch.expired());
}

TEST_F(RegistryFixtureTest, replacing_a_live_entity_keeps_the_newcomer_and_logs_both_names) {
  entity_ref newcomer = make_entity("newcomer");
  std::vector<std::string> logged;
  {
    log_capture log;
    reg().e_register(newcomer, 100);
    logged = log.lines();
  }

  EXPECT_EQ(reg().e_find(100).get(), newcomer.get());
  EXPECT_EQ(reg().registered_count(), 2u);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("100"), std::string::npos);
  EXPECT_NE(logged[0].find("newcomer"), std::string::npos);
  EXPECT_NE(logged[0].find("hundred"), std::string::npos);

  // The displaced entity no longer owns the entry: unregistering it leaves the newcomer in place.
  reg().e_unregister(gtl::weak_ptr<uobject>(m_100), 0);
  EXPECT_EQ(reg().e_find(100).get(), newcomer.get());
  EXPECT_EQ(reg().registered_count(), 2u);
}

TEST_F(RegistryFixtureTest, destroy_marks_unregisters_and_drops_the_registry_reference) {
  const gtl::weak_ptr<uobject> watch(m_600);
  reg().e_destroy(watch, 0);
  EXPECT_TRUE(m_600->props_test(uobject::props_destroying));
  EXPECT_EQ(reg().e_find(600).get(), nullptr);
  m_600 = nullptr;
  EXPECT_TRUE(watch.expired());

  reg().e_destroy();
  EXPECT_EQ(reg().registered_count(), 0u);
  EXPECT_EQ(reg().idless_count(), 0u);
  EXPECT_EQ(reg().name_bucket_size(str_shared("hundred")), 0u);
}

TEST_F(RegistryFixtureTest, backlinks_run_by_increasing_id_over_the_table_only) {
  entity_ref low = add(3);
  reg_entity::backlinks_order.clear();
  reg().create_backlinks();
  EXPECT_EQ(reg_entity::backlinks_order, (std::vector<uint16_t>{3, 100, 600}));
}

// ---- id generators ----

TEST(IdGeneratorTest, hands_out_the_lowest_free_id_from_the_block_after_the_last_change) {
  id_generator<512> ids;
  // Each id moves the cursor to the following block, so fresh ids alternate between the two blocks.
  EXPECT_EQ(ids.new_id(), 0);
  EXPECT_EQ(ids.new_id(), 256);
  EXPECT_EQ(ids.new_id(), 1);
  EXPECT_EQ(ids.new_id(), 257);
  // A freed id moves the cursor past its own block: it is not the next id handed out.
  ids.free(0);
  EXPECT_EQ(ids.cursor(), 1u);
  EXPECT_EQ(ids.new_id(), 258);
  EXPECT_EQ(ids.new_id(), 0);
  EXPECT_TRUE(ids.use(300));
  EXPECT_FALSE(ids.use(300));
  EXPECT_FALSE(ids.use(512));  // outside the set
}

TEST(IdGeneratorTest, answers_none_once_every_id_is_used) {
  id_generator<512> ids;
  std::vector<bool> seen(512, false);
  for (int i = 0; i < 512; ++i) {
    const uint16_t id = ids.new_id();
    ASSERT_LT(id, 512);
    EXPECT_FALSE(seen[id]);
    seen[id] = true;
  }
  EXPECT_EQ(ids.new_id(), 0xFFFF);
  ids.free(77);
  EXPECT_EQ(ids.new_id(), 77);
}

TEST_F(RegistryTest, server_generators_give_small_ids_and_ids_from_512) {
  EXPECT_EQ(m_registry->new_small_id(), 0);
  EXPECT_EQ(m_registry->new_dynamic_id(), 512);
  EXPECT_EQ(m_registry->new_dynamic_id(), 512 + 256);
  for (int i = 2; i < 64768; ++i) ASSERT_NE(m_registry->new_dynamic_id(), entities_core::id_none);
  EXPECT_EQ(m_registry->new_dynamic_id(), entities_core::id_none);
}

// ---- name cache ----

struct copy_rule_case {
  const char* name;
  bool copy;       // the sought entity carries the copy bit
  bool original;   // an entity lives under its spawn id
  bool same_name;  // ... and carries the same name
  bool weapon;     // the sought entity is a weapon item
  bool found;
};

const copy_rule_case k_copy_rule_cases[] = {
    {"not_a_copy", false, true, true, false, true},
    {"copy_without_original", true, false, false, false, true},
    {"copy_of_renamed_original", true, true, false, false, true},
    {"copy_hidden_by_original", true, true, true, false, false},
    {"weapon_copy_beside_original", true, true, true, true, true},
    {"weapon_copy_alone", true, false, false, true, true},
};

class CopyRuleTest : public RegistryTest, public ::testing::WithParamInterface<copy_rule_case> {};

TEST_P(CopyRuleTest, a_copy_is_found_unless_its_original_lives_under_the_same_name) {
  const copy_rule_case& c = GetParam();
  // The original is registered but not cached, so the bucket holds the copy alone.
  entity_ref original;
  if (c.original) {
    original = make_entity(c.same_name ? "crate" : "crate_original");
    reg().e_register(original, 40);
  }
  entity_ref copy = make_entity("crate", c.weapon);
  copy->set_spawn_id(40);
  copy->props_set(uobject::props_copy, c.copy);
  reg().e_register(copy, 900);
  reg().e_cache_name(gtl::weak_ptr<uobject>(copy));

  const gtl::weak_ptr<uobject> found = reg().e_find(str_shared("crate"));
  EXPECT_EQ(found.get(), c.found ? copy.get() : nullptr);
  EXPECT_EQ(reg().e_find_check(gtl::weak_ptr<uobject>(copy), str_shared()), c.found ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyRuleTest, ::testing::ValuesIn(k_copy_rule_cases),
                         [](const ::testing::TestParamInfo<copy_rule_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RegistryTest, names_from_outside_answer_nothing_when_no_entity_carries_them) {
  entity_ref e = add(9, "known");
  const char* const names[] = {"unknown", "KNOWN", "known ", "\xff\xfe\x01", "%s%n%x", "a\\b/../c"};
  for (const char* n : names) EXPECT_EQ(reg().e_find(str_shared(n)).get(), nullptr) << n;
  EXPECT_EQ(reg().e_find(str_shared("known")).get(), e.get());
  // Gone or never registered entities are answered safely too.
  EXPECT_EQ(reg().e_find_check(gtl::weak_ptr<uobject>(), str_shared()), 0);
  reg().e_cache_name(gtl::weak_ptr<uobject>());
  reg().e_unregister(gtl::weak_ptr<uobject>(), 0);
  reg().e_destroy(gtl::weak_ptr<uobject>(), 0);
  EXPECT_EQ(reg().registered_count(), 1u);
}

TEST_F(RegistryTest, empty_names_answer_nothing_without_touching_a_bucket) {
  entity_ref unnamed = make_entity();
  reg().e_register(unnamed, 5);
  reg().e_cache_name(gtl::weak_ptr<uobject>(unnamed));  // the null name stands in bucket 0
  ASSERT_EQ(reg().name_bucket_size(str_shared()), 1u);
  unnamed = nullptr;
  reg().e_unregister(reg().e_find(5), 0);  // the entry is dead now
  EXPECT_EQ(reg().e_find(str_shared()).get(), nullptr);
  EXPECT_EQ(reg().e_find(str_shared("")).get(), nullptr);
  EXPECT_EQ(reg().name_bucket_size(str_shared()), 1u);  // no walk, so nothing pruned
}

// Two names that share a bucket.
std::pair<std::string, std::string> names_in_one_bucket() {
  const std::string first = "prune_a";
  const uint32_t bucket = entities_core::name_bucket_of(str_shared(first.c_str()));
  for (int i = 0;; ++i) {
    const std::string other = "prune_b" + std::to_string(i);
    if (entities_core::name_bucket_of(str_shared(other.c_str())) == bucket) return {first, other};
  }
}

TEST_F(RegistryTest, a_lookup_removes_the_dead_entries_it_walks_past) {
  const auto [dead_name, live_name] = names_in_one_bucket();
  entity_ref doomed = add(10, dead_name.c_str());
  entity_ref survivor = add(11, live_name.c_str());
  const str_shared live(live_name.c_str());
  ASSERT_EQ(reg().name_bucket_size(live), 2u);

  reg().e_destroy(gtl::weak_ptr<uobject>(doomed), 0);
  doomed = nullptr;
  EXPECT_EQ(reg().name_bucket_size(live), 2u);  // still listed until a lookup passes it
  EXPECT_EQ(reg().e_find(live).get(), survivor.get());
  EXPECT_EQ(reg().name_bucket_size(live), 1u);
  EXPECT_EQ(reg().e_find(str_shared(dead_name.c_str())).get(), nullptr);
}

TEST_F(RegistryTest, a_renamed_entity_is_found_by_its_new_name_only) {
  entity_ref e = add(20, "old_name");
  e->name(str_shared("new_name"), 0);
  reg().e_cache_name(gtl::weak_ptr<uobject>(e));
  EXPECT_EQ(reg().e_find(str_shared("new_name")).get(), e.get());
  EXPECT_EQ(reg().e_find(str_shared("old_name")).get(), nullptr);
  // It stays listed under the old name: live entries are not pruned.
  EXPECT_EQ(reg().name_bucket_size(str_shared("old_name")), 1u);
  // Named back, the old entry finds it again.
  e->name(str_shared("old_name"), 0);
  EXPECT_EQ(reg().e_find(str_shared("old_name")).get(), e.get());
}

// While the entity carries another name nothing but the cache entry remembers the old one: the string table's
// collector must not drop it, or the text docks again under another handle that the entry no longer matches.
TEST_F(RegistryTest, a_name_only_the_cache_remembers_still_finds_the_entity_named_back) {
  entity_ref e = add(21, "named_back");
  e->name(str_shared("elsewhere"), 0);
  // Enough full sweeps of every group for the collector to reach each bucket.
  for (uint32_t i = 0; i <= str_container::group_size; ++i) str_container_clean_global();
  const str_shared same_length("nameb_ack");  // held, so a dropped entry's block cannot come back to the old text
  e->name(str_shared("named_back"), 0);
  EXPECT_EQ(reg().e_find(str_shared("named_back")).get(), e.get());
  EXPECT_EQ(reg().e_find(str_shared("elsewhere")).get(), nullptr);
}

TEST_F(RegistryTest, clearing_the_cache_empties_every_bucket) {
  entity_ref a = add(1, "alpha");
  entity_ref b = add(2, "beta");
  reg().e_clear_name_cache();
  EXPECT_EQ(reg().e_find(str_shared("alpha")).get(), nullptr);
  EXPECT_EQ(reg().name_bucket_size(str_shared("beta")), 0u);
  EXPECT_EQ(reg().e_find(1).get(), a.get());  // the id table is left alone
}

// ---- disconnect ----

std::vector<std::string> g_disconnect_calls;

class recording_skeletons final : public uskeleton::skeleton_manager {
 public:
  void on_disconnect(bool flag) override { g_disconnect_calls.push_back(flag ? "skeleton 1" : "skeleton 0"); }
};

class recording_manager final : public obj_manager_base {
 public:
  void* create(const int*) override { return nullptr; }
  void clear_cache() override { g_disconnect_calls.push_back("manager.clear_cache"); }
};

// An unlikely class id, so that the test's entry neither meets nor displaces a real class.
constexpr uint32_t k_test_class = 0xFEEDF00Du;

TEST_F(RegistryTest, disconnect_drops_the_queued_actions_unrun_and_tells_the_skeletons) {
  entity_ref target = add(30, "target");
  const gtl::weak_ptr<uobject> w(target);
  const int32_t weak_count = w.shared_part()->count.load();

  reg().hits.push_back({w, w});
  reg().triggers.push_back({w, w, 1});
  reg().controller_hits.push_back({w, w});
  reg().joint_creations.push_back({nullptr, nullptr, uobject_link(w), str_shared(), uobject_link(w)});
  reg().reparents.push_back({});
  reg().unparents.push_back({});
  reg().attaches.push_back({});
  reg().attaches2.push_back({m43f_identity, str_shared("bone"), w});
  reg().detaches.push_back({w, 1});
  reg().luminosity_requests.push_back({w, 7, 7});
  reg().deaths.push_back({w, w});
  reg().bottom_contacts.push_back({nullptr, 3});
  reg().luminosity_handover.push_back(w);
  // Queued records raised the weak count: 2 for each pair, 1 for each single reference.
  ASSERT_EQ(w.shared_part()->count.load(), weak_count + 2 + 2 + 2 + 2 + 1 + 1 + 1 + 2 + 1);

  recording_skeletons skeletons;
  uskeleton::skeleton_manager* saved = g_skeleton;
  g_skeleton = &skeletons;
  ASSERT_TRUE(obj_factory_insert(obj_factory(), k_test_class, new recording_manager()));
  g_disconnect_calls.clear();
  reg().disconnect(true);
  g_skeleton = saved;
  // Out of the table again; the manager goes with its entry.
  obj_factory_table& table = obj_factory();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].class_id != k_test_class) continue;
    delete table[i].manager;
    table.erase(i);
    break;
  }
  EXPECT_EQ(obj_factory_find(obj_factory(), k_test_class), nullptr);

  EXPECT_EQ(g_disconnect_calls, (std::vector<std::string>{"skeleton 1", "manager.clear_cache"}));
  EXPECT_TRUE(reg().hits.empty());
  EXPECT_TRUE(reg().triggers.empty());
  EXPECT_TRUE(reg().controller_hits.empty());
  EXPECT_TRUE(reg().joint_creations.empty());
  EXPECT_TRUE(reg().reparents.empty());
  EXPECT_TRUE(reg().unparents.empty());
  EXPECT_TRUE(reg().attaches.empty());
  EXPECT_TRUE(reg().attaches2.empty());
  EXPECT_TRUE(reg().detaches.empty());
  EXPECT_TRUE(reg().luminosity_requests.empty());
  // Deaths, bottom contacts, the hand-over list, the table and the names stay.
  EXPECT_EQ(reg().deaths.size(), 1u);
  EXPECT_EQ(reg().bottom_contacts.size(), 1u);
  EXPECT_EQ(reg().luminosity_handover.size(), 1u);
  EXPECT_EQ(w.shared_part()->count.load(), weak_count + 2 + 1);  // the deaths' pair and the hand-over
  EXPECT_EQ(reg().e_find(30).get(), target.get());
  EXPECT_EQ(reg().e_find(str_shared("target")).get(), target.get());
  // Nothing was performed: the destroy-and-detach record did not mark the entity.
  EXPECT_FALSE(target->props_test(uobject::props_destroying));
}

// ---- threads ----

TEST(ActionLockTest, holds_the_kernel_thread_id_and_lets_its_owner_enter_again) {
  entities::owner_word word;
  ASSERT_TRUE(word.lock());
  EXPECT_EQ(word.owner(), static_cast<uint32_t>(syscall(SYS_gettid)));
  EXPECT_FALSE(word.lock());  // entered again: the outer hold releases it
  EXPECT_NE(word.owner(), 0u);
  word.unlock();
  EXPECT_EQ(word.owner(), 0u);
  // Another thread takes it once it is free, under its own id.
  uint32_t other_owner = 0;
  std::thread([&] {
    const bool taken = word.lock();
    other_owner = word.owner();
    if (taken) word.unlock();
  }).join();
  EXPECT_NE(other_owner, 0u);
  EXPECT_NE(other_owner, static_cast<uint32_t>(syscall(SYS_gettid)));
}

// Eight readers look entities up by id and by name while one writer registers, renames and unregisters them. Run
// under ThreadSanitizer, it shows the lookups race-free against every change the writer makes.
TEST_F(RegistryTest, readers_and_a_writer_run_side_by_side) {
  constexpr int readers = 8;
  constexpr int rounds = 2000;
  constexpr uint16_t first_id = 700;
  constexpr int slots = 32;
  std::vector<str_shared> names;
  for (int i = 0; i < slots * 2; ++i) names.emplace_back(("stress_" + std::to_string(i)).c_str());

  std::latch start(readers + 1);
  std::atomic<uint64_t> hits{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      start.arrive_and_wait();
      uint64_t local = 0;
      for (int i = 0; i < rounds; ++i) {
        const int slot = (i * 7 + r) % slots;
        const entity_ref by_id = reg().e_find(static_cast<uint16_t>(first_id + slot)).lock();
        if (by_id && by_id->id() == first_id + slot) ++local;
        const entity_ref by_name = reg().e_find(names[(i + r) % names.size()]).lock();
        if (by_name && !by_name->name().is_null()) ++local;
      }
      hits.fetch_add(local);
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    std::vector<entity_ref> live(slots);
    for (int i = 0; i < rounds; ++i) {
      const int slot = i % slots;
      const uint16_t id = static_cast<uint16_t>(first_id + slot);
      if (live[slot]) {
        if (i % 3 == 0) {
          live[slot]->name(names[(i + slots) % names.size()], 0);
          reg().e_cache_name(gtl::weak_ptr<uobject>(live[slot]));
          continue;
        }
        reg().e_unregister(gtl::weak_ptr<uobject>(live[slot]), 0);
        live[slot] = nullptr;
      } else {
        live[slot] = make_entity(names[slot].c_str());
        reg().e_register(live[slot], id);
        reg().e_cache_name(gtl::weak_ptr<uobject>(live[slot]));
      }
    }
  });
  for (std::thread& t : threads) t.join();
  // The readers met entities (what they met depends on the schedule), and every change left the registry whole.
  EXPECT_LE(reg().registered_count(), static_cast<uint32_t>(slots));
  for (int slot = 0; slot < slots; ++slot) {
    const entity_ref e = reg().e_find(static_cast<uint16_t>(first_id + slot)).lock();
    if (e) {
      EXPECT_EQ(e->id(), first_id + slot);
    }
  }
  (void)hits.load();
}

}  // namespace
