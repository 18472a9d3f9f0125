// The engine's archive: `u_archive`, the keyed archive of the core library plus references to shared assets.
//
// Objects store the assets they use (a model, a motion of a skeleton, a part, parameter or attach point of a model, a
// sound, a colour animation, a script) by the asset's name, never by index or pointer, so that archives survive
// changes to the assets' order. A reference is a text stored like `r_str`: a zero-terminated name (or a string-table
// index), or with key bit 1 (`archive_core::key_crc`) the CRC-32 of the name; a missing asset is the empty name (CRC
// 0). Debug-named archives carry one more (name, tag) pair before each reference, which reading skips.
//
// Reading resolves the name against the owning model, model value or skeleton, or against the engine's renderer,
// sound manager and colour-animation library. Nothing here fails the archive: an empty or unknown name gives the
// empty value of its kind (null model, 0xFFFF id or index, empty sound, null animation, null name), and the object
// loading it keeps working without the asset.
//
// `u_archive_storage` is a `u_archive` over a storage of its own that can be rewound from writing to reading (how
// entities, menus and models are copied). `u_archive_manager_impl` is the one process-wide registration of the
// engine's archive class (`archive_manager::instance`).
//
// Threads: as for every archive, one thread at a time uses an archive (the loader, the secondary thread or a worker);
// the renderer, skeleton manager, sound manager and colour-animation library are called from that thread.
#pragma once

#include <cstdint>

#include "rIduraz/interface/render_server.h"
#include "uCore/archive/archive.h"
#include "uSound/interface/sound_manager.h"

class coloranim;
namespace uskeleton {
class model_value;
class skeleton_value;
}  // namespace uskeleton

class u_archive : public archive_stream<u_archive, intrusive_base_pool> {
 public:
  static constexpr uint16_t no_index = 0xFFFF;
  // Flags given to the renderer when a model reference is resolved.
  static constexpr uint32_t model_create_flags = 1;

  // ---- models ----

  // The model created by the renderer from the stored name; null for the empty name (the renderer is not asked).
  riduraz::model_ptr r_model(uint64_t key, const char* name, const char* log_link);
  void w_model(uint64_t key, const char* name, const char* caption, const riduraz::model* model);

  // ---- motions ----

  // The motion id across the skeleton's motion sets (0xFFFF for no model value, an empty name or no match).
  uint16_t r_anim(uint64_t key, const char* name, const riduraz::model* model, const char* requester);
  uint16_t r_anim(uint64_t key, const char* name, const uskeleton::model_value* value, const char* requester);
  // The motion's name; a non-empty name is also queued for prefetch with the skeleton manager.
  str_shared r_anim_str(uint64_t key, const char* name, const riduraz::model* model, const char* requester);
  str_shared r_anim_str(uint64_t key, const char* name, const uskeleton::model_value* value, const char* requester);
  str_shared r_anim_str(uint64_t key, const char* name, const str_shared& skeleton, const char* requester);
  // Stores the name of the motion with that id (empty for 0xFFFF, an id past the last set, or no skeleton).
  void w_anim(uint64_t key, const char* name, const char* caption, const uskeleton::model_value* value, uint16_t id);
  void w_anim_str(uint64_t key, const char* name, const char* caption, const riduraz::model* model,
                  const str_shared& motion);
  void w_anim_str(uint64_t key, const char* name, const char* caption, const uskeleton::model_value* value,
                  const str_shared& motion);

  // ---- parts, parameters and attach points ----

  // Index of the first part of that name in the model's skeleton.
  uint16_t r_part(uint64_t key, const char* name, const riduraz::model* model);
  // The part's name as stored (the null name for an empty text); the reader of `w_part_str`.
  str_shared r_part_str(uint64_t key, const char* name) { return r_reference(key, name, "part_str"); }
  void w_part_str(uint64_t key, const char* name, const char* caption, const riduraz::model* model,
                  const str_shared& part);
  // Index of the parameter of that name, counted across the parameter groups in order.
  uint16_t r_param(uint64_t key, const char* name, const uskeleton::model_value* value);
  void w_param(uint64_t key, const char* name, const char* caption, const uskeleton::model_value* value,
               uint16_t index);
  // Index of the bone, locator or auxiliary bone of that name (bones first, then locators, then auxiliary bones).
  uint16_t r_attp(uint64_t key, const char* name, const riduraz::model* model);
  // The three flags serve authoring tools and are not stored.
  void w_attp(uint64_t key, const char* name, const char* caption, uint16_t index, const riduraz::model* model,
              bool flag0 = false, bool flag1 = false, bool flag2 = false);
  void w_attp_str(uint64_t key, const char* name, const char* caption, const str_shared& point,
                  const riduraz::model* model, bool flag0 = false, bool flag1 = false, bool flag2 = false);

  // ---- sounds, colour animations, scripts ----

  // A handle (id and definition) of the sound made by the sound manager; empty unless the sound was prepared.
  usound::sound r_sound(uint64_t key, const char* name);
  void w_sound(uint64_t key, const char* name, const char* caption, const usound::sound& sound);
  coloranim* r_color_anim(uint64_t key, const char* name);
  void w_color_anim(uint64_t key, const char* name, const char* caption, const coloranim* animation);
  // The script's name as stored; the visual script system resolves it later.
  str_shared r_vs_ref(uint64_t key, const char* name);
  void w_vs_ref(uint64_t key, const char* name, const char* caption, const str_shared& script);

  // ---- resolution (shared by the readers and writers; public for tools) ----

  static uint16_t motion_id(const uskeleton::skeleton_value* skeleton, const str_shared& motion);
  static str_shared motion_name(const uskeleton::skeleton_value* skeleton, uint16_t id);
  static uint16_t param_index(const uskeleton::model_value* value, const str_shared& param);
  static str_shared param_name(const uskeleton::model_value* value, uint16_t index);
  static uint16_t attp_index(const uskeleton::skeleton_value* skeleton, const str_shared& point);
  static str_shared attp_name(const uskeleton::skeleton_value* skeleton, uint16_t index);
  // The model value behind a skeletal model's control; null for other models.
  static const uskeleton::model_value* model_value_of(const riduraz::model* model);

 private:
  // Skips the kind's debug pair, then reads the name like r_str; the empty text gives the null name.
  str_shared r_reference(uint64_t key, const char* name, const char* tag);
};

using u_archive_ptr = pool_ptr<u_archive>;
using u_archive_array_handle = archive_array_ptr<u_archive>;

// A `u_archive` over a storage of its own (heap-made; see archive_storage_stream).
class u_archive_storage : public archive_storage_stream<u_archive> {};

using u_archive_storage_ptr = pool_ptr<u_archive_storage>;

// The create functions of u_archive, returned as a pointer holding one count (null when no object could be had).
u_archive_ptr create_u_archive_stream(vfs::ireader* reader, const vfs::reader_base& range,
                                      archive_stable* table = nullptr);
// Reading over the reader's own range from its current position; null for a null reader.
u_archive_ptr create_u_archive_stream(vfs::ireader* reader, archive_stable* table = nullptr);
u_archive_ptr create_u_archive_stream(const vfs::ireader_ptr& reader, archive_stable* table = nullptr);
u_archive_ptr create_u_archive_stream(vfs::istorage* storage, uint8_t flags, archive_stable* table = nullptr);
u_archive_ptr create_u_archive_stream(uint32_t index, const vfs::reader_base& chunk, u_archive& parent, uint64_t key,
                                      const char* name);
u_archive_ptr create_u_archive_stream(uint32_t index, vfs::istorage* storage, u_archive& parent, uint64_t key,
                                      const char* name);
// Mode archive_storage_stream<>::mode_writing (1) or mode_reading (0); a null storage makes an empty one.
u_archive_storage_ptr create_u_archive_storage(vfs::istorage* storage, int mode, uint8_t flags,
                                               archive_stable* table = nullptr);

// The registration of the engine's archive class: the one instance registers itself when the program starts and
// clears the registration at exit.
class archive_manager {
 public:
  virtual ~archive_manager() = default;
  // The registered manager (the engine's), or null before start and after exit.
  static archive_manager* instance();

 protected:
  static void set_instance(archive_manager* manager);
};

class u_archive_manager_impl final : public archive_manager {
 public:
  u_archive_manager_impl();
  ~u_archive_manager_impl() override;
  u_archive_manager_impl(const u_archive_manager_impl&) = delete;
  u_archive_manager_impl& operator=(const u_archive_manager_impl&) = delete;
};
