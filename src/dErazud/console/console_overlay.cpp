// The console overlay: key handling, the completion list, key repeat and drawing (see console_overlay.h).
#include "dErazud/console/console_overlay.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "dErazud/console/console.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/timing/engine_timing.h"
#include "dErazud/window/window.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/core/u_platform.h"
#include "uCore/log/log.h"
#include "uInput/bindings/key_names.h"

namespace uconsole {
namespace {

using namespace uinput::keys;
using scoped_spin = threading::scoped_lock<threading::spin_lock>;

constexpr unsigned input_color = 0xFF8080FF;
constexpr unsigned plain_color = 0xFFFFFFFF;
constexpr unsigned selected_color = 0xFF00FFFF;
constexpr auto console_render_mode = static_cast<urender::font::rendermode>(3);
constexpr size_t typed_max = 4094;  // longest input line kept
constexpr int character_keys = 84;  // key ids below this may type a character

// Characters of the keys below 84: unshifted and shifted rows. Upper-case letters cannot be typed.
struct character_rows {
  char plain[character_keys] = {};
  char shifted[character_keys] = {};
};

constexpr character_rows make_character_rows() {
  character_rows rows;
  const char digits[] = "1234567890";
  const char digit_shifts[] = "!@#$%^&*()";
  for (int i = 0; i < 10; ++i) {
    rows.plain[k1 + i] = digits[i];
    rows.shifted[k1 + i] = digit_shifts[i];
  }
  const char top[] = "qwertyuiop", middle[] = "asdfghjkl", bottom[] = "zxcvbnm";
  for (int i = 0; i < 10; ++i) rows.plain[kQ + i] = rows.shifted[kQ + i] = top[i];
  for (int i = 0; i < 9; ++i) rows.plain[kA + i] = rows.shifted[kA + i] = middle[i];
  for (int i = 0; i < 7; ++i) rows.plain[kZ + i] = rows.shifted[kZ + i] = bottom[i];
  struct pair {
    int key;
    char plain, shifted;
  };
  const pair pairs[] = {
      {kMINUS, '-', '_'},     {kEQUALS, '=', '+'},      {kLBRACKET, '[', '{'}, {kRBRACKET, ']', '}'},
      {kSEMICOLON, ';', ':'}, {kAPOSTROPHE, '\'', '"'}, {kGRAVE, 0, '~'},      {kBACKSLASH, '\\', '|'},
      {kCOMMA, ',', '<'},     {kPERIOD, '.', '>'},      {kSLASH, '/', '?'},    {kMULTIPLY, '*', '*'},
      {kSPACE, ' ', ' '},     {kNUMPAD7, '7', '7'},     {kNUMPAD8, '8', '8'},  {kNUMPAD9, '9', '9'},
      {kNUMPAD4, '4', '4'},   {kNUMPAD5, '5', '5'},     {kNUMPAD6, '6', '6'},  {kNUMPAD1, '1', '1'},
      {kNUMPAD2, '2', '2'},   {kNUMPAD3, '3', '3'},     {kNUMPAD0, '0', '0'},  {kSUBTRACT, '-', '-'},
      {kADD, '+', '+'},       {kDECIMAL, '.', '.'}};
  for (const pair& p : pairs) {
    rows.plain[p.key] = p.plain;
    rows.shifted[p.key] = p.shifted;
  }
  return rows;
}

constexpr character_rows k_characters = make_character_rows();

uint32_t engine_milliseconds(void*) {
  const uint64_t per_ms = platform.ticks_per_ms;
  if (per_ms != 0) return static_cast<uint32_t>((u_platform::tick_count() - global_init_timer) / per_ms);
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The clock and its context; installed by tests before the overlay runs, read by every overlay thread.
std::atomic<overlay_clock> g_clock{engine_milliseconds};
std::atomic<void*> g_clock_context{nullptr};

uint32_t log_line_count() {
  log_lock();
  const uint32_t n = log_file().size();
  log_unlock();
  return n;
}

}  // namespace

void set_overlay_clock(overlay_clock clock, void* context) {
  g_clock_context.store(context, std::memory_order_relaxed);
  g_clock.store(clock ? clock : engine_milliseconds, std::memory_order_release);
}

uint32_t overlay_milliseconds() {
  const overlay_clock clock = g_clock.load(std::memory_order_acquire);
  return clock(g_clock_context.load(std::memory_order_relaxed));
}

// ---- showing ----

void server_impl::show() {
  if (shown_.exchange(true, std::memory_order_acq_rel)) return;
  overlay_.scroll.store(0, std::memory_order_relaxed);
  {
    scoped_spin hold(history_lock_);
    input_line_[0] = 0;
    history_position_ = 0;
  }
  update_finder();
  {
    scoped_spin hold(overlay_.repeat_lock);
    overlay_.repeat_accumulator = 0.0f;
    overlay_.repeat_rate = 1.0f;
  }
  if (g_input) {
    g_input->capture(this, 1000);
    g_input->deactivate_vibration();
  }
  if (!g_render) return;
  scoped_spin hold(overlay_.resources_lock);
  if (!overlay_.font) overlay_.font = g_render->create_font(str_shared("console"));
  if (!overlay_.background)
    overlay_.background = g_render->create_shader("ui_base", "console", nullptr, 0xFFFFFFFF, "unknown");
}

void server_impl::hide() {
  if (!shown_.exchange(false, std::memory_order_acq_rel)) return;
  if (!g_input) return;
  g_input->release(this);
  if (!engine.timing.paused.load(std::memory_order_relaxed) || engine.timing.paused_step) g_input->activate_vibration();
}

bool server_impl::has_background() {
  scoped_spin hold(overlay_.resources_lock);
  return static_cast<bool>(overlay_.background);
}

void release_render_resources() {
  server_impl* c = existing_console();
  if (!c) return;
  riduraz::font_ptr font;
  riduraz::shader_ptr background;
  {
    scoped_spin hold(c->overlay_.resources_lock);
    font = std::move(c->overlay_.font);
    background = std::move(c->overlay_.background);
  }
  // Both are dropped here, outside the lock.
}

// ---- the completion list ----

void server_impl::update_finder() {
  char input[execute_buffer];
  {
    scoped_spin hold(history_lock_);
    std::memcpy(input, input_line_, sizeof(input));
  }
  input[execute_buffer - 1] = 0;

  threading::owner_lock_guard hold(overlay_.finder_lock);
  overlay_rec& o = overlay_;
  if (!input[0]) {
    o.finder_shown = false;
    return;
  }
  const size_t length = std::strlen(input);
  char pattern[execute_buffer + 2];
  pattern[0] = '*';
  std::memcpy(pattern + 1, input, length);
  pattern[length + 1] = '*';
  pattern[length + 2] = 0;

  o.finder.clear();
  o.finder_selected = -1;
  {
    threading::scoped_lock<threading::mutex> registry(registry_lock_);
    for (const entry& e : registry_)
      if (sz_wildcard_match(pattern, e.name)) o.finder.push_back(finder_entry{e.name, e.cmd});  // full: no more
  }
  o.finder_count = static_cast<uint16_t>(o.finder.size());
  if (o.finder_count == 0) {
    o.finder_shown = false;
    return;
  }
  o.finder_selected = 0;
  for (uint16_t i = 0; i < o.finder_count; ++i)
    if (std::strncmp(o.finder[i].name, input, length) == 0) {
      o.finder_selected = i;
      break;
    }
  o.finder_shown = true;
  set_finder_scroll_position(o.finder_selected);
}

void server_impl::set_finder_scroll_position(int32_t entry) {
  overlay_rec& o = overlay_;
  const int32_t count = o.finder_count;
  const int32_t rows = overlay_rec::window_size;
  if (count <= rows) {
    o.finder_first = 0;
    o.finder_last = count - 1;
    return;
  }
  int32_t last = (entry - 1 > 0 ? entry - 1 : 0) + rows - 1;
  if (last > count - 1) last = count - 1;
  o.finder_last = last;
  o.finder_first = last - (rows - 1);
}

void server_impl::finder_move_up() {
  overlay_rec& o = overlay_;
  const int32_t count = o.finder_count;
  if (count == 0) return;
  if (o.finder_selected <= 0) {
    o.finder_selected = count - 1;
    o.finder_last = count - 1;
    o.finder_first = count > overlay_rec::window_size ? count - overlay_rec::window_size : 0;
    return;
  }
  --o.finder_selected;
  if (o.finder_selected <= o.finder_first) set_finder_scroll_position(o.finder_selected);
}

void server_impl::finder_move_down() {
  overlay_rec& o = overlay_;
  const int32_t count = o.finder_count;
  if (count == 0) return;
  if (o.finder_selected < 0 || o.finder_selected >= count - 1) {
    o.finder_selected = 0;
    o.finder_first = 0;
    o.finder_last = (count < overlay_rec::window_size ? count : overlay_rec::window_size) - 1;
    return;
  }
  ++o.finder_selected;
  if (o.finder_selected >= o.finder_last && o.finder_last < count - 1) {
    ++o.finder_first;
    ++o.finder_last;
  }
}

void server_impl::finder_forget(command* c) {
  threading::owner_lock_guard hold(overlay_.finder_lock);
  overlay_rec& o = overlay_;
  bool removed = false;
  for (size_t i = o.finder.size(); i-- > 0;)
    if (o.finder[i].cmd == c) {
      o.finder.erase(i);
      removed = true;
    }
  if (!removed) return;
  o.finder_count = static_cast<uint16_t>(o.finder.size());
  if (o.finder_count == 0) {
    o.finder_selected = -1;
    o.finder_shown = false;
    return;
  }
  if (o.finder_selected >= o.finder_count) o.finder_selected = o.finder_count - 1;
  set_finder_scroll_position(o.finder_selected < 0 ? 0 : o.finder_selected);
}

bool server_impl::finder_active() {
  threading::owner_lock_guard hold(overlay_.finder_lock);
  return overlay_.finder_shown;
}

void server_impl::finder_state(int32_t& selected, int32_t& first, int32_t& last, uint16_t& count) {
  threading::owner_lock_guard hold(overlay_.finder_lock);
  selected = overlay_.finder_selected;
  first = overlay_.finder_first;
  last = overlay_.finder_last;
  count = overlay_.finder_count;
}

void server_impl::finder_coords(float& top, float& bottom, float& line_height) {
  riduraz::font_ptr font;
  {
    scoped_spin hold(overlay_.resources_lock);
    font = overlay_.font;
  }
  uint16_t count;
  {
    threading::owner_lock_guard hold(overlay_.finder_lock);
    count = overlay_.finder_count;
  }
  const float h = font ? font->current_height() : 0.0f;
  const float height = static_cast<float>(engine.window.window_height);
  const float rows = count < overlay_rec::window_size ? count : overlay_rec::window_size;
  line_height = h;
  bottom = height - 3.0f * h;
  top = bottom - (rows + 1.0f) * h;
}

// ---- keys ----

void server_impl::r_on_key_press(int, int key, int modifiers, int) {
  if (engine.key_wait.load(std::memory_order_acquire) != 0 &&
      engine.engine_state.load(std::memory_order_acquire) == es_loading && (key == kESCAPE || key == padB))
    engine.key_pressed.store(1, std::memory_order_release);
  on_press_key(key, modifiers, false);
}

void server_impl::r_on_key_release(int, int, int, int) {
  scoped_spin hold(overlay_.repeat_lock);
  overlay_.repeat_accumulator = 0.0f;
  overlay_.repeat_rate = 1.0f;
}

void server_impl::r_on_key_hold(int, int key, int modifiers) {
  float kept;
  {
    scoped_spin hold(overlay_.repeat_lock);
    if (!overlay_.repeat_due) return;
    overlay_.repeat_due = false;
    kept = overlay_.repeat_accumulator;
  }
  on_press_key(key, modifiers, true);
  scoped_spin hold(overlay_.repeat_lock);
  overlay_.repeat_accumulator = kept;
}

void server_impl::r_on_mouse_move(float, float, int wheel_steps, int modifiers) {
  // Every step is a held page key; only the first can find a repeat due, so one call does what all of them would.
  if (wheel_steps > 0) r_on_key_hold(0, kPRIOR, modifiers);
  if (wheel_steps < 0) r_on_key_hold(0, kNEXT, modifiers);
}

void server_impl::on_press_key(int key, int modifiers, bool repeat) {
  if (!repeat) {
    scoped_spin hold(overlay_.repeat_lock);
    overlay_.repeat_rate = 1.0f;
  }
  const auto append = [this](char ch) {
    {
      scoped_spin hold(history_lock_);
      const size_t length = strnlen(input_line_, execute_buffer);
      if (length < typed_max + 1) {
        input_line_[length] = ch;
        input_line_[length + 1] = 0;
      }
    }
    update_finder();
  };

  if (key >= 0 && key < character_keys && !(modifiers & uinput::mod_control)) {
    const char ch = (modifiers & uinput::mod_shift) ? k_characters.shifted[key] : k_characters.plain[key];
    if (ch) append(ch);
  }

  switch (key) {
    case kESCAPE:
    case kGRAVE:
      if (g_level && !repeat) hide();
      break;
    case kBACK: {
      {
        scoped_spin hold(history_lock_);
        const size_t length = strnlen(input_line_, execute_buffer);
        if (length > 0) input_line_[length - 1] = 0;
      }
      update_finder();
      break;
    }
    case kTAB:
    case padB: {
      threading::owner_lock_guard hold(overlay_.finder_lock);
      overlay_rec& o = overlay_;
      if (o.finder_selected < 0 || o.finder_count == 0) break;
      if (o.finder_shown) {
        o.finder_shown = false;
      } else if (modifiers & uinput::mod_shift) {
        o.finder_selected = o.finder_selected > 0 ? o.finder_selected - 1 : o.finder_count - 1;
      } else {
        o.finder_selected = o.finder_selected + 1 < o.finder_count ? o.finder_selected + 1 : 0;
      }
      scoped_spin line(history_lock_);
      std::snprintf(input_line_, execute_buffer - 1, "%s ", o.finder[o.finder_selected].name);
      break;
    }
    case kRETURN:
    case kNUMPADENTER:
    case padA: {
      char typed[execute_buffer];
      {
        scoped_spin hold(history_lock_);
        std::memcpy(typed, input_line_, sizeof(typed));
      }
      typed[execute_buffer - 1] = 0;
      execute_user(typed);
      overlay_.scroll.store(0, std::memory_order_relaxed);
      {
        scoped_spin hold(history_lock_);
        input_line_[0] = 0;
      }
      update_finder();
      break;
    }
    case kDIVIDE:
      append('/');
      break;
    case kUP:
    case padDPAD_LEFT:
      if (finder_active()) {
        threading::owner_lock_guard hold(overlay_.finder_lock);
        finder_move_up();
      } else {
        select_command(true);
      }
      break;
    case kDOWN:
    case padDPAD_RIGHT:
      if (finder_active()) {
        threading::owner_lock_guard hold(overlay_.finder_lock);
        finder_move_down();
      } else if (history_position() >= 2) {
        select_command(false);
      }
      break;
    case kPRIOR:
    case padDPAD_UP: {
      const uint32_t lines = log_line_count();
      const uint32_t scroll = overlay_.scroll.load(std::memory_order_relaxed) + 1;
      overlay_.scroll.store(lines == 0 ? 0 : (scroll < lines ? scroll : lines - 1), std::memory_order_relaxed);
      break;
    }
    case kNEXT:
    case padDPAD_DOWN: {
      const uint32_t scroll = overlay_.scroll.load(std::memory_order_relaxed);
      overlay_.scroll.store(scroll > 0 ? scroll - 1 : 0, std::memory_order_relaxed);
      break;
    }
    default:
      break;
  }

  {
    scoped_spin hold(history_lock_);
    if (strnlen(input_line_, execute_buffer) > typed_max) input_line_[typed_max] = 0;
  }
  scoped_spin hold(overlay_.repeat_lock);
  overlay_.repeat_due = false;
  overlay_.repeat_accumulator = 0.0f;
}

// ---- key repeat ----

void server_impl::on_frame() {
  if (!shown()) return;
  const uint32_t now = overlay_milliseconds();
  scoped_spin hold(overlay_.repeat_lock);
  overlay_rec& o = overlay_;
  float dt = static_cast<float>(now - o.last_ms) / 1000.0f;
  if (dt > overlay_rec::max_frame_seconds) dt = overlay_rec::max_frame_seconds;
  o.last_ms = now;
  o.repeat_accumulator += dt * o.repeat_rate;
  if (o.repeat_accumulator >= overlay_rec::repeat_period) {
    o.repeat_due = true;
    o.repeat_accumulator -= overlay_rec::repeat_period;
    o.repeat_rate += overlay_rec::repeat_speed_up;
  }
}

// ---- drawing ----

void server_impl::render() {
  if (g_benchmark.load(std::memory_order_relaxed) || !shown()) return;
  riduraz::font_ptr font;
  {
    scoped_spin hold(overlay_.resources_lock);
    font = overlay_.font;
  }
  if (!font) return;

  char line[execute_buffer + 3];
  {
    scoped_spin hold(history_lock_);
    std::snprintf(line, sizeof(line), ": %s", input_line_);
  }
  if ((overlay_milliseconds() / 500) & 1) {
    const size_t length = std::strlen(line);
    line[length] = '_';
    line[length + 1] = 0;
  }

  const float height = static_cast<float>(engine.window.window_height);
  font->reset_size();
  font->set_h_alignment(urender::ha_left);
  const float h = font->current_height();
  font->out_set(0.0f, static_cast<float>(static_cast<int>(height - h)) - 2.0f * h);
  font->set_color(input_color);
  font->out_prev("%s", line);

  const uint32_t skip = overlay_.scroll.load(std::memory_order_relaxed);
  log_lock();
  const u_vector32<str_shared>& log = log_file();
  for (uint32_t i = log.size() > skip ? log.size() - skip : 0; i-- > 0;) {
    const char* text = log[i].c_str();
    if (!text) text = "";
    unsigned color = plain_color;
    switch (text[0]) {
      case '!': color = 0xFFFF7F7F; break;
      case '*': color = 0xFF777777; break;
      case '-': color = 0xFF00FF00; break;
      case '^': color = 0xFF00FFFF; break;
      case '~': color = 0xFFFFFF00; break;
      default: break;
    }
    if (color != plain_color) ++text;
    font->set_color(color);
    if (!font->out_prev("%s", text)) break;
  }
  log_unlock();
  font->draw(console_render_mode, 0, 0, 1, 0);
}

void server_impl::render_finder() {
  threading::owner_lock_guard hold(overlay_.finder_lock);
  const overlay_rec& o = overlay_;
  if (!o.finder_shown || o.finder_count == 0) return;
  riduraz::font_ptr font;
  {
    scoped_spin lock(overlay_.resources_lock);
    font = overlay_.font;
  }
  if (!font) return;

  const float height = static_cast<float>(engine.window.window_height);
  const float h = font->current_height();
  const int32_t count = o.finder_count;
  const float rows = count < overlay_rec::window_size ? count : overlay_rec::window_size;
  font->out_set(0.0f, height + (-3.5f - rows) * h);
  for (int32_t i = o.finder_first; i <= o.finder_last && i < count; ++i) {
    if (i == o.finder_first && o.finder_first > 0) {
      font->set_color(plain_color);
      font->out_next("  ... (%d more)", o.finder_first + 1);
    } else if (i == o.finder_last && o.finder_last < count - 1) {
      font->set_color(plain_color);
      font->out_next("  ... (%d more)", count - o.finder_last);
    } else {
      status_text status;
      o.finder[i].cmd->status(status);
      font->set_color(i == o.finder_selected ? selected_color : plain_color);
      font->out_next("  %-40s%s", o.finder[i].name, status);
    }
  }
  font->draw(console_render_mode, 0, 0, 1, 0);
}

}  // namespace uconsole
