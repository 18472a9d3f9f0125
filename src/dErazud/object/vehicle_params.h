// Vehicle parameter records: the plain data of the vehicle model (engine and torque curve, input rise and fall rates,
// transmission, tyres, dampers, the four-wheel suspension and the steering curve), read from and written to the keyed
// archive by wheeled vehicles, by script actions that change an engine, and (the steering part) by boats.
//
// The vehicle dynamics interpret the values; these records only carry them. Every value goes raw into the archive in
// key order; a reader opens the named sections shown by the key tables in vehicle_params.cpp, while writers open
// none and write the content in place (in a flat archive a section's values simply follow in the stream), so one
// reader serves the bare and the debug-named forms. "angle" values are radians. `version` is passed on to every
// loader and tested by none.
//
// The steering curve has room for 8 points. Loading always makes all 8 slots the curve (point count 8), fills them
// from the stored records in order and keeps the slots no record reaches; records beyond the eighth are read and
// dropped with a log line, and a stored `vel_vs_steer_size` above 8 is clamped to 8.
#pragma once

#include <cstdint>

#include "dErazud/archive/u_archive.h"
#include "uCore/core/math_types.h"

struct veh_base_engine_data {
  float max_rpm = 0.f;
  float max_torque = 0.f;

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
};

struct veh_air_inlet_data {
  _vec3<float> offset{};
  float radius = 0.f;

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
};

struct veh_engine_data {
  static constexpr int curve_points = 8;

  float max_rpm = 0.f;
  float max_torque = 0.f;
  _vec3<float> air_inlet_offset{};
  float air_inlet_radius = 0.f;
  float torque_curve[curve_points] = {};

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
};

// How fast an input value rises and falls.
struct veh_input_param {
  float raise = 0.f;
  float fall = 0.f;
};

void veh_input_param_load(u_archive& a, uint32_t version, const char* name, veh_input_param& param);
void veh_input_param_save(u_archive& a, const char* name, const char* caption, const veh_input_param& param);

struct veh_input_data {
  veh_input_param accel;
  veh_input_param breake;
  veh_input_param hand_breake;
  veh_input_param left;
  veh_input_param right;

  void load_dynamic(u_archive& a, uint32_t version, const char* name);
  void save_dynamic(u_archive& a, const char* name, const char* caption) const;
};

struct veh_transmission_data {
  uint8_t diff_type = 0;

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
};

struct veh_tire_data {
  uint32_t type = 0;  // archived as one byte
  float damp = 0.f;

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
};

struct veh_dampfer_data {
  float spring_compression = 0.f;
  float spring_elongation = 0.f;
  float spring_strength = 0.f;
  float ammortizator_strength = 0.f;

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
};

struct veh_wheel_data {
  veh_tire_data tire;
  veh_dampfer_data dampfer;

  void load_dynamic(u_archive& a, uint32_t version, const char* name);
  void save_dynamic(u_archive& a, const char* name, const char* caption) const;
};

struct veh_suspension_system_data {
  enum wheel_index { l_fwd = 0, r_fwd = 1, l_bck = 2, r_bck = 3, wheel_count = 4 };
  veh_wheel_data wheels[wheel_count];

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
};

struct veh_steering_system_data {
  static constexpr uint16_t max_points = 8;

  double max_steer = 0.0;          // radians; archived as fp32
  uint32_t vel_vs_steer_size = 0;  // curve points the vehicle uses
  _vec2<float> vel_vs_steer[max_points] = {};  // velocity against steer
  uint16_t vel_vs_steer_count = 0;             // points the record holds (8 once loaded)

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
  // Maximum steer 0, no point used, no point held.
  void clear();
};

struct veh_data {
  veh_engine_data engine;
  veh_input_data digital_input;
  veh_input_data analog_input;
  uint8_t diff_type = 0;
  veh_suspension_system_data suspension;
  veh_steering_system_data steering;
  _vec3<float> com_offset{};  // centre-of-mass offset

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
};
