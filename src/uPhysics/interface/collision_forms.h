// Collision forms, as the engine reaches them: the collision-form server `cnx_cform_server` that makes forms for
// entities (static meshes from a model, trigger forms from spheres and boxes).
//
// The collision-form factory registers itself from its source file's static initialiser; calling `link_nxcform` (an
// empty function of that file) keeps the file, and so the factory, in the program. `g_cform_server` is set while the
// physics subsystem runs and does not change while frames run; forms are made on the thread that loads the entity.
#pragma once

#include <cstdint>

#include "dErazud/object/icform.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/gtl/intrusive_ptr.h"

class uobject;
namespace riduraz {
class model;
}

void link_nxcform();

namespace uphysics {
// The physics scene a form lives in (two bits of the entity's data).
enum ph_scene_type : uint8_t { scene_0 = 0, scene_1 = 1, scene_2 = 2, scene_3 = 3 };
}  // namespace uphysics

class cnx_cform_server {
 public:
  virtual ~cnx_cform_server() = default;
  // A static-mesh form from the owner's model; none when the model has no collision data.
  virtual gtl::intrusive_ptr<icform> create_static_mesh_form(uobject* owner, bool raycast, uint16_t group,
                                                             bool groups_from_model) = 0;
  // A trigger form from spheres and boxes in the owner's frame; none when it cannot be made.
  virtual gtl::intrusive_ptr<icform> create_trigger_form(uobject* owner,
                                                         const u_hvector<cform_shape_def, 1>& shapes,
                                                         uint8_t group, uphysics::ph_scene_type scene) = 0;
  // Prepares the collision data of a model that will replace an object's model later (a breakable's death model).
  virtual void cache_static_cform(const riduraz::model* model) = 0;
};

extern cnx_cform_server* g_cform_server;
