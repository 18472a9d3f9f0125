// Script entities, level text and counters: spawn images, the one update, the counter's step and its text.
#include "dErazud/object/text_helper.h"

#include <cmath>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/localization/subtitle_manager.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "dErazud/vs/vs_block.h"
#include "uGame/interface/ai_action_blocks.h"

namespace {

constexpr uint64_t sleep_asleep = 50;
constexpr uint8_t flags0_df0 = 0x1, flags0_df1 = 0x2, flags0_visible = 0x4, flags0_df2 = 0x8;
constexpr uint8_t state_running = 0x1, state_dirty = 0x2;

void set_asleep(uobject& o) {
  uint64_t word = o.props.load(std::memory_order_relaxed);
  while (!o.props.compare_exchange_weak(
      word, (word & ~uobject::props_sleep_mask) | (sleep_asleep << uobject::props_sleep_shift),
      std::memory_order_relaxed)) {
  }
}

uint32_t color_byte(float c) {
  const float v = std::trunc(c * 255.f + 0.5f);
  if (!(v > 0.f)) return 0;  // NaN included
  return v >= 255.f ? 255u : static_cast<uint32_t>(v);
}

}  // namespace

// ---- script entity ----

void uobject_vs::update_state(time_span step) {
  uobject::update_state(step);
  if (parent_ref.get()) return;
  spatial_unregister(0);
  set_asleep(*this);
  engine.scheduler.unregister_(this);
}

bool uobject_vs::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_dynamic(archive, version)) return false;
  if (version <= 6) {
    vs::core* own = vs_vs(1);
    if (!own || !own->load(*archive)) return false;
    own->name(name());
  }
  props_set(props_shown, false);
  collidable(false);
  return true;
}

uint32_t uobject_vs::update_type() const {
  uint32_t t = 0;
  base_update_type(t);
  return t;
}

void uobject_vs::vs_relink() {
  uobject::vs_relink();
  if (parent_ref.get() || wanted.load(std::memory_order_relaxed)) return;
  // A relinked script gets its one update.
  engine.scheduler.register_(this);
}

// ---- text helper ----

uint32_t text_helper::pack_color(const _vec4<float>& c) {
  return color_byte(c.w) << 24 | color_byte(c.x) << 16 | color_byte(c.y) << 8 | color_byte(c.z);
}

_vec4<float> text_helper::unpack_color(uint32_t argb) {
  return {float((argb >> 16) & 0xFF) / 255.f, float((argb >> 8) & 0xFF) / 255.f, float(argb & 0xFF) / 255.f,
          float(argb >> 24) / 255.f};
}

bool text_helper::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!uobject::load_dynamic(archive, version)) return false;
  u_archive& a = *archive;
  str_shared text_in, key_in, font_in;
  float size_in = 0.f, width_in = 1.f, height_in = 1.f, dist_in = 0.f;
  _vec4<float> rgba{0.f, 0.f, 0.f, 0.f};
  uint8_t flags0 = 0, align = 0;
  a.r_stringz(0, "text", text_in, str_shared::st_string);
  a.r_choose(0, "text_key", key_in);
  a.r_fp32(0, "size", size_in);
  a.r_color(0, "color", rgba);
  a.r_choose(0, "font", font_in);
  a.r_bool8(0, "flags0", flags0);
  a.r_fp32(0, "width", width_in);
  a.r_fp32(0, "height", height_in);
  a.r_u8(0, "h_alignment", align);
  a.r_fp32(0, "display_dist", dist_in);
  if (a.error()) return false;
  literal = text_in;
  text_key.key = key_in;
  text_key.reset();
  size = size_in;
  color = pack_color(rgba);
  font = font_in;
  display_flags = ((flags0 & flags0_df0) ? df_0 : 0) | ((flags0 & flags0_df1) ? df_1 : 0) |
                  ((flags0 & flags0_df2) ? df_2 : 0);
  props_set(props_shown, (flags0 & flags0_visible) != 0);
  width = width_in;
  height = height_in;
  h_alignment = align;
  display_dist = dist_in;
  return true;
}

void text_helper::save_dynamic(const archive_ref& archive) const {
  uobject::save_dynamic(archive);
  u_archive& a = *archive;
  a.w_stringz(0, "text", literal, "Text");
  a.w_stringz(0, "text_key", text_key.key, "Text key");
  a.w_fp32(0, "size", size, "Size");
  a.w_color(0, "color", unpack_color(color), "Color");
  a.w_stringz(0, "font", font, "Font");
  const bool8_item flags[4] = {{0, "display_0", "Display 0", (display_flags & df_0) != 0},
                               {0, "display_1", "Display 1", (display_flags & df_1) != 0},
                               {0, "visible", "Visible", self_visible()},
                               {0, "display_2", "Display 2", (display_flags & df_2) != 0}};
  a.w_bool8(0, flags, 4);
  a.w_fp32(0, "width", width, "Width");
  a.w_fp32(0, "height", height, "Height");
  a.w_u8(0, "h_alignment", static_cast<uint8_t>(h_alignment), "Horizontal alignment");
  a.w_fp32(0, "display_dist", display_dist, "Display distance");
}

void text_helper::vs_make_ghost(bool ghost) {
  uobject::vs_make_ghost(ghost);
  props_set(props_shown, !ghost);
  update_once();
}

str_shared text_helper::text() const {
  if (literal.size() != 0) return subtitle_manager::encode(literal);
  return text_key.value();
}

bool text_helper::self_visible() const { return props_test(props_shown) && !props_test(props_destroying); }

// ---- counter ----

str_shared text_helper_counter::format_time(uint32_t v, uint32_t format) {
  const uint32_t h = (v / 3600000u) % 24u, m = (v / 60000u) % 60u, s = (v / 1000u) % 60u, f = v % 1000u;
  const uint32_t d = v / 86400000u, S = v / 1000u;
  char buffer[48];
  int n = 0;
  // Fixed formats only: nothing from content reaches snprintf's format.
  switch (format) {
    case 0: n = std::snprintf(buffer, sizeof buffer, "%02u:%02u", h, m); break;
    case 1: n = std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", h, m, s); break;
    case 2: n = std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%03u", h, m, s, f); break;
    case 3: n = std::snprintf(buffer, sizeof buffer, "%02u:%02u", h * 60u + m, s); break;
    case 4: n = std::snprintf(buffer, sizeof buffer, "%02u:%02u.%03u", h * 60u + m, s, f); break;
    case 5: n = std::snprintf(buffer, sizeof buffer, "%02u.%03u", S, f); break;
    case 6: n = std::snprintf(buffer, sizeof buffer, "%u %02u:%02u", d, h, m); break;
    case 7: n = std::snprintf(buffer, sizeof buffer, "%u %02u:%02u:%02u", d, h, m, s); break;
    case 8: n = std::snprintf(buffer, sizeof buffer, "%u", v); break;
    default: break;
  }
  if (n <= 0) buffer[0] = 0;
  return str_shared(buffer);
}

text_helper_counter* text_helper_counter::mirrored() const {
  uobject* other = counter_ref.object();
  return other ? other->dcast_text_helper_counter() : nullptr;
}

void text_helper_counter::set_counter_text() {
  const text_helper_counter* source = mirrored();
  const uint32_t v = source ? source->countdown : countdown;
  if (shown_built && v == last_value) return;
  text_dirty = 1;
  last_value = v;
  shown = subtitle_manager::encode(format_time(v, counter_format));
  shown_built = true;
}

void text_helper_counter::update_xform(time_span step, _matrix<float>& out) {
  text_helper::update_xform(step, out);
  const int64_t step_ms = step.value / 1000;
  if (step_ms < 1 || (countdown == 0 && !count_up) || !running || mirrored()) {
    set_counter_text();
    return;
  }
  const uint32_t ms = step_ms > int64_t{0xFFFFFFFF} ? 0xFFFFFFFFu : static_cast<uint32_t>(step_ms);
  if (count_up)
    countdown += ms;
  else
    countdown = ms < countdown ? countdown - ms : 0;
  set_counter_text();
  if (countdown != 0 || count_up) return;
  // A listener may unlink itself from its trigger call: walk a copy.
  const u_vector16<vs::counter_entity_trigger*> called = listeners;
  for (vs::counter_entity_trigger* listener : called) listener->trigger(this, 0);
}

uint32_t text_helper_counter::update_type() const { return text_helper::update_type() | ut_color_blend; }

bool text_helper_counter::load_dynamic(const archive_ref& archive, uint16_t version) {
  if (!text_helper::load_dynamic(archive, version)) return false;
  u_archive& a = *archive;
  uint8_t format = 3;
  uint32_t time_in = 0;
  bool up = false;
  uint16_t ref = 0xFFFF;
  a.r_u8(0, "counter_format", format);
  a.r_time(0, "time", time_in);
  a.r_bool(0, "count_up", up);
  a.r_entity_link(0, "counter_ref", ref);
  if (a.error()) return false;
  counter_format = format;
  start_time = time_in;
  count_up = up ? 1 : 0;
  counter_ref = uobject_link(ref);
  shown = str_shared();  // rebuilt at the next step
  shown_built = false;
  return true;
}

void text_helper_counter::save_dynamic(const archive_ref& archive) const {
  text_helper::save_dynamic(archive);
  u_archive& a = *archive;
  a.w_u8(0, "counter_format", static_cast<uint8_t>(counter_format), "Counter format");
  a.w_time(0, "time", start_time, "Time");
  a.w_bool(0, "count_up", count_up != 0, "Count up");
  // A bound live counter gives its current id, a pending link its stored id, anything else none.
  gtl::weak_ptr<uobject> bound;
  uint16_t stored = 0xFFFF;
  bool valid = false;
  counter_ref.get(bound, stored, valid);
  uint16_t id = 0xFFFF;
  if (const uobject* other = bound.get())
    id = other->id();
  else if (valid && !bound.shared_part())
    id = stored;
  a.w_entity_link(0, "counter_ref", id, "Counter reference");
}

bool text_helper_counter::load_active(const archive_ref& archive, uint16_t version) {
  if (!text_helper::load_active(archive, version)) return false;
  u_archive& a = *archive;
  uint32_t last = 0, value = 0;
  uint8_t state = 0;
  a.r_u32(0, "_last_countdown", last);
  a.r_u32(0, "_countdown", value);
  a.r_bool8(0, "state_flags", state);
  if (a.error()) return false;
  last_value = last;
  countdown = value;
  running = (state & state_running) ? 1 : 0;
  text_dirty = (state & state_dirty) ? 1 : 0;
  set_counter_text();
  return true;
}

void text_helper_counter::save_active(const archive_ref& archive) const {
  text_helper::save_active(archive);
  u_archive& a = *archive;
  a.w_u32(0, "_last_countdown", last_value);
  a.w_u32(0, "_countdown", countdown);
  const bool8_item state[2] = {{0, "running", "Running", running != 0}, {0, "text_dirty", "Text dirty", text_dirty != 0}};
  a.w_bool8(0, state, 2);
}

void text_helper_counter::add_listener(vs::counter_entity_trigger* listener) {
  for (vs::counter_entity_trigger* l : listeners)
    if (l == listener) return;
  listeners.push_back(listener);
}

void text_helper_counter::remove_listener(vs::counter_entity_trigger* listener) {
  for (uint16_t i = 0; i < listeners.size(); ++i)
    if (listeners[i] == listener) {
      listeners.erase(i);
      return;
    }
}
