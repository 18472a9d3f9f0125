#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/attp_io.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "null_doubles.h"
#include "support/entity_fakes.h"
#include "support/log_capture.h"
#include "support/scheduler_forget.h"
#include "support/xform_fixtures.h"
#include "support/u_archive_bytes.h"
#include "uCore/archive_fixture.h"
#include "uCore/core/half_float.h"

namespace {

using test_fakes::reader;

using archive_test::bytes;
using test_fakes::entity_ref;
using test_fakes::make_entity;

// A renderer that makes test models and records the name and scaling option it was asked for.
class model_render final : public null_renderer {
 public:
  riduraz::model_ptr model_create(const str_shared& name, vfs::ireader*, uint32_t flags, const char*) override {
    last_name = name.c_str() ? name.c_str() : "";
    last_flags = flags;
    ++creates;
    return riduraz::model_ptr(new test_fakes::model());
  }
  std::string last_name;
  uint32_t last_flags = 0;
  int creates = 0;
};

bytes write_spawn(const uobject& e) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    e.save_dynamic(a);
  }
  return bytes(storage->data(), storage->data() + storage->size());
}

void write_active(const uobject& e, vfs::istorage_ptr& storage) {
  storage = vfs::istorage::create();
  u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
  e.save_active(a);
}


_matrix<float> rows(float sx, float sy, float sz, _vec3<float> at) {
  _matrix<float> m = m4f_identity;
  m.row[0] = {sx, 0.f, 0.f, 0.f};
  m.row[1] = {0.f, sy, 0.f, 0.f};
  m.row[2] = {0.f, 0.f, sz, 0.f};
  m.row[3] = {at.x, at.y, at.z, 1.f};
  return m;
}

// The values of a spawn image, as a debug-named stream spells them out (the engine's writers never write names).
struct spawn_values {
  std::string name = "crate_07";
  uint8_t oflags = 0x7D;
  uint8_t sflags = 0x25;
  float cull = 150.f;
  float pose[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {4, 5, 6}};
  std::string visual;
  uint16_t dao = 250;
  _vec4<float> aux{0.5f, 0.25f, 2.f, 0.f};
  uint8_t qsave_chunk = 15;
};

bytes debug_image(const spawn_values& v, const char* dao_key = "dao_val") {
  archive_test::debug_writer w(false);
  w.pair("name", "stringz");
  w.body().text(v.name);
  w.value("oflags", "bool8", v.oflags);
  w.value("sflags", "bool8", v.sflags);
  w.value("cull_distance", "fp32", v.cull);
  w.wrapped("", "pose", "matrix", v.pose);
  w.pair("visual", "stringz");
  w.body().text(v.visual);
  w.value(dao_key, "u16", v.dao);
  w.wrapped("render_aux_val", "color", "vec4f", v.aux);
  w.pair("vss_ver_6", "array");
  w.pair("vss_ver_6", "section");
  w.value("count", "u32", uint32_t{0});
  w.value("vs_active", "bool", uint8_t{1});
  w.value("spatial_sector", "u16", uint16_t{0xFFFF});
  w.value("qsave_chunk", "u8", v.qsave_chunk);
  return w.finish();
}

class entity_persist : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_render_ = g_render;
    g_render = &render_;
    saved_level_ = g_level;
    g_level = nullptr;
  }
  void TearDown() override {
    for (entity_ref& e : entities_) e->unload_dynamic();
    test_fakes::forget_in_scheduler(entities_);
    entities_.clear();
    g_render = saved_render_;
    g_level = saved_level_;
  }
  entity_ref make() {
    entity_ref e = make_entity();
    entities_.push_back(e);
    return e;
  }
  // An entity with every field the spawn image carries set to something other than its default.
  entity_ref make_source() {
    entity_ref e = make();
    e->name(str_shared("crate_07"), 0);
    e->render_flags = 0x40 | 0x01;
    e->spatial_flags().fetch_or(uobject::sf_no_impostor | 0x02, std::memory_order_relaxed);
    e->props_set(uobject::props_no_impostor | uobject::props_net_sync | uobject::props_never_sleeps |
                     uobject::props_fp64_xform | uobject::props_qsave_chunk_mask,
                 true);
    e->view_distance = 150.f;
    e->force_transform(rows(1.f, 1.f, 1.f, {4.f, 5.f, 6.f}), 1);
    e->distance_fade = float_to_half(2.5f);
    e->aux_value = make_half4(0.5f, 0.25f, 2.f, 2.5f);
    return e;
  }

  model_render render_;
  riduraz::server* saved_render_ = nullptr;
  igame_level* saved_level_ = nullptr;
  std::vector<entity_ref> entities_;
};

void expect_same_spawn_fields(const uobject& a, const uobject& b) {
  EXPECT_STREQ(a.name().c_str(), b.name().c_str());
  EXPECT_EQ(a.spawn_oflags(), b.spawn_oflags());
  EXPECT_EQ(a.spawn_sflags(), b.spawn_sflags());
  EXPECT_EQ(a.view_distance, b.view_distance);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a.transform.row[i].x, b.transform.row[i].x);
    EXPECT_EQ(a.transform.row[i].y, b.transform.row[i].y);
    EXPECT_EQ(a.transform.row[i].z, b.transform.row[i].z);
  }
  EXPECT_EQ(a.distance_fade, b.distance_fade);
  EXPECT_EQ(a.aux_value.x, b.aux_value.x);
  EXPECT_EQ(a.aux_value.y, b.aux_value.y);
  EXPECT_EQ(a.aux_value.z, b.aux_value.z);
  EXPECT_EQ(a.aux_value.w, b.aux_value.w);
  EXPECT_EQ(a.save_chunk(), b.save_chunk());
  EXPECT_EQ(a.model.get() == nullptr, b.model.get() == nullptr);
}

TEST_F(entity_persist, a_bare_spawn_image_reads_back_equal_field_by_field) {
  entity_ref source = make_source();
  const bytes image = write_spawn(*source);
  entity_ref copy = make();
  ASSERT_TRUE(copy->load_dynamic(reader(image), 1));
  expect_same_spawn_fields(*source, *copy);
  EXPECT_EQ(write_spawn(*copy), image) << "writing the copy gives the same bytes";
}

TEST_F(entity_persist, a_debug_named_spawn_image_reads_the_same_as_the_bare_one) {
  const spawn_values v;
  entity_ref from_debug = make();
  ASSERT_TRUE(from_debug->load_dynamic(reader(debug_image(v)), 1));
  entity_ref source = make_source();
  entity_ref from_bare = make();
  ASSERT_TRUE(from_bare->load_dynamic(reader(write_spawn(*source)), 1));
  expect_same_spawn_fields(*from_bare, *from_debug);
}

TEST_F(entity_persist, a_wrong_key_in_a_debug_named_image_fails_the_load_with_the_key) {
  log_capture log;
  entity_ref e = make();
  EXPECT_FALSE(e->load_dynamic(reader(debug_image(spawn_values(), "dao_value")), 1));
  EXPECT_FALSE(log.matching("\"dao_val\"").empty());
  EXPECT_EQ(e->aux_value.x, 0) << "nothing behind the failing value was applied";
}

// The edge cases of the spawn image, each a change to the default values.
struct spawn_case {
  const char* label;
  void (*change)(spawn_values&, uobject&);
  void (*check)(const uobject&, const model_render&);
};

void PrintTo(const spawn_case& c, std::ostream* out) { *out << c.label; }

const spawn_case spawn_cases[] = {
    {"existing_name_is_kept", [](spawn_values& v, uobject& e) { e.name(str_shared("already"), 0), v.name = "other"; },
     [](const uobject& e, const model_render&) { EXPECT_STREQ(e.name().c_str(), "already"); }},
    {"oflags_bit3_clear_sets_spatial_0x20", [](spawn_values& v, uobject&) { v.oflags = 0x00; },
     [](const uobject& e, const model_render&) { EXPECT_TRUE(e.spatial_flags().load() & 0x20); }},
    {"oflags_bit3_set_clears_spatial_0x20",
     [](spawn_values& v, uobject& e) { v.oflags = 0x08, e.spatial_flags().fetch_or(0x20); },
     [](const uobject& e, const model_render&) { EXPECT_FALSE(e.spatial_flags().load() & 0x20); }},
    {"oflags_bit5_survives_sflags", [](spawn_values& v, uobject&) { v.oflags = 0x20; },
     [](const uobject& e, const model_render&) { EXPECT_TRUE(e.props_test(uobject::props_no_impostor)); }},
    {"near_unit_rows_give_scale_one_and_stay",
     [](spawn_values& v, uobject&) { v.pose[0][0] = 1.005f, v.pose[1][1] = 0.995f; },
     [](const uobject& e, const model_render&) {
       EXPECT_EQ(e.scale.x, 1.f);
       EXPECT_EQ(e.transform.row[0].x, 1.005f);
       EXPECT_EQ(e.transform.row[1].y, 0.995f);
     }},
    {"rows_of_length_two_give_scale_two", [](spawn_values& v, uobject&) { v.pose[0][0] = v.pose[1][1] = v.pose[2][2] = 2; },
     [](const uobject& e, const model_render&) {
       EXPECT_EQ(e.scale.x, 2.f);
       EXPECT_EQ(e.scale.z, 2.f);
       EXPECT_EQ(e.transform.row[1].y, 2.f);
     }},
    {"non_finite_rows_become_the_identity", [](spawn_values& v, uobject&) { v.pose[0][0] = NAN, v.pose[3][0] = 9; },
     [](const uobject& e, const model_render&) {
       EXPECT_EQ(e.transform.row[0].x, 1.f);
       EXPECT_EQ(e.transform.row[3].x, 0.f);
     }},
    {"qsave_chunk_15_gives_no_chunk", [](spawn_values& v, uobject&) { v.qsave_chunk = 15; },
     [](const uobject& e, const model_render&) { EXPECT_EQ(e.save_chunk(), -1); }},
    {"qsave_chunk_3_is_not_applied", [](spawn_values& v, uobject&) { v.qsave_chunk = 3; },
     [](const uobject& e, const model_render&) { EXPECT_EQ(e.save_chunk(), 0); }},
    {"dao_val_is_hundredths", [](spawn_values& v, uobject&) { v.dao = 250; },
     [](const uobject& e, const model_render&) {
       EXPECT_EQ(half_to_float(e.distance_fade), 2.5f);
       EXPECT_EQ(half_to_float(e.aux_value.w), 2.5f);
     }},
    {"dao_val_with_render_flag_4_is_fiftieths",
     [](spawn_values& v, uobject& e) { v.dao = 250, e.render_flags = renderable::rf_alt_fade; },
     [](const uobject& e, const model_render&) {
       EXPECT_EQ(half_to_float(e.distance_fade), 2.5f);
       EXPECT_EQ(half_to_float(e.aux_value.w), 5.f);
     }},
    {"visual_unscaled_uses_option_1", [](spawn_values& v, uobject&) { v.visual = "props\\crate", v.oflags = 0x08; },
     [](const uobject& e, const model_render& r) {
       EXPECT_EQ(r.last_name, "props\\crate");
       EXPECT_EQ(r.last_flags, 1u);
       EXPECT_NE(e.model.get(), nullptr);
       EXPECT_EQ(e.render_flags & 0x3, 0x2);
     }},
    {"visual_scaled_uses_option_3",
     [](spawn_values& v, uobject&) { v.visual = "props\\crate", v.pose[0][0] = v.pose[1][1] = v.pose[2][2] = 2; },
     [](const uobject&, const model_render& r) { EXPECT_EQ(r.last_flags, 3u); }},
    {"pending_model_name_wins",
     [](spawn_values& v, uobject& e) { v.visual = "props\\crate", e.pending_model_name = str_shared("props\\barrel"); },
     [](const uobject& e, const model_render& r) {
       EXPECT_EQ(r.last_name, "props\\barrel");
       EXPECT_EQ(e.pending_model_name.size(), 0u);
     }},
    {"oflags_bit6_sets_render_flag_1", [](spawn_values& v, uobject&) { v.oflags = 0x48; },
     [](const uobject& e, const model_render&) { EXPECT_EQ(e.render_flags & 0x3, 0x3); }},
};

class spawn_edge_case : public entity_persist, public ::testing::WithParamInterface<spawn_case> {};

TEST_P(spawn_edge_case, applies_as_the_image_says) {
  spawn_values v;
  entity_ref e = make();
  GetParam().change(v, *e);
  ASSERT_TRUE(e->load_dynamic(reader(debug_image(v)), 1));
  GetParam().check(*e, render_);
}

INSTANTIATE_TEST_SUITE_P(entity_persist, spawn_edge_case, ::testing::ValuesIn(spawn_cases),
                         [](const ::testing::TestParamInfo<spawn_case>& info) { return info.param.label; });

TEST_F(entity_persist, rows_of_length_two_are_normalised_when_the_class_takes_no_scale) {
  struct unscaled : uobject {
    uint32_t scale_type() const override { return 14; }
  };
  entity_ref e(new uobject_t<unscaled, 1, 0u>());
  entities_.push_back(e);
  spawn_values v;
  v.pose[0][0] = v.pose[1][1] = v.pose[2][2] = 2;
  ASSERT_TRUE(e->load_dynamic(reader(debug_image(v)), 1));
  EXPECT_EQ(e->scale.x, 1.f);
  EXPECT_FLOAT_EQ(e->transform.row[0].x, 1.f);
  EXPECT_FLOAT_EQ(e->transform.row[2].z, 1.f);
}

TEST_F(entity_persist, sflags_inactive_applies_only_before_the_start_game_trigger_frame) {
  struct level final : igame_level {
    void sound_wait() override {}
  } lvl;
  const uint32_t saved_trigger = igame_level::startgame_trigger_frame;
  igame_level::startgame_trigger_frame = 100;
  g_level = &lvl;
  spawn_values v;
  v.sflags = 0x10;
  for (const uint32_t frame : {99u, 100u}) {
    lvl.frame_count = frame;
    entity_ref e = make();
    ASSERT_TRUE(e->load_dynamic(reader(debug_image(v)), 1));
    EXPECT_EQ(e->props_test(uobject::props_inactive), frame < 100) << "frame " << frame;
  }
  g_level = nullptr;
  igame_level::startgame_trigger_frame = saved_trigger;
}

TEST_F(entity_persist, a_spawn_image_cut_at_any_byte_fails_with_a_log_line) {
  entity_ref source = make_source();
  const bytes image = write_spawn(*source);
  for (size_t cut = 0; cut < image.size(); ++cut) {
    log_capture log;
    const bytes part(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
    entity_ref e = make();
    EXPECT_FALSE(e->load_dynamic(reader(part), 1)) << "cut at " << cut;
    EXPECT_FALSE(log.matching("spawn image").empty()) << "cut at " << cut;
  }
}

// ---- save-game image ----

TEST_F(entity_persist, props_lose_the_runtime_bits_keep_the_low_half_recompute_collidable_and_clear_relevance) {
  entity_ref source = make();
  source->props.store(0x0000'0000'0000'1234ull | uobject::props_sleep_mask | uobject::props_collidable |
                      uobject::props_net_relevant | uobject::props_force_realtime);
  vfs::istorage_ptr storage;
  write_active(*source, storage);
  uint32_t high;
  std::memcpy(&high, storage->data() + 1 + 4, 4);
  EXPECT_EQ(high & (0x3Fu << 17), 0u) << "bits 49-54 are not written";

  entity_ref target = make();
  target->props.store(0xFFFF'0000'0000'0042ull);
  const bytes b(storage->data(), storage->data() + storage->size());
  ASSERT_TRUE(target->load_active(reader(b), 50));
  const uint64_t word = target->props.load();
  EXPECT_EQ(word & 0xFFFF, 0x42u);
  EXPECT_FALSE(word & uobject::props_collidable) << "no collision form";
  EXPECT_FALSE(word & uobject::props_net_relevant);
  EXPECT_TRUE(word & uobject::props_force_realtime);
  EXPECT_EQ(word & uobject::props_sleep_mask, 0u);
}

TEST_F(entity_persist, a_version_49_image_of_an_entity_without_a_model_ends_after_the_attachment_offset) {
  archive_test::byte_writer w;
  w.u8(archive_core::flag_flat);
  w.u32(0);           // _props0
  w.u32(0);           // _props1
  w.u32(0);           // vs
  w.u8(0x20 | 0x40);  // flags: attachment mode 2
  w.u8(0);            // flags1
  matrix_43T offset = m43f_identity;
  std::memset(&offset, 0, sizeof(offset));
  for (int i = 0; i < 12; ++i) reinterpret_cast<float*>(&offset)[i] = float(i + 1);
  w.value(offset);
  entity_ref e = make();
  u_archive_ptr a = reader(w.out);
  ASSERT_TRUE(e->load_active(a, 49));
  EXPECT_EQ(e->attach_mode, 2);
  EXPECT_EQ(std::memcmp(&e->attach_offset, &offset, sizeof(offset)), 0);
  EXPECT_EQ(a->elapsed(0), 0u) << "everything read, nothing more asked for";
  EXPECT_FALSE(a->error());
  // The same bytes as version 50 need the values behind the offset: the entity has no model, so none follow.
  entity_ref f = make();
  EXPECT_TRUE(f->load_active(reader(w.out), 50));
}

TEST_F(entity_persist, a_mover_saved_in_mode_0_without_the_animated_state_is_deleted) {
  entity_ref e = make();
  e->create_rootmover(u_object_root_mover::rm_root, 0, 1);
  ASSERT_NE(e->root_mover, nullptr);
  archive_test::byte_writer w;
  w.u8(archive_core::flag_flat);
  w.u32(0);
  w.u32(0);
  w.u32(0);
  w.u8(0);  // flags: no root-mover block, no animated state
  w.u8(0);
  ASSERT_TRUE(e->load_active(reader(w.out), 50));
  EXPECT_EQ(e->root_mover, nullptr);
}

TEST_F(entity_persist, a_saved_mode_0_mover_without_flags_bit_0_is_read_and_deleted) {
  // The writer's own bytes of a mode-0 mover, behind a flags byte that lacks the animated state.
  entity_ref source = make();
  source->create_rootmover(u_object_root_mover::rm_root, 0, 1);
  vfs::istorage_ptr mover_bytes = vfs::istorage::create();
  {
    u_archive_ptr w = create_u_archive_stream(mover_bytes.get(), archive_core::flag_flat);
    source->root_mover->save_active(*w);
  }
  source->delete_rootmover();
  archive_test::byte_writer w;
  w.u8(archive_core::flag_flat);
  w.u32(0);
  w.u32(0);
  w.u32(0);
  w.u8(0x08);  // a root-mover block follows, yet no animated state
  w.u8(0);
  w.u8(0);     // rmove_mode 0
  w.raw(bytes(mover_bytes->data() + 1, mover_bytes->data() + mover_bytes->size()));
  w.u32(0xC0FFEE);
  entity_ref e = make();
  u_archive_ptr a = reader(w.out);
  ASSERT_TRUE(e->load_active(a, 50));
  EXPECT_EQ(e->root_mover, nullptr);
  uint32_t next = 0;
  a->r_u32(0, "next", next);
  EXPECT_EQ(next, 0xC0FFEEu) << "the block was read, so the stream stays in step";
}

TEST(entity_persist_rules, root_mover_modes_are_valid_by_the_saved_controls) {
  EXPECT_TRUE(uobject::rootmover_mode_is_valid(0, 1, 0));
  EXPECT_FALSE(uobject::rootmover_mode_is_valid(0, 0, 1));
  EXPECT_TRUE(uobject::rootmover_mode_is_valid(1, 0, 1));
  EXPECT_FALSE(uobject::rootmover_mode_is_valid(1, 0, 0));
  EXPECT_TRUE(uobject::rootmover_mode_is_valid(2, 0, 0));
  EXPECT_FALSE(uobject::rootmover_mode_is_valid(3, 1, 1));
}

// ---- unloading ----

int g_runs = 0;
void count_run(void*) { ++g_runs; }

TEST_F(entity_persist, unload_drops_the_callbacks_bound_to_the_entity_and_clears_control_and_view) {
  null_game game;
  igame* const saved_game = g_game;
  g_game = &game;
  struct level final : igame_level {
    void sound_wait() override {}
  } lvl;
  g_level = &lvl;
  entity_ref e = make();
  entity_ref other = make();
  lvl.control_entity(e.get());
  lvl.view_entity(e.get());
  g_game->frame_callbacks.add(serializable_callback::entity(e.get(), &uobject::vs_replace_model));
  g_game->serial_callbacks.add(serializable_callback::entity(e.get(), &uobject::vs_replace_model));
  g_game->serial_callbacks.add(serializable_callback::entity(other.get(), &uobject::vs_replace_model));
  g_game->link_callbacks.add(igame::tmp_callback{e.get(), &count_run});
  g_game->link_callbacks.prepare();  // one entry already in the running list
  g_game->link_callbacks.add(igame::tmp_callback{e.get(), &count_run});
  engine.timing.timers.add(serializable_callback::entity(e.get(), &uobject::vs_replace_model), 5);

  e->unload_dynamic();

  EXPECT_EQ(g_game->frame_callbacks.pending_size(), 0u);
  EXPECT_EQ(g_game->serial_callbacks.pending_size(), 1u) << "the other entity's callback stays";
  EXPECT_EQ(g_game->link_callbacks.pending_size(), 0u);
  g_runs = 0;
  g_game->link_callbacks.commit();
  EXPECT_EQ(g_runs, 0) << "the running entry was blanked";
  EXPECT_EQ(engine.timing.timers.count_by_this(serializable_callback::entity(e.get(), &uobject::vs_replace_model)),
            0u);
  EXPECT_EQ(lvl.control_entity(), nullptr);
  EXPECT_EQ(lvl.view_entity(), nullptr);
  g_game->serial_callbacks.prepare();
  g_game->serial_callbacks.commit();
  g_level = nullptr;
  g_game = saved_game;
}

using tmp_queue = game_callback_manager<tmp_callback_rec>;

TEST(callback_queue, the_runner_may_clear_its_own_running_list) {
  tmp_queue q;
  int marker = 0;
  q.add(tmp_callback_rec{&q, [](void* queue) { static_cast<tmp_queue*>(queue)->remove_all(queue); }});
  q.add(tmp_callback_rec{&q, &count_run});
  q.add(tmp_callback_rec{&marker, &count_run});
  q.prepare();
  g_runs = 0;
  q.commit();
  EXPECT_EQ(g_runs, 1) << "the entry behind the remover, bound to the queue, was blanked; the marker's ran";
}

}  // namespace

// ---- attach points in images ----

// Writes with `write`, then reads the bytes back with `read`.
template <class W, class R>
auto attp_round_trip(W write, R read) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    write(*a);
  }
  const bytes image(storage->data(), storage->data() + storage->size());
  u_archive_ptr r = reader(image);
  return read(*r);
}

TEST(attp_io, names_go_by_their_identifier_and_the_empty_name_by_all_ones) {
  const str_shared hand("attp_io_hand");
  EXPECT_EQ(attp_round_trip([&](u_archive& a) { save_attp(a, "bone", hand); },
                            [](u_archive& a) { return load_attp(a, "bone"); }),
            hand);
  EXPECT_EQ(attp_round_trip([](u_archive& a) { save_attp(a, "bone", str_shared("")); },
                            [](u_archive& a) {
                              uint32_t id = 0;
                              a.r_u32(0, "bone", id);
                              return id;
                            }),
            0xFFFFFFFFu);
  // An identifier no interned string has reads as no string.
  EXPECT_EQ(attp_round_trip([](u_archive& a) { a.w_u32(0, "bone", 0x12345678u); },
                            [](u_archive& a) { return load_attp(a, "bone").size(); }),
            0u);
}

TEST(attp_io, indices_go_through_the_skeletons_name_tables) {
  uskeleton::skeleton_value definition;
  definition.attach_points[0] = test_fakes::sorted_table({{str_shared("attp_io_root"), 0}, {str_shared("attp_io_arm"), 3}});
  definition.attach_points[2] = test_fakes::sorted_table({{str_shared("attp_io_grip"), uint16_t(0x8000 | 7)}});
  uskeleton::model_value value;
  value.skeleton = &definition;
  const struct {
    const char* what;
    uint16_t index;
    const uskeleton::model_value* writer;
    const uskeleton::model_value* reader;
    uint16_t expected;
  } cases[] = {
      {"a bone", 3, &value, &value, 3},
      {"a flagged attach point loses its flag", 7, &value, &value, 7},
      {"an index no table names", 5, &value, &value, 0xFFFF},
      {"no model value to write with", 3, nullptr, &value, 0xFFFF},
      {"no model value to read with", 3, &value, nullptr, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(attp_round_trip([&](u_archive& a) { save_attp(a, "attp", c.index, c.writer); },
                              [&](u_archive& a) { return load_attp(a, "attp", c.reader); }),
              c.expected);
  }
}
