// The colour-blend record pools of three and four channels.
#include "dErazud/environment/color_blend.h"

template <>
color_blend_pool<3>& color_blend_records<3>() {
  static color_blend_pool<3> pool;  // an entity's auxiliary-value blends
  return pool;
}

template <>
color_blend_pool<4>& color_blend_records<4>() {
  static color_blend_pool<4> pool;  // the particle-colour blends of multi-leaf effects
  return pool;
}
