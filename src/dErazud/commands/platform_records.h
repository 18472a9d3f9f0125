// Platform state kept in the configuration scripts instead of a save game: the unlocked achievements with the
// platform properties ("xbox_state_data"), and the saved network properties of the local player ("xbox_net_data"
// and its eight slices). Each command writes its own script line when the scripts are saved and reads it back when
// the script runs.
//
// A property list is "(" entries ")", an entry "%x=%x" or "%x" when the value is 0. The user script holds the
// properties that belong to the machine, the profile script (the "s" slices) those the game calls local. A slice
// writes the table positions [first, last) in id order; positions from 1,000 on are never written.
//
// Loading the user script empties the platform properties at the "xbox_state_data" line and the saved network
// properties at the "xbox_net_data" line; the slices, which follow in name order, and the profile script merge into
// them. All of it runs on the thread running console text.
#pragma once

#include <cstdint>

#include "dErazud/console/console.h"
#include "dErazud/game/igame.h"

namespace vfs {
class istorage;
}

namespace platform_records {

// Writes the positions [first, last) of the table whose locality (the game's `net_prop_local`) equals `local` as a
// property list.
void write_prop_list(vfs::istorage& storage, const prop_table& table, uint32_t first, uint32_t last, bool local);

}  // namespace platform_records

// "xbox_state_data": the unlocked achievements, then the platform properties that are not local.
template <uint32_t First, uint32_t Last, bool Local>
class cmd_xbox_state_data final : public uconsole::command {
 public:
  cmd_xbox_state_data() : command("xbox_state_data", 0x1D) {}
  void execute(const char* args) override;
  void save(const gtl::intrusive_ptr<vfs::istorage>& storage) override;
};

// "xbox_net_data": replaces the saved network properties; its own line is always the empty list.
class cmd_xbox_net_data final : public uconsole::command {
 public:
  cmd_xbox_net_data() : command("xbox_net_data", 0x1D) {}
  void execute(const char* args) override;
  void save(const gtl::intrusive_ptr<vfs::istorage>& storage) override;
};

// One slice of the saved network properties; `Local` slices go to the profile script.
template <uint32_t First, uint32_t Last, bool Local>
class cmd_xbox_net_data_t final : public uconsole::command {
 public:
  explicit cmd_xbox_net_data_t(const char* name) : command(name, 0x1D) {}
  void execute(const char* args) override;
  void save(const gtl::intrusive_ptr<vfs::istorage>& storage) override;
  int default_storage() const override { return Local ? 2 : 0; }
};

extern template class cmd_xbox_state_data<0u, 4294967295u, false>;
extern template class cmd_xbox_net_data_t<0u, 250u, false>;
extern template class cmd_xbox_net_data_t<250u, 500u, false>;
extern template class cmd_xbox_net_data_t<500u, 750u, false>;
extern template class cmd_xbox_net_data_t<750u, 1000u, false>;
extern template class cmd_xbox_net_data_t<0u, 250u, true>;
extern template class cmd_xbox_net_data_t<250u, 500u, true>;
extern template class cmd_xbox_net_data_t<500u, 750u, true>;
extern template class cmd_xbox_net_data_t<750u, 1000u, true>;
