// An interest marker's spawn image: the entity's values and the section "interest", then the next value of the
// level. The entity reads it and stops at the first damaged or missing value.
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

gtl::intrusive_ptr<uobject_interest> make_entity() {
  return gtl::intrusive_ptr<uobject_interest>(new uobject_t<uobject_interest, 1, 0u>());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  const uint16_t lower[] = {0, 65535};
  for (uint8_t flags : writer_flags)
    for (uint16_t lo : lower) {
      gtl::intrusive_ptr<uobject_interest> entity = make_entity();
      entity->info = interest_info::defaults();
      entity->info.min_importance = lo;
      entity->info.interest_type = 7;
      entity->info.distance = 32766;
      fuzz_support::add_archive_seed(sink, lo ? "min_65535" : "min_0", flags,
                                     [&](const u_archive_ptr& w) { entity->save_dynamic(w); });
    }
}

// Input: a stream with its flags byte holding one spawn image and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  gtl::intrusive_ptr<uobject_interest> entity = make_entity();
  if (entity->load_dynamic(r, 1)) fuzz_support::read_next(*r);
  entity->unload_dynamic();
  return 0;
}
