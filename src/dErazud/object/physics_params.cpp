#include "dErazud/object/physics_params.h"

#include <cstdio>
#include <utility>

#include "uCore/archive/archive_array.h"
#include "uCore/log/log.h"

namespace {

template <class F>
void in_section(u_archive& a, const char* name, F&& read) {
  if (u_archive_ptr s = a.do_r_section_s(0, name)) read(*s);
}

constexpr float unlimited_min = 1.1754944e-38f;
constexpr float unlimited_max = 3.4028235e38f;

// The section inside "desc" holding a type's parameters; null for types without typed parameters.
const char* desc_section(uint8_t type) {
  switch (type) {
    case force_field_data::tornado:
      return "tornado";
    case force_field_data::explosion:
      return "explosion";
    case force_field_data::directional:
      return "directional";
    case force_field_data::tornado_advanced:
      return "tornado_advanced";
    case force_field_data::attractor:
      return "attractor";
    case force_field_data::directional_animated:
      return "directional_animated";
    default:
      return nullptr;
  }
}

_vec3<float> vec3_at(const float* p) { return {p[0], p[1], p[2]}; }
void set_vec3_at(float* p, const _vec3<float>& v) {
  p[0] = v.x;
  p[1] = v.y;
  p[2] = v.z;
}

// Reads (or, with `writing`, writes) the typed parameters of section `desc_section(type)` in key order.
void typed_params(u_archive& a, uint8_t type, float (&p)[9], bool writing) {
  auto f32 = [&](const char* key, float& v) {
    if (writing)
      a.w_fp32(0, key, v);
    else
      a.r_fp32(0, key, v);
  };
  auto v3 = [&](const char* key, float* at) {
    _vec3<float> v = vec3_at(at);
    if (writing) {
      a.w_vec3f(0, key, v);
    } else {
      a.r_vec3f(0, key, v);
      set_vec3_at(at, v);
    }
  };
  switch (type) {
    case force_field_data::tornado:
    case force_field_data::tornado_advanced:
      f32("centrifugal_power", p[0]);
      f32("attraction_power", p[1]);
      f32("lifting_power", p[2]);
      f32("centrifugal_velocity", p[3]);
      f32("lifting_velocity", p[4]);
      if (type == force_field_data::tornado_advanced) f32("bottom_radius_coef", p[5]);
      break;
    case force_field_data::explosion:
    case force_field_data::attractor:
      f32("power", p[0]);
      f32("vel", p[1]);
      break;
    case force_field_data::directional:
      f32("power", p[0]);
      v3("vel", &p[1]);
      break;
    case force_field_data::directional_animated:
      f32("power_first", p[0]);
      v3("vel_first", &p[2]);
      f32("power_second", p[1]);
      v3("vel_second", &p[5]);
      f32("anim_period", p[8]);
      break;
    default:
      break;
  }
}

}  // namespace

void ff_limits(uint32_t type, ff_limit (&limits)[9]) {
  for (ff_limit& l : limits) l = {unlimited_min, unlimited_max};
  switch (type) {
    case 0:
    case 3:
      limits[0] = {0.001f, 100000.f};
      limits[1] = {0.001f, 100000.f};
      limits[2] = {0.001f, 100000.f};
      limits[3] = {-500.f, 500.f};
      limits[4] = {0.001f, 50.f};
      if (type == 3) limits[5] = {0.05f, 1.f};
      break;
    case 1:
    case 4:
    case 11:
      limits[0] = {0.001f, 100000.f};
      limits[1] = {0.001f, 500.f};
      break;
    case 2:
      limits[0] = {0.001f, 100000.f};
      limits[1] = limits[2] = limits[3] = {-500.f, 500.f};
      break;
    case 5:
      limits[0] = {0.001f, 100000.f};
      limits[1] = {0.001f, 100000.f};
      for (int i = 2; i <= 7; ++i) limits[i] = {-500.f, 500.f};
      limits[8] = {1.f, unlimited_max};
      break;
    default:
      break;
  }
}

uint8_t force_field_data::flags0() const {
  uint8_t byte = static_cast<uint8_t>((type_word & flags0_mask) >> flags0_shift);
  if (type_word & flags0_bit3) byte |= 0x08;
  return byte;
}

void force_field_data::load_dynamic(u_archive& a, uint32_t version) {
  type_word = 0;
  bool only_player = false;
  a.r_bool(0, "player_only", only_player);
  if (only_player) type_word |= player_only_bit;
  uint8_t stored_type = 0;
  a.r_u8(0, "type", stored_type);
  type_word |= stored_type;

  if (version > legacy_version) {
    in_section(a, "desc", [&](u_archive& desc) {
      if (const char* name = desc_section(stored_type))
        in_section(desc, name, [&](u_archive& s) { typed_params(s, stored_type, params, false); });
    });
  } else {
    ff_limit limits[9];
    ff_limits(stored_type, limits);
    char key[16];
    for (int i = 0; i < 9; ++i) {
      std::snprintf(key, sizeof(key), "param_%d", i);
      float v = 0.f;
      a.r_fp32(0, key, v);
      // Also takes a NaN to the minimum.
      params[i] = v >= limits[i].min ? (v <= limits[i].max ? v : limits[i].max) : limits[i].min;
    }
  }

  uint8_t flags = 0;
  a.r_bool8(0, "flags0", flags);
  type_word |= (uint32_t{flags} & 0x7u) << flags0_shift;
  if ((flags & 0x09) == 0x09) type_word |= flags0_bit3;

  bool rotation = false;
  a.r_bool(0, "enable_rotation", rotation);
  if (rotation && stored_type != restrictor) type_word |= rotation_bit;

  a.r_vec3f(0, "rotation_power", rotation_power);

  uint8_t anim = 0;
  a.r_u8(0, "anim_type", anim);
  type_word |= (uint32_t{anim} << anim_type_shift) & anim_type_mask;
}

void force_field_data::save_dynamic(u_archive& a) const {
  a.w_bool(0, "player_only", player_only());
  a.w_u8(0, "type", type());
  float written[9];
  for (int i = 0; i < 9; ++i) written[i] = params[i];
  typed_params(a, type(), written, true);
  a.w_u8(0, "flags0", flags0());
  a.w_bool(0, "enable_rotation", rotation_enabled());
  a.w_vec3f(0, "rotation_power", rotation_power);
  a.w_u8(0, "anim_type", anim_type());
}

namespace {

// The water keys in order; `impulse_mode` (a bool) comes after the eighth.
constexpr int water_floats = 17;
constexpr int water_bool_after = 8;
const char* const water_keys[water_floats] = {
    "min_avrg_vel",     "random_offset_y_min", "random_offset_y_max",   "lin_damping_base",   "ang_damping_base",
    "lin_damping_dist", "ang_damping_dist",    "final_force_coef",      "enter_vel_low",      "enter_vel_mid",
    "enter_vel_high",   "hit_wave_len",        "hit_wave_height",       "collision_wave_len", "collision_wave_height",
    "explosion_wave_len", "explosion_wave_height"};

template <class W>
auto water_floats_of(W& w) {
  struct refs {
    decltype(&w.min_avrg_vel) at[water_floats];
  };
  return refs{{&w.min_avrg_vel, &w.random_offset_y_min, &w.random_offset_y_max, &w.lin_damping_base,
               &w.ang_damping_base, &w.lin_damping_dist, &w.ang_damping_dist, &w.final_force_coef, &w.enter_vel_low,
               &w.enter_vel_mid, &w.enter_vel_high, &w.hit_wave_len, &w.hit_wave_height, &w.collision_wave_len,
               &w.collision_wave_height, &w.explosion_wave_len, &w.explosion_wave_height}};
}

}  // namespace

void nx_water_params::load(u_archive& a, uint32_t) {
  in_section(a, "nx_static_params", [&](u_archive& s) {
    auto values = water_floats_of(*this);
    for (int i = 0; i < water_floats; ++i) {
      if (i == water_bool_after) s.r_bool(0, "impulse_mode", impulse_mode);
      s.r_fp32(0, water_keys[i], *values.at[i]);
    }
  });
}

void nx_water_params::save(u_archive& a) const {
  auto values = water_floats_of(*this);
  for (int i = 0; i < water_floats; ++i) {
    if (i == water_bool_after) a.w_bool(0, "impulse_mode", impulse_mode);
    a.w_fp32(0, water_keys[i], *values.at[i]);
  }
}

void boat_data::load_dynamic(u_archive& a, uint32_t version, bool with_steering) {
  a.r_fp32(0, "velocity_forward_max", velocity_forward_max);
  a.r_u32(0, "time_acceleration_forward", time_acceleration_forward);
  a.r_fp32(0, "velocity_backward_max", velocity_backward_max);
  a.r_u32(0, "time_acceleration_backward", time_acceleration_backward);
  a.r_u32(0, "time_stop_neutral", time_stop_neutral);
  a.r_u32(0, "time_stop_brake", time_stop_brake);
  a.r_fp32(0, "velocity_overdrive", velocity_overdrive);
  a.r_stringz(0, "bone_with_bottom", bone_with_bottom, str_shared::st_string);
  a.r_u8(0, "guide_axis", guide_axis);
  a.r_angle(0, "turn_vel_max", turn_vel_max);
  a.r_fp32(0, "turn_power", turn_power);
  a.r_u32(0, "turn_time2maxvel", turn_time2maxvel);
  a.r_fp32(0, "boat_stability", boat_stability);
  a.r_angle(0, "tilt_threshold", tilt_threshold);
  if (with_steering)
    steering.load_dynamic(a, version);
  else
    steering.clear();
}

void boat_data::save_dynamic(u_archive& a, bool with_steering) const {
  a.w_fp32(0, "velocity_forward_max", velocity_forward_max);
  a.w_u32(0, "time_acceleration_forward", time_acceleration_forward);
  a.w_fp32(0, "velocity_backward_max", velocity_backward_max);
  a.w_u32(0, "time_acceleration_backward", time_acceleration_backward);
  a.w_u32(0, "time_stop_neutral", time_stop_neutral);
  a.w_u32(0, "time_stop_brake", time_stop_brake);
  a.w_fp32(0, "velocity_overdrive", velocity_overdrive);
  a.w_stringz(0, "bone_with_bottom", bone_with_bottom);
  a.w_u8(0, "guide_axis", guide_axis);
  a.w_angle(0, "turn_vel_max", turn_vel_max);
  a.w_fp32(0, "turn_power", turn_power);
  a.w_u32(0, "turn_time2maxvel", turn_time2maxvel);
  a.w_fp32(0, "boat_stability", boat_stability);
  a.w_angle(0, "tilt_threshold", tilt_threshold);
  if (with_steering) steering.save_dynamic(a);
}

namespace {

const char* const box_keys[mov_control_params::box_count][2] = {
    {"ph_box0_center", "ph_box0_size"},
    {"ph_box1_center", "ph_box1_size"},
    {"ph_box2_center", "ph_box2_size"},
    {"ph_box3_center", "ph_box3_size"},
    {"ph_box_ceiling_check_center", "ph_box_ceiling_check_size"}};

// Keys 15 to 52 of the movement controller, in stored order, over reads or writes: one walk serves both, so the two
// can never differ in order.
template <class P, class Io>
void mov_control_tail(P& p, Io&& io) {
  io.f32("ph_jumpover_use_dist", p.jumpover_use_dist);
  io.f32("ph_jumpover_time_in", p.jumpover_time_in);
  io.f32("ph_jumpover_time_idle", p.jumpover_time_idle);
  io.f32("ph_jumpover_time_out", p.jumpover_time_out);
  io.f32("ph_jumpover_min_reverse_angle", p.jumpover_min_reverse_angle);
  io.v2("ph_jumpover_height_lower", p.jumpover_height_lower);
  io.v2("ph_jumpover_height_upper", p.jumpover_height_upper);
  io.f32("ph_jumpon_end_delay", p.jumpon_end_delay);
  io.f32("ph_jumpon_obstacle_depth", p.jumpon_obstacle_depth);
  io.f32("ph_jumpon_obstacle_width", p.jumpon_obstacle_width);
  io.f32("ph_jumpon_surf_ang", p.jumpon_surf_ang);
  io.f32("ph_jumpon_air_use_dist", p.jumpon_air_use_dist);
  io.v2("ph_jumpon_air_height_lower", p.jumpon_air_height_lower);
  io.v2("ph_jumpon_air_height_upper", p.jumpon_air_height_upper);
  io.u32("ph_jumpon_fall_delay_before_allowed", p.jumpon_fall_delay_before_allowed);
  io.f32("ph_bad_angle", p.bad_angle);
  io.f32("ph_sliding_angle", p.sliding_angle);
  io.f32("ph_sliding_force_coef", p.sliding_force_coef);
  io.f32("ph_sliding_speed_acceptable_delta", p.sliding_speed_acceptable_delta);
  io.u32("ph_bad_nrm_control_time", p.bad_nrm_control_time);
  io.f32("ph_bad_nrm_control_loss_coef", p.bad_nrm_control_loss_coef);
  io.u32("ph_lost_contact_time", p.lost_contact_time);
  io.f32("ph_crash_vel_min", p.crash_vel_min);
  io.f32("ph_crash_vel_max", p.crash_vel_max);
  io.f32("ph_mass", p.mass);
  io.f32("ph_no_walk_angle", p.no_walk_angle);
  io.f32("ph_jump_init_speed", p.jump_init_speed);
  io.f32("ph_max_air_speed", p.max_air_speed);
  io.f32("ph_force_coef", p.force_coef);
  io.f32("air_control_param", p.air_control_param);
  io.f32("ph_max_air_control_speed", p.max_air_control_speed);
  io.u8("ph_position_damping", p.position_damping);
  io.f32("ph_position_damping_coef", p.position_damping_coef);
  io.u8("ph_position_damping_on_start", p.position_damping_on_start);
  io.f32("ph_position_damping_coef_on_start", p.position_damping_coef_on_start);
  io.u8("ph_position_damping_on_stop", p.position_damping_on_stop);
  io.f32("ph_position_damping_coef_on_stop", p.position_damping_coef_on_stop);
  io.u32("ph_position_damping_cooldown", p.position_damping_cooldown);
}

struct reads {
  u_archive& a;
  void f32(const char* k, float& v) { a.r_fp32(0, k, v); }
  void u32(const char* k, uint32_t& v) { a.r_u32(0, k, v); }
  void u8(const char* k, uint8_t& v) { a.r_u8(0, k, v); }
  void v2(const char* k, _vec2<float>& v) { a.r_vec2f(0, k, v); }
};

struct writes {
  u_archive& a;
  void f32(const char* k, float v) { a.w_fp32(0, k, v); }
  void u32(const char* k, uint32_t v) { a.w_u32(0, k, v); }
  void u8(const char* k, uint8_t v) { a.w_u8(0, k, v); }
  void v2(const char* k, const _vec2<float>& v) { a.w_vec2f(0, k, v); }
};

}  // namespace

void mov_control_params::load(u_archive& a, uint32_t) {
  for (int i = 0; i < box_count; ++i) {
    a.r_vec3f(0, box_keys[i][0], boxes[i].center);
    a.r_vec3f(0, box_keys[i][1], boxes[i].half_size);
  }
  a.r_vec3f(0, "ph_capsule_offset", capsule_offset);
  a.r_fp32(0, "ph_autostep_height", autostep_height);
  a.r_fp32(0, "ph_jump_height", jump_height);
  a.r_fp32(0, "ph_jumpover_obstacle_depth", jumpover_obstacle_depth);
  jumpover_box_height = 2.f * boxes[box3].half_size.y;
  mov_control_tail(*this, reads{a});

  u_vector<ff_params> loaded;
  if (u_archive_array_handle array = a.r_array_s(0, "ph_force_fields", "rec_%04d")) {
    while (u_archive* e = array->next(0)) {
      ff_params f;
      bool bone = false;
      bool mc_vel = false;
      e->r_stringz(0, "bone_name", f.bone_name, str_shared::st_string);
      e->r_bool(0, "is_bone", bone);
      e->r_fp32(0, "radius", f.radius);
      e->r_vec3f(0, "offset", f.offset);
      e->r_fp32(0, "power", f.power);
      e->r_fp32(0, "vel_coef", f.vel_coef);
      e->r_bool(0, "use_mc_vel", mc_vel);
      f.flags = (bone ? ff_params::is_bone : 0u) | (mc_vel ? ff_params::use_mc_vel : 0u);
      if (!loaded.push_back(std::move(f))) {
        log_printf("movement controller: force field %u not kept (no room)", unsigned(loaded.size()));
      }
    }
  }
  force_fields = std::move(loaded);

  for (int i = 0; i < box_count; ++i) initialize_box_no_checks(boxes[i].center, boxes[i].half_size, i);
}

void mov_control_params::save(u_archive& a) const {
  for (int i = 0; i < box_count; ++i) {
    a.w_vec3f(0, box_keys[i][0], boxes[i].center);
    a.w_vec3f(0, box_keys[i][1], boxes[i].half_size);
  }
  a.w_vec3f(0, "ph_capsule_offset", capsule_offset);
  a.w_fp32(0, "ph_autostep_height", autostep_height);
  a.w_fp32(0, "ph_jump_height", jump_height);
  a.w_fp32(0, "ph_jumpover_obstacle_depth", jumpover_obstacle_depth);
  mov_control_tail(*this, writes{a});

  const uint32_t count = static_cast<uint32_t>(force_fields.size());
  u_archive_array_handle array = a.w_array_s(0, "ph_force_fields", "rec_%04d", count, "Item %04d");
  if (!array) return;
  for (const ff_params& f : force_fields) {
    u_archive* e = array->next(0);
    if (!e) break;
    e->w_stringz(0, "bone_name", f.bone_name);
    e->w_bool(0, "is_bone", (f.flags & ff_params::is_bone) != 0);
    e->w_fp32(0, "radius", f.radius);
    e->w_vec3f(0, "offset", f.offset);
    e->w_fp32(0, "power", f.power);
    e->w_fp32(0, "vel_coef", f.vel_coef);
    e->w_bool(0, "use_mc_vel", (f.flags & ff_params::use_mc_vel) != 0);
  }
}

void mov_control_params::initialize_box(const _vec3<float>& centre, const _vec3<float>& half_size, int box) {
  if (box < 0 || box >= box_count) return;
  initialize_box_no_checks(centre, half_size, box);
}

void mov_control_params::initialize_box_no_checks(const _vec3<float>& centre, const _vec3<float>& half_size,
                                                  int box) {
  derived_boxes[box].min = {centre.x - half_size.x, centre.y - half_size.y, centre.z - half_size.z, 0.f};
  derived_boxes[box].max = {centre.x + half_size.x, centre.y + half_size.y, centre.z + half_size.z, 0.f};
}
