// Console variables: commands that read and write a value through text.
//
// Each kind fixes how `execute` parses its argument, how `status` prints the value (the text the configuration scripts
// store), what `info` says about the accepted values and what `enum_values` offers the option menus:
// - `cmd_integer`: "%d", stored only inside [min, max]; a range of one value disables the variable;
// - `cmd_integer_token`: the same, its menu entries named by a token table;
// - `cmd_float`: stored unclamped inside [min - 0.001, max + 0.001]; printed "%3.8f" without trailing zeros;
// - `cmd_bool`, `cmd_mask` (`icmd_bool`): "on"/"1" and "off"/"0" exactly; a mask switch may set several bits and clear
//   only its own;
// - `cmd_token`, `cmd_token_mask` (`icmd_token`): set by a token's number, never by its name;
// - `cmd_vec`: four floats given as "x,y,z,w"; missing items keep their value.
// Non-numeric text reads as 0 and is then checked like any other value; rejected text changes nothing and says
// nothing.
//
// The kind classes point at storage owned elsewhere and are registered by their owner with `command_add`. The owning
// forms `c_int`, `c_fp`, `c_bool` and `c_int_token` hold their value in the command, register themselves with
// `console()` when constructed (so they may be file-scope objects) and are read through `get_value()`.
//
// Threads: the console writes a value on the thread that runs the text while other threads read it. Every access here
// is a relaxed atomic access of one word; owners that read the storage from another thread read it the same way
// (`get_value()`, or std::atomic_ref).
#pragma once

#include <atomic>
#include <cstdint>

#include "dErazud/console/console.h"
#include "uCore/strings/sz_helpers.h"

namespace uconsole {

namespace value_access {
template <class T>
T load(const T* p) {
  return std::atomic_ref<T>(*const_cast<T*>(p)).load(std::memory_order_relaxed);
}
template <class T>
void store(T* p, T v) {
  std::atomic_ref<T>(*p).store(v, std::memory_order_relaxed);
}
}  // namespace value_access

class cmd_integer : public command {
 public:
  cmd_integer(const char* name, int* value, int min, int max, uint8_t flags);

  void execute(const char* args) override;
  void status(status_text& out) override;
  void info(status_text& out) override;
  void enum_values(enum_values_t& out) override;  // every integer of [min, max] (as many as the list holds)
  bool enabled() const override;
  virtual int get_value() const;
  virtual int get_min() const { return min; }
  virtual int get_max() const { return max; }

  int* value;
  int min;
  int max;
};

// An integer whose menu entries are the tokens of a table (ended by a null name).
class cmd_integer_token : public cmd_integer {
 public:
  cmd_integer_token(const char* name, int* value, int min, int max, const u_token* tokens, uint8_t flags);

  void enum_values(enum_values_t& out) override;

  const u_token* tokens;
};

class cmd_float : public command {
 public:
  cmd_float(const char* name, float* value, float min, float max, uint8_t flags);

  void execute(const char* args) override;
  void status(status_text& out) override;
  void info(status_text& out) override;
  void enum_values(enum_values_t& out) override;  // up to 21 steps from min to max
  float get_value() const { return value_access::load(value); }

  float* value;
  float min;
  float max;
};

// The shared behaviour of on/off switches.
class icmd_bool : public command {
 public:
  icmd_bool(const char* name, uint8_t flags) : command(name, flags, command_kind::boolean) {}

  void execute(const char* args) override;
  void status(status_text& out) override;
  void info(status_text& out) override;
  void enum_values(enum_values_t& out) override;
  virtual bool get_value() const = 0;
  virtual void set_true() = 0;
  virtual void set_false() = 0;
};

class cmd_bool : public icmd_bool {
 public:
  cmd_bool(const char* name, bool* value, uint8_t flags);

  bool get_value() const override { return value_access::load(value); }
  void set_true() override { value_access::store(value, true); }
  void set_false() override { value_access::store(value, false); }

  bool* value;
};

// A switch over a flag word: on while any bit of `test_mask` is set; on sets `set_mask`, off clears `clear_mask`.
class cmd_mask : public icmd_bool {
 public:
  cmd_mask(const char* name, int* value, uint32_t test_mask, uint32_t set_mask, uint32_t clear_mask, uint8_t flags);

  bool get_value() const override;
  void set_true() override;
  void set_false() override;

  int* value;
  uint32_t test_mask;
  uint32_t set_mask;
  uint32_t clear_mask;
};

// The shared behaviour of variables that take one id of a token table (ended by a null name).
class icmd_token : public command {
 public:
  icmd_token(const char* name, const u_token* tokens, uint8_t flags);

  void execute(const char* args) override;
  void status(status_text& out) override;  // the first token whose id the value matches
  void info(status_text& out) override;    // "id-name" items of at most 14 characters joined by "/"
  void enum_values(enum_values_t& out) override;
  virtual bool test_value(int id) const = 0;
  virtual void set_value(int id) = 0;
  virtual void empty_status(status_text& out);  // the status when no token matches: "?"

  const u_token* tokens;
};

class cmd_token : public icmd_token {
 public:
  cmd_token(const char* name, const u_token* tokens, int* value, uint8_t flags);

  bool test_value(int id) const override;
  void set_value(int id) override;

  int* value;
};

// A token variable over part of a flag word: a token's id is its bits; setting one clears `clear_mask` first.
class cmd_token_mask : public cmd_token {
 public:
  cmd_token_mask(const char* name, const u_token* tokens, int* value, uint32_t clear_mask, int default_id,
                 uint8_t flags);

  bool test_value(int id) const override;
  void set_value(int id) override;
  void empty_status(status_text& out) override;  // `default_id` when the table has it, else "?"

  uint32_t clear_mask;
  int default_id;
};

class cmd_vec : public command {
 public:
  cmd_vec(const char* name, float x, float y, float z, float w, uint8_t flags);

  void execute(const char* args) override;
  void status(status_text& out) override;
  void info(status_text& out) override;

  float x;
  float y;
  float z;
  float w;
};

// The command as a variable of that kind; null for a null command or one of another kind.
inline cmd_integer* as_integer(command* c) {
  return c && c->kind == command_kind::integer ? static_cast<cmd_integer*>(c) : nullptr;
}
inline cmd_float* as_float(command* c) {
  return c && c->kind == command_kind::floating ? static_cast<cmd_float*>(c) : nullptr;
}

// ---- owning, self-registering forms ----

class c_int : public cmd_integer {
 public:
  c_int(const char* name, int default_value, int min, int max, uint8_t flags = cf_enabled | cf_lower_args);

 private:
  int own_value_;
};

class c_int_token : public cmd_integer_token {
 public:
  c_int_token(const char* name, int default_value, int min, int max, const u_token* tokens,
              uint8_t flags = cf_enabled | cf_lower_args);

 private:
  int own_value_;
};

class c_fp : public cmd_float {
 public:
  c_fp(const char* name, float default_value, float min, float max, uint8_t flags = cf_enabled | cf_lower_args);

 private:
  float own_value_;
};

class c_bool : public cmd_bool {
 public:
  c_bool(const char* name, bool default_value, uint8_t flags = cf_enabled | cf_lower_args);

 private:
  bool own_value_;
};

}  // namespace uconsole
