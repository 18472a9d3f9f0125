// The renderer, as the engine reaches it: `riduraz::server`, held in `g_render`.
//
// `riduraz_libinit` makes the renderer at start-up (main thread); `create` starts its back end and `destroy` stops it
// at shutdown. Each frame the primary thread calls `update` and `update_viewentity(false)` in the serial part, then
// `render(0)` (only while the application is active or a network game runs) and `update_viewentity(true)`. The video
// queries may be asked from the primary and secondary threads.
#pragma once

#include <cstdint>

#include "rIduraz/interface/font.h"
#include "rIduraz/interface/shader.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/math/frustum.h"
#include "uCore/strings/str_shared.h"

namespace vfs {
class ireader;
}
namespace uskeleton {
class skeleton;
}
namespace upapi {
class modif_def;
}
class uobject;
namespace flares {
class manager;
}
class effects_destroy_handler;

namespace riduraz {

class model_skeleton;
class particles;
class model;

// What a particle system is started with.
struct particles_play_params {
  gtl::weak_ptr<uobject> owner;               // the entity that owns the effect, when it is one
  gtl::weak_ptr<uobject> handler;             // a second owner reference (kept empty by the entity kinds)
  effects_destroy_handler* destroy_handler = nullptr;  // told when the effect goes, for owners that are no entity
  gtl::intrusive_ptr<model> mesh;            // the mesh the particles are emitted from; may be null
  _vec4<float> color{1.f, 1.f, 1.f, 1.f};     // RGBA
  _vec3<float> velocity{0.f, 0.f, 0.f};       // initial emitter velocity
  uint32_t local_space = 0;
  uint32_t time_source = 1;                   // 1: the particle library's game time
  uint32_t flag_a = 0;
  uint32_t flag_b = 0;
};

// The particle control of a particle model: drives one effect. The defaults answer as a finished effect that takes
// no modifiers.
class particles {
 public:
  virtual ~particles() = default;
  // Moves the system: transform (3x4 rows), emitter velocity, scale of the owner.
  virtual void move(const matrix_43T& matrix, const _vec3<float>& velocity, const _vec3<float>& scale) {
    (void)matrix, (void)velocity, (void)scale;
  }
  virtual void update() {}
  virtual void play(const matrix_43T& matrix, const particles_play_params& params) { (void)matrix, (void)params; }
  virtual void resume() {}
  // Mode 0 or 1; their meaning belongs to the particle system.
  virtual void stop(int immediate) { (void)immediate; }
  // False once the effect has finished.
  virtual bool playing() const { return false; }
  virtual bool stopping() const { return false; }
  virtual bool forced_bb() const { return false; }
  // The effect definition's time limit in milliseconds.
  virtual uint32_t time_limit() const { return 0xFFFFFFFFu; }
  // Whether modifier entities may modify this effect.
  virtual bool allow_global_modifier() const { return false; }
  virtual void append_modifier(const upapi::modif_def* def, const gtl::weak_ptr<uobject>& owner,
                               const str_shared& name, const matrix_43T& matrix) {
    (void)def, (void)owner, (void)name, (void)matrix;
  }
  virtual void remove_modifier(const upapi::modif_def* def, const gtl::weak_ptr<uobject>& owner) {
    (void)def, (void)owner;
  }
  virtual void parent_color(const _vec4<float>& color) { (void)color; }
  virtual bool inited() const { return false; }
};

// A render model, shared by everything that shows it; made by `server::model_create`.
class model : public gtl::intrusive_base {
 public:
  virtual ~model() = default;
  virtual str_shared name() const = 0;
  // The skeletal view of the model; null for models without a skeleton.
  virtual const model_skeleton* dcast_model_skeleton() const { return nullptr; }
  // The model's skeleton: a skeletal model answers its skeleton, every other model null.
  virtual uskeleton::skeleton* control() const { return nullptr; }
  uskeleton::skeleton* skeleton() const { return control(); }
  // The particle control of a particle model; null for other models.
  virtual particles* p_control() const { return nullptr; }
  // The bounding sphere in the model's frame.
  virtual _sphere bounding_sphere() const { return {0.f, 0.f, 0.f, 0.f}; }
  // The two stored corners of the bounding box in the model's frame (not ordered per component).
  virtual void bounding_box(_vec3<float>& a, _vec3<float>& b) const {
    a = v3f_zero;
    b = v3f_zero;
  }
  // The per-frame update, with none, the identity or the owner's transform (worker thread, owner locked).
  virtual void update_visy(const _matrix<float>* matrix) { (void)matrix; }
  // Takes over the skeleton state of `from`, the instance this model replaces; false when it cannot.
  virtual bool swap_control(model& from) {
    (void)from;
    return false;
  }
  // Whether the model still needs its skeleton made after creation, and making it.
  virtual bool is_control_invalid() const { return false; }
  virtual void create_control() {}
};

class model_skeleton : public model {
 public:
  const model_skeleton* dcast_model_skeleton() const override { return this; }
  // The skeleton control, whose model value names the skeleton; may be null.
  uskeleton::skeleton* control() const override = 0;
};

using model_ptr = gtl::intrusive_ptr<model>;

class server {
 public:
  virtual ~server() = default;

  virtual void create() = 0;   // starts the render back end
  virtual void destroy() = 0;  // stops it
  virtual void render(int presentation_mode) = 0;
  virtual void update() = 0;
  virtual void update_viewentity(bool after_commit) = 0;
  virtual bool is_video_playing() = 0;
  virtual bool is_video_async() = 0;  // a video plays on its own thread and owns the frame timing
  virtual void stop_video(bool skip) = 0;
  // Whether the playing video may be skipped by the player, and skipping it as the player would.
  virtual bool can_skip_video();
  virtual void skip_video();
  virtual void reload_fonts(const str_shared& font) = 0;
  // Takes the rendering context again after the application was reactivated.
  virtual void capture_context() = 0;
  // The model of that name, loaded when needed (from `reader` when given); null when it cannot be had. `log_link`
  // names the requester in log lines. Any thread.
  virtual model_ptr model_create(const str_shared& name, vfs::ireader* reader, uint32_t flags, const char* log_link);
  // A new particle model for the effect `name`; null when the effect cannot be made. Any thread.
  virtual model_ptr model_create_particles(const str_shared& name) {
    (void)name;
    return nullptr;
  }
  // A model built from `base` with the parts of `from` replaced by those of `to` (either may be null); null when it
  // cannot be built. Any thread.
  virtual model_ptr patch_model(const model_ptr& base, const model_ptr& from, const model_ptr& to) {
    (void)base, (void)from, (void)to;
    return model_ptr();
  }
  // Once per entity-scheduler pass, after the seen entities were handled and before the real-time updates are
  // queued (secondary thread).
  virtual void update_sync();
  // Pushes the auxiliary render parameters of the frame; the game's frame calls it after `update_sync`.
  virtual void update_aux_params();
  // A new flares manager for the game object, which owns it; null when the renderer has none.
  virtual flares::manager* create_flares_manager();
  // The render sector at a point; 0xFFFF when none is known. Any thread.
  virtual uint16_t get_sector_at_position(const _vector& point) {
    (void)point;
    return 0xFFFF;
  }
  // Whether a world box is visible to the current view.
  virtual bool check_aabb_visible(const _aabb3& box) const {
    (void)box;
    return false;
  }
  // Resets the deferred renderer's state (targets and history).
  virtual void reset_deferred();
  // Applies render settings changed since the last update.
  virtual void mega_uber_update_deffered();
  // The screen font of that name ("console"); null when it cannot be had.
  virtual font_ptr create_font(const str_shared& name);
  // A material of a shader and a texture; `constant`, `color` and `log_link` as the material factory takes them
  // (the console passes null, 0xFFFFFFFF and "unknown"). Null when it cannot be had.
  virtual shader_ptr create_shader(const char* shader, const char* texture, const char* constant, unsigned color,
                                   const char* log_link);
};

}  // namespace riduraz

// An object that hears when a particle effect it played is destroyed; the entity behind it, when there is one, owns
// the effect instead.
class effects_destroy_handler {
 public:
  virtual ~effects_destroy_handler() = default;
  // Answers non-zero when the model's effect belonged to the handler.
  virtual int on_effect_destroyed(const gtl::intrusive_ptr<riduraz::model>& model) {
    (void)model;
    return 0;
  }
  virtual uobject* dcast_uobject() { return nullptr; }
};

// Makes the renderer and stores it in g_render.
void riduraz_libinit();

extern riduraz::server* g_render;
