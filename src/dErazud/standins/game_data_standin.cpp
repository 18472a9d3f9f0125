// Stand-in of the game object's data tables: the game data holds only the binding presets, and the custom-mode
// notification has no listeners.
#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/standins/standins.h"
#include "uCore/log/log.h"

void igame::game_data::load(const pool_ptr<u_archive>& archive) {
  // Without the section the presets are only named.
  presets.load(archive ? archive->do_r_section_s(0, presets_section_name) : nullptr);
}

void igame::game_data::save(const pool_ptr<u_archive>& archive) const {
  if (!archive) return;
  if (pool_ptr<u_archive> section = archive->do_w_section_s(0, presets_section_name)) presets.save(section);
}

void igame::notify_gamepad_custom_mode(int) { standins::called("game.notify_gamepad_custom_mode"); }
bool igame::net_prop_local(uint32_t) const { return false; }

// Reads the game data file of the configuration package into the game's data tables.
void load_standin_game_data(igame& game) {
  vfs::ireader_ptr file = engine.load_config("content\\scripts\\gamedata.bin");
  u_archive_ptr archive = file ? create_u_archive_stream(file) : nullptr;
  if (file && !archive) log_printf("%s", "! game data: cannot open \"content\\scripts\\gamedata.bin\"");
  game.data.load(archive);
}
