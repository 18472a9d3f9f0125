// The AI interest record of the spawn image: the section "interest".
#include <algorithm>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject.h"
#include "uCore/random/urandom.h"

namespace {

constexpr double pi = 3.14159265358979323846;

uint8_t quantise_unit(double v, double lo, double hi, double scale, double offset, double range) {
  if (!(v >= lo)) v = lo;
  if (v > hi) v = hi;
  return static_cast<uint8_t>(static_cast<uint32_t>((v * scale - offset) / range + 0.5));
}

}  // namespace

interest_info interest_info::defaults() {
  interest_info r;
  r.importance = 0;
  r.distance = 0;
  r.interest_type = 255;
  r.max_angle_x = 255;
  r.max_angle_y = 255;
  r.angle_coef = 255;
  return r;
}

void interest_info::load_dynamic(u_archive& archive, uint16_t version) {
  (void)version;
  u_archive_ptr section = archive.do_r_section_s(0, "interest");
  if (!section) {
    archive.set_error();
    return;
  }
  u_archive& a = *section;
  uint16_t lo = 0, hi = 0;
  a.r_u16(0, "min_importance", lo);
  a.r_u16(0, "max_importance", hi);
  // 65535 would leave no value above it: the range's upper bound would wrap and the draw below divide by nothing.
  min_importance = std::clamp<uint16_t>(lo, 1, max_min_importance);
  max_importance = static_cast<uint16_t>(std::max<uint32_t>(hi, uint32_t{min_importance} + 1u));
  a.r_u8(0, "interest_type", interest_type);
  a.r_u16(0, "duration", duration);
  float v = 0.f;
  a.r_fp32(0, "speed", v);
  speed = quantise_unit(v, 0.002, 0.999, 255.0, 0.255, 0.999);
  a.r_fp32(0, "distance", v);
  {
    double d = v;
    if (!(d >= 0.002)) d = 0.002;
    if (d > 19.999) d = 19.999;
    distance = static_cast<uint16_t>(static_cast<uint32_t>((d * 65535.0 - 65.535) / 19.999 + 0.5));
  }
  a.r_fp32(0, "max_angle_x", v);
  max_angle_x = quantise_unit(v, 0.0, pi, 255.0 / pi, 0.0, 1.0);
  a.r_fp32(0, "max_angle_y", v);
  max_angle_y = quantise_unit(v, 0.0, pi, 255.0 / pi, 0.0, 1.0);
  a.r_fp32(0, "angle_coef", v);
  angle_coef = quantise_unit(v, 0.0, 1.0, 255.0, 0.0, 1.0);
  const uint32_t r = urandom::game.draw_atomic();
  importance = static_cast<uint16_t>(min_importance + r % uint32_t(max_importance - min_importance));
  if (a.error()) archive.set_error();
}

void interest_info::save_dynamic(u_archive& a) const {
  a.w_u16(0, "min_importance", min_importance);
  a.w_u16(0, "max_importance", max_importance);
  a.w_u8(0, "interest_type", interest_type);
  a.w_u16(0, "duration", duration);
  a.w_fp32(0, "speed", static_cast<float>(speed * 0.999 / 255.0 + 0.001));
  a.w_fp32(0, "distance", static_cast<float>(distance * 19.999 / 65535.0 + 0.001));
  a.w_fp32(0, "max_angle_x", static_cast<float>(max_angle_x * pi / 255.0));
  a.w_fp32(0, "max_angle_y", static_cast<float>(max_angle_y * pi / 255.0));
  a.w_fp32(0, "angle_coef", static_cast<float>(angle_coef / 255.0));
}

