// An entity's spawn image, as a level file or a clone holds it: the entity's values in writer order, then the next
// value of the level. The entity reads it and stops at the first damaged or missing value.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/core/half_float.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

class spawned_entity : public uobject {};

gtl::intrusive_ptr<uobject> make_entity() {
  return gtl::intrusive_ptr<uobject>(new uobject_t<spawned_entity, 1, 0u>());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  const float scales[] = {1.f, 2.f};
  for (uint8_t flags : writer_flags)
    for (float s : scales) {
      gtl::intrusive_ptr<uobject> entity = make_entity();
      entity->name(str_shared("crate_07"), 0);
      entity->render_flags = 0x41;
      entity->spatial_flags().fetch_or(0x12);
      entity->props_set(uobject::props_net_sync | uobject::props_qsave_chunk_mask, true);
      _matrix<float> m = m4f_identity;
      for (int i = 0; i < 3; ++i) m.row[i] = {i == 0 ? s : 0.f, i == 1 ? s : 0.f, i == 2 ? s : 0.f, 0.f};
      m.row[3] = {4.f, 5.f, 6.f, 1.f};
      entity->force_transform(m, 1);
      entity->distance_fade = float_to_half(2.5f);
      entity->aux_value = make_half4(0.5f, 0.25f, 2.f, 2.5f);
      const auto write = [&](const u_archive_ptr& w) {
        entity->save_dynamic(w);
      };
      fuzz_support::add_archive_seed(sink, "scale_" + std::to_string(unsigned(s)), flags, write);
    }
}

// Input: a stream with its flags byte holding one spawn image and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  gtl::intrusive_ptr<uobject> entity = make_entity();
  if (entity->load_dynamic(r, 1)) fuzz_support::read_next(*r);
  entity->unload_dynamic();
  return 0;
}
