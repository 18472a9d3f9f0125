#include "dErazud/object/vehicle_params.h"

#include <cstdio>

#include "uCore/archive/archive_array.h"
#include "uCore/log/log.h"

namespace {

// Readers open each named section; an absent section (an exhausted flat stream, or an empty chunk) is skipped and
// the record keeps what it held.
template <class F>
void in_section(u_archive& a, const char* name, F&& read) {
  if (u_archive_ptr s = a.do_r_section_s(0, name)) read(*s);
}

}  // namespace

void veh_base_engine_data::load_dynamic(u_archive& a, uint32_t) {
  a.r_fp32(0, "max_rpm", max_rpm);
  a.r_fp32(0, "max_torque", max_torque);
}

void veh_base_engine_data::save_dynamic(u_archive& a) const {
  a.w_fp32(0, "max_rpm", max_rpm);
  a.w_fp32(0, "max_torque", max_torque);
}

void veh_air_inlet_data::load_dynamic(u_archive& a, uint32_t) {
  a.r_vec3f(0, "air_inlet_offset", offset);
  a.r_fp32(0, "air_inlet_radius", radius);
}

void veh_air_inlet_data::save_dynamic(u_archive& a) const {
  a.w_vec3f(0, "air_inlet_offset", offset);
  a.w_fp32(0, "air_inlet_radius", radius);
}

void veh_engine_data::load_dynamic(u_archive& a, uint32_t) {
  in_section(a, "engine", [&](u_archive& e) {
    e.r_fp32(0, "max_rpm", max_rpm);
    e.r_fp32(0, "max_torque", max_torque);
    e.r_vec3f(0, "air_inlet_offset", air_inlet_offset);
    e.r_fp32(0, "air_inlet_radius", air_inlet_radius);
    in_section(e, "curve", [&](u_archive& c) {
      char key[16];
      for (int i = 0; i < curve_points; ++i) {
        std::snprintf(key, sizeof(key), "torque_curve%d", i);
        c.r_fp32(0, key, torque_curve[i]);
      }
    });
  });
}

void veh_engine_data::save_dynamic(u_archive& a) const {
  a.w_fp32(0, "max_rpm", max_rpm);
  a.w_fp32(0, "max_torque", max_torque);
  a.w_vec3f(0, "air_inlet_offset", air_inlet_offset);
  a.w_fp32(0, "air_inlet_radius", air_inlet_radius);
  char key[16];
  for (int i = 0; i < curve_points; ++i) {
    std::snprintf(key, sizeof(key), "torque_curve%d", i);
    a.w_fp32(0, key, torque_curve[i]);
  }
}

void veh_input_param_load(u_archive& a, uint32_t, const char* name, veh_input_param& param) {
  in_section(a, name, [&](u_archive& s) {
    s.r_fp32(0, "raise", param.raise);
    s.r_fp32(0, "fall", param.fall);
  });
}

void veh_input_param_save(u_archive& a, const char*, const char*, const veh_input_param& param) {
  a.w_fp32(0, "raise", param.raise);
  a.w_fp32(0, "fall", param.fall);
}

void veh_input_data::load_dynamic(u_archive& a, uint32_t version, const char* name) {
  in_section(a, name, [&](u_archive& s) {
    in_section(s, "raise_fall_rate", [&](u_archive& r) {
      in_section(r, "move", [&](u_archive& m) {
        veh_input_param_load(m, version, "accel", accel);
        veh_input_param_load(m, version, "breake", breake);
        veh_input_param_load(m, version, "hand_breake", hand_breake);
      });
      in_section(r, "steer", [&](u_archive& t) {
        veh_input_param_load(t, version, "left", left);
        veh_input_param_load(t, version, "right", right);
      });
    });
  });
}

void veh_input_data::save_dynamic(u_archive& a, const char*, const char*) const {
  veh_input_param_save(a, "accel", "Accel", accel);
  veh_input_param_save(a, "breake", "Breake", breake);
  veh_input_param_save(a, "hand_breake", "Hand Breake", hand_breake);
  veh_input_param_save(a, "left", "Left", left);
  veh_input_param_save(a, "right", "Right", right);
}

void veh_transmission_data::load_dynamic(u_archive& a, uint32_t) {
  in_section(a, "transmission", [&](u_archive& s) { s.r_u8(0, "diff_type", diff_type); });
}

void veh_transmission_data::save_dynamic(u_archive& a) const { a.w_u8(0, "diff_type", diff_type); }

void veh_tire_data::load_dynamic(u_archive& a, uint32_t) {
  in_section(a, "tire", [&](u_archive& s) {
    uint8_t stored = static_cast<uint8_t>(type);
    s.r_u8(0, "type", stored);
    type = stored;
    s.r_fp32(0, "damp", damp);
  });
}

void veh_tire_data::save_dynamic(u_archive& a) const {
  a.w_u8(0, "type", static_cast<uint8_t>(type));
  a.w_fp32(0, "damp", damp);
}

void veh_dampfer_data::load_dynamic(u_archive& a, uint32_t) {
  in_section(a, "dampfer", [&](u_archive& s) {
    s.r_fp32(0, "spring_compression", spring_compression);
    s.r_fp32(0, "spring_elongation", spring_elongation);
    s.r_fp32(0, "spring_strength", spring_strength);
    s.r_fp32(0, "ammortizator_strength", ammortizator_strength);
  });
}

void veh_dampfer_data::save_dynamic(u_archive& a) const {
  a.w_fp32(0, "spring_compression", spring_compression);
  a.w_fp32(0, "spring_elongation", spring_elongation);
  a.w_fp32(0, "spring_strength", spring_strength);
  a.w_fp32(0, "ammortizator_strength", ammortizator_strength);
}

void veh_wheel_data::load_dynamic(u_archive& a, uint32_t version, const char* name) {
  in_section(a, name, [&](u_archive& s) {
    tire.load_dynamic(s, version);
    dampfer.load_dynamic(s, version);
  });
}

void veh_wheel_data::save_dynamic(u_archive& a, const char*, const char*) const {
  tire.save_dynamic(a);
  dampfer.save_dynamic(a);
}

namespace {
const char* const wheel_keys[veh_suspension_system_data::wheel_count] = {"l_fwd", "r_fwd", "l_bck", "r_bck"};
const char* const wheel_captions[veh_suspension_system_data::wheel_count] = {"Left Front", "Right Front",
                                                                             "Left Back", "Right Back"};
}  // namespace

void veh_suspension_system_data::load_dynamic(u_archive& a, uint32_t version) {
  in_section(a, "suspension_system", [&](u_archive& s) {
    in_section(s, "wheels", [&](u_archive& w) {
      for (int i = 0; i < wheel_count; ++i) wheels[i].load_dynamic(w, version, wheel_keys[i]);
    });
  });
}

void veh_suspension_system_data::save_dynamic(u_archive& a) const {
  for (int i = 0; i < wheel_count; ++i) wheels[i].save_dynamic(a, wheel_keys[i], wheel_captions[i]);
}

void veh_steering_system_data::load_dynamic(u_archive& a, uint32_t) {
  in_section(a, "steering_system", [&](u_archive& s) {
    float steer = static_cast<float>(max_steer);
    s.r_angle(0, "max_steer", steer);
    max_steer = steer;
    s.r_u32(0, "vel_vs_steer_size", vel_vs_steer_size);
    if (vel_vs_steer_size > max_points) {
      log_printf("steering: %u curve points in use, the curve holds %u; %u are used", unsigned(vel_vs_steer_size),
                 unsigned(max_points), unsigned(max_points));
      vel_vs_steer_size = max_points;
    }
    vel_vs_steer_count = max_points;
    u_archive_array_handle array = s.r_array_s(0, "vel_vs_steer", "vel_vs_steer_%04d");
    if (!array) return;
    uint32_t read = 0;
    while (u_archive* element = array->next(0)) {
      // Records past the curve's room are consumed, so that the values after the array stay in step.
      _vec2<float> dropped{};
      element->r_vec2f(0, "vel_steer", read < max_points ? vel_vs_steer[read] : dropped);
      ++read;
    }
    if (read > max_points)
      log_printf("steering: the curve has room for %u points; %u stored points dropped", unsigned(max_points),
                 unsigned(read - max_points));
  });
}

void veh_steering_system_data::save_dynamic(u_archive& a) const {
  a.w_angle(0, "max_steer", static_cast<float>(max_steer));
  a.w_u32(0, "vel_vs_steer_size", vel_vs_steer_size);
  const uint32_t count = vel_vs_steer_count < max_points ? vel_vs_steer_count : max_points;
  u_archive_array_handle array =
      a.w_array_s(0, "vel_vs_steer", "vel_vs_steer_%04d", count, "Velocity vs Steer");
  if (!array) return;
  for (uint32_t i = 0; i < count; ++i)
    if (u_archive* element = array->next(0)) element->w_vec2f(0, "vel_steer", vel_vs_steer[i]);
}

void veh_steering_system_data::clear() {
  max_steer = 0.0;
  vel_vs_steer_size = 0;
  vel_vs_steer_count = 0;
}

void veh_data::load_dynamic(u_archive& a, uint32_t version) {
  in_section(a, "data", [&](u_archive& d) {
    d.r_vec3f(0, "com_offset", com_offset);
    engine.load_dynamic(d, version);
    digital_input.load_dynamic(d, version, "digital_input");
    analog_input.load_dynamic(d, version, "analog_input");
    veh_transmission_data transmission{diff_type};
    transmission.load_dynamic(d, version);
    diff_type = transmission.diff_type;
    suspension.load_dynamic(d, version);
    steering.load_dynamic(d, version);
  });
}

void veh_data::save_dynamic(u_archive& a) const {
  a.w_vec3f(0, "com_offset", com_offset);
  engine.save_dynamic(a);
  digital_input.save_dynamic(a, "digital_input", "Digital Input");
  analog_input.save_dynamic(a, "analog_input", "Analog Input");
  veh_transmission_data{diff_type}.save_dynamic(a);
  suspension.save_dynamic(a);
  steering.save_dynamic(a);
}
