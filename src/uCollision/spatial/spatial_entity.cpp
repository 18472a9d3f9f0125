#include <cmath>

#include "uCollision/spatial/spatial_db.h"
#include "uCollision/spatial/spatial_internal.h"

using namespace uspatial::detail;

namespace uspatial {

entity::entity(uspatial::dbase* db) : dbase(db) {}

entity::~entity() {
  if (!dbase) return;
  if (node.load(std::memory_order_relaxed)) dbase->remove(this, 0);
  dbase->commit();
}

void entity::spatial_register() {
  if (!dbase || node.load(std::memory_order_relaxed)) return;
  dbase->insert(this);
  sector = 0xFFFF;
}

void entity::spatial_unregister(uint8_t delay) {
  if (dbase && node.load(std::memory_order_relaxed)) dbase->remove(this, delay);
}

void entity::spatial_move(int) {
  uspatial::node* n = node.load(std::memory_order_relaxed);
  if (!n || !dbase) return;
  if (!spatial_inside()) {
    dbase->move(this);
    return;
  }
  const _aabb3 b = sphere_box(load_sphere());
  const _aabb3 nb = n->load_box();
  if (b.min.x >= nb.min.x && b.max.x <= nb.max.x && b.min.y >= nb.min.y && b.max.y <= nb.max.y &&
      b.min.z >= nb.min.z && b.max.z <= nb.max.z)
    return;
  grow_box_atomic(n->box, b);
  dbase->mark2refit(n, load_cell_half());
}

_vector entity::spatial_sector_point() {
  const _sphere s = load_sphere();
  return {s.x, s.y, s.z, s.r};
}

str_shared entity::spatial_name() { return str_shared(""); }

bool entity::verify_sp(const entity* e, const _vec3<float>& center, float half) {
  const _sphere s = e->load_sphere();
  const float room = half - s.r;
  return std::fabs(s.x - center.x) <= room && std::fabs(s.y - center.y) <= room && std::fabs(s.z - center.z) <= room;
}

bool entity::spatial_inside() const { return verify_sp(this, load_cell_center(), load_cell_half()); }

void entity::set_sphere(const _sphere& s) {
  af_store(sphere.x, s.x);
  af_store(sphere.y, s.y);
  af_store(sphere.z, s.z);
  af_store(sphere.r, s.r);
}

_sphere entity::load_sphere() const {
  return {af_load(sphere.x), af_load(sphere.y), af_load(sphere.z), af_load(sphere.r)};
}

_vec3<float> entity::load_cell_center() const {
  return {af_load(cell_center.x), af_load(cell_center.y), af_load(cell_center.z)};
}

float entity::load_cell_half() const { return af_load(cell_half); }

}  // namespace uspatial
