// Script entities, level text and counters: the counter's formats, its countdown and mirror, the text a helper
// shows, colour packing, the spawn and save-game images, and the script entity's single updates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/text_helper.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/standins/locale_standin.h"
#include "support/fake_particles.h"
#include "support/scheduler_forget.h"
#include "support/u_archive_bytes.h"
#include "uCore/archive_fixture.h"
#include "uGame/interface/ai_action_blocks.h"

namespace {

using test_fakes::reader;
using test_fakes::write_with;

using archive_test::bytes;
using entity_ref = gtl::intrusive_ptr<uobject>;
using counter_ref = gtl::intrusive_ptr<text_helper_counter>;

constexpr time_span ms(int64_t v) { return time_span{v * 1000}; }

std::string text_of(const str_shared& s) { return s.c_str() ? s.c_str() : ""; }

// A script counter trigger that records its calls.
class recording_trigger final : public vs::counter_entity_trigger {
 public:
  void trigger(text_helper_counter* counter, unsigned value) override {
    ++calls;
    last_counter = counter;
    last_value = value;
  }
  int calls = 0;
  text_helper_counter* last_counter = nullptr;
  unsigned last_value = 0xFFFFFFFFu;
};

class TextHelpers : public ::testing::Test {
 protected:
  void SetUp() override { saved_find_ = uobject_link_base::set_find(&a_find_entity); }
  void TearDown() override {
    for (const entity_ref& e : made_) {
      e->remove_from_scheduler();
      e->spatial_unregister(0);
    }
    test_fakes::forget_in_scheduler(made_);
    made_.clear();
    standins::locale_clear();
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
  counter_ref counting_down(uint32_t from, uint16_t id = 0xFFFF) {
    counter_ref c = make<text_helper_counter>(id);
    c->countdown = from;
    c->running = 1;
    c->set_counter_text();
    return c;
  }
  static void step(text_helper_counter& c, time_span dt) {
    threading::owner_lock_guard guard(c.owner_thread);
    _matrix<float> out = c.transform;
    c.update_xform(dt, out);
  }

  test_fakes::particle_world world_;
  std::vector<entity_ref> made_;

 private:
  uobject_link_base::find_fn saved_find_ = nullptr;
};

// ---- counter formats ----

struct format_case {
  const char* name;
  uint32_t value;
  uint32_t format;
  const char* text;
};

class CounterFormat : public ::testing::TestWithParam<format_case> {};

TEST_P(CounterFormat, FormatsTheValue) {
  EXPECT_EQ(text_of(text_helper_counter::format_time(GetParam().value, GetParam().format)), GetParam().text);
}

// 90,061,001 ms is 1 day, 1 hour, 1 minute, 1 second and 1 ms.
const format_case format_cases[] = {
    {"f0_hours_minutes", 90061001, 0, "01:01"},
    {"f1_hours_minutes_seconds", 90061001, 1, "01:01:01"},
    {"f2_with_milliseconds", 90061001, 2, "01:01:01.001"},
    {"f3_minutes_wrap_with_the_hours", 90061001, 3, "61:01"},
    {"f4_minutes_seconds_milliseconds", 90061001, 4, "61:01.001"},
    {"f5_seconds_milliseconds", 90061001, 5, "90061.001"},
    {"f6_days_hours_minutes", 90061001, 6, "1 01:01"},
    {"f7_days_hours_minutes_seconds", 90061001, 7, "1 01:01:01"},
    {"f8_milliseconds", 90061001, 8, "90061001"},
    {"f9_shows_nothing", 90061001, 9, ""},
    {"f255_shows_nothing", 90061001, 255, ""},
    {"f3_of_1500", 1500, 3, "00:01"},
    {"f7_of_the_largest_value", 0xFFFFFFFFu, 7, "49 17:02:47"},
};

INSTANTIATE_TEST_SUITE_P(Table, CounterFormat, ::testing::ValuesIn(format_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- countdown ----

TEST_F(TextHelpers, ACountdownCallsItsListenersOnceAtZero) {
  counter_ref c = counting_down(1500);
  recording_trigger t, u;
  c->add_listener(&t);
  c->add_listener(&u);
  c->add_listener(&t);  // linked once only
  EXPECT_EQ(text_of(c->text()), "00:01");
  EXPECT_TRUE(c->is_text_dirty());
  c->clear_text_dirty();

  step(*c, ms(1000));
  EXPECT_EQ(c->countdown, 500u);
  EXPECT_EQ(text_of(c->text()), "00:00");
  EXPECT_TRUE(c->is_text_dirty());
  EXPECT_EQ(t.calls, 0);

  step(*c, ms(1000));
  EXPECT_EQ(c->countdown, 0u);
  EXPECT_EQ(t.calls, 1);
  EXPECT_EQ(u.calls, 1);
  EXPECT_EQ(t.last_counter, c.get());
  EXPECT_EQ(t.last_value, 0u);

  step(*c, ms(1000));
  step(*c, ms(1000));
  EXPECT_EQ(t.calls, 1);
  EXPECT_EQ(u.calls, 1);

  c->remove_listener(&t);
  EXPECT_EQ(c->listeners.size(), 1u);
}

struct step_case {
  const char* name;
  int64_t step_us;
  uint8_t running, count_up;
  uint32_t from, after;
};

class CounterStep : public TextHelpers, public ::testing::WithParamInterface<step_case> {};

TEST_P(CounterStep, AdvancesByWholeMilliseconds) {
  const step_case& s = GetParam();
  counter_ref c = counting_down(s.from);
  c->running = s.running;
  c->count_up = s.count_up;
  step(*c, time_span{s.step_us});
  EXPECT_EQ(c->countdown, s.after);
}

const step_case step_cases[] = {
    {"half_a_millisecond_changes_nothing", 500, 1, 0, 1500, 1500},
    {"a_negative_step_changes_nothing", -20000, 1, 0, 1500, 1500},
    {"a_stopped_counter_stays", 1000000, 0, 0, 1500, 1500},
    {"fractions_are_dropped", 16700, 1, 0, 1500, 1484},
    {"a_step_past_zero_stops_at_zero", 5000000, 1, 0, 1500, 0},
    {"counting_up_adds", 250000, 1, 1, 1500, 1750},
    {"counting_up_from_zero", 1000, 1, 1, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, CounterStep, ::testing::ValuesIn(step_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextHelpers, AReferencedCounterIsMirroredAndTheOwnValueStays) {
  counter_ref source = counting_down(90061001, 950);
  counter_ref mirror = counting_down(5000, 951);
  recording_trigger t;
  mirror->add_listener(&t);
  mirror->counter_ref = uobject_link(uint16_t{950});
  mirror->counter_format = 7;
  step(*mirror, ms(1000));
  EXPECT_EQ(mirror->countdown, 5000u);
  EXPECT_EQ(text_of(mirror->text()), "1 01:01:01");

  step(*source, ms(61001));
  step(*mirror, ms(1000));
  EXPECT_EQ(text_of(mirror->text()), "1 01:00:00");
  EXPECT_EQ(t.calls, 0);
}

TEST_F(TextHelpers, AReferenceToAnotherKindShowsTheOwnValue) {
  gtl::intrusive_ptr<text_helper> plain = make<text_helper>(952);
  counter_ref c = counting_down(3000, 953);
  c->counter_ref = uobject_link(uint16_t{952});
  step(*c, ms(1000));
  EXPECT_EQ(c->countdown, 2000u);
  EXPECT_EQ(text_of(c->text()), "00:02");
}

// ---- texts and colours ----

TEST_F(TextHelpers, TheLiteralTextWinsOverTheKey) {
  standins::locale_text(str_shared("ui_exit"), str_shared("Exit"));
  gtl::intrusive_ptr<text_helper> h = make<text_helper>();
  h->text_key.key = str_shared("ui_exit");
  h->literal = str_shared("Ausgang");
  EXPECT_EQ(text_of(h->text()), "Ausgang");
  h->literal = str_shared();
  EXPECT_EQ(text_of(h->text()), "Exit");
  EXPECT_FALSE(h->is_text_dirty());
}

struct color_case {
  const char* name;
  _vec4<float> rgba;
  uint32_t packed;
};

class ColorPacking : public ::testing::TestWithParam<color_case> {};

TEST_P(ColorPacking, ClampsEachComponent) {
  EXPECT_EQ(text_helper::pack_color(GetParam().rgba), GetParam().packed);
}

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const color_case color_cases[] = {
    {"above_one_is_255", {1.2f, 0.f, 0.f, 0.f}, 0x00FF0000u},
    {"below_zero_is_0", {-0.1f, 1.f, 1.f, 1.f}, 0xFF00FFFFu},
    {"halves_round_up", {0.5f, 0.25f, 0.f, 1.f}, 0xFF804000u},
    {"huge_and_nan", {1e30f, nan_value, -1e30f, 0.999f}, 0xFFFF0000u},
};

INSTANTIATE_TEST_SUITE_P(Table, ColorPacking, ::testing::ValuesIn(color_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- spawn and save-game images ----

TEST_F(TextHelpers, TheSpawnImageRoundTripsAndTextsStayText) {
  counter_ref c = make<text_helper_counter>(960);
  counter_ref other = make<text_helper_counter>(961);
  c->literal = str_shared("%s%n%x %%");  // drawn as it stands
  c->text_key.key = str_shared("sign_key");
  c->font = str_shared("big");
  c->size = 2.5f;
  c->color = 0x80FF4000u;
  c->display_flags = text_helper::df_1 | text_helper::df_2;
  c->props_set(uobject::props_shown, true);
  c->width = 3.f;
  c->height = 0.5f;
  c->h_alignment = 2;
  c->display_dist = 40.f;
  c->counter_format = 5;
  c->start_time = 60000;
  c->count_up = 1;
  c->counter_ref.set(other.get());
  const bytes image = write_with([&](u_archive& a, const u_archive_ptr& ptr) {
    c->save_dynamic(ptr);
    a.w_u32(0, "next", 0xBEEFu);
  });

  counter_ref copy = make<text_helper_counter>();
  u_archive_ptr r = reader(image);
  ASSERT_TRUE(copy->load_dynamic(r, uobject::spawn_version));
  uint32_t next = 0;
  r->r_u32(0, "next", next);
  EXPECT_EQ(next, 0xBEEFu);
  EXPECT_EQ(text_of(copy->literal), "%s%n%x %%");
  EXPECT_EQ(text_of(copy->text_key.key), "sign_key");
  EXPECT_EQ(text_of(copy->font), "big");
  EXPECT_EQ(copy->size, 2.5f);
  EXPECT_EQ(copy->color, 0x80FF4000u);
  EXPECT_EQ(copy->display_flags, text_helper::df_1 | text_helper::df_2);
  EXPECT_TRUE(copy->self_visible());
  EXPECT_EQ(copy->width, 3.f);
  EXPECT_EQ(copy->height, 0.5f);
  EXPECT_EQ(copy->h_alignment, 2u);
  EXPECT_EQ(copy->display_dist, 40.f);
  EXPECT_EQ(copy->counter_format, 5u);
  EXPECT_EQ(copy->start_time, 60000u);
  EXPECT_EQ(copy->count_up, 1);
  EXPECT_EQ(copy->counter_ref.id(), 961);
  EXPECT_EQ(copy->counter_ref.object(), other.get());

  gtl::intrusive_ptr<text_helper> plain = make<text_helper>();
  plain->literal = str_shared("%s%s%s%s%n");
  EXPECT_EQ(text_of(plain->text()), "%s%s%s%s%n");
}

TEST_F(TextHelpers, ACounterReferenceSavesLiveIdPendingIdOrNone) {
  counter_ref c = make<text_helper_counter>();
  auto saved_ref = [&]() {
    const bytes image = write_with([&](u_archive&, const u_archive_ptr& ptr) { c->save_dynamic(ptr); });
    counter_ref copy = make<text_helper_counter>();
    EXPECT_TRUE(copy->load_dynamic(reader(image), uobject::spawn_version));
    return copy->counter_ref.id();
  };
  EXPECT_EQ(saved_ref(), 0xFFFF);
  c->counter_ref = uobject_link(uint16_t{970});  // pending
  EXPECT_EQ(saved_ref(), 970);
  {
    counter_ref gone = make<text_helper_counter>(971);
    c->counter_ref.set(gone.get());
    world_.registry->e_unregister(gone.get(), 1);
    made_.pop_back();
  }
  EXPECT_EQ(saved_ref(), 0xFFFF);
}

TEST_F(TextHelpers, ACutSpawnImageFailsAndKeepsTheCounterKeys) {
  counter_ref c = make<text_helper_counter>();
  c->literal = str_shared("hello");
  const bytes image = write_with([&](u_archive&, const u_archive_ptr& ptr) { c->save_dynamic(ptr); });
  for (size_t cut = 1; cut < 24; cut += 3) {
    const bytes shorter(image.begin(), image.end() - static_cast<std::ptrdiff_t>(cut));
    counter_ref copy = make<text_helper_counter>();
    EXPECT_FALSE(copy->load_dynamic(reader(shorter), uobject::spawn_version)) << cut;
    EXPECT_EQ(copy->counter_format, 3u) << cut;
  }
}

TEST_F(TextHelpers, TheSaveGameStateRoundTripsAndRebuildsTheText) {
  counter_ref c = counting_down(125000);
  c->counter_format = 3;
  c->clear_text_dirty();
  c->running = 1;
  const bytes image = write_with([&](u_archive&, const u_archive_ptr& ptr) { c->save_active(ptr); });
  counter_ref copy = make<text_helper_counter>();
  ASSERT_TRUE(copy->load_active(reader(image), uobject::spawn_version));
  EXPECT_EQ(copy->countdown, 125000u);
  EXPECT_EQ(copy->last_value, 125000u);
  EXPECT_EQ(copy->running, 1);
  EXPECT_EQ(text_of(copy->text()), "02:05");
}

TEST_F(TextHelpers, TheCounterUpdatesEveryFrame) {
  counter_ref c = make<text_helper_counter>();
  EXPECT_NE(c->update_type() & uobject::ut_color_blend, 0u);
  EXPECT_EQ(c->dcast_text_helper_counter(), c.get());
  EXPECT_EQ(c->dcast_text_helper(), c.get());
}

TEST_F(TextHelpers, TheCounterControlActionSetsTimeCountdownAndRunning) {
  counter_ref c = make<text_helper_counter>();
  vs::action_counter_entity_control control;
  control.operation = vs::action_counter_entity_control::op::restart;
  control.time_ms = 4000;
  control.apply(*c);
  EXPECT_EQ(c->countdown, 4000u);
  EXPECT_EQ(c->start_time, 4000u);
  EXPECT_EQ(c->running, 1);
  control.operation = vs::action_counter_entity_control::op::stop;
  control.apply(*c);
  EXPECT_EQ(c->running, 0);
}

// ---- script entity ----

TEST_F(TextHelpers, AScriptEntityLeavesTheSchedulerAndComesBackAfterARelink) {
  gtl::intrusive_ptr<uobject_vs> e = make<uobject_vs>(980);
  e->add_to_scheduler();
  ASSERT_NE(e->wanted.load(), 0);
  {
    threading::owner_lock_guard guard(e->owner_thread);
    e->update_state(ms(16));
  }
  EXPECT_EQ(e->wanted.load(), 0);
  EXPECT_EQ(e->node.load(), nullptr);
  EXPECT_TRUE(e->sleeping());
  e->vs_relink();
  EXPECT_NE(e->wanted.load(), 0);
  EXPECT_FLOAT_EQ(e->radius(), 0.35355f);
  EXPECT_EQ(e->update_type() & uobject::ut_work, 0u);
}

TEST_F(TextHelpers, AScriptEntityUnderAParentStaysWhereItIs) {
  gtl::intrusive_ptr<uobject_vs> parent = make<uobject_vs>(981);
  gtl::intrusive_ptr<uobject_vs> child = make<uobject_vs>(982);
  child->parent_ref = parent.get();
  child->wanted.store(1);  // as if registered before it was attached
  {
    threading::owner_lock_guard guard(child->owner_thread);
    child->update_state(ms(16));
  }
  EXPECT_EQ(child->wanted.load(), 1);
  child->wanted.store(0);
  child->vs_relink();
  EXPECT_EQ(child->wanted.load(), 0);
  child->parent_ref = nullptr;
}

TEST_F(TextHelpers, AScriptEntityLoadsInvisibleAndNotCollidable) {
  gtl::intrusive_ptr<uobject_vs> source = make<uobject_vs>();
  source->props_set(uobject::props_shown | uobject::props_collidable, true);
  const bytes image = write_with([&](u_archive&, const u_archive_ptr& ptr) { source->save_dynamic(ptr); });
  gtl::intrusive_ptr<uobject_vs> e = make<uobject_vs>();
  ASSERT_TRUE(e->load_dynamic(reader(image), uobject::spawn_version));
  EXPECT_FALSE(e->props_test(uobject::props_shown));
  EXPECT_FALSE(e->props_test(uobject::props_collidable));
  EXPECT_EQ(e->dcast_uobject_vs(), e.get());
}

}  // namespace
