// AI points and interest markers: the interest record's quantisation, the weighted choice of the next patrol point
// with the game generator, the link rules, the spawn images and the one update.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject_aipoint.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "support/fake_particles.h"
#include "support/scheduler_forget.h"
#include "support/u_archive_bytes.h"
#include "uCore/archive_fixture.h"
#include "uCore/random/urandom.h"

namespace {

using test_fakes::reader;
using test_fakes::write_with;

using archive_test::bytes;
using entity_ref = gtl::intrusive_ptr<uobject>;

// The interest keys as an editor writes them.
struct interest_keys {
  uint16_t min_importance = 0, max_importance = 0;
  uint8_t type = 3;
  float speed = 0.5f, distance = 10.f;
};

void write_interest(u_archive& a, const interest_keys& k) {
  a.w_u16(0, "min_importance", k.min_importance);
  a.w_u16(0, "max_importance", k.max_importance);
  a.w_u8(0, "interest_type", k.type);
  a.w_u16(0, "duration", 40);
  a.w_fp32(0, "speed", k.speed);
  a.w_fp32(0, "distance", k.distance);
  a.w_angle(0, "max_angle_x", 1.f);
  a.w_angle(0, "max_angle_y", 3.5f);
  a.w_fp32(0, "angle_coef", 0.25f);
}

// Keeps the game generator's state around a test.
class seeded {
 public:
  explicit seeded(uint64_t state) : saved_(urandom::game.state()) { urandom::game.set_state(state); }
  ~seeded() { urandom::game.set_state(saved_); }

 private:
  uint64_t saved_;
};

class AiMarkers : public ::testing::Test {
 protected:
  void SetUp() override { saved_find_ = uobject_link_base::set_find(&a_find_entity); }
  void TearDown() override {
    for (const entity_ref& e : made_) {
      e->remove_from_scheduler();
      e->spatial_unregister(0);
    }
    test_fakes::forget_in_scheduler(made_);
    made_.clear();
    uobject_link_base::set_find(saved_find_);
  }

  template <class T>
  gtl::intrusive_ptr<T> make(uint16_t id = 0xFFFF) {
    gtl::intrusive_ptr<T> e(new uobject_t<T, 1, 0u>());
    e->_construct();
    if (id != 0xFFFF) world_.registry->e_register(entity_ref(e.get()), id);
    made_.push_back(entity_ref(e.get()));
    return e;
  }

  // A spawn image: the entity base's keys by the base writer, then what `tail` writes.
  template <class F>
  bytes spawn_image(F&& tail) {
    gtl::intrusive_ptr<uobject_interest> base = make<uobject_interest>();
    return write_with([&](u_archive& a, const u_archive_ptr& ptr) {
      base->uobject::save_dynamic(ptr);
      tail(a);
    });
  }

  // Loads an interest marker from the editor's keys.
  gtl::intrusive_ptr<uobject_interest> interest_marker(const interest_keys& k, bytes& image) {
    image = spawn_image([&](u_archive& a) {
      u_archive_ptr section = a.do_w_section_s(0, "interest");
      write_interest(*section, k);
    });
    gtl::intrusive_ptr<uobject_interest> e = make<uobject_interest>();
    EXPECT_TRUE(e->load_dynamic(reader(image), uobject::spawn_version));
    return e;
  }

  test_fakes::particle_world world_;
  std::vector<entity_ref> made_;

 private:
  uobject_link_base::find_fn saved_find_ = nullptr;
};

// ---- interest quantisation ----

struct quantise_case {
  const char* name;
  interest_keys keys;
  uint16_t stored_min, stored_max, importance;
  uint8_t stored_speed;
  uint16_t stored_distance;
  float saved_speed, saved_distance;
};

class InterestMarkerQuantisation : public AiMarkers, public ::testing::WithParamInterface<quantise_case> {};

TEST_P(InterestMarkerQuantisation, StoresTheBytesAndSavesTheirDecodedValues) {
  const quantise_case& c = GetParam();
  bytes image;
  gtl::intrusive_ptr<uobject_interest> e = interest_marker(c.keys, image);
  const interest_info& info = e->interest();
  EXPECT_EQ(info.min_importance, c.stored_min);
  EXPECT_EQ(info.max_importance, c.stored_max);
  EXPECT_EQ(info.importance, c.importance);
  EXPECT_EQ(info.speed, c.stored_speed);
  EXPECT_EQ(info.distance, c.stored_distance);
  EXPECT_EQ(info.max_angle_x, 81);   // 1 rad
  EXPECT_EQ(info.max_angle_y, 255);  // clamped to pi
  EXPECT_EQ(info.angle_coef, 64);

  const bytes saved = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_dynamic(ptr); });
  gtl::intrusive_ptr<uobject_interest> skip = make<uobject_interest>();
  u_archive_ptr back = reader(saved);
  ASSERT_TRUE(skip->uobject::load_dynamic(back, uobject::spawn_version));
  uint16_t lo = 0, hi = 0, duration = 0;
  uint8_t type = 0;
  float speed = 0.f, distance = 0.f;
  back->r_u16(0, "min_importance", lo);
  back->r_u16(0, "max_importance", hi);
  back->r_u8(0, "interest_type", type);
  back->r_u16(0, "duration", duration);
  back->r_fp32(0, "speed", speed);
  back->r_fp32(0, "distance", distance);
  ASSERT_FALSE(back->error());
  EXPECT_EQ(lo, c.stored_min);
  EXPECT_EQ(hi, c.stored_max);
  EXPECT_EQ(duration, 40);
  EXPECT_FLOAT_EQ(speed, c.saved_speed);
  EXPECT_NEAR(distance, c.saved_distance, 5e-6f);  // the table gives the value to five decimals
}

const quantise_case quantise_cases[] = {
    {"speed_5_distance_100_bounds_0_0", {0, 0, 3, 5.f, 100.f}, 1, 2, 1, 255, 65532, 1.f, 19.99908f},
    {"speed_0_distance_0", {4, 5, 3, 0.f, 0.f}, 4, 5, 4, 0, 3, 0.001f, 0.0019155f},
    {"speed_half_distance_10", {7, 8, 3, 0.5f, 10.f}, 7, 8, 7, 127, 32766, 0.49854118f, 10.000042f},
    {"distance_at_the_limit", {1, 2, 3, 0.5f, 19.999f}, 1, 2, 1, 127, 65532, 0.49854118f, 19.99908f},
    // 65535 leaves no value above it: the bound is held at 65534 so that [min, max) is not empty.
    {"min_importance_65535_is_held_at_65534", {65535, 0, 3, 0.5f, 10.f}, 65534, 65535, 65534, 127, 32766,
     0.49854118f, 10.000042f},
};

INSTANTIATE_TEST_SUITE_P(Table, InterestMarkerQuantisation, ::testing::ValuesIn(quantise_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct flag_case {
  const char* name;
  interest_keys keys;
  bool interest, look;
};

class InterestMarkerFlags : public AiMarkers, public ::testing::WithParamInterface<flag_case> {};

TEST_P(InterestMarkerFlags, FollowTheImportanceDistanceAndType) {
  bytes image;
  gtl::intrusive_ptr<uobject_interest> e = interest_marker(GetParam().keys, image);
  const uint32_t flags = e->spatial_flags().load();
  EXPECT_EQ((flags & uobject::sf_interest) != 0, GetParam().interest);
  EXPECT_EQ((flags & uobject::sf_interest_look) != 0, GetParam().look);
  EXPECT_EQ(e->interest().interest_type, GetParam().keys.type);
  // The AI's look query reads the marker's own record.
  EXPECT_EQ(e->is_interest(), GetParam().interest ? 1 : 0);
}

const flag_case flag_cases[] = {
    {"type_7_far", {1, 5, 7, 0.5f, 10.f}, true, true},
    {"type_3_far", {1, 5, 3, 0.5f, 10.f}, true, false},
    {"type_7_within_a_tenth", {1, 5, 7, 0.5f, 0.1f}, false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, InterestMarkerFlags, ::testing::ValuesIn(flag_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AiMarkers, AMissingInterestSectionFailsTheLoad) {
  const bytes image = spawn_image([](u_archive&) {});
  gtl::intrusive_ptr<uobject_interest> e = make<uobject_interest>();
  EXPECT_FALSE(e->load_dynamic(reader(image), uobject::spawn_version));
}

// ---- select_next ----

// Links of one point: a weight per link, and whether its target lives (a link with no target when < 0).
struct link_spec {
  float weight;
  int state;  // 1 live target, 0 dead target, -1 no target
};

class SelectNext : public AiMarkers {
 protected:
  gtl::intrusive_ptr<uobject_aipoint> point(const std::vector<link_spec>& specs) {
    gtl::intrusive_ptr<uobject_aipoint> p = make<uobject_aipoint>(900);
    for (size_t i = 0; i < specs.size(); ++i) {
      p->links[i].weight = specs[i].weight;
      if (specs[i].state < 0) continue;
      gtl::intrusive_ptr<uobject_aipoint> target = make<uobject_aipoint>(static_cast<uint16_t>(901 + i));
      targets_.push_back(target.get());
      p->links[i].target.set(target.get());
      if (specs[i].state == 0) {
        world_.registry->e_unregister(target.get(), 1);
        made_.pop_back();  // the last reference goes with `target`
      }
    }
    return p;
  }
  std::vector<uobject*> targets_;
};

TEST_F(SelectNext, AZeroWeightLinkIsTakenWhateverTheFirstGave) {
  for (uint64_t seed = 1; seed < 200; seed += 7) {
    seeded s(seed);
    gtl::intrusive_ptr<uobject_aipoint> p = point({{1.f, 1}, {0.f, 1}, {1.f, 1}});
    EXPECT_EQ(p->select_next().get(), targets_[1]) << seed;
    targets_.clear();
  }
}

TEST_F(SelectNext, AllLinksDeadGivesEmpty) {
  seeded s(5);
  gtl::intrusive_ptr<uobject_aipoint> p = point({{1.f, 0}, {0.f, 0}, {2.f, 0}, {3.f, 0}});
  EXPECT_EQ(p->select_next().get(), nullptr);
  EXPECT_EQ(urandom::game.state(), 5u);  // nothing drawn
  gtl::intrusive_ptr<uobject_aipoint> none = make<uobject_aipoint>();
  EXPECT_EQ(none->select_next().get(), nullptr);
}

struct draw_case {
  const char* name;
  std::vector<link_spec> links;
  unsigned draws;  // game generator steps one choice takes
};

class SelectDraws : public SelectNext, public ::testing::WithParamInterface<draw_case> {};

TEST_P(SelectDraws, OneDrawForEveryFurtherLiveWeightedLink) {
  seeded s(12345);
  gtl::intrusive_ptr<uobject_aipoint> p = point(GetParam().links);
  EXPECT_NE(p->select_next().get(), nullptr);
  urandom::simple expected(12345);
  for (unsigned i = 0; i < GetParam().draws; ++i) expected.draw();
  EXPECT_EQ(urandom::game.state(), expected.state());
}

const draw_case draw_cases[] = {
    {"one_live_link", {{2.f, 1}}, 0},
    {"two_live_links", {{1.f, 1}, {1.f, 1}}, 1},
    {"four_live_links", {{1.f, 1}, {2.f, 1}, {3.f, 1}, {4.f, 1}}, 3},
    {"dead_and_missing_links_draw_nothing", {{1.f, 0}, {1.f, -1}, {1.f, 1}, {1.f, 1}}, 1},
    {"a_zero_weight_link_ends_the_scan", {{1.f, 1}, {1.f, 1}, {0.f, 1}, {1.f, 1}}, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, SelectDraws, ::testing::ValuesIn(draw_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectNext, TwoLinksFollowTheirWeightsWithTheDrawnValue) {
  // With weights 1 and 3 the second is taken when 3 >= r * 4 / 32767.
  for (uint64_t seed = 0; seed < 64; ++seed) {
    seeded s(seed * 7919);
    gtl::intrusive_ptr<uobject_aipoint> p = point({{1.f, 1}, {3.f, 1}});
    urandom::simple copy(seed * 7919);
    const uint32_t r = copy.draw();
    uobject* expected = 3.f >= float(r) * 4.f / 32767.f ? targets_[1] : targets_[0];
    EXPECT_EQ(p->select_next().get(), expected) << seed;
    targets_.clear();
  }
}

TEST_F(SelectNext, EachLinkIsPickedInProportionToItsWeight) {
  seeded s(77);
  gtl::intrusive_ptr<uobject_aipoint> p = point({{1.f, 1}, {2.f, 1}, {1.f, 1}});
  int counts[3] = {0, 0, 0};
  constexpr int runs = 40000;
  for (int i = 0; i < runs; ++i) {
    uobject* chosen = p->select_next().get();
    for (int k = 0; k < 3; ++k) counts[k] += chosen == targets_[k];
  }
  EXPECT_NEAR(counts[0] / double(runs), 0.25, 0.02);
  EXPECT_NEAR(counts[1] / double(runs), 0.50, 0.02);
  EXPECT_NEAR(counts[2] / double(runs), 0.25, 0.02);
}

// ---- add_link ----

TEST_F(AiMarkers, AddLinkRules) {
  gtl::intrusive_ptr<uobject_aipoint> p = make<uobject_aipoint>(910);
  gtl::intrusive_ptr<uobject_aipoint> a = make<uobject_aipoint>(911), b = make<uobject_aipoint>(912),
                                       c = make<uobject_aipoint>(913), d = make<uobject_aipoint>(914),
                                       e = make<uobject_aipoint>(915);
  EXPECT_FALSE(p->add_link(gtl::weak_ptr<uobject>(), 1.f)) << "an empty target";
  EXPECT_TRUE(p->add_link(a.get(), 1.f));
  EXPECT_TRUE(p->add_link(b.get(), 2.f));
  EXPECT_TRUE(p->add_link(c.get(), 3.f));
  EXPECT_EQ(p->links[2].target.object(), c.get());
  EXPECT_EQ(p->links[2].target.id(), 913);
  EXPECT_TRUE(p->links[2].target.valid_link());

  // A target already in link 2 only changes link 2's weight.
  EXPECT_FALSE(p->add_link(c.get(), 7.f));
  EXPECT_EQ(p->links[2].weight, 7.f);
  EXPECT_EQ(p->links[3].target.object(), nullptr);

  EXPECT_TRUE(p->add_link(d.get(), 4.f));
  EXPECT_FALSE(p->add_link(e.get(), 5.f)) << "four live links to others";
  for (const ai_point_link& l : p->links) EXPECT_NE(l.target.object(), e.get());

  // A free link ahead of the one holding the target takes the target again.
  p->links[0].target.clear();
  EXPECT_TRUE(p->add_link(c.get(), 9.f));
  EXPECT_EQ(p->links[0].target.object(), c.get());
  EXPECT_EQ(p->links[0].weight, 9.f);
  EXPECT_EQ(p->links[2].weight, 7.f);

  // A dead target is refused.
  gtl::weak_ptr<uobject> gone;
  {
    gtl::intrusive_ptr<uobject_aipoint> temp(new uobject_t<uobject_aipoint, 1, 0u>());
    gone = temp.get();
  }
  EXPECT_FALSE(p->add_link(gone, 1.f));
}

// ---- spawn image ----

TEST_F(AiMarkers, SavedLinksWriteLiveDeadAndUnlinkedIds) {
  gtl::intrusive_ptr<uobject_aipoint> p = make<uobject_aipoint>(920);
  gtl::intrusive_ptr<uobject_aipoint> live = make<uobject_aipoint>(921);
  p->links[0].target.set(live.get());
  p->links[0].weight = 0.5f;
  {
    gtl::intrusive_ptr<uobject_aipoint> dead(new uobject_t<uobject_aipoint, 1, 0u>());
    world_.registry->e_register(entity_ref(dead.get()), 922);
    p->links[1].target.set(dead.get());
    world_.registry->e_unregister(dead.get(), 1);
  }
  p->links[1].weight = 2.f;
  p->links[2].target = uobject_link(uint16_t{0xFFFF});
  p->links[3].target = uobject_link(uint16_t{930});  // pending: nothing has that id yet
  p->cover_group = str_shared("west_wing");

  const bytes saved = write_with([&](u_archive& a, const u_archive_ptr& ptr) {
    p->save_dynamic(ptr);
    a.w_u32(0, "next", 0xC0FFEEu);
  });
  gtl::intrusive_ptr<uobject_aipoint> copy = make<uobject_aipoint>();
  u_archive_ptr r = reader(saved);
  ASSERT_TRUE(copy->load_dynamic(r, uobject::spawn_version));
  uint32_t next = 0;
  r->r_u32(0, "next", next);
  EXPECT_EQ(next, 0xC0FFEEu) << "exactly four link sections, then the entity's last key";
  const uint16_t ids[4] = {921, 922, 0xFFFF, 930};
  const float weights[4] = {0.5f, 2.f, 0.f, 0.f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(copy->links[i].target.id(), ids[i]) << i;
    EXPECT_EQ(copy->links[i].weight, weights[i]) << i;
  }
  EXPECT_STREQ(copy->cover_group.c_str(), "west_wing");
  EXPECT_EQ(copy->links[0].target.object(), live.get());
}

TEST_F(AiMarkers, ASpawnImageCutInsideTheLinksFails) {
  gtl::intrusive_ptr<uobject_aipoint> p = make<uobject_aipoint>();
  const bytes saved = write_with([&](u_archive&, const u_archive_ptr& ptr) { p->save_dynamic(ptr); });
  for (size_t cut : {size_t{6}, size_t{10}, size_t{14}}) {
    ASSERT_GT(saved.size(), cut);
    const bytes shorter(saved.begin(), saved.end() - static_cast<std::ptrdiff_t>(cut));
    gtl::intrusive_ptr<uobject_aipoint> copy = make<uobject_aipoint>();
    copy->cover_group = str_shared("kept");
    EXPECT_FALSE(copy->load_dynamic(reader(shorter), uobject::spawn_version)) << cut;
    EXPECT_STREQ(copy->cover_group.c_str(), "kept") << cut;
  }
}

// ---- one update ----

TEST_F(AiMarkers, APointLeavesSpaceAndTheSchedulerAfterOneUpdate) {
  gtl::intrusive_ptr<uobject_aipoint> p = make<uobject_aipoint>(940);
  p->add_to_scheduler();
  ASSERT_NE(p->node.load(), nullptr);
  ASSERT_NE(p->wanted.load(), 0);
  {
    threading::owner_lock_guard guard(p->owner_thread);
    p->update_state(time_span{16000});
  }
  EXPECT_EQ(p->node.load(), nullptr);
  EXPECT_EQ(p->wanted.load(), 0);
  EXPECT_TRUE(p->sleeping());
  EXPECT_EQ(p->update_type() & uobject::ut_work, 0u);
  EXPECT_EQ(p->scale_type(), 0u);
  EXPECT_FALSE(p->need_save());
}

TEST_F(AiMarkers, AnInterestMarkerStaysInSpace) {
  gtl::intrusive_ptr<uobject_interest> m = make<uobject_interest>(941);
  m->add_to_scheduler();
  ASSERT_NE(m->node.load(), nullptr);
  {
    threading::owner_lock_guard guard(m->owner_thread);
    m->update_state(time_span{16000});
  }
  EXPECT_NE(m->node.load(), nullptr);
  EXPECT_EQ(m->wanted.load(), 0);
  EXPECT_TRUE(m->sleeping());
  EXPECT_FALSE(m->need_save());
}

TEST_F(AiMarkers, AScaledTransformIsMadeOrthonormal) {
  gtl::intrusive_ptr<uobject_aipoint> p = make<uobject_aipoint>();
  _matrix<float> m = m4f_identity;
  m.row[0] = {2.f, 0.f, 0.f, 0.f};
  m.row[1] = {0.f, 3.f, 0.f, 0.f};
  m.row[2] = {0.f, 0.f, 0.5f, 0.f};
  m.row[3] = {4.f, 5.f, 6.f, 1.f};
  p->force_transform(m, 0);
  const _vec4<float> expected[4] = {{1.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f},
                                    {4.f, 5.f, 6.f, 1.f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(p->transform.row[i].x, expected[i].x, 1e-6f) << i;
    EXPECT_NEAR(p->transform.row[i].y, expected[i].y, 1e-6f) << i;
    EXPECT_NEAR(p->transform.row[i].z, expected[i].z, 1e-6f) << i;
  }
}

}  // namespace
