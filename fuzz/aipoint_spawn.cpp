// An AI point's spawn image: the entity's values, four link sections, "ai_map" and the cover group, then the next
// value of the level. The entity reads it and stops at the first damaged or missing value.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_aipoint.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

gtl::intrusive_ptr<uobject_aipoint> make_entity() {
  return gtl::intrusive_ptr<uobject_aipoint>(new uobject_t<uobject_aipoint, 1, 0u>());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags) {
    gtl::intrusive_ptr<uobject_aipoint> entity = make_entity();
    entity->name(str_shared("patrol_03"), 0);
    entity->links[0].target = uobject_link(uint16_t{12});
    entity->links[0].weight = 1.f;
    entity->links[1].target = uobject_link(uint16_t{40});
    entity->links[1].weight = 0.f;
    entity->cover_group = str_shared("yard");
    fuzz_support::add_archive_seed(sink, "links", flags, [&](const u_archive_ptr& w) { entity->save_dynamic(w); });
  }
}

// Input: a stream with its flags byte holding one spawn image and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  gtl::intrusive_ptr<uobject_aipoint> entity = make_entity();
  if (entity->load_dynamic(r, 1)) {
    fuzz_support::read_next(*r);
    entity->select_next();
  }
  entity->unload_dynamic();
  return 0;
}
