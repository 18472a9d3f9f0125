// An effect entity's spawn image and save-game state: the entity base's values, then the effect's (startup
// animation, sound, particles, interest record, labels), then the next value of the level; and the save-game state
// with the life time and the script-sound counts. The entity stops at the first damaged or missing value.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

class spawned_effect : public uobject_effect {};

gtl::intrusive_ptr<uobject_effect> make_effect() {
  return gtl::intrusive_ptr<uobject_effect>(new uobject_t<spawned_effect, 1, 0u>());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags)
    for (int kind = 0; kind < 2; ++kind) {
      gtl::intrusive_ptr<uobject_effect> e = make_effect();
      e->name(str_shared("torch_03"), 0);
      e->startup.motion = str_shared("burn");
      e->startup.words[0] = 524288u << 7;
      e->startup.words[1] = 12u | (1u << 18);
      e->default_volume = 1.5f;
      e->particles = str_shared("fire_small");
      e->add_label(str_shared("lit"));
      e->life_time = 4000;
      e->life_soft = 1;
      const auto write = [&](const u_archive_ptr& w) {
        w->w_u8(0, "kind", static_cast<uint8_t>(kind));
        if (kind == 0)
          e->save_dynamic(w);
        else
          e->save_active(w);
      };
      fuzz_support::add_archive_seed(sink, kind == 0 ? "spawn" : "state", flags, write);
    }
}

// Input: a stream with its flags byte holding a kind byte (0 spawn image, else save-game state), the image and a u32.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  uint8_t kind = 0;
  r->r_u8(0, "kind", kind);
  gtl::intrusive_ptr<uobject_effect> e = make_effect();
  const bool read = kind == 0 ? e->load_dynamic(r, 53) : e->load_active(r, 53);
  if (read) fuzz_support::read_next(*r);
  e->unload_dynamic();
  return 0;
}
