// Test hook of the static-mesh form stand-in: the forms the collision-form server made for static objects, what they
// were asked, and the models whose collision data was prepared. The form holds no geometry: the physics subsystem's
// own static-mesh form replaces it.
#pragma once

#include <cstdint>
#include <vector>

#include "dErazud/object/icform.h"
#include "uCore/gtl/intrusive_ptr.h"

class uobject;
namespace riduraz {
class model;
}

namespace standins {

// A static-mesh form: keeps the arguments it was built with and counts what its owner asks of it.
class static_mesh_form final : public icform {
 public:
  void destroy(unsigned mode) override { destroy_modes.push_back(mode); }
  void update_form(bool force, _matrix<float>& xform) override {
    ++moves;
    last_force = force;
    last_xform = xform;
  }
  int _ray_query() override { return 0; }
  int _overlap_query() override { return 0; }
  int _sweep_query() override { return 0; }
  bool valid() const override { return true; }
  void setup_as_dynamic(bool) override {}
  bool is_not_empty() const override { return true; }
  void save_active(u_archive&) const override {}
  uint32_t type() const override { return 0; }

  gtl::weak_ptr<uobject> owner;
  const riduraz::model* model = nullptr;  // the owner's model when the form was built
  bool raycast = false;
  uint16_t collision_group = 0;
  bool groups_from_model = false;
  std::vector<unsigned> destroy_modes;
  int moves = 0;
  bool last_force = false;
  _matrix<float> last_xform{};
};

// Makes a static-mesh form for `owner` (none without a model) and keeps it in the list below; the stand-in
// collision-form server builds static-mesh forms with it.
gtl::intrusive_ptr<icform> make_static_mesh_form(uobject* owner, bool raycast, uint16_t collision_group,
                                                 bool groups_from_model);
// Notes a model whose collision data was prepared.
void note_static_cache(const riduraz::model* model);
// The forms made since the last reset, oldest first (the list keeps a reference to each).
std::vector<gtl::intrusive_ptr<static_mesh_form>> static_forms();
// The models handed to `cache_static_cform` since the last reset.
std::vector<const riduraz::model*> static_form_caches();
// Forgets both lists.
void static_forms_reset();

}  // namespace standins
