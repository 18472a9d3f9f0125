// Stand-in of the game's HUD manager (hud_standin.h).
#include "dErazud/standins/hud_standin.h"

#include "dErazud/standins/standins.h"

standins::hud_manager::hud_manager() { standins::called("hud.create"); }
standins::hud_manager::~hud_manager() { standins::called("hud.delete"); }
void standins::hud_manager::_construct() { standins::called("hud._construct"); }
void standins::hud_manager::_destruct() { standins::called("hud._destruct"); }
void standins::hud_manager::full_reset() { standins::called("hud.full_reset"); }
void standins::hud_manager::retranslate() { standins::called("hud.retranslate"); }
void standins::hud_manager::on_change_gamepad_preset() { standins::called("hud.on_change_gamepad_preset"); }
void standins::hud_manager::load_active(const pool_ptr<u_archive>&, uint16_t) { standins::called("hud.load_active"); }
void standins::hud_manager::save_active(const pool_ptr<u_archive>&) const { standins::called("hud.save_active"); }
void standins::hud_manager::load_active_mp(const pool_ptr<u_archive>&, uint16_t) {
  standins::called("hud.load_active_mp");
}
void standins::hud_manager::save_active_mp(const pool_ptr<u_archive>&) const { standins::called("hud.save_active_mp"); }
