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

class icform : public gtl::intrusive_base {
 public:
  virtual ~icform() = default;

  // Tears the form down; `mode` is the physics layer's (entities pass 3).
  virtual void destroy(unsigned mode) = 0;
  virtual void update_form() {}
  virtual void add_sphere() {}
  virtual void add_box() {}
  virtual void activate() {}
  virtual void load_active(u_archive& archive) { (void)archive; }
  virtual int _ray_query() = 0;
  virtual int _overlap_query() = 0;
  virtual int _sweep_query() = 0;
  virtual bool valid() const = 0;
  virtual void setup_as_dynamic() = 0;
  // The form's bounds; the empty box (min +max float, max -max float) in the base.
  virtual _aabb3 compute_bounds() const;
  virtual void get_shape_bbs() const {}
  virtual bool is_not_empty() const = 0;
  virtual bool is_active() const { return false; }
  virtual void save_active(u_archive& archive) const = 0;
  virtual uint32_t type() const = 0;

  // ---- moving a static form ----
  // Moves the form to `xform`; with `force` even when the form thinks it has not moved. Nothing in the base.
  virtual void update_form(bool force, _matrix<float>& xform) { (void)force, (void)xform; }
};

class icform_shape : public icform {
 public:
  // One shape of a form: an oriented box (axis frame and half extents) or a sphere (centre and radius).
  struct shape_def {
    enum kind_e : uint8_t { box, sphere };
    kind_e kind = box;
    uint32_t shape_type = 0;              // the debug drawer draws type 3 only
    _vec3<float> axis[3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
    _vec3<float> center{0.f, 0.f, 0.f};
    _vec3<float> half{0.f, 0.f, 0.f};     // box half extents along the three axes
    float radius = 0.f;                   // sphere
  };

  virtual void contact() {}
  virtual void shape(unsigned short index, shape_def& out) const = 0;
  virtual unsigned short nb_shapes() const = 0;
  virtual void set_obstacle(bool on) { (void)on; }
  // The union of the shapes' bounds; the box (0,0,0)-(1,1,1) for a form without shapes.
  _aabb3 compute_bounds() const override;
};
