// Binding presets: the section "presets.controls_defaults" of the game data archive, read as the game object reads
// it when it is constructed (gamepad presets, keyboard and menu layouts, popup layouts, the custom gamepad layout).
#include <cstdint>

#include "dErazud/archive/u_archive.h"
#include "dErazud/game/igame.h"
#include "dErazud/presets/presets_storage.h"
#include "dErazud/presets_fixture.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

// The game data archive: a flat archive holding the presets' section.
bytes write_game_data(const presets_storage& presets, uint8_t flags) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), flags);
    if (a)
      if (u_archive_ptr section = a->do_w_section_s(0, presets_section_name)) presets.save(section);
  }
  return bytes(storage->data(), storage->data() + storage->size());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  sink.add("full_flat", write_game_data(presets_test::sample(), archive_core::flag_flat));
  sink.add("full_table", write_game_data(presets_test::sample(), archive_core::flag_flat | archive_core::flag_string_table));
  sink.add("two_presets_flat", write_game_data(presets_test::sample(2), archive_core::flag_flat));
}

// Input: the game data archive, read as the game object reads it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr archive = input.archive;
  igame::game_data game_data;  // the presets and the disk-writing indicator item
  game_data.load(archive);
  return 0;
}
