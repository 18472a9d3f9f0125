// Binding-preset fixtures: layouts made in code, written with the presets' own writer and read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/presets/presets_storage.h"

namespace presets_test {

using bytes = std::vector<uint8_t>;

struct bind_rec {
  const char* key;
  const char* shift;
  const char* action;
  bool hold;
};

inline input_preset::key_bind make_bind(const bind_rec& b) {
  input_preset::key_bind rec;
  rec.key = str_shared(b.key);
  rec.shift = str_shared(b.shift);
  rec.action = str_shared(b.action);
  rec.hold = b.hold;
  return rec;
}

inline void add_storage(presets_storage& p, const char* name, std::initializer_list<bind_rec> binds) {
  input_preset::key_bind_storage* s = p.gamepad_.emplace_back();
  if (!s) return;
  if (name) s->name = str_shared(name);
  for (const bind_rec& b : binds) s->records.push_back(make_bind(b));
}

inline void add_popup(presets_storage& p, std::initializer_list<bind_rec> binds, uint8_t align, uint8_t base) {
  input_preset::popup_bind_storage* s = p.popup_.emplace_back();
  if (!s) return;
  s->name = str_shared("preset");
  for (const bind_rec& b : binds) {
    input_preset::popup_bind rec;
    static_cast<input_preset::key_bind&>(rec) = make_bind(b);
    rec.align = align++;
    rec.base = base;
    s->records.push_back(rec);
  }
}

// Presets 1 to `presets` (each binds padA to its own action, preset1 also padB and a two-key binding), the keyboard
// and menu layouts, five popup layouts and a custom layout with one unknown key.
inline presets_storage sample(uint32_t presets = 4) {
  presets_storage p;
  static const char* const pad_a_actions[] = {"jump", "crouch", "use", "pause"};
  for (uint32_t i = 0; i < 4; ++i) {
    if (i >= presets) {
      p.gamepad_.emplace_back();
      continue;
    }
    char name[16];
    std::snprintf(name, sizeof(name), "preset%u", i + 1);
    if (i == 0)
      add_storage(p, name,
                  {{"padA", "", pad_a_actions[i], false},
                   {"padB", "", "wpn_reload", false},
                   {"padLEFT_SHOULDER", "padRIGHT_SHOULDER", "time", false},
                   {"padLEFT_TRIGGER", "", "wpn_aim", true}});
    else
      add_storage(p, name, {{"padA", "", pad_a_actions[i], false}});
  }
  add_storage(p, "keyboard_defaults",
              {{"kW", "", "forward", false}, {"kSPACE", "kLSHIFT", "jump", false}, {"mouse1", "", "wpn_aim", true}});
  add_storage(p, "menu_pc_preset", {{"kRETURN", "", "menu_ok", false}});
  add_storage(p, "menu_xbox_preset", {{"padA", "", "menu_ok", false}, {"padB", "", "menu_cancel", false}});
  for (uint8_t i = 0; i < 5; ++i)
    add_popup(p, {{"padDPAD_UP", "", "popup_weapons", false}, {"padDPAD_DOWN", "", "popup_devices", true}}, 1, i);
  for (const bind_rec& b : {bind_rec{"padY", "", "wpn_next", false}, bind_rec{"padBOGUS", "", "wpn_fire", false},
                            bind_rec{"padX", "padA", "use", false}})
    p.gamepad_custom_.push_back(make_bind(b));
  return p;
}

// The section written by `save` into a flat archive (the flags byte first).
inline bytes write(const presets_storage& p) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    p.save(a);
  }
  return bytes(storage->data(), storage->data() + storage->size());
}

// Reads the bytes in place: they must outlive the archive.
inline u_archive_ptr reader(const bytes& b) {
  return create_u_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())));
}

inline presets_storage read(const bytes& b) {
  presets_storage p;
  p.load(reader(b));
  return p;
}

}  // namespace presets_test
