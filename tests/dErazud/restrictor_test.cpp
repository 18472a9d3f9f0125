// Restrictors: the spawn image's shape versions, AI-vision versions, obstacle group and step material; containment on
// sphere surfaces and rotated boxes; form movement across detach and attach; leaving and re-entering the scheduler;
// the collision-trigger component's inside list.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/environment/game_material.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject_restrictor.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/standins/shape_form_standin.h"
#include "null_doubles.h"
#include "support/entity_fakes.h"
#include "support/scheduler_forget.h"
#include "support/u_archive_bytes.h"
#include "uCore/archive_fixture.h"
#include "uCore/math/xform.h"
#include "uGame/interface/player_action_blocks.h"
#include "uPhysics/interface/collision_forms.h"
#include "uPhysics/interface/hit_trigger.h"

namespace {

using test_fakes::reader;
using test_fakes::write_with;

using archive_test::bytes;
using restrictor_ref = gtl::intrusive_ptr<uobject_restrictor>;
using shape_def = icform_shape::shape_def;

restrictor_ref make_restrictor() { return restrictor_ref(new uobject_t<uobject_restrictor, 1, 0u>()); }

// One authored shape of a version-2 image; `type` other than 0 and 1 writes only the type.
struct image_shape {
  uint32_t type = 0;
  _vec3<float> center{0.f, 0.f, 0.f};
  float radius = 1.f;
  _vec3<float> half{1.f, 1.f, 1.f};
};

// The restrictor's keys of a spawn image, as the level editor authors them.
struct restrictor_keys {
  uint16_t version = 53;
  // versions 0 and 1
  std::string old_type = "box";
  float old_radius = 0.f;
  _vec3<float> old_size{2.f, 4.f, 6.f};
  // from version 2
  std::vector<image_shape> shapes{image_shape{}};
  uint8_t group = 3;
  uint8_t obstacle_group = 5;
  uint8_t flags0 = uobject_restrictor::f0_active;
  bool ai = false, player = false;  // up to version 47
  uint8_t vision = 0;               // from version 48
  uint8_t scene = 1;
  std::string material;
  uint8_t dynamic = 0;
};

bytes spawn_image(const restrictor_keys& k) {
  restrictor_ref base = make_restrictor();
  return write_with([&](u_archive& a, const u_archive_ptr& ptr) {
    base->uobject::save_dynamic(ptr);
    a.w_stringz(0, "label", "door_volume");
    if (k.version < 2) {
      a.w_stringz(0, "shape_type", k.old_type.c_str());
      a.w_fp32(0, "shape_sphere_radius", k.old_radius);
      a.w_vec3f(0, "shape_box_size", k.old_size);
    } else {
      u_archive_array_handle array =
          a.w_array_s(0, "shapes", "shape_%02d", static_cast<uint32_t>(k.shapes.size()), "Item %04d");
      for (const image_shape& s : k.shapes) {
        u_archive* e = array->next(0);
        e->w_u32(0, "type", s.type);
        if (s.type == 0) {
          u_archive_ptr sec = e->do_w_section_s(0, "sphere");
          sec->w_vec3f(0, "center", s.center);
          sec->w_fp32(0, "radius", s.radius);
        } else if (s.type == 1) {
          u_archive_ptr sec = e->do_w_section_s(0, "box");
          _matrix<float> pose{};
          pose.row[0] = {1.f, 0.f, 0.f, 0.f};
          pose.row[1] = {0.f, 1.f, 0.f, 0.f};
          pose.row[2] = {0.f, 0.f, 1.f, 0.f};
          pose.row[3] = {s.center.x, s.center.y, s.center.z, 1.f};
          sec->w_pose(0, "", pose);
          sec->w_vec3f(0, "h_size", s.half);
        }
      }
    }
    a.w_u8(0, "collisions_group", k.group);
    a.w_u8(0, "obstacle_collision_group", k.obstacle_group);
    a.w_u8(0, "flags0", k.flags0);
    if (k.version <= 47) {
      a.w_bool(0, "block_ai_vision", k.ai);
      a.w_bool(0, "block_player_vision", k.player);
    } else {
      a.w_u8(0, "block_ai_vision", k.vision);
    }
    a.w_u8(0, "scene_type", k.scene);
    a.w_stringz(0, "step_gmtrl", k.material.c_str());
    a.w_u8(0, "dynamic_mode", k.dynamic);
  });
}

bytes spawn_of(const uobject_restrictor& r) {
  return write_with([&](u_archive&, const u_archive_ptr& ptr) { r.save_dynamic(ptr); });
}

standins::shape_form* form_of(const uobject_restrictor& r) { return static_cast<standins::shape_form*>(r.cform.get()); }

_matrix<float> translation(float x, float y, float z) {
  _matrix<float> m{};
  m.row[0] = {1.f, 0.f, 0.f, 0.f};
  m.row[1] = {0.f, 1.f, 0.f, 0.f};
  m.row[2] = {0.f, 0.f, 1.f, 0.f};
  m.row[3] = {x, y, z, 1.f};
  return m;
}

// A rotation by `degrees` about the vertical axis, then the translation.
_matrix<float> turned(float degrees, float x, float y, float z) {
  const float a = degrees * 3.14159265f / 180.f;
  _matrix<float> m = translation(x, y, z);
  m.row[0] = {std::cos(a), 0.f, -std::sin(a), 0.f};
  m.row[2] = {std::sin(a), 0.f, std::cos(a), 0.f};
  return m;
}

class restrictor_test : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_render_ = g_render;
    g_render = &render_;
    saved_level_ = g_level;
    g_level = nullptr;
    saved_entities_ = g_entities;
    registry_ = std::make_unique<entities_server>();
    g_entities = registry_.get();
    saved_server_ = g_cform_server;
    g_cform_server = &standins::cform_server();
    standins::cform_server().refuse = false;
    game_material::lib().clear();
  }
  void TearDown() override {
    for (restrictor_ref& r : made_) r->unload_dynamic();
    test_fakes::forget_in_scheduler(made_);
    made_.clear();
    game_material::lib().clear();
    standins::cform_server().refuse = false;
    g_cform_server = saved_server_;
    g_entities = saved_entities_;
    registry_.reset();
    g_level = saved_level_;
    g_render = saved_render_;
  }
  restrictor_ref make() {
    restrictor_ref r = make_restrictor();
    made_.push_back(r);
    return r;
  }
  restrictor_ref spawn(const restrictor_keys& k, bool* ok = nullptr) {
    restrictor_ref r = make();
    r->on_load_static_data();
    const bool read = r->load_dynamic(reader(spawn_image(k)), k.version);
    if (ok) *ok = read;
    return r;
  }
  static shape_list shapes_of(const uobject_restrictor& r) {
    shape_list out;
    r.enum_orig_shapes(out);
    return out;
  }

  null_renderer render_;
  riduraz::server* saved_render_ = nullptr;
  igame_level* saved_level_ = nullptr;
  entities_core* saved_entities_ = nullptr;
  cnx_cform_server* saved_server_ = nullptr;
  std::unique_ptr<entities_server> registry_;
  std::vector<restrictor_ref> made_;
};

// ---- shapes by version ----

struct shape_case {
  const char* name;
  restrictor_keys keys;
  std::vector<shape_def> expected;
};

shape_def sphere_at(_vec3<float> c, float r) {
  shape_def d;
  d.kind = shape_def::sphere;
  d.center = c;
  d.radius = r;
  return d;
}

shape_def box_at(_vec3<float> c, _vec3<float> half) {
  shape_def d;
  d.kind = shape_def::box;
  d.center = c;
  d.half = half;
  return d;
}

restrictor_keys old_keys(uint16_t version, const char* type, float radius, _vec3<float> size) {
  restrictor_keys k;
  k.version = version;
  k.old_type = type;
  k.old_radius = radius;
  k.old_size = size;
  return k;
}

restrictor_keys array_keys(std::vector<image_shape> shapes) {
  restrictor_keys k;
  k.version = 2;
  k.shapes = std::move(shapes);
  return k;
}

class ShapeVersions : public restrictor_test, public ::testing::WithParamInterface<shape_case> {};

TEST_P(ShapeVersions, build_the_form_from_the_shapes_of_the_image) {
  const shape_case& c = GetParam();
  bool ok = false;
  restrictor_ref r = spawn(c.keys, &ok);
  ASSERT_TRUE(ok);
  const shape_list got = shapes_of(*r);
  ASSERT_EQ(got.size(), c.expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, c.expected[i].kind);
    EXPECT_FLOAT_EQ(got[i].center.x, c.expected[i].center.x);
    EXPECT_FLOAT_EQ(got[i].center.y, c.expected[i].center.y);
    EXPECT_FLOAT_EQ(got[i].center.z, c.expected[i].center.z);
    if (got[i].kind == shape_def::sphere) {
      EXPECT_FLOAT_EQ(got[i].radius, c.expected[i].radius);
    } else {
      EXPECT_FLOAT_EQ(got[i].half.x, c.expected[i].half.x);
      EXPECT_FLOAT_EQ(got[i].half.y, c.expected[i].half.y);
      EXPECT_FLOAT_EQ(got[i].half.z, c.expected[i].half.z);
      EXPECT_FLOAT_EQ(got[i].axis[0].x, 1.f);
      EXPECT_FLOAT_EQ(got[i].axis[1].y, 1.f);
      EXPECT_FLOAT_EQ(got[i].axis[2].z, 1.f);
    }
  }
  EXPECT_EQ(r->cform != nullptr, !c.expected.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeVersions,
    ::testing::Values(
        shape_case{"v1_box_halves_its_size", old_keys(1, "box", 0.f, {2.f, 4.f, 6.f}), {box_at({0, 0, 0}, {1, 2, 3})}},
        shape_case{"v0_sphere_sits_at_the_origin", old_keys(0, "sphere", 2.5f, {2.f, 4.f, 6.f}),
                   {sphere_at({0, 0, 0}, 2.5f)}},
        shape_case{"v1_any_other_text_is_a_box", old_keys(1, "cylinder", 9.f, {1.f, 1.f, 1.f}),
                   {box_at({0, 0, 0}, {0.5f, 0.5f, 0.5f})}},
        shape_case{"v2_array_keeps_order_and_skips_unknown_types",
                   array_keys({image_shape{0, {1, 2, 3}, 4.f, {}}, image_shape{7, {}, 0.f, {}},
                               image_shape{1, {5, 6, 7}, 0.f, {1.f, 2.f, 3.f}}}),
                   {sphere_at({1, 2, 3}, 4.f), box_at({5, 6, 7}, {1, 2, 3})}},
        shape_case{"v2_negative_radius_is_stored", array_keys({image_shape{0, {0, 0, 0}, -1.f, {}}}),
                   {sphere_at({0, 0, 0}, -1.f)}},
        shape_case{"v2_empty_array_makes_no_form", array_keys({}), {}}),
    [](const ::testing::TestParamInfo<shape_case>& info) { return std::string(info.param.name); });

// ---- AI vision by version ----

struct vision_case {
  const char* name;
  uint16_t version;
  bool ai, player;
  uint8_t byte;
  uobject_restrictor::ai_vision expected;
};

class VisionVersions : public restrictor_test, public ::testing::WithParamInterface<vision_case> {};

TEST_P(VisionVersions, read_two_flags_up_to_47_and_a_byte_from_48) {
  const vision_case& c = GetParam();
  restrictor_keys k;
  k.version = c.version;
  k.ai = c.ai;
  k.player = c.player;
  k.vision = c.byte;
  restrictor_ref r = spawn(k);
  EXPECT_EQ(r->vision_mode(), c.expected);
  const bool blocks = (r->spatial_flags().load() & uobject::sf_block_ai_los) != 0;
  EXPECT_EQ(blocks, c.expected != 0);
  EXPECT_EQ(r->need_spatial() != 0, c.expected != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisionVersions,
    ::testing::Values(vision_case{"v47_player_only_is_mode_0", 47, false, true, 0, uobject_restrictor::ai_vision_none},
                      vision_case{"v47_both_is_mode_1", 47, true, true, 0, uobject_restrictor::ai_vision_all},
                      vision_case{"v47_ai_only_is_mode_2", 47, true, false, 0, uobject_restrictor::ai_vision_ai},
                      vision_case{"v47_neither_is_mode_0", 47, false, false, 0, uobject_restrictor::ai_vision_none},
                      vision_case{"v48_byte_2", 48, false, false, 2, uobject_restrictor::ai_vision_ai},
                      vision_case{"v48_byte_3", 48, false, false, 3, uobject_restrictor::ai_vision_ai3},
                      vision_case{"v48_keeps_the_low_two_bits", 48, true, true, 0xFD, uobject_restrictor::ai_vision_all}),
    [](const ::testing::TestParamInfo<vision_case>& info) { return std::string(info.param.name); });

// ---- groups ----

struct group_case {
  const char* name;
  uint16_t version;
  uint8_t group, obstacle_byte;
  uint8_t expected_group, expected_obstacle;
};

class ObstacleGroup : public restrictor_test, public ::testing::WithParamInterface<group_case> {};

TEST_P(ObstacleGroup, is_10_below_41_and_the_low_five_bits_from_41) {
  const group_case& c = GetParam();
  restrictor_keys k;
  k.version = c.version;
  k.group = c.group;
  k.obstacle_group = c.obstacle_byte;
  k.flags0 = uobject_restrictor::f0_obstacle;
  restrictor_ref r = spawn(k);
  EXPECT_EQ(r->collisions_group(), c.expected_group);
  EXPECT_EQ(r->obstacle_group(), c.expected_obstacle);
  standins::shape_form* form = form_of(*r);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->group, c.expected_group);
  EXPECT_EQ(form->obstacle_on, 1);
  EXPECT_EQ(form->obstacle_group_a, c.expected_group);
  EXPECT_EQ(form->obstacle_group_b, c.expected_obstacle);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObstacleGroup,
                         ::testing::Values(group_case{"v40_byte_5", 40, 3, 5, 3, 10},
                                           group_case{"v40_byte_0xFF", 40, 3, 0xFF, 3, 10},
                                           group_case{"v41_byte_5", 41, 3, 5, 3, 5},
                                           group_case{"v53_byte_0xFF", 53, 0xE4, 0xFF, 4, 31}),
                         [](const ::testing::TestParamInfo<group_case>& info) { return std::string(info.param.name); });

// ---- step material ----

struct material_case {
  const char* name;
  const char* authored;
  const char* default_name;  // null: the library has no default
  uint16_t expected;
};

class StepMaterial : public restrictor_test, public ::testing::WithParamInterface<material_case> {};

TEST_P(StepMaterial, falls_back_to_the_default_and_then_to_0x3FFF) {
  const material_case& c = GetParam();
  game_material::library& lib = game_material::lib();
  lib.add(str_shared("concrete"), 4);
  lib.add(str_shared("metal"), 9);
  lib.add(str_shared("wood"), 0x4002);  // only the low 14 bits are kept
  if (c.default_name) lib.set_default_material(str_shared(c.default_name));
  restrictor_keys k;
  k.material = c.authored;
  restrictor_ref r = spawn(k);
  EXPECT_EQ(r->step_gmtrl(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepMaterial,
    ::testing::Values(material_case{"known_name", "metal", "concrete", 9},
                      material_case{"unknown_name_takes_the_default", "glass", "concrete", 4},
                      material_case{"empty_name_takes_the_default", "", "concrete", 4},
                      material_case{"no_default_gives_0x3FFF", "glass", nullptr, 0x3FFF},
                      material_case{"missing_default_gives_0x3FFF", "glass", "marble", 0x3FFF},
                      material_case{"index_is_cut_to_14_bits", "wood", nullptr, 2}),
    [](const ::testing::TestParamInfo<material_case>& info) { return std::string(info.param.name); });

TEST_F(restrictor_test, the_trigger_component_answers_the_default_material) {
  struct component final : cform_collision_trigger {
    component() : cform_collision_trigger(nullptr) {}
    shape_list shapes_cform_trigger() const override { return {}; }
  } c;
  EXPECT_EQ(c.step_gmtrl(), 0xFFFF);
  game_material::lib().add(str_shared("dirt"), 12);
  game_material::lib().set_default_material(str_shared("dirt"));
  EXPECT_EQ(c.step_gmtrl(), 12);
  EXPECT_FALSE(c.is_obstacle());
}

// ---- containment ----

struct contain_case {
  const char* name;
  shape_def shape;
  float turn_degrees;        // the entity's rotation about the vertical axis; 0 leaves the entity at the origin
  _vec3<float> local_point;  // in the entity's frame; carried to the world by the entity's transform
  bool expected;
};

shape_def rotated_box(float degrees, _vec3<float> half) {
  const float a = degrees * 3.14159265f / 180.f;
  shape_def d = box_at({0, 0, 0}, half);
  d.axis[0] = {std::cos(a), 0.f, -std::sin(a)};
  d.axis[2] = {std::sin(a), 0.f, std::cos(a)};
  return d;
}

class Contains : public restrictor_test, public ::testing::WithParamInterface<contain_case> {};

TEST_P(Contains, tests_spheres_by_distance_and_boxes_by_their_axis_aligned_box) {
  const contain_case& c = GetParam();
  restrictor_ref r = make();
  r->transform = c.turn_degrees != 0.f ? turned(c.turn_degrees, 10.f, -2.f, 5.f) : translation(0.f, 0.f, 0.f);
  shape_list shapes;
  shapes.push_back(c.shape);
  r->cform = standins::cform_server().create_trigger_form(r.get(), shapes, 0, uphysics::scene_0);
  const _vec3<float> world = xform::transform_point(r->transform, c.local_point);
  EXPECT_EQ(r->contains(_vector{world.x, world.y, world.z, 1.f}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Contains,
    ::testing::Values(
        contain_case{"sphere_surface", sphere_at({0, 0, 0}, 2.f), 0.f, {0.f, 2.f, 0.f}, true},
        contain_case{"sphere_within_slack_of_r2", sphere_at({0, 0, 0}, 0.01f), 0.f, {0.010004f, 0.f, 0.f}, true},
        contain_case{"sphere_beyond_the_slack", sphere_at({0, 0, 0}, 0.01f), 0.f, {0.0101f, 0.f, 0.f}, false},
        contain_case{"negative_radius_contains_nothing", sphere_at({0, 0, 0}, -1.f), 0.f, {0.f, 0.f, 0.f}, false},
        contain_case{"box_corner", box_at({1, 0, 0}, {1, 2, 3}), 0.f, {2.f, 2.f, -3.f}, true},
        contain_case{"box_face", box_at({0, 0, 0}, {1, 2, 3}), 0.f, {0.f, 0.f, 3.f}, true},
        contain_case{"inside_a_box_of_a_turned_entity", box_at({0, 0, 0}, {1, 2, 3}), 90.f, {0.9f, 1.9f, 2.9f}, true},
        contain_case{"outside_a_box_of_a_turned_entity", box_at({0, 0, 0}, {1, 2, 3}), 30.f, {1.01f, 0.f, 0.f}, false},
        contain_case{"sphere_off_centre_of_a_turned_entity", sphere_at({0, 50, 0}, 1.f), 45.f, {0.f, 50.5f, 0.f}, true},
        contain_case{"rotated_box_answers_for_its_aabb", rotated_box(45.f, {1, 1, 1}), 0.f, {1.3f, 0.f, 1.3f}, true},
        contain_case{"beyond_the_rotated_box_aabb", rotated_box(45.f, {1, 1, 1}), 0.f, {1.3f, 0.f, 1.5f}, false}),
    [](const ::testing::TestParamInfo<contain_case>& info) { return std::string(info.param.name); });

TEST_F(restrictor_test, without_a_form_nothing_is_contained_and_the_radius_and_box_are_the_entitys) {
  restrictor_keys k;
  k.shapes.clear();
  restrictor_ref r = spawn(k);
  EXPECT_EQ(r->cform, nullptr);
  EXPECT_FALSE(r->contains(_vector{0.f, 0.f, 0.f, 1.f}));
  EXPECT_FLOAT_EQ(r->radius(), 0.00001f);
  _aabb3 box;
  r->calc_bounding_box(box);
  EXPECT_FLOAT_EQ(box.min.x, -0.5f);
  EXPECT_FLOAT_EQ(box.max.z, 0.5f);
  EXPECT_FALSE(r->contacts(_sphere{0.f, 0.f, 0.f, 100.f}));
}

TEST_F(restrictor_test, the_radius_is_half_the_diagonal_of_the_form_bounds) {
  restrictor_keys k;
  k.shapes = {image_shape{1, {0, 0, 0}, 0.f, {1.f, 2.f, 2.f}}};
  restrictor_ref r = spawn(k);
  EXPECT_FLOAT_EQ(r->radius(), 3.f);
  EXPECT_TRUE(r->contacts(_sphere{1.5f, 0.f, 0.f, 0.6f}));
  EXPECT_FALSE(r->contacts(_sphere{3.f, 0.f, 0.f, 0.6f}));
}

// A renderer that sees every box and keeps the last one it was asked about.
class seeing_renderer final : public null_renderer {
 public:
  bool check_aabb_visible(const _aabb3& box) const override {
    asked = box;
    ++asks;
    return true;
  }
  mutable _aabb3 asked{};
  mutable int asks = 0;
};

TEST_F(restrictor_test, visibility_asks_the_renderer_about_the_form_bounds_in_the_world) {
  seeing_renderer seeing;
  g_render = &seeing;
  restrictor_keys k;
  k.shapes = {image_shape{1, {0, 0, 0}, 0.f, {1.f, 2.f, 3.f}}};
  restrictor_ref r = spawn(k);
  r->transform = translation(10.f, 0.f, 0.f);
  EXPECT_TRUE(r->vs_check_vis());
  EXPECT_EQ(seeing.asks, 1);
  EXPECT_FLOAT_EQ(seeing.asked.min.x, 9.f);
  EXPECT_FLOAT_EQ(seeing.asked.max.x, 11.f);
  EXPECT_FLOAT_EQ(seeing.asked.max.z, 3.f);

  restrictor_keys none;
  none.shapes.clear();
  restrictor_ref empty = spawn(none);  // no form and no model: no box to see
  EXPECT_FALSE(empty->vs_check_vis());
  EXPECT_EQ(seeing.asks, 1);
  g_render = &render_;
}

// ---- form movement ----

TEST_F(restrictor_test, a_static_form_moves_once_and_once_more_after_a_detach_and_force_transform_always_moves_it) {
  restrictor_ref r = spawn(restrictor_keys{});
  standins::shape_form* form = form_of(*r);
  ASSERT_NE(form, nullptr);
  _matrix<float> at = translation(1.f, 2.f, 3.f);
  r->update_xform(time_span{}, at);
  _matrix<float> later = translation(4.f, 5.f, 6.f);
  r->update_xform(time_span{}, later);
  EXPECT_EQ(form->moves, 1u);
  EXPECT_FLOAT_EQ(form->placed.row[3].x, 1.f);

  r->on_after_detach(gtl::weak_ptr<uobject>(), uobject::parent_context{});
  r->update_shape(false, later);
  r->update_shape(false, at);
  EXPECT_EQ(form->moves, 2u);
  EXPECT_FLOAT_EQ(form->placed.row[3].x, 4.f);
  EXPECT_TRUE(form->dynamic_calls.size() == 0);  // mode 0 never changes the dynamic setup

  r->force_transform(translation(7.f, 0.f, 0.f), 0);
  r->force_transform(translation(8.f, 0.f, 0.f), 0);
  EXPECT_EQ(form->moves, 4u);
  EXPECT_EQ(form->forced_moves, 2u);
  EXPECT_FLOAT_EQ(form->placed.row[3].x, 8.f);
}

TEST_F(restrictor_test, a_dynamic_form_follows_every_update) {
  restrictor_keys k;
  k.dynamic = 2;
  restrictor_ref r = spawn(k);
  standins::shape_form* form = form_of(*r);
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(form->dynamic_calls.size(), 1u);
  EXPECT_EQ(form->dynamic_calls[0], 1);
  _matrix<float> at = translation(1.f, 2.f, 3.f);
  for (int i = 0; i < 3; ++i) r->update_shape(false, at);
  EXPECT_EQ(form->moves, 3u);
}

TEST_F(restrictor_test, mode_1_becomes_dynamic_on_attach_and_static_on_detach) {
  restrictor_keys k;
  k.dynamic = 1;
  restrictor_ref r = spawn(k);
  standins::shape_form* form = form_of(*r);
  ASSERT_NE(form, nullptr);
  const unsigned setups = form->setups;
  r->on_after_attach(gtl::weak_ptr<uobject>(), uobject::parent_context{});
  EXPECT_EQ(form->setups, setups + 1);
  r->on_after_detach(gtl::weak_ptr<uobject>(), uobject::parent_context{});
  ASSERT_EQ(form->dynamic_calls.size(), 2u);
  EXPECT_EQ(form->dynamic_calls[0], 1);
  EXPECT_EQ(form->dynamic_calls[1], 0);
}

// ---- scheduling ----

TEST_F(restrictor_test, a_restrictor_with_nothing_to_do_leaves_the_scheduler_and_block_ai_vision_puts_it_back) {
  restrictor_ref r = spawn(restrictor_keys{});
  r->add_to_scheduler();
  ASSERT_NE(r->wanted.load(), 0);
  r->update_state(time_span{});
  EXPECT_EQ(r->wanted.load(), 0);

  r->block_ai_vision(uobject_restrictor::ai_vision_ai);
  EXPECT_NE(r->wanted.load(), 0);
  EXPECT_NE(r->spatial_flags().load() & uobject::sf_block_ai_los, 0u);
  EXPECT_NE(r->spatial_flags().load() & uobject::sf_collidable, 0u);
  r->update_state(time_span{});
  EXPECT_NE(r->wanted.load(), 0);  // sight blocking needs the spatial database

  r->block_ai_vision(uobject_restrictor::ai_vision_none);
  EXPECT_EQ(r->spatial_flags().load() & uobject::sf_block_ai_los, 0u);
  r->update_state(time_span{});
  EXPECT_EQ(r->wanted.load(), 0);
}

// The script action that blocks AI vision does so through the restrictor while it is active.
TEST_F(restrictor_test, the_ai_vision_action_blocks_sight_while_active) {
  restrictor_ref r = spawn(restrictor_keys{});
  vs::action_restrictor_block_ai_vision action;
  action.mode = uobject_restrictor::ai_vision_ai;
  action.activate(*r);
  EXPECT_EQ(r->vision_mode(), uobject_restrictor::ai_vision_ai);
  EXPECT_NE(r->spatial_flags().load() & uobject::sf_block_ai_los, 0u);
  action.deactivate(*r);
  EXPECT_EQ(r->vision_mode(), uobject_restrictor::ai_vision_none);
  EXPECT_EQ(r->spatial_flags().load() & uobject::sf_block_ai_los, 0u);
}

// ---- images ----

TEST_F(restrictor_test, the_spawn_image_round_trips_and_an_inactive_form_reloads_inactive) {
  game_material::lib().add(str_shared("metal"), 9);
  restrictor_keys k;
  k.shapes = {image_shape{0, {1, 2, 3}, 4.f, {}}, image_shape{1, {5, 6, 7}, 0.f, {1.f, 2.f, 3.f}}};
  k.flags0 = uobject_restrictor::f0_obstacle | uobject_restrictor::f0_spare | uobject_restrictor::f0_hud_collidable;
  k.vision = 2;
  k.scene = 2;
  k.material = "metal";
  k.dynamic = 3;
  restrictor_ref first = spawn(k);
  ASSERT_FALSE(form_of(*first)->is_active());
  restrictor_ref copy = make();
  copy->on_load_static_data();
  ASSERT_TRUE(copy->load_dynamic(reader(spawn_of(*first)), uobject::spawn_version));
  const uint64_t persistent = ~uobject_restrictor::rf_placed;
  EXPECT_EQ(copy->rflags & persistent, first->rflags & persistent);
  EXPECT_EQ(copy->step_gmtrl(), 9);
  EXPECT_STREQ(copy->label().c_str(), "door_volume");
  ASSERT_NE(form_of(*copy), nullptr);
  EXPECT_FALSE(form_of(*copy)->is_active());
  EXPECT_EQ(shapes_of(*copy).size(), 2u);
  EXPECT_EQ(copy->vs_hud_collidable(), 1);
  EXPECT_EQ(copy->jumpover_allowed(), 0);

  form_of(*copy)->activate(true);
  restrictor_ref third = make();
  third->on_load_static_data();
  ASSERT_TRUE(third->load_dynamic(reader(spawn_of(*copy)), uobject::spawn_version));
  EXPECT_TRUE(form_of(*third)->is_active());
}

TEST_F(restrictor_test, the_save_state_carries_the_form_and_reapplies_sight_blocking) {
  restrictor_keys k;
  k.vision = 1;
  restrictor_ref r = spawn(k);
  const bytes state = write_with([&](u_archive&, const u_archive_ptr& ptr) { r->save_active(ptr); });
  EXPECT_EQ(form_of(*r)->saved_states, 1u);
  r->block_ai_los(0);
  ASSERT_TRUE(r->load_active(reader(state), uobject::spawn_version));
  EXPECT_EQ(form_of(*r)->loaded_states, 1u);
  EXPECT_NE(r->spatial_flags().load() & uobject::sf_block_ai_los, 0u);
}

TEST_F(restrictor_test, class_parameters_clear_the_flags_and_unload_destroys_the_form) {
  restrictor_keys k;
  k.flags0 = 0x1F;
  restrictor_ref r = spawn(k);
  EXPECT_TRUE(r->is_obstacle());
  EXPECT_EQ(r->force_sliding(), 1);
  gtl::intrusive_ptr<icform> kept = r->cform;
  r->unload_dynamic();
  EXPECT_EQ(r->cform, nullptr);
  EXPECT_EQ(static_cast<standins::shape_form*>(kept.get())->destroyed_mode, 3);
  r->on_load_static_data();
  EXPECT_EQ(r->rflags, 0u);
  r->vs_hud_collidable(3);
  EXPECT_EQ(r->rflags, uobject_restrictor::rf_hud_collidable);
  EXPECT_EQ(r->dcast_irestrictor(), static_cast<irestrictor*>(r.get()));
  EXPECT_EQ(r->dcast_uobject_restrictor(), r.get());
}

TEST_F(restrictor_test, obstacle_hands_the_groups_to_the_form_and_keeps_the_bit) {
  restrictor_keys k;
  k.flags0 = 0;
  restrictor_ref r = spawn(k);
  EXPECT_EQ(form_of(*r)->obstacle_on, 0);
  r->obstacle(true);
  EXPECT_EQ(form_of(*r)->obstacle_on, 1);
  EXPECT_EQ(form_of(*r)->obstacle_group_b, 5);
  EXPECT_FALSE(r->is_obstacle());
}

// ---- the trigger component ----

class counting_trigger final : public cform_collision_trigger {
 public:
  explicit counting_trigger(uobject* owner) : cform_collision_trigger(owner) {}
  shape_list shapes_cform_trigger() const override {
    shape_list s;
    s.push_back(sphere_at({0, 0, 0}, 3.f));
    return s;
  }
  void on_cform_enter(const gtl::weak_ptr<uobject>& e) override { events.push_back({e.get(), true}); }
  void on_cform_leave(const gtl::weak_ptr<uobject>& e) override { events.push_back({e.get(), false}); }
  std::vector<std::pair<uobject*, bool>> events;
};

TEST_F(restrictor_test, the_trigger_component_lists_each_entity_once_and_ignores_unknown_leaves) {
  restrictor_ref owner = make(), a = make(), b = make(), c = make();
  counting_trigger t(owner.get());
  const auto event = [](const restrictor_ref& e, uint32_t kind) {
    return hit_trigger{gtl::weak_ptr<uobject>(e.get()), kind};
  };
  t.on_trigger(event(a, hit_trigger::entered));
  t.on_trigger(event(b, hit_trigger::entered));
  t.on_trigger(event(a, hit_trigger::entered));  // duplicate: nothing
  t.on_trigger(event(c, hit_trigger::left));     // unknown: nothing
  t.on_trigger(event(c, 7));                     // other kinds: nothing
  t.on_trigger(event(c, hit_trigger::entered));
  t.on_trigger(event(a, hit_trigger::left));     // the last (c) fills a's place
  const std::vector<std::pair<uobject*, bool>> expected = {
      {a.get(), true}, {b.get(), true}, {c.get(), true}, {a.get(), false}};
  EXPECT_EQ(t.events, expected);
  const u_vector<gtl::weak_ptr<uobject>> inside = t.inside_copy();
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[0].get(), c.get());
  EXPECT_EQ(inside[1].get(), b.get());
}

TEST_F(restrictor_test, the_trigger_component_builds_an_active_group_11_form_and_stop_keeps_the_list) {
  restrictor_ref owner = make(), a = make();
  counting_trigger t(owner.get());
  EXPECT_EQ(t.form, nullptr);
  t.start();
  standins::shape_form* first = static_cast<standins::shape_form*>(t.form.get());
  ASSERT_NE(first, nullptr);
  gtl::intrusive_ptr<icform> kept = t.form;
  EXPECT_EQ(first->group, cform_collision_trigger::trigger_group);
  EXPECT_TRUE(first->is_active());
  EXPECT_EQ(first->setups, 1u);
  EXPECT_EQ(first->nb_shapes(), 1u);
  EXPECT_EQ(standins::cform_server().last_owner, owner.get());
  t.start();  // a second start replaces the form
  EXPECT_EQ(first->destroyed_mode, 3);
  t.on_trigger(hit_trigger{gtl::weak_ptr<uobject>(a.get()), hit_trigger::entered});
  t.stop();
  EXPECT_EQ(t.form, nullptr);
  EXPECT_EQ(t.inside_copy().size(), 1u);
}

TEST_F(restrictor_test, a_refused_form_leaves_the_restrictor_without_one) {
  standins::cform_server().refuse = true;
  bool ok = false;
  restrictor_ref r = spawn(restrictor_keys{}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r->cform, nullptr);
  EXPECT_FALSE(r->contains(_vector{0.f, 0.f, 0.f, 1.f}));
}

}  // namespace
