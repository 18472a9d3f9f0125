// The collision-form factory registers itself from its source file's static initialiser; calling `link_nxcform` (an
// empty function of that file) keeps the file, and so the factory, in the program.
#pragma once

#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"

void link_nxcform();

// ---- static-mesh forms ----
//
// The collision-form server builds the form of a static object from the owner's model. A form it answers may already
// be on its way out (its reference count at the dying mark): the caller keeps it only when it can still raise it.

class icform;
class uobject;
namespace riduraz {
class model;
}

namespace cnx_cform_server {
// A static-mesh form from `owner`'s model, with the owner's raycast flag, collision group and whether the groups come
// from the model; null when the owner has no model or the form cannot be built.
icform* create_static_mesh_form(const gtl::weak_ptr<uobject>& owner, bool raycast, uint16_t collision_group,
                                bool groups_from_model);
// Prepares the collision data of a model that will replace an object's model later (a breakable's death model).
void cache_static_cform(const riduraz::model* model);
}  // namespace cnx_cform_server
