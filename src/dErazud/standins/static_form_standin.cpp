// Stand-in of the collision-form server's static-mesh side: a form per owner with a model, holding no geometry.
#include <mutex>

#include "dErazud/object/uobject.h"
#include "dErazud/standins/static_form_standin.h"

namespace {

std::mutex g_forms_lock;  // guards g_forms and g_caches
std::vector<gtl::intrusive_ptr<standins::static_mesh_form>> g_forms;
std::vector<const riduraz::model*> g_caches;

}  // namespace


namespace standins {

gtl::intrusive_ptr<icform> make_static_mesh_form(uobject* owner, bool raycast, uint16_t collision_group,
                                                 bool groups_from_model) {
  if (!owner || !owner->model) return nullptr;
  gtl::intrusive_ptr<static_mesh_form> form(new static_mesh_form());
  form->owner = gtl::weak_ptr<uobject>(owner);
  form->model = owner->model.get();
  form->raycast = raycast;
  form->collision_group = collision_group;
  form->groups_from_model = groups_from_model;
  std::lock_guard<std::mutex> guard(g_forms_lock);
  g_forms.push_back(form);
  return form;
}

void note_static_cache(const riduraz::model* model) {
  std::lock_guard<std::mutex> guard(g_forms_lock);
  g_caches.push_back(model);
}

std::vector<gtl::intrusive_ptr<static_mesh_form>> static_forms() {
  std::lock_guard<std::mutex> guard(g_forms_lock);
  return g_forms;
}

std::vector<const riduraz::model*> static_form_caches() {
  std::lock_guard<std::mutex> guard(g_forms_lock);
  return g_caches;
}

void static_forms_reset() {
  std::lock_guard<std::mutex> guard(g_forms_lock);
  g_forms.clear();
  g_caches.clear();
}

}  // namespace standins
