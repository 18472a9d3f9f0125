// Test view of the collision-form server's stand-in: a "shape form" that stores its spheres and boxes and records
// what the engine asks of it, and the server that makes such forms.
#pragma once

#include <cstdint>

#include "dErazud/object/icform.h"
#include "uCore/containers/u_vector.h"
#include "uCore/math/frustum.h"
#include "uPhysics/interface/collision_forms.h"

namespace standins {

class shape_form final : public icform_shape {
 public:
  void destroy(unsigned mode) override { destroyed_mode = static_cast<int>(mode); }
  void update_form(bool force, _matrix<float>& xform) override;
  void activate(bool on) override { active = on; }
  void form_setup() override { ++setups; }
  void load_active(u_archive& archive, uint16_t version) override;
  int _ray_query() override { return 0; }
  int _overlap_query() override { return 0; }
  int _sweep_query() override { return 0; }
  bool valid() const override { return destroyed_mode < 0; }
  void setup_as_dynamic(bool on) override { dynamic_calls.push_back(on ? 1 : 0); }
  bool is_not_empty() const override { return shapes.size() != 0; }
  bool is_active() const override { return active; }
  void save_active(u_archive& archive) const override;
  uint32_t type() const override { return 1; }
  void shape(unsigned short index, shape_def& out) const override { out = shapes[index]; }
  unsigned short nb_shapes() const override { return static_cast<unsigned short>(shapes.size()); }
  // True when the sphere overlaps a shape's bounds (spheres by distance, boxes by their axis-aligned box).
  bool contact(const _sphere& sphere) const override;
  void set_obstacle(bool on, uint8_t group, uint8_t obstacle_group) override;

  u_vector<shape_def> shapes;
  uint8_t group = 0;
  uint8_t scene = 0;
  bool active = false;
  int destroyed_mode = -1;        // the mode of `destroy`, -1 while alive
  unsigned setups = 0;            // `form_setup` calls
  unsigned moves = 0;             // `update_form` calls
  unsigned forced_moves = 0;      // of which forced
  _matrix<float> placed{};        // the transform of the latest move
  u_vector<int> dynamic_calls;    // `setup_as_dynamic` arguments in order
  int obstacle_on = -1;           // the latest `set_obstacle` (-1: never called)
  uint8_t obstacle_group_a = 0;
  uint8_t obstacle_group_b = 0;
  unsigned saved_states = 0;      // `save_active` calls
  unsigned loaded_states = 0;     // `load_active` calls
};

// The stand-in server: trigger forms are shape forms; static-mesh forms are shape forms without shapes. Records the
// owner and the count of forms made; `refuse` makes every call answer none.
class shape_form_server final : public cnx_cform_server {
 public:
  gtl::intrusive_ptr<icform> create_static_mesh_form(uobject* owner, bool raycast, uint16_t group,
                                                     bool groups_from_model) override;
  gtl::intrusive_ptr<icform> create_trigger_form(uobject* owner, const u_hvector<cform_shape_def, 1>& shapes,
                                                 uint8_t group, uphysics::ph_scene_type scene) override;
  void cache_static_cform(const riduraz::model* model) override;

  bool refuse = false;
  unsigned triggers_made = 0;
  unsigned meshes_made = 0;
  unsigned cached = 0;
  uobject* last_owner = nullptr;
};

// The server `g_cform_server` points at by default.
shape_form_server& cform_server();

}  // namespace standins
