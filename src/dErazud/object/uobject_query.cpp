// The entity's answers to the AI, the path-finding ground, physics and ballistics, and the entity overlap tests.
#include <cmath>

#include "dErazud/camera/engine_camera.h"
#include "dErazud/engine/engine.h"
#include "dErazud/environment/game_material.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/entity_overlap.h"
#include "dErazud/object/uobject.h"
#include "rIduraz/interface/render_server.h"
#include "uAI/interface/engine_singleton.h"
#include "uCore/math/obb.h"
#include "uCore/math/xform.h"
#include "uSkeleton/interface/skeleton.h"

// ---- AI queries ----

int uobject::is_interest() const {
  if (!(spatial_flags().load(std::memory_order_relaxed) & sf_interest)) return 0;
  const interest_info* info = interest_record();
  if (!info || info->importance == 0) return 0;
  const float distance = float(double(info->distance) * 19.999 / 65535.0 + 0.001);
  return distance > 0.1f ? 1 : 0;
}

int uobject::is_valid_for_ai(const uobject* other) const {
  if (other) return other != this ? 1 : 0;
  return (spatial_flags().load(std::memory_order_relaxed) & sf_visible_for_ai) ? 1 : 0;
}

_vec3<float> uobject::eye_position() const { return xform::xyz(transform.row[3]); }
_vec3<float> uobject::eye_direction() const { return xform::xyz(transform.row[2]); }

void uobject::fire_params(_vec3<float>& position, _vec3<float>& direction) const {
  position = eye_position();
  direction = eye_direction();
}

void uobject::fire_params(_vec3<float>& position, _vec3<float>& direction, _vec3<float>& side) const {
  fire_params(position, direction);
  side = xform::xyz(transform.row[0]);
}

int uobject::similar_pos(const _vec3<float>& a, const _vec3<float>& b, float factor) const {
  _aabb3 box;
  physics_box_stand(box);
  const float largest = std::fmax(box.max.x - box.min.x, std::fmax(box.max.y - box.min.y, box.max.z - box.min.z));
  const float tolerance = largest * factor;
  return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
}

int uobject::explosion_casts() const {
  const int whole = int(radius());
  if (whole == 0) return 1;
  // Negative radii count with the large ones.
  return unsigned(whole) >= 3u ? 3 : whole;
}

uint16_t uobject::bone_explosion_hit() const {
  uskeleton::skeleton* sk = model ? skeleton() : nullptr;
  const uskeleton::skeleton_value* def = sk ? sk->definition() : nullptr;
  return def ? def->default_bone : 0xFFFF;
}

void uobject::collision_hit_params(uint16_t bone, float& power, float& second) const {
  if (!is_alive()) {
    power = 0.f;
    second = 0.f;
    return;
  }
  uskeleton::skeleton* sk = model ? skeleton() : nullptr;
  const uskeleton::skeleton_value* def = sk ? sk->definition() : nullptr;
  const game_material::library& library = game_material::lib();
  uint16_t material = game_material::no_index;
  if (def) {
    if (bone == 0xFFFF) bone = def->default_bone;
    material = def->materials.find(bone, sk->material_override);
  }
  if (material == game_material::no_index) material = library.find(library.default_material_name());
  if (const game_material::material* record = library.get(material)) power *= record->cl_dmg_factor;
}

// ---- path finding ----

namespace {

unsigned inner_type(int shape_type, const _vec3<float>& scale) {
  if (shape_type == -1 || !g_game) return unsigned(-1);
  return g_game->shape_type_inner_type(uint32_t(shape_type), scale);
}

}  // namespace

unsigned uobject::move_inner_shape_type() const { return inner_type(move_shape_type(), scale); }
unsigned uobject::pathfind_inner_shape_type() const { return inner_type(pathfind_shape_type(), scale); }
iShape* uobject::move_shape() const { return uai::engine_singleton::instance()->get_shape(move_inner_shape_type()); }
iShape* uobject::pathfind_shape() const {
  return uai::engine_singleton::instance()->get_shape(pathfind_inner_shape_type());
}

void uobject::create_agents(iMesh* mesh, const ground::pos& position) {
  // Agents made before go first, so that none is lost.
  if (agent || obstacle_sets[0] || obstacle_sets[1]) delete_agents();
  uai::engine_singleton* ai = uai::engine_singleton::instance();
  obstacle_sets[0] = ai->create_os();
  obstacle_sets[1] = ai->create_os();
  iShape* shape = move_shape();
  iAgent* placed = mesh ? mesh->placeAgent(shape, position) : nullptr;
  if (!placed) return;
  placed->set_user_pointer(this);
  agent = placed;
  ai->register_agent_create(placed);
}

int uobject::should_move_avoids(const uobject* other) const {
  (void)other;
  const _vec4<float>& eye = engine.camera.position;
  const float dx = transform.row[3].x - eye.x, dy = transform.row[3].y - eye.y, dz = transform.row[3].z - eye.z;
  return dx * dx + dy * dy + dz * dz < 10000.f ? 1 : 0;
}

void uobject::freeze_sector(bool frozen) {
  props_set(props_sector_freeze, frozen);
  update_once();
}

// ---- overlap tests ----

namespace {

// The local box carried by the transform: from the carried minimum corner, each axis row times the box's extent
// along it widens the maximum by its positive components and the minimum by its negative ones.
_aabb3 world_box(const uobject& e) {
  const _aabb3& b = e.bounding_box;
  const _vec3<float> start = xform::transform_point(e.transform, _vec3<float>{b.min.x, b.min.y, b.min.z});
  _aabb3 out{{start.x, start.y, start.z, 0.f}, {start.x, start.y, start.z, 0.f}};
  const float extent[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
  for (int i = 0; i < 3; ++i) {
    const float v[3] = {e.transform.row[i].x * extent[i], e.transform.row[i].y * extent[i],
                        e.transform.row[i].z * extent[i]};
    float* lo[3] = {&out.min.x, &out.min.y, &out.min.z};
    float* hi[3] = {&out.max.x, &out.max.y, &out.max.z};
    for (int k = 0; k < 3; ++k) *(v[k] > 0.f ? hi[k] : lo[k]) += v[k];
  }
  return out;
}

// The surface box of the entity in the world: rows are its half axes, the fourth its centre.
_matrix<float> world_surface(const uobject& e) {
  _matrix<float> local, out;
  e.surface_xform(local, 0);
  xform::multiply(out, local, e.transform);
  return out;
}

}  // namespace

int aabb_intersect(const uobject& a, const uobject& b, float margin) {
  const _aabb3 x = world_box(a), y = world_box(b);
  return x.max.x + margin >= y.min.x && x.min.x - margin <= y.max.x && x.max.y + margin >= y.min.y &&
         x.min.y - margin <= y.max.y && x.max.z + margin >= y.min.z && x.min.z - margin <= y.max.z;
}

int obb_intersect(const uobject& a, const uobject& b, float margin) {
  _matrix<float> ma = world_surface(a);
  const _matrix<float> mb = world_surface(b);
  if (std::fabs(margin) >= 1e-7f)
    for (int i = 0; i < 3; ++i) {
      const float length = xform::row_length(ma.row[i]);
      if (length > 0.f) xform::set_xyz(ma.row[i], xform::mul(xform::xyz(ma.row[i]), (length + margin) / length));
    }
  static const _aabb3 unit{{-1.f, -1.f, -1.f, 0.f}, {1.f, 1.f, 1.f, 0.f}};
  return intersection::test_obb_obb(unit, ma, unit, mb) ? 1 : 0;
}
