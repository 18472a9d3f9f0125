// A zone's spawn image: the entity's and the restrictor's values, the zone's type mask and type-filter flag, then the
// next value of the level. The zone reads it, stops at the first damaged or missing value, and leaves the level's
// zone list as it found it when unloaded.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/object/uobject_zone.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

gtl::intrusive_ptr<uobject> make_zone() { return gtl::intrusive_ptr<uobject>(new uobject_t<uobject_zone, 1, 0u>()); }

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  const uint64_t masks[] = {0, 0x8000000000000005ull};
  for (uint8_t flags : writer_flags)
    for (uint64_t mask : masks) {
      gtl::intrusive_ptr<uobject> entity = make_zone();
      entity->name(str_shared("zone_01"), 0);
      uobject_zone* zone = entity->dcast_uobject_zone();
      zone->type_mask = mask;
      zone->type_filter_on = mask != 0;
      const auto write = [&](const u_archive_ptr& w) { entity->save_dynamic(w); };
      fuzz_support::add_archive_seed(sink, mask ? "typed" : "untyped", flags, write);
    }
}

// Input: a stream with its flags byte holding one spawn image and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  gtl::intrusive_ptr<uobject> entity = make_zone();
  if (entity->load_dynamic(r, uobject::spawn_version)) fuzz_support::read_next(*r);
  entity->unload_dynamic();
  return 0;
}
