#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dErazud/object/vehicle_params.h"
#include "support/log_capture.h"
#include "support/record_speller.h"

namespace {

using record_test::bytes;
using record_test::read_clean;
using record_test::speller;
using record_test::written;

// ---- the key tables, spelled independently of the records' own code ----

void spell_input_param(speller& s, const char* name, const veh_input_param& p) {
  s.section(name);
  s.fp32("raise", p.raise);
  s.fp32("fall", p.fall);
}

void spell_input(speller& s, const char* name, const veh_input_data& d) {
  s.section(name);
  s.section("raise_fall_rate");
  s.section("move");
  spell_input_param(s, "accel", d.accel);
  spell_input_param(s, "breake", d.breake);
  spell_input_param(s, "hand_breake", d.hand_breake);
  s.section("steer");
  spell_input_param(s, "left", d.left);
  spell_input_param(s, "right", d.right);
}

void spell_steering_points(speller& s, const _vec2<float>* points, uint32_t count) {
  s.array("vel_vs_steer", count);
  char element[32];
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(element, sizeof(element), "vel_vs_steer_%04u", i);
    s.section(element);
    s.vec2f("vel_steer", points[i]);
  }
}

void spell_steering(speller& s, float max_steer, uint32_t size, const _vec2<float>* points, uint32_t count) {
  s.section("steering_system");
  s.angle("max_steer", max_steer);
  s.u32("vel_vs_steer_size", size);
  spell_steering_points(s, points, count);
}

void spell_vehicle(speller& s, const veh_data& v) {
  s.section("data");
  s.vec3f("com_offset", v.com_offset);
  s.section("engine");
  s.fp32("max_rpm", v.engine.max_rpm);
  s.fp32("max_torque", v.engine.max_torque);
  s.vec3f("air_inlet_offset", v.engine.air_inlet_offset);
  s.fp32("air_inlet_radius", v.engine.air_inlet_radius);
  s.section("curve");
  char key[32];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(key, sizeof(key), "torque_curve%d", i);
    s.fp32(key, v.engine.torque_curve[i]);
  }
  spell_input(s, "digital_input", v.digital_input);
  spell_input(s, "analog_input", v.analog_input);
  s.section("transmission");
  s.u8("diff_type", v.diff_type);
  s.section("suspension_system");
  s.section("wheels");
  const char* const wheels[4] = {"l_fwd", "r_fwd", "l_bck", "r_bck"};
  for (int i = 0; i < 4; ++i) {
    const veh_wheel_data& w = v.suspension.wheels[i];
    s.section(wheels[i]);
    s.section("tire");
    s.u8("type", static_cast<uint8_t>(w.tire.type));
    s.fp32("damp", w.tire.damp);
    s.section("dampfer");
    s.fp32("spring_compression", w.dampfer.spring_compression);
    s.fp32("spring_elongation", w.dampfer.spring_elongation);
    s.fp32("spring_strength", w.dampfer.spring_strength);
    s.fp32("ammortizator_strength", w.dampfer.ammortizator_strength);
  }
  spell_steering(s, static_cast<float>(v.steering.max_steer), v.steering.vel_vs_steer_size, v.steering.vel_vs_steer,
                 v.steering.vel_vs_steer_count);
}

// Every value distinct, so that a swapped pair of keys shows.
veh_data sample_vehicle() {
  veh_data v;
  float next = 1.f;
  auto f = [&] { return next += 0.25f; };
  v.com_offset = {f(), f(), f()};
  v.engine.max_rpm = 6500.f;
  v.engine.max_torque = f();
  v.engine.air_inlet_offset = {f(), f(), f()};
  v.engine.air_inlet_radius = f();
  for (float& c : v.engine.torque_curve) c = f();
  for (veh_input_data* d : {&v.digital_input, &v.analog_input})
    for (veh_input_param* p : {&d->accel, &d->breake, &d->hand_breake, &d->left, &d->right}) *p = {f(), f()};
  v.diff_type = 2;
  for (int i = 0; i < 4; ++i) {
    veh_wheel_data& w = v.suspension.wheels[i];
    w.tire = {static_cast<uint32_t>(10 + i), f()};
    w.dampfer = {f(), f(), f(), f()};
  }
  v.steering.max_steer = 0.5;
  v.steering.vel_vs_steer_size = 3;
  v.steering.vel_vs_steer_count = 8;
  for (_vec2<float>& p : v.steering.vel_vs_steer) p = {f(), f()};
  return v;
}

bytes saved(const veh_data& v) {
  return written([&](u_archive& a) { v.save_dynamic(a); });
}

// ---- round trips ----

struct form_case {
  const char* name;
  bool debug;
};
const form_case forms[] = {{"bare", false}, {"debug_named", true}};

class vehicle_forms : public ::testing::TestWithParam<form_case> {};

TEST_P(vehicle_forms, a_spelled_vehicle_record_loads_every_value_and_resaves_the_same) {
  const veh_data v = sample_vehicle();
  speller s(GetParam().debug);
  spell_vehicle(s, v);
  const bytes image = s.finish();
  veh_data loaded;
  ASSERT_TRUE(read_clean(image, [&](u_archive& a) { loaded.load_dynamic(a, 1); }));
  EXPECT_EQ(saved(loaded), saved(v));
  EXPECT_EQ(loaded.suspension.wheels[veh_suspension_system_data::r_bck].tire.type, 13u);
  EXPECT_EQ(loaded.steering.vel_vs_steer_count, 8u);
  EXPECT_EQ(loaded.steering.vel_vs_steer_size, 3u);
}

TEST_P(vehicle_forms, base_engine_and_air_inlet_records_round_trip) {
  const veh_base_engine_data engine{5200.f, 310.f};
  const veh_air_inlet_data inlet{{0.5f, 1.25f, -2.f}, 0.3f};
  speller s(GetParam().debug);
  s.fp32("max_rpm", engine.max_rpm);
  s.fp32("max_torque", engine.max_torque);
  s.vec3f("air_inlet_offset", inlet.offset);
  s.fp32("air_inlet_radius", inlet.radius);
  const bytes image = s.finish();
  veh_base_engine_data e2;
  veh_air_inlet_data i2;
  ASSERT_TRUE(read_clean(image, [&](u_archive& a) {
    e2.load_dynamic(a, 1);
    i2.load_dynamic(a, 1);
  }));
  EXPECT_EQ(e2.max_rpm, 5200.f);
  EXPECT_EQ(e2.max_torque, 310.f);
  EXPECT_EQ(i2.offset.y, 1.25f);
  EXPECT_EQ(i2.radius, 0.3f);
  if (!GetParam().debug) {
    EXPECT_EQ(written([&](u_archive& a) {
                engine.save_dynamic(a);
                inlet.save_dynamic(a);
              }),
              image);
  }
}

INSTANTIATE_TEST_SUITE_P(forms, vehicle_forms, ::testing::ValuesIn(forms),
                         [](const ::testing::TestParamInfo<form_case>& info) { return std::string(info.param.name); });

TEST(vehicle_params, the_writer_makes_the_bare_image_of_the_key_table) {
  const veh_data v = sample_vehicle();
  speller s(false);
  spell_vehicle(s, v);
  EXPECT_EQ(saved(v), s.finish());
}

TEST(vehicle_params, written_and_read_back_keeps_all_eight_points_whatever_the_used_size) {
  veh_data v = sample_vehicle();
  v.steering.vel_vs_steer_size = 2;
  const bytes image = saved(v);
  veh_data loaded;
  ASSERT_TRUE(read_clean(image, [&](u_archive& a) { loaded.load_dynamic(a, 1); }));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(loaded.steering.vel_vs_steer[i].x, v.steering.vel_vs_steer[i].x) << i;
    EXPECT_EQ(loaded.steering.vel_vs_steer[i].y, v.steering.vel_vs_steer[i].y) << i;
  }
  EXPECT_EQ(loaded.steering.vel_vs_steer_size, 2u);
  EXPECT_EQ(loaded.steering.max_steer, 0.5);
}

// ---- the steering array against its room of 8 ----

struct steering_case {
  const char* name;
  uint32_t records;
  uint32_t stored_size;
  uint32_t expected_size;
  size_t dropped_lines;
};

class steering_records : public ::testing::TestWithParam<steering_case> {};

TEST_P(steering_records, fill_the_slots_from_the_first_keep_the_rest_and_stay_in_step) {
  const steering_case& c = GetParam();
  _vec2<float> stored[16];
  for (uint32_t i = 0; i < 16; ++i) stored[i] = {100.f + static_cast<float>(i), -static_cast<float>(i)};
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug-named" : "bare");
    speller s(debug);
    spell_steering(s, 0.75f, c.stored_size, stored, c.records);
    const bytes image = s.finish();
    veh_steering_system_data steering;
    for (uint32_t i = 0; i < 8; ++i) steering.vel_vs_steer[i] = {7.f, 7.f};
    log_capture log;
    ASSERT_TRUE(read_clean(image, [&](u_archive& a) { steering.load_dynamic(a, 1); }));
    EXPECT_EQ(steering.vel_vs_steer_count, 8u);
    EXPECT_EQ(steering.vel_vs_steer_size, c.expected_size);
    EXPECT_FLOAT_EQ(static_cast<float>(steering.max_steer), 0.75f);
    for (uint32_t i = 0; i < 8; ++i) {
      const float expected = i < c.records ? stored[i].x : 7.f;
      EXPECT_EQ(steering.vel_vs_steer[i].x, expected) << i;
    }
    EXPECT_EQ(log.matching("steering:").size(), c.dropped_lines);
  }
}

const steering_case steering_cases[] = {
    {"three_records", 3, 3, 3, 0},
    {"none", 0, 0, 0, 0},
    {"eight_records", 8, 8, 8, 0},
    {"ten_records_size_ten", 10, 10, 8, 2},
    {"ten_records_size_four", 10, 4, 4, 1},
    {"five_records_size_twelve", 5, 12, 8, 1},
};

INSTANTIATE_TEST_SUITE_P(cases, steering_records, ::testing::ValuesIn(steering_cases),
                         [](const ::testing::TestParamInfo<steering_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(vehicle_params, a_cleared_steering_record_holds_nothing) {
  veh_steering_system_data steering;
  steering.max_steer = 1.0;
  steering.vel_vs_steer_size = 5;
  steering.vel_vs_steer_count = 8;
  steering.clear();
  EXPECT_EQ(steering.max_steer, 0.0);
  EXPECT_EQ(steering.vel_vs_steer_size, 0u);
  EXPECT_EQ(steering.vel_vs_steer_count, 0u);
  // A cleared record writes an empty curve.
  speller expected(false);
  expected.angle("max_steer", 0.f);
  expected.u32("vel_vs_steer_size", 0);
  spell_steering_points(expected, nullptr, 0);
  EXPECT_EQ(written([&](u_archive& a) { steering.save_dynamic(a); }), expected.finish());
}

}  // namespace
