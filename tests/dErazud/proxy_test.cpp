// Proxy entities: links (add, remove, renumber), cycle refusal on add and on load, script targets through nested
// proxies, sliced processing over passes of the game's callback queue, the largest proxy's end callback, and the
// spawn and save images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_proxy.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/vs/target_ref.h"
#include "dErazud/vs/vs_actions.h"
#include "support/entity_fakes.h"
#include "support/fake_particles.h"
#include "support/scheduler_forget.h"
#include "uCore/vfs/storage.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;
using proxy_ref = gtl::intrusive_ptr<uobject_proxy>;

// Counts what script handlers and end callbacks hand it: the ids of the handled entities, and the ends.
class sink_entity : public uobject {
 public:
  void on_item() {
    if (const uobject_link* link = uobject_proxy::handled_link()) handled.push_back(link->id());
  }
  void on_end() { ++ends; }
  std::vector<uint16_t> handled;
  int ends = 0;
};

const callback_registration on_item_registration("proxy_test_sink:on_item", &sink_entity::on_item);
const callback_registration on_end_registration("proxy_test_sink:on_end", &sink_entity::on_end);

class ProxyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const entity_ref& e : made_) {
      if (uobject_proxy* p = e->dcast_uobject_proxy()) p->clear_links();
      game().frame_callbacks.remove_all(e.get());
    }
    for (const entity_ref& e : loaded_) e->unload_dynamic();
    test_fakes::forget_in_scheduler(made_);
    made_.clear();
  }

  null_game& game() { return world_.game; }

  entity_ref plain(uint16_t id) {
    entity_ref e = test_fakes::make_entity();
    world_.registry->e_register(e, id);
    made_.push_back(e);
    return e;
  }
  proxy_ref proxy(uint16_t id, uint16_t slices = 0) {
    proxy_ref p(new uobject_t<uobject_proxy, 1, 0u>());
    p->slice_count = slices;
    world_.registry->e_register(entity_ref(p.get()), id);
    made_.push_back(entity_ref(p.get()));
    return p;
  }
  // A proxy of `count` plain entities with ids from `first_id`.
  proxy_ref group(uint16_t id, uint16_t slices, uint16_t first_id, int count) {
    proxy_ref p = proxy(id, slices);
    for (int i = 0; i < count; ++i) p->add_entity(plain(static_cast<uint16_t>(first_id + i)).get());
    return p;
  }
  gtl::intrusive_ptr<sink_entity> sink() {
    gtl::intrusive_ptr<sink_entity> s(new uobject_t<sink_entity, 1, 0u>());
    made_.push_back(entity_ref(s.get()));
    return s;
  }
  static serializable_callback item(sink_entity* s) { return serializable_callback::entity(s, &sink_entity::on_item); }
  static serializable_callback end(sink_entity* s) { return serializable_callback::entity(s, &sink_entity::on_end); }

  static std::vector<uint16_t> ids(const uobject_proxy& p) {
    std::vector<uint16_t> out;
    for (const uobject_link& link : p.entity_links()) out.push_back(link.id());
    return out;
  }

  template <class write_fn>
  static std::vector<uint8_t> written(write_fn&& write) {
    vfs::istorage_ptr storage = vfs::istorage::create();
    {
      u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
      write(a);
    }
    return std::vector<uint8_t>(storage->data(), storage->data() + storage->size());
  }
  static u_archive_ptr reader(const std::vector<uint8_t>& b) {
    return create_u_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())));
  }
  // Reads a spawn image into a fresh proxy registered under `id`.
  proxy_ref load(uint16_t id, const std::vector<uint8_t>& image) {
    proxy_ref p = proxy(id);
    EXPECT_TRUE(p->load_dynamic(reader(image), 1));
    loaded_.push_back(entity_ref(p.get()));
    return p;
  }

  test_fakes::particle_world world_;
  std::vector<entity_ref> made_;
  std::vector<entity_ref> loaded_;
};

// ---- links ----

struct remove_case {
  const char* what;
  int reason;
  bool found;
  std::vector<uint16_t> ids_after;  // link ids after removing the second of three
  size_t backlinks_after;           // the removed entity's proxy back-links
};

class ProxyRemove : public ProxyTest, public ::testing::WithParamInterface<remove_case> {};

TEST_P(ProxyRemove, reasons_swap_void_or_keep_the_link) {
  const remove_case& c = GetParam();
  proxy_ref p = proxy(10);
  entity_ref a = plain(101), b = plain(102), d = plain(103);
  for (const entity_ref& e : {a, b, d}) p->add_entity(e.get());
  ASSERT_EQ(b->proxies.size(), 1u);

  EXPECT_EQ(p->remove_entity(b.get(), c.reason), c.found);
  EXPECT_EQ(ids(*p), c.ids_after);
  EXPECT_EQ(b->proxies.size(), c.backlinks_after);
  EXPECT_FALSE(p->remove_entity(plain(104).get(), c.reason));
}

const remove_case remove_cases[] = {
    {"reason_0_moves_the_last_link_in", 0, true, {101, 103}, 0},
    {"reason_1_voids_in_place", 1, true, {101, 0xFFFF, 103}, 1},
    {"other_reasons_keep_the_link", 2, true, {101, 102, 103}, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, ProxyRemove, ::testing::ValuesIn(remove_cases),
                         [](const ::testing::TestParamInfo<remove_case>& info) { return info.param.what; });

TEST_F(ProxyTest, adding_again_moves_the_entity_to_the_end) {
  proxy_ref p = proxy(10);
  entity_ref a = plain(101), b = plain(102);
  p->add_entity(a.get());
  p->add_entity(b.get());
  p->add_entity(a.get());
  EXPECT_EQ(ids(*p), (std::vector<uint16_t>{102, 101}));
  EXPECT_EQ(a->proxies.size(), 1u);
  EXPECT_EQ(p->find_entity(b.get()), p->entity_links().begin());
  EXPECT_EQ(p->find_entity(plain(103).get()), p->entity_links().end());
}

TEST_F(ProxyTest, correct_links_renumbers_and_forgets_the_entity) {
  proxy_ref p = proxy(10);
  for (uint16_t id : {101, 102, 103}) p->add_entity(plain(id).get());
  entity_ref renumbered = plain(109);
  uobject_proxy::id_map map;
  map.insert(102, 109);
  map.insert(103, 0xFFFF);
  p->correct_links(map);
  EXPECT_EQ(ids(*p), (std::vector<uint16_t>{101, 109, 0xFFFF}));
  EXPECT_TRUE(p->entity_links()[1].valid_link());
  EXPECT_EQ(p->entity_links()[1].object(), renumbered.get());
  EXPECT_FALSE(p->entity_links()[2].valid_link());
}

TEST_F(ProxyTest, an_entity_going_away_voids_its_link_through_its_backlinks) {
  proxy_ref p = proxy(10);
  entity_ref a = plain(101), b = plain(102), d = plain(103);
  for (const entity_ref& e : {a, b, d}) p->add_entity(e.get());
  b->update_proxy_backlinks();
  EXPECT_EQ(ids(*p), (std::vector<uint16_t>{101, 0xFFFF, 103}));
  EXPECT_TRUE(b->proxies.empty());
}

// ---- cycles ----

TEST_F(ProxyTest, add_entity_refuses_itself_and_cycles) {
  proxy_ref a = proxy(10), b = proxy(11), c = proxy(12);
  a->add_entity(a.get());
  EXPECT_TRUE(a->entity_links().empty());
  a->add_entity(b.get());
  b->add_entity(c.get());
  c->add_entity(a.get());  // a -> b -> c -> a
  EXPECT_TRUE(c->entity_links().empty());
  b->add_entity(a.get());  // a -> b -> a
  EXPECT_EQ(ids(*b), (std::vector<uint16_t>{12}));
  EXPECT_TRUE(a->proxies.empty());
}

TEST_F(ProxyTest, a_nested_proxy_hands_its_five_entities_to_a_script_target) {
  proxy_ref inner = group(11, 0, 200, 5);
  proxy_ref outer = proxy(10);
  outer->add_entity(inner.get());
  auto s = sink();
  vs::target_ref::handle_target(uobject_link(outer.get()), item(s.get()), serializable_callback(), end(s.get()), 0);
  EXPECT_EQ(s->handled, (std::vector<uint16_t>{200, 201, 202, 203, 204}));
  EXPECT_EQ(s->ends, 1);
  inner->add_entity(outer.get());
  EXPECT_EQ(inner->entity_links().size(), 5u);
}

// The closing link of a cycle read from a level file is dropped once the level's entities exist (the registry's
// back-link pass) or at the proxy's one update, whichever comes first.
class ProxyLoadedCycle : public ProxyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProxyLoadedCycle, ends_every_walk_and_is_dropped) {
  const bool by_update = GetParam();
  // The level file says: proxy 10 links proxy 11 and entity 300; proxy 11 links proxy 10.
  proxy_ref a = proxy(10), b = proxy(11);
  entity_ref member = plain(300);
  proxy_ref writer = proxy(50);
  writer->add_entity(b.get());
  writer->add_entity(member.get());
  const std::vector<uint8_t> image_a = written([&](const u_archive_ptr& w) { writer->save_dynamic(w); });
  writer->clear_links();
  writer->add_entity(a.get());
  const std::vector<uint8_t> image_b = written([&](const u_archive_ptr& w) { writer->save_dynamic(w); });
  writer->clear_links();
  ASSERT_TRUE(a->load_dynamic(reader(image_a), 1));
  loaded_.push_back(entity_ref(a.get()));
  ASSERT_TRUE(b->load_dynamic(reader(image_b), 1));
  loaded_.push_back(entity_ref(b.get()));
  ASSERT_EQ(ids(*b), (std::vector<uint16_t>{10}));

  // Every walk ends while the cycle stands.
  auto s = sink();
  vs::target_ref::handle_target(uobject_link(a.get()), item(s.get()), serializable_callback(), end(s.get()), 0);
  EXPECT_EQ(s->handled, (std::vector<uint16_t>{300}));
  EXPECT_FALSE(uobject_proxy::has_reccursion(plain(301).get(), a.get()));
  EXPECT_TRUE(uobject_proxy::has_reccursion(b.get(), a.get()));

  // Once the level's entities exist, the closing link is dropped.
  if (by_update) {
    threading::owner_lock_guard guard(b->owner_thread);
    b->update_state(time_span{});
  } else {
    b->create_backlinks();
  }
  EXPECT_EQ(ids(*b), (std::vector<uint16_t>{0xFFFF}));
  EXPECT_EQ(ids(*a), (std::vector<uint16_t>{11, 300}));
  EXPECT_EQ(a->drop_cyclic_links(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Passes, ProxyLoadedCycle, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "at_the_update" : "at_the_backlink_pass");
                         });

// ---- sliced processing ----

struct slice_case {
  const char* what;
  uint16_t slice_count;
  int links;
  std::vector<size_t> handled_after_pass;  // handled so far after each pass, until the task ends
};

class ProxySlices : public ProxyTest, public ::testing::WithParamInterface<slice_case> {};

TEST_P(ProxySlices, each_pass_handles_one_slice) {
  const slice_case& c = GetParam();
  proxy_ref p = group(10, c.slice_count, 200, c.links);
  auto s = sink();
  p->add_processing_task(item(s.get()), uobject_proxy::ht_entity);
  p->lock_tasks();
  p->set_last_task_end(end(s.get()));
  p->unlock_tasks();

  std::vector<size_t> progress;
  for (int pass = 0; pass < 20 && p->task_count() != 0; ++pass) {
    game().frame_callbacks.run();
    progress.push_back(s->handled.size());
  }
  EXPECT_EQ(progress, c.handled_after_pass);
  EXPECT_EQ(s->ends, 0);  // the end callback was pushed for the next pass
  game().frame_callbacks.run();
  EXPECT_EQ(s->ends, 1);
  EXPECT_EQ(game().frame_callbacks.pending_size(), 0u);
}

const slice_case slice_cases[] = {
    {"four_slices_of_ten_links", 4, 10, {2, 4, 6, 8, 10}},
    {"four_slices_of_three_links", 4, 3, {1, 2, 3}},
    {"one_slice_handles_all", 1, 10, {10}},
    {"no_slicing", 0, 4, {4}},
    {"no_links_end_in_one_pass", 4, 0, {0}},
};
INSTANTIATE_TEST_SUITE_P(Cases, ProxySlices, ::testing::ValuesIn(slice_cases),
                         [](const ::testing::TestParamInfo<slice_case>& info) { return info.param.what; });

TEST_F(ProxyTest, pending_tasks_are_saved_only_with_slicing) {
  for (uint16_t slices : {uint16_t{1}, uint16_t{4}}) {
    proxy_ref p = group(static_cast<uint16_t>(10 + slices), slices, static_cast<uint16_t>(200 + 20 * slices), 10);
    auto s = sink();
    world_.registry->e_register(entity_ref(s.get()), static_cast<uint16_t>(400 + slices));
    const std::vector<uint8_t> idle = written([&](const u_archive_ptr& w) { p->save_active(w); });
    p->add_processing_task(item(s.get()), uobject_proxy::ht_cover);
    game().frame_callbacks.run();
    const std::vector<uint8_t> busy = written([&](const u_archive_ptr& w) { p->save_active(w); });
    if (slices < 2) {
      EXPECT_EQ(busy, idle) << "slice_count " << slices;
      continue;
    }
    proxy_ref copy = proxy(static_cast<uint16_t>(30 + slices), slices);
    ASSERT_TRUE(copy->load_active(reader(busy), 1));
    ASSERT_EQ(copy->task_count(), 1u);
    EXPECT_EQ(copy->pending_tasks()[0].cur_index, 2);
    EXPECT_EQ(copy->pending_tasks()[0].type, uobject_proxy::ht_cover);
    EXPECT_EQ(copy->pending_tasks()[0].handler, item(s.get()));
    EXPECT_TRUE(copy->pending_tasks()[0].on_processing_end.empty());
  }
}

struct largest_case {
  const char* what;
  std::vector<int> groups;  // link counts of the proxies the target links, in order
  int end_pass;             // the pass after which the end callback has run
};

class ProxyLargest : public ProxyTest, public ::testing::WithParamInterface<largest_case> {};

TEST_P(ProxyLargest, a_sliced_action_ends_with_the_largest_proxy) {
  const largest_case& c = GetParam();
  proxy_ref target = proxy(10, 4);
  uint16_t next_id = 200;
  uint16_t proxy_id = 11;
  for (int count : c.groups) {
    target->add_entity(group(proxy_id++, 4, next_id, count).get());
    next_id = static_cast<uint16_t>(next_id + count);
  }
  auto s = sink();
  vs::target_ref::handle_target(uobject_link(target.get()), item(s.get()), serializable_callback(), end(s.get()), 1);

  int pass = 0;
  while (s->ends == 0 && pass < 20) {
    game().frame_callbacks.run();
    ++pass;
  }
  EXPECT_EQ(pass, c.end_pass);
  EXPECT_EQ(s->ends, 1);
  int total = 0;
  for (int count : c.groups) total += count;
  EXPECT_EQ(s->handled.size(), static_cast<size_t>(total));
}

const largest_case largest_cases[] = {
    // 3 links: 1 per pass; 7 links: 1 per pass (7 / 4); the end runs in the pass after the seventh.
    {"three_then_seven", {3, 7}, 8},
    {"seven_then_three", {7, 3}, 8},
    // 8 links: 2 per pass, 4 passes; the 3-link proxy ends earlier.
    {"three_then_eight", {3, 8}, 5},
};
INSTANTIATE_TEST_SUITE_P(Cases, ProxyLargest, ::testing::ValuesIn(largest_cases),
                         [](const ::testing::TestParamInfo<largest_case>& info) { return info.param.what; });

TEST_F(ProxyTest, a_target_without_sliced_work_ends_at_once) {
  entity_ref lone = plain(300);
  auto s = sink();
  vs::target_ref::handle_target(uobject_link(lone.get()), item(s.get()), serializable_callback(), end(s.get()), 1);
  EXPECT_EQ(s->handled, (std::vector<uint16_t>{300}));
  EXPECT_EQ(s->ends, 1);
  EXPECT_EQ(game().frame_callbacks.pending_size(), 0u);
}

// ---- forwarded script actions ----

// A sound action that notes where the proxy applies and undoes it.
class noting_sound final : public vs::iaction_play_sound {
 public:
  void execute(const gtl::weak_ptr<uobject>& entity) const override { played.push_back(entity.get()->id()); }
  bool execute_detach(const gtl::weak_ptr<uobject>& entity) const override {
    stopped.push_back(entity.get()->id());
    return false;
  }
  mutable std::vector<uint16_t> played;
  mutable std::vector<uint16_t> stopped;
};

TEST_F(ProxyTest, script_actions_sent_to_the_proxy_reach_its_live_entities) {
  proxy_ref p = group(10, 0, 200, 3);
  p->remove_entity(p->entity_links()[1].object(), 1);
  noting_sound sound;
  p->vs_play_sound(&sound, serializable_callback(), serializable_callback());
  EXPECT_EQ(sound.played, (std::vector<uint16_t>{200, 202}));
  EXPECT_TRUE(p->script_proxy.in_force(&sound));
  p->vs_stop_sound(&sound);
  EXPECT_EQ(sound.stopped, (std::vector<uint16_t>{200, 202}));
  EXPECT_FALSE(p->script_proxy.in_force(&sound));

  p->vs_play_sound(&sound, serializable_callback(), serializable_callback());
  p->vs_unlink(static_cast<const vs::action*>(&sound));
  EXPECT_EQ(p->script_proxy.record_count(), 0u);

  sound.played.clear();
  p->vs_net_prop(&sound, 5, 0, 1, str_shared("door"), 0);
  EXPECT_EQ(sound.played, (std::vector<uint16_t>{200, 202}));
}

// Destroy is not forwarded: the proxy takes it as an entity and its linked entities stay.
TEST_F(ProxyTest, destroying_the_proxy_by_script_leaves_its_entities) {
  proxy_ref p = group(10, 0, 200, 2);
  p->vs_destroy(nullptr, serializable_callback(), 0);
  EXPECT_TRUE(p->props_test(uobject::props_destroying));
  for (const uobject_link& link : p->entity_links()) {
    ASSERT_TRUE(link.try_link());
    EXPECT_FALSE(link.object_nolink()->props_test(uobject::props_destroying));
  }
  EXPECT_NE(world_.registry->e_find(200).get(), nullptr);
}

// Through the game's destroy queue the proxy goes after the entities it links.
TEST_F(ProxyTest, the_destroy_queue_takes_the_linked_entities_first) {
  proxy_ref p = group(10, 0, 200, 2);
  game().vs_destroy_queue(gtl::weak_ptr<uobject>(p.get()), 0);
  game().vs_destroy_process();
  EXPECT_TRUE(p->props_test(uobject::props_destroying));
  for (const uobject_link& link : p->entity_links()) {
    if (uobject* e = link.object_nolink()) {
      EXPECT_TRUE(e->props_test(uobject::props_destroying));
    }
  }
  EXPECT_TRUE(game().destroy_queue().empty());
}

// ---- spawn image ----

TEST_F(ProxyTest, save_writes_only_resolvable_links) {
  proxy_ref p = proxy(10, 3);
  entity_ref a = plain(101), b = plain(102), d = plain(103);
  for (const entity_ref& e : {a, b, d}) p->add_entity(e.get());
  p->add_entity(plain(104).get());
  world_.registry->e_unregister(gtl::weak_ptr<uobject>(made_.back().get()), 1);
  made_.pop_back();  // entity 104 is gone
  b->update_proxy_backlinks();  // entity 102 is going away

  const std::vector<uint8_t> image = written([&](const u_archive_ptr& w) { p->save_dynamic(w); });
  proxy_ref copy = load(20, image);
  EXPECT_EQ(copy->slice_count, 3);
  EXPECT_EQ(ids(*copy), (std::vector<uint16_t>{101, 103}));
  EXPECT_EQ(copy->entity_links()[1].object(), d.get());
}

TEST_F(ProxyTest, links_to_unknown_ids_stay_pending_false) {
  proxy_ref writer = proxy(50);
  entity_ref soon_gone = plain(120);
  writer->add_entity(soon_gone.get());
  const std::vector<uint8_t> image = written([&](const u_archive_ptr& w) { writer->save_dynamic(w); });
  writer->clear_links();
  world_.registry->e_unregister(gtl::weak_ptr<uobject>(soon_gone.get()), 1);
  proxy_ref p = load(11, image);
  ASSERT_EQ(p->entity_links().size(), 1u);
  EXPECT_TRUE(p->entity_links()[0].valid_link());
  EXPECT_FALSE(p->entity_links()[0].try_link());
  EXPECT_FALSE(p->entity_links()[0].valid_link());
  auto s = sink();
  vs::target_ref::handle_target(uobject_link(p.get()), item(s.get()), serializable_callback(), end(s.get()), 0);
  EXPECT_TRUE(s->handled.empty());
}

}  // namespace
