#include "dErazud/commands/platform_records.h"

#include <cstring>

#include "dErazud/session/game_session.h"
#include "uCore/strings/sz_helpers.h"
#include "uCore/vfs/storage.h"

namespace {

// Reads "%x" from [p, end): blanks, then hexadecimal digits (those past eight are skipped). False without a digit.
bool read_item(const char* p, const char* end, uint32_t& out) {
  out = 0;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  int digits = 0;
  for (int d; p < end && (d = sz_hex_digit(*p)) >= 0; ++p, ++digits)
    if (digits < 8) out = (out << 4) | static_cast<uint32_t>(d);
  return digits > 0;
}

bool is_local(uint32_t id) { return g_game && g_game->net_prop_local(id); }

}  // namespace

void platform_records::write_prop_list(vfs::istorage& storage, const prop_table& table, uint32_t first, uint32_t last,
                                       bool local) {
  const uint32_t size = static_cast<uint32_t>(table.size());
  const uint32_t end = last < size ? last : size;
  storage.w_string("(");
  for (uint32_t i = first; i < end; ++i) {
    const prop_rec& p = table[i];
    if (is_local(p.id) != local) continue;
    if (p.value != 0)
      storage.w_printf("%x=%x", p.id, static_cast<uint32_t>(p.value));
    else
      storage.w_printf("%x", p.id);
    // A skipped entry after this one can leave the comma before ")"; the reader accepts it.
    if (i + 1 != end) storage.w_string(",");
  }
  storage.w_string(")");
}

// ---- xbox_state_data ----

template <uint32_t First, uint32_t Last, bool Local>
void cmd_xbox_state_data<First, Last, Local>::execute(const char* args) {
  xbox_state* state = xbox_state::instance();
  if (!state) return;
  state->properties.clear();
  if (!args) return;
  const char* p = std::strpbrk(args, "()");
  if (!p) return;
  if (*p == '(') ++p;
  game_service* service = game_service::instance();
  game_achievements* achievements = service ? service->achievements : nullptr;
  for (;;) {
    const char* end = p + std::strcspn(p, ",)");
    if (!*end) return;  // the text ended inside the list: the properties are not read
    if (end == p) break;
    uint32_t id = 0;
    if (read_item(p, end, id) && achievements) achievements->set_unlocked(static_cast<uint16_t>(id));
    p = end + 1;
    if (*end == ')') break;
  }
  igame::read_prop_map(p, state->properties);
}

template <uint32_t First, uint32_t Last, bool Local>
void cmd_xbox_state_data<First, Last, Local>::save(const gtl::intrusive_ptr<vfs::istorage>& storage) {
  xbox_state* state = xbox_state::instance();
  if (!storage || !state) return;
  storage->w_string(name);
  game_service* service = game_service::instance();
  if (game_achievements* achievements = service ? service->achievements : nullptr)
    achievements->save_unlocked(storage);
  else
    storage->w_string(" (");
  storage->w_string(")");
  platform_records::write_prop_list(*storage, state->properties, First, Last, Local);
  storage->w_string("\r\n");
}

// ---- xbox_net_data ----

void cmd_xbox_net_data::execute(const char* args) {
  xbox_state* state = xbox_state::instance();
  if (!state) return;
  state->net_properties.clear();
  prop_table table;
  const char* cursor = args;
  igame::read_prop_map(cursor, table);
  if (!table.empty()) state->net_properties.swap(table);
}

void cmd_xbox_net_data::save(const gtl::intrusive_ptr<vfs::istorage>& storage) {
  if (storage) storage->w_printf("%s ()\r\n", name);
}

template <uint32_t First, uint32_t Last, bool Local>
void cmd_xbox_net_data_t<First, Last, Local>::execute(const char* args) {
  xbox_state* state = xbox_state::instance();
  if (!state) return;
  const char* cursor = args;
  igame::read_prop_map(cursor, state->net_properties);
}

template <uint32_t First, uint32_t Last, bool Local>
void cmd_xbox_net_data_t<First, Last, Local>::save(const gtl::intrusive_ptr<vfs::istorage>& storage) {
  xbox_state* state = xbox_state::instance();
  if (!storage || !state) return;
  storage->w_printf("%s ", name);
  platform_records::write_prop_list(*storage, state->net_properties, First, Last, Local);
  storage->w_string("\r\n");
}

template class cmd_xbox_state_data<0u, 4294967295u, false>;
template class cmd_xbox_net_data_t<0u, 250u, false>;
template class cmd_xbox_net_data_t<250u, 500u, false>;
template class cmd_xbox_net_data_t<500u, 750u, false>;
template class cmd_xbox_net_data_t<750u, 1000u, false>;
template class cmd_xbox_net_data_t<0u, 250u, true>;
template class cmd_xbox_net_data_t<250u, 500u, true>;
template class cmd_xbox_net_data_t<500u, 750u, true>;
template class cmd_xbox_net_data_t<750u, 1000u, true>;
