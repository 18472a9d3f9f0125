// The binding table and the key and action name tables.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "uInput/bindings/key_names.h"
#include "uInput/manager/input_manager_core.h"

using namespace uinput::keys;

namespace {

struct entry {
  int key, shift, action;
  bool hold;
  bool operator==(const entry& o) const {
    return key == o.key && shift == o.shift && action == o.action && hold == o.hold;
  }
};

std::vector<entry> extras(const uinput::manager& m) {
  unsigned count = 0;
  const uinput::bind* b = m.bindings(count);
  std::vector<entry> out;
  for (unsigned i = uinput::key_count; i < count; ++i) out.push_back({b[i].key, b[i].shift, b[i].action, b[i].hold});
  return out;
}

entry direct(const uinput::manager& m, int key) {
  unsigned count = 0;
  const uinput::bind* b = m.bindings(count);
  return {b[key].key, b[key].shift, b[key].action, b[key].hold};
}

uinput::e_input_device dev(int bits) { return static_cast<uinput::e_input_device>(bits); }

TEST(Bindings, StartWithThreeHundredFourZeroedEntries) {
  uinput::cinput_manager_core m;
  unsigned count = 0;
  const uinput::bind* b = m.bindings(count);
  ASSERT_EQ(count, 304u);
  for (unsigned i = 0; i < count; ++i) EXPECT_TRUE((entry{b[i].key, b[i].shift, b[i].action, b[i].hold} == entry{}));
}

TEST(Bindings, EdgeCaseTable) {
  struct binding_case {
    const char* name;
    std::function<void(uinput::manager&)> run;
    std::vector<std::pair<int, entry>> directs;  // key id and its expected entry
    std::vector<entry> extras;
  };
  const binding_case cases[] = {
      {"rebinding a key replaces its action",
       [](uinput::manager& m) {
         m.bind_action(30, 0, 29, false);
         m.bind_action(30, 0, 11, false);
       },
       {{30, {30, 0, 11, false}}},
       {}},
      {"a two-key binding made twice keeps the first action",
       [](uinput::manager& m) {
         m.bind_action(267, 265, 29, false);
         m.bind_action(267, 265, 30, false);
         m.bind_action(265, 267, 31, false);  // either order matches
       },
       {{267, {}}, {265, {}}},
       {{267, 265, 29, false}}},
      {"a hold binding adds an extra and keeps the direct entry",
       [](uinput::manager& m) {
         m.bind_action(30, 0, 29, false);
         m.bind_action(30, 0, 32, true);
         m.bind_action(30, 0, 33, true);  // same key and hold: no change
       },
       {{30, {30, 0, 29, false}}},
       {{30, 0, 32, true}}},
      {"hold and plain two-key bindings differ",
       [](uinput::manager& m) {
         m.bind_action(42, 30, 5, false);
         m.bind_action(42, 30, 6, true);
       },
       {},
       {{42, 30, 5, false}, {42, 30, 6, true}}},
      {"keyboard unbinding keeps pad bindings",
       [](uinput::manager& m) {
         m.bind_action(30, 0, 29, false);
         m.bind_action(272, 0, 29, false);
         m.bind_action(42, 30, 29, false);
         m.bind_action(267, 265, 29, false);
         m.unbind_action(29, dev(3));
       },
       {{30, {30, 0, 0, false}}, {272, {272, 0, 29, false}}},
       {{267, 265, 29, false}}},
      {"pad unbinding keeps keyboard bindings",
       [](uinput::manager& m) {
         m.bind_action(30, 0, 29, false);
         m.bind_action(272, 0, 29, false);
         m.bind_action(42, 30, 29, false);
         m.bind_action(267, 265, 29, false);
         m.unbind_action(29, dev(0x1FC));
       },
       {{30, {30, 0, 29, false}}, {272, {272, 0, 0, false}}},
       {{42, 30, 29, false}}},
      {"device 0 unbinds everywhere",
       [](uinput::manager& m) {
         m.bind_action(30, 0, 29, false);
         m.bind_action(272, 0, 29, false);
         m.bind_action(42, 30, 29, false);
         m.bind_action(267, 265, 7, false);
         m.unbind_action(29, dev(0));
       },
       {{30, {30, 0, 0, false}}, {272, {272, 0, 0, false}}},
       {{267, 265, 7, false}}},
      {"a device of both kinds unbinds nothing",
       [](uinput::manager& m) {
         m.bind_action(30, 0, 29, false);
         m.bind_action(42, 30, 29, false);
         m.unbind_action(29, dev(0x1FF));
       },
       {{30, {30, 0, 29, false}}},
       {{42, 30, 29, false}}},
      {"unbind_gamepad keeps keyboard extras and drops pad ones",
       [](uinput::manager& m) {
         m.bind_action(42, 30, 5, false);
         m.bind_action(267, 265, 6, false);
         m.bind_action(30, 0, 8, false);
         m.bind_action(268, 0, 9, false);
         m.unbind_gamepad();
       },
       {{30, {30, 0, 8, false}}, {268, {}}},
       {{42, 30, 5, false}}},
      {"unbind_all empties the table",
       [](uinput::manager& m) {
         m.bind_action(30, 0, 8, false);
         m.bind_action(42, 30, 5, false);
         m.unbind_all();
       },
       {{30, {}}},
       {}},
      {"direct bindings outside the key ids are refused",
       [](uinput::manager& m) {
         m.bind_action(304, 0, 8, false);
         m.bind_action(-1, 0, 8, false);
         m.bind_action(100000, 0, 8, false);
       },
       {{303, {}}, {0, {}}},
       {}},
  };
  for (const binding_case& c : cases) {
    SCOPED_TRACE(c.name);
    uinput::cinput_manager_core m;
    c.run(m);
    for (const auto& [key, e] : c.directs) EXPECT_TRUE(direct(m, key) == e) << "key " << key;
    EXPECT_EQ(extras(m), c.extras);
    unsigned count = 0;
    m.bindings(count);
    EXPECT_EQ(count, 304u + c.extras.size());
  }
}

TEST(Bindings, FindActionBindTable) {
  uinput::cinput_manager_core m;
  m.bind_action(30, 0, 29, false);     // keyboard direct
  m.bind_action(272, 0, 29, false);    // pad direct
  m.bind_action(267, 265, 29, false);  // pad extra, entry 304
  m.bind_action(42, 30, 29, false);    // keyboard extra, entry 305
  m.bind_action(42, 31, 40, false);    // entry 306
  struct find_case {
    int action, device, found;
  };
  const find_case cases[] = {
      {29, 0, 304},      // device 0 sees only the extras
      {29, 3, 30},       {29, 1, 30}, {29, 0x1FC, 272}, {29, 4, 272},
      {40, 3, 306},      {40, 0x1FC, -1}, {40, 0, 306}, {41, 0, -1},
  };
  for (const find_case& c : cases)
    EXPECT_EQ(m.find_action_bind(c.action, dev(c.device)), c.found) << c.action << " on " << c.device;

  u_vector<unsigned int> keys;
  EXPECT_EQ(m.find_action_bind(keys, 29, false), 4u);
  EXPECT_EQ((std::vector<unsigned>(keys.begin(), keys.end())), (std::vector<unsigned>{30, 272, 267, 42}));
  keys.clear();
  EXPECT_EQ(m.find_action_bind(keys, 29, true), 1u);

  EXPECT_EQ(m.binding(265)->action, 29);  // second key of the pad extra
  EXPECT_EQ(m.binding(31)->action, 40);
  EXPECT_EQ(m.binding(99), nullptr);
  EXPECT_EQ(m.key_by_action(29), 30);  // not in gamepad mode
  EXPECT_EQ(m.key_by_action(77), -1);
}

TEST(KeyNames, LookupsAreCaseBlind) {
  uinput::cinput_manager_core m;
  struct name_case {
    const char* name;
    int id;
  };
  const name_case cases[] = {{"KA", 30},          {"ka", 30},        {"kA", 30},    {"MOUSE0", 240},
                             {"padRight_Trigger", 272}, {"nokey", 0}, {"", 0},       {nullptr, 0}};
  for (const name_case& c : cases) EXPECT_EQ(m.key_to_id(c.name), c.id) << (c.name ? c.name : "(null)");
  for (int id : {0, 86, 248, 273, 304}) EXPECT_STREQ(m.id_to_key(id), "") << id;
}

TEST(KeyNames, AllKeyNamesRoundTrip) {
  uinput::cinput_manager_core m;
  std::set<int> ids;
  unsigned n = 0;
  for (const u_token* t = m.key_names(); t->name; ++t, ++n) {
    EXPECT_EQ(m.key_to_id(t->name), t->id) << t->name;
    EXPECT_STREQ(m.id_to_key(t->id), t->name);
    std::string upper(t->name);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(m.key_to_id(upper.c_str()), t->id);
    ids.insert(t->id);
  }
  EXPECT_EQ(n, 162u);
  EXPECT_EQ(ids.size(), 162u);
  EXPECT_LT(*ids.rbegin(), 304);
}

// The action lookups read whatever table is installed (the game's own is tested with the engine).
TEST(ActionNames, LookupsReadTheInstalledTable) {
  static const u_token table[] = {{"", 107}, {"jump", 11}, {"wpn_fire", 29}, {nullptr, 0}};
  uinput::cinput_manager_core m;
  EXPECT_EQ(m.action_to_id("jump"), 0);  // nothing installed yet
  m.action_names(table);
  EXPECT_EQ(m.action_names(), table);
  EXPECT_EQ(m.action_to_id("jump"), 11);
  EXPECT_EQ(m.action_to_id("WPN_FIRE"), 29);
  EXPECT_EQ(m.action_to_id(""), 107);
  EXPECT_EQ(m.action_to_id("crouch"), 0);
  EXPECT_STREQ(m.id_to_action(29), "wpn_fire");
  EXPECT_STREQ(m.id_to_action(12), "");
}

}  // namespace
