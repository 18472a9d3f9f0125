// Binding presets: the game's default key and button layouts, kept as data.
//
// A layout is a list of `input_preset::key_bind` records that name a key (and an optional second key) and an action by
// their texts; the gamepad and vibration commands turn them into live bindings of the input manager. `presets_storage`
// holds four gamepad presets ("preset1" to "preset4"), the keyboard defaults, the PC and pad menu layouts, five popup
// menu layouts (read by the HUD) and the default custom gamepad layout.
//
// The game object owns one storage inside its game data and loads it once, from the section
// "presets.controls_defaults" of the game data archive, when it is constructed; loading again appends to the lists.
// `save` writes the section back in the same order, so loading and saving a complete section gives the same bytes.
// Damaged or short data gives shorter lists: a missing array is an empty list, a record a list cannot take is read and
// dropped, and surplus elements of the preset arrays are read and dropped so that what follows stays in place.
//
// Threads: loaded on the thread that constructs the game object; afterwards only read (console commands, the HUD).
#pragma once

#include <cstdint>

#include "uCore/archive/archive_core.h"
#include "uCore/containers/u_svector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"

class u_archive;

namespace input_preset {

// One binding by name: `key` (and `shift` for a two-key binding, else the empty text) runs `action`.
struct key_bind {
  str_shared key;
  str_shared shift;
  str_shared action;
  bool hold = false;

  void load(u_archive& archive);
  void save(u_archive& archive) const;
};

// A binding placed in one of the HUD's popup menus.
struct popup_bind : key_bind {
  uint8_t align = 0;
  uint8_t base = 0;

  void load(u_archive& archive);
  void save(u_archive& archive) const;
};

// A named layout. `load` appends the records of the array named `name` and takes that name.
struct key_bind_storage {
  str_shared name;
  u_vector16<key_bind> records;

  void load(u_archive& archive, const char* name);
  void save(u_archive& archive) const;
};

struct popup_bind_storage {
  str_shared name;
  u_vector16<popup_bind> records;

  void load(u_archive& archive, const char* name);
  void save(u_archive& archive) const;
};

}  // namespace input_preset

class presets_storage {
 public:
  static constexpr uint32_t gamepad_preset_count = 4;
  static constexpr uint32_t popup_preset_count = 5;
  // Indices of the gamepad storages after the four presets.
  static constexpr uint32_t keyboard_defaults = 4;
  static constexpr uint32_t menu_pc_preset = 5;
  static constexpr uint32_t menu_xbox_preset = 6;

  using gamepad_storages = u_svector<input_preset::key_bind_storage, 7>;
  using popup_storages = u_svector<input_preset::popup_bind_storage, 5>;

  // The content of the section "presets.controls_defaults", in order.
  void load(const pool_ptr<u_archive>& archive);
  void save(const pool_ptr<u_archive>& archive) const;

  void load_gamepad(const pool_ptr<u_archive>& archive, const char* name, gamepad_storages& storages);
  void load_popup(const pool_ptr<u_archive>& archive, const char* name, popup_storages& storages);
  void load_gamepad_custom(const pool_ptr<u_archive>& archive, u_vector16<input_preset::key_bind>& layout);
  void save_gamepad(const pool_ptr<u_archive>& archive, const char* name, const gamepad_storages& storages) const;
  void save_popup(const pool_ptr<u_archive>& archive, const char* name, const popup_storages& storages) const;
  void save_gamepad_custom(const pool_ptr<u_archive>& archive, const u_vector16<input_preset::key_bind>& layout) const;

  // Gamepad storage `index` (presets 0-3, then keyboard_defaults, menu_pc_preset, menu_xbox_preset); null when absent.
  const input_preset::key_bind_storage* gamepad(uint32_t index) const {
    return index < gamepad_.size() ? &gamepad_[index] : nullptr;
  }
  const input_preset::popup_bind_storage* popup(uint32_t index) const {
    return index < popup_.size() ? &popup_[index] : nullptr;
  }
  const u_vector16<input_preset::key_bind>& gamepad_custom_default() const { return gamepad_custom_; }

  gamepad_storages gamepad_;
  popup_storages popup_;
  u_vector32<str_shared> preset_names_;
  u_vector16<input_preset::key_bind> gamepad_custom_;
};

// The section of the game data archive that holds the presets.
inline constexpr char presets_section_name[] = "presets.controls_defaults";
