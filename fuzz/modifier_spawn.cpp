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
      vfs::istorage_ptr storage = vfs::istorage::create();
      {
        u_archive_ptr w = create_u_archive_stream(storage.get(), flags);
        if (!w) continue;
        entity->save_dynamic(w);
        w->w_u32(0, "next", 7);
      }
      char name[40];
      std::snprintf(name, sizeof(name), "active_%u_flags_%02x", on ? 1u : 0u, flags);
      sink.add(name, bytes(storage->data(), storage->data() + storage->size()));
    }
}

// Input: a stream with its flags byte holding one spawn image and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  gtl::intrusive_ptr<uobject_particles_modifier> entity = make_entity();
  if (entity->load_dynamic(r, 1)) {
    uint32_t next = 0;
    r->r_u32(0, "next", next);
  }
  entity->unload_dynamic();
  return 0;
}
