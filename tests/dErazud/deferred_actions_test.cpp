// The registry's deferred actions: hits, contacts, triggers, controller hits and deaths in the physics phase; re-parents,
// un-parents, detaches, attaches and the luminosity hand-over in the serial and attach phases; the serial tasks'
// counter, lock and removal. A test game drives the frame as the game does: the secondary's frame (serial tasks,
// `wait_for_ser`, the physics phase), then the primary's serial step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/taskpool/taskpool.h"
#include "support/log_capture.h"
#include "uGame/interface/hit_info.h"
#include "uPhysics/interface/hit_trigger.h"
#include "uPhysics/interface/physics_shell.h"

namespace {

using entity_ref = gtl::intrusive_ptr<uobject>;
using weak_ref = gtl::weak_ptr<uobject>;

std::mutex g_events_lock;          // guards g_events
std::vector<std::string> g_events;  // "<entity>.<event>" in call order

void note(const uobject& entity, const char* event) {
  std::lock_guard<std::mutex> guard(g_events_lock);
  g_events.push_back(std::string(entity.name().c_str()) + "." + event);
}

std::vector<std::string> events() {
  std::lock_guard<std::mutex> guard(g_events_lock);
  return g_events;
}

void clear_events() {
  std::lock_guard<std::mutex> guard(g_events_lock);
  g_events.clear();
}

// An entity that notes what the phases deliver to it. A weapon reports the hits it causes as its holder's; an entity
// whose `dies` is set stops being alive in its death.
class probe : public uobject {
 public:
  explicit probe(const char* tag) { name(str_shared(tag), 0); }

  int hit(::hit_info& hit) override {
    note(*this, "hit");
    received.push_back(hit);
    if (on_hit) on_hit(hit);
    return 1;
  }
  int die(const ::hit_info&) override {
    note(*this, "die");
    ++deaths;
    if (dies) alive = false;
    return 1;
  }
  bool is_alive() const override { return alive; }
  weak_ref hit_initiator() const override {
    if (const entity_ref live = holder.lock()) return live->hit_initiator();
    return uobject::hit_initiator();
  }
  void on_trigger(const hit_trigger& trigger) override {
    note(*this, trigger.kind == hit_trigger::entered ? "trigger_entered" : "trigger_left");
  }
  void vs_phys_bottom_reached() override { note(*this, "bottom_reached"); }
  void on_movement_blocked(const weak_ref&) override { note(*this, "movement_blocked"); }
  void on_movement_hit(const weak_ref&) override { note(*this, "movement_hit"); }
  void force_update_luminosity() override { note(*this, "luminosity"); }
  void on_after_child(const weak_ref& other, const parent_context& ctx) override {
    note(*this, "after_child");
    last_context = ctx;
    uobject::on_after_child(other, ctx);
  }
  void on_after_independent(const weak_ref& other, const parent_context& ctx) override {
    note(*this, "after_independent");
    uobject::on_after_independent(other, ctx);
  }
  void on_after_attach(const weak_ref& other, const parent_context& ctx) override {
    note(*this, "after_attach");
    uobject::on_after_attach(other, ctx);
  }
  void on_after_detach(const weak_ref& other, const parent_context& ctx) override {
    note(*this, "after_detach");
    uobject::on_after_detach(other, ctx);
  }
  void force_transform(const _matrix<float>& xform, int keep) override {
    note(*this, "force_transform");
    uobject::force_transform(xform, keep);
  }

  std::vector<::hit_info> received;
  std::function<void(::hit_info&)> on_hit;
  weak_ref holder;  // set on a weapon: the entity it hangs on
  bool alive = true;
  bool dies = false;
  int deaths = 0;
  parent_context last_context = 0;
};

entity_ref make(const char* tag) { return entity_ref(new uobject_t<probe, 1, 0u>(tag)); }
probe& as_probe(const entity_ref& e) { return static_cast<probe&>(*e); }

// A physics shell that simulates one entity.
class owned_shell final : public cphysics_shell {
 public:
  weak_ref owner_get() const override { return owner; }
  weak_ref owner;
};

// The game's frame as the game runs it, with its frame and serial callback queues behind mutexes.
class test_game {
 public:
  explicit test_game(entities_core& registry) : registry_(registry) {}

  void add_frame_callback(std::function<void()> callback) {
    std::lock_guard<std::mutex> guard(frame_lock_);
    frame_queue_.push_back(std::move(callback));
  }
  void add_serial_callback(std::function<void()> callback) {
    std::lock_guard<std::mutex> guard(serial_lock_);
    serial_queue_.push_back(std::move(callback));
  }

  // The secondary's frame: the luminosity hand-over and the frame callbacks, the entity scheduler's pass (the serial
  // tasks it queued run on the pool), the wait for the serial tasks, then the physics phase.
  void on_frame() {
    registry_.update_luminosity_handover();
    run(frame_lock_, frame_queue_);
    registry_.wait_for_ser();
    registry_.perform_deff_actions_physics(1);
  }
  // The primary's serial step: the serial phase, the game's serial callbacks, then the attach phase.
  void on_serial() {
    registry_.perform_deff_actions_serial();
    run(serial_lock_, serial_queue_);
    registry_.perform_deff_actions_attach();
  }
  void frame() {
    on_frame();
    on_serial();
  }

 private:
  static void run(std::mutex& lock, std::vector<std::function<void()>>& queue) {
    std::vector<std::function<void()>> taken;
    {
      std::lock_guard<std::mutex> guard(lock);
      taken.swap(queue);
    }
    for (const std::function<void()>& callback : taken) callback();
  }

  entities_core& registry_;
  std::mutex frame_lock_;  // guards frame_queue_
  std::vector<std::function<void()>> frame_queue_;
  std::mutex serial_lock_;  // guards serial_queue_
  std::vector<std::function<void()>> serial_queue_;
};

// A registry of its own as `g_entities`, restored afterwards; the engine's worker pool drained before and after.
class DeferredTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_events();
    drain_pool();
    saved_entities_ = g_entities;
    registry_ = std::make_unique<entities_server>();
    g_entities = registry_.get();
    game_ = std::make_unique<test_game>(*registry_);
  }
  void TearDown() override {
    engine.worker_pool.stop_workers();
    drain_pool();
    g_entities = saved_entities_;
    game_.reset();
    registry_.reset();
  }

  static void drain_pool() {
    while (engine.worker_pool.execute_nrm()) {
    }
  }
  void start_workers() {
    ASSERT_EQ(engine.worker_pool.start_workers(4), 4u);
    // Every worker has come to its first wait before the test queues work.
    while (engine.worker_pool.sleeping_count() < 4) threading::yield(0);
  }

  entity_ref add(uint16_t id, const char* tag) {
    entity_ref e = make(tag);
    registry_->e_register(e, id);
    return e;
  }

  entities_core& reg() { return *registry_; }

  std::unique_ptr<entities_server> registry_;
  std::unique_ptr<test_game> game_;
  entities_core* saved_entities_ = nullptr;
};

::hit_info make_hit(float power, const weak_ref& initiator = weak_ref()) {
  ::hit_info hit;
  hit.initiator = initiator;
  hit.power = power;
  return hit;
}

// ---- the physics phase ----

// A bullet-server task: registers `count` hits, numbered in `bone`, with its own index in `weapon_class`; a serial task.
struct hit_producer {
  entities_core* registry = nullptr;
  weak_ref target;
  uint32_t index = 0;
  uint32_t count = 0;
  void run() {
    for (uint32_t i = 0; i < count; ++i) {
      ::hit_info hit = make_hit(1.f);
      hit.bone = uint16_t(i);
      hit.weapon_class = index;
      registry->register_hit(target, hit);
    }
    registry->updates_in_flight.fetch_sub(1, std::memory_order_release);
  }
};

TEST_F(DeferredTest, hits_from_pool_tasks_arrive_once_and_in_order_per_thread) {
  constexpr uint32_t producers = 8, per_producer = 4000;
  const entity_ref target = add(10, "target");
  start_workers();
  hit_producer tasks[producers];
  for (uint32_t i = 0; i < producers; ++i) {
    tasks[i] = hit_producer{&reg(), weak_ref(target), i, per_producer};
    reg().updates_in_flight.fetch_add(1, std::memory_order_relaxed);
    engine.worker_pool.add(threading::task(&tasks[i], &hit_producer::run));
  }
  game_->on_frame();

  const std::vector<::hit_info>& received = as_probe(target).received;
  ASSERT_EQ(received.size(), size_t(producers) * per_producer);
  uint32_t next[producers] = {};
  for (const ::hit_info& hit : received) {
    ASSERT_LT(hit.weapon_class, producers);
    ASSERT_EQ(hit.bone, next[hit.weapon_class]) << "producer " << hit.weapon_class;
    ++next[hit.weapon_class];
  }
  for (uint32_t i = 0; i < producers; ++i) EXPECT_EQ(next[i], per_producer);
  EXPECT_TRUE(reg().hits.empty());
  // A second phase delivers nothing again.
  game_->on_frame();
  EXPECT_EQ(received.size(), size_t(producers) * per_producer);
}

TEST_F(DeferredTest, a_hit_registered_by_a_hit_handler_arrives_in_the_next_phase) {
  const entity_ref first = add(10, "first");
  const entity_ref second = add(11, "second");
  as_probe(first).on_hit = [&](::hit_info&) { reg().register_hit(weak_ref(second), make_hit(2.f)); };
  reg().register_hit(weak_ref(first), make_hit(1.f));

  reg().perform_deff_actions_physics(1);
  EXPECT_EQ(as_probe(first).received.size(), 1u);
  EXPECT_TRUE(as_probe(second).received.empty());
  EXPECT_EQ(reg().hits.size(), 1u);

  reg().perform_deff_actions_physics(1);
  ASSERT_EQ(as_probe(second).received.size(), 1u);
  EXPECT_EQ(as_probe(second).received[0].power, 2.f);
  EXPECT_EQ(as_probe(first).received.size(), 1u);
}

TEST_F(DeferredTest, a_hit_on_a_target_gone_before_the_phase_is_dropped) {
  const entity_ref live = add(10, "live");
  entity_ref gone = make("gone");
  int gone_hits = 0;
  as_probe(gone).on_hit = [&](::hit_info&) { ++gone_hits; };
  reg().register_hit(weak_ref(gone), make_hit(1.f));
  reg().register_hit(weak_ref(live), make_hit(1.f, weak_ref(gone)));
  gone.reset();  // the last reference: the entity is deleted with its hit still queued

  log_capture log;
  reg().perform_deff_actions_physics(1);
  EXPECT_EQ(gone_hits, 0);
  ASSERT_EQ(as_probe(live).received.size(), 1u);
  // The initiator that is gone stays as it was: nothing to ask.
  EXPECT_TRUE(as_probe(live).received[0].initiator.expired());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(reg().hits.empty());
}

TEST_F(DeferredTest, a_hit_caused_by_a_held_weapon_reaches_the_target_from_the_holder) {
  const entity_ref holder = add(10, "holder");
  const entity_ref weapon = add(11, "weapon");
  const entity_ref target = add(12, "target");
  as_probe(weapon).holder = weak_ref(holder);
  const entity_ref loose = add(13, "loose");
  reg().register_hit(weak_ref(target), make_hit(1.f, weak_ref(weapon)));
  reg().register_hit(weak_ref(target), make_hit(2.f, weak_ref(loose)));

  reg().perform_deff_actions_physics(1);
  const std::vector<::hit_info>& received = as_probe(target).received;
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].initiator.get(), holder.get());
  EXPECT_EQ(received[1].initiator.get(), loose.get());
}

TEST_F(DeferredTest, a_lethal_hit_dies_after_every_contact_trigger_and_controller_hit_of_the_phase) {
  const entity_ref target = add(10, "target");
  const entity_ref fallen = add(11, "fallen");
  const entity_ref zone = add(12, "zone");
  const entity_ref mover = add(13, "mover");
  const entity_ref wall = add(14, "wall");
  as_probe(target).on_hit = [&](::hit_info& hit) {
    if (hit.power >= 100.f) reg().register_death(weak_ref(target), hit);
  };
  owned_shell shell;
  shell.owner = weak_ref(fallen);

  reg().register_hit(weak_ref(target), make_hit(150.f));
  reg().register_hit_phys_bottom(&shell, 3);
  reg().register_trigger(weak_ref(zone), hit_trigger{weak_ref(mover), hit_trigger::entered});
  reg().register_controller_hit(weak_ref(mover), weak_ref(wall));
  game_->on_frame();

  EXPECT_EQ(events(), (std::vector<std::string>{"target.hit", "fallen.bottom_reached", "zone.trigger_entered",
                                                "mover.movement_blocked", "wall.movement_hit", "target.die"}));
  EXPECT_TRUE(reg().deaths.empty());
  EXPECT_EQ(reg().updates_in_flight.load(), 0u);
}

TEST_F(DeferredTest, a_controller_hit_reaches_each_side_that_is_alive) {
  const entity_ref mover = add(13, "mover");
  entity_ref wall = make("wall");
  reg().register_controller_hit(weak_ref(mover), weak_ref(wall));
  reg().register_controller_hit(weak_ref(wall), weak_ref(mover));
  wall.reset();
  reg().perform_deff_actions_physics(1);
  EXPECT_EQ(events(), (std::vector<std::string>{"mover.movement_blocked", "mover.movement_hit"}));
}

TEST_F(DeferredTest, two_deaths_queued_for_one_entity_call_die_once) {
  const entity_ref target = add(10, "target");
  as_probe(target).dies = true;
  reg().register_death(weak_ref(target), make_hit(100.f));
  reg().register_death(weak_ref(target), make_hit(100.f));

  reg().perform_deff_actions_physics(1);
  EXPECT_EQ(as_probe(target).deaths, 1);
  EXPECT_TRUE(reg().deaths.empty());
  EXPECT_EQ(reg().updates_in_flight.load(), 0u);
}

// A serial task that notes whether a death had already been delivered when it ran.
struct death_watch_task {
  entities_core* registry = nullptr;
  const probe* watched = nullptr;
  std::atomic<int>* after_death = nullptr;
  void run() {
    if (watched->deaths != 0) after_death->fetch_add(1);
    registry->updates_in_flight.fetch_sub(1, std::memory_order_release);
  }
};

TEST_F(DeferredTest, deaths_wait_for_the_serial_tasks_in_flight) {
  const entity_ref target = add(10, "target");
  std::atomic<int> after_death{0};
  death_watch_task tasks[16];
  for (death_watch_task& t : tasks) {
    t = death_watch_task{&reg(), &as_probe(target), &after_death};
    reg().updates_in_flight.fetch_add(1);
    engine.worker_pool.add(threading::task(&t, &death_watch_task::run));
  }
  reg().register_death(weak_ref(target), make_hit(100.f));
  reg().perform_deff_actions_physics(1);  // no worker runs: the death pass runs the tasks itself
  EXPECT_EQ(as_probe(target).deaths, 1);
  EXPECT_EQ(after_death.load(), 0);
  EXPECT_EQ(reg().updates_in_flight.load(), 0u);
  EXPECT_EQ(engine.worker_pool.normal_count(), 0u);
}

// ---- the serial and attach phases ----

TEST_F(DeferredTest, one_frame_runs_the_serial_phase_then_the_serial_callbacks_then_the_attach_phase) {
  const entity_ref parent = add(10, "parent");
  const entity_ref adopted = add(11, "adopted");
  const entity_ref freed = add(12, "freed");
  const entity_ref dropped = add(13, "dropped");
  const entity_ref by_id = add(14, "by_id");
  const entity_ref by_pointer = add(15, "by_pointer");
  const entity_ref late = add(16, "late");
  freed->parent(weak_ref(parent), 0);
  dropped->parent(weak_ref(parent), 0);
  clear_events();

  _matrix<float> world = m4f_identity;
  world.row[3] = {1.f, 2.f, 3.f, 1.f};
  // Queued in an order unlike the phase's own.
  reg().register_attach(weak_ref(by_pointer), 10, nullptr, str_shared(), m43f_identity, true);
  reg().register_attach(14, nullptr, 10, nullptr, str_shared(), m43f_identity, 0, 0, 0, 0, false);
  reg().register_detach_destroy(weak_ref(dropped), 0);
  reg().register_unparent(12, nullptr, world);
  reg().register_reparent(11, nullptr, 10, nullptr, 1);
  game_->add_serial_callback([&] {
    note(*parent, "serial_callback");
    reg().register_attach(16, nullptr, 10, nullptr, str_shared(), m43f_identity, 0, 0, 0, 0, false);
  });
  game_->frame();

  EXPECT_EQ(events(), (std::vector<std::string>{"adopted.after_child", "freed.after_independent",
                                                "freed.force_transform", "dropped.after_independent",
                                                "by_id.after_child", "parent.serial_callback", "late.after_child",
                                                "by_pointer.after_attach"}));
  EXPECT_EQ(as_probe(adopted).last_context, uobject::pc_reset_index | uobject::pc_option3);
  EXPECT_EQ(adopted->parent().get(), parent.get());
  EXPECT_EQ(freed->parent().get(), nullptr);
  EXPECT_EQ(freed->transform.row[3].z, 3.f);
  EXPECT_EQ(dropped->parent().get(), nullptr);
  EXPECT_EQ(by_id->parent().get(), parent.get());
  EXPECT_EQ(late->parent().get(), parent.get());
  EXPECT_EQ(by_pointer->parent().get(), parent.get());
  EXPECT_FALSE(dropped->props_test(uobject::props_destroying));
  EXPECT_NE(reg().e_find(13).get(), nullptr);

  // Every queue was taken whole: the next frame has nothing to do.
  clear_events();
  game_->frame();
  EXPECT_TRUE(events().empty());
}

TEST_F(DeferredTest, a_reparent_without_the_flag_passes_context_0x20) {
  const entity_ref parent = add(10, "parent");
  const entity_ref child = add(11, "child");
  reg().register_reparent(11, nullptr, 10, nullptr, 0);
  reg().perform_deff_actions_serial();
  EXPECT_EQ(as_probe(child).last_context, uobject::pc_reset_index);
  EXPECT_EQ(child->parent().get(), parent.get());
}

TEST_F(DeferredTest, the_serial_phase_does_nothing_until_something_is_registered_for_it) {
  const entity_ref parent = add(10, "parent");
  const entity_ref child = add(11, "child");
  entities::reparent_info record;  // appended past the register operation: no phase is asked for
  record.child = 11;
  record.parent = 10;
  reg().reparents.push_back(record);
  reg().perform_deff_actions_serial();
  EXPECT_EQ(child->parent().get(), nullptr);
  reg().register_luminosity_update(weak_ref(child), 1000);
  reg().perform_deff_actions_serial();
  EXPECT_EQ(child->parent().get(), parent.get());
}

struct attach_case {
  const char* name;
  bool by_pointer;
  uint8_t mode;  // the 3-bit option (attaches by id)
  bool root;
  bool identity;      // the offset is reset to the identity
  uint8_t root_flag;  // the child's attachment flag afterwards
};

const attach_case k_attach_cases[] = {
    {"by_id_plain", false, 0, false, true, 0},
    {"by_id_root", false, 0, true, false, 1},
    {"by_id_mode_2", false, 2, false, false, 0},
    {"by_pointer_plain", true, 0, false, true, 0},
    {"by_pointer_root", true, 0, true, false, 1},
};

class AttachRuleTest : public DeferredTest, public ::testing::WithParamInterface<attach_case> {};

TEST_P(AttachRuleTest, the_offset_and_root_flag_follow_the_attach_rule) {
  const attach_case& c = GetParam();
  const entity_ref parent = add(10, "parent");
  const entity_ref child = add(11, "child");
  matrix_43T offset = m43f_identity;
  offset.row[0].w = 5.f;
  offset.row[2].w = -1.f;
  if (c.by_pointer)
    reg().register_attach(weak_ref(child), 10, nullptr, str_shared(), offset, c.root);
  else
    reg().register_attach(11, nullptr, 10, nullptr, str_shared(), offset, 0, 0, 0, c.mode, c.root);
  reg().perform_deff_actions();

  EXPECT_EQ(child->parent().get(), parent.get());
  const matrix_43T& expected = c.identity ? m43f_identity : offset;
  EXPECT_EQ(std::memcmp(&child->attach_offset, &expected, sizeof(matrix_43T)), 0);
  EXPECT_EQ(child->attach_flag, c.root_flag);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttachRuleTest, ::testing::ValuesIn(k_attach_cases),
                         [](const ::testing::TestParamInfo<attach_case>& info) { return info.param.name; });

TEST_F(DeferredTest, luminosity_requests_are_handed_over_one_per_serial_phase_latest_key_first) {
  const entity_ref a = add(10, "a");
  const entity_ref b = add(11, "b");
  const entity_ref c = add(12, "c");
  reg().register_luminosity_update(weak_ref(a), 5000);
  reg().register_luminosity_update(weak_ref(b), 9000);
  reg().register_luminosity_update(weak_ref(c), 7000);

  game_->frame();
  ASSERT_EQ(reg().luminosity_handover.size(), 1u);
  EXPECT_EQ(reg().luminosity_handover[0].get(), b.get());
  ASSERT_EQ(reg().luminosity_requests.size(), 2u);
  EXPECT_EQ(reg().luminosity_requests[0].entity.get(), c.get());
  EXPECT_EQ(reg().luminosity_requests[1].entity.get(), a.get());
  EXPECT_TRUE(events().empty());

  // The next frame samples the one handed over; the others wait for a serial phase that runs.
  game_->frame();
  EXPECT_EQ(events(), (std::vector<std::string>{"b.luminosity"}));
  EXPECT_TRUE(reg().luminosity_handover.empty());
  EXPECT_EQ(reg().luminosity_requests.size(), 2u);

  // A request already queued takes the new key and keeps its first one.
  reg().register_luminosity_update(weak_ref(a), 8000);
  ASSERT_EQ(reg().luminosity_requests.size(), 2u);
  EXPECT_EQ(reg().luminosity_requests[1].key, 8000u);
  EXPECT_EQ(reg().luminosity_requests[1].first_key, 5000u);
  game_->frame();
  ASSERT_EQ(reg().luminosity_handover.size(), 1u);
  EXPECT_EQ(reg().luminosity_handover[0].get(), a.get());
  ASSERT_EQ(reg().luminosity_requests.size(), 1u);
  EXPECT_EQ(reg().luminosity_requests[0].entity.get(), c.get());
}

TEST_F(DeferredTest, the_luminosity_order_matches_a_sort_by_descending_key) {
  std::mt19937 random(1234);
  for (uint32_t n : {2u, 3u, 4u, 7u, 13u, 14u, 41u, 100u}) {
    reg().luminosity_requests.clear();
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < n; ++i) keys.push_back(i * 10 + 1);
    std::shuffle(keys.begin(), keys.end(), random);
    for (uint32_t key : keys) reg().luminosity_requests.push_back({weak_ref(), key, key});
    reg().serial_pending.store(1);
    reg().perform_deff_actions_serial();
    std::sort(keys.begin(), keys.end(), std::greater<uint32_t>());
    ASSERT_EQ(reg().luminosity_requests.size(), n - 1) << n;
    for (uint32_t i = 1; i < n; ++i) EXPECT_EQ(reg().luminosity_requests[i - 1].key, keys[i]) << n;
    reg().luminosity_handover.clear();
  }
}

TEST_F(DeferredTest, detach_destroy_with_mode_3_detaches_next_phase_and_destroys_two_phases_later) {
  const entity_ref parent = add(20, "parent");
  const entity_ref child = add(21, "child");
  const entity_ref kept = add(22, "kept");
  child->parent(weak_ref(parent), 0);
  kept->parent(weak_ref(parent), 0);

  reg().register_detach_destroy(weak_ref(child), 3);
  reg().register_detach_destroy(weak_ref(kept), 0);
  EXPECT_TRUE(child->props_test(uobject::props_destroying));
  EXPECT_FALSE(kept->props_test(uobject::props_destroying));

  reg().perform_deff_actions_serial();
  EXPECT_EQ(child->parent().get(), nullptr);
  EXPECT_EQ(kept->parent().get(), nullptr);
  EXPECT_EQ(reg().e_find(21).get(), child.get());
  ASSERT_EQ(reg().detaches.size(), 1u);
  EXPECT_EQ(reg().detaches[0].mode, 2);

  reg().perform_deff_actions_serial();
  EXPECT_EQ(reg().e_find(21).get(), child.get());
  ASSERT_EQ(reg().detaches.size(), 1u);
  EXPECT_EQ(reg().detaches[0].mode, 1);

  reg().perform_deff_actions_serial();
  EXPECT_EQ(reg().e_find(21).get(), nullptr);
  EXPECT_TRUE(reg().detaches.empty());
  EXPECT_EQ(reg().e_find(22).get(), kept.get());
}

// ---- serial tasks ----

// A serial task that counts its runs and notes whether it ran while the serial lock was held.
struct counted_task {
  entities_core* registry = nullptr;
  std::atomic<int> runs{0};
  std::atomic<int> under_lock{0};
  void run() {
    if (registry->updates_in_flight.load() == entities_core::ser_locked) under_lock.fetch_add(1);
    runs.fetch_add(1);
    registry->updates_in_flight.fetch_sub(1, std::memory_order_release);
  }
  void run_other() { run(); }
  void queue(uint32_t copies, void (counted_task::*method)() = &counted_task::run) {
    registry->updates_in_flight.fetch_add(copies);
    engine.worker_pool.add_copies(threading::task(this, method), copies);
  }
};

TEST_F(DeferredTest, ser_lock_runs_the_serial_tasks_until_none_is_left_then_holds_the_counter) {
  counted_task tasks;
  tasks.registry = &reg();
  tasks.queue(64);
  EXPECT_EQ(tasks.runs.load(), 0);  // no worker: only waiting threads run the pool

  reg().ser_lock("deaths");
  EXPECT_EQ(tasks.runs.load(), 64);
  EXPECT_EQ(tasks.under_lock.load(), 0);
  EXPECT_EQ(reg().updates_in_flight.load(), entities_core::ser_locked);
  EXPECT_STREQ(reg().ser_lock_tag().c_str(), "deaths");
  reg().ser_unlock("deaths");
  EXPECT_EQ(reg().updates_in_flight.load(), 0u);

  // A null tag keeps the last one; an empty tag is the empty name.
  reg().ser_lock(nullptr);
  reg().ser_unlock(nullptr);
  EXPECT_STREQ(reg().ser_lock_tag().c_str(), "deaths");
  reg().ser_lock("");
  reg().ser_unlock("");
  EXPECT_NE(reg().ser_lock_tag().c_str(), nullptr);
  EXPECT_EQ(reg().ser_lock_tag().size(), 0u);
}

TEST_F(DeferredTest, ser_lock_while_pool_workers_run_serial_tasks_waits_for_them) {
  start_workers();
  counted_task tasks;
  tasks.registry = &reg();
  for (int round = 0; round < 20; ++round) {
    tasks.queue(256);
    reg().ser_lock("round");
    EXPECT_EQ(tasks.runs.load(), 256 * (round + 1));
    reg().ser_unlock("round");
  }
  EXPECT_EQ(tasks.under_lock.load(), 0);
  EXPECT_EQ(reg().updates_in_flight.load(), 0u);
}

TEST_F(DeferredTest, remove_ser_task_blanks_the_queued_tasks_and_lowers_the_counter_once_for_each) {
  counted_task gone, stays;
  gone.registry = stays.registry = &reg();
  gone.queue(5);
  stays.queue(3);
  gone.queue(2);
  ASSERT_EQ(reg().updates_in_flight.load(), 10u);

  entities_core::remove_ser_task(static_cast<void*>(&gone));
  EXPECT_EQ(reg().updates_in_flight.load(), 3u);
  reg().wait_for_ser();
  drain_pool();  // the blanked entries behind the last live task
  EXPECT_EQ(gone.runs.load(), 0);
  EXPECT_EQ(stays.runs.load(), 3);

  // By delegate: only tasks of the same object and method.
  stays.queue(4, &counted_task::run);
  stays.queue(2, &counted_task::run_other);
  entities_core::remove_ser_task(threading::task(&stays, &counted_task::run));
  EXPECT_EQ(reg().updates_in_flight.load(), 2u);
  reg().wait_for_ser();
  EXPECT_EQ(stays.runs.load(), 5);

  // Without a registry nothing is blanked.
  stays.queue(1);
  g_entities = nullptr;
  entities_core::remove_ser_task(static_cast<void*>(&stays));
  g_entities = registry_.get();
  EXPECT_EQ(reg().updates_in_flight.load(), 1u);
  reg().wait_for_ser();
  EXPECT_EQ(stays.runs.load(), 6);
}

TEST_F(DeferredTest, ser_unlock_without_ser_lock_is_logged_and_changes_nothing) {
  log_capture log;
  reg().ser_unlock("nobody");
  EXPECT_EQ(reg().updates_in_flight.load(), 0u);
  reg().updates_in_flight.store(2);
  reg().ser_unlock("tasks");
  EXPECT_EQ(reg().updates_in_flight.load(), 2u);
  reg().updates_in_flight.store(0);
  EXPECT_EQ(log.matching("without ser_lock").size(), 2u);
  EXPECT_EQ(log.matching("ser_unlock('nobody')").size(), 1u);

  // A proper pair still works afterwards.
  reg().ser_lock("after");
  reg().ser_unlock("after");
  EXPECT_EQ(reg().updates_in_flight.load(), 0u);
  EXPECT_EQ(log.matching("without ser_lock").size(), 2u);
}

}  // namespace
