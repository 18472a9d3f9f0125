// Entity spatial registration and bounds: the sphere the spatial database indexes, the boxes it is made of, the
// movement test that feeds the sleep counter, and the cached render sector.
#include "dErazud/object/uobject.h"
#include "uCore/math/xform.h"
#include "rIduraz/interface/render_server.h"

void uobject::spatial_register() { spatial_entity::spatial_register(); }
void uobject::spatial_unregister(uint8_t flag) { spatial_entity::spatial_unregister(flag); }
void uobject::spatial_move(int moved) { spatial_entity::spatial_move(moved); }
void uobject::wish_spatial_register(const gtl::weak_ptr<uobject>&) { spatial_register(); }
_vec3<float> uobject::center() const {
  return {transform.row[3].x, transform.row[3].y, transform.row[3].z};
}
float uobject::radius() const { return 0.00001f; }
bool uobject::model_bounding_box(_aabb3&) const { return false; }
bool uobject::extended_bounding_box(_aabb3&) const { return false; }
bool uobject::spatial_bounding_box(_aabb3&) const { return false; }
bool uobject::spatial_aabb(_aabb3&, _aabb3*, int*) const { return false; }
bool uobject::spatial_aabb_cached(_aabb3&) { return true; }
bool uobject::calc_bounding_box(_aabb3& box) const {
  empty_bounding_box(box);
  return true;
}
void uobject::empty_bounding_box(_aabb3& box) const {
  box.min = {-0.5f, -0.5f, -0.5f, 0.f};
  box.max = {0.5f, 0.5f, 0.5f, 0.f};
}
void uobject::update_bounding_box() { calc_bounding_box(bounding_box); }
bool uobject::children_affect_center() const { return false; }
bool uobject::affects_parent_aabb() const { return false; }
void uobject::collidable(bool) {}
uskeleton::skeleton* uobject::skeleton() const { return model ? model->skeleton() : nullptr; }
void uobject::spatial_update_sphere() {}
bool uobject::spatial_moved(float, float) const { return false; }
void uobject::spatial_update(float, float) {}
uint16_t uobject::calc_spatial_sector() { return sector; }
void uobject::calc_spatial_sector_mt() {}
void uobject::spatial_invalidate_saved() {}
void uobject::spatial_update_saved() {}
bool uobject::follows_parent() const { return false; }
