// Zones: entities inside counted once however many shapes they overlap, static objects never counted, listeners
// called from a copy of the filter list, level triggers matched by type mask, filter registration, type changes with
// their notifications and level registration, and script actions forwarded to the entities inside.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/object/uobject_zone.h"
#include "dErazud/vs/trigger_zone.h"
#include "dErazud/vs/vs_actions.h"
#include "null_doubles.h"
#include "support/entity_fakes.h"
#include "support/scheduler_forget.h"
#include "uCore/vfs/storage.h"
#include "uPhysics/interface/hit_trigger.h"

namespace {

using weak_ref = gtl::weak_ptr<uobject>;
using entity_ref = gtl::intrusive_ptr<uobject>;

// An entity that counts the sounds started and stopped on it.
class sound_entity : public test_fakes::plain_entity {
 public:
  void vs_play_sound(const vs::iaction_play_sound*, const serializable_callback&,
                     const serializable_callback&) override {
    ++played;
  }
  void vs_stop_sound(const vs::iaction_play_sound*) override { ++stopped; }
  void vs_unlink_sound(const vs::iaction_play_sound*) override { ++unlinked; }
  void vs_turn_light(bool on) override { light = on ? 1 : 0; }
  int played = 0;
  int stopped = 0;
  int unlinked = 0;
  int light = -1;
};

// A static object: answers the static cast query (the class itself is not needed to be told apart).
class static_entity : public test_fakes::plain_entity {
 public:
  uobject_static* dcast_uobject_static() override { return reinterpret_cast<uobject_static*>(this); }
};

// A play-sound block as the action engine builds it.
class sound_action : public vs::iaction_play_sound {
 public:
  void execute(const weak_ref& entity) const override {
    if (uobject* e = entity.get()) e->vs_play_sound(this, serializable_callback(), serializable_callback());
  }
  bool execute_detach(const weak_ref& entity) const override {
    if (uobject* e = entity.get()) e->vs_stop_sound(this);
    return false;
  }
};

// A script zone trigger that logs what it hears as "enter:<tag>" / "leave:<tag>" ("leave:-" for no entity).
class trigger final : public vs::itrigger_zone {
 public:
  explicit trigger(std::vector<std::string>* log, const char* name, uint64_t mask = 0)
      : log_(log), name_(name), mask_(mask) {}
  uint64_t type_mask() const override { return mask_; }
  void on_enter(const weak_ref& entity, uobject_zone*) override { note("enter", entity); }
  void on_leave(const weak_ref& entity, uobject_zone*) override { note("leave", entity); }
  bool filter(const weak_ref& entity, int mode) const override {
    (void)mode;
    return entity.get() != nullptr && entity.get() == wanted.get();
  }
  weak_ref target_object() const override { return target; }
  bool check_leave_on_activate() const override { return check; }

  weak_ref wanted;
  weak_ref target;
  bool check = false;
  // Called at the start of on_enter (the listener changes the zone's filter list).
  std::function<void()> on_enter_hook;

 private:
  void note(const char* what, const weak_ref& entity) {
    if (std::string(what) == "enter" && on_enter_hook) on_enter_hook();
    const uobject* e = entity.get();
    log_->push_back(std::string(name_) + "." + what + ":" + (e ? e->name().c_str() : "-"));
  }
  std::vector<std::string>* log_;
  const char* name_;
  uint64_t mask_;
};

// The level's zone and trigger lists as the level keeps them.
class zone_level final : public igame_level {
 public:
  void sound_wait() override {}
  bool register_zone(uobject_zone* zone) override {
    if (zone->type_mask == 0) return false;
    const bool listed = std::find(zones.begin(), zones.end(), zone) != zones.end();
    unregister_zone(zone);
    zones.push_back(zone);
    return listed;
  }
  void unregister_zone(uobject_zone* zone) override { std::erase(zones, zone); }
  void register_trigger(vs::itrigger_zone* t) override {
    if (t->type_mask() == 0) return;
    unregister_trigger(t);
    triggers.push_back(t);
  }
  void unregister_trigger(vs::itrigger_zone* t) override { std::erase(triggers, t); }
  void process_triggers_enter(const weak_ref& entity, uobject_zone* zone) override {
    for (vs::itrigger_zone* t : std::vector<vs::itrigger_zone*>(triggers))
      if ((t->type_mask() & zone->type_mask) != 0) t->on_enter(entity, zone);
  }
  void process_triggers_leave(const weak_ref& entity, uobject_zone* zone) override {
    for (vs::itrigger_zone* t : std::vector<vs::itrigger_zone*>(triggers))
      if ((t->type_mask() & zone->type_mask) != 0) t->on_leave(entity, zone);
  }
  std::vector<uobject_zone*> zones;
  std::vector<vs::itrigger_zone*> triggers;
};

// Every entity a test makes, so that the engine's scheduler forgets them afterwards (a spawn image registers its
// entity and asks for real-time updates).
std::vector<entity_ref> g_made;

template <class T>
entity_ref make(const char* name) {
  entity_ref e(new uobject_t<T, 1, 0u>());
  e->name(str_shared(name), 0);
  g_made.push_back(e);
  return e;
}

hit_trigger event(const entity_ref& e, uint32_t kind) { return hit_trigger{weak_ref(e), kind}; }

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = g_level;
    g_level = &level_;
    zone_ref = make<uobject_zone>("zone");
  }
  void TearDown() override {
    test_fakes::forget_in_scheduler(g_made);
    g_made.clear();
    g_level = saved_level_;
  }

  uobject_zone& zone() { return *zone_ref->dcast_uobject_zone(); }
  void enter(const entity_ref& e) { zone().on_trigger(event(e, hit_trigger::entered)); }
  void leave(const entity_ref& e) { zone().on_trigger(event(e, hit_trigger::left)); }

  zone_level level_;
  igame_level* saved_level_ = nullptr;
  entity_ref zone_ref;
  std::vector<std::string> log;
};

using strings = std::vector<std::string>;

TEST_F(ZoneTest, AnEntityOverlappingTwoShapesEntersOnceAndLeavesOnce) {
  trigger f(&log, "f");
  zone().filters.push_back(&f);
  entity_ref a = make<sound_entity>("a");
  enter(a);
  enter(a);  // its second shape
  EXPECT_EQ(2, zone().is_in_zone(weak_ref(a)));
  leave(a);
  EXPECT_EQ(1, zone().is_in_zone(weak_ref(a)));
  EXPECT_EQ(strings{"f.enter:a"}, log);
  leave(a);
  EXPECT_EQ(0, zone().is_in_zone(weak_ref(a)));
  EXPECT_EQ((strings{"f.enter:a", "f.leave:a"}), log);
}

TEST_F(ZoneTest, StaticObjectsAndGoneEntitiesNeverCount) {
  trigger f(&log, "f");
  zone().filters.push_back(&f);
  entity_ref s = make<static_entity>("s");
  enter(s);
  leave(s);
  entity_ref gone(new uobject_t<sound_entity, 1, 0u>());  // held by this test alone
  const hit_trigger late = event(gone, hit_trigger::entered);
  gone.reset();
  zone().on_trigger(late);
  EXPECT_EQ(0, zone().is_in_zone(weak_ref(s)));
  EXPECT_TRUE(zone().inside.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(ZoneTest, ALeaveOfAnEntityNotInsideIsProcessedAsALeave) {
  trigger f(&log, "f");
  zone().filters.push_back(&f);
  entity_ref a = make<sound_entity>("a");
  leave(a);
  zone().on_trigger(hit_trigger{weak_ref(a), 7});  // other kinds are ignored
  EXPECT_EQ(strings{"f.leave:a"}, log);
}

TEST_F(ZoneTest, ARemovalMovesTheLastEntrantIntoTheFreedPlace) {
  entity_ref a = make<sound_entity>("a"), b = make<sound_entity>("b"), c = make<sound_entity>("c");
  enter(a);
  enter(b);
  enter(c);
  EXPECT_EQ(1, zone().is_last_in_zone(weak_ref(c)));
  leave(a);
  EXPECT_EQ(0, zone().is_last_in_zone(weak_ref(c)));
  EXPECT_EQ(1, zone().is_last_in_zone(weak_ref(b)));
}

TEST_F(ZoneTest, ListenersRunFromACopyOfTheFilterList) {
  trigger first(&log, "first"), second(&log, "second"), late(&log, "late");
  first.on_enter_hook = [&] {
    zone().unlink_filter(&second);
    zone().filters.push_back(&late);
  };
  zone().filters.push_back(&first);
  zone().filters.push_back(&second);
  entity_ref a = make<sound_entity>("a");
  enter(a);
  EXPECT_EQ((strings{"first.enter:a", "second.enter:a"}), log);
  log.clear();
  first.on_enter_hook = nullptr;
  entity_ref b = make<sound_entity>("b");
  enter(b);
  EXPECT_EQ((strings{"first.enter:b", "late.enter:b"}), log);
}

TEST_F(ZoneTest, LevelTriggersHearOnlyZonesSharingAMaskBit) {
  trigger water(&log, "water", 0b01), fire(&log, "fire", 0b10), unregistered(&log, "none", 0);
  level_.register_trigger(&water);
  level_.register_trigger(&fire);
  level_.register_trigger(&unregistered);
  zone().type_mask = 0b01;
  entity_ref a = make<sound_entity>("a");
  enter(a);
  leave(a);
  EXPECT_EQ((strings{"water.enter:a", "water.leave:a"}), log);
  log.clear();
  zone().type_mask = 0;  // no level notifications, filters still hear
  trigger f(&log, "f");
  zone().filters.push_back(&f);
  enter(a);
  EXPECT_EQ(strings{"f.enter:a"}, log);
}

struct register_case {
  const char* name;
  bool check;
  bool with_entity;
  bool entity_passes;
  std::vector<std::string> heard;
};

class FilterRegister : public ZoneTest, public ::testing::WithParamInterface<register_case> {};

TEST_P(FilterRegister, HearsEveryEntityInsideAndTheTargetLeaveWhenChecking) {
  const register_case& c = GetParam();
  entity_ref a = make<sound_entity>("a");
  entity_ref target = make<sound_entity>("target");
  if (c.with_entity) enter(a);
  trigger f(&log, "f");
  f.check = c.check;
  f.target = weak_ref(target);
  if (c.entity_passes) f.wanted = weak_ref(a);
  zone().link_filter(&f, true);
  EXPECT_EQ(c.heard, log);
  ASSERT_EQ(1u, zone().filters.size());
}

const register_case register_cases[] = {
    {"empty_checking", true, false, false, {"f.leave:target"}},
    {"empty_not_checking", false, false, false, {}},
    {"entity_passing", true, true, true, {"f.enter:a"}},
    {"entity_not_passing", true, true, false, {"f.enter:a", "f.leave:target"}},
    {"entity_not_checking", false, true, false, {"f.enter:a"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, FilterRegister, ::testing::ValuesIn(register_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoneTest, AnInactiveTriggerLinksWithoutRegistering) {
  trigger f(&log, "f");
  f.check = true;
  zone().link_filter(&f, false);
  EXPECT_TRUE(log.empty());
  zone().unlink_filter(&f);
  EXPECT_TRUE(zone().filters.empty());
}

TEST_F(ZoneTest, TypeChangesNotifyUnderTheOldMaskThenTheNewAndFollowRegistration) {
  trigger water(&log, "water", 0b01), fire(&log, "fire", 0b10);
  level_.register_trigger(&water);
  level_.register_trigger(&fire);
  entity_ref a = make<sound_entity>("a");
  enter(a);
  ASSERT_TRUE(log.empty());

  // 0 to water: registered, the entity inside enters for the water triggers.
  EXPECT_TRUE(level_.change_zone_type(zone_ref.get(), 0b01));
  EXPECT_EQ(strings{"water.enter:a"}, log);
  EXPECT_EQ(std::vector<uobject_zone*>{&zone()}, level_.zones);
  log.clear();

  // Water to fire: leave under water, enter under fire; still registered once.
  zone().change_type(0b10);
  EXPECT_EQ((strings{"water.leave:a", "fire.enter:a"}), log);
  EXPECT_EQ(std::vector<uobject_zone*>{&zone()}, level_.zones);
  log.clear();

  // Fire to 0: leave under fire, unregistered.
  zone().change_type(0);
  EXPECT_EQ(strings{"fire.leave:a"}, log);
  EXPECT_TRUE(level_.zones.empty());
}

TEST_F(ZoneTest, ChangeZoneTypeAnswersFalseForAnEntityThatIsNoZone) {
  entity_ref a = make<sound_entity>("a");
  EXPECT_FALSE(level_.change_zone_type(a.get(), 1));
  EXPECT_FALSE(level_.change_zone_type(nullptr, 1));
}

TEST_F(ZoneTest, ASoundForwardedToTheZonePlaysInsideStartsOnEntrantsAndIsUndoneOnLeavers) {
  entity_ref a = make<sound_entity>("a"), b = make<sound_entity>("b");
  auto& sa = static_cast<sound_entity&>(*a);
  auto& sb = static_cast<sound_entity&>(*b);
  sound_action sound;
  enter(a);
  zone().vs_play_sound(&sound, serializable_callback(), serializable_callback());
  EXPECT_EQ(1, sa.played);
  enter(b);  // a later entrant
  EXPECT_EQ(1, sb.played);
  enter(b);  // its second shape: nothing again
  EXPECT_EQ(1, sb.played);
  leave(a);
  EXPECT_EQ(1, sa.stopped);
  EXPECT_EQ(0, sb.stopped);
  // Stopping the sound on the zone undoes it inside and forgets it: a later entrant gets nothing.
  zone().vs_stop_sound(&sound);
  EXPECT_EQ(1, sb.stopped);
  enter(a);
  EXPECT_EQ(1, sa.played);
  EXPECT_EQ(0u, zone().script_proxy.record_count());
}

TEST_F(ZoneTest, UnlinkingAnActionDropsItsRecordsWithoutUndoingIt) {
  entity_ref a = make<sound_entity>("a");
  sound_action sound;
  enter(a);
  zone().vs_play_sound(&sound, serializable_callback(), serializable_callback());
  zone().vs_unlink(static_cast<const vs::action*>(&sound));
  leave(a);
  EXPECT_EQ(0, static_cast<sound_entity&>(*a).stopped);
  EXPECT_EQ(0u, zone().script_proxy.record_count());
}

// A sound block going away is told to every entity inside, which keeps its sound playing without the block.
TEST_F(ZoneTest, UnlinkingASoundBlockReachesTheEntitiesInsideOnly) {
  entity_ref a = make<sound_entity>("a"), out = make<sound_entity>("out");
  sound_action sound;
  enter(a);
  zone().vs_unlink_sound(&sound);
  EXPECT_EQ(1, static_cast<sound_entity&>(*a).unlinked);
  EXPECT_EQ(0, static_cast<sound_entity&>(*out).unlinked);
}

TEST_F(ZoneTest, TheLightSwitchReachesTheEntitiesInsideOnly) {
  entity_ref a = make<sound_entity>("a"), out = make<sound_entity>("out");
  enter(a);
  zone().vs_turn_light(true);
  EXPECT_EQ(1, static_cast<sound_entity&>(*a).light);
  EXPECT_EQ(-1, static_cast<sound_entity&>(*out).light);
}

TEST_F(ZoneTest, BecomingAnObstacleEmptiesTheInsideListSilently) {
  trigger f(&log, "f");
  zone().filters.push_back(&f);
  entity_ref a = make<sound_entity>("a");
  enter(a);
  log.clear();
  zone().obstacle(false);
  EXPECT_EQ(1, zone().is_in_zone(weak_ref(a)));
  zone().obstacle(true);
  EXPECT_EQ(0, zone().is_in_zone(weak_ref(a)));
  EXPECT_TRUE(log.empty());
}

// Destroy is not forwarded: the zone takes it as an entity and the entities inside stay.
TEST_F(ZoneTest, DestroyingTheZoneByScriptLeavesTheEntitiesInside) {
  entities_core* saved_entities = g_entities;
  igame* saved_game = g_game;
  null_game game;
  auto registry = std::make_unique<entities_server>();
  g_entities = registry.get();
  g_game = &game;
  entity_ref a = make<sound_entity>("a");
  registry->e_register(zone_ref, 600);
  registry->e_register(a, 601);
  enter(a);
  zone().vs_destroy(nullptr, serializable_callback(), 0);
  EXPECT_TRUE(zone().props_test(uobject::props_destroying));
  EXPECT_FALSE(a->props_test(uobject::props_destroying));
  EXPECT_EQ(registry->e_find(601).get(), a.get());
  g_entities = saved_entities;
  g_game = saved_game;
}

// Through the game's destroy queue the zone goes after the entities inside it; a refused entity stays queued.
TEST_F(ZoneTest, TheDestroyQueueTakesTheEntitiesInsideFirst) {
  class refusing_game final : public null_game {
   public:
    bool vs_destroy_entity(const uobject& entity) const override { return &entity != refused; }
    const uobject* refused = nullptr;
  };
  entities_core* saved_entities = g_entities;
  igame* saved_game = g_game;
  refusing_game game;
  auto registry = std::make_unique<entities_server>();
  g_entities = registry.get();
  g_game = &game;
  entity_ref a = make<sound_entity>("a");
  entity_ref outside = make<sound_entity>("outside");
  registry->e_register(zone_ref, 600);
  registry->e_register(a, 601);
  registry->e_register(outside, 602);
  enter(a);
  game.refused = outside.get();
  game.vs_destroy_queue(gtl::weak_ptr<uobject>(zone_ref.get()), 0);
  game.vs_destroy_queue(gtl::weak_ptr<uobject>(outside.get()), 0);
  game.vs_destroy_process();
  EXPECT_TRUE(zone().props_test(uobject::props_destroying));
  EXPECT_TRUE(a->props_test(uobject::props_destroying));
  EXPECT_FALSE(outside->props_test(uobject::props_destroying));
  ASSERT_EQ(game.destroy_queue().size(), 1u);
  EXPECT_EQ(game.destroy_queue()[0].entity.get(), outside.get());
  game.refused = nullptr;
  game.vs_destroy_process();
  EXPECT_TRUE(outside->props_test(uobject::props_destroying));
  EXPECT_TRUE(game.destroy_queue().empty());
  g_entities = saved_entities;
  g_game = saved_game;
}

TEST_F(ZoneTest, TheSpawnImageKeepsTheTypeMaskAndRegistersWithTheLevel) {
  zone().type_mask = 0x8000000000000005ull;
  zone().type_filter_on = true;
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    zone().save_dynamic(a);
  }
  entity_ref copy_ref = make<uobject_zone>("copy");
  uobject_zone& copy = *copy_ref->dcast_uobject_zone();
  u_archive_ptr r = create_u_archive_stream(nullptr, vfs::reader_base(storage->data(), storage->size()));
  ASSERT_TRUE(copy.load_dynamic(r, uobject::spawn_version));
  EXPECT_EQ(0x8000000000000005ull, copy.type_mask);
  EXPECT_TRUE(copy.type_filter_on);
  EXPECT_EQ(std::vector<uobject_zone*>{&copy}, level_.zones);
  copy.unload_dynamic();
  EXPECT_TRUE(level_.zones.empty());
}

}  // namespace
