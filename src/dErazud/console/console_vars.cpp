#include "dErazud/console/console_vars.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace uconsole {
namespace {

using value_access::load;
using value_access::store;

// Decimal like atoi, but a number past the int range saturates instead of wrapping into it.
int read_int(const char* text) {
  if (!text) return 0;
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Like atof, narrowed to float; a magnitude past the float range becomes an infinity.
float read_float(const char* text) {
  if (!text) return 0.0f;
  const double v = std::strtod(text, nullptr);
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (v < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Removes trailing '0' characters (a decimal point stays).
void trim_zeros(char* text) {
  for (size_t n = std::strlen(text); n > 0 && text[n - 1] == '0'; --n) text[n - 1] = 0;
}

bool add_value(enum_values_t& out, const char* value, const char* caption) {
  return out.push_back(enum_value{str_shared(value), str_shared(caption)});
}

bool add_token_values(enum_values_t& out, const u_token* tokens) {
  if (!tokens) return true;
  for (const u_token* t = tokens; t->name; ++t) {
    char id[16];
    std::snprintf(id, sizeof(id), "%d", t->id);
    if (!add_value(out, id, t->name)) return false;
  }
  return true;
}

}  // namespace

// ---- integer ----

cmd_integer::cmd_integer(const char* name_, int* value_, int min_, int max_, uint8_t flags_)
    : command(name_, flags_, command_kind::integer), value(value_), min(min_), max(max_) {}

void cmd_integer::execute(const char* args) {
  const int v = read_int(args);
  if (v >= min && v <= max) store(value, v);
}

void cmd_integer::status(status_text& out) { std::snprintf(out, sizeof(out), "%d", get_value()); }

void cmd_integer::info(status_text& out) {
  std::snprintf(out, sizeof(out), "integer value in range [%d,%d]", min, max);
}

void cmd_integer::enum_values(enum_values_t& out) {
  const int64_t count = int64_t{max} - int64_t{min} + 1;
  if (count <= 0) return;
  if (static_cast<uint64_t>(count) + out.size() <= enum_values_t::maximum) out.reserve(out.size() + count);
  int position = 0;
  for (int64_t v = min; v <= max; ++v, ++position) {
    char text[16];
    char caption[16];
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(v));
    std::snprintf(caption, sizeof(caption), "%d", position);
    if (!add_value(out, text, caption)) return;  // the list is full
  }
}

bool cmd_integer::enabled() const { return (flags & cf_enabled) != 0 && min != max; }

int cmd_integer::get_value() const { return load(value); }

cmd_integer_token::cmd_integer_token(const char* name_, int* value_, int min_, int max_, const u_token* tokens_,
                                     uint8_t flags_)
    : cmd_integer(name_, value_, min_, max_, flags_), tokens(tokens_) {}

void cmd_integer_token::enum_values(enum_values_t& out) { add_token_values(out, tokens); }

// ---- float ----

cmd_float::cmd_float(const char* name_, float* value_, float min_, float max_, uint8_t flags_)
    : command(name_, flags_, command_kind::floating), value(value_), min(min_), max(max_) {}

void cmd_float::execute(const char* args) {
  const float v = read_float(args);
  const float low = min - 0.001f;
  const float high = max + 0.001f;
  if (v >= low && v <= high) store(value, v);
}

void cmd_float::status(status_text& out) {
  std::snprintf(out, sizeof(out), "%3.8f", static_cast<double>(get_value()));
  trim_zeros(out);
}

void cmd_float::info(status_text& out) {
  char low[64];
  char high[64];
  if (min == std::numeric_limits<float>::lowest())
    std::snprintf(low, sizeof(low), "flt_min");
  else
    std::snprintf(low, sizeof(low), "%3.3f", static_cast<double>(min));
  if (max == std::numeric_limits<float>::max())
    std::snprintf(high, sizeof(high), "flt_max");
  else
    std::snprintf(high, sizeof(high), "%3.3f", static_cast<double>(max));
  std::snprintf(out, sizeof(out), "float value in range [%s,%s]", low, high);
}

void cmd_float::enum_values(enum_values_t& out) {
  constexpr int steps = 21;
  if (out.size() + steps <= enum_values_t::maximum) out.reserve(out.size() + steps);
  const float step = (max - min) / 20.0f;
  float v = min;
  // At most 21 entries: a step of zero (min = max) or one too small to move the value still ends the list.
  for (int position = 0; position < steps && v <= max; ++position, v += step) {
    status_text text;
    char caption[16];
    std::snprintf(text, sizeof(text), "%3.5f", static_cast<double>(v));
    trim_zeros(text);
    std::snprintf(caption, sizeof(caption), "%d", position);
    if (!add_value(out, text, caption)) return;
    if (!(step > 0.0f)) return;
  }
}

// ---- switches ----

void icmd_bool::execute(const char* args) {
  if (!args) return;
  if (std::strcmp(args, "on") == 0 || std::strcmp(args, "1") == 0)
    set_true();
  else if (std::strcmp(args, "off") == 0 || std::strcmp(args, "0") == 0)
    set_false();
}

void icmd_bool::status(status_text& out) { std::snprintf(out, sizeof(out), "%s", get_value() ? "on" : "off"); }

void icmd_bool::info(status_text& out) { std::snprintf(out, sizeof(out), "%s", "'on/off' or '1/0'"); }

void icmd_bool::enum_values(enum_values_t& out) {
  if (add_value(out, "off", "$off")) add_value(out, "on", "$on");
}

cmd_bool::cmd_bool(const char* name_, bool* value_, uint8_t flags_) : icmd_bool(name_, flags_), value(value_) {}

cmd_mask::cmd_mask(const char* name_, int* value_, uint32_t test_mask_, uint32_t set_mask_, uint32_t clear_mask_,
                   uint8_t flags_)
    : icmd_bool(name_, flags_), value(value_), test_mask(test_mask_), set_mask(set_mask_), clear_mask(clear_mask_) {}

bool cmd_mask::get_value() const { return (static_cast<uint32_t>(load(value)) & test_mask) != 0; }

void cmd_mask::set_true() {
  std::atomic_ref<int>(*value).fetch_or(static_cast<int>(set_mask), std::memory_order_relaxed);
}

void cmd_mask::set_false() {
  std::atomic_ref<int>(*value).fetch_and(static_cast<int>(~clear_mask), std::memory_order_relaxed);
}

// ---- tokens ----

icmd_token::icmd_token(const char* name_, const u_token* tokens_, uint8_t flags_)
    : command(name_, flags_, command_kind::token), tokens(tokens_) {}

void icmd_token::execute(const char* args) {
  if (!tokens) return;
  const int id = read_int(args);
  for (const u_token* t = tokens; t->name; ++t)
    if (t->id == id) {
      set_value(id);
      return;
    }
}

void icmd_token::status(status_text& out) {
  if (tokens)
    for (const u_token* t = tokens; t->name; ++t)
      if (test_value(t->id)) {
        std::snprintf(out, sizeof(out), "%d", t->id);
        return;
      }
  empty_status(out);
}

void icmd_token::info(status_text& out) {
  out[0] = 0;
  if (!tokens) return;
  char* cursor = out;
  size_t remaining = sizeof(out);
  for (const u_token* t = tokens; t->name; ++t) {
    char item[15];  // 14 characters
    std::snprintf(item, sizeof(item), "%d-%s", t->id, t->name);
    if (t != tokens) sz_append(cursor, remaining, "/");
    sz_append(cursor, remaining, item);  // the whole text is cut at 259 characters
  }
}

void icmd_token::enum_values(enum_values_t& out) { add_token_values(out, tokens); }

void icmd_token::empty_status(status_text& out) { std::snprintf(out, sizeof(out), "%s", "?"); }

cmd_token::cmd_token(const char* name_, const u_token* tokens_, int* value_, uint8_t flags_)
    : icmd_token(name_, tokens_, flags_), value(value_) {}

bool cmd_token::test_value(int id) const { return load(value) == id; }

void cmd_token::set_value(int id) { store(value, id); }

cmd_token_mask::cmd_token_mask(const char* name_, const u_token* tokens_, int* value_, uint32_t clear_mask_,
                               int default_id_, uint8_t flags_)
    : cmd_token(name_, tokens_, value_, flags_), clear_mask(clear_mask_), default_id(default_id_) {}

bool cmd_token_mask::test_value(int id) const { return (load(value) & id) != 0; }

void cmd_token_mask::set_value(int id) {
  std::atomic_ref<int> word(*value);
  int old = word.load(std::memory_order_relaxed);
  while (!word.compare_exchange_weak(old, (old & static_cast<int>(~clear_mask)) | id, std::memory_order_relaxed)) {
  }
}

void cmd_token_mask::empty_status(status_text& out) {
  if (tokens)
    for (const u_token* t = tokens; t->name; ++t)
      if (t->id == default_id) {
        std::snprintf(out, sizeof(out), "%d", default_id);
        return;
      }
  icmd_token::empty_status(out);
}

// ---- vector ----

cmd_vec::cmd_vec(const char* name_, float x_, float y_, float z_, float w_, uint8_t flags_)
    : command(name_, flags_, command_kind::vector), x(x_), y(y_), z(z_), w(w_) {}

void cmd_vec::execute(const char* args) {
  if (!args) return;
  float* components[4] = {&x, &y, &z, &w};
  const char* cursor = args;
  char item[260];
  for (float* c : components) {
    if (!sz_item_it(cursor, ',', item, sizeof(item), false)) return;
    store(c, read_float(item));
  }
}

void cmd_vec::status(status_text& out) {
  std::snprintf(out, sizeof(out), "%f, %f, %f, %f", static_cast<double>(load(&x)), static_cast<double>(load(&y)),
                static_cast<double>(load(&z)), static_cast<double>(load(&w)));
}

void cmd_vec::info(status_text& out) { std::snprintf(out, sizeof(out), "%s", "vec value"); }

// ---- owning forms ----

c_int::c_int(const char* name_, int default_value, int min_, int max_, uint8_t flags_)
    : cmd_integer(name_, &own_value_, min_, max_, flags_), own_value_(default_value) {
  console()->command_add(this);
}

c_int_token::c_int_token(const char* name_, int default_value, int min_, int max_, const u_token* tokens_,
                         uint8_t flags_)
    : cmd_integer_token(name_, &own_value_, min_, max_, tokens_, flags_), own_value_(default_value) {
  console()->command_add(this);
}

c_fp::c_fp(const char* name_, float default_value, float min_, float max_, uint8_t flags_)
    : cmd_float(name_, &own_value_, min_, max_, flags_), own_value_(default_value) {
  console()->command_add(this);
}

c_bool::c_bool(const char* name_, bool default_value, uint8_t flags_)
    : cmd_bool(name_, &own_value_, flags_), own_value_(default_value) {
  console()->command_add(this);
}

}  // namespace uconsole
