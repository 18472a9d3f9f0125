// Collision forms: the interface of every collision form an entity can hold (`uobject::cform`).
//
// A form is reference-counted and weakly referable; the physics subsystems implement it for static meshes,
// restrictors, physics shapes and skeletons. `icform_shape` is a form made of boxes and spheres that can be listed.
// A form is used by the thread that owns its entity (under the entity lock) and by the physics phase.
#pragma once

#include <cstdint>

#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/math/frustum.h"

class u_archive;

// One shape of a form: an oriented box (axis frame, centre and half extents) or a sphere (centre and radius).
struct cform_shape_def {
  enum kind_e : uint8_t { box, sphere };
  kind_e kind = box;
  uint32_t shape_type = 0;              // the debug drawer draws type 3 only
  _vec3<float> axis[3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
  _vec3<float> center{0.f, 0.f, 0.f};
  _vec3<float> half{0.f, 0.f, 0.f};     // box half extents along the three axes
  float radius = 0.f;                   // sphere
};

class icform : public gtl::intrusive_base {
 public:
  virtual ~icform() = default;

  // Tears the form down; `mode` is the physics layer's (entities pass 3).
  virtual void destroy(unsigned mode) = 0;
  // Moves the form to the entity's transform; `force` moves it even where the form would skip an unchanged one.
  virtual void update_form(bool force, _matrix<float>& xform) { (void)force, (void)xform; }
  virtual void add_sphere() {}
  virtual void add_box() {}
  virtual void activate(bool on) { (void)on; }
  // Finishes building the form after it was made or changed its dynamic mode.
  virtual void form_setup() {}
  virtual void load_active(u_archive& archive, uint16_t version) { (void)archive, (void)version; }
  virtual int _ray_query() = 0;
  virtual int _overlap_query() = 0;
  virtual int _sweep_query() = 0;
  virtual bool valid() const = 0;
  virtual void setup_as_dynamic(bool on) = 0;
  // The form's bounds; the empty box (min +max float, max -max float) in the base.
  virtual _aabb3 compute_bounds() const;
  virtual void get_shape_bbs() const {}
  virtual bool is_not_empty() const = 0;
  virtual bool is_active() const { return false; }
  virtual void save_active(u_archive& archive) const = 0;
  virtual uint32_t type() const = 0;
  // The shapes a form was built from (none in the base), filled one by one.
  virtual unsigned short nb_shapes() const { return 0; }
  virtual void shape(unsigned short index, cform_shape_def& out) const { (void)index, (void)out; }
  // Whether the sphere touches the form; false in the base.
  virtual bool contact(const _sphere& sphere) const {
    (void)sphere;
    return false;
  }
  // Makes the form an obstacle for characters (or not) with the two collision groups.
  virtual void set_obstacle(bool on, uint8_t group, uint8_t obstacle_group) { (void)on, (void)group, (void)obstacle_group; }
};

class icform_shape : public icform {
 public:
  using shape_def = cform_shape_def;

  void shape(unsigned short index, shape_def& out) const override = 0;
  unsigned short nb_shapes() const override = 0;
  // The union of the shapes' bounds; the box (0,0,0)-(1,1,1) for a form without shapes.
  _aabb3 compute_bounds() const override;
};
