// Human combat covers: the record of a cover, the visit by cells around a point, the nearest and the best-rated one,
// and the walking-distance estimate.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "dErazud/cover/u_cover_manager.h"
#include "null_doubles.h"

namespace {

using ucover::cover;
using ucover::hcc_position;
using ucover::human_combat_cover;
using cover_ref = gtl::weak_ptr<cover>;

// The global manager with covers, records and index entries made by hand, as the level tools would lay them out.
class hcc_world : public testing::Test {
 protected:
  ucover::manager& m = ucover_manager;

  // A cover at `at` with a record (record ids ascending with the covers); the index is sorted by finish().
  uint16_t add(const _vec3<float>& at, int32_t ground_cell = 5) {
    cover* c = new cover();
    c->cover_id = static_cast<uint16_t>(m.covers.size());
    c->position = at;
    c->ground_cell = ground_cell;
    m.covers.push_back(gtl::intrusive_ptr<cover>(c));
    human_combat_cover r{};
    r.cover_id = c->cover_id;
    m.hccs.push_back(r);
    m.hcc_positions.push_back(
        ucover::make_hcc_position(at, m.hcc_x_major, c->cover_id, static_cast<uint16_t>(m.hccs.size() - 1)));
    return c->cover_id;
  }
  void finish() { ucover::sort_hcc_positions(m.hcc_positions); }

  // The cover ids visited around a point, in visit order.
  std::vector<uint16_t> visit(const _vec3<float>& at, float radius, float height) {
    visited.clear();
    m.process_hcc_near_pos(_vector{at.x, at.y, at.z, 1.f}, radius, height,
                           fastdelegate::MakeDelegate(this, &hcc_world::record));
    return visited;
  }
  void record(const cover& c, const human_combat_cover& r, float dist2) {
    EXPECT_EQ(r.cover_id, c.cover_id);
    EXPECT_GE(dist2, 0.f);
    visited.push_back(c.cover_id);
  }

  void TearDown() override {
    m.covers.release();
    m.hccs.release();
    m.hcc_positions.release();
    m.hcc_x_major = 1;
    m.pe_dist_coefs.release();
    m.pe_dist_infos.release();
  }

  std::vector<uint16_t> visited;
};

TEST_F(hcc_world, the_walk_skips_minor_cells_outside_and_stops_past_the_major_bound) {
  m.hcc_x_major = 1;
  const uint16_t near = add({12.f, 0.f, 1.f});
  add({12.f, 0.f, 9.f});   // z cell 9 m away: skipped, the walk goes on
  const uint16_t after = add({13.5f, 0.f, -2.f});
  add({16.f, 0.f, 0.f});   // x cell 16: the walk ends here
  finish();
  // An entry out of order behind the end shows that the walk stopped.
  m.hcc_positions.push_back(ucover::make_hcc_position({11.f, 0.f, 0.f}, 1, near, 0));
  EXPECT_EQ(visit({10.f, 0.f, 0.f}, 5.f, 10.f), (std::vector<uint16_t>{near, after}));
}

TEST_F(hcc_world, z_major_swaps_the_axes) {
  m.hcc_x_major = 0;
  const uint16_t in = add({1.f, 0.f, 12.f});
  add({9.f, 0.f, 12.f});
  add({0.f, 0.f, 16.f});
  finish();
  EXPECT_EQ(visit({0.f, 0.f, 10.f}, 5.f, 10.f), (std::vector<uint16_t>{in}));
}

struct height_case {
  const char* name;
  float below;
  bool visited;
};

class hcc_height : public hcc_world, public testing::WithParamInterface<height_case> {};

TEST_P(hcc_height, a_difference_equal_to_the_limit_rejects) {
  const uint16_t id = add({0.f, 10.f - GetParam().below, 0.f});
  finish();
  EXPECT_EQ(visit({0.f, 10.f, 0.f}, 10.f, 4.f).size(), GetParam().visited ? 1u : 0u);
  (void)id;
}

const height_case k_heights[] = {{"below_3_9", 3.9f, true}, {"below_4_0", 4.f, false}, {"above_4_0", -4.f, false}};

INSTANTIATE_TEST_SUITE_P(cases, hcc_height, testing::ValuesIn(k_heights),
                         [](const testing::TestParamInfo<height_case>& info) { return std::string(info.param.name); });

TEST_F(hcc_world, the_radius_boundary_is_inside) {
  const uint16_t at_edge = add({3.f, 0.f, 4.f});  // distance 5 exactly
  add({3.f, 0.f, 4.01f});
  finish();
  EXPECT_EQ(visit({0.f, 0.f, 0.f}, 5.f, 1.f), (std::vector<uint16_t>{at_edge}));
}

TEST_F(hcc_world, cells_are_clamped_at_the_index_range) {
  const uint16_t edge = add({32767.5f, 0.f, 0.f});
  const uint16_t low = add({-32767.5f, 0.f, 2.f});
  finish();
  EXPECT_EQ(visit({32769.f, 0.f, 0.f}, 5.f, 1.f), (std::vector<uint16_t>{edge}));
  EXPECT_EQ(visit({-32770.f, 0.f, 2.f}, 5.f, 1.f), (std::vector<uint16_t>{low}));
  EXPECT_EQ(visit({1e30f, 0.f, 0.f}, 1e30f, 1.f).size(), 2u);  // a radius beyond the index covers all of it
  EXPECT_TRUE(visit({NAN, 0.f, 0.f}, 5.f, 1.f).empty());
  EXPECT_TRUE(visit({0.f, 0.f, 0.f}, -3.f, 1.f).empty());
}

TEST_F(hcc_world, entries_naming_missing_covers_or_records_are_skipped) {
  const uint16_t good = add({1.f, 0.f, 0.f});
  m.hcc_positions.push_back(ucover::make_hcc_position({0.5f, 0.f, 0.f}, 1, 40, 0));
  m.hcc_positions.push_back(ucover::make_hcc_position({0.5f, 0.f, 0.5f}, 1, good, 9));
  finish();
  EXPECT_EQ(visit({0.f, 0.f, 0.f}, 5.f, 1.f), (std::vector<uint16_t>{good}));
}

TEST_F(hcc_world, nearest_keeps_the_first_of_equals) {
  add({30.f, 0.f, 0.f});
  const uint16_t right = add({12.f, 0.f, 0.f});
  const uint16_t left = add({8.f, 0.f, 0.f});  // first in the index
  finish();
  cover_ref out;
  const human_combat_cover* record = nullptr;
  ASSERT_TRUE(m.find_nearest_hcc({10.f, 0.f, 0.f}, 5.f, 1.f, out, record));
  EXPECT_EQ(out.get()->cover_id, left);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->cover_id, left);
  (void)right;
  EXPECT_FALSE(m.find_nearest_hcc({100.f, 0.f, 0.f}, 5.f, 1.f, out, record));
  EXPECT_EQ(out.get(), nullptr);
  EXPECT_EQ(record, nullptr);
}

TEST_F(hcc_world, find_corresponding_hcc_answers_the_record_of_a_cover) {
  const uint16_t with = add({0.f, 0.f, 0.f});
  cover* without = new cover();
  without->cover_id = static_cast<uint16_t>(m.covers.size());
  m.covers.push_back(gtl::intrusive_ptr<cover>(without));
  const human_combat_cover* out = nullptr;
  EXPECT_EQ(m.find_corresponding_hcc(cover_ref(m.covers[with].get()), out), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->cover_id, with);
  EXPECT_EQ(m.find_corresponding_hcc(cover_ref(without), out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(m.find_corresponding_hcc(cover_ref(), out), 0);
}

// An evaluator whose answers the test scripts: a rating per cover id, covers it refuses, and the calls it received.
class scripted_evaluator : public ucover::human_combat_cover_evaluator {
 public:
  bool valid() const override { return is_valid; }
  void initialize() const override { calls.push_back("initialize"); }
  bool accessible(const cover& c) const override { return c.cover_id != inaccessible; }
  bool evaluate(const cover& c, const human_combat_cover&, uint32_t behaviour, float& rate, char*,
                int) const override {
    calls.push_back("evaluate " + std::to_string(c.cover_id) + " " + std::to_string(behaviour));
    if (c.cover_id >= ratings.size() || ratings[c.cover_id] < 0.f) return false;
    rate = ratings[c.cover_id];
    return true;
  }
  void finalize(const cover* chosen) const override {
    calls.push_back(chosen ? "finalize " + std::to_string(chosen->cover_id) : "finalize none");
  }
  _vector object_pos() const override { return centre; }
  void load_active(u_archive&) override {}
  void save_active(u_archive&) const override {}

  bool is_valid = true;
  uint16_t inaccessible = 0xFFFF;
  std::vector<float> ratings;
  _vector centre{0.f, 0.f, 0.f, 1.f};
  mutable std::vector<std::string> calls;
};

class radius_game : public null_game {
 public:
  const behaviour_type_rec* behaviour_type(uint32_t behaviour) const override {
    return behaviour == 3 ? &rec : nullptr;
  }
  behaviour_type_rec rec{8.f};
};

class hcc_best : public hcc_world {
 protected:
  void SetUp() override {
    saved_ = g_game;
    g_game = &game_;
  }
  void TearDown() override {
    g_game = saved_;
    hcc_world::TearDown();
  }
  radius_game game_;
  igame* saved_ = nullptr;
};

TEST_F(hcc_best, an_invalid_evaluator_answers_the_lowest_float_untouched) {
  add({0.f, 0.f, 0.f});
  finish();
  scripted_evaluator evaluator;
  evaluator.is_valid = false;
  evaluator.ratings = {5.f};
  const cover* out = reinterpret_cast<const cover*>(&evaluator);
  const human_combat_cover* record = m.hccs.begin();
  EXPECT_EQ(m.find_human_combat_cover(out, record, evaluator, 3), -FLT_MAX);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(record, nullptr);
  EXPECT_TRUE(evaluator.calls.empty());
}

TEST_F(hcc_best, the_best_rating_wins_among_accessible_covers_in_the_behaviour_radius) {
  add({1.f, 0.f, 0.f});   // 0: rated 2
  add({2.f, 0.f, 0.f});   // 1: rated 9 but not accessible
  add({3.f, 0.f, 0.f});   // 2: rated 6
  add({4.f, 0.f, 0.f});   // 3: rejected
  add({20.f, 0.f, 0.f});  // 4: rated 50, outside the 8 m radius
  finish();
  scripted_evaluator evaluator;
  evaluator.inaccessible = 1;
  evaluator.ratings = {2.f, 9.f, 6.f, -1.f, 50.f};
  const cover* out = nullptr;
  const human_combat_cover* record = nullptr;
  EXPECT_EQ(m.find_human_combat_cover(out, record, evaluator, 3), 6.f);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->cover_id, 2);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->cover_id, 2);
  EXPECT_EQ(evaluator.calls, (std::vector<std::string>{"initialize", "evaluate 0 3", "evaluate 2 3", "evaluate 3 3",
                                                        "finalize 2"}));
}

TEST_F(hcc_best, no_cover_in_range_finalizes_with_none) {
  add({50.f, 0.f, 0.f});
  finish();
  scripted_evaluator evaluator;
  evaluator.ratings = {1.f};
  const cover* out = nullptr;
  const human_combat_cover* record = nullptr;
  EXPECT_EQ(m.find_human_combat_cover(out, record, evaluator, 3), -FLT_MAX);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(evaluator.calls, (std::vector<std::string>{"initialize", "finalize none"}));
}

// Pair numbers for four covers: (0,1) 0, (0,2) 1, (1,2) 2, (0,3) 3, (1,3) 4, (2,3) 5; even numbers in the low nibble.
struct distance_case {
  const char* name;
  uint32_t i, j;
  int32_t ground_i;
  std::vector<uint8_t> infos;
  float factor;  // walk / straight; 0: both -1
};

class hcc_distance : public hcc_world, public testing::WithParamInterface<distance_case> {};

TEST_P(hcc_distance, scales_the_straight_distance_by_the_pair_code) {
  const distance_case& c = GetParam();
  for (int k = 0; k < 4; ++k) add({float(k) * 3.f, float(k), float(k) * 4.f}, k == int(c.i) ? c.ground_i : 7);
  finish();
  for (float f : {1.0f, 1.2f, 1.5f}) m.pe_dist_coefs.push_back(f);
  for (uint8_t b : c.infos) m.pe_dist_infos.push_back(b);
  const cover& a = *m.covers[c.i];
  const cover& b = *m.covers[c.j];
  const float dx = a.position.x - b.position.x, dy = a.position.y - b.position.y, dz = a.position.z - b.position.z;
  const float expected = std::sqrt(dx * dx + dy * dy + dz * dz);
  for (int form = 0; form < 2; ++form) {
    float straight = 0.f, walk = 0.f;
    const int answer = form == 0 ? m.est_distance(a, c.i, b, c.j, straight, walk)
                                 : m.est_distance(a, m.hccs[c.i], b, m.hccs[c.j], straight, walk);
    EXPECT_EQ(answer, 1);
    if (c.factor == 0.f) {
      EXPECT_EQ(straight, -1.f);
      EXPECT_EQ(walk, -1.f);
    } else {
      EXPECT_FLOAT_EQ(straight, expected);
      EXPECT_FLOAT_EQ(walk, expected * c.factor);
    }
  }
}

const distance_case k_distances[] = {
    {"code_0_walks_straight", 0, 1, 7, {0x30, 0x33, 0x33}, 1.f},
    {"code_3_low_nibble_pair_4", 1, 3, 7, {0x00, 0x00, 0x03}, 1.5f},
    {"code_2_high_nibble_pair_3", 3, 0, 7, {0x00, 0x20, 0x00}, 1.2f},
    {"code_1_pair_5", 2, 3, 7, {0x00, 0x00, 0x10}, 1.0f},
    {"off_ground_gives_minus_1", 1, 3, -1, {0x00, 0x00, 0x03}, 0.f},
    {"same_record_walks_straight", 2, 2, -1, {0x33, 0x33, 0x33}, 1.f},
    {"short_table_is_code_0", 0, 1, 7, {0x33}, 1.f},
    {"missing_coefficient_is_code_0", 0, 1, 7, {0x0F, 0x00, 0x00}, 1.f},
};

INSTANTIATE_TEST_SUITE_P(cases, hcc_distance, testing::ValuesIn(k_distances),
                         [](const testing::TestParamInfo<distance_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
