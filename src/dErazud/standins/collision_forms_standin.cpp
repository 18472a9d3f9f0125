// Stand-in of the collision-form factory's source file and of the collision-form server.
#include <algorithm>
#include <cmath>

#include "dErazud/archive/u_archive.h"
#include "dErazud/standins/shape_form_standin.h"
#include "dErazud/standins/static_form_standin.h"
#include "dErazud/standins/standins.h"
#include "uPhysics/interface/collision_forms.h"

void link_nxcform() {}

namespace standins {

void shape_form::update_form(bool force, _matrix<float>& xform) {
  ++moves;
  if (force) ++forced_moves;
  placed = xform;
}

void shape_form::load_active(u_archive& archive, uint16_t) {
  ++loaded_states;
  bool on = false;
  archive.r_bool(0, "active", on);
  active = on;
}

void shape_form::save_active(u_archive& archive) const {
  ++const_cast<shape_form*>(this)->saved_states;
  archive.w_bool(0, "active", active);
}

bool shape_form::contact(const _sphere& s) const {
  for (const shape_def& d : shapes) {
    float lo[3], hi[3];
    const float c[3] = {d.center.x, d.center.y, d.center.z};
    if (d.kind == shape_def::sphere) {
      const float dx = s.x - c[0], dy = s.y - c[1], dz = s.z - c[2];
      const float reach = s.r + d.radius;
      if (dx * dx + dy * dy + dz * dz <= reach * reach) return true;
      continue;
    }
    const float half[3] = {d.half.x, d.half.y, d.half.z};
    for (int k = 0; k < 3; ++k) {
      float extent = 0.f;
      for (int a = 0; a < 3; ++a) {
        const float comp = k == 0 ? d.axis[a].x : (k == 1 ? d.axis[a].y : d.axis[a].z);
        extent += std::fabs(comp) * half[a];
      }
      lo[k] = c[k] - extent, hi[k] = c[k] + extent;
    }
    const float p[3] = {s.x, s.y, s.z};
    float dist2 = 0.f;
    for (int k = 0; k < 3; ++k) {
      const float v = std::clamp(p[k], lo[k], hi[k]) - p[k];
      dist2 += v * v;
    }
    if (dist2 <= s.r * s.r) return true;
  }
  return false;
}

void shape_form::set_obstacle(bool on, uint8_t a, uint8_t b) {
  obstacle_on = on ? 1 : 0;
  obstacle_group_a = a;
  obstacle_group_b = b;
}

gtl::intrusive_ptr<icform> shape_form_server::create_static_mesh_form(uobject* owner, bool raycast, uint16_t group,
                                                                      bool groups_from_model) {
  called("cform_server.create_static_mesh_form");
  if (refuse) return nullptr;
  ++meshes_made;
  last_owner = owner;
  return make_static_mesh_form(owner, raycast, group, groups_from_model);
}

gtl::intrusive_ptr<icform> shape_form_server::create_trigger_form(uobject* owner,
                                                                  const u_hvector<cform_shape_def, 1>& shapes,
                                                                  uint8_t group, uphysics::ph_scene_type scene) {
  if (refuse) return nullptr;
  ++triggers_made;
  last_owner = owner;
  gtl::intrusive_ptr<shape_form> form(new shape_form());
  for (const cform_shape_def& d : shapes) form->shapes.push_back(d);
  form->group = group;
  form->scene = static_cast<uint8_t>(scene);
  return form;
}

void shape_form_server::cache_static_cform(const riduraz::model* model) {
  ++cached;
  note_static_cache(model);
}

shape_form_server& cform_server() {
  static shape_form_server server;
  return server;
}

}  // namespace standins

cnx_cform_server* g_cform_server = &standins::cform_server();
