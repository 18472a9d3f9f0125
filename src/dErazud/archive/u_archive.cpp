#include "dErazud/archive/u_archive.h"

#include <atomic>

#include "dErazud/environment/environment.h"
#include "uSkeleton/interface/skeleton.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace {

bool is_empty_name(const str_shared& text) { return text.size() == 0; }

const uskeleton::skeleton_value* skeleton_of(const riduraz::model* model) {
  const uskeleton::model_value* value = u_archive::model_value_of(model);
  return value ? value->skeleton : nullptr;
}

void request_prefetch(const uskeleton::model_value* value, const str_shared& skeleton, const str_shared& motion,
                      const char* requester) {
  if (is_empty_name(motion) || !g_skeleton) return;
  uskeleton::requester_t who;
  who.value = value;
  if (value) who.name = value->name;
  who.text = requester;
  g_skeleton->mpf_request(who, skeleton, motion);
}

}  // namespace

// ---- resolution ----

const uskeleton::model_value* u_archive::model_value_of(const riduraz::model* model) {
  const uskeleton::skeleton* control = model ? model->control() : nullptr;
  return control ? control->value() : nullptr;
}

uint16_t u_archive::motion_id(const uskeleton::skeleton_value* skeleton, const str_shared& motion) {
  if (!skeleton) return no_index;
  return skeleton->motion_id_by_name(motion, nullptr);
}

str_shared u_archive::motion_name(const uskeleton::skeleton_value* skeleton, uint16_t id) {
  if (!skeleton || id == no_index) return str_shared();
  uint32_t local = id;
  for (const uskeleton::motion_set& set : skeleton->motion_sets) {
    if (local < set.count()) return set.motions[local];
    local -= set.count();
  }
  return str_shared();
}

uint16_t u_archive::param_index(const uskeleton::model_value* value, const str_shared& param) {
  if (!value || is_empty_name(param)) return no_index;
  uint32_t base = 0;
  for (const auto& group : value->param_groups) {
    for (uint32_t i = 0; i < group.size(); ++i)
      if (group[i] == param) return base + i < no_index ? static_cast<uint16_t>(base + i) : no_index;
    base += group.size();
  }
  return no_index;
}

str_shared u_archive::param_name(const uskeleton::model_value* value, uint16_t index) {
  if (!value || !value->skeleton || index == no_index) return str_shared();
  uint32_t local = index;
  for (const auto& group : value->param_groups) {
    if (local < group.size()) return group[local];
    local -= group.size();
  }
  return str_shared();
}

uint16_t u_archive::attp_index(const uskeleton::skeleton_value* skeleton, const str_shared& point) {
  if (!skeleton || is_empty_name(point)) return no_index;
  for (const auto& table : skeleton->attach_points)
    if (const uskeleton::name_id_rec* found = uskeleton::find_by_handle(table, point))
      return static_cast<uint16_t>(found->id & ~uskeleton::skeleton_value::attp_flag);
  return no_index;
}

str_shared u_archive::attp_name(const uskeleton::skeleton_value* skeleton, uint16_t index) {
  if (!skeleton) return str_shared();
  uint32_t local = index;
  if (local < skeleton->bones.size()) return skeleton->bones[local];
  local -= skeleton->bones.size();
  if (local < skeleton->locators.size()) return skeleton->locators[local];
  local -= skeleton->locators.size();
  if (local < skeleton->aux_bones.size()) return skeleton->aux_bones[local];
  return str_shared();
}

// ---- readers and writers ----

str_shared u_archive::r_reference(uint64_t key, const char* name, const char* tag) {
  r_debug_info_impl(key, name, tag);
  str_shared text = r_str(key, name);
  if (is_empty_name(text)) text.release();
  return text;
}

riduraz::model_ptr u_archive::r_model(uint64_t key, const char* name, const char* log_link) {
  const str_shared model = r_reference(key, name, "choose");
  if (model.is_null() || !g_render) return nullptr;
  return g_render->model_create(model, nullptr, model_create_flags, log_link);
}

void u_archive::w_model(uint64_t key, const char* name, const char* caption, const riduraz::model* model) {
  w_str(key, name, model ? model->name() : str_shared(), caption);
}

str_shared u_archive::r_anim_str(uint64_t key, const char* name, const uskeleton::model_value* value,
                                 const char* requester) {
  str_shared motion = r_reference(key, name, "animation_str");
  if (value && value->skeleton) request_prefetch(value, value->skeleton->name, motion, requester);
  return motion;
}

str_shared u_archive::r_anim_str(uint64_t key, const char* name, const riduraz::model* model,
                                 const char* requester) {
  return r_anim_str(key, name, model_value_of(model), requester);
}

str_shared u_archive::r_anim_str(uint64_t key, const char* name, const str_shared& skeleton, const char* requester) {
  str_shared motion = r_reference(key, name, "animation_str");
  if (!is_empty_name(skeleton)) request_prefetch(nullptr, skeleton, motion, requester);
  return motion;
}

uint16_t u_archive::r_anim(uint64_t key, const char* name, const uskeleton::model_value* value,
                           const char* requester) {
  const str_shared motion = r_anim_str(key, name, value, requester);
  if (!value || motion.is_null()) return no_index;
  return motion_id(value->skeleton, motion);
}

uint16_t u_archive::r_anim(uint64_t key, const char* name, const riduraz::model* model, const char* requester) {
  return r_anim(key, name, model_value_of(model), requester);
}

void u_archive::w_anim(uint64_t key, const char* name, const char* caption, const uskeleton::model_value* value,
                       uint16_t id) {
  w_str(key, name, motion_name(value ? value->skeleton : nullptr, id), caption);
}

void u_archive::w_anim_str(uint64_t key, const char* name, const char* caption, const riduraz::model*,
                           const str_shared& motion) {
  w_str(key, name, motion, caption);
}

void u_archive::w_anim_str(uint64_t key, const char* name, const char* caption, const uskeleton::model_value*,
                           const str_shared& motion) {
  w_str(key, name, motion, caption);
}

uint16_t u_archive::r_part(uint64_t key, const char* name, const riduraz::model* model) {
  const str_shared part = r_reference(key, name, "part_str");
  const uskeleton::skeleton_value* skeleton = skeleton_of(model);
  if (!skeleton || part.is_null()) return no_index;
  for (uint32_t i = 0; i < skeleton->parts.size() && i < no_index; ++i)
    if (skeleton->parts[i].name == part) return static_cast<uint16_t>(i);
  return no_index;
}

void u_archive::w_part_str(uint64_t key, const char* name, const char* caption, const riduraz::model*,
                           const str_shared& part) {
  w_str(key, name, part, caption);
}

uint16_t u_archive::r_param(uint64_t key, const char* name, const uskeleton::model_value* value) {
  return param_index(value, r_reference(key, name, "param_str"));
}

void u_archive::w_param(uint64_t key, const char* name, const char* caption, const uskeleton::model_value* value,
                        uint16_t index) {
  w_str(key, name, param_name(value, index), caption);
}

uint16_t u_archive::r_attp(uint64_t key, const char* name, const riduraz::model* model) {
  return attp_index(skeleton_of(model), r_reference(key, name, "attp_str"));
}

void u_archive::w_attp(uint64_t key, const char* name, const char* caption, uint16_t index,
                       const riduraz::model* model, bool flag0, bool flag1, bool flag2) {
  w_attp_str(key, name, caption, attp_name(skeleton_of(model), index), model, flag0, flag1, flag2);
}

void u_archive::w_attp_str(uint64_t key, const char* name, const char* caption, const str_shared& point,
                           const riduraz::model*, bool, bool, bool) {
  w_str(key, name, point, caption);
}

usound::sound u_archive::r_sound(uint64_t key, const char* name) {
  const str_shared sound_name = r_reference(key, name, "choose");
  usound::sound kept;
  if (sound_name.is_null() || !g_sound) return kept;
  usound::sound made;
  g_sound->create(made, sound_name);
  if (made.emitter && made.emitter->state == usound::play_feedback::state_stopped) {
    kept.id = made.id;
    kept.definition = made.definition;
  }
  return kept;
}

void u_archive::w_sound(uint64_t key, const char* name, const char* caption, const usound::sound& sound) {
  const gtl::intrusive_ptr<usound::sound_def> definition = sound.definition.lock();
  w_str(key, name, definition ? definition->name : str_shared(), caption);
}

coloranim* u_archive::r_color_anim(uint64_t key, const char* name) {
  const str_shared animation = r_reference(key, name, "choose");
  return animation.is_null() ? nullptr : coloranim_lib().get_animation(animation);
}

void u_archive::w_color_anim(uint64_t key, const char* name, const char* caption, const coloranim* animation) {
  w_str(key, name, animation ? animation->name : str_shared(), caption);
}

str_shared u_archive::r_vs_ref(uint64_t key, const char* name) { return r_reference(key, name, "choose"); }

void u_archive::w_vs_ref(uint64_t key, const char* name, const char* caption, const str_shared& script) {
  w_str(key, name, script, caption);
}

// ---- creation ----

u_archive_ptr create_u_archive_stream(vfs::ireader* reader, const vfs::reader_base& range, archive_stable* table) {
  return u_archive_ptr(u_archive::create(reader, range, table));
}

u_archive_ptr create_u_archive_stream(vfs::ireader* reader, archive_stable* table) {
  if (!reader) return nullptr;
  return u_archive_ptr(u_archive::create(reader, *reader, table));
}

u_archive_ptr create_u_archive_stream(const vfs::ireader_ptr& reader, archive_stable* table) {
  return create_u_archive_stream(reader.get(), table);
}

u_archive_ptr create_u_archive_stream(vfs::istorage* storage, uint8_t flags, archive_stable* table) {
  return u_archive_ptr(u_archive::create(storage, flags, table));
}

u_archive_ptr create_u_archive_stream(uint32_t index, const vfs::reader_base& chunk, u_archive& parent, uint64_t key,
                                      const char* name) {
  return u_archive_ptr(u_archive::create(index, chunk, parent, key, name));
}

u_archive_ptr create_u_archive_stream(uint32_t index, vfs::istorage* storage, u_archive& parent, uint64_t key,
                                      const char* name) {
  return u_archive_ptr(u_archive::create(index, storage, parent, key, name));
}

u_archive_storage_ptr create_u_archive_storage(vfs::istorage* storage, int mode, uint8_t flags,
                                               archive_stable* table) {
  auto* a = new u_archive_storage();
  if (!a) return nullptr;
  u_archive_storage_ptr held(a);
  a->init(storage, mode, flags, archive_stable_ptr(table));
  return held;
}

// ---- registration ----

namespace {
std::atomic<archive_manager*> g_archive_manager{nullptr};  // the registered manager; set and cleared by its owner
}

archive_manager* archive_manager::instance() { return g_archive_manager.load(std::memory_order_acquire); }

void archive_manager::set_instance(archive_manager* manager) {
  g_archive_manager.store(manager, std::memory_order_release);
}

u_archive_manager_impl::u_archive_manager_impl() { set_instance(this); }

u_archive_manager_impl::~u_archive_manager_impl() {
  archive_manager* self = this;
  g_archive_manager.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

namespace {
u_archive_manager_impl g_u_archive_manager;  // the one registration, for the life of the process
}
