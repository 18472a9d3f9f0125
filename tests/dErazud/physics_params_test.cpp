#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dErazud/object/physics_params.h"
#include "support/record_speller.h"

namespace {

using record_test::bytes;
using record_test::read_clean;
using record_test::speller;
using record_test::written;

struct form_case {
  const char* name;
  bool debug;
};
const form_case forms[] = {{"bare", false}, {"debug_named", true}};
std::string form_name(const ::testing::TestParamInfo<form_case>& info) { return info.param.name; }

// ---- force fields ----

// A stored force field, as the key table spells it.
struct stored_field {
  bool player_only = false;
  uint8_t type = 0;
  float params[9] = {};
  uint8_t flags0 = 0;
  bool enable_rotation = false;
  _vec3<float> rotation_power{};
  uint8_t anim_type = 0;
};

void spell_typed(speller& s, const stored_field& f) {
  const float* p = f.params;
  s.section("desc");
  switch (f.type) {
    case 0:
    case 3:
      s.section(f.type == 0 ? "tornado" : "tornado_advanced");
      s.fp32("centrifugal_power", p[0]);
      s.fp32("attraction_power", p[1]);
      s.fp32("lifting_power", p[2]);
      s.fp32("centrifugal_velocity", p[3]);
      s.fp32("lifting_velocity", p[4]);
      if (f.type == 3) s.fp32("bottom_radius_coef", p[5]);
      break;
    case 1:
    case 4:
      s.section(f.type == 1 ? "explosion" : "attractor");
      s.fp32("power", p[0]);
      s.fp32("vel", p[1]);
      break;
    case 2:
      s.section("directional");
      s.fp32("power", p[0]);
      s.vec3f("vel", {p[1], p[2], p[3]});
      break;
    case 5:
      s.section("directional_animated");
      s.fp32("power_first", p[0]);
      s.vec3f("vel_first", {p[2], p[3], p[4]});
      s.fp32("power_second", p[1]);
      s.vec3f("vel_second", {p[5], p[6], p[7]});
      s.fp32("anim_period", p[8]);
      break;
    default:
      break;
  }
}

bytes spell_field(const stored_field& f, bool debug, bool legacy) {
  speller s(debug);
  s.boolean("player_only", f.player_only);
  s.u8("type", f.type);
  if (legacy) {
    char key[16];
    for (int i = 0; i < 9; ++i) {
      std::snprintf(key, sizeof(key), "param_%d", i);
      s.fp32(key, f.params[i]);
    }
  } else {
    spell_typed(s, f);
  }
  s.value("flags0", "bool8", f.flags0);
  s.boolean("enable_rotation", f.enable_rotation);
  s.vec3f("rotation_power", f.rotation_power);
  s.u8("anim_type", f.anim_type);
  return s.finish();
}

force_field_data load_field(const bytes& image, uint32_t version) {
  force_field_data loaded;
  EXPECT_TRUE(read_clean(image, [&](u_archive& a) { loaded.load_dynamic(a, version); }));
  return loaded;
}

// The parameters each type stores; the others stay 0 in the round trips.
int typed_count(uint8_t type) {
  switch (type) {
    case 0:
      return 5;
    case 3:
      return 6;
    case 1:
    case 4:
      return 2;
    case 2:
      return 4;
    case 5:
      return 9;
    default:
      return 0;
  }
}

class force_field_forms : public ::testing::TestWithParam<form_case> {};

TEST_P(force_field_forms, every_type_round_trips_through_the_current_form) {
  for (uint8_t type = 0; type <= 11; ++type) {
    SCOPED_TRACE(int(type));
    stored_field f;
    f.player_only = type % 2 == 0;
    f.type = type;
    for (int i = 0; i < typed_count(type); ++i) f.params[i] = 2.f + static_cast<float>(i) * 0.5f;
    f.flags0 = 0x05;
    f.enable_rotation = true;
    f.rotation_power = {0.25f, 0.5f, 0.75f};
    f.anim_type = 2;
    const force_field_data loaded = load_field(spell_field(f, GetParam().debug, false), 32);
    EXPECT_EQ(loaded.type(), type);
    EXPECT_EQ(loaded.player_only(), f.player_only);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(loaded.params[i], f.params[i]) << i;
    EXPECT_EQ(loaded.flags0(), 0x05);
    EXPECT_EQ(loaded.rotation_enabled(), type != 6);
    EXPECT_EQ(loaded.rotation_power.z, 0.75f);
    EXPECT_EQ(loaded.anim_type(), 2);
    if (type == 6) f.enable_rotation = false;
    EXPECT_EQ(written([&](u_archive& a) { loaded.save_dynamic(a); }), spell_field(f, false, false));
  }
}

INSTANTIATE_TEST_SUITE_P(forms, force_field_forms, ::testing::ValuesIn(forms), form_name);

struct param_case {
  const char* name;
  uint32_t version;
  uint8_t type;
  int index;
  float stored;
  float expected;
};

class force_field_params : public ::testing::TestWithParam<param_case> {};

TEST_P(force_field_params, legacy_parameters_are_clamped_and_current_ones_kept) {
  const param_case& c = GetParam();
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug-named" : "bare");
    stored_field f;
    f.type = c.type;
    f.params[c.index] = c.stored;
    const force_field_data loaded = load_field(spell_field(f, debug, c.version <= 31), c.version);
    EXPECT_EQ(loaded.params[c.index], c.expected);
  }
}

const param_case param_cases[] = {
    {"v31_tornado_zero", 31, 0, 0, 0.f, 0.001f},
    {"v31_type7_zero", 31, 7, 0, 0.f, 1.1754944e-38f},
    {"v31_explosion_power_above", 31, 1, 0, 2e6f, 100000.f},
    {"v31_explosion_vel_above", 31, 1, 1, 800.f, 500.f},
    {"v31_directional_vel_below", 31, 2, 2, -900.f, -500.f},
    {"v31_tornado_adv_radius_coef", 31, 3, 5, 3.f, 1.f},
    {"v31_animated_period_zero", 31, 5, 8, 0.f, 1.f},
    {"v31_controller_kernel_vel", 31, 11, 1, 600.f, 500.f},
    {"v31_tornado_in_range", 31, 0, 3, -250.f, -250.f},
    {"v32_tornado_zero", 32, 0, 0, 0.f, 0.f},
    {"v32_explosion_vel_above", 32, 1, 1, 800.f, 800.f},
};

INSTANTIATE_TEST_SUITE_P(cases, force_field_params, ::testing::ValuesIn(param_cases),
                         [](const ::testing::TestParamInfo<param_case>& info) { return std::string(info.param.name); });

struct flags_case {
  const char* name;
  uint8_t type;
  uint8_t flags0;
  bool enable_rotation;
  uint32_t expected_bits;  // bits 11-15 of the type word
  uint8_t saved_flags0;
};

class force_field_flags : public ::testing::TestWithParam<flags_case> {};

TEST_P(force_field_flags, flags0_and_rotation_land_in_the_type_word) {
  const flags_case& c = GetParam();
  stored_field f;
  f.type = c.type;
  f.flags0 = c.flags0;
  f.enable_rotation = c.enable_rotation;
  const force_field_data loaded = load_field(spell_field(f, true, false), 40);
  EXPECT_EQ(loaded.type_word & 0xF800u, c.expected_bits);
  const bytes image = written([&](u_archive& a) { loaded.save_dynamic(a); });
  force_field_data again = load_field(image, 40);
  EXPECT_EQ(again.flags0(), c.saved_flags0);
  EXPECT_EQ(again.type_word, loaded.type_word);
}

const flags_case flags_cases[] = {
    {"bit3_alone_is_dropped", 0, 0x08, false, 0, 0x00},
    {"bits0_and_3", 0, 0x09, false, (1u << 11) | (1u << 15), 0x09},
    {"low_three", 0, 0x07, false, 7u << 11, 0x07},
    {"all_bits", 0, 0xFF, false, (7u << 11) | (1u << 15), 0x0F},
    {"rotation", 0, 0x00, true, 1u << 14, 0x00},
    {"rotation_on_a_restrictor", 6, 0x00, true, 0, 0x00},
};

INSTANTIATE_TEST_SUITE_P(cases, force_field_flags, ::testing::ValuesIn(flags_cases),
                         [](const ::testing::TestParamInfo<flags_case>& info) { return std::string(info.param.name); });

TEST(physics_params, force_field_limits_by_type) {
  ff_limit l[9];
  ff_limits(3, l);
  EXPECT_EQ(l[4].max, 50.f);
  EXPECT_EQ(l[5].min, 0.05f);
  EXPECT_EQ(l[6].min, 1.1754944e-38f);
  ff_limits(5, l);
  EXPECT_EQ(l[7].min, -500.f);
  EXPECT_EQ(l[8].min, 1.f);
  EXPECT_EQ(l[8].max, 3.4028235e38f);
  for (uint32_t type : {6u, 8u, 10u, 12u, 200u}) {
    ff_limits(type, l);
    for (const ff_limit& e : l) {
      EXPECT_EQ(e.min, 1.1754944e-38f) << type;
      EXPECT_EQ(e.max, 3.4028235e38f) << type;
    }
  }
}

TEST(physics_params, gravity_is_standard) { EXPECT_EQ(uphysics::gravity(), 9.81f); }

TEST(physics_params, loading_leaves_the_volume_records_alone) {
  force_field_data f;
  f.volumes.push_back(uphysics::force_field_volume{});
  stored_field s;
  s.type = 1;
  ASSERT_TRUE(read_clean(spell_field(s, false, false), [&](u_archive& a) { f.load_dynamic(a, 32); }));
  EXPECT_EQ(f.volumes.size(), 1u);
}

// ---- water ----

const char* const water_keys[] = {"min_avrg_vel",         "random_offset_y_min", "random_offset_y_max",
                                  "lin_damping_base",     "ang_damping_base",    "lin_damping_dist",
                                  "ang_damping_dist",     "final_force_coef",    "enter_vel_low",
                                  "enter_vel_mid",        "enter_vel_high",      "hit_wave_len",
                                  "hit_wave_height",      "collision_wave_len",  "collision_wave_height",
                                  "explosion_wave_len",   "explosion_wave_height"};

class water_forms : public ::testing::TestWithParam<form_case> {};

TEST_P(water_forms, water_parameters_round_trip) {
  speller s(GetParam().debug);
  s.section("nx_static_params");
  for (int i = 0; i < 17; ++i) {
    if (i == 8) s.boolean("impulse_mode", true);
    s.fp32(water_keys[i], 1.f + static_cast<float>(i));
  }
  const bytes image = s.finish();
  nx_water_params w;
  ASSERT_TRUE(read_clean(image, [&](u_archive& a) { w.load(a, 0); }));
  EXPECT_EQ(w.min_avrg_vel, 1.f);
  EXPECT_EQ(w.final_force_coef, 8.f);
  EXPECT_TRUE(w.impulse_mode);
  EXPECT_EQ(w.enter_vel_low, 9.f);
  EXPECT_EQ(w.explosion_wave_height, 17.f);
  speller bare(false);
  for (int i = 0; i < 17; ++i) {
    if (i == 8) bare.boolean("impulse_mode", true);
    bare.fp32(water_keys[i], 1.f + static_cast<float>(i));
  }
  EXPECT_EQ(written([&](u_archive& a) { w.save(a); }), bare.finish());
}

INSTANTIATE_TEST_SUITE_P(forms, water_forms, ::testing::ValuesIn(forms), form_name);

// ---- boats ----

boat_data sample_boat() {
  boat_data b;
  b.guide_axis = 2;
  b.time_acceleration_forward = 1500;
  b.time_acceleration_backward = 2500;
  b.time_stop_neutral = 3000;
  b.time_stop_brake = 800;
  b.velocity_forward_max = 12.5f;
  b.velocity_backward_max = 4.f;
  b.velocity_overdrive = 15.f;
  b.bone_with_bottom = str_shared("hull_bottom");
  b.turn_vel_max = 0.6f;
  b.turn_power = 3.5f;
  b.turn_time2maxvel = 700;
  b.boat_stability = 0.9f;
  b.tilt_threshold = 0.35f;
  b.steering.max_steer = 0.5;
  b.steering.vel_vs_steer_size = 2;
  b.steering.vel_vs_steer_count = 8;
  for (int i = 0; i < 8; ++i) b.steering.vel_vs_steer[i] = {static_cast<float>(i), 0.5f};
  return b;
}

void spell_boat(speller& s, const boat_data& b, bool with_steering) {
  s.fp32("velocity_forward_max", b.velocity_forward_max);
  s.u32("time_acceleration_forward", b.time_acceleration_forward);
  s.fp32("velocity_backward_max", b.velocity_backward_max);
  s.u32("time_acceleration_backward", b.time_acceleration_backward);
  s.u32("time_stop_neutral", b.time_stop_neutral);
  s.u32("time_stop_brake", b.time_stop_brake);
  s.fp32("velocity_overdrive", b.velocity_overdrive);
  s.stringz("bone_with_bottom", b.bone_with_bottom.c_str());
  s.u8("guide_axis", b.guide_axis);
  s.angle("turn_vel_max", b.turn_vel_max);
  s.fp32("turn_power", b.turn_power);
  s.u32("turn_time2maxvel", b.turn_time2maxvel);
  s.fp32("boat_stability", b.boat_stability);
  s.angle("tilt_threshold", b.tilt_threshold);
  if (!with_steering) return;
  s.section("steering_system");
  s.angle("max_steer", static_cast<float>(b.steering.max_steer));
  s.u32("vel_vs_steer_size", b.steering.vel_vs_steer_size);
  s.array("vel_vs_steer", 8);
  char element[32];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(element, sizeof(element), "vel_vs_steer_%04d", i);
    s.section(element);
    s.vec2f("vel_steer", b.steering.vel_vs_steer[i]);
  }
}

class boat_forms : public ::testing::TestWithParam<form_case> {};

TEST_P(boat_forms, a_boat_round_trips_with_and_without_steering) {
  const boat_data b = sample_boat();
  for (bool with_steering : {true, false}) {
    SCOPED_TRACE(with_steering ? "with steering" : "without steering");
    speller s(GetParam().debug);
    spell_boat(s, b, with_steering);
    const bytes image = s.finish();
    boat_data loaded;
    loaded.steering = b.steering;  // without steering the record must end cleared, not kept
    ASSERT_TRUE(read_clean(image, [&](u_archive& a) { loaded.load_dynamic(a, 7, with_steering); }));
    EXPECT_STREQ(loaded.bone_with_bottom.c_str(), "hull_bottom");
    EXPECT_EQ(loaded.turn_time2maxvel, 700u);
    EXPECT_EQ(loaded.tilt_threshold, 0.35f);
    EXPECT_EQ(loaded.guide_axis, 2);
    if (with_steering) {
      EXPECT_EQ(loaded.steering.vel_vs_steer_count, 8u);
      EXPECT_EQ(loaded.steering.vel_vs_steer[7].x, 7.f);
    } else {
      EXPECT_EQ(loaded.steering.max_steer, 0.0);
      EXPECT_EQ(loaded.steering.vel_vs_steer_size, 0u);
      EXPECT_EQ(loaded.steering.vel_vs_steer_count, 0u);
    }
    speller bare(false);
    spell_boat(bare, with_steering ? b : loaded, with_steering);
    EXPECT_EQ(written([&](u_archive& a) { loaded.save_dynamic(a, with_steering); }), bare.finish());
  }
}

INSTANTIATE_TEST_SUITE_P(forms, boat_forms, ::testing::ValuesIn(forms), form_name);

// ---- movement controllers ----

struct stored_ff {
  std::string bone;
  bool is_bone;
  float radius;
  _vec3<float> offset;
  float power;
  float vel_coef;
  bool use_mc_vel;
};

// Keys 15 to 52 with their kinds: 'f' fp32, 'u' u32, 'b' u8, '2' vec2f.
struct tail_key {
  const char* name;
  char kind;
};
const tail_key tail_keys[] = {
    {"ph_jumpover_use_dist", 'f'},        {"ph_jumpover_time_in", 'f'},
    {"ph_jumpover_time_idle", 'f'},       {"ph_jumpover_time_out", 'f'},
    {"ph_jumpover_min_reverse_angle", 'f'}, {"ph_jumpover_height_lower", '2'},
    {"ph_jumpover_height_upper", '2'},    {"ph_jumpon_end_delay", 'f'},
    {"ph_jumpon_obstacle_depth", 'f'},    {"ph_jumpon_obstacle_width", 'f'},
    {"ph_jumpon_surf_ang", 'f'},          {"ph_jumpon_air_use_dist", 'f'},
    {"ph_jumpon_air_height_lower", '2'},  {"ph_jumpon_air_height_upper", '2'},
    {"ph_jumpon_fall_delay_before_allowed", 'u'}, {"ph_bad_angle", 'f'},
    {"ph_sliding_angle", 'f'},            {"ph_sliding_force_coef", 'f'},
    {"ph_sliding_speed_acceptable_delta", 'f'}, {"ph_bad_nrm_control_time", 'u'},
    {"ph_bad_nrm_control_loss_coef", 'f'}, {"ph_lost_contact_time", 'u'},
    {"ph_crash_vel_min", 'f'},            {"ph_crash_vel_max", 'f'},
    {"ph_mass", 'f'},                     {"ph_no_walk_angle", 'f'},
    {"ph_jump_init_speed", 'f'},          {"ph_max_air_speed", 'f'},
    {"ph_force_coef", 'f'},               {"air_control_param", 'f'},
    {"ph_max_air_control_speed", 'f'},    {"ph_position_damping", 'b'},
    {"ph_position_damping_coef", 'f'},    {"ph_position_damping_on_start", 'b'},
    {"ph_position_damping_coef_on_start", 'f'}, {"ph_position_damping_on_stop", 'b'},
    {"ph_position_damping_coef_on_stop", 'f'}, {"ph_position_damping_cooldown", 'u'},
};

// A movement-controller image: every value is its key's position (from 1) unless said otherwise.
bytes spell_mov_control(bool debug, float box3_half_y, const std::vector<stored_ff>& fields) {
  speller s(debug);
  const char* const boxes[5] = {"ph_box0", "ph_box1", "ph_box2", "ph_box3", "ph_box_ceiling_check"};
  for (int i = 0; i < 5; ++i) {
    const float c = static_cast<float>(i);
    s.vec3f((std::string(boxes[i]) + "_center").c_str(), {c, c + 1.f, c + 2.f});
    s.vec3f((std::string(boxes[i]) + "_size").c_str(), {0.5f, i == 3 ? box3_half_y : 0.25f, 0.5f});
  }
  s.vec3f("ph_capsule_offset", {0.f, 0.1f, 0.f});
  s.fp32("ph_autostep_height", 12.f);
  s.fp32("ph_jump_height", 13.f);
  s.fp32("ph_jumpover_obstacle_depth", 14.f);
  float n = 15.f;
  for (const tail_key& k : tail_keys) {
    switch (k.kind) {
      case 'f':
        s.fp32(k.name, n);
        break;
      case 'u':
        s.u32(k.name, static_cast<uint32_t>(n));
        break;
      case 'b':
        s.u8(k.name, static_cast<uint8_t>(n));
        break;
      default:
        s.vec2f(k.name, {n, -n});
        break;
    }
    n += 1.f;
  }
  s.array("ph_force_fields", static_cast<uint32_t>(fields.size()));
  char element[32];
  for (size_t i = 0; i < fields.size(); ++i) {
    const stored_ff& f = fields[i];
    std::snprintf(element, sizeof(element), "rec_%04zu", i);
    s.section(element);
    s.stringz("bone_name", f.bone);
    s.boolean("is_bone", f.is_bone);
    s.fp32("radius", f.radius);
    s.vec3f("offset", f.offset);
    s.fp32("power", f.power);
    s.fp32("vel_coef", f.vel_coef);
    s.boolean("use_mc_vel", f.use_mc_vel);
  }
  return s.finish();
}

const std::vector<stored_ff> two_fields = {{"bip01_spine", true, 1.5f, {0.f, 1.f, 0.f}, 20.f, 0.5f, false},
                                           {"", false, 3.f, {1.f, 0.f, 2.f}, 40.f, 1.f, true}};

class mov_control_forms : public ::testing::TestWithParam<form_case> {};

TEST_P(mov_control_forms, a_movement_controller_round_trips_and_derives_its_values) {
  const bytes image = spell_mov_control(GetParam().debug, 0.9f, two_fields);
  mov_control_params p;
  ASSERT_TRUE(read_clean(image, [&](u_archive& a) { p.load(a, 0); }));
  EXPECT_FLOAT_EQ(p.jumpover_box_height, 1.8f);
  EXPECT_EQ(p.jumpover_obstacle_depth, 14.f);
  EXPECT_EQ(p.jumpover_use_dist, 15.f);
  EXPECT_EQ(p.jumpover_height_upper.y, -21.f);
  EXPECT_EQ(p.jumpon_fall_delay_before_allowed, 29u);
  EXPECT_EQ(p.mass, 39.f);
  EXPECT_EQ(p.air_control_param, 44.f);
  EXPECT_EQ(p.position_damping, 46);
  EXPECT_EQ(p.position_damping_coef_on_stop, 51.f);
  EXPECT_EQ(p.position_damping_cooldown, 52u);
  ASSERT_EQ(p.force_fields.size(), 2u);
  EXPECT_STREQ(p.force_fields[0].bone_name.c_str(), "bip01_spine");
  EXPECT_EQ(p.force_fields[0].flags, mov_control_params::ff_params::is_bone);
  EXPECT_EQ(p.force_fields[1].flags, mov_control_params::ff_params::use_mc_vel);
  EXPECT_EQ(p.force_fields[1].offset.z, 2.f);
  // Box 3: centre (3, 4, 5), half-size (0.5, 0.9, 0.5); the ceiling-check box: centre (4, 5, 6).
  EXPECT_FLOAT_EQ(p.derived_boxes[3].min.y, 3.1f);
  EXPECT_FLOAT_EQ(p.derived_boxes[3].max.y, 4.9f);
  EXPECT_FLOAT_EQ(p.derived_boxes[4].min.x, 3.5f);
  EXPECT_FLOAT_EQ(p.derived_boxes[4].max.z, 6.5f);
  EXPECT_EQ(written([&](u_archive& a) { p.save(a); }), spell_mov_control(false, 0.9f, two_fields));
}

INSTANTIATE_TEST_SUITE_P(forms, mov_control_forms, ::testing::ValuesIn(forms), form_name);

TEST(physics_params, an_empty_force_field_array_empties_the_list) {
  mov_control_params p;
  const bytes full = spell_mov_control(false, 0.5f, two_fields);
  ASSERT_TRUE(read_clean(full, [&](u_archive& a) { p.load(a, 0); }));
  ASSERT_EQ(p.force_fields.size(), 2u);
  const bytes empty = spell_mov_control(false, 0.5f, {});
  ASSERT_TRUE(read_clean(empty, [&](u_archive& a) { p.load(a, 0); }));
  EXPECT_EQ(p.force_fields.size(), 0u);
  EXPECT_FLOAT_EQ(p.jumpover_box_height, 1.f);
}

TEST(physics_params, initialize_box_ignores_an_index_out_of_range) {
  mov_control_params p;
  p.initialize_box({1.f, 2.f, 3.f}, {1.f, 1.f, 1.f}, 2);
  p.initialize_box({9.f, 9.f, 9.f}, {1.f, 1.f, 1.f}, 5);
  p.initialize_box({9.f, 9.f, 9.f}, {1.f, 1.f, 1.f}, -1);
  EXPECT_EQ(p.derived_boxes[2].min.z, 2.f);
  EXPECT_EQ(p.derived_boxes[2].max.x, 2.f);
  for (int i : {0, 1, 3, 4}) EXPECT_EQ(p.derived_boxes[i].max.x, 0.f) << i;
}

}  // namespace
