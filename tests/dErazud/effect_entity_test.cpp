#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_motion.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/standins/object_manager_standin.h"
#include "dErazud/timing/engine_timing.h"
#include "null_doubles.h"
#include "support/scheduler_forget.h"
#include "support/entity_fakes.h"
#include "support/u_archive_bytes.h"
#include "uCore/archive_fixture.h"
#include "uCore/compression/crc32.h"
#include "uSkeleton/interface/motion.h"

namespace {

using test_fakes::reader;
using test_fakes::write_with;

using archive_test::bytes;
using effect_ref = gtl::intrusive_ptr<uobject_effect>;

class effect_entity : public uobject_effect {};

effect_ref make_effect() { return effect_ref(new uobject_t<effect_entity, 1, 0u>()); }



// The effect's keys of a spawn image, as an editor would author them.
struct effect_keys {
  std::string motion;
  std::string part;
  uint16_t start_frame = 0;
  float speed = 0.f;
  uint8_t anim_flags = 0;
  uint8_t looped = 0;
  uint8_t volume = 0;
  uint8_t filter = 0;
  uint8_t particle_flags = 0;
  std::string particles;
  std::vector<std::string> labels;
  uint32_t label_count = 0xFFFFFFFF;  // the count written; the number of labels when 0xFFFFFFFF
};

// A spawn image: the entity base's keys written by the base writer, then the effect's keys.
bytes spawn_image(const effect_keys& k) {
  effect_ref base = make_effect();
  return write_with([&](u_archive& a, const u_archive_ptr& ptr) {
    base->uobject::save_dynamic(ptr);
    a.w_anim_str(0, "startup_animation", nullptr, static_cast<const riduraz::model*>(nullptr),
                 str_shared(k.motion.c_str()));
    a.w_part_str(0, "bone_part", nullptr, nullptr, str_shared(k.part.c_str()));
    a.w_u16(0, "start_frame", k.start_frame);
    a.w_fp32(0, "speed", k.speed);
    a.w_flags8(0, "startup_animation_flags", k.anim_flags);
    a.w_u8(0, "force_looped", k.looped);
    a.w_sound(0, "sound", nullptr, usound::sound());
    a.w_u8(0, "sound_volume", k.volume);
    a.w_u8(0, "sound_filter", k.filter);
    a.w_flags8(0, "particle_flags", k.particle_flags);
    a.w_stringz(0, "particles", k.particles.c_str());
    interest_info::defaults().save_dynamic(a);
    a.w_u32(0, "labels", k.label_count == 0xFFFFFFFF ? uint32_t(k.labels.size()) : k.label_count);
    for (const std::string& l : k.labels) a.w_str(0, "labels", str_shared(l.c_str()));
  });
}

bytes spawn_of(const uobject_effect& e) {
  return write_with([&](u_archive&, const u_archive_ptr& ptr) { e.save_dynamic(ptr); });
}

// A game that only runs its frame queue when asked.
class queue_game final : public null_game {};

class effect_test : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_render_ = g_render;
    g_render = &render_;
    saved_level_ = g_level;
    g_level = nullptr;
    saved_game_ = g_game;
    g_game = &game_;
    saved_entities_ = g_entities;
    registry_ = std::make_unique<entities_server>();
    g_entities = registry_.get();
    saved_time_ = engine.timing.game_time_ms;
    engine.timing.game_time_ms = 10000;
  }
  void TearDown() override {
    // Spawning asks the scheduler for runs of the entities: drop them, so that no other test meets these entities.
    for (effect_ref& e : effects_) e->unload_dynamic();
    test_fakes::forget_in_scheduler(effects_);
    effects_.clear();
    g_entities = saved_entities_;
    registry_.reset();
    g_game = saved_game_;
    g_level = saved_level_;
    g_render = saved_render_;
    engine.timing.game_time_ms = saved_time_;
  }
  effect_ref make() {
    effect_ref e = make_effect();
    effects_.push_back(e);
    return e;
  }
  effect_ref spawn(const effect_keys& k, bool* ok = nullptr) {
    effect_ref e = make();
    const bool read = e->load_dynamic(reader(spawn_image(k)), 53);
    if (ok) *ok = read;
    return e;
  }
  std::vector<uint32_t> due_of(uobject_effect* e, void (uobject_effect::*method)(), bool transient) {
    u_vector<uint32_t> out;
    engine.timing.timers.gettime(transient ? serializable_callback::transient(e, method)
                                           : serializable_callback::entity(e, method),
                                 out);
    return std::vector<uint32_t>(out.begin(), out.end());
  }
  std::vector<uint32_t> life_due(uobject_effect* e) { return due_of(e, &uobject_effect::on_life_time, true); }
  void run_timers_until(uint32_t now) {
    engine.timing.game_time_ms = now;
    engine.timing.timers.execute(now + 1);
  }

  null_renderer render_;
  queue_game game_;
  std::unique_ptr<entities_server> registry_;
  std::vector<effect_ref> effects_;
  riduraz::server* saved_render_ = nullptr;
  igame_level* saved_level_ = nullptr;
  igame* saved_game_ = nullptr;
  entities_core* saved_entities_ = nullptr;
  uint32_t saved_time_ = 0;
};

// ---- spawn image ----

struct speed_case {
  const char* name;
  float speed;
  uint32_t stored;  // the 20-bit value
  float saved;
};

class effect_speed : public effect_test, public ::testing::WithParamInterface<speed_case> {};

TEST_P(effect_speed, is_clamped_quantised_and_written_back) {
  const speed_case& c = GetParam();
  effect_keys k;
  k.speed = c.speed;
  bool ok = false;
  effect_ref e = spawn(k, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ((e->startup.words[0] >> 7) & 0xFFFFFu, c.stored);
  EXPECT_EQ(e->startup.words[0] & ~(0xFFFFFu << 7), 0u);
  effect_ref copy = make();
  ASSERT_TRUE(copy->load_dynamic(reader(spawn_of(*e)), 53));
  EXPECT_EQ(copy->startup.words[0], e->startup.words[0]);
  EXPECT_FLOAT_EQ(static_cast<float>(((e->startup.words[0] >> 7) & 0xFFFFFu) * 500.0 / 1048575.0), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Table, effect_speed,
                         ::testing::Values(speed_case{"zero_keeps_the_motions_speed", 0.f, 0, 0.f},
                                           speed_case{"six_hundred_stores_five_hundred", 600.f, 1048575, 500.f},
                                           speed_case{"negative_stores_zero", -3.f, 0, 0.f},
                                           speed_case{"two_hundred_fifty", 250.f, 524288, 250.00024f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(effect_test, a_volume_byte_of_255_gives_2_and_a_volume_of_3_is_written_as_255) {
  effect_keys k;
  k.volume = 255;
  effect_ref e = spawn(k);
  EXPECT_FLOAT_EQ(e->default_volume, 2.f);

  e->default_volume = 3.f;
  effect_ref copy = make();
  ASSERT_TRUE(copy->load_dynamic(reader(spawn_of(*e)), 53));
  EXPECT_FLOAT_EQ(copy->default_volume, 2.f);  // only byte 255 reads as 2.0

  k.volume = 51;
  effect_ref fifth = spawn(k);
  EXPECT_FLOAT_EQ(fifth->default_volume, 0.4f);
}

TEST_F(effect_test, the_startup_record_packs_frame_loop_and_flags) {
  effect_keys k;
  k.motion = "open";
  k.start_frame = 12;
  k.anim_flags = 3;  // absolute speed, freeze
  k.looped = 6;      // only the low two bits count
  effect_ref e = spawn(k);
  EXPECT_STREQ(e->startup.motion.c_str(), "open");
  EXPECT_EQ(e->startup.words[1], 12u | (2u << 16) | (1u << 18) | (1u << 21));

  effect_ref copy = make();
  ASSERT_TRUE(copy->load_dynamic(reader(spawn_of(*e)), 53));
  EXPECT_EQ(copy->startup.words[1], e->startup.words[1]);
}

TEST_F(effect_test, the_startup_animation_is_due_one_millisecond_after_the_load) {
  effect_ref e = spawn(effect_keys{});
  EXPECT_EQ(due_of(e.get(), &uobject_effect::play_startup_animation, false), std::vector<uint32_t>{10001});
}

TEST_F(effect_test, an_empty_bone_part_is_stored_empty_and_played_on_default) {
  effect_keys k;
  k.motion = "open";
  effect_ref e = spawn(k);
  EXPECT_EQ(e->startup.bone_part.size(), 0u);
  // Without a model nothing plays and nothing changes but the part.
  e->play_startup_animation();
  EXPECT_EQ(e->startup.bone_part.size(), 0u);
}

struct particles_case {
  const char* name;
  uint8_t flags;
  const char* particles;
  size_t queued;
  uint64_t props;  // bits 43-45
  bool saved_active;
};

class effect_particles_flags : public effect_test, public ::testing::WithParamInterface<particles_case> {};

// Where "particle_flags" sits in a spawn image without motion, part or sound names.
size_t particle_flags_offset() {
  effect_keys on;
  on.particle_flags = 1;
  const bytes with = spawn_image(on);
  const bytes without = spawn_image(effect_keys{});
  for (size_t i = 0; i < with.size(); ++i)
    if (with[i] != without[i]) return i;
  return 0;
}

TEST_P(effect_particles_flags, queue_the_startup_particles_and_save_active) {
  const particles_case& c = GetParam();
  effect_keys k;
  k.particle_flags = c.flags;
  k.particles = c.particles;
  effect_ref e = spawn(k);
  EXPECT_EQ(game_.frame_callbacks.pending_size(), c.queued);
  EXPECT_EQ(e->props.load() & (uint64_t{7} << 43), c.props);
  const bytes saved = spawn_of(*e);
  const size_t at = particle_flags_offset();
  ASSERT_GT(at, 0u);
  ASSERT_LT(at, saved.size());
  EXPECT_EQ((saved[at] & 1) != 0, c.saved_active);
  EXPECT_EQ(saved[at] & 0x0E, c.flags & 0x0E);
  game_.frame_callbacks.remove_all(e.get());
}

INSTANTIATE_TEST_SUITE_P(
    Table, effect_particles_flags,
    ::testing::Values(particles_case{"active_without_a_name_queues_nothing", 0x01, "", 0, 0, true},
                      particles_case{"active_with_a_name_queues_once", 0x01, "fire_small", 1, 0, false},
                      particles_case{"inactive_with_a_name_queues_nothing", 0x00, "fire_small", 0, 0, false},
                      particles_case{"flags_reach_props", 0x0E, "", 0, uint64_t{7} << 43, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(effect_test, labels_are_a_count_then_the_strings) {
  effect_keys k;
  k.labels = {"alpha", "beta"};
  bool ok = false;
  effect_ref e = spawn(k, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(e->labels.size(), 2u);
  EXPECT_TRUE(e->check_label(str_shared("beta")));
  EXPECT_FALSE(e->check_label(str_shared("gamma")));
  e->add_label(str_shared("gamma"));
  EXPECT_TRUE(e->check_label(str_shared("gamma")));

  effect_ref copy = make();
  ASSERT_TRUE(copy->load_dynamic(reader(spawn_of(*e)), 53));
  ASSERT_EQ(copy->labels.size(), 3u);
  EXPECT_STREQ(copy->labels[2].c_str(), "gamma");
}

TEST_F(effect_test, a_labels_count_above_the_stream_is_rejected) {
  effect_keys k;
  k.labels = {"alpha"};
  k.label_count = 1000;
  bool ok = true;
  effect_ref e = spawn(k, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(e->labels.size(), 0u);
}

TEST_F(effect_test, every_cut_of_a_spawn_image_fails_cleanly) {
  effect_keys k;
  k.motion = "open";
  k.particles = "fire";
  k.labels = {"alpha"};
  const bytes image = spawn_image(k);
  for (size_t cut = 0; cut < image.size(); ++cut) {
    effect_ref e = make();
    const bytes part(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(e->load_dynamic(reader(part), 53)) << "cut at " << cut;
  }
}

TEST_F(effect_test, shown_follows_the_model) {
  effect_ref e = spawn(effect_keys{});
  EXPECT_FALSE(e->props_test(uobject::props_shown));
}

TEST_F(effect_test, the_class_is_made_through_the_factory) {
  obj_factory_table table;
  const uint32_t id = u_identifier("EFFECT");
  ASSERT_TRUE(obj_factory_insert(table, id, new object_manager<uobject_effect, 1, 0u>(0, id)));
  obj_manager_base* manager = obj_factory_find(table, id);
  ASSERT_NE(manager, nullptr);
  gtl::intrusive_ptr<uobject> made(static_cast<uobject*>(manager->create(nullptr)));
  ASSERT_TRUE(made);
  EXPECT_NE(made->dcast_uobject_effect(), nullptr);
  EXPECT_EQ(made->sparams->class_id, id);
  made = nullptr;
  for (size_t i = 0; i < table.size(); ++i) delete table[i].manager;
}

// ---- life time ----

struct life_step {
  int32_t life_time;
  uint32_t now;
};

struct life_case {
  const char* name;
  std::vector<life_step> steps;
  std::vector<uint32_t> armed;  // due times of the life callbacks afterwards
  uint32_t due;
};

class effect_life : public effect_test, public ::testing::WithParamInterface<life_case> {};

TEST_P(effect_life, arms_the_callback) {
  const life_case& c = GetParam();
  effect_ref e = make();
  for (const life_step& s : c.steps) {
    engine.timing.game_time_ms = s.now;
    e->life_time = s.life_time;
    e->on_life_time_changed();
  }
  EXPECT_EQ(life_due(e.get()), c.armed);
  EXPECT_EQ(e->life_due, c.due);
  engine.timing.timers.remove(serializable_callback::transient(e.get(), &uobject_effect::on_life_time));
}

INSTANTIATE_TEST_SUITE_P(
    Table, effect_life,
    ::testing::Values(life_case{"first_life", {{500, 10000}}, {10500}, 10500},
                      life_case{"shortening_rearms_earlier", {{5000, 10000}, {1000, 10000}}, {11000}, 11000},
                      life_case{"lengthening_only_moves_the_due", {{1000, 10000}, {5000, 10000}}, {11000}, 15000},
                      life_case{"zero_arms_nothing", {{0, 10000}}, {}, 0xFFFFFFFF},
                      life_case{"negative_cancels", {{1000, 10000}, {-1, 10000}}, {}, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(effect_test, a_lengthened_life_re_arms_itself_and_then_destroys) {
  effect_ref e = make();
  registry_->e_register(e, 700);
  e->life_time = 1000;
  e->on_life_time_changed();
  e->life_time = 3000;
  e->on_life_time_changed();
  run_timers_until(11000);  // the first callback finds the life still running
  EXPECT_FALSE(e->props_test(uobject::props_destroying));
  EXPECT_EQ(life_due(e.get()), std::vector<uint32_t>{13000});
  run_timers_until(13000);
  EXPECT_TRUE(e->props_test(uobject::props_destroying));
  EXPECT_EQ(e->life_due, 0xFFFFFFFFu);
}

TEST_F(effect_test, a_life_of_zero_never_destroys) {
  effect_ref e = make();
  registry_->e_register(e, 701);
  e->life_time = 0;
  e->on_life_time_changed();
  run_timers_until(100000);
  EXPECT_FALSE(e->props_test(uobject::props_destroying));
}

TEST_F(effect_test, a_soft_destroy_waits_2000_ms_after_the_last_visibility) {
  effect_ref e = make();
  registry_->e_register(e, 702);
  registry_->e_destroy_soft(gtl::weak_ptr<uobject>(e.get()));
  EXPECT_EQ(e->life_time, 2000);
  EXPECT_EQ(e->life_soft, 0);
  ASSERT_TRUE(e->render_callback);
  // Seen at 11500 and 13000: the life ends 2000 ms after the last sighting.
  run_timers_until(11500);
  e->render_callback();
  run_timers_until(13000);
  e->render_callback();
  run_timers_until(14999);
  EXPECT_FALSE(e->props_test(uobject::props_destroying));
  run_timers_until(15000);
  EXPECT_TRUE(e->props_test(uobject::props_destroying));
}

TEST_F(effect_test, a_soft_life_end_hands_over_to_the_soft_destroy) {
  effect_ref e = make();
  registry_->e_register(e, 703);
  e->life_time = 100;
  e->life_soft = 1;
  e->on_life_time_changed();
  run_timers_until(10100);
  EXPECT_FALSE(e->props_test(uobject::props_destroying));
  EXPECT_EQ(life_due(e.get()), std::vector<uint32_t>{12100});
  run_timers_until(12100);
  EXPECT_TRUE(e->props_test(uobject::props_destroying));
}

TEST_F(effect_test, life_callbacks_are_not_saved_and_a_load_re_arms_from_life_time) {
  effect_ref e = make();
  e->life_time = 4000;
  e->life_soft = 1;
  e->on_life_time_changed();
  EXPECT_FALSE(serializable_callback::need_serialize(
      serializable_callback::transient(e.get(), &uobject_effect::on_life_time)));
  const bytes state = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_active(ptr); });

  engine.timing.game_time_ms = 50000;
  effect_ref copy = make();
  ASSERT_TRUE(copy->load_active(reader(state), 53));
  EXPECT_EQ(copy->life_time, 4000);
  EXPECT_EQ(copy->life_soft, 1);
  EXPECT_EQ(life_due(copy.get()), std::vector<uint32_t>{54000});
}

TEST_F(effect_test, a_save_state_reads_back_whole_and_fails_when_cut_short) {
  effect_ref e = make();
  bytes state = write_with([&](u_archive&, const u_archive_ptr& ptr) { e->save_active(ptr); });
  // Everything the save-state writer wrote reads back; the same state cut short fails.
  effect_ref copy = make();
  EXPECT_TRUE(copy->load_active(reader(state), 53));
  state.pop_back();
  effect_ref cut = make();
  EXPECT_FALSE(cut->load_active(reader(state), 53));
}

// ---- use flags, dynamic, listeners, shared scripts ----

class counting_effect : public uobject_effect {
 public:
  int updates = 0;
  void update_use_flags() override {
    ++updates;
    uobject_effect::update_use_flags();
  }
};

TEST_F(effect_test, use_flags_update_only_for_a_newer_stamp_or_minus_one) {
  gtl::intrusive_ptr<counting_effect> e(new uobject_t<counting_effect, 1, 0u>());
  e->try_update_use_flags(7);
  EXPECT_EQ(e->updates, 1);
  EXPECT_EQ(e->use_stamp, 7);
  e->try_update_use_flags(5);
  EXPECT_EQ(e->updates, 1);
  e->try_update_use_flags(7);
  EXPECT_EQ(e->updates, 1);
  e->try_update_use_flags(8);
  EXPECT_EQ(e->updates, 2);
  e->try_update_use_flags(-1);
  e->try_update_use_flags(-1);
  EXPECT_EQ(e->updates, 4);
}

TEST_F(effect_test, the_use_render_bits_follow_0x10_and_0x20) {
  effect_ref e = make();
  e->render_flags = 0x10 | 0x08;
  e->update_use_flags();
  EXPECT_EQ(e->render_flags & 0x3C, 0x14);
  e->render_flags = 0x10 | 0x20 | 0x04;
  e->update_use_flags();
  EXPECT_EQ(e->render_flags & 0x3C, 0x30);
}

TEST_F(effect_test, is_dynamic_without_an_id_else_the_parents_answer) {
  effect_ref e = make();
  e->set_id(0xFFFF);
  EXPECT_TRUE(e->is_dynamic());
  registry_->e_register(e, 710);
  EXPECT_FALSE(e->is_dynamic());  // no parent
  effect_ref parent = make();
  parent->set_id(0xFFFF);  // no id: dynamic
  e->parent_ref = gtl::weak_ptr<uobject>(parent.get());
  EXPECT_TRUE(e->is_dynamic());
  registry_->e_register(parent, 711);
  EXPECT_FALSE(e->is_dynamic());
  e->parent_ref = nullptr;
}

class recording_listener final : public effect_event_listener, public effect_attach_listener {
 public:
  recording_listener(std::vector<std::string>& log, const char* tag, uobject_effect* owner = nullptr)
      : log_(log), tag_(tag), owner_(owner) {}
  void on_event(const uskeleton::time_tag& tag, float a, float b) override {
    log_.push_back(std::string(tag_) + " event " + std::to_string(tag.value) + " " + std::to_string(int(a + b)));
    if (owner_) owner_->unlink_listener(this);  // unlinks itself while called
  }
  void first(uobject*) override { log_.push_back(std::string(tag_) + " first"); }
  void second(uobject*) override { log_.push_back(std::string(tag_) + " second"); }

 private:
  std::vector<std::string>& log_;
  const char* tag_;
  uobject_effect* owner_;
};

TEST_F(effect_test, event_listeners_run_from_a_copy_and_may_unlink_themselves) {
  effect_ref e = make();
  std::vector<std::string> log;
  recording_listener a(log, "a", e.get());
  recording_listener b(log, "b");
  e->link_listener(&a);
  e->link_listener(&b);
  uskeleton::time_tag tag;
  tag.value = 9;
  e->on_event(tag, 1.f, 2.f);
  EXPECT_EQ(log, (std::vector<std::string>{"a event 9 3", "b event 9 3"}));
  ASSERT_EQ(e->event_listeners.size(), 1u);
  EXPECT_EQ(e->owner_thread.owner(), 0u);  // the lock is released
  e->on_event(tag, 0.f, 0.f);
  EXPECT_EQ(log.back(), "b event 9 0");
}

TEST_F(effect_test, attach_and_child_listeners_hear_in_hook_order) {
  effect_ref e = make();
  effect_ref parent = make();
  std::vector<std::string> log;
  recording_listener attach(log, "attach");
  recording_listener child(log, "child");
  e->link_attach_listener(&attach, false);
  e->link_attach_listener(&child, true);
  const gtl::weak_ptr<uobject> p(parent.get());
  const uobject::parent_context ctx = 0;
  e->on_after_attach(p, ctx);
  e->on_before_detach(p, ctx);
  e->on_after_child(p, ctx);
  e->on_before_independent(p, ctx);
  EXPECT_EQ(log, (std::vector<std::string>{"attach first", "attach second", "child first", "child second"}));
  log.clear();
  e->on_after_attach(gtl::weak_ptr<uobject>(), ctx);  // no live parent: no notification
  EXPECT_TRUE(log.empty());
  e->unlink_attach_listener(&attach);
  e->unlink_attach_listener(&child);
  EXPECT_TRUE(e->attach_listeners.empty());
  EXPECT_TRUE(e->child_listeners.empty());
}

TEST_F(effect_test, detaching_an_unknown_shared_script_changes_nothing) {
  effect_ref e = make();
  e->detach_common_vs(str_shared("missing"), str_shared(), nullptr);
  EXPECT_EQ(e->common_vs, nullptr);
  e->common_vs = new common_vss();
  named_vs entry;
  entry.name = str_shared("door_logic");
  ASSERT_TRUE(e->common_vs->common.push_back(entry));
  e->detach_common_vs(str_shared("missing"), str_shared(), nullptr);
  EXPECT_EQ(e->common_vs->common.size(), 1u);
  EXPECT_EQ(e->common_vs->removed.size(), 0u);
  // Attaching a name that is there keeps the first entry.
  e->attach_common_vs(str_shared("door_logic"), str_shared("other.vs"), nullptr, 0);
  ASSERT_EQ(e->common_vs->common.size(), 1u);
  EXPECT_EQ(e->common_vs->common[0].reference.size(), 0u);
  e->detach_common_vs(str_shared("door_logic"), str_shared(), nullptr);
  EXPECT_EQ(e->common_vs->common.size(), 0u);
  EXPECT_EQ(e->common_vs->removed.size(), 1u);
}

TEST_F(effect_test, the_six_call_targets_are_registered) {
  for (const char* name : {"uobject_effect:check_vs_sounds", "uobject_effect:play_startup_animation",
                           "uobject_effect:play_startup_particles", "uobject_effect:play_startup_particles_editor",
                           "uobject_effect:on_life_time", "uobject_effect:particles_stop_serial"})
    EXPECT_NE(serializable_calltarget_registry_instance().find(u_identifier(name)), nullptr) << name;
}

}  // namespace

namespace {

// ---- interest record ----

struct interest_case {
  const char* name;
  uint16_t min_importance, max_importance;
  float speed, distance;
  uint16_t stored_min, stored_max;
  uint8_t stored_speed;
  uint16_t stored_distance;
  float saved_speed, saved_distance;
};

class effect_interest : public ::testing::TestWithParam<interest_case> {};

TEST_P(effect_interest, is_quantised_and_written_back) {
  const interest_case& c = GetParam();
  const bytes image = write_with([&](u_archive& a, const u_archive_ptr&) {
    a.w_u16(0, "min_importance", c.min_importance);
    a.w_u16(0, "max_importance", c.max_importance);
    a.w_u8(0, "interest_type", 7);
    a.w_u16(0, "duration", 30);
    a.w_fp32(0, "speed", c.speed);
    a.w_fp32(0, "distance", c.distance);
    a.w_fp32(0, "max_angle_x", 10.f);
    a.w_fp32(0, "max_angle_y", 0.f);
    a.w_fp32(0, "angle_coef", 0.5f);
  });
  interest_info info = interest_info::defaults();
  u_archive_ptr r = reader(image);
  info.load_dynamic(*r, 53);
  ASSERT_FALSE(r->error());
  EXPECT_EQ(info.min_importance, c.stored_min);
  EXPECT_EQ(info.max_importance, c.stored_max);
  EXPECT_GE(info.importance, c.stored_min);
  EXPECT_LT(info.importance, c.stored_max);
  EXPECT_EQ(info.speed, c.stored_speed);
  EXPECT_EQ(info.distance, c.stored_distance);
  EXPECT_EQ(info.max_angle_x, 255);
  EXPECT_EQ(info.max_angle_y, 0);
  EXPECT_EQ(info.angle_coef, 128);

  const bytes saved = write_with([&](u_archive& a, const u_archive_ptr&) { info.save_dynamic(a); });
  u_archive_ptr back = reader(saved);
  uint16_t u16 = 0;
  uint8_t u8 = 0;
  float speed = 0.f, distance = 0.f;
  back->r_u16(0, "min_importance", u16);
  back->r_u16(0, "max_importance", u16);
  back->r_u8(0, "interest_type", u8);
  back->r_u16(0, "duration", u16);
  back->r_fp32(0, "speed", speed);
  back->r_fp32(0, "distance", distance);
  EXPECT_FLOAT_EQ(speed, c.saved_speed);
  EXPECT_NEAR(distance, c.saved_distance, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(
    Table, effect_interest,
    ::testing::Values(interest_case{"zero_bounds_load_as_1_and_2", 0, 0, 5.f, 100.f, 1, 2, 255, 65532, 1.f, 19.99908f},
                      interest_case{"speed_0_distance_0", 3, 9, 0.f, 0.f, 3, 9, 0, 3, 0.001f, 0.0019155f},
                      interest_case{"speed_half_distance_10", 5, 2, 0.5f, 10.f, 5, 6, 127, 32766, 0.49854118f,
                                    10.000042f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a listener may not take another entity's lock ----

class locking_listener final : public effect_event_listener {
 public:
  explicit locking_listener(uobject* other) : other_(other) {}
  void on_event(const uskeleton::time_tag&, float, float) override {
    threading::owner_lock_guard guard(other_->owner_thread);
  }

 private:
  uobject* other_;
};

TEST_F(effect_test, a_listener_taking_another_entitys_lock_stops_debug_builds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  effect_ref e = make();
  effect_ref other = make();
  locking_listener listener(other.get());
  e->link_listener(&listener);
  EXPECT_DEBUG_DEATH(e->on_event(uskeleton::time_tag{}, 0.f, 0.f), "owner_lock_forbid_depth");
  e->unlink_listener(&listener);
}

// ---- startup animation ----

// An effect whose `play_motion` hands out a record the test owns and remembers the request.
class motion_effect : public uobject_effect {
 public:
  uskeleton::blend* play_motion(const play_motion_data& data, const play_motion_params& params) override {
    ++plays;
    part = data.bone_part.c_str() ? data.bone_part.c_str() : "";
    mi_flags = params.mi.flags;
    record.rate = 2.f;
    return answer ? &record : nullptr;
  }
  uskeleton::blend record;
  bool answer = true;
  int plays = 0;
  std::string part;
  uint16_t mi_flags = 0;
};

struct startup_case {
  const char* name;
  float speed;
  uint8_t anim_flags;
  uint16_t frame;
  uint8_t skeleton_mode;
  float rate;
  float time;
  int resets;
  uint8_t mode_after;
};

class effect_startup : public effect_test, public ::testing::WithParamInterface<startup_case> {};

TEST_P(effect_startup, sets_the_rate_or_freezes_the_pose) {
  const startup_case& c = GetParam();
  gtl::intrusive_ptr<motion_effect> e(new uobject_t<motion_effect, 1, 0u>());
  effects_.push_back(effect_ref(e.get()));
  test_fakes::skeleton skeleton;
  skeleton.mode = c.skeleton_mode;
  auto* model = new test_fakes::model();
  model->skel = &skeleton;
  e->model = riduraz::model_ptr(model);
  effect_keys k;
  k.motion = "open";
  k.speed = c.speed;
  k.anim_flags = c.anim_flags;
  k.start_frame = c.frame;
  const bytes image = spawn_image(k);
  // The base keys load no model: keep the test's model across the load.
  riduraz::model_ptr kept = e->model;
  ASSERT_TRUE(e->load_dynamic(reader(image), 53));
  e->model = kept;
  e->play_startup_animation();
  EXPECT_EQ(e->plays, 1);
  EXPECT_EQ(e->part, "default");
  EXPECT_EQ(e->mi_flags, 0x40);
  EXPECT_FLOAT_EQ(e->record.rate, c.rate);
  EXPECT_FLOAT_EQ(e->record.current_time, c.time);
  EXPECT_EQ(skeleton.resets, c.resets);
  EXPECT_EQ(skeleton.mode, c.mode_after);
  e->model = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Table, effect_startup,
    ::testing::Values(startup_case{"speed_0_keeps_the_motions_rate", 0.f, 0, 0, 0, 2.f, 0.f, 0, 0},
                      startup_case{"relative_speed_multiplies", 500.f, 0, 0, 0, 1000.f, 0.f, 0, 0},
                      startup_case{"absolute_speed_replaces", 500.f, 1, 0, 0, 500.f, 0.f, 0, 0},
                      startup_case{"freeze_sets_rate_0_and_the_frame_time", 3.f, 2, 45, 0, 0.f, 1.5f, 0, 0},
                      startup_case{"freeze_resets_an_idle_skeleton", 0.f, 2, 15, 0x0A, 0.f, 0.5f, 1, 0x08}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(effect_test, a_startup_animation_without_a_motion_or_skeleton_does_nothing) {
  gtl::intrusive_ptr<motion_effect> e(new uobject_t<motion_effect, 1, 0u>());
  e->startup.motion = str_shared("open");
  e->play_startup_animation();  // no model
  auto* model = new test_fakes::model();
  e->model = riduraz::model_ptr(model);
  e->play_startup_animation();  // no skeleton
  test_fakes::skeleton skeleton;
  model->skel = &skeleton;
  e->startup.motion = str_shared();
  e->play_startup_animation();  // no motion
  EXPECT_EQ(e->plays, 0);
  e->model = nullptr;
}

}  // namespace
