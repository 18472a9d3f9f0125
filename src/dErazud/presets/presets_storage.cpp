#include "dErazud/presets/presets_storage.h"

#include <cstdio>

#include "dErazud/archive/u_archive.h"

namespace {

const str_shared gamepad_presets_name("gamepad_presets");
const str_shared popup_presets_name("popup_presets");
const str_shared zudivi_touch_presets_name("zudivi_touch_presets");

constexpr char element_format[] = "rec_%04d";
constexpr char caption_format[] = "Item %04d";
constexpr char custom_default_name[] = "gamepad_custom_default";
constexpr const char* gamepad_storage_names[] = {"keyboard_defaults", "menu_pc_preset", "menu_xbox_preset"};
constexpr char popup_storage_name[] = "preset";

bool named(const str_shared& name) { return !name.is_null() && name.size() > 0; }

const char* text_of(const str_shared& name) { return name.is_null() ? "" : name.c_str(); }

// Reads the records of the array `name` and appends each one the list can take.
template <class R, class V>
void load_records(u_archive& archive, const char* name, V& list) {
  u_archive_array_handle array = archive.r_array_s(0, name ? name : "", element_format);
  if (!array) return;
  while (u_archive* element = array->next()) {
    R record;
    record.load(*element);
    list.push_back(static_cast<R&&>(record));  // a list that cannot grow drops the record
  }
}

template <class V>
void save_records(u_archive& archive, const char* name, const V& list) {
  u_archive_array_handle array =
      archive.w_array_s(0, name, element_format, static_cast<uint32_t>(list.size()), caption_format);
  if (!array) return;
  for (const auto& record : list)
    if (u_archive* element = array->next()) record.save(*element);
}

}  // namespace

namespace input_preset {

void key_bind::load(u_archive& archive) {
  archive.r_stringz(0, "key", key, str_shared::st_string);
  archive.r_stringz(0, "shift", shift, str_shared::st_string);
  archive.r_stringz(0, "action", action, str_shared::st_string);
  archive.r_bool(0, "hold", hold);
}

void key_bind::save(u_archive& archive) const {
  archive.w_stringz(0, "key", key);
  archive.w_stringz(0, "shift", shift);
  archive.w_stringz(0, "action", action);
  archive.w_bool(0, "hold", hold);
}

void popup_bind::load(u_archive& archive) {
  key_bind::load(archive);
  archive.r_u8(0, "align", align);
  archive.r_u8(0, "base", base);
}

void popup_bind::save(u_archive& archive) const {
  key_bind::save(archive);
  archive.w_u8(0, "align", align);
  archive.w_u8(0, "base", base);
}

void key_bind_storage::load(u_archive& archive, const char* array_name) {
  name = array_name ? str_shared(array_name) : str_shared();
  load_records<key_bind>(archive, array_name, records);
}

void key_bind_storage::save(u_archive& archive) const { save_records(archive, text_of(name), records); }

void popup_bind_storage::load(u_archive& archive, const char* array_name) {
  name = array_name ? str_shared(array_name) : str_shared();
  load_records<popup_bind>(archive, array_name, records);
}

void popup_bind_storage::save(u_archive& archive) const { save_records(archive, text_of(name), records); }

}  // namespace input_preset

void presets_storage::load(const pool_ptr<u_archive>& archive) {
  if (preset_names_.empty()) {
    for (uint32_t i = 1; i <= gamepad_preset_count; ++i) {
      char text[16];
      std::snprintf(text, sizeof(text), "preset%u", i);
      preset_names_.push_back(str_shared(text));
    }
  }
  if (!archive) return;
  load_gamepad(archive, gamepad_presets_name.c_str(), gamepad_);
  load_popup(archive, popup_presets_name.c_str(), popup_);
  load_gamepad_custom(archive, gamepad_custom_);
}

void presets_storage::save(const pool_ptr<u_archive>& archive) const {
  if (!archive) return;
  save_gamepad(archive, gamepad_presets_name.c_str(), gamepad_);
  save_popup(archive, popup_presets_name.c_str(), popup_);
  save_gamepad_custom(archive, gamepad_custom_);
}

void presets_storage::load_gamepad(const pool_ptr<u_archive>& archive, const char* name, gamepad_storages& storages) {
  {
    u_archive_array_handle array = archive->r_array_s(0, name, element_format);
    for (uint32_t i = 0; i < gamepad_preset_count; ++i) {
      if (storages.size() <= i) storages.emplace_back();
      if (!array) continue;
      u_archive* element = array->next(0);
      if (!element) continue;  // a missing element leaves the storage empty and unnamed
      const char* preset = i < preset_names_.size() ? preset_names_[i].c_str() : "";
      if (i < storages.size()) {
        storages[i].load(*element, preset);
      } else {
        input_preset::key_bind_storage dropped;
        dropped.load(*element, preset);
      }
    }
    // Surplus presets are read and dropped, so that the fields after the array are read from their own bytes.
    if (array) {
      for (uint32_t i = gamepad_preset_count; u_archive* element = array->next(0); ++i) {
        char preset[16];
        std::snprintf(preset, sizeof(preset), "preset%u", i + 1);
        input_preset::key_bind_storage dropped;
        dropped.load(*element, preset);
      }
    }
  }
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t index = keyboard_defaults + k;
    while (storages.size() <= index && storages.emplace_back()) {
    }
    if (index < storages.size()) {
      storages[index].load(*archive, gamepad_storage_names[k]);
    } else {
      input_preset::key_bind_storage dropped;
      dropped.load(*archive, gamepad_storage_names[k]);
    }
  }
}

void presets_storage::load_popup(const pool_ptr<u_archive>& archive, const char* name, popup_storages& storages) {
  u_archive_array_handle array = archive->r_array_s(0, name, element_format);
  for (uint32_t i = 0; i < popup_preset_count; ++i) {
    if (storages.size() <= i) storages.emplace_back();
    if (!array) continue;
    u_archive* element = array->next(0);
    if (!element) continue;
    storages[i].load(*element, popup_storage_name);
  }
  if (array) {
    while (u_archive* element = array->next(0)) {
      input_preset::popup_bind_storage dropped;
      dropped.load(*element, popup_storage_name);
    }
  }
}

void presets_storage::load_gamepad_custom(const pool_ptr<u_archive>& archive,
                                          u_vector16<input_preset::key_bind>& layout) {
  load_records<input_preset::key_bind>(*archive, custom_default_name, layout);
}

void presets_storage::save_gamepad(const pool_ptr<u_archive>& archive, const char* name,
                                   const gamepad_storages& storages) const {
  uint32_t count = 0;
  while (count < gamepad_preset_count && count < storages.size() && named(storages[count].name)) ++count;
  {
    u_archive_array_handle array = archive->w_array_s(0, name, element_format, count, caption_format);
    if (array)
      for (uint32_t i = 0; i < count; ++i)
        if (u_archive* element = array->next()) storages[i].save(*element);
  }
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t index = keyboard_defaults + k;
    if (index < storages.size()) {
      storages[index].save(*archive);
    } else {  // never loaded: an empty list keeps the section readable
      input_preset::key_bind_storage empty;
      empty.name = str_shared(gamepad_storage_names[k]);
      empty.save(*archive);
    }
  }
}

void presets_storage::save_popup(const pool_ptr<u_archive>& archive, const char* name,
                                 const popup_storages& storages) const {
  uint32_t count = 0;
  while (count < popup_preset_count && count < storages.size() && named(storages[count].name)) ++count;
  u_archive_array_handle array = archive->w_array_s(0, name, element_format, count, caption_format);
  if (!array) return;
  for (uint32_t i = 0; i < count; ++i)
    if (u_archive* element = array->next()) storages[i].save(*element);
}

void presets_storage::save_gamepad_custom(const pool_ptr<u_archive>& archive,
                                          const u_vector16<input_preset::key_bind>& layout) const {
  save_records(*archive, custom_default_name, layout);
}
