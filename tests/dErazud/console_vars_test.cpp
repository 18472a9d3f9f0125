#include "dErazud/console/console_vars.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uCore/vfs/storage.h"

namespace {

using uconsole::cf_enabled;
using uconsole::cf_lower_args;
constexpr uint8_t var_flags = cf_enabled | cf_lower_args;

std::string status_of(uconsole::command& c) {
  uconsole::status_text text;
  c.status(text);
  return text;
}

std::string info_of(uconsole::command& c) {
  uconsole::status_text text;
  c.info(text);
  return text;
}

using pairs = std::vector<std::pair<std::string, std::string>>;

pairs enum_of(uconsole::command& c) {
  uconsole::enum_values_t values;
  c.enum_values(values);
  pairs out;
  for (const uconsole::enum_value& v : values) out.emplace_back(v.first.c_str(), v.second.c_str());
  return out;
}
pairs enum_of(uconsole::command&& c) { return enum_of(c); }

const u_token three_tokens[] = {{"zero", 0}, {"one", 1}, {"two", 2}, {nullptr, 0}};
const u_token bit_tokens[] = {{"a", 1}, {"b", 2}, {"c", 4}, {nullptr, 0}};

}  // namespace

// ---- integer ----

TEST(console_vars, integer_takes_values_inside_its_range_only) {
  struct row {
    int min, max, initial;
    const char* args;
    int expected;
  };
  const row rows[] = {
      {0, 1, 0, "2", 0},    {0, 1, 0, "1", 1},          {0, 1, 1, "-1", 1},
      {0, 1, 1, "abc", 0},  {0, 1, 0, "1abc", 1},       {0, 1, 0, " 1", 1},
      {5, 10, 7, "abc", 7}, {5, 10, 7, "10", 10},       {5, 10, 7, "5", 5},
      {5, 10, 7, "11", 7},  {0, 1, 0, "4294967297", 0}, {INT_MIN, INT_MAX, 3, "99999999999", INT_MAX},
      {-5, 5, 0, "-5", -5},
  };
  for (const row& r : rows) {
    int value = r.initial;
    uconsole::cmd_integer v("t_int", &value, r.min, r.max, var_flags);
    v.execute(r.args);
    EXPECT_EQ(value, r.expected) << "[" << r.min << "," << r.max << "] " << r.args;
    EXPECT_EQ(v.get_value(), r.expected);
  }
}

TEST(console_vars, integer_status_info_enabled) {
  int value = -5;
  uconsole::cmd_integer v("t_int", &value, -10, 20, var_flags);
  EXPECT_EQ(status_of(v), "-5");
  EXPECT_EQ(info_of(v), "integer value in range [-10,20]");
  EXPECT_EQ(v.get_min(), -10);
  EXPECT_EQ(v.get_max(), 20);

  struct row {
    int min, max;
    uint8_t flags;
    bool enabled;
  };
  const row rows[] = {{0, 1, var_flags, true}, {3, 3, var_flags, false}, {0, 1, cf_lower_args, false}};
  for (const row& r : rows) {
    uconsole::cmd_integer e("t_int", &value, r.min, r.max, r.flags);
    EXPECT_EQ(e.enabled(), r.enabled) << r.min << " " << r.max << " " << int(r.flags);
  }

  // A disabled variable is not executed by console text.
  uconsole::server_impl con;
  int fixed = 0;
  uconsole::cmd_integer one_value("t_fixed", &fixed, 3, 3, var_flags);
  con.command_add(&one_value);
  con.execute_text("t_fixed 3");
  EXPECT_EQ(fixed, 0);
}

TEST(console_vars, integer_enum_values) {
  int value = 0;
  uconsole::cmd_integer small("t_int", &value, -1, 2, var_flags);
  EXPECT_EQ(enum_of(small), (pairs{{"-1", "0"}, {"0", "1"}, {"1", "2"}, {"2", "3"}}));

  // The whole int range ends when the list is full.
  uconsole::cmd_integer huge("t_int", &value, INT_MIN, INT_MAX, var_flags);
  uconsole::enum_values_t values;
  huge.enum_values(values);
  EXPECT_EQ(values.size(), size_t{uconsole::enum_values_t::maximum});
  EXPECT_STREQ(values[0].first.c_str(), "-2147483648");

  uconsole::cmd_integer_token named("t_tok", &value, 0, 5, three_tokens, var_flags);
  EXPECT_EQ(enum_of(named), (pairs{{"0", "zero"}, {"1", "one"}, {"2", "two"}}));
  uconsole::cmd_integer_token no_table("t_tok", &value, 0, 5, nullptr, var_flags);
  EXPECT_TRUE(enum_of(no_table).empty());
  named.execute("4");  // the range decides, not the table
  EXPECT_EQ(value, 4);
  named.execute("6");
  EXPECT_EQ(value, 4);
}

// ---- float ----

TEST(console_vars, float_takes_values_near_its_range_unclamped) {
  struct row {
    float min, max, initial;
    const char* args;
    float expected;
  };
  const row rows[] = {
      {1, 90, 10, "90.0005", 90.0005f},
      {1, 90, 10, "90.01", 10},
      {1, 90, 10, "0.999", 0.999f},
      {1, 90, 10, "0.998", 10},
      {1, 90, 10, "abc", 10},
      {0, 1, 0.5f, "abc", 0},
      {1, 90, 10, "nan", 10},
      {1, 90, 10, "inf", 10},
      {1, 90, 10, "1e999", 10},
      {1, 90, 10, "45.5", 45.5f},
      {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(), 1, "1e999", 1},
  };
  for (const row& r : rows) {
    float value = r.initial;
    uconsole::cmd_float v("t_float", &value, r.min, r.max, var_flags);
    v.execute(r.args);
    EXPECT_EQ(value, r.expected) << "[" << r.min << "," << r.max << "] " << r.args;
  }
}

TEST(console_vars, float_status_and_info) {
  struct status_row {
    float value;
    const char* text;
  };
  const status_row statuses[] = {{25, "25."}, {0.3f, "0.30000001"}, {0.5f, "0.5"}, {0.0000625f, "0.0000625"},
                                 {0, "0."},   {-2, "-2."},          {100, "100."}, {1.25f, "1.25"}};
  for (const status_row& r : statuses) {
    float value = r.value;
    uconsole::cmd_float v("t_float", &value, 0, 1, var_flags);
    EXPECT_EQ(status_of(v), r.text) << r.value;
  }

  struct info_row {
    float min, max;
    const char* text;
  };
  const info_row infos[] = {
      {1, 90, "float value in range [1.000,90.000]"},
      {-0.5f, 2.25f, "float value in range [-0.500,2.250]"},
      {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(),
       "float value in range [flt_min,flt_max]"},
      {std::numeric_limits<float>::lowest(), 3, "float value in range [flt_min,3.000]"},
  };
  for (const info_row& r : infos) {
    float value = 0;
    uconsole::cmd_float v("t_float", &value, r.min, r.max, var_flags);
    EXPECT_EQ(info_of(v), r.text);
  }
}

TEST(console_vars, float_enum_values_step_from_min_to_max) {
  float value = 0;
  uconsole::cmd_float twenty("t_float", &value, 0, 20, var_flags);
  const pairs steps = enum_of(twenty);
  ASSERT_EQ(steps.size(), 21u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].first, std::to_string(i) + ".");
    EXPECT_EQ(steps[i].second, std::to_string(i));
  }
  EXPECT_EQ(enum_of(uconsole::cmd_float("t_float", &value, 0, 1, var_flags))[1],
            (std::pair<std::string, std::string>{"0.05", "1"}));

  struct row {
    float min, max;
    size_t count;
  };
  const float big = 1e10f;
  const row rows[] = {
      {3, 3, 1},                                                                     // step 0: the list ends
      {5, 1, 0},                                                                     // min above max
      {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(), 1},  // infinite step
      {big, std::nextafter(big, 2 * big), 21},  // a step that cannot move the value
  };
  for (const row& r : rows) {
    uconsole::cmd_float v("t_float", &value, r.min, r.max, var_flags);
    EXPECT_EQ(enum_of(v).size(), r.count) << r.min << " " << r.max;
  }
  EXPECT_EQ(enum_of(uconsole::cmd_float("t_float", &value, 3, 3, var_flags)), (pairs{{"3.", "0"}}));
}

// ---- switches ----

TEST(console_vars, switches_take_exactly_on_1_off_0) {
  struct row {
    bool initial;
    const char* args;
    bool expected;
  };
  const row rows[] = {
      {false, "on", true}, {false, "1", true},   {false, "ON", false}, {false, "yes", false}, {false, "on ", false},
      {false, "", false},  {true, "off", false}, {true, "0", false},   {true, "00", true},    {true, "false", true},
  };
  for (const row& r : rows) {
    bool value = r.initial;
    uconsole::cmd_bool v("t_bool", &value, var_flags);
    v.execute(r.args);
    EXPECT_EQ(value, r.expected) << r.initial << " '" << r.args << "'";
    EXPECT_EQ(status_of(v), r.expected ? "on" : "off");
  }

  // "ON" typed on the console sets a switch only when its arguments are lower-cased.
  uconsole::server_impl con;
  bool lowered = false;
  bool kept = false;
  uconsole::cmd_bool a("t_lowered", &lowered, cf_enabled | cf_lower_args);
  uconsole::cmd_bool b("t_kept", &kept, cf_enabled);
  con.command_add(&a);
  con.command_add(&b);
  con.execute_text("t_lowered ON");
  con.execute_text("t_kept ON");
  EXPECT_TRUE(lowered);
  EXPECT_FALSE(kept);
}

TEST(console_vars, mask_switch_sets_and_clears_its_own_masks) {
  struct row {
    int initial;
    uint32_t test, set, clear;
    const char* args;
    int expected;
    const char* status;
  };
  const row rows[] = {
      {0x10, 0x2, 0x3, 0x2, "on", 0x13, "on"},
      {0x13, 0x2, 0x3, 0x2, "off", 0x11, "off"},
      {0x11, 0x2, 0x3, 0x2, "x", 0x11, "off"},
      {0x1, 0x1, 0x1, 0x1, "0", 0x0, "off"},
      {0, 0x80000000u, 0x80000000u, 0x80000000u, "1", INT_MIN, "on"},
  };
  for (const row& r : rows) {
    int value = r.initial;
    uconsole::cmd_mask m("t_mask", &value, r.test, r.set, r.clear, var_flags);
    m.execute(r.args);
    EXPECT_EQ(value, r.expected) << std::hex << r.initial << " " << r.args;
    EXPECT_EQ(status_of(m), r.status);
  }
}

TEST(console_vars, switch_info_and_enum_values) {
  bool value = false;
  uconsole::cmd_bool b("t_bool", &value, var_flags);
  int word = 0;
  uconsole::cmd_mask m("t_mask", &word, 1, 1, 1, var_flags);
  for (uconsole::command* c : std::initializer_list<uconsole::command*>{&b, &m}) {
    EXPECT_EQ(info_of(*c), "'on/off' or '1/0'");
    EXPECT_EQ(enum_of(*c), (pairs{{"off", "$off"}, {"on", "$on"}}));
  }
}

// ---- tokens ----

TEST(console_vars, tokens_are_set_by_number) {
  struct row {
    int initial;
    const char* args;
    int expected;
    const char* status;
  };
  const row rows[] = {
      {0, "5", 0, "0"}, {0, "2", 2, "2"}, {1, "two", 0, "0"}, {1, "-1", 1, "1"}, {7, "9", 7, "?"},
  };
  for (const row& r : rows) {
    int value = r.initial;
    uconsole::cmd_token t("t_token", three_tokens, &value, var_flags);
    t.execute(r.args);
    EXPECT_EQ(value, r.expected) << r.initial << " " << r.args;
    EXPECT_EQ(status_of(t), r.status) << r.initial << " " << r.args;
  }
  int value = 1;
  uconsole::cmd_token none("t_token", nullptr, &value, var_flags);
  none.execute("0");
  EXPECT_EQ(value, 1);
  EXPECT_EQ(status_of(none), "?");
}

TEST(console_vars, token_mask_sets_bits_and_falls_back_to_its_default) {
  struct row {
    int initial;
    int default_id;
    const char* args;
    int expected;
    const char* status;
  };
  const row rows[] = {
      {0x15, 2, "2", 0x12, "2"},  // clears the mask 7, then sets 2
      {0x15, 2, "3", 0x15, "1"},  // 3 is no token
      {0x10, 2, "x", 0x10, "2"},  // nothing matches: the default, which the table has
      {0x10, 8, "x", 0x10, "?"},  // a default the table lacks
      {0x06, 2, "x", 0x06, "2"},  // the first matching token in table order
  };
  for (const row& r : rows) {
    int value = r.initial;
    uconsole::cmd_token_mask t("t_tmask", bit_tokens, &value, 7, r.default_id, var_flags);
    t.execute(r.args);
    EXPECT_EQ(value, r.expected) << std::hex << r.initial << " " << r.args;
    EXPECT_EQ(status_of(t), r.status) << std::hex << r.initial << " " << r.args;
  }
}

TEST(console_vars, token_info_and_enum_values) {
  int value = 0;
  uconsole::cmd_token t("t_token", three_tokens, &value, var_flags);
  EXPECT_EQ(info_of(t), "0-zero/1-one/2-two");
  EXPECT_EQ(enum_of(t), (pairs{{"0", "zero"}, {"1", "one"}, {"2", "two"}}));

  const u_token long_names[] = {{"abcdefghijklmnop", 123}, {"x", -4}, {nullptr, 0}};
  uconsole::cmd_token cut("t_token", long_names, &value, var_flags);
  EXPECT_EQ(info_of(cut), "123-abcdefghij/-4-x");

  // Many tokens: the text stays inside its buffer, cut at 259 characters.
  std::vector<u_token> many;
  for (int i = 0; i < 40; ++i) many.push_back({"long_token_name", 1000 + i});
  many.push_back({nullptr, 0});
  uconsole::cmd_token full("t_token", many.data(), &value, var_flags);
  const std::string text = info_of(full);
  EXPECT_EQ(text.size(), 259u);
  EXPECT_EQ(text.substr(0, 30), "1000-long_toke/1001-long_toke/");

  uconsole::cmd_token empty("t_token", nullptr, &value, var_flags);
  EXPECT_EQ(info_of(empty), "");
  EXPECT_TRUE(enum_of(empty).empty());
}

// ---- vector ----

TEST(console_vars, vector_reads_comma_separated_items) {
  struct row {
    const char* args;
    float x, y, z, w;
  };
  const row rows[] = {
      {"5", 5, 2, 3, 4},   {"5,6", 5, 6, 3, 4}, {"5,6,7,8,9", 5, 6, 7, 8}, {",6", 0, 6, 3, 4},
      {"a,b", 0, 0, 3, 4}, {"", 1, 2, 3, 4},    {"5,6,", 5, 6, 3, 4},      {" 0.5, -1.5", 0.5f, -1.5f, 3, 4},
  };
  for (const row& r : rows) {
    uconsole::cmd_vec v("t_vec", 1, 2, 3, 4, var_flags);
    v.execute(r.args);
    EXPECT_EQ(v.x, r.x) << r.args;
    EXPECT_EQ(v.y, r.y) << r.args;
    EXPECT_EQ(v.z, r.z) << r.args;
    EXPECT_EQ(v.w, r.w) << r.args;
  }
  uconsole::cmd_vec v("t_vec", 1, 2.5f, -3, 4, var_flags);
  EXPECT_EQ(status_of(v), "1.000000, 2.500000, -3.000000, 4.000000");
  EXPECT_EQ(info_of(v), "vec value");
  EXPECT_TRUE(enum_of(v).empty());
}

// ---- owning forms ----

TEST(console_vars, owning_forms_register_themselves_and_hold_their_value) {
  auto i = std::make_unique<uconsole::c_int>("t_own_int", 3, 0, 10);
  auto f = std::make_unique<uconsole::c_fp>("t_own_fp", 1.5f, 0.0f, 2.0f);
  auto b = std::make_unique<uconsole::c_bool>("t_own_bool", true);
  auto t = std::make_unique<uconsole::c_int_token>("t_own_tok", 1, 0, 2, three_tokens);
  EXPECT_EQ(i->flags, var_flags);
  EXPECT_EQ(i->get_value(), 3);
  EXPECT_EQ(f->get_value(), 1.5f);
  EXPECT_TRUE(b->get_value());
  EXPECT_EQ(t->get_value(), 1);
  EXPECT_EQ(console()->command_find("t_own_int"), i.get());
  EXPECT_EQ(console()->command_find("t_own_tok"), t.get());

  console()->execute_text("t_own_int 11");
  console()->execute_text("t_own_fp 0.25");
  console()->execute_text("t_own_bool OFF");
  console()->execute_text("t_own_tok 2");
  EXPECT_EQ(i->get_value(), 3);
  EXPECT_EQ(f->get_value(), 0.25f);
  EXPECT_FALSE(b->get_value());
  EXPECT_EQ(t->get_value(), 2);
  EXPECT_EQ(console()->get_integer_value("t_own_tok"), 2);
  EXPECT_EQ(console()->get_float_value("t_own_fp"), 0.25f);

  i.reset();
  f.reset();
  b.reset();
  t.reset();
  for (const char* name : {"t_own_int", "t_own_fp", "t_own_bool", "t_own_tok"})
    EXPECT_EQ(console()->command_find(name), nullptr) << name;
}

// ---- script lines ----

TEST(console_vars, save_writes_name_and_status_lines) {
  int number = 5;
  float real = 25;
  bool flag = false;
  uconsole::cmd_integer i("t_int", &number, 0, 10, var_flags);
  uconsole::cmd_float f("t_float", &real, 0, 90, var_flags);
  uconsole::cmd_bool b("t_bool", &flag, var_flags);
  struct no_status : uconsole::command {
    no_status() : command("t_cmd", var_flags) {}
    void execute(const char*) override {}
  } plain;

  const vfs::istorage_ptr storage = vfs::istorage::create();
  for (uconsole::command* c : std::initializer_list<uconsole::command*>{&i, &f, &plain, &b}) c->save(storage);
  plain.save(vfs::istorage_ptr());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage->data()), storage->size()),
            "t_int 5\r\nt_float 25.\r\nt_bool off\r\n");
}

// ---- kinds ----

// A command that is no variable.
class plain_command final : public uconsole::command {
 public:
  plain_command() : command("t_plain", cf_enabled) {}
  void execute(const char*) override {}
};

TEST(console_vars, every_kind_says_what_it_is) {
  int i = 0;
  float f = 0.f;
  bool b = false;
  plain_command plain;
  uconsole::cmd_integer integer("t_int", &i, 0, 9, var_flags);
  uconsole::cmd_integer_token integer_token("t_int_token", &i, 0, 2, three_tokens, var_flags);
  uconsole::cmd_float floating("t_float", &f, 0.f, 1.f, var_flags);
  uconsole::cmd_bool boolean("t_bool", &b, var_flags);
  uconsole::cmd_mask mask("t_mask", &i, 1, 1, 1, var_flags);
  uconsole::cmd_token token("t_token", three_tokens, &i, var_flags);
  uconsole::cmd_token_mask token_mask("t_token_mask", bit_tokens, &i, 7, 1, var_flags);
  uconsole::cmd_vec vector("t_vec", 0.f, 0.f, 0.f, 0.f, var_flags);
  struct row {
    uconsole::command* c;
    uconsole::command_kind kind;
  };
  const row rows[] = {
      {&plain, uconsole::command_kind::plain},         {&integer, uconsole::command_kind::integer},
      {&integer_token, uconsole::command_kind::integer}, {&floating, uconsole::command_kind::floating},
      {&boolean, uconsole::command_kind::boolean},     {&mask, uconsole::command_kind::boolean},
      {&token, uconsole::command_kind::token},         {&token_mask, uconsole::command_kind::token},
      {&vector, uconsole::command_kind::vector},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.c->kind, r.kind) << r.c->name;
    const bool is_integer = r.kind == uconsole::command_kind::integer;
    const bool is_float = r.kind == uconsole::command_kind::floating;
    EXPECT_EQ(uconsole::as_integer(r.c), is_integer ? static_cast<uconsole::cmd_integer*>(r.c) : nullptr) << r.c->name;
    EXPECT_EQ(uconsole::as_float(r.c), is_float ? static_cast<uconsole::cmd_float*>(r.c) : nullptr) << r.c->name;
  }
  EXPECT_EQ(uconsole::as_integer(nullptr), nullptr);
  EXPECT_EQ(uconsole::as_float(nullptr), nullptr);
}
