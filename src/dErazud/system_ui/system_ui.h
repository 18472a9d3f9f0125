// The engine's system UI: the storage icon, the system message and the popup message.
//
// All three are members of the engine object and sit on top of everything else on screen.
// - The storage icon is an animated six-digit counter shown while save data is written. The save and platform code
//   shows, locks, unlocks and hides it from its own threads; the primary thread updates it once per serial part and
//   the renderer's system UI pass draws it. Every operation takes the icon's spin lock. Its times are wall-clock
//   milliseconds since the engine started; a hidden icon has no item, start 0xFFFFFFFF and end 0 (0: no end).
// - The system message is one localised line at a position, shown until hidden or until its hide time (game
//   milliseconds; 0xFFFFFFFF never). The popup message is one localised text a menu shows for a time (wall
//   milliseconds). Both are written and read on the primary and secondary threads: the reference-counted parts (text,
//   font) are swapped under a spin lock, every other field is a single atomic word. Drawing them and fading them
//   belongs to the passes and menus that read them.
#pragma once

#include <atomic>
#include <cstdint>

#include "dErazud/menu/main_menu.h"
#include "dErazud/ui/ui_item.h"
#include "rIduraz/interface/font.h"
#include "uCore/random/urandom.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

// The storage icon's animation: six cells, each drawn from one of 18 frames of the icon texture (0 blank, 1 to 10 the
// digits 0 to 9, 11 to 17 rolling and special frames). Cells roll, then settle on their targets one by one in a
// shuffled visiting order.
class storage_icon_base {
 public:
  static constexpr uint32_t mode_progress = 0;  // the load progress
  static constexpr uint32_t mode_odometer = 1;  // the odometer of the game's map-loader data
  static constexpr uint32_t mode_argument = 2;  // the game's argument text, as three pairs of digits
  static constexpr uint32_t mode_intro = 3;     // a fixed intro sequence
  static constexpr int cell_count = 6;
  static constexpr uint8_t separator_frame = 11;

  struct slot_desc {
    uint8_t current = 1;
    uint8_t previous = 1;
    uint8_t target = 1;
    uint8_t changed = 1;
  };

  // Shuffles the visiting order with the primary random generator.
  void reset();
  // Takes the targets from the source of the current mode (nothing in the intro mode); every cell shows 0 again.
  void update_target();
  // Advances the animation to `elapsed_ms` since the icon was shown, at `step_ms` per step.
  void animate(uint32_t elapsed_ms, uint32_t step_ms);
  // Draws a copy of `item` whose colour word carries the two frames (red the current, green the previous).
  static void render_frame(const ui_item& item, uint8_t current, uint8_t previous);
  // Draws cell `i` at `item`'s place.
  void render_slot(const ui_item& item, int i) const { render_frame(item, slots[i].current, slots[i].previous); }

  slot_desc slots[cell_count];
  urandom::simple random{1};  // the cells' own generator, for rolling frames
  uint8_t order[cell_count] = {0, 1, 2, 3, 4, 5};
  uint32_t mode = mode_odometer;
  uint8_t last_phase = 0;

 private:
  void set_digits(uint32_t value);
  void roll(slot_desc& slot);
  static void settle(slot_desc& slot, uint8_t frame) { slot.current = slot.previous = frame; }
  void animate_intro(uint32_t elapsed_ms);
};

class storage_icon : public storage_icon_base {
 public:
  static constexpr uint32_t hidden_start = 0xFFFFFFFFu;
  static constexpr uint32_t unlock_linger_ms = 3000;  // the icon stays this long from its start once unlocked

  // Shows the game's icon (when enabled, the game has one and its UI may be shown) for at least `duration` ms from
  // now; a second show keeps the first start and extends the end.
  void show(bool enable, uint32_t duration);
  // With `hide` set, ends a shown icon at the next update.
  void hide(bool hide);
  // Lock count += delta; when it reaches 0 while the icon is shown, the end becomes start + 3,000 ms and is returned
  // (else 0). The save paths lock with +1 before writing and -1 after.
  uint32_t lock(int delta);
  // Primary thread, every serial part: hides the icon once its end passed, else animates it.
  void update();
  // Hides at once.
  void clear();
  // The renderer's system UI pass: hides the icon once its end passed, else draws its six cells.
  void draw();
  // The engine is going down.
  void destroy();

  // A consistent copy of the icon's state (tools and tests).
  struct state_rec {
    bool shown;
    uint32_t start;
    uint32_t end;
    uint32_t mode;
    slot_desc slots[cell_count];
    uint8_t order[cell_count];
  };
  state_rec state() const;
  int32_t lock_count() const;

 private:
  // Hides under the held lock and lets a popup that waits for the icon start.
  void hide_locked();
  // Hides under the held lock when the end passed; true when it did.
  bool expire_locked(uint32_t now);

  mutable threading::spin_lock lock_;  // guards everything below and the animation state of the base
  int32_t lock_count_ = 0;
  ui_item* item_ = nullptr;  // the game's item; null while hidden
  uint32_t start_ = hidden_start;
  uint32_t end_ = 0;
};

class system_message {
 public:
  // Shows `text` at (x, y) with `size`, `colour` and `font` for `duration` game ms (0xFFFFFFFF: until hidden).
  void show(const riduraz::font_ptr& font, float x, float y, float size, uint32_t colour, const umainmenu::locale& text,
            uint32_t duration);
  // Sets only the text and drops the font.
  void show(const umainmenu::locale& text, uint32_t);
  // Hides the message when `key` is empty or is the shown text.
  void hide(const str_shared& key);
  void destroy();

  umainmenu::locale text() const;
  riduraz::font_ptr font() const;
  uint32_t hide_time() const { return hide_time_.load(std::memory_order_relaxed); }
  float x() const { return x_.load(std::memory_order_relaxed); }
  float y() const { return y_.load(std::memory_order_relaxed); }
  float size() const { return size_.load(std::memory_order_relaxed); }
  uint32_t colour() const { return colour_.load(std::memory_order_relaxed); }

 private:
  mutable threading::spin_lock lock_;  // guards text_ and font_
  umainmenu::locale text_{};
  riduraz::font_ptr font_;
  std::atomic<uint32_t> hide_time_{0xFFFFFFFFu};
  std::atomic<float> x_{0.f};
  std::atomic<float> y_{0.f};
  std::atomic<float> size_{0.f};
  std::atomic<uint32_t> colour_{0};
};

class popup_message {
 public:
  // The display kind, chosen by the menu that shows the popup.
  enum emode : uint32_t {};
  static constexpr uint32_t min_duration_ms = 1000;
  static constexpr uint32_t until_hidden = 0xFFFFFFFFu;

  // Shows `text` from now for `duration` ms (at least 1,000; 0xFFFFFFFF until hidden) on behalf of `menu`.
  void show(const umainmenu::locale& text, emode mode, uint32_t duration, umainmenu::ui_menu* menu);
  void show_after_ico(const umainmenu::locale&, emode, uint32_t) {}
  // When `key` is the shown text, turns the rest of its time into a short exit (start becomes 0 and the duration the
  // end time).
  void hide(const str_shared& key);
  void destroy();

  umainmenu::locale text() const;
  emode mode() const { return static_cast<emode>(mode_.load(std::memory_order_relaxed)); }
  uint32_t start() const { return start_.load(std::memory_order_relaxed); }
  uint32_t duration() const { return duration_.load(std::memory_order_relaxed); }
  umainmenu::ui_menu* menu() const { return menu_.load(std::memory_order_relaxed); }

  // The storage icon went away: a popup that waited for it starts now (wall ms).
  void release_from_icon(uint32_t now);

  std::atomic<uint8_t> wait_for_icon{0};  // set by the menu manager while the popup waits for the storage icon

 private:
  std::atomic<uint32_t> start_{0};  // wall ms
  mutable threading::spin_lock lock_;  // guards text_
  umainmenu::locale text_{};
  std::atomic<uint32_t> mode_{0};
  std::atomic<uint32_t> duration_{0};
  std::atomic<umainmenu::ui_menu*> menu_{nullptr};  // the owning menu, not owned; cleared by destroy
};
