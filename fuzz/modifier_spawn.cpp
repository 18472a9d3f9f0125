// A particle-modifier entity's spawn image: the entity's values, its modifier name and flags, then the next value of
// the level. The entity reads it and stops at the first damaged or missing value.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_particles.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

gtl::intrusive_ptr<uobject_particles_modifier> make_entity() {
  return gtl::intrusive_ptr<uobject_particles_modifier>(new uobject_t<uobject_particles_modifier, 1, 25u>());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  const bool active[] = {false, true};
  for (uint8_t flags : writer_flags)
    for (bool on : active) {
      gtl::intrusive_ptr<uobject_particles_modifier> entity = make_entity();
      entity->name(str_shared("wind_01"), 0);
      entity->modifier_name = str_shared("wind");
      entity->modifier_active = on;
      const auto write = [&](const u_archive_ptr& w) {
        entity->save_dynamic(w);
      };
      fuzz_support::add_archive_seed(sink, on ? "active_1" : "active_0", flags, write);
    }
}

// Input: a stream with its flags byte holding one spawn image and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  gtl::intrusive_ptr<uobject_particles_modifier> entity = make_entity();
  if (entity->load_dynamic(r, 1)) fuzz_support::read_next(*r);
  entity->unload_dynamic();
  return 0;
}
