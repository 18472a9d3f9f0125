// The game's action table as the input manager reads it: every action round-trips through the name lookups.
#include <gtest/gtest.h>

#include <set>

#include "dErazud/game/igame.h"
#include "uInput/manager/input_manager_core.h"

namespace {

TEST(ActionNames, AllGameActionsRoundTrip) {
  uinput::cinput_manager_core m;
  EXPECT_EQ(m.action_to_id("jump"), 0);  // nothing installed yet
  m.action_names(game_actions);
  EXPECT_EQ(m.action_names(), game_actions);
  std::set<int> ids;
  unsigned n = 0;
  for (const u_token* t = game_actions; t->name; ++t, ++n) {
    EXPECT_EQ(m.action_to_id(t->name), t->id) << t->name;
    EXPECT_STREQ(m.id_to_action(t->id), t->name);
    ids.insert(t->id);
  }
  EXPECT_EQ(n, 101u);
  EXPECT_EQ(ids.size(), 101u);
  EXPECT_EQ(m.action_to_id(""), 107);
  EXPECT_EQ(m.action_to_id("WPN_FIRE"), 29);
  for (int missing : {9, 10, 19, 20, 21, 74}) EXPECT_STREQ(m.id_to_action(missing), "") << missing;
}


}  // namespace
