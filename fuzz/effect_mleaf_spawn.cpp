// A multi-leaf effect's spawn image: a version byte (46 or older images store "particles_color" packed, newer ones as
// four floats), the effect's image with the colour, then the next value of the level. The entity stops at the first
// damaged or missing value.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_effect_mleaf.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

gtl::intrusive_ptr<u_object_effect_mleaf> make_effect() {
  return gtl::intrusive_ptr<u_object_effect_mleaf>(new uobject_t<u_object_effect_mleaf, 1, 0u>());
}

constexpr uint16_t current_version = 53;
constexpr uint16_t packed_version = u_object_effect_mleaf::packed_color_last_version;

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags)
    for (uint16_t version : {packed_version, current_version}) {
      gtl::intrusive_ptr<u_object_effect_mleaf> e = make_effect();
      e->name(str_shared("steam_vent_02"), 0);
      e->particles = str_shared("steam");
      e->add_label(str_shared("vent"));
      e->particles_color_value = {0.8f, 0.9f, 1.f, 0.5f};
      vfs::istorage_ptr storage = vfs::istorage::create();
      {
        u_archive_ptr w = create_u_archive_stream(storage.get(), flags);
        if (!w) continue;
        w->w_u16(0, "version", version);
        if (version > packed_version) {
          e->save_dynamic(w);
        } else {
          e->uobject_effect::save_dynamic(w);
          w->w_color(0, "particles_color", uint32_t{0x80CCE5FFu});
        }
        w->w_u32(0, "next", 7);
      }
      char name[40];
      std::snprintf(name, sizeof(name), "v%u_flags_%02x", unsigned(version), flags);
      sink.add(name, bytes(storage->data(), storage->data() + storage->size()));
    }
}

// Input: a stream with its flags byte holding a u16 version, the spawn image and a u32.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  uint16_t version = current_version;
  r->r_u16(0, "version", version);
  gtl::intrusive_ptr<u_object_effect_mleaf> e = make_effect();
  if (e->load_dynamic(r, version)) {
    uint32_t next = 0;
    r->r_u32(0, "next", next);
  }
  e->unload_dynamic();
  return 0;
}
