// The level's signal table: subscription, firing by name and by hash, the matching rule (cores, parent chains, proxy
// links), the inline callback list and callbacks that change the table while it fires.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dErazud/entities/entities.h"
#include "dErazud/game/level_signals.h"
#include "dErazud/object/uobject_proxy.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/vs/vs_block.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;
using weak_entity = gtl::weak_ptr<uobject>;

class signal_level final : public igame_level {
 public:
  void sound_wait() override {}
};

// An entity whose scripts name it as their entity.
class script_owner : public uobject {
 public:
  gtl::weak_ptr<uobject> vs_parent() const override {
    return gtl::weak_ptr<uobject>(const_cast<script_owner*>(this));
  }
};

entity_ref make_owner() { return entity_ref(new uobject_t<script_owner, 1, 0u>()); }
gtl::intrusive_ptr<uobject_proxy> make_proxy() {
  return gtl::intrusive_ptr<uobject_proxy>(new uobject_t<uobject_proxy, 1, 0u>());
}

// A subscriber: records its tag in the shared log each time it is called.
struct listener {
  listener(std::vector<std::string>& log, std::string tag) : log(log), tag(std::move(tag)) {}
  void on_signal(const weak_entity& entity) {
    (void)entity;
    log.push_back(tag);
  }
  level_signals::callback callback() { return level_signals::callback(this, &listener::on_signal); }

  std::vector<std::string>& log;
  std::string tag;
};

class LevelSignalsTest : public ::testing::Test {
 protected:
  signal_level level;
  std::vector<std::string> calls;
};

TEST_F(LevelSignalsTest, an_unknown_name_calls_nothing_and_makes_no_pair) {
  listener a(calls, "a");
  level.subscribe(str_shared("door_open"), a.callback(), nullptr);
  ASSERT_EQ(level.signals.name_count(), 1u);

  level.signal(str_shared("nobody_listens"), nullptr, 0, weak_entity());
  level.signal(str_shared("nobody_listens").crc(), nullptr, 0, weak_entity());

  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(level.signals.name_count(), 1u);
}

TEST_F(LevelSignalsTest, subscribers_are_called_in_order_with_the_entity) {
  entity_ref target = make_owner();
  struct seen_rec {
    const uobject* entity = nullptr;
    void on_signal(const weak_entity& e) { entity = e.get(); }
  } seen;
  listener a(calls, "a");
  listener b(calls, "b");
  const str_shared name("alarm");
  level.subscribe(name, a.callback(), nullptr);
  level.subscribe(name, level_signals::callback(&seen, &seen_rec::on_signal), nullptr);
  level.subscribe(name, b.callback(), nullptr);

  level.signal(name, nullptr, 0, weak_entity(target.get()));

  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen.entity, target.get());
}

TEST_F(LevelSignalsTest, unsubscribe_removes_one_entry_per_call_and_the_flag_only_asks) {
  listener a(calls, "a");
  const str_shared name("twice");
  level.subscribe(name, a.callback(), nullptr);
  level.subscribe(name, a.callback(), nullptr);

  EXPECT_TRUE(level.unsubscribe(name, a.callback(), 1));
  EXPECT_EQ(level.signals.subscriber_count(name), 2u);
  EXPECT_TRUE(level.unsubscribe(name, a.callback(), 0));
  EXPECT_EQ(level.signals.subscriber_count(name), 1u);
  level.signal(name, nullptr, 0, weak_entity());
  EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(level.unsubscribe(name, a.callback(), 0));
  EXPECT_FALSE(level.unsubscribe(name, a.callback(), 0));
  EXPECT_FALSE(level.unsubscribe(name, a.callback(), 1));
  EXPECT_FALSE(level.unsubscribe(str_shared("never_made"), a.callback(), 0));
  // The pair stays once made, also when empty.
  EXPECT_EQ(level.signals.name_count(), 1u);
}

TEST_F(LevelSignalsTest, firing_by_hash_uses_the_first_pair_in_map_order) {
  // Two names with the same hash cannot be made on purpose; the map's first pair with the hash is the one whose
  // handle sorts first, and it is used even without subscribers.
  listener a(calls, "a");
  listener b(calls, "b");
  const str_shared first("hash_first");
  const str_shared second("hash_second");
  level.subscribe(first, a.callback(), nullptr);
  level.subscribe(second, b.callback(), nullptr);

  level.signal(second.crc(), nullptr, 0, weak_entity());
  level.signal(first.crc(), nullptr, 0, weak_entity());
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a"}));

  calls.clear();
  const str_shared empty_name("hash_empty");
  level.subscribe(empty_name, a.callback(), nullptr);
  ASSERT_TRUE(level.unsubscribe(empty_name, a.callback(), 0));
  level.signal(empty_name.crc(), nullptr, 0, weak_entity());
  EXPECT_TRUE(calls.empty());
}

// The matching rule between a subscriber's core and the source core.
struct match_case {
  const char* what;
  // Relation of the source's entity to the subscriber's entity.
  enum relation_t { same_core, unrelated, source_is_parent, source_is_child, proxy_links, nested_proxy, cyclic_proxies,
                    null_source } relation;
  int deep;
  bool called;
};

std::string match_name(const ::testing::TestParamInfo<match_case>& info) { return info.param.what; }

class SignalMatchTest : public ::testing::TestWithParam<match_case> {};

TEST_P(SignalMatchTest, subscriber_is_called_when_the_cores_match) {
  const match_case& c = GetParam();
  signal_level level;
  entity_ref subscriber_entity = make_owner();
  entity_ref source_entity = make_owner();
  vs::core subscriber_core;
  vs::core source_core;
  subscriber_core.owner = subscriber_entity.get();
  source_core.owner = source_entity.get();
  vs::core* source = &source_core;

  switch (c.relation) {
    case match_case::same_core:
      source = &subscriber_core;
      break;
    case match_case::unrelated:
      break;
    case match_case::source_is_parent:
      subscriber_entity->parent_ref = gtl::weak_ptr<uobject>(source_entity.get());
      break;
    case match_case::source_is_child:
      source_entity->parent_ref = gtl::weak_ptr<uobject>(subscriber_entity.get());
      break;
    case match_case::null_source:
      source = nullptr;
      break;
    default:
      break;
  }

  std::vector<std::string> calls;
  listener a(calls, "a");
  const str_shared name("match");
  level.subscribe(name, a.callback(), &subscriber_core);
  level.signal(name, source, c.deep, weak_entity());

  EXPECT_EQ(calls.size(), c.called ? 1u : 0u) << c.what;
  subscriber_entity->parent_ref = nullptr;
  source_entity->parent_ref = nullptr;
}

const match_case match_cases[] = {
    {"null_source_calls_everyone", match_case::null_source, 0, true},
    {"same_core", match_case::same_core, 0, true},
    {"other_core_without_deep", match_case::source_is_parent, 0, false},
    {"deep_unrelated", match_case::unrelated, 1, false},
    {"deep_source_is_parent", match_case::source_is_parent, 1, true},
    {"deep_source_is_child", match_case::source_is_child, 1, true},
};
INSTANTIATE_TEST_SUITE_P(Rules, SignalMatchTest, ::testing::ValuesIn(match_cases), match_name);

// find_complex through proxy links: a proxy, a proxy nested in it, and a cycle of proxies that must end.
struct proxy_case {
  const char* what;
  match_case::relation_t relation;
  bool related;
};

class FindComplexTest : public ::testing::TestWithParam<proxy_case> {};

TEST_P(FindComplexTest, proxies_relate_their_linked_entities) {
  const proxy_case& c = GetParam();
  entities_server registry;
  entities_core* const saved = g_entities;
  g_entities = &registry;
  entity_ref member = make_owner();
  entity_ref stranger = make_owner();
  gtl::intrusive_ptr<uobject_proxy> outer = make_proxy();
  gtl::intrusive_ptr<uobject_proxy> inner = make_proxy();
  registry.e_register(entity_ref(outer.get()), 20);
  registry.e_register(entity_ref(inner.get()), 21);
  entity_ref placeholder = make_owner();
  placeholder->set_id(30);

  switch (c.relation) {
    case match_case::proxy_links:
      outer->add_entity(member.get());
      break;
    case match_case::nested_proxy:
      inner->add_entity(member.get());
      outer->add_entity(inner.get());
      break;
    case match_case::cyclic_proxies: {
      outer->add_entity(inner.get());
      inner->add_entity(placeholder.get());
      uobject_proxy::id_map renumber;
      renumber.insert(30, 20);
      inner->correct_links(renumber);
      break;
    }
    default:
      break;
  }
  const uobject* const probe = c.relation == match_case::cyclic_proxies ? stranger.get() : member.get();
  EXPECT_EQ(level_signals::find_complex(weak_entity(const_cast<uobject*>(probe)), weak_entity(outer.get())),
            c.related ? 1 : 0);
  outer->clear_links();
  inner->clear_links();
  g_entities = saved;
}

const proxy_case proxy_cases[] = {
    {"proxy_links_the_entity", match_case::proxy_links, true},
    {"nested_proxy_links_the_entity", match_case::nested_proxy, true},
    {"cycle_of_proxies_ends_unrelated", match_case::cyclic_proxies, false},
};
INSTANTIATE_TEST_SUITE_P(Links, FindComplexTest, ::testing::ValuesIn(proxy_cases),
                         [](const ::testing::TestParamInfo<proxy_case>& info) { return info.param.what; });

TEST_F(LevelSignalsTest, more_than_sixteen_subscribers_spill_to_the_heap_and_all_are_called) {
  std::vector<std::unique_ptr<listener>> many;
  const str_shared name("crowd");
  for (int i = 0; i < 20; ++i) {
    many.push_back(std::make_unique<listener>(calls, std::to_string(i)));
    level.subscribe(name, many.back()->callback(), nullptr);
  }
  level_signals::callback_list selected;
  level.signals.subscribe(name, level_signals::callback(), nullptr);  // an empty callback is skipped
  level_signals::signal_vec subscribers;
  for (auto& l : many) subscribers.push_back(level_signals::signal_data{l->callback(), nullptr});
  level_signals::signal_impl(&subscribers, name, nullptr, 0, selected);
  EXPECT_EQ(selected.size(), 20u);
  EXPECT_FALSE(selected.is_inline());

  level.signal(name, nullptr, 0, weak_entity());
  ASSERT_EQ(calls.size(), 20u);
  EXPECT_EQ(calls.front(), "0");
  EXPECT_EQ(calls.back(), "19");
}

// A subscriber that changes the table from inside its callback.
struct meddler {
  meddler(signal_level& level, str_shared name, std::vector<std::string>& log) : level(level), name(name), log(log) {}
  void unsubscribe_self(const weak_entity&) {
    log.push_back("self");
    level.unsubscribe(name, level_signals::callback(this, &meddler::unsubscribe_self), 0);
  }
  // Unsubscribes the victim and deletes it (with its script core) before its turn.
  void delete_victim(const weak_entity&) {
    log.push_back("killer");
    level.unsubscribe(name, victim->callback(), 0);
    delete victim_core;
    delete victim;
    victim = nullptr;
    victim_core = nullptr;
  }
  signal_level& level;
  str_shared name;
  std::vector<std::string>& log;
  listener* victim = nullptr;
  vs::core* victim_core = nullptr;
};

TEST_F(LevelSignalsTest, a_callback_that_unsubscribes_itself_does_not_disturb_the_firing) {
  const str_shared name("self_removal");
  meddler m(level, name, calls);
  listener after(calls, "after");
  level.subscribe(name, level_signals::callback(&m, &meddler::unsubscribe_self), nullptr);
  level.subscribe(name, after.callback(), nullptr);

  level.signal(name, nullptr, 0, weak_entity());
  level.signal(name, nullptr, 0, weak_entity());

  EXPECT_EQ(calls, (std::vector<std::string>{"self", "after", "after"}));
}

TEST_F(LevelSignalsTest, a_subscriber_deleted_by_an_earlier_callback_is_not_called) {
  // Under the address sanitizer a call into the deleted subscriber is a heap-use-after-free.
  const str_shared name("deleting");
  meddler m(level, name, calls);
  m.victim = new listener(calls, "victim");
  m.victim_core = new vs::core();
  listener last(calls, "last");
  level.subscribe(name, level_signals::callback(&m, &meddler::delete_victim), nullptr);
  level.subscribe(name, m.victim->callback(), m.victim_core);
  level.subscribe(name, last.callback(), nullptr);

  level.signal(name, nullptr, 0, weak_entity());

  EXPECT_EQ(calls, (std::vector<std::string>{"killer", "last"}));
  EXPECT_EQ(level.signals.subscriber_count(name), 2u);
}

}  // namespace
