#include "dErazud/system_ui/system_ui.h"

#include <algorithm>
#include <cstdio>

#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/timing/engine_timing.h"
#include "uCore/debug/trace.h"

namespace {

uconsole::c_int g_storage_icon_step_time("storage_icon_step_time", 200, 20, 2000);

uint32_t wall_now() { return engine.timing.wall_clock_ms(); }

// One span of the intro sequence: from frame `lo` to `hi` (60 per second, inclusive) a cell shows `frame`.
struct intro_span {
  uint8_t lo, hi, frame;
};
struct intro_cell {
  intro_span spans[10];
  int count;
};
// clang-format off
constexpr intro_cell intro_table[storage_icon_base::cell_count] = {
    {{{20, 24, 2}, {25, 29, 10}, {65, 67, 10}, {30, 34, 12}, {71, 73, 12}, {68, 70, 11}, {74, 76, 13}, {77, 79, 14},
      {80, 82, 15}}, 9},
    {{{25, 29, 3}, {30, 34, 11}, {71, 73, 11}, {35, 39, 13}, {77, 79, 13}, {68, 70, 10}, {74, 76, 12}, {80, 82, 14},
      {83, 85, 15}}, 9},
    {{{30, 34, 4}, {35, 39, 12}, {77, 79, 12}, {40, 44, 14}, {83, 85, 14}, {71, 73, 10}, {74, 76, 11}, {80, 82, 13},
      {86, 88, 15}}, 9},
    {{{35, 39, 5}, {40, 44, 13}, {83, 85, 13}, {45, 49, 15}, {89, 91, 15}, {74, 76, 10}, {77, 79, 11}, {80, 82, 12},
      {86, 88, 14}}, 9},
    {{{40, 44, 6}, {45, 49, 14}, {50, 54, 16}, {77, 79, 10}, {80, 82, 11}, {83, 85, 12}, {86, 88, 13}, {89, 91, 14},
      {92, 94, 15}, {95, 127, 8}}, 10},
    {{{45, 49, 7}, {50, 54, 15}, {55, 59, 17}, {80, 82, 10}, {83, 85, 11}, {86, 88, 12}, {89, 91, 13}, {92, 94, 14},
      {95, 97, 15}, {98, 127, 9}}, 10},
};
// clang-format on

uint8_t intro_frame(int cell, uint32_t f) {
  const intro_cell& c = intro_table[cell];
  for (int i = 0; i < c.count; ++i)
    if (f >= c.spans[i].lo && f <= c.spans[i].hi) return c.spans[i].frame;
  return 0;
}

}  // namespace

// ---- storage_icon_base ----

void storage_icon_base::reset() {
  for (int i = 1; i < cell_count; ++i) std::swap(order[i], order[urandom::primary.draw() % (i + 1)]);
}

void storage_icon_base::set_digits(uint32_t value) {
  for (int i = cell_count - 1; i >= 0; --i) {
    slot_desc& slot = slots[i];
    const uint8_t target = static_cast<uint8_t>(value % 10 + 1);
    value /= 10;
    slot.changed = target != slot.target;
    slot.target = target;
    slot.current = slot.previous = 1;
  }
}

void storage_icon_base::update_target() {
  switch (mode) {
    case mode_progress: {
      set_digits(cengine::loader_progress::progress_display());
      bool any = false;
      for (const slot_desc& slot : slots) any |= slot.changed != 0;
      if (!any) slots[cell_count - 1].changed = 1;
      break;
    }
    case mode_odometer:
      set_digits(g_game ? g_game->mapldr_data().odometer : 0);
      break;
    case mode_argument: {
      const str_shared text = g_game ? g_game->disk_writing_icon_argument() : str_shared();
      unsigned char d[cell_count] = {};
      const bool parsed = text.c_str() && std::sscanf(text.c_str(), "%1hhu%1hhu.%1hhu%1hhu.%1hhu%1hhu", &d[0], &d[1],
                                                      &d[2], &d[3], &d[4], &d[5]) == cell_count;
      uint32_t value = 0;
      // "%1hhu" reads one digit, so each is below 10.
      if (parsed)
        for (unsigned char digit : d) value = value * 10 + digit;
      set_digits(value);
      break;
    }
    default:  // the intro sequence keeps its targets
      break;
  }
}

void storage_icon_base::roll(slot_desc& slot) {
  const uint32_t r = random.draw();
  slot.previous = slot.current;
  slot.current = static_cast<uint8_t>(mode == mode_argument ? 12 + r % 5 : 11 + r % 6);
}

void storage_icon_base::animate_intro(uint32_t elapsed_ms) {
  const uint32_t f = static_cast<uint32_t>(static_cast<double>(elapsed_ms) / 16.66666);
  if (f > 127) return;
  for (int i = 0; i < cell_count; ++i) {
    slots[i].previous = slots[i].current;
    slots[i].current = intro_frame(i, f);
  }
}

void storage_icon_base::animate(uint32_t elapsed_ms, uint32_t step_ms) {
  if (mode == mode_intro) return animate_intro(elapsed_ms);
  const uint32_t step = elapsed_ms / std::max<uint32_t>(step_ms, 1);
  const uint32_t k = step % cell_count;
  if (mode == mode_progress) {
    const uint8_t phase = static_cast<uint8_t>(step / cell_count % 3);
    if (phase == 0 && last_phase != 0) {
      reset();
      update_target();
    }
    last_phase = phase;
    for (uint32_t j = 0; j < cell_count && phase != 2; ++j) {
      slot_desc& slot = slots[order[j]];
      if (phase == 1 && j <= k)
        settle(slot, slot.target);
      else if (slot.changed)
        roll(slot);
      else if (phase == 0)
        settle(slot, slot.target);
    }
    return;
  }
  if (mode != mode_odometer && mode != mode_argument) return;  // a mode the icon does not know stays still
  const uint8_t phase = static_cast<uint8_t>(step / cell_count % 5);
  last_phase = phase;
  if (phase == 2) return;
  for (uint32_t j = 0; j < cell_count; ++j) {
    slot_desc& slot = slots[order[j]];
    const bool first = j <= k;
    if (phase == 0 || phase == 3) {
      if (first) roll(slot);
    } else if (!first) {
      roll(slot);
    } else {
      settle(slot, phase == 1 ? slot.target : 0);
    }
  }
}

void storage_icon_base::render_frame(const ui_item& item, uint8_t current, uint8_t previous) {
  item.render(0xFF0000FFu | static_cast<uint32_t>(current) << 16 | static_cast<uint32_t>(previous) << 8);
}

// ---- storage_icon ----

void storage_icon::show(bool enable, uint32_t duration) {
  if (!enable || !g_game) return;
  ui_item* const item = g_game->disk_writing_icon();
  if (!item || !is_game_ui_enabled()) return;
  const uint32_t type = g_game->disk_writing_icon_type();
  const str_shared texture = g_game->disk_writing_icon_texture();
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  if (type != mode) {
    mode = type;
    item->set_image(texture, item->rect());
  }
  reset();
  last_phase = 0;
  update_target();
  item_ = item;
  const uint32_t now = wall_now();
  start_ = std::min(start_, now);
  // A duration past the clock's range means "no sooner than the clock's end", never an end in the past.
  const uint32_t until = duration > 0xFFFFFFFFu - now ? 0xFFFFFFFFu : now + duration;
  end_ = std::max(end_, until);
}

void storage_icon::hide(bool hide) {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  // An icon shown at wall time 0 would get the end 0, which means no end.
  if (hide && item_) end_ = start_ ? start_ : 1;
}

uint32_t storage_icon::lock(int delta) {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  lock_count_ += delta;
  if (lock_count_ != 0 || !item_) return 0;
  end_ = start_ + unlock_linger_ms;
  return end_;
}

void storage_icon::hide_locked() {
  item_ = nullptr;
  start_ = hidden_start;
  end_ = 0;
  engine.popup.release_from_icon(wall_now());
}

bool storage_icon::expire_locked(uint32_t now) {
  if (!item_ || end_ == 0 || end_ >= now) return false;
  hide_locked();
  return true;
}

void storage_icon::update() {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  const uint32_t now = wall_now();
  if (!item_ || expire_locked(now)) return;
  animate(now - start_, static_cast<uint32_t>(g_storage_icon_step_time.get_value()));
}

void storage_icon::clear() {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  if (item_) hide_locked();
}

void storage_icon::draw() {
  ui_item item;
  uint32_t drawn_mode;
  slot_desc cells[cell_count];
  {
    threading::scoped_lock<threading::spin_lock> guard(lock_);
    if (!item_ || expire_locked(wall_now())) return;
    item = *item_;
    drawn_mode = mode;
    std::copy(std::begin(slots), std::end(slots), cells);
  }
  const ui_rect whole = item.rect();
  const float w = whole.w / cell_count;
  for (int i = 0; i < cell_count; ++i) {
    item.set_rect({whole.x + w * static_cast<float>(i), whole.y, w, whole.h});
    render_frame(item, cells[i].current, cells[i].previous);
    if (drawn_mode == mode_argument && (i == 1 || i == 3)) {
      // A dot between the pairs: centred on the border to the next cell, low in the cell.
      item.set_rect({whole.x + w * static_cast<float>(i + 1) - w * 0.5f, whole.y + whole.h * 0.4f, w, whole.h});
      render_frame(item, separator_frame, separator_frame);
    }
  }
}

void storage_icon::destroy() {
  debug::trace("storage_icon.destroy");  // shutdown order is checked through the tracer
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  item_ = nullptr;
  start_ = hidden_start;
  end_ = 0;
}

storage_icon::state_rec storage_icon::state() const {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  state_rec out{item_ != nullptr, start_, end_, mode, {}, {}};
  std::copy(std::begin(slots), std::end(slots), out.slots);
  std::copy(std::begin(order), std::end(order), out.order);
  return out;
}

int32_t storage_icon::lock_count() const {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  return lock_count_;
}

// ---- system_message ----

void system_message::show(const riduraz::font_ptr& font, float x, float y, float size, uint32_t colour,
                          const umainmenu::locale& text, uint32_t duration) {
  {
    threading::scoped_lock<threading::spin_lock> guard(lock_);
    text_ = text;
    font_ = font;
  }
  x_.store(x, std::memory_order_relaxed);
  y_.store(y, std::memory_order_relaxed);
  size_.store(size, std::memory_order_relaxed);
  colour_.store(colour, std::memory_order_relaxed);
  hide_time_.store(duration == 0xFFFFFFFFu ? 0xFFFFFFFFu : engine.timing.game_time_ms + duration,
                   std::memory_order_relaxed);
}

void system_message::show(const umainmenu::locale& text, uint32_t) {
  riduraz::font_ptr dropped;  // released outside the lock
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  text_ = text;
  dropped = std::move(font_);
}

void system_message::hide(const str_shared& key) {
  {
    threading::scoped_lock<threading::spin_lock> guard(lock_);
    if (key.size() != 0 && !(key == text_.text)) return;
    text_ = umainmenu::locale{str_shared(""), 0};
  }
  hide_time_.store(0, std::memory_order_relaxed);
  size_.store(-1.f, std::memory_order_relaxed);
}

void system_message::destroy() {
  debug::trace("system_message.destroy");  // shutdown order is checked through the tracer
  riduraz::font_ptr dropped;
  umainmenu::locale text{};
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  dropped = std::move(font_);
  std::swap(text, text_);
}

umainmenu::locale system_message::text() const {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  return text_;
}

riduraz::font_ptr system_message::font() const {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  return font_;
}

// ---- popup_message ----

void popup_message::show(const umainmenu::locale& text, emode mode, uint32_t duration, umainmenu::ui_menu* menu) {
  {
    threading::scoped_lock<threading::spin_lock> guard(lock_);
    text_ = text;
  }
  mode_.store(mode, std::memory_order_relaxed);
  duration_.store(std::max(duration, min_duration_ms), std::memory_order_relaxed);
  menu_.store(menu, std::memory_order_relaxed);
  start_.store(wall_now(), std::memory_order_relaxed);
}

void popup_message::hide(const str_shared& key) {
  {
    threading::scoped_lock<threading::spin_lock> guard(lock_);
    if (!(key == text_.text)) return;
  }
  const uint32_t now = wall_now();
  const uint32_t s = start_.load(std::memory_order_relaxed);
  const uint32_t d = duration_.load(std::memory_order_relaxed);
  // A popup shown until hidden leaves as one that was shown for 500 ms.
  uint32_t end = d == until_hidden ? s + 500 : s + d;
  if (end - now >= 500) end = now - s < 500 ? now + (now - s) : now + 500;
  duration_.store(end, std::memory_order_relaxed);
  start_.store(0, std::memory_order_relaxed);
}

void popup_message::release_from_icon(uint32_t now) {
  if (wait_for_icon.exchange(0, std::memory_order_relaxed)) start_.store(now, std::memory_order_relaxed);
}

void popup_message::destroy() {
  debug::trace("popup_message.destroy");  // shutdown order is checked through the tracer
  umainmenu::locale text{};
  {
    threading::scoped_lock<threading::spin_lock> guard(lock_);
    std::swap(text, text_);
  }
  menu_.store(nullptr, std::memory_order_relaxed);
}

umainmenu::locale popup_message::text() const {
  threading::scoped_lock<threading::spin_lock> guard(lock_);
  return text_;
}

void cengine::draw_rtx_icon(bool, bool) {}
