// The class factories and class static data: sorted factory tables, the static-data path, loading class parameters
// once per (class id, key) from a configuration package written by the project's writers, the record's two archive
// forms, and the small tables of the entity layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "uCore/archive_fixture.h"
#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/config/config_package.h"
#include "dErazud/config/config_writer.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/null_doubles.h"
#include "dErazud/object/entity_tables.h"
#include "dErazud/object/icform.h"
#include "dErazud/object/obj_factory.h"
#include "dErazud/object/static_data_writer.h"
#include "dErazud/standins/object_manager_standin.h"
#include "rIduraz/interface/render_server.h"
#include "support/log_capture.h"
#include "uCore/compression/crc32.h"
#include "uCore/packaged_content_fixture.h"
#include "uCore/vfs/package_writer.h"

namespace {

// ---- factory tables ----

class marker_manager final : public obj_manager_base {
 public:
  explicit marker_manager(uint32_t id) : id(id) {}
  void* create(const int*) override { return nullptr; }
  uint32_t id;
};

// A table that deletes its managers when the test ends.
struct scoped_table {
  obj_factory_table table;
  ~scoped_table() {
    for (const obj_factory_entry_rec& e : table) delete e.manager;
  }
};

struct lookup_case {
  const char* name;
  std::vector<uint32_t> ids;
  uint32_t sought;
  bool found;
};

class FactoryLookup : public ::testing::TestWithParam<lookup_case> {};

TEST_P(FactoryLookup, finds_only_an_equal_id) {
  const lookup_case& c = GetParam();
  scoped_table t;
  for (uint32_t id : c.ids) ASSERT_TRUE(obj_factory_insert(t.table, id, new marker_manager(id)));
  obj_manager_base* m = obj_factory_find(t.table, c.sought);
  EXPECT_EQ(m != nullptr, c.found);
  if (m) {
    EXPECT_EQ(static_cast<marker_manager*>(m)->id, c.sought);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FactoryLookup,
    ::testing::Values(lookup_case{"empty_table", {}, 5, false}, lookup_case{"below_smallest", {10, 20, 30}, 5, false},
                      lookup_case{"between_two", {10, 20, 30}, 15, false},
                      lookup_case{"above_largest", {10, 20, 30}, 0xFFFFFFFFu, false},
                      lookup_case{"equal_first", {10, 20, 30}, 10, true},
                      lookup_case{"equal_middle", {30, 10, 20}, 20, true},
                      lookup_case{"equal_last", {10, 20, 0xFFFFFFFFu}, 0xFFFFFFFFu, true}),
    [](const ::testing::TestParamInfo<lookup_case>& info) { return std::string(info.param.name); });

TEST(FactoryTable, random_insertion_order_leaves_the_table_sorted_and_a_repeat_replaces) {
  std::mt19937 rng(11);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 600; ++i) ids.push_back(rng());
  scoped_table t;
  for (uint32_t id : ids) ASSERT_TRUE(obj_factory_insert(t.table, id, new marker_manager(id)));
  ASSERT_TRUE(obj_factory_insert(t.table, ids[7], new marker_manager(ids[7])));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ASSERT_EQ(t.table.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(t.table[i].class_id, ids[i]);
  // Lookups agree with a search of the sorted ids, before and after the table grows.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2000; ++i) {
      const uint32_t id = i % 3 == 0 ? ids[rng() % ids.size()] : uint32_t(rng());
      const bool present = std::binary_search(ids.begin(), ids.end(), id);
      obj_manager_base* m = obj_factory_find(t.table, id);
      ASSERT_EQ(m != nullptr, present) << id;
      if (m) {
        EXPECT_EQ(static_cast<marker_manager*>(m)->id, id);
      }
    }
    const uint32_t extra = uint32_t(rng());
    ASSERT_TRUE(obj_factory_insert(t.table, extra, new marker_manager(extra)));
    ids.insert(std::lower_bound(ids.begin(), ids.end(), extra), extra);
  }
}

// ---- static-data path ----

struct path_case {
  const char* name;
  uint32_t manager, class_id, key;
  const char* path;
};

class StaticDataPath : public ::testing::TestWithParam<path_case> {};

TEST_P(StaticDataPath, is_the_lower_cased_three_ids) {
  char out[1024];
  static_data_path(out, GetParam().manager, GetParam().class_id, GetParam().key);
  EXPECT_STREQ(out, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StaticDataPath,
    ::testing::Values(
        path_case{"small_ids", 2, 0xAB, 1, "content\\scripts\\static_data\\00000002_000000ab_00000001.bin"},
        path_case{"all_ones", 0xFFFFFFFFu, 0xDEADBEEFu, 0,
                  "content\\scripts\\static_data\\ffffffff_deadbeef_00000000.bin"}),
    [](const ::testing::TestParamInfo<path_case>& info) { return std::string(info.param.name); });

// ---- the record's archive forms ----

uobject::static_params sample_params() {
  uobject::static_params p;
  p.caption = str_shared("crate");
  p.editable = true;
  p.visible_for_ai = false;
  p.block_ai_los = true;
  p.accept_fast_explosion = true;
  p.collideable = false;
  p.usage_distance = 2.5f;
  return p;
}

void expect_same(const uobject::static_params& a, const uobject::static_params& b) {
  EXPECT_EQ(a.caption, b.caption);
  EXPECT_EQ(a.editable, b.editable);
  EXPECT_EQ(a.visible_for_ai, b.visible_for_ai);
  EXPECT_EQ(a.block_ai_los, b.block_ai_los);
  EXPECT_EQ(a.accept_fast_explosion, b.accept_fast_explosion);
  EXPECT_EQ(a.collideable, b.collideable);
  EXPECT_EQ(a.usage_distance, b.usage_distance);
}

u_archive_ptr read_bytes(const std::vector<uint8_t>& bytes) {
  return create_u_archive_stream(nullptr, vfs::reader_base(bytes.data(), uint32_t(bytes.size())));
}

TEST(StaticParams, the_bare_record_holds_version_then_caption_five_bools_and_the_float) {
  const std::vector<uint8_t> bytes = write_static_data(sample_params(), 3);
  archive_test::byte_writer expected;
  expected.u8(archive_core::flag_flat);
  expected.value(uint16_t{3});
  expected.text("crate");
  for (uint8_t b : {1, 0, 1, 1, 0}) expected.u8(b);
  expected.value(2.5f);
  EXPECT_EQ(bytes, expected.out);

  u_archive_ptr a = read_bytes(bytes);
  ASSERT_TRUE(a);
  uint16_t version = 0;
  a->r_u16(0, "version", version);
  EXPECT_EQ(version, 3);
  uobject::static_params read;
  EXPECT_TRUE(read.load(*a));
  expect_same(read, sample_params());
  EXPECT_FALSE(a->error());
}

TEST(StaticParams, a_debug_named_record_reads_the_same_values) {
  archive_test::debug_writer w(false);
  w.value("version", "u16", uint16_t{1});
  w.pair("__edit", "section");
  w.pair("caption", "stringz");
  w.text("crate");
  w.value("editable", "bool", uint8_t{1});
  w.value("visible_for_ai", "bool", uint8_t{0});
  w.value("block_ai_los", "bool", uint8_t{1});
  w.value("accept_fast_explosion", "bool", uint8_t{1});
  w.value("collideable", "bool", uint8_t{0});
  w.value("usage_distance", "fp32", 2.5f);
  const std::vector<uint8_t> bytes = w.finish();
  u_archive_ptr a = read_bytes(bytes);
  ASSERT_TRUE(a);
  uint16_t version = 0;
  a->r_u16(0, "version", version);
  uobject::static_params read;
  EXPECT_TRUE(read.load(*a));
  expect_same(read, sample_params());
  EXPECT_FALSE(a->error());
}

TEST(StaticParams, a_truncated_section_stops_with_a_log_line) {
  std::vector<uint8_t> bytes = write_static_data(sample_params(), 1);
  bytes.resize(bytes.size() - 6);  // cuts into the bools
  log_capture log;
  u_archive_ptr a = read_bytes(bytes);
  ASSERT_TRUE(a);
  uint16_t version = 0;
  a->r_u16(0, "version", version);
  uobject::static_params read;
  EXPECT_FALSE(read.load(*a));
  EXPECT_EQ(read.caption, str_shared("crate"));
  EXPECT_EQ(read.usage_distance, 0.f);
  EXPECT_EQ(log.matching("ends early").size(), 1u);
}

// ---- creation through a manager, with a configuration package ----

class test_class : public uobject {
 public:
  explicit test_class(int) { ++constructed; }
  uobject* _construct() override {
    ++construct_calls;
    return this;
  }
  static int constructed;
  static int construct_calls;
};
int test_class::constructed = 0;
int test_class::construct_calls = 0;

constexpr uint32_t manager_id = 2;

class StaticDataPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.close_config();
    test_class::constructed = test_class::construct_calls = 0;
    ASSERT_FALSE(content.root.empty());
    char path[1024];
    static_data_path(path, manager_id, u_identifier("TEST_CLASS"), 1);
    config_package::package_writer config;
    config.add(path, write_static_data(sample_params(), 1));
    vfs::package_index_writer index(vfs::package_index_writer::kind::base);
    vfs::package_data_writer data;
    const uint16_t p = index.add_package("d.vfs0");
    index.add_file(config_package::config_path, p, data.add_lz4(config.bytes().data(), uint32_t(config.bytes().size())));
    ASSERT_TRUE(content.save_data("d.vfs0", data));
    ASSERT_TRUE(content.save_index(0, index));
    content.install();
  }
  void TearDown() override { engine.close_config(); }

  test_content::packaged_content content;
};

TEST_F(StaticDataPackage, instances_share_one_read_of_the_record) {
  object_manager<test_class, 1, 0u> manager(manager_id, u_identifier("TEST_CLASS"));
  const int key[1] = {1};
  std::vector<gtl::intrusive_ptr<uobject>> made;
  for (int i = 0; i < 3; ++i) made.emplace_back(static_cast<uobject*>(manager.create(key)));
  EXPECT_EQ(manager.loads(), 1u);
  EXPECT_EQ(test_class::constructed, 3);
  EXPECT_EQ(test_class::construct_calls, 3);
  for (const auto& o : made) {
    ASSERT_TRUE(o && o->sparams);
    EXPECT_EQ(o->sparams, made[0]->sparams);
    expect_same(*o->sparams, sample_params());
    EXPECT_EQ(o->sparams->class_id, u_identifier("TEST_CLASS"));
    EXPECT_EQ(o->sparams->key, 1u);
    // on_load_static_data ran: block_ai_los and accept_fast_explosion are set, the others clear.
    EXPECT_EQ(o->spatial_flags().load() & 0xFFFFu, uobject::sf_block_ai_los | uobject::sf_fast_explosion);
  }
}

TEST_F(StaticDataPackage, a_missing_record_logs_once_and_still_creates_with_defaults) {
  object_manager<test_class, 1, 0u> manager(manager_id, u_identifier("TEST_CLASS"));
  log_capture log;
  const int key[1] = {7};
  gtl::intrusive_ptr<uobject> a(static_cast<uobject*>(manager.create(key)));
  gtl::intrusive_ptr<uobject> b(static_cast<uobject*>(manager.create(key)));
  ASSERT_TRUE(a && a->sparams);
  EXPECT_TRUE(a->sparams->caption.is_null());
  EXPECT_FALSE(a->sparams->collideable);
  EXPECT_EQ(a->sparams->usage_distance, 0.f);
  EXPECT_EQ(log.matching("00000007.bin").size(), 1u);
}

TEST_F(StaticDataPackage, the_factory_creates_a_registered_class_and_nothing_for_an_unknown_id) {
  scoped_table t;
  auto* manager = new object_manager<test_class, 1, 0u>(manager_id, u_identifier("TEST_CLASS"));
  ASSERT_TRUE(obj_factory_insert(t.table, u_identifier("TEST_CLASS"), manager));
  EXPECT_EQ(obj_factory_find(t.table, u_identifier("NO_SUCH_CLASS")), nullptr);
  obj_manager_base* found = obj_factory_find(t.table, u_identifier("TEST_CLASS"));
  ASSERT_EQ(found, manager);
  const int key[1] = {1};
  gtl::intrusive_ptr<uobject> made(static_cast<uobject*>(found->create(key)));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->sparams->caption, str_shared("crate"));
  manager->clear_cache();
  gtl::intrusive_ptr<uobject> again(static_cast<uobject*>(found->create(key)));
  EXPECT_EQ(manager->loads(), 2u);
  EXPECT_EQ(made->sparams->caption, str_shared("crate"));  // the first instance keeps its record
}

// ---- small tables ----

struct name_case {
  const char* name;
  const char* (*fn)(unsigned char);
  unsigned char value;
  const char* text;
};

class StateNames : public ::testing::TestWithParam<name_case> {};

TEST_P(StateNames, answer_the_table) { EXPECT_STREQ(GetParam().fn(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, StateNames,
    ::testing::Values(name_case{"anim_invalid", anim_state_name, 255, "invalid"},
                      name_case{"anim_free", anim_state_name, 0, "free"},
                      name_case{"anim_danger", anim_state_name, 2, "danger"},
                      name_case{"anim_3", anim_state_name, 3, ""},
                      name_case{"mental_light_alert", mental_state_name, 20, "light alert"},
                      name_case{"mental_uber_alert", mental_state_name, 40, "uber alert"},
                      name_case{"mental_invalid", mental_state_name, 255, "invalid"},
                      name_case{"mental_5", mental_state_name, 5, ""}),
    [](const ::testing::TestParamInfo<name_case>& info) { return std::string(info.param.name); });

class named_model final : public riduraz::model {
 public:
  explicit named_model(const char* n) : n_(n) {}
  str_shared name() const override { return n_; }

 private:
  str_shared n_;
};

class item_entity final : public uobject, public iinventory_item {
 public:
  iinventory_item* dcast_inventory_item() override { return this; }
  const iinventory_item* dcast_inventory_item() const override { return this; }
  upgrade_tag tag() const override { return 5; }
};

struct bbox_case {
  const char* name;
  bool item;
  const char* model;  // null: no model
  bool ignored;
};

class IgnoreInBoundingBox : public ::testing::TestWithParam<bbox_case> {};

TEST_P(IgnoreInBoundingBox, matches_the_dummy_for_items_only) {
  const bbox_case& c = GetParam();
  gtl::intrusive_ptr<uobject> e(c.item ? static_cast<uobject*>(new item_entity()) : new uobject_t<uobject, 1, 0u>());
  if (c.model) e->model = new named_model(c.model);
  EXPECT_EQ(ignore_model_in_bounding_box(*e), c.ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IgnoreInBoundingBox,
    ::testing::Values(bbox_case{"no_model", true, nullptr, false},
                      bbox_case{"not_an_item", false, "dynamic\\props\\box", true},
                      bbox_case{"item_with_the_dummy", true, "dynamic\\hud\\weapon\\att\\att_dummy", true},
                      bbox_case{"item_with_another_model", true, "dynamic\\hud\\weapon\\ak", false}),
    [](const ::testing::TestParamInfo<bbox_case>& info) { return std::string(info.param.name); });

class list_form final : public icform_shape {
 public:
  std::vector<shape_def> shapes;
  void destroy(unsigned) override {}
  int _ray_query() override { return 0; }
  int _overlap_query() override { return 0; }
  int _sweep_query() override { return 0; }
  bool valid() const override { return true; }
  void setup_as_dynamic(bool) override {}
  bool is_not_empty() const override { return !shapes.empty(); }
  void save_active(u_archive&) const override {}
  uint32_t type() const override { return 0; }
  void shape(unsigned short i, shape_def& out) const override { out = shapes[i]; }
  unsigned short nb_shapes() const override { return static_cast<unsigned short>(shapes.size()); }
};

void expect_box(const _aabb3& b, _vec3<float> lo, _vec3<float> hi) {
  EXPECT_FLOAT_EQ(b.min.x, lo.x);
  EXPECT_FLOAT_EQ(b.min.y, lo.y);
  EXPECT_FLOAT_EQ(b.min.z, lo.z);
  EXPECT_FLOAT_EQ(b.max.x, hi.x);
  EXPECT_FLOAT_EQ(b.max.y, hi.y);
  EXPECT_FLOAT_EQ(b.max.z, hi.z);
}

TEST(CollisionForm, bounds_without_shapes_are_the_unit_box_and_otherwise_the_union) {
  gtl::intrusive_ptr<list_form> form(new list_form());
  expect_box(form->compute_bounds(), {0, 0, 0}, {1, 1, 1});

  icform_shape::shape_def box;
  box.kind = icform_shape::shape_def::box;
  // Turned 90 degrees about z: its x half extent 1 lies along y, its y half extent 2 along -x.
  box.axis[0] = {0.f, 1.f, 0.f};
  box.axis[1] = {-1.f, 0.f, 0.f};
  box.axis[2] = {0.f, 0.f, 1.f};
  box.center = {10.f, 0.f, 0.f};
  box.half = {1.f, 2.f, 3.f};
  icform_shape::shape_def ball;
  ball.kind = icform_shape::shape_def::sphere;
  ball.center = {0.f, 0.f, 5.f};
  ball.radius = 0.5f;
  form->shapes = {box, ball};
  expect_box(form->compute_bounds(), {-0.5f, -1.f, -3.f}, {12.f, 1.f, 5.5f});

  const _aabb3 empty = static_cast<const icform&>(*form).icform::compute_bounds();
  EXPECT_EQ(empty.min.x, FLT_MAX);
  EXPECT_EQ(empty.max.x, -FLT_MAX);
}

// A game object that answers fixed item values and an icon only for tag 112.
class item_game final : public null_game {
 public:
  str_shared weapon_icon(uint32_t tag, int) const override {
    return tag == 112 ? str_shared("icon_fallback") : tag == 9 ? str_shared("icon_9") : str_shared();
  }
  int weapon_cost(uint32_t tag, int count) const override { return int(tag) * 100 + count; }
  int ammo_cost(uint32_t tag, int count) const override { return int(tag) * 10 + count; }
  int item_craft_cost(uint32_t tag, unsigned& a, unsigned& b, unsigned& c, int, bool) const override {
    a = tag, b = tag + 1, c = tag + 2;
    return 1;
  }
  str_shared weapon_desc(uint32_t) const override { return str_shared("desc"); }
  str_shared weapon_longdesc(uint32_t) const override { return str_shared("long desc"); }
};

TEST(InventoryItem, defaults_forward_to_the_game_with_the_icon_fallback) {
  item_game game;
  igame* saved = g_game;
  g_game = &game;
  item_entity item;
  EXPECT_EQ(item.price(5, 3, false), 503);
  EXPECT_EQ(item.price(5, 3, true), 53);
  unsigned a = 0, b = 0, c = 0;
  EXPECT_EQ(item.price_in_res(5, a, b, c, 1, false), 1);
  EXPECT_EQ(a + b + c, 18u);
  EXPECT_EQ(item.icon(9), str_shared("icon_9"));
  EXPECT_EQ(item.icon(5), str_shared("icon_fallback"));
  EXPECT_EQ(item.icon_ptr(5), str_shared("icon_fallback"));
  EXPECT_EQ(item.description(5), str_shared("desc"));
  EXPECT_EQ(item.long_description(5), str_shared("long desc"));
  g_game = saved;
}

// ---- start-up registrations ----

struct var_case {
  const char* name;
  bool integer;
  float min, max;
};

class EntityConsoleVars : public ::testing::TestWithParam<var_case> {};

// The defaults are not checked here: other tests of this process may have set the variables.
TEST_P(EntityConsoleVars, are_registered_with_their_kind_and_range) {
  uconsole::command* c = console()->command_find(GetParam().name);
  ASSERT_NE(c, nullptr);
  if (GetParam().integer) {
    uconsole::cmd_integer* v = uconsole::as_integer(c);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->get_min(), int(GetParam().min));
    EXPECT_EQ(v->get_max(), int(GetParam().max));
  } else {
    uconsole::cmd_float* v = uconsole::as_float(c);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->min, GetParam().min);
    EXPECT_EQ(v->max, GetParam().max);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntityConsoleVars,
    ::testing::Values(var_case{"sound_propagation_delay", true, 0, 25500},
                      var_case{"update_lod_distance", false, 1.f, 1000.f},
                      var_case{"check_ser_task_update_type", true, 0, 1},
                      var_case{"check_ser_task_update_type_debug", true, 0, 1},
                      var_case{"dbg_auto_offset", true, 0, 1}),
    [](const ::testing::TestParamInfo<var_case>& info) { return std::string(info.param.name); });

TEST(EntityCallTargets, vs_replace_model_is_registered) {
  const callback_registry_rec* rec =
      serializable_calltarget_registry_instance().find(callback_registry::code_of("uobject:vs_replace_model"));
  ASSERT_NE(rec, nullptr);
  uint32_t code = 0;
  EXPECT_TRUE(serializable_calltarget_registry_instance().find_code(
      callback_method::make<uobject, uobject>(&uobject::vs_replace_model), code));
  EXPECT_EQ(code, callback_registry::code_of("uobject:vs_replace_model"));
}

}  // namespace
