// The game object's active part of a save: four pending callback lists (a u32 count and the callbacks each), the
// managers' parts and the photo-mode setting, then the next value of the save. A rejected load reads nothing more.
#include <cstdint>

#include "archive_input.h"
#include "dErazud/archive/u_archive.h"
#include "dErazud/game/igame.h"
#include "dErazud/support/test_game.h"
#include "fuzz_support.h"

namespace {

// The running game while an input is read: the game's callbacks are restored onto it.
class fuzz_game final : public test_fakes::test_game {
 public:
  fuzz_game() { g_game = this; }
  ~fuzz_game() override { g_game = nullptr; }
};

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags)
    for (uint8_t accessibility = 0; accessibility < 3; accessibility += 2) {
      fuzz_game game;
      game.frame_callbacks.add(serializable_callback::game(&game, &igame::refresh_lb_menu_cb));
      game.serial_late_callbacks.add(serializable_callback::game(&game, &igame::on_app_inactive_pause));
      game.locker_callbacks.add(serializable_callback::game(&game, &igame::serial_safe_save_zone_reached));
      game.photomode_accessibility = accessibility;
      fuzz_support::add_archive_seed(sink, accessibility ? "photomode_2" : "photomode_0", flags,
                                     [&](const u_archive_ptr& w) { game.save_active(w); });
    }
}

// Input: a stream with its flags byte holding one active part (read as version 50) and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  fuzz_game game;
  if (game.load_active(r, 50)) fuzz_support::read_next(*r);
  return 0;
}
