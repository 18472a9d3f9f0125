// Physics parameter records: plain data that the physics, water, boat and character-movement code keep in their class
// parameters or editor data, with their readers and writers on the keyed archive.
//
// The records hold no behaviour beyond loading, saving, clamping and a few derived values; the physics subsystems
// interpret them. Every value goes raw into the archive in key order; readers open the named sections of the key
// tables (so debug-named archives check every name), writers open none and write the content in place, which in a
// flat archive is the same byte stream. Arrays are a record count and records "rec_%04d". "angle" values are radians.
//
// Format versions: a force field of version 31 or less stores nine legacy parameters "param_0".."param_8", clamped on
// load to the type's `ff_limits`; later versions store typed parameters in section "desc", read as they stand. The
// writers always write the current form.
#pragma once

#include <cstdint>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/vehicle_params.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/strings/str_shared.h"
#include "uPhysics/interface/force_field_volume.h"

namespace uphysics {
// Metres per second squared.
inline float gravity() { return 9.81f; }
}  // namespace uphysics

// A (minimum, maximum) pair of a legacy force-field parameter.
struct ff_limit {
  float min;
  float max;
};

// The clamps of the nine legacy parameters of force-field type `type`; unlimited entries are (FLT_MIN, FLT_MAX).
void ff_limits(uint32_t type, ff_limit (&limits)[9]);

struct force_field_data {
  // The last format version that stores the nine clamped legacy parameters.
  static constexpr uint32_t legacy_version = 31;

  enum ff_type : uint8_t {
    tornado = 0,
    explosion = 1,
    directional = 2,
    tornado_advanced = 3,
    attractor = 4,
    directional_animated = 5,
    restrictor = 6,
    wake_up = 10,
    movement_controller = 11,
  };

  // Bits of `type_word`.
  static constexpr uint32_t type_mask = 0xFFu;
  static constexpr uint32_t anim_type_shift = 8;
  static constexpr uint32_t anim_type_mask = 0x3u << anim_type_shift;
  static constexpr uint32_t flags0_shift = 11;
  static constexpr uint32_t flags0_mask = 0x7u << flags0_shift;
  static constexpr uint32_t rotation_bit = 1u << 14;
  static constexpr uint32_t flags0_bit3 = 1u << 15;
  static constexpr uint32_t player_only_bit = 1u << 17;

  u_hvector<uphysics::force_field_volume, 1> volumes;  // the force-field code's; load and save leave them alone
  uint32_t type_word = 0;
  float params[9] = {};  // the type's parameters (see ff_limits and the "desc" sections in physics_params.cpp)
  _vec3<float> rotation_power{};

  uint8_t type() const { return static_cast<uint8_t>(type_word & type_mask); }
  uint8_t anim_type() const { return static_cast<uint8_t>((type_word & anim_type_mask) >> anim_type_shift); }
  // The stored "flags0" byte: bits 0-2, and bit 3 when it was stored together with bit 0.
  uint8_t flags0() const;
  bool rotation_enabled() const { return (type_word & rotation_bit) != 0; }
  bool player_only() const { return (type_word & player_only_bit) != 0; }

  void load_dynamic(u_archive& a, uint32_t version);
  void save_dynamic(u_archive& a) const;
};

struct nx_water_params {
  float min_avrg_vel = 0.f;
  float random_offset_y_min = 0.f;
  float random_offset_y_max = 0.f;
  float lin_damping_base = 0.f;
  float ang_damping_base = 0.f;
  float lin_damping_dist = 0.f;
  float ang_damping_dist = 0.f;
  float final_force_coef = 0.f;
  bool impulse_mode = false;
  float enter_vel_low = 0.f;
  float enter_vel_mid = 0.f;
  float enter_vel_high = 0.f;
  float hit_wave_len = 0.f;
  float hit_wave_height = 0.f;
  float collision_wave_len = 0.f;
  float collision_wave_height = 0.f;
  float explosion_wave_len = 0.f;
  float explosion_wave_height = 0.f;

  void load(u_archive& a, uint32_t version);
  void save(u_archive& a) const;
};

struct boat_data {
  uint8_t guide_axis = 0;
  uint32_t time_acceleration_forward = 0;
  uint32_t time_acceleration_backward = 0;
  uint32_t time_stop_neutral = 0;
  uint32_t time_stop_brake = 0;
  float velocity_forward_max = 0.f;
  float velocity_backward_max = 0.f;
  float velocity_overdrive = 0.f;
  str_shared bone_with_bottom;
  float turn_vel_max = 0.f;  // radians
  float turn_power = 0.f;
  uint32_t turn_time2maxvel = 0;
  float boat_stability = 0.f;
  float tilt_threshold = 0.f;  // radians
  veh_steering_system_data steering;

  // The owner opens the boat's section and says whether its steering is stored; without it the steering is cleared.
  void load_dynamic(u_archive& a, uint32_t version, bool with_steering);
  void save_dynamic(u_archive& a, bool with_steering) const;
};

struct mov_control_params {
  // The derived boxes, in `boxes` order.
  enum mc_box_type { box0 = 0, box1 = 1, box2 = 2, box3 = 3, box_ceiling_check = 4, box_count = 5 };

  struct ph_box {
    _vec3<float> center{};
    _vec3<float> half_size{};  // stored as "ph_boxN_size"
  };
  struct aabb {
    _vec4<float> min{};
    _vec4<float> max{};
  };

  // A force field carried by the movement controller.
  struct ff_params {
    static constexpr uint32_t is_bone = 1u << 0;
    static constexpr uint32_t use_mc_vel = 1u << 1;

    str_shared bone_name;
    float radius = 0.f;
    _vec3<float> offset{};
    float power = 0.f;
    float vel_coef = 0.f;
    uint32_t flags = 0;
  };

  ph_box boxes[box_count];  // "ph_box0".."ph_box3", then the ceiling-check box
  _vec3<float> capsule_offset{};
  float autostep_height = 0.f;
  float jump_height = 0.f;
  float jumpover_obstacle_depth = 0.f;
  float jumpover_box_height = 0.f;  // derived: twice the y half-size of "ph_box3"
  float jumpover_use_dist = 0.f;
  float jumpover_time_in = 0.f;
  float jumpover_time_idle = 0.f;
  float jumpover_time_out = 0.f;
  float jumpover_min_reverse_angle = 0.f;
  _vec2<float> jumpover_height_lower{};
  _vec2<float> jumpover_height_upper{};
  float jumpon_end_delay = 0.f;
  float jumpon_obstacle_depth = 0.f;
  float jumpon_obstacle_width = 0.f;
  float jumpon_surf_ang = 0.f;
  float jumpon_air_use_dist = 0.f;
  _vec2<float> jumpon_air_height_lower{};
  _vec2<float> jumpon_air_height_upper{};
  uint32_t jumpon_fall_delay_before_allowed = 0;
  float bad_angle = 0.f;
  float sliding_angle = 0.f;
  float sliding_force_coef = 0.f;
  float sliding_speed_acceptable_delta = 0.f;
  uint32_t bad_nrm_control_time = 0;
  float bad_nrm_control_loss_coef = 0.f;
  uint32_t lost_contact_time = 0;
  float crash_vel_min = 0.f;
  float crash_vel_max = 0.f;
  float mass = 0.f;
  float air_control_param = 0.f;
  float max_air_control_speed = 0.f;
  float no_walk_angle = 0.f;
  float jump_init_speed = 0.f;
  float max_air_speed = 0.f;
  float force_coef = 0.f;
  uint8_t position_damping = 0;
  uint8_t position_damping_on_start = 0;
  uint8_t position_damping_on_stop = 0;
  float position_damping_coef = 0.f;
  float position_damping_coef_on_start = 0.f;
  float position_damping_coef_on_stop = 0.f;
  uint32_t position_damping_cooldown = 0;
  u_vector<ff_params> force_fields;
  aabb derived_boxes[box_count];

  void load(u_archive& a, uint32_t version);
  void save(u_archive& a) const;
  // Both set derived box `box` to (centre - half_size, centre + half_size); the first ignores a box index out of range.
  void initialize_box(const _vec3<float>& centre, const _vec3<float>& half_size, int box);
  void initialize_box_no_checks(const _vec3<float>& centre, const _vec3<float>& half_size, int box);
};
