// The entity's model: name splitting and building, scale, swaps (and the rebuild a refused swap queues), patches and
// the script scale.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "null_doubles.h"
#include "support/scheduler_forget.h"
#include "rIduraz/interface/render_server.h"
#include "support/entity_fakes.h"
#include "support/log_capture.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

using test_fakes::entity_ref;
using test_fakes::make_entity;

std::string text(const str_shared& s) { return s.c_str() ? s.c_str() : ""; }

// A model with a name, an optional skeleton and a settable answer to taking over another model's skeleton.
class named_model final : public riduraz::model {
 public:
  explicit named_model(const str_shared& n) : model_name(n) {}
  str_shared name() const override { return model_name; }
  uskeleton::skeleton* control() const override { return skel; }
  void update_visy(const _matrix<float>* matrix) override {
    ++visy_updates;
    last_matrix = matrix;
  }
  bool swap_control(riduraz::model& from) override {
    swapped_from = &from;
    return swap_answer;
  }
  bool is_control_invalid() const override { return control_invalid; }
  void create_control() override { ++controls_created; }

  str_shared model_name;
  uskeleton::skeleton* skel = nullptr;
  bool swap_answer = true;
  bool control_invalid = false;
  int controls_created = 0;
  int visy_updates = 0;
  const _matrix<float>* last_matrix = nullptr;
  riduraz::model* swapped_from = nullptr;
};

// A skeleton of a given skeleton definition.
class typed_skeleton final : public uskeleton::skeleton {
 public:
  explicit typed_skeleton(const uskeleton::skeleton_value* def) { value_.skeleton = def; }
  void commit_renderstate() override {}
  const uskeleton::model_value* value() const override { return &value_; }

 private:
  uskeleton::model_value value_;
};

// Records the models it makes, their names and flags; the next model made takes the set swap answer.
class model_render final : public null_renderer {
 public:
  riduraz::model_ptr model_create(const str_shared& name, vfs::ireader*, uint32_t flags, const char*) override {
    names.push_back(text(name));
    flags_seen.push_back(flags);
    if (refuse_names) return riduraz::model_ptr();
    auto* m = new named_model(name);
    m->swap_answer = swap_answer;
    m->control_invalid = control_invalid;
    made.push_back(m);
    return riduraz::model_ptr(m);
  }
  riduraz::model_ptr patch_model(const riduraz::model_ptr& base, const riduraz::model_ptr& from,
                                 const riduraz::model_ptr& to) override {
    ++patches;
    (void)from, (void)to;
    return riduraz::model_ptr(new named_model(str_shared((text(base ? base->name() : str_shared()) + "+patched").c_str())));
  }

  std::vector<std::string> names;
  std::vector<uint32_t> flags_seen;
  std::vector<named_model*> made;
  bool swap_answer = true;
  bool control_invalid = false;
  bool refuse_names = false;
  int patches = 0;
};

class entity_model : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_render_ = g_render;
    g_render = &render_;
    saved_game_ = g_game;
    g_game = &game_;
  }
  void TearDown() override {
    for (entity_ref& e : entities_) e->unload_dynamic();
    test_fakes::forget_in_scheduler(entities_);
    entities_.clear();
    g_render = saved_render_;
    g_game = saved_game_;
  }
  entity_ref make(entity_ref e = make_entity()) {
    entities_.push_back(e);
    return e;
  }
  // An entity showing the model `name`.
  entity_ref make_with_model(const char* name) {
    entity_ref e = make();
    e->name(str_shared("barrel_3"), 0);
    e->replace_model(str_shared(name));
    return e;
  }
  // How often the scheduler's run-once list holds `e`.
  static size_t once_entries(const uobject* e) {
    centityscheduler& s = engine.scheduler;
    threading::scoped_lock<threading::spin_lock> guard(s.list_lock);
    size_t n = 0;
    for (size_t i = 0; i < s.once_list.size(); ++i)
      if (s.once_list[i].get() == e) ++n;
    return n;
  }
  void run_serial_queue() {
    g_game->serial_callbacks.prepare();
    g_game->serial_callbacks.commit();
  }

  model_render render_;
  null_game game_;
  riduraz::server* saved_render_ = nullptr;
  igame* saved_game_ = nullptr;
  std::vector<entity_ref> entities_;
};

// ---- names ----

struct build_case {
  const char* label;
  const char* base;
  const char* preset;
  const char* modifier;
  const char* expected;
};

TEST(model_names, building_joins_the_items_that_are_there) {
  const build_case cases[] = {
      {"all_three", "box", "rusty", "wet", "box@rusty,wet"},
      {"empty_preset_with_modifier", "box", "", "wet", "box@,wet"},
      {"null_preset_with_modifier", "box", nullptr, "wet", "box@,wet"},
      {"preset_only", "box", "rusty", "", "box@rusty"},
      {"both_empty", "box", "", "", "box"},
      {"both_null", "box", nullptr, nullptr, "box"},
  };
  for (const build_case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(text(sz_build_model_name(str_shared(c.base), c.preset, c.modifier)), c.expected);
  }
}

struct split_case {
  const char* label;
  const char* name;
  const char* base;
  const char* preset;    // what the preset holds afterwards (it starts as "old_p")
  const char* modifier;  // the same for the modifier (starts as "old_m")
};

TEST(model_names, splitting_gives_base_preset_and_modifier) {
  const split_case cases[] = {
      {"three_items", "box@rusty,wet", "box", "rusty", "wet"},
      {"no_at_leaves_the_others", "box", "box", "old_p", "old_m"},
      {"preset_only", "box@rusty", "box", "rusty", "old_m"},
      {"empty_preset", "box@,wet", "box", "", "wet"},
      {"nothing_after_at", "box@", "box", "old_p", "old_m"},
      {"comma_at_the_end", "box@rusty,", "box", "rusty", "old_m"},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.label);
    str_shared base, preset("old_p"), modifier("old_m");
    sz_split_model_name(str_shared(c.name), base, &preset, &modifier);
    EXPECT_EQ(text(base), c.base);
    EXPECT_EQ(text(preset), c.preset);
    EXPECT_EQ(text(modifier), c.modifier);
  }
}

TEST(model_names, split_and_build_round_trip_and_unwanted_items_are_left_alone) {
  str_shared base, modifier("kept");
  sz_split_model_name(str_shared("crate@blue,dusty"), base, nullptr, nullptr);
  EXPECT_EQ(text(base), "crate");
  sz_split_model_name(str_shared("crate@blue,dusty"), base, nullptr, &modifier);
  EXPECT_EQ(text(modifier), "dusty");
  EXPECT_EQ(text(sz_build_model_name(base, "blue", modifier.c_str())), "crate@blue,dusty");
}

TEST(model_names, items_longer_than_the_preset_buffer_are_cut_not_overflowed) {
  const std::string long_item(1000, 'p');
  const std::string name = "box@" + long_item + "," + std::string(700, 'm');
  str_shared base, preset, modifier;
  sz_split_model_name(str_shared(name.c_str()), base, &preset, &modifier);
  EXPECT_EQ(text(base), "box");
  EXPECT_EQ(text(preset), std::string(model_name_item_max, 'p'));
  EXPECT_EQ(text(modifier), std::string(model_name_item_max, 'm'));
}

// ---- scale ----

struct scale_case {
  const char* label;
  _vec3<float> scale;
  bool scaled;
};

TEST_F(entity_model, a_scale_counts_from_one_hundredth_and_only_then_reaches_the_model) {
  const scale_case cases[] = {
      {"unit", {1.f, 1.f, 1.f}, false},
      {"x_1_005", {1.005f, 1.f, 1.f}, false},
      {"x_1_02", {1.02f, 1.f, 1.f}, true},
      {"z_0_98", {1.f, 1.f, 0.98f}, true},
  };
  for (const scale_case& c : cases) {
    SCOPED_TRACE(c.label);
    entity_ref e = make_with_model("rock");
    auto* m = static_cast<named_model*>(e->model.get());
    e->scale = c.scale;
    const int before = m->visy_updates;
    EXPECT_EQ(e->is_scaled(), c.scaled);
    e->refresh_scale();
    EXPECT_EQ(m->visy_updates - before, c.scaled ? 1 : 0);
    if (c.scaled) {
      EXPECT_EQ(m->last_matrix, &e->transform);
    }
  }
}

// A class whose scale does not follow its parent's.
class rigid_entity : public uobject {
 public:
  uint32_t scale_type() const override { return 0; }
};

TEST_F(entity_model, the_script_scale_multiplies_the_rows_and_reaches_children_that_take_scale) {
  entity_ref root = make();
  entity_ref follower = make();
  entity_ref rigid = make(entity_ref(new uobject_t<rigid_entity, 1, 0u>()));
  follower->attach(root.get(), 0xFFFF, m43f_identity, 0, 0, 0, 0, false);
  rigid->attach(root.get(), 0xFFFF, m43f_identity, 0, 0, 0, 0, false);

  root->vs_apply_scale(_vector{2.f, 3.f, 4.f, 0.f}, 0, 1);

  EXPECT_FLOAT_EQ(root->transform.row[0].x, 2.f);
  EXPECT_FLOAT_EQ(root->transform.row[1].y, 3.f);
  EXPECT_FLOAT_EQ(root->transform.row[2].z, 4.f);
  EXPECT_FLOAT_EQ(follower->transform.row[0].x, 2.f) << "scale_type bit 0 takes the scale";
  EXPECT_FLOAT_EQ(rigid->transform.row[0].x, 1.f) << "scale_type without bit 0 keeps its own";
}

TEST_F(entity_model, orthonormalizing_rebuilds_the_axes_from_direction_and_up) {
  entity_ref e = make();
  _matrix<float> skewed = m4f_identity;
  skewed.row[0] = {3.f, 0.5f, 0.f, 0.f};
  skewed.row[1] = {0.f, 2.f, 0.f, 0.f};
  skewed.row[2] = {0.f, 0.f, 5.f, 0.f};
  e->force_transform(skewed, 1);
  e->vs_apply_scale(_vector{1.f, 1.f, 1.f, 0.f}, 1, 0);
  EXPECT_NEAR(e->transform.row[0].x, 1.f, 1e-5f);
  EXPECT_NEAR(e->transform.row[0].y, 0.f, 1e-5f);
  EXPECT_NEAR(e->transform.row[1].y, 1.f, 1e-5f);
  EXPECT_NEAR(e->transform.row[2].z, 1.f, 1e-5f);
}

// ---- creating and swapping ----

TEST_F(entity_model, replace_creates_with_flags_1_finishes_the_skeleton_and_links_it) {
  render_.control_invalid = true;
  entity_ref e = make_with_model("door");
  ASSERT_TRUE(e->model);
  auto* m = static_cast<named_model*>(e->model.get());
  EXPECT_EQ(render_.flags_seen.back(), 1u);
  EXPECT_EQ(m->controls_created, 1);

  test_fakes::skeleton skel;
  render_.control_invalid = false;
  e->replace_model(str_shared("door2"));
  static_cast<named_model*>(e->model.get())->skel = &skel;
  e->on_create_model();
  EXPECT_EQ(skel.owner.get(), e.get());
  e->on_delete_model();
  EXPECT_FALSE(e->model);
  EXPECT_EQ(skel.owner.get(), nullptr) << "the skeleton no longer names the entity";
}

TEST_F(entity_model, an_unknown_name_gives_no_model) {
  render_.refuse_names = true;
  entity_ref e = make_with_model("missing");
  EXPECT_FALSE(e->model);
}

TEST_F(entity_model, an_accepted_swap_puts_the_new_model_in_place_at_once) {
  entity_ref e = make_with_model("box");
  riduraz::model* old = e->model.get();
  const size_t queued = once_entries(e.get());
  EXPECT_TRUE(e->swap_model(str_shared("box@rusty"), false, 1u));
  EXPECT_EQ(once_entries(e.get()) - queued, 1u) << "one scheduler update";
  EXPECT_EQ(text(e->model->name()), "box@rusty");
  EXPECT_EQ(static_cast<named_model*>(e->model.get())->swapped_from, old);
  EXPECT_EQ(e->pending_model_name.size(), 0u);
  EXPECT_EQ(g_game->serial_callbacks.pending_size(), 0u);
}

TEST_F(entity_model, presets_and_modifiers_swap_to_the_rebuilt_name) {
  entity_ref e = make_with_model("box@rusty,wet");
  e->apply_tpreset(str_shared("blue"));
  EXPECT_EQ(text(e->model->name()), "box@blue,wet");
  e->apply_tpreset_modifier(str_shared("dry"));
  EXPECT_EQ(text(e->model->name()), "box@blue,dry");
  e->apply_tpreset_modifier(str_shared(""));
  EXPECT_EQ(text(e->model->name()), "box@blue");
  EXPECT_EQ(render_.flags_seen.back(), 1u);
}

TEST_F(entity_model, a_refused_swap_keeps_the_old_model_until_the_queued_rebuild_runs) {
  entity_ref e = make_with_model("box");
  e->vs_vs(1);
  vs::core* core = e->script_core;
  ASSERT_NE(core, nullptr);
  entity_ref loose = make();
  entity_ref on_bone = make();
  loose->parent(gtl::weak_ptr<uobject>(e.get()), uobject::parent_context(0));
  on_bone->attach(e.get(), 3, m43f_identity, 0, 0, 0, 0, false);
  riduraz::model* old = e->model.get();

  render_.swap_answer = false;
  EXPECT_FALSE(e->swap_model(str_shared("box_broken"), false, 1u));
  EXPECT_EQ(e->model.get(), old) << "the old model stays";
  EXPECT_EQ(text(e->pending_model_name), "box_broken");
  EXPECT_EQ(g_game->serial_callbacks.pending_size(), 1u);

  render_.swap_answer = true;
  run_serial_queue();

  ASSERT_TRUE(e->model);
  EXPECT_EQ(text(e->model->name()), "box_broken") << "the pending name wins over the saved one";
  EXPECT_EQ(e->pending_model_name.size(), 0u);
  EXPECT_EQ(e->script_core, core) << "the own script survives";
  EXPECT_EQ(loose->parent_ref.get(), e.get());
  EXPECT_EQ(on_bone->parent_ref.get(), e.get());
  EXPECT_EQ(on_bone->attach_index, 3);
  EXPECT_EQ(e->children.size(), 2u);
  EXPECT_EQ(text(e->name()), "barrel_3");
}

// ---- patches ----

TEST_F(entity_model, patches_need_the_same_skeleton_or_none_on_both_sides) {
  uskeleton::skeleton_value human, dog;
  typed_skeleton own_skel(&human), same_skel(&human), other_skel(&dog);
  auto with = [](const char* n, uskeleton::skeleton* s) {
    auto* m = new named_model(str_shared(n));
    m->skel = s;
    return riduraz::model_ptr(m);
  };
  struct patch_case {
    const char* label;
    riduraz::model_ptr from, to;
    bool patched;
  };
  const patch_case cases[] = {
      {"same_skeleton_to", nullptr, with("arm", &same_skel), true},
      {"same_skeleton_both", with("arm", &same_skel), with("arm2", &same_skel), true},
      {"other_skeleton", nullptr, with("paw", &other_skel), false},
      {"no_skeleton_against_one", with("hat", nullptr), nullptr, false},
      {"neither_given", nullptr, nullptr, false},
  };
  for (const patch_case& c : cases) {
    SCOPED_TRACE(c.label);
    entity_ref e = make_with_model("body");
    static_cast<named_model*>(e->model.get())->skel = &own_skel;
    riduraz::model* before = e->model.get();
    const int patches = render_.patches;
    log_capture log;
    e->patch_model(c.from, c.to);
    EXPECT_EQ(render_.patches - patches, c.patched ? 1 : 0);
    if (c.patched) {
      EXPECT_EQ(text(e->model->name()), "body+patched");
    } else {
      EXPECT_EQ(e->model.get(), before);
      EXPECT_EQ(log.matching("not patched").size(), 1u);
    }
    e->on_delete_model();
  }
}

// ---- subtitles for the deaf ----

class allegiance_entity : public uobject {
 public:
  uobject* dcast_cplayer() override { return player ? this : nullptr; }
  const uobject* dcast_cplayer() const override { return player ? this : nullptr; }
  bool is_friend(const uobject*) const override { return friendly; }
  bool player = false;
  bool friendly = false;
};

TEST_F(entity_model, deaf_subtitles_are_refused_to_the_player_and_to_friends_of_the_controlled_entity) {
  struct level final : igame_level {
    void sound_wait() override {}
  } lvl;
  igame_level* const saved_level = g_level;
  g_level = &lvl;
  entity_ref controlled = make();
  struct subtitle_case {
    const char* label;
    bool player, friendly, has_controlled;
    bool allowed;
  };
  const subtitle_case cases[] = {
      {"player", true, false, true, false},
      {"player_without_controlled", true, false, false, false},
      {"no_controlled_entity", false, true, false, true},
      {"friend_of_controlled", false, true, true, false},
      {"stranger", false, false, true, true},
  };
  for (const subtitle_case& c : cases) {
    SCOPED_TRACE(c.label);
    entity_ref e = make(entity_ref(new uobject_t<allegiance_entity, 1, 0u>()));
    auto* a = static_cast<allegiance_entity*>(e.get());
    a->player = c.player;
    a->friendly = c.friendly;
    lvl.control_entity(c.has_controlled ? controlled.get() : nullptr);
    EXPECT_EQ(e->deaf_subtitles_allowed(), c.allowed);
  }
  lvl.control_entity(nullptr);
  g_level = saved_level;
}

}  // namespace
