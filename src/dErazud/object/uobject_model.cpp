// The entity's model: creation hooks, scale, swaps, patches, the deferred rebuild and texture-preset names.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "dErazud/object/uobject.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/log/log.h"
#include "uCore/math/xform.h"
#include "uCore/vfs/storage.h"
#include "uPhysics/interface/physics_world.h"
#include "uSkeleton/interface/animated_control.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

_vec4<float> normalized(const _vec4<float>& v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (len < 1e-12f) return v;
  return {v.x / len, v.y / len, v.z / len, v.w};
}

_vec4<float> cross(const _vec4<float>& a, const _vec4<float>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.f};
}

bool same_skeleton(const uskeleton::skeleton* a, const uskeleton::skeleton* b) {
  if (!a || !b) return !a && !b;
  return a->definition() == b->definition();
}

const char* text_of(const str_shared& s) { return s.c_str() ? s.c_str() : ""; }

std::string cut_item(const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  return std::string(begin, n < model_name_item_max ? n : model_name_item_max);
}

}  // namespace

bool uobject::is_scaled() const { return xform::is_scaled(scale); }

void uobject::on_create_model() {
  if (!model) return;
  if (is_scaled()) refresh_scale();
  on_create_model(model, this);
}

void uobject::on_create_model(const gtl::intrusive_ptr<riduraz::model>& model, uobject* owner) {
  uskeleton::skeleton* skel = model ? model->skeleton() : nullptr;
  if (!skel) return;
  skel->owner = gtl::weak_ptr<uobject>(owner);
}

void uobject::on_delete_model() {
  delete_rootmover();
  on_delete_model(model);
}

void uobject::on_delete_model(gtl::intrusive_ptr<riduraz::model>& model) {
  // The skeleton lives in the model, so the link back to the owner goes before the reference.
  if (uskeleton::skeleton* skel = model ? model->skeleton() : nullptr) skel->owner = nullptr;
  model = nullptr;
}

void uobject::refresh_scale() {
  if (model && is_scaled()) model->update_visy(&transform);
}

void uobject::vs_apply_scale(const _vector& s, int orthonormalize, int recursive) {
  _matrix<float> m = transform;
  if (orthonormalize) {
    const _vec4<float> z = normalized(m.row[2]);
    const _vec4<float> x = normalized(cross(normalized(m.row[1]), z));
    const _vec4<float> y = normalized(cross(z, x));
    m.row[0] = {x.x, x.y, x.z, m.row[0].w};
    m.row[1] = {y.x, y.y, y.z, m.row[1].w};
    m.row[2] = {z.x, z.y, z.z, m.row[2].w};
  }
  const float k[3] = {s.x, s.y, s.z};
  for (int i = 0; i < 3; ++i) {
    m.row[i].x *= k[i];
    m.row[i].y *= k[i];
    m.row[i].z *= k[i];
  }
  force_transform(m, 1);
  if (!recursive) return;
  for (size_t i = 0; i < children.size(); ++i)
    if (gtl::intrusive_ptr<uobject> child = children[i].lock())
      if (child->scale_type() & 1) child->vs_apply_scale(s, orthonormalize, recursive);
}

bool uobject::swap_model(gtl::intrusive_ptr<riduraz::model>& model, const str_shared& name, bool reset,
                         unsigned flags) {
  if (!g_render) return false;
  gtl::intrusive_ptr<riduraz::model> fresh = g_render->model_create(name, nullptr, flags, "swap_model");
  if (!fresh) return false;
  if (model && !fresh->swap_control(*model)) return false;
  if (reset)
    if (uskeleton::skeleton* skel = fresh->skeleton())
      if (scripted_control* scripted = skel->is_scripted()) scripted->stop();
  model = std::move(fresh);
  return true;
}

bool uobject::swap_model(const str_shared& name, bool reset, unsigned flags) {
  if (swap_model(model, name, reset, flags)) {
    on_create_model(model, this);
    refresh_scale();
    update_once();
    return true;
  }
  pending_model_name = name;
  if (g_game) g_game->serial_callbacks.add(serializable_callback::entity(this, &uobject::vs_replace_model));
  return false;
}

void uobject::vs_replace_model() {
  vfs::istorage_ptr storage = vfs::istorage::create();
  if (!storage) return;
  // The scripts stay with the entity through the reload; the image is written without them.
  vs::core* core = std::exchange(script_core, nullptr);
  common_vss** holder_slot = vss();
  common_vss* holder = holder_slot ? std::exchange(*holder_slot, nullptr) : nullptr;
  if (g_ph_world) g_ph_world->lock_simulation_for_reading();
  {
    u_archive_ptr out = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    if (out) save_dynamic(out);
  }
  if (g_ph_world) g_ph_world->unlock_simulation_for_reading();

  // Children that belong to the level stay: they leave before the unload (which would destroy them) and come back
  // on the same attach point afterwards.
  struct kept_child {
    gtl::intrusive_ptr<uobject> child;
    uint16_t index;
    matrix_43T offset;
    bool root;
  };
  std::vector<kept_child> kept;
  for (size_t i = children.size(); i-- > 0;) {
    if (i >= children.size()) continue;
    gtl::intrusive_ptr<uobject> child = children[i].lock();
    if (!child || child->is_dynamic()) continue;
    kept.push_back({child, child->attach_index, child->attach_offset, child->attach_flag != 0});
    child->parent(gtl::weak_ptr<uobject>(), parent_context(0));
  }

  unload_dynamic();
  {
    u_archive_ptr in =
        create_u_archive_stream(nullptr, vfs::reader_base(storage->data(), static_cast<uint32_t>(storage->size())));
    if (!in || !load_dynamic(in, spawn_version)) {
      const str_shared n = name();
      log_printf("entity '%s': the rebuild around model '%s' could not read its own image", text_of(n),
                 model ? text_of(model->name()) : "");
    }
  }
  for (size_t i = kept.size(); i-- > 0;)
    kept[i].child->attach(this, kept[i].index, kept[i].offset, 0, 0, 0, 0, kept[i].root);

  if (script_core) clear_vs_vs(script_core);
  script_core = core;
  if (holder_slot) *holder_slot = holder;
}

void uobject::replace_model(const str_shared& name) {
  on_delete_model();
  if (g_render) {
    const str_shared n = this->name();
    model = g_render->model_create(name, nullptr, 1u, text_of(n));
  }
  if (model && model->is_control_invalid()) model->create_control();
  on_create_model();
}

void uobject::patch_model(const gtl::intrusive_ptr<riduraz::model>& from,
                          const gtl::intrusive_ptr<riduraz::model>& to) {
  const uskeleton::skeleton* own = model ? model->skeleton() : nullptr;
  const bool from_ok = !from || same_skeleton(own, from->skeleton());
  const bool to_ok = !to || same_skeleton(own, to->skeleton());
  if (from_ok && to_ok && (from || to) && g_render) {
    if (gtl::intrusive_ptr<riduraz::model> patched = g_render->patch_model(model, from, to)) {
      model = std::move(patched);
      on_create_model(model, this);
      refresh_scale();
      update_once();
      return;
    }
  }
  const str_shared n = name();
  log_printf("entity '%s': model '%s' not patched (from '%s', to '%s'): the skeletons differ or no patch was made",
             text_of(n), model ? text_of(model->name()) : "", from ? text_of(from->name()) : "",
             to ? text_of(to->name()) : "");
}

void uobject::apply_tpreset(const str_shared& preset) {
  if (!model) return;
  str_shared base, modifier;
  sz_split_model_name(model->name(), base, nullptr, &modifier);
  swap_model(sz_build_model_name(base, preset.c_str(), modifier.c_str()), false, 1u);
}

void uobject::apply_tpreset_modifier(const str_shared& modifier) {
  if (!model) return;
  str_shared base, preset;
  sz_split_model_name(model->name(), base, &preset, nullptr);
  swap_model(sz_build_model_name(base, preset.c_str(), modifier.c_str()), false, 1u);
}

void sz_split_model_name(const str_shared& name, str_shared& base, str_shared* preset, str_shared* modifier) {
  const char* text = text_of(name);
  const char* at = std::strchr(text, '@');
  if (!at) {
    base = name;
    return;
  }
  base = str_shared(std::string(text, static_cast<size_t>(at - text)).c_str());
  const char* rest = at + 1;
  if (*rest == '\0' || (!preset && !modifier)) return;
  const char* comma = std::strchr(rest, ',');
  const char* item_end = comma ? comma : rest + std::strlen(rest);
  if (preset) *preset = str_shared(cut_item(rest, item_end).c_str());
  if (!modifier || !comma || comma[1] == '\0') return;
  const char* next = comma + 1;
  const char* next_comma = std::strchr(next, ',');
  *modifier = str_shared(cut_item(next, next_comma ? next_comma : next + std::strlen(next)).c_str());
}

str_shared sz_build_model_name(const str_shared& base, const char* preset, const char* modifier) {
  const bool has_preset = preset && *preset;
  if (modifier && *modifier) {
    std::string out = text_of(base);
    out += '@';
    if (has_preset) out += preset;
    out += ',';
    out += modifier;
    return str_shared(out.c_str());
  }
  if (has_preset) return str_shared((std::string(text_of(base)) + '@' + preset).c_str());
  return base;
}

bool uobject::deaf_subtitles_allowed() const {
  if (dcast_cplayer()) return false;
  const uobject* controlled = g_level ? g_level->control_entity() : nullptr;
  if (!controlled) return true;
  return !is_friend(controlled);
}
