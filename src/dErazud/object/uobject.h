// The entity: the base class of everything that lives in a level.
//
// Every prop, light, zone, creature and the player is a `uobject`. It holds what every entity has (name, transform,
// scale, model, collision form, the property word `props`, the spatial flag word, hierarchy links) and the virtual
// operations through which the engine, the AI, physics and scripts talk to any entity. There is no run-time type
// information: a `dcast_` query per class answers null unless the entity is of that class.
//
// Creation and ownership: a class's object manager (obj_factory.h) allocates the concrete class wrapped in
// `uobject_t<T, a, b>`, runs `_construct` once and hands it its class parameters (`uobject::static_params`, shared by
// every instance of the class and owned by the manager). The registry owns registered entities through intrusive
// references; everybody else keeps weak references. Entities are never copied or assigned.
//
// Threads: `props` and the spatial flag word are atomics changed with or/and, readable anywhere. The entity lock
// (`owner_thread`) guards the rest of the entity's own data against the threads that update, render-commit or change
// it; the name has its own spin word so that lookups by name may read it from any thread. The frame numbers are
// written on the primary thread and read by the entity scheduler after the frame's hand-over.
#pragma once

#include <atomic>
#include <cstdint>

#include "dErazud/object/named_vs.h"
#include "dErazud/object/renderable.h"
#include "dErazud/object/spatial_entity.h"
#include "dErazud/scheduler/render_commit.h"
#include "dErazud/scheduler/scheduler_taskbase.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/math/frustum.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

namespace vs {
class core;
class iaction_hit;
enum eforce_looped : uint8_t;
}  // namespace vs
namespace riduraz {
class model;
}
class icform;
class u_archive;
template <class T>
class archive_array_base;
class uobject_proxy;
class uobject_particles;
class iinventory_item;
class model_track_player;
class u_object_root_mover;
struct hit_info;
struct hit_trigger;
enum ehit_type : uint8_t;
class cphysics_shell;
class human;
namespace vfs {
class istorage;
class ireader;
}  // namespace vfs
class serializable_callback;
namespace uskeleton {
class skeleton;
class motion;
struct blend;
template <unsigned N>
struct variant_t;
using motion_id = uint16_t;
}  // namespace uskeleton
struct play_motion_info;
template <unsigned N>
struct color_blend;
struct vs_move_params;
struct object_ph_params;
namespace vs {
class action;
class action_destroy;
class iaction_cull_distance;
class iaction_model_track;
class iaction_play_motion;
class iaction_play_particle_modifier;
class iaction_play_particles;
class iaction_play_particles_ex;
class iaction_play_sound;
class iaction_scheduler_register;
template <class V, class I, unsigned N>
struct iaction_set_color_blend;
}  // namespace vs
namespace ucover {
class cover;
}
namespace ground {
struct pos;
}

// The head of every class-parameter record: which class and which static-data record it came from.
struct static_params_base {
  uint32_t class_id = 0;  // u_identifier of the class name
  uint32_t key = 0;       // the static-data key
};

// How interesting an entity is for NPCs to look at: the entity base turns the importance, distance and type into
// spatial flags; the rest is for the AI's look logic. Read from the spawn section "interest" (interest_info.cpp).
struct interest_info {
  uint16_t importance = 0;  // drawn at load time from [min_importance, max_importance)
  uint16_t distance = 0;    // q: q * 19.999 / 65535 + 0.001 metres
  uint8_t interest_type = 255;
  uint16_t min_importance = 0;
  uint16_t max_importance = 0;
  uint16_t duration = 0;
  uint8_t speed = 0;        // q * 0.999 / 255 + 0.001
  uint8_t max_angle_x = 0;  // radians q * pi / 255
  uint8_t max_angle_y = 0;
  uint8_t angle_coef = 0;   // q / 255

  // The largest lower bound a load keeps, so that the range [min, max) is never empty.
  static constexpr uint16_t max_min_importance = 65534;

  // The decoded distance limit.
  float distance_limit() const { return float(distance) * 19.999f / 65535.f + 0.001f; }
  // The record a loader prepares: everything 0 but the type and the three angle bytes, which are 255.
  static interest_info defaults();
  // Reads the section "interest"; the importance is then drawn with the game generator. A missing section sets the
  // archive's error flag.
  void load_dynamic(u_archive& archive, uint16_t version);
  // The same keys, opening no section.
  void save_dynamic(u_archive& archive) const;
};

class uobject : public gtl::intrusive_base,
                public spatial_entity,
                public renderable,
                public scheduler_taskbase,
                public effects_destroy_handler {
 public:
  // The class parameters of `uobject`; every class's record extends it with its own values behind these.
  struct static_params : static_params_base {
    str_shared caption;
    bool editable = false;
    bool visible_for_ai = false;
    bool block_ai_los = false;
    bool accept_fast_explosion = false;
    bool collideable = false;
    float usage_distance = 0.f;

    // Reads the section "__edit"; false (with a log line) when the section is absent or ends early.
    bool load(u_archive& archive);
    // Writes the same values in the same order, without opening a section.
    void save(u_archive& archive) const;
  };

  // Spatial flag bits that the entity base sets.
  static constexpr uint32_t sf_collidable = 0x80;
  static constexpr uint32_t sf_visible_for_ai = 0x100;
  static constexpr uint32_t sf_interest_look = 0x200;
  static constexpr uint32_t sf_interest = 0x800;
  static constexpr uint32_t sf_block_ai_los = 0x1000;
  static constexpr uint32_t sf_fast_explosion = 0x2000;
  static constexpr uint32_t sf_no_impostor = 0x10;  // from spawn data
  static constexpr uint32_t sf_impostor = 0x10000;

  explicit uobject(int unused = 0);
  uobject(const uobject&) = delete;
  uobject& operator=(const uobject&) = delete;
  ~uobject() override;

  // Called by the last intrusive reference. Deleting a bare `uobject` (not a class derived from it) is a broken
  // invariant and stops the program: entities are concrete classes made through `uobject_t`.
  static void intrusive_destroy(uobject* object);

  // Called once by the factory after allocation; answers the object itself.
  virtual uobject* _construct() { return this; }

  // ---- the property word ----

  // Bits of `props`. The low 16 bits hold the registry id (0xFFFF none), bits 16-31 the spawn id the entity had in
  // the level file (inherited by its copies), the rest the flags below.
  static constexpr uint64_t props_id_mask = 0xFFFFu;
  static constexpr unsigned props_spawn_id_shift = 16;
  static constexpr uint64_t props_collidable = uint64_t{1} << 32;      // "collidable"
  static constexpr uint64_t props_shown = uint64_t{1} << 33;           // the entity is shown
  static constexpr uint64_t props_net_sync = uint64_t{1} << 34;        // "net_synchronization"
  static constexpr uint64_t props_net_relevant = uint64_t{1} << 35;    // in the network relevance set
  static constexpr uint64_t props_sector_freeze = uint64_t{1} << 36;   // `freeze_sector`
  static constexpr uint64_t props_inactive = uint64_t{1} << 37;        // "inactive"
  static constexpr uint64_t props_never_sleeps = uint64_t{1} << 38;    // "neversleep"
  static constexpr uint64_t props_force_realtime = uint64_t{1} << 39;  // "force_realtime"
  static constexpr uint64_t props_destroying = uint64_t{1} << 41;      // destruction has begun (set by the registry)
  static constexpr uint64_t props_disable_qsave = uint64_t{1} << 42;   // "disable_qsave"
  static constexpr uint64_t props_copy = uint64_t{1} << 46;            // made as a copy of a spawned entity
  static constexpr uint64_t props_no_impostor = uint64_t{1} << 47;     // "oflags" bit 5: no impostor
  static constexpr uint64_t props_fp64_xform = uint64_t{1} << 48;      // "need_fp64_xform"
  static constexpr unsigned props_sleep_shift = 49;                    // 6 bits: still time in 5 ms units, 50 asleep
  static constexpr uint64_t props_sleep_mask = uint64_t{0x3F} << props_sleep_shift;
  static constexpr unsigned props_qsave_chunk_shift = 55;              // 4 bits: "qsave_chunk", 15 none
  static constexpr uint64_t props_qsave_chunk_mask = uint64_t{0xF} << props_qsave_chunk_shift;
  static constexpr uint64_t props_no_serial_update = uint64_t{1} << 59;  // needs no main-thread update
  static constexpr uint64_t props_ignore_in_pickup = uint64_t{1} << 60;  // "ignore_in_pickup"

  // The property word. Read and written whole with relaxed atomics, so that the registry may write the id while
  // lookups on other threads read the copy bit and the spawn id; flags are changed with atomic or/and.
  std::atomic<uint64_t> props{0xFFFF0000u};

 private:
  // The name and its word follow `props`, on the cache line of the reference count, so that a lookup by name raises
  // the count, compares the name and reads the copy bit on one line of the entity.
  // Guards `m_name` against a rename racing a reader: 0 free, -1 held.
  mutable std::atomic<int32_t> m_name_lock{0};
  str_shared m_name;

 public:
  uint16_t id() const { return static_cast<uint16_t>(props.load(std::memory_order_relaxed)); }
  uint16_t spawn_id() const {
    return static_cast<uint16_t>(props.load(std::memory_order_relaxed) >> props_spawn_id_shift);
  }
  uint16_t link_id() const { return id(); }
  // Writes the registry id into bits 0-15, leaving the other bits as they are.
  void set_id(uint16_t id);
  void set_spawn_id(uint16_t id);
  bool props_test(uint64_t bits) const { return (props.load(std::memory_order_relaxed) & bits) != 0; }
  void props_set(uint64_t bits, bool on) {
    if (on)
      props.fetch_or(bits, std::memory_order_relaxed);
    else
      props.fetch_and(~bits, std::memory_order_relaxed);
  }

  // ---- identity and persistence (saved callbacks and links) ----

  // The entity's name (interned). Any thread may read it; it changes on the thread that renames the entity.
  str_shared name() const;
  // Stores the name; with `update_cache` non-zero the registry's name cache learns it as well.
  void name(const str_shared& name, int update_cache);
  // Whether the entity's name is this one (interned names compare by handle), without copying it.
  bool name_is(const str_shared& name) const;
  // True for weapon items: their copies are found by name even while the entity they copy lives.
  virtual bool is_weapon_item() const { return false; }
  // The entity itself (the cast query of this class).
  uobject* dcast_uobject() override { return this; }
  const uobject* dcast_uobject() const { return this; }
  // Links the entity to the entities it refers to; the registry calls it once every entity of a level exists.
  virtual void create_backlinks() {}

  // True for an entity spawned at run time rather than placed in the level.
  virtual bool is_dynamic() const { return false; }
  // Keeps the entity's ammunition statistics before its level goes (the player's; others keep nothing).
  virtual void ammo_stats_save() {}
  // True when the entity takes part in saves.
  virtual bool need_save() const { return true; }
  // Whether the given script of the entity must be saved with it (uobject_vs.cpp).
  virtual bool need_vs_qsave(const vs::core* script) const;
  // The entity that owns a script this object carries; null when none.
  virtual gtl::weak_ptr<uobject> vs_parent() const { return nullptr; }

  // ---- scheduler and renderer ----

  // Frames in which the renderer's scene analysis last met the entity: the newest, and the one before it.
  uint32_t analyzed_frame = 0;
  uint32_t analyzed_frame_prev = 0;

  // The entity this one is attached to; an entity without a live parent is a root.
  gtl::weak_ptr<uobject> parent_ref;
  const gtl::weak_ptr<uobject>& parent() const { return parent_ref; }
  // The entity lock: guards the entity's own data against the threads that update, render-commit or change it. Holds
  // the owner's kernel thread id (gettid()), 0 when free; re-entrant for its owner.
  threading::owner_lock owner_thread;

  // True only for flying creatures while they fly.
  virtual bool airborne() const { return false; }
  // Recomputes the cached local box (also called by the render committer after every render commit).
  virtual void update_bounding_box();
  // The renderable part, or null for entities that are never drawn.
  virtual renderable* dcast_renderable() { return nullptr; }

  // ---- scheduling and update ----

  // Update-type bits (the answer of `update_type`).
  static constexpr uint32_t ut_transform = 0x1;        // the transform or the animation changes
  static constexpr uint32_t ut_color_blend = 0x10;     // a colour blend runs
  static constexpr uint32_t ut_work = 0x1FFF;          // any reason to update
  static constexpr uint32_t ut_may_sleep = 0x2000;     // the entity may sleep
  static constexpr uint32_t ut_scheduled = 0x4000;     // updates needed, no root mover
  static constexpr uint32_t ut_scheduled_mover = 0x8000;  // updates needed, with a root mover
  static constexpr uint32_t ut_serial = 0x10000;       // a serial (main-thread) update is needed

  // Registers a root with the spatial database and the scheduler (nothing for a child or a registered entity).
  void add_to_scheduler();
  void remove_from_scheduler();
  // Still for 250 ms, may sleep, and so is every live ancestor.
  bool sleeping() const;
  // Queues one update of the entity's root; 0 when the entity or its root is inactive.
  int update_once();
  virtual uint32_t update_type() const;
  uint32_t update_type_rs() const;
  void base_update_type(uint32_t& bits) const;
  void apply_update_type();
  virtual void recalc_async_update_state();
  virtual int need_ser_update() const { return 0; }
  // How much a network game wants the entity updated at full rate (above 1.0: asks for real-time priority).
  virtual float net_priority() const { return 0.f; }
  // The detail level the next update takes: 0 in photo mode or when 255 was asked for, 254 when the renderer drew the
  // entity in neither of its last two frames or the camera distance gives no finite level, else the level from the
  // distance, the radius and the field of view.
  uint8_t calc_update_lod() const;
  // Why a root asks the scheduler for a real-time update this frame (the first case that holds), or null.
  const char* rtp_reason() const;

  // The scheduler's entry for a root entity (any worker).
  void scheduler_update(time_span step);
  // The entity's own update and the hand-over of its children; non-zero when child updates were queued as tasks.
  virtual int scheduler_update_internal(time_span step);
  void scheduler_update_mt();
  void scheduler_spawn_update_tasks(time_span step);
  void scheduler_spawn_update_tail();
  void scheduler_update_tail_mt();
  void scheduler_update_tail();
  void scheduler_end_update_tail() {}

  virtual void update_xform(time_span step, _matrix<float>& out);
  void update_track_player_xform(time_span step, _matrix<float>& out);
  void update_rootmover_xform(time_span step, _matrix<float>& out);
  virtual void update_xform_fp64(time_span step, _matrix<double>& out);
  // The double-precision transform of entities that keep one; null in the base.
  virtual _matrix<double>* xform_fp64_holder() { return nullptr; }
  virtual void update_state(time_span step);
  void update_uobjectstate_mt();
  virtual void update_dependencies(time_span step, int flag);
  void update_model(riduraz::model* model, const _matrix<float>* matrix, time_span step);
  void update_postprocess();
  void update_xform_rs(time_span step);
  void update_xform_children(time_span step);
  void update_state_rs(time_span step);
  void update_dependencies_rs(time_span step, int flag);
  void update_end_rs();
  void update_xform_att();
  virtual void update_end();
  // The colour blend's frame step; nothing while no blend runs.
  void aux_onframe();
  // Set by the parent that queued this entity's update as a child task and raised the registry's serial counter for
  // it; cleared by that task when it lowers the counter. Written before the task is queued and read by the task, so
  // the pool's mutex orders the two.
  uint8_t ser_counted = 0;

  // ---- spatial registration and bounds ----

  static constexpr uint32_t sf_rendered = 0x1;  // the entity produced a render state in its last commit

  void spatial_register() override;
  void spatial_unregister(uint8_t flag) override;
  void spatial_move(int moved) override;
  virtual void wish_spatial_register(const gtl::weak_ptr<uobject>& old_parent);
  virtual _vec3<float> center() const;
  virtual float radius() const;
  virtual bool model_bounding_box(_aabb3& box) const;
  virtual bool extended_bounding_box(_aabb3& box) const;
  virtual bool spatial_bounding_box(_aabb3& box) const;
  virtual bool spatial_aabb(_aabb3& acc, _aabb3* own, int* has_own) const;
  virtual bool spatial_aabb_cached(_aabb3& box);
  virtual bool calc_bounding_box(_aabb3& box) const;
  virtual void empty_bounding_box(_aabb3& box) const;
  // Whether the children's boxes decide the centre of the entity's sphere.
  virtual bool children_affect_center() const;
  // Whether this entity's box counts towards its parent's sphere.
  virtual bool affects_parent_aabb() const;
  void collidable(bool on);
  uskeleton::skeleton* skeleton() const;
  void spatial_update_sphere();
  bool spatial_moved(float pos_threshold, float radius_threshold) const;
  void spatial_update(float pos_threshold, float radius_threshold);
  uint16_t calc_spatial_sector();
  void calc_spatial_sector_mt();
  void spatial_invalidate_saved();
  void spatial_update_saved();
  // Whether the entity follows its live parent spatially: on an attach point, or on the root with an attachment mode
  // or the attachment flag.
  bool follows_parent() const;

  // Still time below one 5 ms unit of the sleep counter, carried from frame to frame so that short frames add up
  // (microseconds, below 5000). Written with the counter, by the spatial step under the root's entity lock.
  uint16_t sleep_rest_us = 0;

  // ---- render-state commit ----

  // Commits the render states of the entity's hierarchy into one of the scheduler's lists (entity lock held).
  virtual void process_renderable() const;
  bool should_update_renderable_rs() const;
  virtual int update_renderable_rs(uscheduler_spu::rcommit_list& list, unsigned& out_index, unsigned& group_index,
                                   const gtl::weak_ptr<uobject>& link, int start_group, int skeleton_flag) const;
  virtual int update_renderable_attaches(uscheduler_spu::rcommit_list& list, unsigned& out_index,
                                         unsigned& group_index, const gtl::weak_ptr<uobject>& link,
                                         int skeleton_flag) const;
  virtual void update_renderable(uscheduler_spu::rcommit& record) const;
  // Whether the entity commits even while not visible.
  virtual int force_update_renderable() const { return 0; }
  // The entity's own record alone (a new record and its state); answers the record's number of matrices.
  int update_renderable_self(uscheduler_spu::rcommit_list& list, unsigned& out_index, unsigned& group_index,
                             const gtl::weak_ptr<uobject>& link, int start_group) const;
  // The root-hung inventory items that are drawn, each starting its own group.
  int update_renderable_children(uscheduler_spu::rcommit_list& list, unsigned& out_index,
                                 unsigned& group_index) const;
  int update_renderable_att(uscheduler_spu::rcommit_list& list, unsigned& out_index, unsigned& group_index,
                            const gtl::weak_ptr<uobject>& link, int start_group) const {
    return update_renderable_rs(list, out_index, group_index, link, start_group, 0);
  }
  // Appends a record owned by `entity` and moves the indices; with `start_group`, the previous group's first record
  // links to `entity`. Null when the list cannot grow (the record is dropped).
  static uscheduler_spu::rcommit* new_renderstate(uscheduler_spu::rcommit_list& list,
                                                  const gtl::weak_ptr<uobject>& entity, unsigned& out_index,
                                                  unsigned& group_index, const gtl::weak_ptr<uobject>& link,
                                                  int start_group);

 private:
  // The records of the drawn root-hung inventory items, with `self` (this entity) as their link.
  int inventory_records(uscheduler_spu::rcommit_list& list, unsigned& out_index, unsigned& group_index,
                        const gtl::weak_ptr<uobject>& self) const;

 public:

  // ---- hierarchy and attachments ----

  // The flag byte of a change of parent, handed to `parent` and to every hook.
  using parent_context = uint8_t;
  static constexpr parent_context pc_option1 = 0x01;      // the first integer option of `attach`
  static constexpr parent_context pc_destroying = 0x02;   // part of destroying, or detaching for destruction
  static constexpr parent_context pc_option3 = 0x04;      // the third option; also a re-parent request's flag
  static constexpr parent_context pc_attach = 0x08;       // the attach hooks run instead of the child hooks
  static constexpr parent_context pc_option2 = 0x10;      // the second integer option
  static constexpr parent_context pc_reset_index = 0x20;  // the attach index becomes 0xFFFF after the change
  static constexpr unsigned pc_mode_shift = 6;            // bits 6-7: the attachment mode to store
  static constexpr uint16_t attach_index_none = 0xFFFF;

  virtual void add_child(uobject* child, const parent_context& ctx);
  virtual void remove_child(uobject* child, const parent_context& ctx);
  virtual void on_before_child(const gtl::weak_ptr<uobject>& other, const parent_context& ctx);
  virtual void on_before_independent(const gtl::weak_ptr<uobject>& other, const parent_context& ctx);
  virtual void on_after_child(const gtl::weak_ptr<uobject>& other, const parent_context& ctx);
  virtual void on_after_independent(const gtl::weak_ptr<uobject>& other, const parent_context& ctx);
  virtual void on_before_attach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx);
  virtual void on_after_attach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx);
  virtual void on_before_detach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx);
  virtual void on_after_detach(const gtl::weak_ptr<uobject>& other, const parent_context& ctx);
  virtual bool visible_on_after_independent() const;
  virtual int need_spatial_invalidate_on_attach() const { return 1; }
  // Called after the attachment transform was computed; nothing in the base.
  virtual void attached_xform(_matrix<float>& xform, time_span step);
  virtual uint32_t scale_type() const { return 15; }
  virtual void force_transform(const _matrix<float>& xform, int keep);
  // Changes the parent; answers the previous one.
  gtl::weak_ptr<uobject> parent(const gtl::weak_ptr<uobject>& new_parent, const parent_context& ctx);
  // The attachment transform; 0 when the entity does not follow a parent (the output is then untouched).
  int update_att_xform(time_span step, _matrix<float>& out);
  int update_att_xform(time_span step, _matrix<double>& out);
  // Hangs this entity on `parent` at a bone, locator or attach point (0xFFFF none), leaving any parent it had first.
  // The three options reach the hooks as context bits 0x01, 0x10 and 0x04; `mode` is the attachment mode, `root`
  // the attachment flag. Refused (0) when `parent` is this entity or one of its descendants.
  int attach(uobject* parent, uint16_t index, const matrix_43T& offset, int option1, int option2, int option3,
             uint8_t mode, bool root);
  // Hangs `child` on this entity at the attach point called `name` (empty: no attach point). Nothing (0) for a dead
  // child, or for a name when this entity has no skeleton; an unknown name hangs it on the skeleton's root bone.
  int attach(const gtl::weak_ptr<uobject>& child, const str_shared& name, const matrix_43T& offset, int option1,
             int option2, int option3, uint8_t mode, bool root);
  // Makes `child` independent when it is one of this entity's children, with context 0x02 when `destroying`.
  void detach(const gtl::weak_ptr<uobject>& child, int destroying);
  // For an entry of `children`: a live child leaves the list and is destroyed through the registry; a dead entry is
  // erased, the other entries keeping their order.
  void destroy_child(gtl::weak_ptr<uobject>* entry);
  // Sets the attachment offset (entity lock).
  void att_offset(const matrix_43T& offset);
  // The name of the bone, locator or attach point the entity hangs on; empty without an attach index, a live parent
  // or a parent skeleton.
  str_shared att_bone_id() const;
  virtual void scale_limits(float& min, float& max) const;
  // For the entity and every descendant: the render state's previous transforms become the current ones, so the
  // renderer sees no motion for a jump.
  void invalidate_rs_prev_xform_hierarchy();

  // ---- hits, death, use and network state ----
  //
  // Physics and the ballistics reach an entity only through the `ph_` entry points, which queue the event with the
  // registry (pool workers may call them); the registry's physics phase then calls `hit`, and `die` for a death a
  // class queued, on the secondary thread. Whether a hit travels to the other players is `network_hit`'s decision;
  // the use requests and network samples below belong to the network layer.

  // One network state sample of an entity: its position (four lanes). The network interpolator holds the samples.
  struct network_params {
    _vec4<float> position{0.f, 0.f, 0.f, 0.f};
    // Both store a + t * (b - a) in every lane and answer 1; extrapolation is the same line with t outside 0 to 1.
    // The three unsigned arguments are not used.
    int interpolate(const network_params& a, const network_params& b, float t, unsigned, unsigned, unsigned);
    int extrapolate(const network_params& a, const network_params& b, float t, unsigned, unsigned, unsigned);
  };

  // Queues the hit for this entity with the registry; dropped without a registry.
  void ph_hit(const hit_info& hit);
  // Queues a physics shell's contact with the bottom; dropped without a registry.
  virtual void ph_hit_phys_bottom(cphysics_shell* shell, uint16_t element);
  // Queues a trigger event of this entity's trigger form; dropped without a registry.
  void ph_on_trigger(const hit_trigger& trigger);
  // True when `power` reaches the game's minimum for the hit type (0 without a game object).
  bool hit_power_valid(float power, ehit_type type) const;
  // Starts an explosion force field in the physics world; the arguments pass unchanged.
  virtual void on_explosion(const _vec3<float>& centre, float a, float b, float c, unsigned d, int e);
  // Tears the collision form down (mode 3) and clears the collidable bits.
  virtual void destroy_physics();

  // Answers 1; the class's own hit handler.
  virtual int hit(hit_info& hit);
  // The base death: a plain entity (neither an NPC nor a breakable) ends its death at once (`die_end`). Answers 1.
  virtual int die(const hit_info& hit);
  // Queues the detach of an entity hanging on a live parent, then refreshes the use flags of its subtree.
  virtual void die_end();
  virtual int resurrect() { return 1; }
  virtual bool is_alive() const { return true; }
  // Whom a hit this entity caused is reported as coming from: the entity itself in the base.
  virtual gtl::weak_ptr<uobject> hit_initiator() const { return gtl::weak_ptr<uobject>(const_cast<uobject*>(this)); }
  // A worn item asks its wearer about the bone it hangs on; any other entity answers 0. `bone` is not used here.
  virtual int is_headshot(uint16_t bone) const;
  // Fills a hit from a script hit action (power, directions, initiator, type, flags); when the action names no bones
  // the hit is delivered to `hit` at once, otherwise the caller delivers it. Nothing for a null action.
  void apply_scripted_hit(hit_info& hit, const vs::iaction_hit* action);
  // Decides whether the hit is sent to the other players and sends it; 1 when it was sent. A hit that is not sent
  // although it was made here gets flag 0x20. A hit from a peer with a non-finite power or position is refused.
  virtual int network_hit(hit_info& hit, int from_network);

  // Class queries: null unless the entity is of the named class (the classes answer with their own type).
  virtual uobject* dcast_base_npc() { return nullptr; }
  virtual uobject* dcast_uobject_static_breakable() { return nullptr; }
  virtual uobject* dcast_cplayer() { return nullptr; }
  virtual const uobject* dcast_cplayer() const { return nullptr; }
  virtual class uobject_effect* dcast_uobject_effect() { return nullptr; }
  virtual class u_object_effect_mleaf* dcast_uobject_effect_mleaf() { return nullptr; }
  virtual class uobject_static* dcast_uobject_static() { return nullptr; }
  virtual class uobject_static_movable* dcast_uobject_static_movable() { return nullptr; }
  virtual class uobject_static_aux_effect* dcast_uobject_static_aux_effect() { return nullptr; }
  // The obstacle and step-material interface of restrictors and collision-trigger components.
  virtual class irestrictor* dcast_irestrictor() { return nullptr; }
  virtual class uobject_restrictor* dcast_uobject_restrictor() { return nullptr; }
  virtual class uobject_zone* dcast_uobject_zone() { return nullptr; }
  virtual class uobject_proxy* dcast_uobject_proxy() { return nullptr; }
  virtual class uobject_vs* dcast_uobject_vs() { return nullptr; }
  virtual class text_helper* dcast_text_helper() { return nullptr; }
  virtual class text_helper_counter* dcast_text_helper_counter() { return nullptr; }
  virtual class uobject_aipoint* dcast_uobject_aipoint() { return nullptr; }
  virtual class uobject_interest* dcast_uobject_interest() { return nullptr; }

  // Use: the class's own use flags, refreshed for the entity and then each child in order, depth first.
  virtual void update_use_flags() {}
  void update_use_flags_rs();
  // The text shown for using the entity: its name.
  virtual str_shared use_caption() const;
  virtual _vec3<float> use_offset(human* user) const;
  // Use events for the other players (`net_core::send_use` with modes 0, 1, 1, 1 and 3); each answers what the send
  // answers. The alternative use sends nothing and answers 0.
  virtual int net_use_begin(const gtl::weak_ptr<uobject>& user);
  virtual int net_use_alt(const gtl::weak_ptr<uobject>& user);
  virtual int net_use_end(const gtl::weak_ptr<uobject>& user);
  virtual int net_use_take(const gtl::weak_ptr<uobject>& user);
  virtual int net_use_use(const gtl::weak_ptr<uobject>& user);
  virtual int net_use_replace(const gtl::weak_ptr<uobject>& user);

  // The network state: the world position relative to `reference`. `load_network` answers 0 and leaves the sample
  // as it was when the stream ends early or the position is not finite; the unsigned argument is not used.
  virtual void save_network(const gtl::intrusive_ptr<vfs::istorage>& storage, const _vec3<float>& reference) const;
  virtual int load_network(const gtl::intrusive_ptr<vfs::ireader>& reader, const _vec3<float>& reference, unsigned,
                           network_params& sample);

  // ---- handlers of the registry's deferred actions ----

  // The physics phase (secondary thread): a trigger form of this entity was entered or left; a physics shell of this
  // entity reached the bottom; this entity, moving, ran into `other`; `moving` ran into this entity.
  virtual void on_trigger(const hit_trigger& trigger) { (void)trigger; }
  virtual void vs_phys_bottom_reached() {}
  virtual void on_movement_blocked(const gtl::weak_ptr<uobject>& other) { (void)other; }
  virtual void on_movement_hit(const gtl::weak_ptr<uobject>& moving) { (void)moving; }
  // The game's frame: samples the light level at the entity again (handed over by the registry's serial phase).
  virtual void force_update_luminosity() {}

  // ---- script ownership ----

  // The own core; with `create` non-zero one is made (bound to the entity and named after it) when there is none.
  virtual vs::core* vs_vs(int create);
  // The version key of the array holding the own core in spawn data.
  virtual const char* vss_ver() const { return "vss_ver_6"; }
  // A new core into `core` (which must be empty), bound to `owner` (may be null) and named after it.
  static void create_vs(vs::core*& core, uobject* owner);
  // The holder of shared scripts: a class that supports them answers the address of its holder pointer.
  virtual common_vss** vss() { return nullptr; }
  const common_vss* vss_holder() const;
  // Appends "_vs" (the own core or null, no-quick-save from props bit 42), then the common scripts and, with
  // `with_removed`, the removed ones.
  virtual void enum_vs(named_vs_list& list, int with_removed) const;
  // Appends the common scripts.
  void enum_vss(named_vs_list& list) const;
  // Common plus removed entries; removed entries (0 without a holder).
  int has_vs_refs() const;
  int has_removed_vs_refs() const;
  // Unloads and deletes the own core, clears the removed and the common scripts at once, deletes the holder.
  virtual void clear_vs_vs();
  // Unloads the core; without deferral deletes it and clears the reference, with deferral queues its destruction on
  // the game's temporary queue and leaves the reference as it is.
  static void unload_vs_vs(vs::core*& core, int deferred);
  // Deletes the core and clears the reference.
  static void clear_vs_vs(vs::core*& core);
  // Empties the list front first; with deferral each core's unload notification fires and its destruction is
  // queued, without it the core is unloaded and deleted at once.
  static void clear_vss(named_vs_list& list, int deferred);
  // Deletes the holder when both its vectors are empty.
  void try_delete_common_vss();
  // The editor's add and remove delegates of the common-script list; both answer true.
  bool on_add_common_vs(unsigned, unsigned);
  bool on_remove_common_vs(unsigned, unsigned index);
  // The own core in spawn data: the array of `vss_ver()` with one element when there is a core. The reader answers
  // false when the element could not be read (the core is then deleted).
  static bool load_vs_vs(vs::core*& core, archive_array_base<u_archive>* array, uobject* owner);
  static void save_vs_vs(const vs::core* core, archive_array_base<u_archive>* array);
  // A list of shared scripts in spawn data (the array `key` of "rec_%04d"); false when the archive failed (an entry
  // whose script file is unknown is kept without a core and is no failure).
  static bool load_vss(u_archive& archive, named_vs_list& list, uobject* owner, const char* key);
  static void save_vss(u_archive& archive, const named_vs_list& list, const char* key, const char* caption);
  // One script reference under `key`. The reader answers false when the archive failed; a reference whose file
  // cannot be built leaves `core` null and is no failure.
  static bool load_vs_ref(u_archive& archive, const char* key, vs::core*& core, str_shared& reference, uobject* owner,
                          int active, vs::block_id_pair_vec* exposed, uint8_t load_flags, int keep);
  static void save_vs_ref(u_archive& archive, const char* key, const char* caption, const vs::core* core,
                          const str_shared& reference, int mode1_allowed, int no_quick_save,
                          const vs::block_id_pair_vec* exposed, int exposed_given, int save_on_next_level);
  // Save-game state of the scripts: "vs" (u32, the number `enum_vs(list, 1)` lists; read and ignored), then the
  // running state of every listed core not marked no-quick-save. The reader answers false when the archive failed.
  void save_vs_active(u_archive& archive) const;
  bool load_vs_active(u_archive& archive, uint16_t version);
  // After a whole save game was loaded: relinks the same cores.
  void relink_vs_active();

  // ---- persistence ----

  // Two images besides the class parameters: the spawn image authored in the level editor (`load_dynamic` and
  // `save_dynamic`) and the run-time state of a save game (`load_active` and `save_active`). Both are positional
  // archives read in writer order; derived classes call the base first and read their own values behind it. A reader
  // stops at the first value that is damaged, missing, or (debug-named archives) of another name or type, logs the
  // entity and the key, and answers false; the caller then drops the entity. Loading runs on the loader thread.

  // The archives' own pointer (u_archive_ptr).
  using archive_ref = gtl::intrusive_ptr<u_archive, gtl::intrusive_base, gtl::intrusive_default_functionality,
                                         gtl::thread_unsafe_inc_dec>;
  // Reads the spawn image; false (logged) when it is damaged or ends early.
  virtual bool load_dynamic(const archive_ref& archive, uint16_t version);
  virtual void save_dynamic(const archive_ref& archive) const;
  // Called from inside `load_dynamic`: registers the entity in space and with the scheduler, asks for real-time
  // updates ("spawn") and two runs.
  virtual void on_load_dynamic();
  // Undoes the spawn image (children, parent, model, callbacks naming the entity, scheduler and space).
  virtual void unload_dynamic();
  // The save-game image; false (logged) when it is damaged or ends early.
  virtual bool load_active(const archive_ref& archive, uint16_t version);
  virtual void save_active(const archive_ref& archive) const;
  // After the whole save game is loaded: relinks the entity's scripts.
  virtual void on_after_load_active();
  // Makes the root mover in `mode` when there is none, queues an update and lets it read its state.
  bool rootmover_load_active(u_archive& archive, uint16_t version, uint8_t mode);
  void rootmover_save_active(u_archive& archive) const;
  // Mode 0 needs the animated control's state, mode 1 either control's, mode 2 nothing; other modes are invalid.
  static bool rootmover_mode_is_valid(uint8_t mode, int animated, int scripted);
  // Makes sure the skeleton has its facial controller: 0 without a model or skeleton, 1 when it exists (now).
  int try_create_fx();
  // Hands the path-finding agent and obstacle sets to the AI engine for destruction and clears them.
  void delete_agents();
  // Normalises the three axis rows; `label` names the caller and is not used.
  static void hard_reset_scale(_matrix<float>& m, const char* label);
  // Model hooks of the spawn image: the default model name, and the name the entity shows for a given one.
  virtual str_shared dlc_model_name() const { return str_shared(); }
  virtual void dlc_model_name(str_shared& name) const { (void)name; }
  // Whether the skeleton's graph control keeps its state in save games.
  virtual bool need_scripted() const { return true; }
  // Cuts the proxy back-links: every live proxy voids its link to the entity (reason 1), then `proxies` is emptied
  // and returns to its inline room.
  void update_proxy_backlinks();
  // The proxy back-links: a proxy that gains the entity stores itself (answers its place); one that loses it removes
  // every entry of itself, keeping the order of the others.
  size_t on_added_to_proxy(const gtl::weak_ptr<uobject_proxy>& proxy);
  void on_removed_from_proxy(const gtl::weak_ptr<uobject_proxy>& proxy);
  // "oflags" and "sflags" of the spawn image as the entity's fields give them (the writer's bytes).
  uint8_t spawn_oflags() const;
  uint8_t spawn_sflags() const;

  // ---- free sounds and particles ----
  // (play parameters and the sound game data: uobject_sound.h)

  // Whether subtitles for the deaf may show for the entity's sounds: never for the player, always without a
  // controlled entity, otherwise unless the entity is a friend of the controlled one.
  virtual bool deaf_subtitles_allowed() const;
  // Whether `other` counts as a friend of this entity; entities without allegiances have none.
  virtual bool is_friend(const uobject* other) const {
    (void)other;
    return false;
  }
  // Plays `sound` once at the entity's position and hands it game data of the hearing event `event_type` (no delay,
  // pulse 5000); the sound system keeps the sound until it ends. The text is not used.
  void play_free_sound(const str_shared& sound, unsigned int event_type, const char* text);
  // Plays a particle effect once at the entity (its transform, its centre with `at_centre`, or the attach point
  // `attach_point` with `at_attach_point`, composed offset x point x transform); `world_aligned` keeps only the
  // position; `unscaled` takes unit rows. The level keeps the effect; the entity keeps nothing. The last argument is
  // not used.
  void play_free_particles(const str_shared& effect, const str_shared& attach_point, const matrix_43T& offset,
                           int at_attach_point, int world_aligned, int at_centre, int unscaled, int unused);
  // The same from the parts: the entity's transform, skeleton (null: no attach points), centre and velocity.
  static void play_free_particles(const _matrix<float>& transform, uskeleton::skeleton* skeleton,
                                  const _vector& centre, const _vector& velocity, const str_shared& effect,
                                  const str_shared& attach_point, const matrix_43T& offset, int at_attach_point,
                                  int world_aligned, int at_centre, const char* unused, int unscaled,
                                  const gtl::weak_ptr<uobject>& owner);

  // ---- script action handlers ----

  // What script action blocks ask of the entity. A handler never keeps a block's callback: it hands it to what carries
  // the effect (the sound source, the playing motion record, the root mover, the track player or the colour blend).
  // Handlers run on the thread that runs the script; they do nothing when what they need is missing.

  // The colour blend request of `vs_aux_value`.
  using aux_blend_action = vs::iaction_set_color_blend<_vec3<float>, _vec3<int>, 3>;

  virtual void vs_cull_distance(const vs::iaction_cull_distance* block);
  // Plays the block's sound at the entity's centre; `begin` is called once it plays, `end` goes to the playing source
  // unless the block loops.
  virtual void vs_play_sound(const vs::iaction_play_sound* block, const serializable_callback& begin,
                             const serializable_callback& end);
  // Stops the block's source unless it finished, and drops the block's reference to it.
  virtual void vs_stop_sound(const vs::iaction_play_sound* block);
  // The block goes away: the entity drops every reference it keeps to it (none for a plain entity).
  virtual void vs_unlink_sound(const vs::iaction_play_sound* block) { (void)block; }
  // Plays the block's motion; `end` becomes the motion's end callback, `other` is not used.
  virtual void vs_play_motion(const vs::iaction_play_motion* block, const serializable_callback& end,
                              const serializable_callback& other);
  virtual void vs_play_motion_detach(const vs::iaction_play_motion* block);
  // Takes every use of the callback out of the skeleton.
  virtual void vs_unlink(const serializable_callback& callback);
  // The action is going away: whoever keeps records of it forgets them (zones, proxies); nothing in the base.
  virtual void vs_unlink(const vs::action* block) { (void)block; }
  // Plays `motion` on channel 1 of `part`, or retunes it when it already plays there (rate ramps by `rate_change`
  // per second, 0 at once). Answers the record, null when anything is missing.
  virtual uskeleton::blend* vs_mcontrol_play(const str_shared& motion, const str_shared& crossfade_from,
                                             const str_shared& part, const serializable_callback& callback,
                                             float rate_change, float speed, bool looped, bool reverse,
                                             uint16_t start_frame, uint16_t end_frame);
  // Brings the rate of channel 1 of `part` to 0 at once (0 ms) or over `time_ms`; answers the record or null.
  virtual uskeleton::blend* vs_mcontrol_pause(const str_shared& part, const serializable_callback& callback,
                                              uint32_t time_ms);
  // Free particles of the block (flag bit 0) at the entity, at the extended block's attach point when one is given.
  virtual void vs_play_particles(const vs::iaction_play_particles* block, const vs::iaction_play_particles_ex* ex,
                                 const serializable_callback& callback);
  virtual void vs_stop_particles(const vs::iaction_play_particles* block, const serializable_callback& callback) {
    (void)block, (void)callback;
  }
  // A particle modifier on the entity's effects; `target` owns the modifier when it is alive.
  virtual void vs_play_particle_modifier(const vs::iaction_play_particle_modifier* block,
                                         const gtl::weak_ptr<uobject>& target, const serializable_callback& callback) {
    (void)block, (void)target, (void)callback;
  }
  virtual void vs_stop_particle_modifier(const vs::iaction_play_particle_modifier* block,
                                         const gtl::weak_ptr<uobject>& target, const serializable_callback& callback) {
    (void)block, (void)target, (void)callback;
  }
  virtual void vs_particles_color(const _vec4<float>& color) { (void)color; }
  // The colour blend request of the particle colour, and whether the entity takes one (none in the base).
  using particles_blend_action = vs::iaction_set_color_blend<_vec4<float>, _vec4<int>, 4>;
  virtual void vs_particles_color_blend(const particles_blend_action* block, const serializable_callback& callback) {
    (void)block, (void)callback;
  }
  virtual int vs_particles_color_blend_allowed() const { return 0; }
  virtual void vs_turn_light(bool on) { (void)on; }
  // The skeleton's smoothing gets the bitwise complement of `value`.
  virtual void vs_skeleton_smooth(uint8_t value);
  // A timed move to `target`: both callbacks go to the root mover. A move that takes no time places the entity at once
  // and calls neither.
  virtual void vs_move(const _matrix<float>& target, const vs_move_params& params, const serializable_callback& on_end,
                       const serializable_callback& on_failed);
  virtual void vs_move_project(const _matrix<float>& from, const _matrix<float>& to);
  // Deletes the root mover (its failure callback fires when it was unfinished).
  virtual void vs_stop_move();
  // The root mover forgets its callbacks when its end callback is `on_end`.
  virtual void vs_unlink_move(const serializable_callback& on_end, const serializable_callback& on_failed);
  // Destroys the entity; with `kill` it first receives a killing hit. Stuck missile weapons are left in the world.
  virtual void vs_destroy(const vs::action_destroy* block, const serializable_callback& callback, int kill);
  // Replaces the model-track player with one for the named track of the game's track container.
  virtual void vs_play_track(const vs::iaction_model_track* block, const str_shared& name,
                             const serializable_callback& callback);
  virtual void vs_play_track_detach();
  // Spatial flag 0x10 (ghost) on or off, then the impostor flag again.
  virtual void vs_make_ghost(bool on);
  // Spatial flag 0x20 (casts no shadow) is the opposite of `on`.
  virtual void vs_set_shadowcast(bool on);
  virtual void vs_set_never_sleeps(bool on);
  virtual void vs_scheduler_reg(const vs::iaction_scheduler_register* block);
  // 0: switch scheduling on; 2: toggle it (an inactive entity is switched on, an active one off); else switch it off.
  virtual void vs_action_toggle(int mode);
  // Links the entity's own script again on the game's deferred-call list; nothing without a script.
  virtual void vs_relink();
  // `net_prop` with the block's name, except for property ids 999, 1000 and above 0xFFFE.
  virtual void vs_net_prop(const vs::action* block, unsigned id, unsigned bit, int value, const str_shared& name,
                           int change);
  // Starts a colour blend of the auxiliary value (x, y, z; w is kept), taking a blend from the pool when none runs.
  virtual void vs_aux_value(const aux_blend_action* block, const serializable_callback& callback);
  // The same on the running blend; nothing without one.
  void vs_aux_value_main(const aux_blend_action* block, const serializable_callback& callback);
  // The blend's colour at the current game time written into `out` (w kept); non-zero when it changed.
  int aux_calculate(half4& out);
  // Installs `aux_calculate` as the auxiliary-calculation delegate.
  virtual void setup_aux_calc_cb();
  void setup_aux_calc_del() { setup_aux_calc_cb(); }
  // Returns the blend to the pool and drops the delegate.
  virtual void aux_data_clear();
  // The serial step queued when every channel has arrived: releases the blend unless a new blend started meanwhile.
  void aux_clear_data_serial();
  // Switches scheduling on or off (nothing for an entity with a live parent); `props` bit 37 becomes !on.
  void register_scheduler(bool on);
  // The entity leaves the scheduler: the skeleton is told, the root mover goes, the render state stops carrying motion
  // history; then the children are told.
  virtual void on_deactivate();
  // True for missile weapons (thrown knives, arrows): they stay in the world when what they stick in is destroyed.
  virtual uobject* dcast_missile_weapon() { return nullptr; }
  // The particle entity (the cast query of `uobject_particles`); null for others.
  virtual uobject_particles* dcast_uobject_particles() { return nullptr; }
  // The model in an effect entity's particle slot; null for other entities and while none plays.
  virtual riduraz::model* particles_model() const { return nullptr; }
  // Adds a label; only effect entities carry labels.
  virtual void add_label(const str_shared& label) { (void)label; }

  // Distance past which the entity is not drawn.
  float cull_distance = 0.f;
  // Computes the auxiliary render value while a colour blend runs; empty otherwise.
  fastdelegate::FastDelegate<int(half4&)> aux_calc;

  // ---- motions and root movers ----

  // A motion request unpacked from its `play_motion_info`; its parameters (end callback, ideal-move target); the
  // ideal-move record saved with it. Defined in uobject_motion.h.
  struct play_motion_data;
  struct play_motion_params;
  struct play_motion_mi;

  // Starts a motion (or a collection's choice) by name on the skeleton's blend-list control, after the substitution
  // lists; answers the playing record, or null when anything is missing.
  virtual uskeleton::blend* play_motion(const play_motion_data& data, const play_motion_params& params);
  // Starts a motion by id on a bone part (0xFFFF: no part); creates the root mover when the motion moves the entity.
  // With `keep_mover` an existing mover survives a new whole-body motion that moves the entity. `unused` is ignored.
  uskeleton::blend* play_motion_ex(uskeleton::motion_id id, uint16_t part, float blend, uint16_t start_frame,
                                   vs::eforce_looped loop, const play_motion_params& params, int keep_mover,
                                   int frozen, const char* unused = nullptr);
  // Fades what plays on a part, and deletes the root mover the motion made.
  void fade_motion(const str_shared& motion, const str_shared& part);
  void fade_motion_ex(uskeleton::motion_id id, uint16_t part);
  // Whether a motion moves the entity: root motion, or a transform motion that this entity accepts.
  bool motion_moves_entity(const uskeleton::motion* motion) const;
  // Makes the root mover for a motion that moves the entity, unless one exists.
  void create_rootmover(const uskeleton::motion* motion, const play_motion_params& params);
  // Makes a root mover (the caller makes sure there is none); outside mode 2 clears the ideal parameters unless
  // `keep_ideal` is set.
  virtual void create_rootmover(uint8_t mode, int world, int keep_ideal);
  // Hands the motion's ideal-move target to the blend-list control.
  virtual void set_ideal_params(const play_motion_params& params);
  virtual void clear_ideal_params();
  uskeleton::variant_t<6u> make_move_ideal(const play_motion_mi& mi) const;
  // Whether transform motions may move this entity.
  virtual int can_play_xform_motions() const { return 0; }
  // The skeleton's voice name; empty without model or skeleton.
  str_shared voice() const;
  // Called by the blend-list control when a motion starts: queues one update.
  void on_animation_awake();
  // Called when the bones of the update are ready (worker thread); nothing in the base.
  virtual void on_bones_ready_mt() {}

  // Deletes the root mover (firing its failure callback when unfinished); with a motion, only when that motion moves
  // the entity.
  virtual void delete_rootmover(const uskeleton::motion* motion = nullptr);
  // The linear velocity in units per second: the root mover's; a plain root-hung child's parent's; else measured from
  // the saved sphere.
  virtual _vec3<float> lin_vel() const;
  // root movers
  // A timed move to `target` (smooth type 0-3) unless a mover exists; the callbacks fire at the end or when the move
  // goes away unfinished.
  void create_rootmover(const _matrix<float>& target, uint32_t time, uint8_t smooth,
                        const serializable_callback& on_end, const serializable_callback& on_failed);
  // A mover sliding the entity between the positions of two transforms to where the camera looks, unless one exists.
  void create_project_rootmover(const _matrix<float>& from, const _matrix<float>& to);
  // Restores a saved root mover into the entity; a saved state that cannot drive the entity deletes the mover (the
  // entity keeps its transform) and answers false.
  bool load_rootmover(u_archive& archive, uint16_t version);

  // ---- AI queries ----

  // The navigation shape type the entity plans paths with; -1 for none (the base).
  virtual int pathfind_shape_type() const { return -1; }
  // Whether the entity may reach the cover (only by its group links when `groups_only` is set); true in the base.
  virtual bool accessible(const ucover::cover& cover, int groups_only, int mode) const {
    (void)cover, (void)groups_only, (void)mode;
    return true;
  }
  // Whether the entity may walk on the navigation ground from one place to the other; true in the base.
  virtual bool accessible(const ground::pos& from, const ground::pos& to, int mode) const {
    (void)from, (void)to, (void)mode;
    return true;
  }
  // Whether the entity may head towards the place on the navigation ground; true in the base.
  virtual bool check_direction(const ground::pos& to, int mode) const {
    (void)to, (void)mode;
    return true;
  }

  // ---- inverse kinematics and surface transforms ----

  // IK query types: 1-3 also ask the children, 4 also tries partial names (then the children), 6 reads the bones'
  // second stored matrix.
  static constexpr uint8_t ik_second_matrix = 6;
  static constexpr uint8_t ik_partial_name = 4;
  // Finds the grip point `name` on the entity (or, by type, on its descendants) within reach of `target` (squared
  // distance at most `max_dist2`): 1 with `out` its world transform and `owner` the entity that has it.
  virtual int ik_object_xform(_matrix<float>& out, gtl::weak_ptr<uobject>& owner, const str_shared& name,
                              const _vector& target, float max_dist2, uint8_t type) const;
  // The first bone, locator or attach point whose name holds `part` and that lies within reach; `failed` is set when
  // a transform cannot be had.
  virtual int ik_object_xform_calc(_matrix<float>& out, const str_shared& part, const _vector& target, float max_dist2,
                                   uint8_t type, int& failed) const;
  // The same query asked of each child in order; the first that answers 1 wins.
  virtual int ik_children_attp_xform(_matrix<float>& out, gtl::weak_ptr<uobject>& owner, const str_shared& name,
                                     const _vector& target, float max_dist2, uint8_t type) const;
  // The world transform the IK queries start from (the entity's transform in the base).
  virtual void calc_xform(_matrix<float>& out) const;
  // 1 on a network client, else 0.
  virtual int ignore_ground_lock_ik() const;
  // How the bounding box's surface is shaped for aiming: the scale of the two short axes and of the long one.
  virtual int surface_xform_coef(float& side, float& along, int mode) const;
  // A point on the bounding box's surface towards `dir` (entity frame).
  virtual _vec3<float> surface_point(const _vec3<float>& dir, int mode) const;
  // The surface box: the three scaled half axes as a diagonal and its centre as position (entity frame).
  virtual void surface_xform(_matrix<float>& out, int mode) const;
  // The world transform of an attach index when within reach: 1 and `out`; 0 with `out` untouched when out of reach;
  // 0 with `failed` set when the transform cannot be had.
  int ik_attp_xform(_matrix<float>& out, uint16_t index, const _vector& target, float max_dist2, int& failed,
                    int second) const;
  // 1 when both entities' boxes overlap with the margin, axis-aligned and oriented, and the engine is running.
  int object_is_really_close(const gtl::weak_ptr<uobject>& other, float margin) const;

 private:
  // The world transform of an attach index: its model-space transform carried by `calc_xform`.
  int ik_world_attp(uint16_t index, int second, _matrix<float>& out) const;

 public:
  // ---- queries for AI and physics ----

  // The entity's interest record for the AI's looks, null when it has none.
  virtual const interest_info* interest_record() const { return nullptr; }
  // Something to look at: the interest mark, a record of non-zero importance and a distance above 0.1.
  virtual int is_interest() const;
  // With `other`: true unless it is this entity; without: the visible-to-AI flag.
  virtual int is_valid_for_ai(const uobject* other) const;
  // Where the entity sees from and looks to (the transform's position and direction rows in the base).
  virtual _vec3<float> eye_position() const;
  virtual _vec3<float> eye_direction() const;
  virtual void fire_params(_vec3<float>& position, _vec3<float>& direction) const;
  virtual void fire_params(_vec3<float>& position, _vec3<float>& direction, _vec3<float>& side) const;
  virtual void auto_aim(_vec3<float>& a, _vec3<float>& b, _vec3<float>& c) const { (void)a, (void)b, (void)c; }
  // Whether a and b differ on every axis by less than the standing box's largest side times `factor`.
  virtual int similar_pos(const _vec3<float>& a, const _vec3<float>& b, float factor) const;
  // The physics boxes of the entity standing and as it is (the local bounding box in the base).
  virtual void physics_box_stand(_aabb3& box) const { physics_box(box); }
  virtual void physics_box(_aabb3& box) const { box = bounding_box; }
  // How many rays an explosion casts at the entity: its radius's whole part, within 1..3.
  virtual int explosion_casts() const;
  // The bone explosions hit: the skeleton's default bone, 0xFFFF without model or skeleton.
  virtual uint16_t bone_explosion_hit() const;
  // Scales a collision's power by the hit bone's material (nothing but zeros for a dead entity).
  virtual void collision_hit_params(uint16_t bone, float& power, float& second) const;
  virtual int on_after_simulation(_vec3<float>& a, const _vec3<float>& b, const _vec3<float>& c) {
    (void)a, (void)b, (void)c;
    return 1;
  }
  // Navigation shapes: the shape type (-1 none), its inner type for the entity's scale (-1 none) and the AI's shape.
  virtual int move_shape_type() const { return -1; }
  class iShape* move_shape() const;
  unsigned move_inner_shape_type() const;
  class iShape* pathfind_shape() const;
  unsigned pathfind_inner_shape_type() const;
  // Makes the entity's obstacle sets and places its agent on the mesh.
  void create_agents(class iMesh* mesh, const ground::pos& position);
  virtual float min_avoid_distance() const { return 100.f; }
  // Whether the entity is within 100 of the camera.
  virtual int should_move_avoids(const uobject* other) const;
  virtual int offmesh_penalty() const { return 0; }
  virtual int offmesh_reuse_delay() const { return 0; }
  virtual int offmesh_inter_reuse_delay() const { return 0; }
  virtual void update_once_by_physics() { update_once(); }
  // Sets the sector-freeze bit and queues an update.
  virtual void freeze_sector(bool frozen);

  // ---- behaviour and physics ----

  // What the character controller may do on the entity: jump over it, test ceilings against it, slide along it;
  // whether the HUD collides with it. None in the base.
  virtual int jumpover_allowed() const { return 0; }
  virtual int ceiling_test_allowed() const { return 0; }
  virtual int force_sliding() const { return 0; }
  virtual int vs_hud_collidable() const { return 0; }
  virtual void vs_hud_collidable(int value) { (void)value; }
  // A script's physics-change request (tri-states: 0 off, 1 on, 2 unchanged); nothing in the base.
  virtual void apply_physic_params(const object_ph_params* params) { (void)params; }
  // The entity's label; empty in the base.
  virtual str_shared label() const { return str_shared(); }

  // ---- flags ----

  // The spatial bits that may change at run time.
  virtual uint32_t variable_flags() const { return 0x3D80; }
  // Sets the low spatial flags from the class parameters.
  virtual void update_flags_from_static_data();
  virtual void on_load_static_data() { update_flags_from_static_data(); }
  void block_ai_los(int on);
  // Recomputes the spatial flags from the class parameters and the children; asks a live parent to do the same.
  virtual void update_flags();
  // Sets the impostor flag when the entity may have one; answers whether it may.
  virtual int update_impostor_flag();
  // Turns an AI interest record into the spatial interest flags.
  virtual void interest(const interest_info& info);
  // The quick-save chunk, -1 for none.
  int save_chunk() const;
  // 1 when the entity has a model and its destruction has not begun.
  virtual int need_spatial() const;
  // The child in the given hands/slot mode; null in the base.
  virtual uobject* active_child(int mode, int index) const {
    (void)mode, (void)index;
    return nullptr;
  }
  // 1 when `child` is this entity's active child in mode 2, else 4.
  virtual int holder_attp(const uobject* child) const;
  // The inventory-item part; null unless the entity is an inventory item.
  virtual iinventory_item* dcast_inventory_item() { return nullptr; }
  virtual const iinventory_item* dcast_inventory_item() const { return nullptr; }

  // ---- model management ----

  // The spawn-image format `save_dynamic` writes; a rebuild reads its own image back with it.
  static constexpr uint16_t spawn_version = 53;
  // Whether a scale component differs from 1 by 0.01 or more.
  bool is_scaled() const;
  // After a model is in place: applies the scale when scaled, then links the model's skeleton to the entity.
  virtual void on_create_model();
  // Links a model's skeleton to `owner` (no skeleton: nothing).
  static void on_create_model(const gtl::intrusive_ptr<riduraz::model>& model, uobject* owner);
  // Before the model goes: drops the root mover and the model, and unlinks the skeleton it had.
  virtual void on_delete_model();
  static void on_delete_model(gtl::intrusive_ptr<riduraz::model>& model);
  // Hands the entity's transform to the model when scaled; nothing otherwise.
  void refresh_scale();
  // The script action that scales the entity (and, with `recursive`, its children whose scale_type() has bit 0).
  void vs_apply_scale(const _vector& scale, int orthonormalize, int recursive);
  // Replaces `model` by a new one of `name` that takes over its skeleton; false (nothing changed) when refused.
  static bool swap_model(gtl::intrusive_ptr<riduraz::model>& model, const str_shared& name, bool reset,
                         unsigned flags);
  // Swaps the entity's own model; a refused swap keeps the old model and queues a rebuild around `name`.
  virtual bool swap_model(const str_shared& name, bool reset, unsigned flags);
  // Rebuilds the entity around its pending model name ("uobject:vs_replace_model"); scripts and non-dynamic
  // children are kept.
  void vs_replace_model();
  // Drops the model and creates `name` in its place.
  void replace_model(const str_shared& name);
  // Patches the model with `from` and `to` when both are absent or share its skeleton; otherwise logs and keeps it.
  void patch_model(const gtl::intrusive_ptr<riduraz::model>& from, const gtl::intrusive_ptr<riduraz::model>& to);
  // Swaps to the current model name with another texture preset, or another modifier.
  void apply_tpreset(const str_shared& preset);
  virtual void apply_tpreset_modifier(const str_shared& modifier);

  // ---- physics shells ----

  // The entity's physics shell, or null (the base has none).
  virtual cphysics_shell* slow_physics_shell() const { return nullptr; }

  // ---- the entity's data ----

  uint32_t lock_aside = 0;
  _matrix<float> transform;                       // world transform, rows right, up, direction, position
  gtl::intrusive_ptr<riduraz::model> model;       // the visual model
  gtl::intrusive_ptr<icform> cform;               // the collision form
  _aabb3 bounding_box{};                          // the local bounding box
  u_vector16<gtl::weak_ptr<uobject>> children;    // child entities
  uint16_t attach_index = 0xFFFF;                 // bone or attach point the entity hangs on
  uint8_t attach_mode = 0;                        // 0 none, 1-3 the attachment modes
  uint8_t attach_flag = 0;                        // attached to the parent's root with an offset
  int32_t child_cursor = -1;                      // the last child handed to a child-update task
  std::atomic<int32_t> pending_children{0};       // queued child updates of the subtree not yet finished
  u_hvector<gtl::weak_ptr<uobject_proxy>, 1> proxies;  // proxies holding the entity; guarded by `proxy_lock`
  std::atomic<int32_t> proxy_lock{0};             // guards `proxies`: 0 free, -1 taken
  matrix_43T attach_offset = m43f_identity;       // offset from the attach point
  _vec3<float> saved_center{0.f, 0.f, 0.f};       // the saved spatial sphere
  float saved_radius = 0.f;
  uint32_t saved_time = 0;                        // game time (ms) when the sphere was saved
  _vec3<float> scale{1.f, 1.f, 1.f};
  time_span time;                                 // the frame step of the update in progress
  str_shared pending_model_name;                  // wins over the model name in spawn data
  const static_params* sparams = nullptr;         // the class parameters, owned by the class's manager
  void* net_interpolator = nullptr;
  void* agent = nullptr;
  void* obstacle_sets[2] = {nullptr, nullptr};
  u_object_root_mover* root_mover = nullptr;
  model_track_player* track_player = nullptr;     // owned
  vs::core* script_core = nullptr;
  ::color_blend<3>* color_blend = nullptr;       // from the colour-blend pool; see `vs_aux_value`
  uint32_t spare = 0;
  int32_t scheduler_stamp = -1;                   // engine frame of the last update

  // ---- network properties (players) ----

  // The player's replicated network property values, indexed by property id; empty for other entities.
  u_vector<int32_t> net_props;
  // Sets a network property of the entity's player through the network core: with `change` nonzero a change
  // notification, with `bit` 0xFFFFFFFF the whole value, otherwise that one bit by value != 0. `caller` names the site.
  virtual void net_prop(const char* caller, unsigned id, unsigned bit, int value, const str_shared& name, int change);
};

// Model names are base, optionally "@" preset, optionally "," modifier. Splitting without "@" sets only `base`;
// items longer than `model_name_item_max` are cut.
constexpr size_t model_name_item_max = 260;
void sz_split_model_name(const str_shared& name, str_shared& base, str_shared* preset, str_shared* modifier);
str_shared sz_build_model_name(const str_shared& base, const char* preset, const char* modifier);
