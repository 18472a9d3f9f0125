#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <semaphore>
#include <vector>

#include "dErazud/cover/u_cover_manager.h"
#include "dErazud/engine/engine.h"
#include "dErazud/taskpool/taskpool.h"
#include "dErazud/timing/engine_timing.h"
#include "support/entity_fakes.h"
#include "uAI/interface/ground_pos.h"

namespace {

using ucover::cover;
using ucover::cover_search_params;

// A searcher whose reachability and direction answers the test sets, counting the questions.
class searcher_entity : public uobject {
 public:
  bool accessible(const ucover::cover&, int, int) const override {
    ++accessible_calls;
    return accessible_answer;
  }
  bool check_direction(const ground::pos& to, int) const override {
    last_direction = to;
    return direction_answer;
  }
  bool accessible_answer = true;
  bool direction_answer = true;
  mutable int accessible_calls = 0;
  mutable ground::pos last_direction;
};

gtl::intrusive_ptr<uobject> make_searcher() { return gtl::intrusive_ptr<uobject>(new uobject_t<searcher_entity, 1, 0u>()); }

struct rating_probe {
  std::vector<const cover*> seen;
  std::vector<float> distances;
  std::vector<_vector> directions;
  float value = 1.f;  // the same rating for every cover unless `by_x` is set
  bool by_x = false;
  int stop = 0;
  int rate(const cover& c, const _vector& direction, float distance, float& rate, int& stop_flag) {
    seen.push_back(&c);
    distances.push_back(distance);
    directions.push_back(direction);
    rate = by_x ? c.position.x : value;
    stop_flag = stop;
    return 1;
  }
  ucover::cover_rating delegate() { return ucover::cover_rating(this, &rating_probe::rate); }
};

class cover_search : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_time_ = engine.timing.game_time_ms;
    engine.timing.game_time_ms = 100000;
    searcher_ = make_searcher();
    for (uint8_t t = 0; t < 4; ++t) {
      ucover::cover_type type;
      type.type = t;  // inner type equals the type id
      m_.cover_types.push_back(type);
    }
    m_.groups.resize(2);
    m_.groups[0].name = str_shared("alpha");
    m_.groups[1].name = str_shared("beta");
  }
  void TearDown() override { engine.timing.game_time_ms = saved_time_; }

  cover* add(float x, float y, float z, uint8_t type_id = 0, uint16_t pe_index = 0xFFFF, uint16_t group0 = 511) {
    gtl::intrusive_ptr<cover> c(new cover());
    c->position = {x, y, z};
    c->cover_type_id = type_id;
    c->pe_index = pe_index;
    c->group0 = group0;
    c->cover_id = static_cast<uint16_t>(m_.covers.size());
    m_.covers.push_back(c);
    m_.cover_ptrs_valid.store(0);
    return c.get();
  }
  const cover* near(const _vector& pos, float radius, rating_probe& probe, const cover_search_params& params = {}) {
    const cover* best = nullptr;
    m_.find_cover_near_point(best, searcher_.get(), pos, radius, probe.delegate(), params);
    return best;
  }

  uint32_t saved_time_ = 0;

 public:
  ucover::manager m_;
  gtl::intrusive_ptr<uobject> searcher_;
};

TEST_F(cover_search, key_is_two_y_plus_half_x_plus_z) {
  EXPECT_EQ(ucover::cover_key(2.f, 3.f, 4.f), 11.f);
  EXPECT_EQ(ucover::cover_key(-8.f, 0.5f, 1.f), -2.f);
}

TEST_F(cover_search, a_cover_exactly_at_the_radius_is_inside_and_a_hair_beyond_is_not) {
  const cover* at = add(3.f, 4.f, 0.f);  // squared distance 25
  rating_probe probe;
  EXPECT_EQ(near({0, 0, 0, 0}, 5.f, probe), at);
  m_.covers.clear();
  add(std::nextafter(5.f, 6.f), 0.f, 0.f);
  EXPECT_EQ(near({0, 0, 0, 0}, 5.f, probe), nullptr);
}

TEST_F(cover_search, the_radius_search_visits_only_the_key_window) {
  for (int i = 0; i < 50; ++i) add(float(i) * 10.f, 0.f, 0.f);
  rating_probe probe;
  const cover* best = near({200.f, 0, 0, 0}, 15.f, probe);
  ASSERT_NE(best, nullptr);
  for (const cover* c : probe.seen) EXPECT_LE(std::fabs(c->position.x - 200.f), 15.f);
  EXPECT_EQ(probe.seen.size(), 3u);
}

TEST_F(cover_search, of_equal_ratings_the_first_visited_stays_best) {
  const cover* low = add(1.f, 0.f, 0.f);  // smaller key: visited first
  add(2.f, 0.f, 0.f);
  rating_probe probe;
  EXPECT_EQ(near({0, 0, 0, 0}, 10.f, probe), low);
  EXPECT_EQ(probe.seen.size(), 2u);
}

TEST_F(cover_search, flat_search_above_the_point_hands_the_horizontal_distance_and_an_upward_direction) {
  add(0.0005f, 2.f, 0.f);
  rating_probe probe;
  cover_search_params params;
  params.flags = ucover::search_flat;
  ASSERT_NE(near({0, 0, 0, 0}, 10.f, probe, params), nullptr);
  EXPECT_FLOAT_EQ(probe.distances[0], 0.0005f);
  EXPECT_NEAR(probe.directions[0].y, 1.f, 1e-4f);
  EXPECT_GT(probe.directions[0].x, 0.f);
}

TEST_F(cover_search, a_cover_at_the_search_point_is_handed_an_upward_direction_not_nan) {
  add(1.f, 2.f, 3.f);
  rating_probe probe;
  ASSERT_NE(near({1.f, 2.f, 3.f, 0}, 1.f, probe), nullptr);
  EXPECT_EQ(probe.distances[0], 0.f);
  EXPECT_EQ(probe.directions[0].x, 0.f);
  EXPECT_EQ(probe.directions[0].y, 1.f);
  EXPECT_EQ(probe.directions[0].z, 0.f);
}

struct type_case {
  const char* name;
  uint8_t inner_type;
  uint32_t cover_type_id;
  size_t accepted;  // of four covers of types 0..3
};

class cover_search_types : public cover_search, public ::testing::WithParamInterface<type_case> {};

TEST_P(cover_search_types, accepts_the_asked_types) {
  for (uint8_t t = 0; t < 4; ++t) add(float(t), 0.f, 0.f, t);
  add(5.f, 0.f, 0.f, 200);  // a type id past the table: no type
  rating_probe probe;
  cover_search_params params;
  params.inner_type = GetParam().inner_type;
  params.cover_type_id = GetParam().cover_type_id;
  near({0, 0, 0, 0}, 10.f, probe, params);
  EXPECT_EQ(probe.seen.size(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(cases, cover_search_types,
                         ::testing::Values(type_case{"inner_0_any", 0, 0, 5}, type_case{"inner_255_any", 255, 0, 5},
                                           type_case{"inner_2_only", 2, 0, 1}, type_case{"type_id_3_only", 0, 3, 1},
                                           type_case{"type_id_2_inner_1_none", 1, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(cover_search, costly_tests_run_only_for_a_better_candidate_and_reject) {
  add(1.f, 0.f, 0.f);
  add(2.f, 0.f, 0.f);
  rating_probe probe;  // equal ratings: the second is not better
  cover_search_params params;
  params.flags = ucover::search_accessible;
  auto* s = static_cast<searcher_entity*>(searcher_.get());
  EXPECT_NE(near({0, 0, 0, 0}, 10.f, probe, params), nullptr);
  EXPECT_EQ(s->accessible_calls, 1);
  s->accessible_answer = false;
  EXPECT_EQ(near({0, 0, 0, 0}, 10.f, probe, params), nullptr);
}

TEST_F(cover_search, direction_test_needs_the_ground_and_the_searchers_consent) {
  cover* c = add(1.5f, 0.f, 2.25f);
  rating_probe probe;
  cover_search_params params;
  params.flags = ucover::search_direction;
  EXPECT_EQ(near({0, 0, 0, 0}, 10.f, probe, params), nullptr);  // not on the ground
  c->ground_cell = 7;
  EXPECT_EQ(near({0, 0, 0, 0}, 10.f, probe, params), c);
  const auto* s = static_cast<searcher_entity*>(searcher_.get());
  EXPECT_EQ(s->last_direction.x, 1500);
  EXPECT_EQ(s->last_direction.z, 2250);
  EXPECT_EQ(s->last_direction.cell, 7);
}

TEST_F(cover_search, the_filter_is_the_last_word) {
  add(1.f, 0.f, 0.f);
  rating_probe probe;
  cover_search_params params;
  struct refuse {
    int no(const cover&) { return 0; }
  } r;
  params.filter = ucover::cover_filter(&r, &refuse::no);
  EXPECT_EQ(near({0, 0, 0, 0}, 10.f, probe, params), nullptr);
}

TEST_F(cover_search, without_searcher_outputs_stay_untouched) {
  add(1.f, 0.f, 0.f);
  rating_probe probe;
  const cover* best = reinterpret_cast<const cover*>(&probe);
  m_.find_cover_near_point(best, nullptr, {0, 0, 0, 0}, 10.f, probe.delegate(), {});
  EXPECT_EQ(best, reinterpret_cast<const cover*>(&probe));
}

TEST_F(cover_search, two_searches_in_one_walk) {
  add(1.f, 0.f, 0.f, 1);
  const cover* far = add(3.f, 0.f, 0.f, 2);
  rating_probe first, second;
  first.by_x = second.by_x = true;
  cover_search_params p1, p2;
  p2.inner_type = 1;
  const cover *b1 = nullptr, *b2 = nullptr;
  m_.find_cover_near_point2(b1, b2, searcher_.get(), {0, 0, 0, 0}, 10.f, first.delegate(), second.delegate(), p1, p2);
  EXPECT_EQ(b1, far);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->cover_type_id, 1u);
}

TEST_F(cover_search, invisible_search_stops_when_the_rating_says_so) {
  add(1.f, 0.f, 0.f);
  add(2.f, 0.f, 0.f);
  rating_probe probe;
  probe.stop = 1;
  const cover* best = nullptr;
  m_.find_cover_invisible(best, searcher_.get(), {0, 0, 0, 0}, probe.delegate(), {});
  EXPECT_NE(best, nullptr);
  EXPECT_EQ(probe.seen.size(), 1u);
}

TEST_F(cover_search, lookups_by_navigation_index_group_and_key) {
  add(0.f, 0.f, 0.f, 0, 40, 0);
  add(0.f, 1.f, 0.f, 0, 41, 1);
  EXPECT_EQ(m_.find_cover(41), 1u);  // the navigation index, not the id
  EXPECT_EQ(m_.find_cover(1), 0xFFFFFFFFu);
  EXPECT_EQ(m_.cover_group_id(str_shared("beta")), 1);
  EXPECT_EQ(m_.cover_group_id(str_shared("gamma")), 511);
  u_vector<ucover::cover_ptr> out;
  out.push_back(ucover::cover_ptr{});
  m_.covers_of_group(out, str_shared("gamma"));
  EXPECT_EQ(out.size(), 1u);
  m_.covers_of_group(out, str_shared("alpha"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ptr, m_.covers[0].get());
  uint32_t index = 99;
  EXPECT_EQ(m_.find_cover_ptr({0.f, 100.f, 0.f, 0}, index), m_.covers[1].get());  // above every key: the last
  EXPECT_EQ(index, 1u);
}

TEST_F(cover_search, find_cover_ptr_of_no_covers_is_null) {
  uint32_t index = 7;
  EXPECT_EQ(m_.find_cover_ptr({0, 0, 0, 0}, index), nullptr);
  EXPECT_EQ(index, 7u);
}

TEST_F(cover_search, choose_cover_is_uniform_over_group0_candidates) {
  EXPECT_EQ(m_.choose_cover(searcher_.get(), 0, 1), nullptr);  // no covers
  const cover* only = add(0.f, 0.f, 0.f, 1, 0xFFFF, 0);
  add(1.f, 0.f, 0.f, 2, 0xFFFF, 0);  // other inner type
  EXPECT_EQ(m_.choose_cover(searcher_.get(), 511, 1), nullptr);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(m_.choose_cover(searcher_.get(), 0, 1), only);
  add(2.f, 0.f, 0.f, 1, 0xFFFF, 0);
  int counts[2] = {};
  for (int i = 0; i < 2000; ++i) ++counts[m_.choose_cover(searcher_.get(), 0, 1) == only ? 0 : 1];
  EXPECT_GT(counts[0], 800);
  EXPECT_GT(counts[1], 800);
}

TEST_F(cover_search, pose_tables) {
  EXPECT_FLOAT_EQ(m_.cover_offset(ucover::stand_right)->y, 1.6f);
  EXPECT_FLOAT_EQ(m_.cover_enter270_offset(ucover::stand_left)->z, 2.74f);
  EXPECT_EQ(m_.cover_offset(6), nullptr);
  EXPECT_STREQ(m_.cover_name(ucover::up_right), "up_right");
}

// ---- lockers ----

class cover_locker_test : public cover_search {};

TEST_F(cover_locker_test, lock_of_the_held_cover_for_the_same_owner_succeeds_untouched) {
  cover* c = add(0, 0, 0);
  ucover::cover_locker locker;
  const gtl::weak_ptr<uobject> who(searcher_.get());
  ASSERT_TRUE(locker.lock(gtl::weak_ptr<cover>(c), who, 300, 1));
  EXPECT_EQ(c->lock_count, 1u);
  EXPECT_TRUE(locker.lock(gtl::weak_ptr<cover>(c), who, 0, 1));
  EXPECT_EQ(c->lock_count, 1u);
  EXPECT_EQ(locker.reuse_delay, 300);
  cover* other = add(1, 0, 0);
  EXPECT_FALSE(locker.lock(gtl::weak_ptr<cover>(other), who, 0, 1));
  EXPECT_FALSE(other->holder.shared_part());
}

TEST_F(cover_locker_test, unlock_frees_the_cover_for_others_after_the_delay) {
  cover* c = add(0, 0, 0);
  auto rival = make_searcher();
  const gtl::weak_ptr<uobject> who(searcher_.get()), other(rival.get());
  ucover::cover_locker locker;
  ASSERT_TRUE(locker.lock(gtl::weak_ptr<cover>(c), who, 0, 1));
  EXPECT_FALSE(c->try_lock(other));
  locker.unlock(500);
  EXPECT_TRUE(locker.cover.expired());
  EXPECT_FALSE(c->can_be_locked(other));
  engine.timing.game_time_ms += 500;
  EXPECT_TRUE(c->can_be_locked(other));
}

TEST_F(cover_locker_test, unlock_of_a_destroyed_cover_changes_nothing) {
  ucover::cover_locker locker;
  {
    gtl::intrusive_ptr<cover> c(new cover());
    ASSERT_TRUE(locker.lock(gtl::weak_ptr<cover>(c.get()), gtl::weak_ptr<uobject>(searcher_.get()), 9, 1));
  }
  locker.unlock(0);
  EXPECT_EQ(locker.realloc, 1);
  EXPECT_EQ(locker.reuse_delay, 9);
}

TEST_F(cover_locker_test, swap_keeps_the_reuse_delay_and_an_empty_locker_stays_empty) {
  cover* a = add(0, 0, 0);
  cover* b = add(1, 0, 0);
  ucover::cover_locker locker;
  EXPECT_FALSE(locker.swap(b));
  EXPECT_FALSE(locker.cover.shared_part());
  EXPECT_FALSE(b->holder.shared_part());
  ASSERT_TRUE(locker.lock(gtl::weak_ptr<cover>(a), gtl::weak_ptr<uobject>(searcher_.get()), 700, 1));
  ASSERT_TRUE(locker.swap(b));
  EXPECT_EQ(locker.cover.get(), b);
  EXPECT_EQ(locker.reuse_delay, 700);
  EXPECT_EQ(b->owner().get(), searcher_.get());
  EXPECT_FALSE(a->owner().shared_part());
  EXPECT_FALSE(locker.swap(nullptr));
  EXPECT_TRUE(locker.cover.expired());
}

TEST_F(cover_locker_test, a_live_holder_renews_the_next_lock_time_and_a_dead_one_is_cleared) {
  cover* c = add(0, 0, 0);
  auto rival = make_searcher();
  const gtl::weak_ptr<uobject> other(rival.get());
  {
    auto holder = make_searcher();
    ASSERT_TRUE(c->try_lock(gtl::weak_ptr<uobject>(holder.get())));
    EXPECT_EQ(c->next_lock, engine.timing.game_time_ms + 1000);
    engine.timing.game_time_ms += 1000;
    EXPECT_FALSE(c->can_be_locked(other));
    EXPECT_EQ(c->next_lock, engine.timing.game_time_ms + 1000);
  }
  EXPECT_TRUE(c->can_be_locked(other));
  EXPECT_EQ(c->next_lock, 0u);
  EXPECT_EQ(c->lock_count, 0u);
  engine.timing.game_time_ms = 0xFFFFFF00u;
  ASSERT_TRUE(c->try_lock(other));
  EXPECT_EQ(c->next_lock, 0xFFFFFFFFu);  // saturating
  engine.timing.game_time_ms = 100000;
}

TEST_F(cover_locker_test, the_global_lock_is_reentrant_for_its_thread) {
  cover* c = add(0, 0, 0);
  threading::owner_lock_guard held(global_cover_lock);
  EXPECT_TRUE(c->try_lock(gtl::weak_ptr<uobject>(searcher_.get())));
  EXPECT_TRUE(c->can_be_locked(gtl::weak_ptr<uobject>(searcher_.get())));
}

TEST_F(cover_locker_test, locker_search_holds_the_best_cover) {
  add(1.f, 0.f, 0.f);
  cover* best = add(3.f, 0.f, 0.f);
  rating_probe probe;
  probe.by_x = true;
  cover_search_params params;
  params.flags = ucover::search_lockable;
  ucover::cover_locker locker;
  m_.find_cover(locker, gtl::weak_ptr<uobject>(searcher_.get()), searcher_.get(), {0, 0, 0, 0}, probe.delegate(),
                params);
  EXPECT_EQ(locker.cover.get(), best);
  EXPECT_EQ(best->owner().get(), searcher_.get());
  EXPECT_FALSE(m_.covers[0]->owner().shared_part());  // the first one taken was given back
}

// Eight pool tasks lock and unlock random covers; no cover ever has two live holders.
TEST_F(cover_locker_test, concurrent_lockers_never_share_a_cover) {
  constexpr int cover_count = 16, tasks = 8, rounds = 3000;
  for (int i = 0; i < cover_count; ++i) add(float(i), 0, 0);
  std::vector<gtl::intrusive_ptr<uobject>> owners;
  for (int i = 0; i < tasks; ++i) owners.push_back(make_searcher());
  std::atomic<int> holders[cover_count] = {};
  std::atomic<int> violations{0}, locked{0};
  std::counting_semaphore<tasks> finished(0);

  struct job {
    cover_locker_test* test;
    uobject* owner;
    std::atomic<int>* holders;
    std::atomic<int>* violations;
    std::atomic<int>* locked;
    std::counting_semaphore<tasks>* finished;
    uint32_t seed;
    void run() {
      ucover::cover_locker locker;
      const gtl::weak_ptr<uobject> me(owner);
      for (int r = 0; r < rounds; ++r) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t index = (seed >> 16) % cover_count;
        cover* c = test->m_.covers[index].get();
        if (!locker.lock(gtl::weak_ptr<cover>(c), me, 0, 1)) continue;
        locked->fetch_add(1);
        if (holders[index].fetch_add(1) != 0) violations->fetch_add(1);
        holders[index].fetch_sub(1);
        locker.unlock(0);
      }
      finished->release();
    }
  };
  std::vector<job> jobs;
  for (int i = 0; i < tasks; ++i)
    jobs.push_back(job{this, owners[i].get(), holders, &violations, &locked, &finished, uint32_t(i) * 7919u + 1u});
  auto pool = std::make_unique<threading::engine_taskpool>();
  pool->start_workers(4);
  for (job& j : jobs) pool->add(threading::task(&j, &job::run));
  for (int i = 0; i < tasks; ++i) finished.acquire();
  pool->stop_workers();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(locked.load(), 0);
  for (const auto& c : m_.covers) EXPECT_FALSE(c->owner().shared_part());
}

}  // namespace
