// Cover links: lookups by from-cover and by pair, following links for an entity, adding and removing links, ranking
// covers by their move links, and the pass notification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dErazud/cover/u_cover_manager.h"
#include "support/entity_fakes.h"

namespace {

using ucover::cover;
using ucover::cover_entry;
using ucover::link;
using cover_ref = gtl::weak_ptr<cover>;

// The global manager with a few covers made by hand; everything the tests put in is taken out again.
class cover_links : public testing::Test {
 protected:
  ucover::manager& m = ucover_manager;

  cover_ref add_cover() {
    cover* c = new cover();
    c->cover_id = static_cast<uint16_t>(m.covers.size());
    c->position = {float(m.covers.size()) * 3.f, 0.f, 0.f};
    m.covers.push_back(gtl::intrusive_ptr<cover>(c));
    return cover_ref(c);
  }
  // A move link that qualifies for ranking (an action and a kind whose inner type has bit 0).
  link* add_move_link(const cover_ref& from, const cover_ref& to) {
    link* l = m.add_link(from, to);
    l->move_action = str_shared("jump_over");
    l->lnk_type = 1;
    return l;
  }
  void SetUp() override {
    m.link_inner_types.push_back({0x01, 0});  // kind 1: a move
    m.link_inner_types.push_back({0x06, 0});  // kinds 2, 4: not a move
  }
  void TearDown() override {
    m.links.release();
    m.pe_links.release();
    m.links_sorted = 1;
    m.pe_links_resolved = 1;
    m.covers.release();
    m.cover_types.release();
    m.link_inner_types.release();
    m.pass_listeners.release();
  }
  bool first_of_its_cover(const link* l) const {
    return l == m.links.begin() || (l - 1)->from.object() != l->from.object();
  }
};

TEST_F(cover_links, find_link_answers_the_first_link_of_the_cover) {
  const cover_ref a = add_cover(), b = add_cover(), c = add_cover(), d = add_cover(), lone = add_cover();
  m.add_link(c, a);
  m.add_link(a, b);
  m.add_link(d, c);
  m.add_link(a, c);
  m.add_link(a, d);
  EXPECT_EQ(m.find_link(lone), m.links.end());
  const link* first = m.find_link(a);
  ASSERT_NE(first, m.links.end());
  EXPECT_EQ(first->from.object(), a.get());
  EXPECT_TRUE(first_of_its_cover(first));
  // The list is ordered by from-cover once asked.
  for (const link* l = m.links.begin() + 1; l != m.links.end(); ++l)
    EXPECT_LE(l[-1].from.object()->cover_id, l->from.object()->cover_id);
  EXPECT_EQ(m.find_link(cover_ref()), m.links.end());
}

TEST_F(cover_links, find_link_or_only_takes_the_single_link_whatever_its_target) {
  const cover_ref a = add_cover(), b = add_cover(), c = add_cover(), d = add_cover();
  m.add_link(a, b);
  const link* only = m.find_link_or_only(a, c);
  ASSERT_NE(only, m.links.end());
  EXPECT_EQ(only->to.object(), b.get());
  EXPECT_EQ(m.find_link_or_only(b, a), m.links.end());

  m.add_link(a, c);
  EXPECT_EQ(m.find_link_or_only(a, d), m.links.end());
  const link* to_c = m.find_link_or_only(a, c);
  ASSERT_NE(to_c, m.links.end());
  EXPECT_EQ(to_c->to.object(), c.get());
}

struct kinds_case {
  const char* name;
  uint32_t kinds;
  bool follows;
};

class follow_link_kinds : public cover_links, public testing::WithParamInterface<kinds_case> {};

TEST_P(follow_link_kinds, matches_a_shared_bit_or_any_for_a_zero_low_byte) {
  const cover_ref a = add_cover(), b = add_cover();
  link* l = m.add_link(a, b);
  l->lnk_type = 3;
  const test_fakes::entity_ref npc = test_fakes::make_entity();
  const link* followed = m.follow_link(a.get(), npc.get(), GetParam().kinds);
  EXPECT_EQ(followed != nullptr, GetParam().follows);
  if (followed) {
    EXPECT_EQ(followed->to.object(), b.get());
  }
}

const kinds_case k_kinds[] = {
    {"any", 0, true},         {"shared_bit_2", 2, true}, {"no_shared_bit_4", 4, false},
    {"low_byte_zero", 0x100, true}, {"shared_bit_1", 0x101, true},
};

INSTANTIATE_TEST_SUITE_P(cases, follow_link_kinds, testing::ValuesIn(k_kinds),
                         [](const testing::TestParamInfo<kinds_case>& info) { return std::string(info.param.name); });

TEST_F(cover_links, follow_link_goes_on_past_a_target_held_by_another) {
  const cover_ref a = add_cover(), held = add_cover(), free_one = add_cover();
  m.add_link(a, held);
  m.add_link(a, free_one);
  const test_fakes::entity_ref npc = test_fakes::make_entity(), other = test_fakes::make_entity();
  ASSERT_TRUE(held.get()->try_lock(gtl::weak_ptr<uobject>(other.get())));

  const link* to_held = m.find_link(a, held);
  ASSERT_NE(to_held, m.links.end());
  EXPECT_EQ(m.follow_link(*to_held, npc.get()), nullptr);
  EXPECT_EQ(m.follow_link(*to_held, other.get()), to_held);  // its own cover

  const link* followed = m.follow_link(a.get(), npc.get(), 0);
  ASSERT_NE(followed, nullptr);
  EXPECT_EQ(followed->to.object(), free_one.get());
}

TEST_F(cover_links, follow_pe_link_skips_unknown_and_other_cover_types) {
  const cover_ref a = add_cover(), unknown = add_cover(), other_type = add_cover(), wanted = add_cover();
  m.cover_types.resize(2);
  m.cover_types[0].type = 5;
  m.cover_types[1].type = 2;
  unknown.get()->cover_type_id = 7;  // past the table
  other_type.get()->cover_type_id = 0;
  wanted.get()->cover_type_id = 1;
  for (const cover_ref& to : {unknown, other_type, wanted}) {
    ucover::pe_link* l = m.pe_links.emplace_back();
    l->from = ucover_link(a.get());
    l->to = ucover_link(to.get());
  }
  m.pe_links_resolved = 0;
  const test_fakes::entity_ref npc = test_fakes::make_entity();
  EXPECT_EQ(m.follow_pe_link(a.get(), npc.get(), 2).get(), wanted.get());
  EXPECT_EQ(m.follow_pe_link(a.get(), npc.get(), 9).get(), nullptr);
  EXPECT_EQ(m.find_pe_link(a, other_type)->to.object(), other_type.get());
  EXPECT_EQ(m.find_pe_link(wanted), m.pe_links.end());
}

TEST_F(cover_links, add_then_find_resorts_and_remove_of_a_missing_pair_changes_nothing) {
  const cover_ref a = add_cover(), b = add_cover(), c = add_cover();
  m.add_link(c, a);
  m.add_link(b, c);
  ASSERT_NE(m.find_link(b, c), m.links.end());  // sorted now
  link* added = m.add_link(a, b);
  added->cost = 42;
  const link* found = m.find_link(a, b);
  ASSERT_NE(found, m.links.end());
  EXPECT_EQ(found->cost, 42u);
  EXPECT_EQ(found, m.links.begin());

  EXPECT_EQ(m.remove_link(a, c), 0);
  ASSERT_EQ(m.links.size(), 3u);
  EXPECT_EQ(m.remove_link(b, c), 1);
  ASSERT_EQ(m.links.size(), 2u);
  EXPECT_EQ(m.links[0].from.object(), a.get());
  EXPECT_EQ(m.links[1].from.object(), c.get());
  EXPECT_EQ(m.find_link(b, c), m.links.end());
}

std::vector<float> ranks_of(const u_vector16<cover_entry>& entries) {
  std::vector<float> out;
  for (const cover_entry& e : entries) out.push_back(e.rank);
  return out;
}

TEST_F(cover_links, sort_by_links_puts_the_ends_of_chains_first) {
  const cover_ref p = add_cover(), q = add_cover(), r = add_cover();
  const link* pq = add_move_link(p, q);
  const link* qr = add_move_link(q, r);
  (void)pq, (void)qr;
  u_vector16<cover_entry> entries;
  entries.push_back({p.get(), nullptr, -1.f, 10});
  entries.push_back({q.get(), nullptr, -1.f, 11});
  entries.push_back({r.get(), nullptr, -1.f, 12});
  m.sort_by_links(entries);
  EXPECT_EQ(ranks_of(entries), (std::vector<float>{1.f, 2.f, 3.f}));
  EXPECT_EQ(entries[0].cover, r.get());
  EXPECT_EQ(entries[1].cover, q.get());
  EXPECT_EQ(entries[2].cover, p.get());
  EXPECT_EQ(entries[0].link, nullptr);
  ASSERT_NE(entries[1].link, nullptr);
  EXPECT_EQ(entries[1].link->to.object(), r.get());
  EXPECT_EQ(entries[2].user, 10u);
}

TEST_F(cover_links, sort_by_links_ends_on_a_cycle_and_leaves_it_unranked) {
  const cover_ref p = add_cover(), q = add_cover(), s = add_cover(), t = add_cover();
  add_move_link(p, q);
  add_move_link(q, p);
  add_move_link(s, p);  // leads into the cycle
  u_vector16<cover_entry> entries;
  entries.push_back({p.get(), nullptr, -1.f, 0});
  entries.push_back({q.get(), nullptr, -5.f, 0});
  entries.push_back({s.get(), nullptr, -1.f, 0});
  entries.push_back({t.get(), nullptr, -1.f, 0});
  m.sort_by_links(entries);
  EXPECT_EQ(ranks_of(entries), (std::vector<float>{-1.f, -1.f, -1.f, 1.f}));
  for (int i = 0; i < 3; ++i) EXPECT_NE(entries[i].link, nullptr);
  EXPECT_EQ(entries[3].cover, t.get());
}

struct unqualified_case {
  const char* name;
  void (*spoil)(link&);
};

class sort_by_links_skips : public cover_links, public testing::WithParamInterface<unqualified_case> {};

TEST_P(sort_by_links_skips, a_link_that_is_not_a_move) {
  const cover_ref p = add_cover(), q = add_cover();
  GetParam().spoil(*add_move_link(p, q));
  u_vector16<cover_entry> entries;
  entries.push_back({p.get(), nullptr, -1.f, 0});
  entries.push_back({q.get(), nullptr, -1.f, 0});
  m.sort_by_links(entries);
  EXPECT_EQ(ranks_of(entries), (std::vector<float>{1.f, 1.f}));
  EXPECT_EQ(entries[0].link, nullptr);
  EXPECT_EQ(entries[1].link, nullptr);
}

const unqualified_case k_unqualified[] = {
    {"no_action", [](link& l) { l.move_action = str_shared(); }},
    {"inner_type_without_bit_0", [](link& l) { l.lnk_type = 4; }},
    {"kind_without_inner_type", [](link& l) { l.lnk_type = 0x80; }},
};

INSTANTIATE_TEST_SUITE_P(cases, sort_by_links_skips, testing::ValuesIn(k_unqualified),
                         [](const testing::TestParamInfo<unqualified_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(cover_links, sort_by_links_ranks_a_coverless_entry_1_and_keeps_ranked_entries) {
  const cover_ref p = add_cover(), q = add_cover();
  add_move_link(p, q);
  u_vector16<cover_entry> entries;
  entries.push_back({p.get(), nullptr, -1.f, 0});
  entries.push_back({nullptr, nullptr, -1.f, 0});
  entries.push_back({q.get(), nullptr, 4.f, 0});  // ranked by the caller
  m.sort_by_links(entries);
  EXPECT_EQ(ranks_of(entries), (std::vector<float>{1.f, 4.f, 5.f}));
  EXPECT_EQ(entries[0].cover, nullptr);
  EXPECT_EQ(entries[0].link, nullptr);
  EXPECT_EQ(entries[2].cover, p.get());
}

class recording_listener : public ucover::pass_listener {
 public:
  void on_pass_cover(const cover_ref& passed, const gtl::weak_ptr<uobject>& entity) override {
    calls.push_back({passed.get(), entity.get()});
  }
  std::vector<std::pair<const cover*, const uobject*>> calls;
};

TEST_F(cover_links, on_pass_cover_tells_every_listener_in_order) {
  const cover_ref a = add_cover(), b = add_cover();
  const link* l = m.add_link(a, b);
  const test_fakes::entity_ref npc = test_fakes::make_entity();
  m.on_pass_cover(a, l, gtl::weak_ptr<uobject>(npc.get()));  // nobody listens yet

  recording_listener first, second;
  m.add_pass_listener(&first);
  m.add_pass_listener(&second);
  m.on_pass_cover(b, l, gtl::weak_ptr<uobject>(npc.get()));
  m.remove_pass_listener(&first);
  m.on_pass_cover(a, nullptr, gtl::weak_ptr<uobject>(npc.get()));
  using call = std::pair<const cover*, const uobject*>;
  EXPECT_EQ(first.calls, (std::vector<call>{{b.get(), npc.get()}}));
  EXPECT_EQ(second.calls, (std::vector<call>{{b.get(), npc.get()}, {a.get(), npc.get()}}));
}

}  // namespace
