// The script proxy: forwarded actions run on every live entity of a group, stay in force for entities that join
// later, are undone on entities that leave, and are forgotten when a removal action ends them.
#include <gtest/gtest.h>

#include <vector>

#include "dErazud/object/uobject_t.h"
#include "dErazud/vs/vs_actions.h"
#include "dErazud/vs/vs_proxy.h"
#include "support/entity_fakes.h"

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
  int played = 0;
  int stopped = 0;
};

// A play-sound block as the action engine builds it: plays its sound on an entity and stops it there.
class sound_action : public vs::iaction_play_sound {
 public:
  void execute(const weak_ref& entity) const override {
    if (uobject* e = entity.get()) e->vs_play_sound(this, serializable_callback(), serializable_callback());
  }
  bool execute_detach(const weak_ref& entity) const override {
    if (uobject* e = entity.get()) e->vs_stop_sound(this);
    return stay;
  }
  bool keep_record() const override { return keep; }
  bool keep = true;
  bool stay = false;
};

entity_ref make_sound_entity() { return entity_ref(new uobject_t<sound_entity, 1, 0u>()); }
sound_entity& as_sound(const entity_ref& e) { return static_cast<sound_entity&>(*e.get()); }

class VsProxyTest : public ::testing::Test {
 protected:
  entity_ref a = make_sound_entity();
  entity_ref b = make_sound_entity();
  entity_ref c = make_sound_entity();
  std::vector<weak_ref> group{weak_ref(a), weak_ref(b)};
  vs::proxy proxy;
  sound_action sound;
};

TEST_F(VsProxyTest, ExecuteRunsOnEveryLiveEntityAndRecordsEach) {
  entity_ref gone = make_sound_entity();
  group.push_back(weak_ref(gone));
  gone.reset();  // the group may hold an entity that died
  EXPECT_EQ(0, proxy.vs_execute(group, &sound));
  EXPECT_EQ(1, as_sound(a).played);
  EXPECT_EQ(1, as_sound(b).played);
  EXPECT_TRUE(proxy.recorded(weak_ref(a), &sound));
  EXPECT_TRUE(proxy.recorded(weak_ref(b), &sound));
  EXPECT_TRUE(proxy.in_force(&sound));
  EXPECT_EQ(3u, proxy.record_count());  // two entities and the standing record
}

TEST_F(VsProxyTest, RedoStartsTheActionOnALaterEntrantOnce) {
  proxy.vs_execute(group, &sound);
  proxy.process_redo(weak_ref(c));
  EXPECT_EQ(1, as_sound(c).played);
  EXPECT_TRUE(proxy.recorded(weak_ref(c), &sound));
  EXPECT_EQ(1, as_sound(a).played);  // the others are not played again
}

TEST_F(VsProxyTest, UndoStopsTheActionOnALeaverAndDropsItsRecord) {
  proxy.vs_execute(group, &sound);
  proxy.process_undo(weak_ref(a));
  EXPECT_EQ(1, as_sound(a).stopped);
  EXPECT_EQ(0, as_sound(b).stopped);
  EXPECT_FALSE(proxy.recorded(weak_ref(a), &sound));
  EXPECT_TRUE(proxy.recorded(weak_ref(b), &sound));
  // Leaving again undoes nothing more; coming back starts it again.
  proxy.process_undo(weak_ref(a));
  EXPECT_EQ(1, as_sound(a).stopped);
  proxy.process_redo(weak_ref(a));
  EXPECT_EQ(2, as_sound(a).played);
}

TEST_F(VsProxyTest, UndoKeepsTheRecordAnActionAsksToKeep) {
  sound.stay = true;
  proxy.vs_execute(group, &sound);
  proxy.process_undo(weak_ref(a));
  EXPECT_EQ(1, as_sound(a).stopped);
  EXPECT_TRUE(proxy.recorded(weak_ref(a), &sound));
}

TEST_F(VsProxyTest, AnActionThatKeepsNoRecordRunsOnceAndIsNotInForce) {
  sound.keep = false;
  proxy.vs_execute(group, &sound);
  EXPECT_EQ(1, as_sound(a).played);
  EXPECT_EQ(0u, proxy.record_count());
  proxy.process_redo(weak_ref(c));
  proxy.process_undo(weak_ref(a));
  EXPECT_EQ(0, as_sound(c).played);
  EXPECT_EQ(0, as_sound(a).stopped);
}

TEST_F(VsProxyTest, PopUndoForgetsTheActionForEveryEntity) {
  sound_action other;
  proxy.vs_execute(group, &sound);
  proxy.vs_execute(group, &other);
  proxy.pop_undo(&sound);
  EXPECT_FALSE(proxy.in_force(&sound));
  EXPECT_TRUE(proxy.in_force(&other));
  proxy.process_undo(weak_ref(a));
  EXPECT_EQ(1, as_sound(a).stopped);  // only `other` was still recorded
  proxy.process_redo(weak_ref(c));
  EXPECT_EQ(1, as_sound(c).played);
}

TEST_F(VsProxyTest, UndoAllStopsEveryEntityThenDropsTheRecords) {
  proxy.vs_execute(group, &sound);
  proxy.undo_all(group, &sound);
  EXPECT_EQ(1, as_sound(a).stopped);
  EXPECT_EQ(1, as_sound(b).stopped);
  EXPECT_EQ(0u, proxy.record_count());
}

TEST_F(VsProxyTest, ExecutingTwiceKeepsOneRecordPerEntity) {
  proxy.vs_execute(group, &sound);
  proxy.vs_execute(group, &sound);
  EXPECT_EQ(2, as_sound(a).played);
  EXPECT_EQ(3u, proxy.record_count());
}

TEST_F(VsProxyTest, RecordsOfDeadEntitiesAreDropped) {
  proxy.vs_execute(group, &sound);
  b.reset();
  proxy.process_redo(weak_ref(c));
  EXPECT_EQ(3u, proxy.record_count());  // a, c and the standing record
}

}  // namespace
