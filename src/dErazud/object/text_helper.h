// Script entities and level text.
//
// `uobject_vs` is an invisible, non-colliding entity that only owns a visual script graph. It updates once and then
// stays out of the scheduler unless it hangs under a parent; relinking its script gives it one more update.
//
// `text_helper` is a piece of text placed in the level (a sign, a label, a number on a wall) that the caption renderer
// draws: a literal text, or when that is empty a localised key, with font, size, colour, box size, alignment and
// display distance. Texts are always drawn as they stand; nothing interprets them.
//
// `text_helper_counter` is a text helper showing a running clock or a countdown in one of nine formats. It can mirror
// another counter, and tells the script counter triggers linked to it when its countdown reaches zero.
//
// Threads: a counter's fields and listeners are changed by script blocks and read by the counter's update and by the
// caption renderer; these run one at a time on the script and update paths, so nothing is locked.
#pragma once

#include <cstdint>

#include "dErazud/localization/locale.h"
#include "dErazud/object/uobject.h"
#include "uCore/containers/u_vector.h"
#include "uCore/gtl/u_link.h"
#include "uCore/strings/str_shared.h"

namespace vs {
class counter_entity_trigger;
}

class uobject_vs : public uobject {
 public:
  using uobject::uobject;

  float radius() const override { return 0.35355f; }
  // The entity's own update; a root then leaves space and the scheduler, asleep.
  void update_state(time_span step) override;
  // Up to version 6 the spawn image carries the entity's own script graph behind the entity's keys. The entity is
  // then invisible and not collidable.
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  uint32_t update_type() const override;
  uobject_vs* dcast_uobject_vs() override { return this; }
  // Relinks the script; a root outside the scheduler registers again for one update.
  void vs_relink() override;
};

class text_helper : public uobject {
 public:
  // Display flags: 0 and 1 for the caption renderer, 2 an editor option that is only kept.
  static constexpr uint32_t df_0 = 0x1;
  static constexpr uint32_t df_1 = 0x2;
  static constexpr uint32_t df_2 = 0x4;

  using uobject::uobject;

  uobject* _construct() override { return this; }
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  text_helper* dcast_text_helper() override { return this; }
  // The entity's own ghost handling, then visible = !ghost and one update.
  void vs_make_ghost(bool ghost) override;

  // The text to draw: the literal text in its display encoding when not empty, else the localised key.
  virtual str_shared text() const;
  virtual bool is_text_dirty() const { return false; }
  virtual void clear_text_dirty() {}
  // Visible and not being destroyed.
  bool self_visible() const;
  void apply_visible(bool on) { (void)on; }

  // Packs a colour: each component to clamp(trunc(c * 255 + 0.5), 0, 255), as A<<24 | R<<16 | G<<8 | B.
  static uint32_t pack_color(const _vec4<float>& rgba);
  static _vec4<float> unpack_color(uint32_t argb);

  uint32_t display_flags = 0;
  locale text_key;
  str_shared literal;  // "text": wins over text_key when not empty
  str_shared font;
  uint32_t color = 0;
  float size = 0.f;
  float width = 1.f;
  float height = 1.f;
  float display_dist = 0.f;
  uint32_t h_alignment = 0;
};

class text_helper_counter : public text_helper {
 public:
  static constexpr uint32_t format_count = 9;

  using text_helper::text_helper;

  // After the entity's transform step: advances the countdown (unless it mirrors another counter), rebuilds the text
  // and tells the listeners once it reached 0 counting down.
  void update_xform(time_span step, _matrix<float>& out) override;
  bool load_dynamic(const archive_ref& archive, uint16_t version) override;
  void save_dynamic(const archive_ref& archive) const override;
  bool load_active(const archive_ref& archive, uint16_t version) override;
  void save_active(const archive_ref& archive) const override;
  uint32_t update_type() const override;
  text_helper_counter* dcast_text_helper_counter() override { return this; }
  str_shared text() const override { return shown; }
  bool is_text_dirty() const override { return text_dirty != 0; }
  void clear_text_dirty() override { text_dirty = 0; }

  // Rebuilds the shown text from the mirrored counter's value, or this counter's, when it changed.
  void set_counter_text();
  // The text of `value_ms` in `format` (0-8); any other format gives "".
  static str_shared format_time(uint32_t value_ms, uint32_t format);

  // Script counter triggers link and unlink themselves; they are not owned.
  void add_listener(vs::counter_entity_trigger* listener);
  void remove_listener(vs::counter_entity_trigger* listener);

  str_shared shown;
  bool shown_built = false;  // `shown` was formatted (an empty text may be a format's answer)
  uint32_t last_value = 0;   // "_last_countdown"
  uint32_t countdown = 0;    // "_countdown", ms
  uint8_t running = 0;
  uint8_t text_dirty = 0;
  uint8_t count_up = 0;
  uint32_t start_time = 0;   // "time": the configured start value, ms
  u_vector16<vs::counter_entity_trigger*> listeners;
  uobject_link counter_ref;  // another counter this one shows
  uint32_t counter_format = 3;

 private:
  // The counter whose value is shown instead of this one's, or null.
  text_helper_counter* mirrored() const;
};
