#include "dErazud/object/uobject_restrictor.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "dErazud/archive/u_archive.h"
#include "dErazud/environment/game_material.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/math/aabb.h"
#include "uCore/math/xform.h"
#include "uPhysics/interface/collision_forms.h"
#include "uPhysics/interface/hit_trigger.h"

namespace {

using shape_def = icform_shape::shape_def;

// The shape records of the spawn image.
constexpr uint32_t image_sphere = 0;
constexpr uint32_t image_box = 1;

// Sphere containment is widened by this much of the squared radius.
constexpr float sphere_slack = 0.0000001f;

// The key flag of "step_gmtrl" when the restrictor is not an obstacle (the editor greys it out).
constexpr uint64_t key_unused = 0x20000;

void read_shapes(u_archive& a, uint16_t version, shape_list& shapes) {
  if (version < 2) {
    str_shared type;
    float radius = 0.f;
    _vec3<float> size{0.f, 0.f, 0.f};
    a.r_stringz(0, "shape_type", type, str_shared::st_string);
    a.r_fp32(0, "shape_sphere_radius", radius);
    a.r_vec3f(0, "shape_box_size", size);
    shape_def d;
    if (type.c_str() && std::strcmp(type.c_str(), "sphere") == 0) {
      d.kind = shape_def::sphere;
      d.radius = radius;
    } else {
      d.kind = shape_def::box;
      d.half = xform::mul(size, 0.5f);
    }
    shapes.push_back(d);
    return;
  }
  u_archive_array_handle array = a.r_array_s(0, "shapes", "shape_%02d");
  if (!array) return;
  while (u_archive* e = array->next(0)) {
    uint32_t type = 0xFFFFFFFFu;
    e->r_u32(0, "type", type);
    shape_def d;
    if (type == image_sphere) {
      u_archive_ptr s = e->do_r_section_s(0, "sphere");
      if (!s) continue;
      d.kind = shape_def::sphere;
      s->r_vec3f(0, "center", d.center);
      s->r_fp32(0, "radius", d.radius);
      if (s->error()) break;
    } else if (type == image_box) {
      u_archive_ptr s = e->do_r_section_s(0, "box");
      if (!s) continue;
      _matrix<float> pose{};
      s->r_pose(0, "", pose);
      s->r_vec3f(0, "h_size", d.half);
      if (s->error()) break;
      d.kind = shape_def::box;
      for (int i = 0; i < 3; ++i) d.axis[i] = xform::xyz(pose.row[i]);
      d.center = xform::xyz(pose.row[3]);
    } else {
      continue;  // types this engine does not build add no shape
    }
    if (e->error() || !shapes.push_back(d)) break;
  }
}

void write_shape(u_archive& e, const shape_def& d) {
  const bool sphere = d.kind == shape_def::sphere;
  e.w_u32(0, "type", sphere ? image_sphere : image_box);
  if (sphere) {
    if (u_archive_ptr s = e.do_w_section_s(0, "sphere")) {
      s->w_vec3f(0, "center", d.center);
      s->w_fp32(0, "radius", d.radius);
    }
    return;
  }
  if (u_archive_ptr s = e.do_w_section_s(0, "box")) {
    _matrix<float> pose{};
    for (int i = 0; i < 3; ++i) xform::set_xyz(pose.row[i], d.axis[i]);
    xform::set_xyz(pose.row[3], d.center);
    pose.row[3].w = 1.f;
    s->w_pose(0, "", pose);
    s->w_vec3f(0, "h_size", d.half);
  }
}

// Whether the entity-frame point lies in the shape; a box answers for its axis-aligned box in the entity frame.
bool shape_contains(const shape_def& d, const _vec3<float>& p) {
  if (d.kind == shape_def::sphere) {
    if (!(d.radius >= 0.f)) return false;  // a negative (or NaN) radius from level data holds no point
    const _vec3<float> v = xform::sub(p, d.center);
    return xform::dot(v, v) <= d.radius * d.radius + sphere_slack;
  }
  if (d.kind != shape_def::box) return false;
  const float half[3] = {d.half.x, d.half.y, d.half.z};
  float lo[3] = {d.center.x, d.center.y, d.center.z};
  // Start at the corner c - (h0*a0 + h1*a1 + h2*a2), then spread each scaled edge 2*hi*ai to the side of its sign.
  for (int i = 0; i < 3; ++i) {
    lo[0] -= half[i] * d.axis[i].x, lo[1] -= half[i] * d.axis[i].y, lo[2] -= half[i] * d.axis[i].z;
  }
  float hi[3] = {lo[0], lo[1], lo[2]};
  for (int i = 0; i < 3; ++i) {
    const float edge[3] = {2.f * half[i] * d.axis[i].x, 2.f * half[i] * d.axis[i].y, 2.f * half[i] * d.axis[i].z};
    for (int k = 0; k < 3; ++k) (edge[k] > 0.f ? hi[k] : lo[k]) += edge[k];
  }
  const float q[3] = {p.x, p.y, p.z};
  for (int k = 0; k < 3; ++k)
    if (!(lo[k] <= q[k] && q[k] <= hi[k])) return false;
  return true;
}

}  // namespace

uint16_t gmtrl_index_or_default(const str_shared& name) {
  const game_material::library& lib = game_material::lib();
  const uint16_t index = lib.find(name);
  if (index != game_material::no_index) return index;
  return lib.find(lib.default_material_name());
}

// ---- uobject_restrictor ----

uobject_restrictor::uobject_restrictor(int unused) : uobject(unused) {}

bool uobject_restrictor::static_collideable() const { return sparams && sparams->collideable; }

void uobject_restrictor::on_load_static_data() {
  uobject::on_load_static_data();
  rflags = 0;
}

void uobject_restrictor::obstacle(bool on) {
  if (cform) cform->set_obstacle(on, collisions_group(), obstacle_group());
}

void uobject_restrictor::apply_ai_vision(ai_vision mode) {
  set_field(rf_ai_vision_shift, 3, mode);
  block_ai_los(mode != 0 ? 1 : 0);
  collidable(mode != 0 || static_collideable());
  if (mode != 0) add_to_scheduler();
}

void uobject_restrictor::block_ai_vision(ai_vision mode) { apply_ai_vision(static_cast<ai_vision>(mode & 3)); }

int uobject_restrictor::need_spatial() const {
  if (uobject::need_spatial()) return 1;
  return vision_mode() != 0 ? 1 : 0;
}

void uobject_restrictor::attached_xform(_matrix<float>& xform, time_span step) { uobject::attached_xform(xform, step); }

void uobject_restrictor::on_create_model() { uobject::on_create_model(); }

void uobject_restrictor::on_delete_model() { uobject::on_delete_model(); }

uint32_t uobject_restrictor::update_type() const {
  uint32_t bits = 0;
  base_update_type(bits);
  return bits;
}

float uobject_restrictor::radius() const {
  if (!cform) return 0.00001f;
  const _aabb3 b = cform->compute_bounds();
  const float dx = b.max.x - b.min.x, dy = b.max.y - b.min.y, dz = b.max.z - b.min.z;
  return 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool uobject_restrictor::calc_bounding_box(_aabb3& box) const {
  if (!cform) return uobject::calc_bounding_box(box);
  box = cform->compute_bounds();
  return true;
}

bool uobject_restrictor::vs_check_vis() const {
  _aabb3 box;
  if (cform) {
    box = aabb::carried(transform, cform->compute_bounds());
  } else if (!spatial_bounding_box(box)) {
    return false;
  }
  if (!(box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z)) return false;
  return g_render && g_render->check_aabb_visible(box);
}

void uobject_restrictor::vs_hud_collidable(int value) {
  rflags = (value & 1) ? (rflags | rf_hud_collidable) : (rflags & ~rf_hud_collidable);
}

void uobject_restrictor::update_shape(bool force, _matrix<float>& xform) {
  if (!cform) return;
  if (!force && (rflags & rf_placed) && dynamic_mode() == 0) return;
  cform->update_form(force, xform);
  rflags |= rf_placed;
}

void uobject_restrictor::update_xform(time_span step, _matrix<float>& out) {
  uobject::update_xform(step, out);
  update_shape(false, out);
}

void uobject_restrictor::force_transform(const _matrix<float>& xform, int keep) {
  uobject::force_transform(xform, keep);
  if (!cform) return;
  _matrix<float> copy = xform;
  cform->update_form(true, copy);
  rflags |= rf_placed;
}

void uobject_restrictor::update_state(time_span step) {
  uobject::update_state(step);
  if (!need_spatial() && update_type() == 0) remove_from_scheduler();
}

void uobject_restrictor::on_after_attach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) {
  uobject::on_after_attach(other, ctx);
  if (dynamic_mode() == 1 && cform) {
    cform->setup_as_dynamic(true);
    cform->form_setup();
  }
}

void uobject_restrictor::on_after_detach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx) {
  uobject::on_after_detach(other, ctx);
  if (dynamic_mode() == 1 && cform) cform->setup_as_dynamic(false);
  rflags &= ~rf_placed;
}

void uobject_restrictor::unload_dynamic() {
  uobject::unload_dynamic();
  if (gtl::intrusive_ptr<icform> form = std::move(cform)) form->destroy(3);
}

void uobject_restrictor::enum_orig_shapes(shape_list& out) const {
  out.clear();
  if (!cform) return;
  const unsigned short count = cform->nb_shapes();
  for (unsigned short i = 0; i < count; ++i) {
    shape_def d;
    cform->shape(i, d);
    if (!out.push_back(d)) break;
  }
}

bool uobject_restrictor::contacts(const _sphere& sphere) const { return cform && cform->contact(sphere); }

bool uobject_restrictor::contains(const _vector& point) const {
  shape_list shapes;
  enum_orig_shapes(shapes);
  if (shapes.size() == 0) return false;
  _matrix<float> inverse;
  if (!xform::inverse(inverse, transform)) return false;  // a degenerate transform holds no volume
  const _vec3<float> p = xform::transform_point(inverse, _vec3<float>{point.x, point.y, point.z});
  for (const shape_def& d : shapes)
    if (shape_contains(d, p)) return true;
  return false;
}

bool uobject_restrictor::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_dynamic(archive, version)) return false;
  u_archive& a = *archive;

  a.r_stringz(0, "label", label_text, str_shared::st_string);
  shape_list shapes;
  read_shapes(a, version, shapes);

  uint8_t group = 0, obstacle_byte = 0, flags0 = 0, scene = 0;
  a.r_u8(0, "collisions_group", group);
  a.r_u8(0, "obstacle_collision_group", obstacle_byte);
  a.r_bool8(0, "flags0", flags0);
  uint8_t vision = 0;
  if (version <= 47) {
    bool ai = false, player = false;
    a.r_bool(0, "block_ai_vision", ai);
    a.r_bool(0, "block_player_vision", player);
    vision = ai ? (player ? ai_vision_all : ai_vision_ai) : ai_vision_none;
  } else {
    a.r_u8(0, "block_ai_vision", vision);
  }
  a.r_u8(0, "scene_type", scene);
  if (a.error()) return false;

  set_field(rf_group_shift, 31, group);
  set_field(rf_obstacle_group_shift, 31, version >= 41 ? obstacle_byte : old_obstacle_group);
  const uint64_t kept = rf_obstacle | rf_spare | rf_jumpover | rf_force_sliding | rf_hud_collidable;
  rflags &= ~kept;
  if (flags0 & f0_obstacle) rflags |= rf_obstacle;
  if (flags0 & f0_spare) rflags |= rf_spare;
  if (flags0 & f0_jumpover) rflags |= rf_jumpover;
  if (flags0 & f0_force_sliding) rflags |= rf_force_sliding;
  if (flags0 & f0_hud_collidable) rflags |= rf_hud_collidable;
  set_field(rf_scene_type_shift, 3, scene);

  if (gtl::intrusive_ptr<icform> old = std::move(cform)) old->destroy(3);
  if (shapes.size() != 0 && g_cform_server) {
    gtl::intrusive_ptr<icform> form = g_cform_server->create_trigger_form(
        this, shapes, collisions_group(), static_cast<uphysics::ph_scene_type>(scene_type()));
    if (form && form->valid()) {
      cform = std::move(form);
      cform->form_setup();
      cform->activate((flags0 & f0_active) != 0);
    }
  }
  apply_ai_vision(static_cast<ai_vision>(vision & 3));
  if (cform) cform->set_obstacle(is_obstacle(), collisions_group(), obstacle_group());

  str_shared material;
  a.r_choose(0, "step_gmtrl", material);
  uint8_t dynamic = 0;
  a.r_u8(0, "dynamic_mode", dynamic);
  if (a.error()) return false;
  set_field(0, rf_step_gmtrl_mask, gmtrl_index_or_default(material) & rf_step_gmtrl_mask);
  set_field(rf_dynamic_mode_shift, 3, dynamic);
  if (dynamic_mode() == 2 && cform) cform->setup_as_dynamic(true);
  update_bounding_box();
  return true;
}

void uobject_restrictor::save_dynamic(const archive_ref& archive) const {
  uobject::save_dynamic(archive);
  u_archive& a = *archive;
  a.w_stringz(0, "label", label_text);

  shape_list shapes;
  enum_orig_shapes(shapes);
  const uint32_t count = static_cast<uint32_t>(shapes.size());
  if (u_archive_array_handle array =
          a.w_array_s(0, "shapes", "shape_%02d", count, "Item %04d", count == 1 ? "Shape" : nullptr)) {
    for (const shape_def& d : shapes) {
      u_archive* e = array->next(0);
      if (!e) break;
      write_shape(*e, d);
    }
  }

  a.w_u8(0, "collisions_group", collisions_group());
  a.w_u8(0, "obstacle_collision_group", obstacle_group());
  const bool8_item flags0[] = {
      {0, "obstacle", "Obstacle", (rflags & rf_obstacle) != 0},
      {0, "spare", "Spare", (rflags & rf_spare) != 0},
      {0, "jumpover", "Jumpover allowed", (rflags & rf_jumpover) != 0},
      {0, "force_sliding", "Force sliding", (rflags & rf_force_sliding) != 0},
      {0, "hud_collidable", "HUD collidable", (rflags & rf_hud_collidable) != 0},
      {0, "active", "Active", cform && cform->is_active()},
  };
  a.w_bool8(0, flags0, 6);
  a.w_u8(0, "block_ai_vision", static_cast<uint8_t>(vision_mode()));
  a.w_u8(0, "scene_type", scene_type());
  const uint16_t material = step_gmtrl();
  const str_shared name = material == rf_step_gmtrl_mask ? str_shared() : game_material::lib().name_of(material);
  a.w_stringz(is_obstacle() ? 0 : key_unused, "step_gmtrl", name);
  a.w_u8(0, "dynamic_mode", dynamic_mode());
}

bool uobject_restrictor::load_active(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_active(archive, version)) return false;
  u_archive& a = *archive;
  bool written = false;
  a.r_bool(0, "cform_writed", written);
  if (a.error()) return false;
  if (written && cform) cform->load_active(a, version);
  if (a.error()) return false;
  apply_ai_vision(vision_mode());
  return true;
}

void uobject_restrictor::save_active(const archive_ref& archive) const {
  uobject::save_active(archive);
  u_archive& a = *archive;
  a.w_bool(0, "cform_writed", cform != nullptr);
  if (cform) cform->save_active(a);
}

// ---- cform_collision_trigger ----

cform_collision_trigger::cform_collision_trigger(uobject* owner_entity) : owner(owner_entity) {}

cform_collision_trigger::~cform_collision_trigger() { stop(); }

uint16_t cform_collision_trigger::step_gmtrl() const {
  const game_material::library& lib = game_material::lib();
  return lib.find(lib.default_material_name());
}

void cform_collision_trigger::start() {
  if (!g_cform_server) return;
  gtl::intrusive_ptr<uobject> self = owner.lock();
  gtl::intrusive_ptr<icform> made =
      g_cform_server->create_trigger_form(self.get(), shapes_cform_trigger(), trigger_group, uphysics::scene_0);
  if (!made || !made->valid()) return;
  if (gtl::intrusive_ptr<icform> old = std::move(form)) old->destroy(3);
  form = std::move(made);
  form->form_setup();
  form->activate(true);
}

void cform_collision_trigger::stop() {
  if (gtl::intrusive_ptr<icform> old = std::move(form)) old->destroy(3);
}

void cform_collision_trigger::load_active(u_archive& archive, uint16_t version) {
  if (form) form->load_active(archive, version);
}

void cform_collision_trigger::save_active(u_archive& archive) const {
  if (form) form->save_active(archive);
}

void cform_collision_trigger::on_trigger(const hit_trigger& event) {
  threading::owner_lock_guard guard(lock_);
  size_t at = 0;
  while (at < inside_.size() && inside_[at] != event.other) ++at;
  const bool listed = at < inside_.size();
  if (event.kind == hit_trigger::entered) {
    if (listed || !inside_.push_back(event.other)) return;
    on_cform_enter(event.other);
  } else if (event.kind == hit_trigger::left) {
    if (!listed) return;
    inside_[at] = inside_[inside_.size() - 1];  // the last element fills the hole
    inside_.pop_back();
    on_cform_leave(event.other);
  }
}

u_vector<gtl::weak_ptr<uobject>> cform_collision_trigger::inside_copy() const {
  threading::owner_lock_guard guard(lock_);
  u_vector<gtl::weak_ptr<uobject>> copy;
  for (size_t i = 0; i < inside_.size(); ++i) copy.push_back(inside_[i]);
  return copy;
}
